/*
 * Checks CLexer by feeding it short texts and comparing token ids, values, token lines and error
 * messages with the expected ones. LexAll drains a lexer into a vector of tLexed snapshots,
 * reading every getter right after each Lex call. It also reports the first CLexerError thrown,
 * together with the lexer's line at that moment. LexError keeps only the message. A few tests
 * instead drive CLexer directly to check the end of text, custom keyword tables, token names and
 * the truncation of error messages.
 */
#include "Engine/Lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

// One token as the tests see it: the id plus every getter, whatever the token kind, so a test
// reads only the field that fits the kind it expects.
struct tLexed {
    int m_token;
    int32_t m_integer;
    float m_float;
    std::string m_text;
    // Taken from GetTokenLine, the line the token started on, which differs from GetLine for
    // tokens that span lines, such as a verbatim string holding a newline.
    int m_line;
};

// Every token of `text` up to the end; `error` receives the message of a lexer error and `errorLine`
// the line the lexer stood on.
std::vector<tLexed> LexAll(const std::string& text, std::string* error = nullptr, int* errorLine = nullptr)
{
    std::vector<tLexed> tokens;
    CLexer lexer(text);
    try {
        // The TK_END_OF_TEXT token ends the loop and is never stored. Any lexer failure leaves the
        // loop as a thrown CLexerError.
        for (int token; (token = lexer.Lex()) != TK_END_OF_TEXT;)
            tokens.push_back({token, lexer.GetInteger(), lexer.GetFloat(),
                              std::string(lexer.GetText(), lexer.GetTextLength()), lexer.GetTokenLine()});
    } catch (const CLexerError& e) {
        // Both outputs are optional; a null pointer simply skips that report.
        if (error)
            *error = e.what();
        // GetLine is where the lexer stood when it threw, not where the bad token began; an
        // unterminated comment therefore reports the last line of the text.
        if (errorLine)
            *errorLine = lexer.GetLine();
        // Tokens lexed before the error are still returned with it.
        return tokens;
    }
    // Cleared on success so that an empty string means "no error", which is what LexError and the
    // cases comparing against "" rely on.
    if (error)
        error->clear();
    return tokens;
}

// The message a text fails with; empty when it lexes cleanly.
std::string LexError(const std::string& text)
{
    std::string error;
    LexAll(text, &error);
    return error;
}

} // namespace

TEST(Lexer, IntegersAreDecimalOctalHexOrCharacterConstantsAndWrapAt32Bits)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // A leading 0 selects octal: "010" gives 8 and "0777" gives 7*64+7*8+7 = 511. A bare "0x"
    // gives 0 without an error, and a character constant gives its character code, so 'x' gives
    // 120.
    const Case cases[] = {
        {"0", 0},
        {"123", 123},
        {"2147483647", 2147483647},
        {"2147483648", int32_t(0x80000000u)},
        {"4294967295", -1},
        // Accumulated in unsigned arithmetic: beyond 32 bits the value wraps instead of overflowing.
        {"4294967296", 0},
        {"99999999999", int32_t(uint32_t(99999999999ull))},
        {"0x1F", 31},
        {"0XfF", 255},
        {"0xFFFFFFFF", -1},
        {"0x00000000", 0},
        {"0x", 0},
        {"010", 8},
        {"0777", 511},
        {"09", 9},
        {"08", 8},
        {"'x'", 120},
        {"'\\n'", 10},
        {"'\\xff'", 255},
        {"'\\''", 39},
        {"'\"'", 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto tokens = LexAll(c.text, &error);
        EXPECT_EQ(error, "");
        // ASSERT leaves the whole test body on failure, which ends the remaining cases too, but it
        // keeps tokens[0] from being read on an empty vector.
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].m_token, TK_INTEGER);
        EXPECT_EQ(tokens[0].m_integer, c.value);
    }
}

TEST(Lexer, NumbersWithAPointOrAnExponentAre32BitFloats)
{
    struct Case {
        const char* text;
        float value;
    };
    // "1e-400" is below the float range and must come out as 0, not as an error.
    const Case cases[] = {
        {"1.5", 1.5f},   {"0.5", 0.5f},       {"1.", 1.0f},      {"1e3", 1000.0f},
        {"2.5E-1", 0.25f}, {"1e+2", 100.0f},  {"3.14159", 3.14159f}, {"1e-400", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto tokens = LexAll(c.text);
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].m_token, TK_FLOAT);
        EXPECT_FLOAT_EQ(tokens[0].m_float, c.value);
    }
    // "1e400" is above the float range; it is checked with std::isinf rather than compared as a
    // value.
    const auto huge = LexAll("1e400");
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_TRUE(std::isinf(huge[0].m_float));
}

