/*
 * Reads a header of C-style enum declarations from a stream and defines every enumerator as a
 * named integer in a CDefineHandlers. Assemble loads the whole text and runs ParseEnums over it.
 * Any CLexerError raised during parsing is logged with the display name and the lexer's current
 * line. ParseEnums accepts only a run of enum declarations, forward ones included. An optional
 * underlying type is checked by ScanType against the words given to RegisterType beforehand, and
 * Expect and Unexpected build the messages.
 */
#include "Scripting/SourceCodeParser.h"

#include "Engine/Context.h"
#include "Engine/TextStream.h"
#include "Scripting/DefineHandlers.h"

namespace Corvane3D {

// A size of 0 marks a word that ScanType requires to be followed by another registered word.
// Registering a word again overwrites its size, and a null word is ignored.
void CSourceCodeParser::RegisterType(const char* word, int size)
{
    if (word)
        m_Types[word] = size;
}

void CSourceCodeParser::Assemble(Stream* stream, const char* displayName, CDefineHandlers& defines)
{
    if (!stream)
        return;
    CTextReader reader(stream);
    size_t length = 0;
    const char* text = reader.LoadText(&length);
    // An unreadable or empty text defines nothing and logs nothing.
    if (!text || length == 0)
        return;
    CLexer lexer(std::string_view(text, length));
    try {
        ParseEnums(lexer, defines);
    } catch (const CLexerError& error) {
        if (Context* context = GetContext())
            context->LogError("%s(%d): %s", displayName ? displayName : "", lexer.GetLine(), error.what());
    }
}

void CSourceCodeParser::ParseEnums(CLexer& lexer, CDefineHandlers& defines)
{
    // Every enumerator of this header so far, for values that name one; the latest value of a
    // name defined twice wins.
    std::unordered_map<std::string, int32_t> enumerators;
    // Values are counted as unsigned and stored signed, so 4294967295 is defined as -1.
    auto define = [&](const std::string& name, uint32_t value) {
        defines.Define(name.c_str(), int32_t(value));
        enumerators[name] = int32_t(value);
    };
    // After an enumerator and its comma: the next name, or the end of the list.
    auto nextEnumerator = [&](int& token) {
        token = lexer.Lex();
        if (token != TK_IDENTIFIER && token != '}')
            Unexpected(lexer, token);
    };

    for (int token; (token = lexer.Lex()) != TK_END_OF_TEXT;) {
        // Anything but 'enum' at the top level is an error, including stray text between
        // declarations.
        if (token != TK_ENUM)
            Unexpected(lexer, token);
        Expect(lexer, token, TK_IDENTIFIER);
        token = lexer.Lex();
        // 'enum Name;' declares nothing and is skipped.
        if (token == ';')
            continue;
        if (token == ':') {
            // ScanType stops on the last type word, so the next token read must be '{'.
            ScanType(lexer, token);
            Expect(lexer, token, '{');
        } else if (token != '{') {
            Unexpected(lexer, token);
        }
        token = lexer.Lex();
        // An empty list such as 'enum E {};' is allowed.
        if (token != TK_IDENTIFIER && token != '}')
            Unexpected(lexer, token);
        // Implicit values count up from 0, and from one past the last explicit value: { A, B = 5,
        // C } gives A 0, B 5, C 6.
        uint32_t counter = 0;
        while (token != '}') {
            const std::string name(lexer.GetText(), lexer.GetTextLength());
            token = lexer.Lex();
            if (token == ',') {
                define(name, counter++);
                nextEnumerator(token);
            } else if (token == '=') {
                token = lexer.Lex();
                uint32_t value = 0;
                if (token == TK_INTEGER) {
                    value = uint32_t(lexer.GetInteger());
                } else if (token == TK_IDENTIFIER) {
                    // A value may name any enumerator defined earlier in this text, in this enum
                    // or an earlier one. A name defined later is not yet known.
                    auto found = enumerators.find(std::string(lexer.GetText(), lexer.GetTextLength()));
                    if (found == enumerators.end())
                        Unexpected(lexer, token);
                    value = uint32_t(found->second);
                } else {
                    Unexpected(lexer, token);
                }
                define(name, value);
                // Wraps in 32 bits: after B = 4294967295 the next implicit value is 0.
                counter = value + 1;
                // After an explicit value only a comma is accepted; the list may close after that
                // comma.
                Expect(lexer, token, ',');
                nextEnumerator(token);
            } else if (token == '}') {
                define(name, counter);
            } else {
                // Anything else after a name is a mistake in the header, not the next name.
                Unexpected(lexer, token);
            }
        }
        // Every declaration ends with ';' after its '}'.
        Expect(lexer, token, ';');
    }
}

void CSourceCodeParser::ScanType(CLexer& lexer, int& token)
{
    // Each pass reads one registered word. A word of size 0 asks for another, so with 'unsigned'
    // at 0 and 'int' at 4, 'unsigned int' is read as one type.
    for (;;) {
        Expect(lexer, token, TK_IDENTIFIER);
        auto found = m_Types.find(std::string(lexer.GetText(), lexer.GetTextLength()));
        if (found == m_Types.end())
            Unexpected(lexer, token);
        if (found->second != 0)
            return;
    }
}

void CSourceCodeParser::Expect(CLexer& lexer, int& token, int expected)
{
    token = lexer.Lex();
    if (token != expected) {
        const std::string found = CLexer::GetTokenName(token);
        // Any expected token from TK_FIRST_NAMED on is reported as 'identifier'.
        const std::string wanted = expected >= TK_FIRST_NAMED ? "identifier" : CLexer::GetTokenName(expected);
        lexer.Error("got '%s' expected '%s'", found.c_str(), wanted.c_str());
    }
}

void CSourceCodeParser::Unexpected(const CLexer& lexer, int token)
{
    // For an identifier the message quotes its text; any other token is quoted by its name.
    if (token == TK_IDENTIFIER)
        lexer.Error("unexpected identifier '%s'", lexer.GetText());
    lexer.Error("unexpected '%s'", CLexer::GetTokenName(token).c_str());
}

} // namespace Corvane3D
