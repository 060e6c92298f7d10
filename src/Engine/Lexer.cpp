/*
 * Turns script text into tokens one at a time: Lex calls Scan, which skips spaces and comments and
 * dispatches on the current byte to read operators, identifiers, numbers and strings. Scanning
 * walks the text through Next, which keeps m_current as the byte at m_position (0 at the end) and
 * tracks line and column. Token text builds up in a fixed buffer through Append, and numeric
 * values land in m_integer or m_float. Keywords come from the table given to the constructor, and
 * every error throws a CLexerError carrying a formatted message.
 */
#include "Engine/Lexer.h"

#include "Engine/TextStream.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace Corvane3D {

namespace {

constexpr CLexer::tKeyword g_HeaderKeywords[] = {
    {"base", TK_BASE},
    {"delete", TK_DELETE},
    {"switch", TK_SWITCH},
    {"if", TK_IF},
    {"else", TK_ELSE},
    {"while", TK_WHILE},
    {"break", TK_BREAK},
    {"for", TK_FOR},
    {"do", TK_DO},
    {"null", TK_NULL},
    {"foreach", TK_FOREACH},
    {"in", TK_IN},
    {"let", TK_LOCAL},
    {"clone", TK_CLONE},
    {"function", TK_FUNCTION},
    {"return", TK_RETURN},
    {"typeof", TK_TYPEOF},
    {"continue", TK_CONTINUE},
    {"yield", TK_YIELD},
    {"try", TK_TRY},
    {"catch", TK_CATCH},
    {"throw", TK_THROW},
    {"resume", TK_RESUME},
    {"case", TK_CASE},
    {"default", TK_DEFAULT},
    {"this", TK_THIS},
    {"class", TK_CLASS},
    {"extends", TK_EXTENDS},
    {"constructor", TK_CONSTRUCTOR},
    {"instanceof", TK_INSTANCEOF},
    {"__LINE__", TK___LINE__},
    {"__FILE__", TK___FILE__},
    {"true", TK_TRUE},
    {"false", TK_FALSE},
    {"static", TK_STATIC},
    {"enum", TK_ENUM},
    {"const", TK_CONST},
    {"rawcall", TK_RAWCALL},
    {"end", TK_END},
};
// Pins the keyword table at 39 entries, so adding a keyword also means changing this count.
static_assert(std::size(g_HeaderKeywords) == 39);

// Indexed by token id minus TK_FIRST_NAMED.
constexpr const char* g_TokenNames[] = {
    "identifier",     "string",       "integer",      "float",         "base",          "delete",
    "TK_EQ",          "TK_NE",        "TK_LE",        "TK_GE",         "TK_SWITCH",     "TK_ARROW",
    "TK_AND",         "TK_OR",        "TK_IF",        "TK_ELSE",       "TK_WHILE",      "TK_BREAK",
    "TK_FOR",         "TK_DO",        "TK_NULL",      "TK_FOREACH",    "TK_IN",         "TK_NEWSLOT",
    "TK_MODULO",      "let",          "TK_CLONE",     "TK_FUNCTION",   "TK_RETURN",     "TK_TYPEOF",
    "TK_UMINUS",      "TK_PLUSEQ",    "TK_MINUSEQ",   "TK_CONTINUE",   "yield",         "TK_TRY",
    "TK_CATCH",       "TK_THROW",     "TK_SHIFTL",    "TK_SHIFTR",     "TK_RESUME",     "TK_DOUBLE_COLON",
    "TK_CASE",        "TK_DEFAULT",   "TK_THIS",      "TK_PLUSPLUS",   "TK_MINUSMINUS", "TK_3WAYSCMP",
    "TK_USHIFTR",     "TK_CLASS",     "TK_EXTENDS",   "",              "TK_CONSTRUCTOR", "TK_INSTANCEOF",
    "TK_VARPARAMS",   "TK___LINE__",  "TK___FILE__",  "TK_TRUE",       "TK_FALSE",      "TK_MULEQ",
    "TK_DIVEQ",       "TK_MODEQ",     "TK_ATTR_OPEN", "TK_ATTR_CLOSE", "TK_STATIC",     "TK_ENUM",
    "TK_CONST",       "TK_RAWCALL",   "end",
};
// Fails the build if the names and the named token range get out of step.
static_assert(std::size(g_TokenNames) == TK_LAST_NAMED - TK_FIRST_NAMED + 1);

bool IsIdentifierStart(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Returns the value 0 to 15 of a hexadecimal digit in either case, or -1 for any other byte.
int HexDigit(int c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A decimal text converted as a 32-bit float; beyond the float's range it saturates to infinity or
// zero instead of converting out of range.
float ToFloat(std::string_view text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // Example: "1e400" is out of range even for a double and gives infinity, while "1e-400" has a
    // minus after the exponent and gives 0.
    if (error == std::errc::result_out_of_range) {
        const size_t exponent = text.find_first_of("eE");
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
        return tiny ? 0.0f : std::numeric_limits<float>::infinity();
    }
    // Example: "1e39" fits a double but not a float and becomes infinity. Scanned numbers carry no
    // sign, so only the positive limit is checked.
    if (value > double(std::numeric_limits<float>::max()))
        return std::numeric_limits<float>::infinity();
    return float(value);
}

} // namespace

CLexerError::CLexerError(const char* message)
{
    // Copies through "%s", so the text is never read as a format, truncating it to the message
    // buffer; null becomes an empty message.
    std::snprintf(m_message, sizeof m_message, "%s", message ? message : "");
}

std::span<const CLexer::tKeyword> CLexer::GetHeaderKeywords()
{
    return g_HeaderKeywords;
}

std::string CLexer::GetTokenName(int token)
{
    // Bytes 1 to 255 are their own token ids, so ';' names itself as ";" and single-byte tokens
    // from 0x80 up come back as that byte.
    if (token > 0 && token < 256)
        return std::string(1, char(token));
    if (token >= TK_FIRST_NAMED && token <= TK_LAST_NAMED)
        return g_TokenNames[token - TK_FIRST_NAMED];
    // Ids outside both ranges, including 0, give an empty name.
    return "";
}

CLexer::CLexer(std::string_view text, std::span<const tKeyword> keywords) : m_text(text)
{
    // emplace keeps the first spelling's token when a keyword appears twice.
    for (const tKeyword& keyword : keywords)
        m_keywords.emplace(keyword.m_spelling, keyword.m_token);
    // m_current must hold the first byte before the first Scan.
    m_current = AtEnd() ? 0 : static_cast<unsigned char>(m_text[0]);
}

// Never returns normally; the message is cut to the error's buffer size and thrown, which is how
// every check in the lexer stops scanning.
void CLexer::Error(const char* format, ...) const
{
    char message[CLexerError::MessageSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    throw CLexerError(message);
}

int CLexer::Peek(size_t ahead) const
{
    const size_t at = m_position + ahead;
    // Lookahead past the end reads as 0, which matches none of the cases in Scan.
    return at < m_text.size() ? static_cast<unsigned char>(m_text[at]) : 0;
}

void CLexer::Next()
{
    if (AtEnd())
        return;
    // Leaving a newline ends its line, so the next byte starts column 1 of the following line.
    if (m_current == '\n') {
        ++m_line;
        m_column = 1;
    } else {
        ++m_column;
    }
    ++m_position;
    m_current = AtEnd() ? 0 : static_cast<unsigned char>(m_text[m_position]);
}

void CLexer::Append(char character)
{
    // The buffer is fixed: a longer token ends the parse instead of running past it.
    if (m_length >= MaxTokenText)
        Error("token longer than %zu bytes", MaxTokenText);
    // The text stays terminated after each byte, so it can also be read as a C string.
    m_buffer[m_length++] = character;
    m_buffer[m_length] = '\0';
}

int CLexer::Single(int token)
{
    Next();
    return token;
}

int CLexer::Double(int token)
{
    Next();
    Next();
    return token;
}

int CLexer::Lex()
{
    // Keeps the previous token id available after the next one is read.
    m_previousToken = m_token;
    m_token = Scan();
    return m_token;
}

int CLexer::Scan()
{
    for (;;) {
        // Set on every pass, so it ends up as the line where the token starts, after any skipped
        // spaces and comments.
        m_tokenLine = m_line;
        if (AtEnd())
            return TK_END_OF_TEXT;
        const int c = m_current;
        switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            Next();
            continue;
        // A # starts a comment to the end of the line, like //; the newline itself is left for the
        // whitespace case.
        case '#':
            while (!AtEnd() && m_current != '\n')
                Next();
            continue;
        case '/':
            if (Peek(1) == '/') {
                while (!AtEnd() && m_current != '\n')
                    Next();
                continue;
            }
            if (Peek(1) == '*') {
                SkipBlockComment();
                continue;
            }
            if (Peek(1) == '=')
                return Double(TK_DIVEQ);
            // "/>" closes an attribute list, paired with "</" below.
            if (Peek(1) == '>')
                return Double(TK_ATTR_CLOSE);
            return Single('/');
        case '"':
            return ReadString('"');
        case '\'':
            return ReadString('\'');
        case '@':
            if (Peek(1) == '"')
                return ReadVerbatimString();
            return Single('@');
        case '!':
            return Peek(1) == '=' ? Double(TK_NE) : Single('!');
        case '%':
            return Peek(1) == '=' ? Double(TK_MODEQ) : Single('%');
        case '&':
            return Peek(1) == '&' ? Double(TK_AND) : Single('&');
        case '*':
            return Peek(1) == '=' ? Double(TK_MULEQ) : Single('*');
        case '+':
            if (Peek(1) == '=')
                return Double(TK_PLUSEQ);
            return Peek(1) == '+' ? Double(TK_PLUSPLUS) : Single('+');
        case '-':
            if (Peek(1) == '=')
                return Double(TK_MINUSEQ);
            return Peek(1) == '-' ? Double(TK_MINUSMINUS) : Single('-');
        case '.':
            if (Peek(1) != '.')
                return Single('.');
            // Two dots alone are an error; three give TK_VARPARAMS, using one Next here plus the
            // two in Double.
            if (Peek(2) != '.')
                Error("invalid token '..'");
            Next();
            return Double(TK_VARPARAMS);
        case ':':
            return Peek(1) == ':' ? Double(TK_DOUBLE_COLON) : Single(':');
        case '<':
            if (Peek(1) == '=') {
                // "<=>" takes three bytes: one Next here and two in Double.
                if (Peek(2) == '>') {
                    Next();
                    return Double(TK_3WAYSCMP);
                }
                return Double(TK_LE);
            }
            // "<-" is the new-slot operator.
            if (Peek(1) == '-')
                return Double(TK_NEWSLOT);
            if (Peek(1) == '/')
                return Double(TK_ATTR_OPEN);
            if (Peek(1) == '<')
                return Double(TK_SHIFTL);
            return Single('<');
        case '=':
            return Peek(1) == '=' ? Double(TK_EQ) : Single('=');
        case '>':
            if (Peek(1) == '=')
                return Double(TK_GE);
            if (Peek(1) == '>') {
                // ">>>" is checked before ">>" so the longer operator wins.
                if (Peek(2) == '>') {
                    Next();
                    return Double(TK_USHIFTR);
                }
                return Double(TK_SHIFTR);
            }
            return Single('>');
        case '|':
            return Peek(1) == '|' ? Double(TK_OR) : Single('|');
        default:
            break;
        }
        if (IsIdentifierStart(c))
            return ReadIdentifier();
        if (IsDigit(c))
            return ReadNumber();
        // Control bytes other than the whitespace handled above are refused.
        if (c < 0x20 || c == 0x7F)
            Error("unexpected character(control)");
        // The remaining punctuation and every byte from 0x80 up stand for themselves.
        return Single(c);
    }
}

void CLexer::SkipBlockComment()
{
    Next();
    Next();
    for (;;) {
        if (AtEnd())
            Error("missing \"*/\" in comment");
        if (m_current == '*' && Peek(1) == '/') {
            Next();
            Next();
            return;
        }
        Next();
    }
}

int CLexer::ReadIdentifier()
{
    ClearText();
    // Identifiers continue with letters, digits and underscores; the keyword lookup is exact, so
    // "while" is a keyword but "While" is an identifier.
    while (IsIdentifierStart(m_current) || IsDigit(m_current)) {
        Append(char(m_current));
        Next();
    }
    auto keyword = m_keywords.find(std::string_view(m_buffer, m_length));
    return keyword == m_keywords.end() ? TK_IDENTIFIER : keyword->second;
}

int CLexer::ReadNumber()
{
    ClearText();
    // Hex example: "0xFFFFFFFF" fills all 32 bits and, cast to a signed value, gives -1; a ninth
    // digit throws.
    if (m_current == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
        Append(char(m_current));
        Next();
        Append(char(m_current));
        Next();
        uint32_t value = 0;
        int digits = 0;
        for (int digit; (digit = HexDigit(m_current)) >= 0; Next()) {
            if (++digits > 8)
                Error("too many digits for an Hex number");
            Append(char(m_current));
            value = value * 16 + uint32_t(digit);
        }
        m_integer = int32_t(value);
        return TK_INTEGER;
    }
    // A leading 0 followed by 0 to 7 is octal: "017" gives 15. The leading 0 is not kept in the
    // text, and digits 8 or 9 are collected first and then refused.
    if (m_current == '0' && Peek(1) >= '0' && Peek(1) <= '7') {
        Next();
        uint32_t value = 0;
        bool invalid = false;
        for (; IsDigit(m_current); Next()) {
            Append(char(m_current));
            invalid = invalid || m_current > '7';
            value = value * 8 + uint32_t(m_current - '0');
        }
        if (invalid)
            Error("invalid octal number");
        m_integer = int32_t(value);
        return TK_INTEGER;
    }
    // Decimal: unsigned accumulation, so a value beyond 32 bits wraps instead of overflowing.
    uint32_t value = 0;
    bool isFloat = false;
    for (; IsDigit(m_current); Next()) {
        Append(char(m_current));
        // Example: 4294967297 is 2^32 + 1 and leaves value 1.
        value = value * 10 + uint32_t(m_current - '0');
    }
    // A dot or an exponent makes the literal a float, so "1." is a float; it is then converted
    // from the collected text, not from value.
    if (m_current == '.') {
        isFloat = true;
        Append('.');
        Next();
        for (; IsDigit(m_current); Next())
            Append(char(m_current));
    }
    if (m_current == 'e' || m_current == 'E') {
        isFloat = true;
        Append(char(m_current));
        Next();
        if (m_current == '+' || m_current == '-') {
            Append(char(m_current));
            Next();
        }
        // An exponent needs a digit, so "1e" and "1e+" both throw.
        if (!IsDigit(m_current))
            Error("exponent expected");
        for (; IsDigit(m_current); Next())
            Append(char(m_current));
    }
    if (!isFloat) {
        m_integer = int32_t(value);
        return TK_INTEGER;
    }
    m_float = ToFloat(std::string_view(m_buffer, m_length));
    return TK_FLOAT;
}

uint32_t CLexer::ProcessStringHexEscape(int maxDigits)
{
    uint32_t value = 0;
    int digits = 0;
    // Stops at maxDigits or at the first non-hex byte, leaving that byte as ordinary text: "\x41g"
    // gives 'A' and then 'g'.
    for (int digit; digits < maxDigits && (digit = HexDigit(m_current)) >= 0; ++digits) {
        value = value * 16 + uint32_t(digit);
        Next();
    }
    if (digits == 0)
        Error("hexadecimal number expected");
    return value;
}

void CLexer::ReadEscape()
{
    // Called at the backslash; this steps onto the escape letter.
    Next();
    const int escape = AtEnd() ? -1 : m_current;
    switch (escape) {
    case '\\':
    case '"':
    case '\'':
        Append(char(escape));
        break;
    case '0': Append('\0'); break;
    case 'a': Append('\a'); break;
    case 'b': Append('\b'); break;
    case 'f': Append('\f'); break;
    case 'n': Append('\n'); break;
    case 'r': Append('\r'); break;
    case 't': Append('\t'); break;
    case 'v': Append('\v'); break;
    // The x, u and U cases return without the final Next, because reading the digits has already
    // moved past them.
    case 'x':
        Next();
        Append(char(ProcessStringHexEscape(2)));
        return;
    case 'u':
    case 'U': {
        Next();
        const uint32_t codePoint = ProcessStringHexEscape(escape == 'u' ? 4 : 8);
        // Beyond Unicode nothing is written.
        if (codePoint < 0x110000) {
            std::string encoded;
            // The bytes AppendUTF8 produces go through Append one at a time, so each counts
            // against the token limit.
            AppendUTF8(encoded, codePoint);
            for (char byte : encoded)
                Append(byte);
        }
        return;
    }
    // The text ended right after a backslash.
    case -1:
        Error("unfinished string");
    default:
        Error("unrecognised escaper char");
    }
    // Steps past the letter of a single-character escape.
    Next();
}

int CLexer::ReadString(char delimiter)
{
    ClearText();
    Next();
    // A quote at the very end of the text gets its own message.
    if (AtEnd())
        Error("error parsing the string");
    for (;;) {
        if (AtEnd())
            Error("unfinished string");
        if (m_current == delimiter)
            break;
        if (m_current == '\n')
            Error("newline in a constant");
        if (m_current == '\\') {
            ReadEscape();
            continue;
        }
        Append(char(m_current));
        Next();
    }
    Next();
    // Double quotes make a string literal; single quotes make a character constant that must hold
    // exactly one byte and yields its value as an integer: 'A' gives 65 and '\n' gives 10.
    if (delimiter == '"')
        return TK_STRING_LITERAL;
    if (m_length == 0)
        Error("empty constant");
    if (m_length > 1)
        Error("constant too long");
    // The byte is read unsigned, so values from 0x80 up stay positive.
    m_integer = static_cast<unsigned char>(m_buffer[0]);
    return TK_INTEGER;
}

int CLexer::ReadVerbatimString()
{
    ClearText();
    // Skips the @ and the opening quote.
    Next();
    Next();
    if (AtEnd())
        Error("error parsing the string");
    for (;;) {
        if (AtEnd())
            Error("unfinished string");
        // Inside @"..." a doubled quote stands for one quote and does not end the string: @"a""b"
        // gives a"b. Backslashes and newlines are taken as they are.
        if (m_current == '"') {
            if (Peek(1) != '"')
                break;
            Next();
        }
        Append(char(m_current));
        Next();
    }
    // Steps past the closing quote.
    Next();
    return TK_STRING_LITERAL;
}

} // namespace Corvane3D