TEST(Lexer, ANumberEndsAtTheFirstCharacterThatDoesNotFit)
{
    const auto tokens = LexAll("12abc 0x1Fg 1.5.2 017x");
    std::vector<int> ids;
    for (const tLexed& token : tokens)
        ids.push_back(token.m_token);
    // Traced: "12abc" gives 12 and abc; "0x1Fg" gives 31 and g; "1.5.2" gives 1.5, '.' and 2;
    // "017x" gives octal 1*8+7 = 15 and x.
    const std::vector<int> expected = {TK_INTEGER, TK_IDENTIFIER, TK_INTEGER, TK_IDENTIFIER, TK_FLOAT,
                                       '.',        TK_INTEGER,    TK_INTEGER, TK_IDENTIFIER};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(tokens[1].m_text, "abc");
    EXPECT_EQ(tokens[2].m_integer, 31);
    EXPECT_EQ(tokens[3].m_text, "g");
    EXPECT_FLOAT_EQ(tokens[4].m_float, 1.5f);
    EXPECT_EQ(tokens[6].m_integer, 2);
    EXPECT_EQ(tokens[7].m_integer, 15);
    EXPECT_EQ(tokens[8].m_text, "x");
}

TEST(Lexer, StringsTakeEscapesAndVerbatimStringsTakeEverythingButDoubledQuotes)
{
    struct Case {
        const char* text;
        std::string value;
    };
    const Case cases[] = {
        {"\"abc\"", "abc"},
        {"\"\"", ""},
        {"\"\\\\\\\"\\'\"", "\\\"'"},
        {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
        {"\"a\\0b\"", std::string("a\0b", 3)},
        {"\"\\x41\\x4a2\"", "AJ2"},
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u20AC!\"", "\xE2\x82\xAC!"},
        {"\"\\U0001F600\"", "\xF0\x9F\x98\x80"},
        {"\"\\U0010FFFF\"", "\xF4\x8F\xBF\xBF"},
        // Code points beyond Unicode are dropped.
        {"\"<\\U00110000>\"", "<>"},
        // A surrogate half has no UTF-8 form of its own.
        {"\"\\uD800\"", "\xEF\xBF\xBD"},
        {"\"\\u12345\"", "\xE1\x88\xB4" "5"},
        {"@\"a\\nb\"", "a\\nb"},
        {"@\"say \"\"hi\"\"\"", "say \"hi\""},
        {"@\"two\nlines\"", "two\nlines"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto tokens = LexAll(c.text, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].m_token, TK_STRING_LITERAL);
        EXPECT_EQ(tokens[0].m_text, c.value);
    }
}

TEST(Lexer, MalformedTokensAreErrorsWithTheirMessages)
{
    // A run of exactly MaxTokenText characters, the largest token the lexer accepts. One more byte
    // triggers the length error.
    const std::string longest(CLexer::MaxTokenText, 'a');
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"0x123456789", "too many digits for an Hex number"},
        {"018", "invalid octal number"},
        {"0779", "invalid octal number"},
        {"1e", "exponent expected"},
        {"1e+", "exponent expected"},
        {"1.5Ex", "exponent expected"},
        {"\"abc", "unfinished string"},
        {"\"abc\\", "unfinished string"},
        {"\"", "error parsing the string"},
        {"'", "error parsing the string"},
        {"\"a\nb\"", "newline in a constant"},
        {"'\n'", "newline in a constant"},
        {"\"\\q\"", "unrecognised escaper char"},
        {"\"\\\n\"", "unrecognised escaper char"},
        {"\"\\x\"", "hexadecimal number expected"},
        {"\"\\xg\"", "hexadecimal number expected"},
        {"\"\\u\"", "hexadecimal number expected"},
        {"\"\\U\"", "hexadecimal number expected"},
        {"''", "empty constant"},
        {"'ab'", "constant too long"},
        {"'\\u00e9'", "constant too long"},
        {"@\"", "error parsing the string"},
        {"@\"abc", "unfinished string"},
        {"@\"abc\"\"", "unfinished string"},
        {"a .. b", "invalid token '..'"},
        {"/* open", "missing \"*/\" in comment"},
        {"/*/", "missing \"*/\" in comment"},
        {"a\x01", "unexpected character(control)"},
        {"a\x7F", "unexpected character(control)"},
        {"\f", "unexpected character(control)"},
        {std::string("a\0b", 3), "unexpected character(control)"},
        // Tokens longer than the fixed text buffer end the parse instead of overrunning it.
        {longest + "a", "token longer than 255 bytes"},
        {std::string(256, '7'), "token longer than 255 bytes"},
        {"0" + std::string(256, '7'), "token longer than 255 bytes"},
        {"1." + std::string(254, '0'), "token longer than 255 bytes"},
        {"\"" + longest + "a\"", "token longer than 255 bytes"},
        {"@\"" + longest + "\"\"\"", "token longer than 255 bytes"},
        {"\"" + std::string(254, 'x') + "\\u00e9\"", "token longer than 255 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LexError(c.text), c.error);
    }
    // The longest token that fits is still fine.
    const auto tokens = LexAll(longest + " \"" + longest + "\"");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].m_text, longest);
    EXPECT_EQ(tokens[1].m_text, longest);
}

TEST(Lexer, OperatorsTakeTheLongestMatch)
{
    struct Case {
        const char* text;
        std::vector<int> tokens;
    };
    // The lexer takes the longest operator it knows and then starts over: "+++" gives ++ then +,
    // and "...." gives ... then '.'. "->" and "=>" are not operators here, so they split into
    // single characters. Any other byte comes back as its own unsigned value, as the two-byte case
    // shows with 0xC3 and 0xA9 rather than negative chars.
    const Case cases[] = {
        {"!=", {TK_NE}},
        {"%=", {TK_MODEQ}},
        {"&&", {TK_AND}},
        {"*=", {TK_MULEQ}},
        {"+=", {TK_PLUSEQ}},
        {"++", {TK_PLUSPLUS}},
        {"-=", {TK_MINUSEQ}},
        {"--", {TK_MINUSMINUS}},
        {"...", {TK_VARPARAMS}},
        {"/=", {TK_DIVEQ}},
        {"/>", {TK_ATTR_CLOSE}},
        {"::", {TK_DOUBLE_COLON}},
        {"<-", {TK_NEWSLOT}},
        {"</", {TK_ATTR_OPEN}},
        {"<<", {TK_SHIFTL}},
        {"<=>", {TK_3WAYSCMP}},
        {"<=", {TK_LE}},
        {"==", {TK_EQ}},
        {">=", {TK_GE}},
        {">>>", {TK_USHIFTR}},
        {">>", {TK_SHIFTR}},
        {"||", {TK_OR}},
        {"->", {'-', '>'}},
        {"+++", {TK_PLUSPLUS, '+'}},
        {"....", {TK_VARPARAMS, '.'}},
        {"=>", {'=', '>'}},
        {"! % & ( ) * + , - . / : ; < = > ? [ ] ^ { | } ~",
         {'!', '%', '&', '(', ')', '*', '+', ',', '-', '.', '/', ':', ';', '<', '=', '>', '?', '[', ']', '^', '{',
          '|', '}', '~'}},
        {"@ $ ` \\", {'@', '$', '`', '\\'}},
        {"\xC3\xA9", {0xC3, 0xA9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::vector<int> ids;
        for (const tLexed& token : LexAll(c.text, &error))
            ids.push_back(token.m_token);
        EXPECT_EQ(error, "");
        EXPECT_EQ(ids, c.tokens);
    }
}

TEST(Lexer, KeywordsAreMatchedExactlyAndEverythingElseIsAnIdentifier)
{
    // Each entry of the header table must lex to its own token, with its spelling as the text. The
    // count pins the table size, so adding or dropping a keyword must update it.
    for (const CLexer::tKeyword& keyword : CLexer::GetHeaderKeywords()) {
        SCOPED_TRACE(std::string(keyword.m_spelling));
        const auto tokens = LexAll(std::string(keyword.m_spelling));
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].m_token, keyword.m_token);
        EXPECT_EQ(tokens[0].m_text, keyword.m_spelling);
    }
    EXPECT_EQ(CLexer::GetHeaderKeywords().size(), 39u);
    // Matching is exact and case-sensitive: "Enum", "enumerate" and "local" stay identifiers under
    // the header table.
    for (const char* word : {"Enum", "enumerate", "_end", "local", "uint8_t", "x1_2", "__LINE"}) {
        SCOPED_TRACE(word);
        const auto tokens = LexAll(word);
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].m_token, TK_IDENTIFIER);
        EXPECT_EQ(tokens[0].m_text, word);
    }
}

TEST(Lexer, AKeywordTableOfTheCallersChoiceReplacesTheHeaderKeywords)
{
    // The caller's table fully replaces the default one: "local" becomes TK_LOCAL and "enum" falls
    // back to an identifier.
    const CLexer::tKeyword keywords[] = {{"local", TK_LOCAL}};
    CLexer lexer("local enum", keywords);
    EXPECT_EQ(lexer.Lex(), TK_LOCAL);
    EXPECT_EQ(lexer.Lex(), TK_IDENTIFIER);
    // After the second Lex, GetPreviousToken still gives the first token's id.
    EXPECT_EQ(lexer.GetPreviousToken(), TK_LOCAL);
    EXPECT_EQ(lexer.Lex(), TK_END_OF_TEXT);
}

TEST(Lexer, CommentsPreprocessorLinesAndBlanksAreSkippedAndLinesAreCounted)
{
    const std::string text = "#pragma once\n"
                             "#include <inttypes.h>\r\n"
                             "// enum { x }\n"
                             "/* one\n two */ first\t\r\n"
                             "@\"a\nb\" second /**/ third\n";
    const auto tokens = LexAll(text);
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].m_text, "first");
    EXPECT_EQ(tokens[0].m_line, 5);
    EXPECT_EQ(tokens[1].m_token, TK_STRING_LITERAL);
    EXPECT_EQ(tokens[1].m_line, 6);
    EXPECT_EQ(tokens[2].m_text, "second");
    EXPECT_EQ(tokens[2].m_line, 7);
    EXPECT_EQ(tokens[3].m_text, "third");

    // An unterminated block comment reports the line where the text ends.
    std::string error;
    int line = 0;
    LexAll("a\n/* open\n\n\n", &error, &line);
    EXPECT_EQ(error, "missing \"*/\" in comment");
    EXPECT_EQ(line, 5);
}

TEST(Lexer, EmptyTextAndTheEndOfTextGiveTokenZeroAgainAndAgain)
{
    CLexer empty("");
    EXPECT_EQ(empty.Lex(), TK_END_OF_TEXT);
    // Lex keeps returning TK_END_OF_TEXT once the text is exhausted instead of failing.
    EXPECT_EQ(empty.Lex(), TK_END_OF_TEXT);
    CLexer blanks(" \n\t\r\n// only a comment");
    EXPECT_EQ(blanks.Lex(), TK_END_OF_TEXT);
    EXPECT_EQ(blanks.GetLine(), 3);
}

TEST(Lexer, TokenNamesAreTheCharacterOrTheTableEntry)
{
    struct Case {
        int token;
        const char* name;
    };
    // Single characters name themselves. Some table entries are words, others the enumerator's own
    // name. 0, -1, TK_UNUSED and values outside the table all give an empty string.
    const Case cases[] = {
        {0, ""},
        {';', ";"},
        {'}', "}"},
        {TK_IDENTIFIER, "identifier"},
        {TK_STRING_LITERAL, "string"},
        {TK_INTEGER, "integer"},
        {TK_FLOAT, "float"},
        {TK_BASE, "base"},
        {TK_DELETE, "delete"},
        {TK_EQ, "TK_EQ"},
        {TK_ARROW, "TK_ARROW"},
        {TK_LOCAL, "let"},
        {TK_YIELD, "yield"},
        {TK_DOUBLE_COLON, "TK_DOUBLE_COLON"},
        {TK_EXTENDS, "TK_EXTENDS"},
        {TK_UNUSED, ""},
        {TK_CONSTRUCTOR, "TK_CONSTRUCTOR"},
        {TK___FILE__, "TK___FILE__"},
        {TK_ATTR_CLOSE, "TK_ATTR_CLOSE"},
        {TK_ENUM, "TK_ENUM"},
        {TK_RAWCALL, "TK_RAWCALL"},
        {TK_END, "end"},
        {257, ""},
        {327, ""},
        {-1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(CLexer::GetTokenName(c.token), c.name);
    }
}

TEST(Lexer, ErrorMessagesAreCutTo511Bytes)
{
    CLexer lexer("");
    const std::string longText(2000, 'e');
    try {
        // Error formats printf-style and always throws, so FAIL is reached only if it returns. The
        // message is kept to its first 511 bytes.
        lexer.Error("%s", longText.c_str());
        FAIL() << "Error returned";
    } catch (const CLexerError& error) {
        EXPECT_EQ(std::string(error.what()), longText.substr(0, 511));
    }
}
