/*
 * Turns source text into tokens one call at a time. Next skips blanks and comments, then hands
 * numbers to ReadNumber and quoted text to ReadString, which uses ReadEscape for backslash
 * sequences. Advance is the only step that moves _pos, keeping _line and _col in step with it.
 * Every error goes through Fail, which records the message and position and returns false, so
 * callers can return its result directly. When _badCharPos is set, reaching the end of the source
 * reports "Invalid character" rather than a normal end or an unfinished token.
 */
#include "SqLexer.h"
#include "SqObject.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace Squirrel {

namespace {

// Built once on first use and shared by Next, for lookup, and TokenText, for the reverse lookup.
// Matching is case-sensitive, so "While" is an identifier.
const std::unordered_map<std::string, int>& Keywords() {
    static const std::unordered_map<std::string, int> kw = {
        {"while", TK_WHILE},
        {"do", TK_DO},
        {"if", TK_IF},
        {"else", TK_ELSE},
        {"break", TK_BREAK},
        {"continue", TK_CONTINUE},
        {"return", TK_RETURN},
        {"null", TK_NULL},
        {"function", TK_FUNCTION},
        {"local", TK_LOCAL},
        {"for", TK_FOR},
        {"foreach", TK_FOREACH},
        {"in", TK_IN},
        {"typeof", TK_TYPEOF},
        {"base", TK_BASE},
        {"delete", TK_DELETE},
        {"try", TK_TRY},
        {"catch", TK_CATCH},
        {"throw", TK_THROW},
        {"clone", TK_CLONE},
        {"yield", TK_YIELD},
        {"resume", TK_RESUME},
        {"switch", TK_SWITCH},
        {"case", TK_CASE},
        {"default", TK_DEFAULT},
        {"this", TK_THIS},
        {"class", TK_CLASS},
        {"extends", TK_EXTENDS},
        {"constructor", TK_CONSTRUCTOR},
        {"instanceof", TK_INSTANCEOF},
        {"true", TK_TRUE},
        {"false", TK_FALSE},
        {"static", TK_STATIC},
        {"enum", TK_ENUM},
        {"const", TK_CONST},
        {"__LINE__", TK___LINE__},
        {"__FILE__", TK___FILE__},
    };
    return kw;
}

// Only ASCII letters and underscore start an identifier; bytes above 127 fall to the "unexpected
// character" case in Next.
bool IsIdentStart(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(int c) { return IsIdentStart(c) || IsDigit(c); }
// Returns -1 for any non-hex character, which the escape and hex-number loops use as their stop
// condition.
int HexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Encodes a code point of up to 21 bits as one to four UTF-8 bytes. For example, 0xE9 becomes C3
// A9, and 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// A negative badCharPos means no such position is set; any other value only matters as "set" in
// the checks below.
CSqLexer::CSqLexer(const std::string& src, int badCharPos)
    : _src(src), _badCharPos(badCharPos < 0 ? std::string::npos : static_cast<size_t>(badCharPos)) {}

// Multi-character operators and token classes have fixed names; keywords are found by a reverse
// search of the table; anything else is a single-character token whose code is the character
// itself.
std::string CSqLexer::TokenText(int tok) {
    switch (tok) {
    case TK_EOF: return "end of script";
    case TK_IDENTIFIER: return "IDENTIFIER";
    case TK_INTEGER: return "INTEGER";
    case TK_FLOAT: return "FLOAT";
    case TK_STRING_LITERAL: return "STRING_LITERAL";
    case TK_EQ: return "==";
    case TK_NE: return "!=";
    case TK_LE: return "<=";
    case TK_GE: return ">=";
    case TK_3WAYSCMP: return "<=>";
    case TK_AND: return "&&";
    case TK_OR: return "||";
    case TK_NEWSLOT: return "<-";
    case TK_PLUSEQ: return "+=";
    case TK_MINUSEQ: return "-=";
    case TK_MULEQ: return "*=";
    case TK_DIVEQ: return "/=";
    case TK_MODEQ: return "%=";
    case TK_PLUSPLUS: return "++";
    case TK_MINUSMINUS: return "--";
    case TK_SHIFTL: return "<<";
    case TK_SHIFTR: return ">>";
    case TK_USHIFTR: return ">>>";
    case TK_DOUBLE_COLON: return "::";
    case TK_VARPARAMS: return "...";
    case TK_ATTR_OPEN: return "</";
    case TK_ATTR_CLOSE: return "/>";
    default: break;
    }
    for (const auto& [name, code] : Keywords())
        if (code == tok)
            return name;
    return std::string(1, static_cast<char>(tok));
}

// Does nothing at the end of the source, so repeated calls there are harmless. A newline moves to
// column 1 of the next line.
void CSqLexer::Advance() {
    if (_pos >= _src.size())
        return;
    if (_src[_pos] == '\n') {
        ++_line;
        _col = 1;
    } else {
        ++_col;
    }
    ++_pos;
}

bool CSqLexer::Fail(const char* msg) {
    _error = msg;
    _errLine = _line;
    _errCol = _col;
    return false;
}

// First skips whitespace, line comments starting with "#" or "//", and block comments. Any newline
// skipped, including one inside a block comment, sets newlineBefore for the token that follows.
bool CSqLexer::Next(SQToken& tok) {
    tok.newlineBefore = false;
    tok.text.clear();
    for (;;) {
        int c = Cur();
        if (c == '\n') {
            tok.newlineBefore = true;
            Advance();
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            Advance();
        } else if (c == '#' || (c == '/' && Peek() == '/')) {
            // The newline is left in place so the next pass of the loop marks newlineBefore.
            while (Cur() != '\n' && Cur() != 0)
                Advance();
        } else if (c == '/' && Peek() == '*') {
            Advance();
            Advance();
            for (;;) {
                // A zero byte before the end of the source is skipped inside a comment; only the
                // real end of the source makes the comment unterminated.
                if (Cur() == 0) {
                    if (_pos < _src.size())
                        Advance();
                    else if (_badCharPos != std::string::npos)
                        return Fail("Invalid character");
                    else
                        return Fail("missing \"*/\" in comment");
                } else if (Cur() == '*' && Peek() == '/') {
                    Advance();
                    Advance();
                    break;
                } else {
                    if (Cur() == '\n')
                        tok.newlineBefore = true;
                    Advance();
                }
            }
        } else if (c == 0 && _pos < _src.size()) {
            // A zero byte in the source outside a comment is an error, not an end of input.
            return Fail("Invalid character");
        } else {
            break;
        }
    }
    // Line and column are taken after the skipping, so they point at the token's first character.
    tok.line = _line;
    tok.col = _col;
    int c = Cur();
    if (_pos >= _src.size()) {
        if (_badCharPos != std::string::npos)
            return Fail("Invalid character");
        tok.type = TK_EOF;
        return true;
    }
    if (IsIdentStart(c)) {
        size_t start = _pos;
        while (IsIdentChar(Cur()))
            Advance();
        tok.text.assign(_src, start, _pos - start);
        auto it = Keywords().find(tok.text);
        tok.type = it != Keywords().end() ? it->second : TK_IDENTIFIER;
        return true;
    }
    // Only a digit starts a number, so ".5" lexes as "." followed by 5.
    if (IsDigit(c))
        return ReadNumber(tok);
    auto single = [&](int t) {
        Advance();
        tok.type = t;
        return true;
    };
    auto two = [&](int t) {
        Advance();
        Advance();
        tok.type = t;
        return true;
    };
    switch (c) {
    case '"':
        return ReadString(tok, '"', false);
    case '\'':
        return ReadString(tok, '\'', false);
    case '@':
        // Advance moves past '@', and ReadString then moves past the opening quote.
        if (Peek() == '"') {
            Advance();
            return ReadString(tok, '"', true);
        }
        return single('@');
    case '=':
        return Peek() == '=' ? two(TK_EQ) : single('=');
    case '<':
        if (Peek() == '=') {
            // For "<=>" one extra Advance plus the two in two() consume all three characters; the
            // same pattern handles ">>>" and "...".
            if (Peek(2) == '>') {
                Advance();
                return two(TK_3WAYSCMP);
            }
            return two(TK_LE);
        }
        if (Peek() == '-')
            return two(TK_NEWSLOT);
        if (Peek() == '<')
            return two(TK_SHIFTL);
        if (Peek() == '/')
            return two(TK_ATTR_OPEN);
        return single('<');
    case '>':
        if (Peek() == '=')
            return two(TK_GE);
        if (Peek() == '>') {
            if (Peek(2) == '>') {
                Advance();
                return two(TK_USHIFTR);
            }
            return two(TK_SHIFTR);
        }
        return single('>');
    case '!':
        return Peek() == '=' ? two(TK_NE) : single('!');
    case '/':
        if (Peek() == '>')
            return two(TK_ATTR_CLOSE);
        return Peek() == '=' ? two(TK_DIVEQ) : single('/');
    case '*':
        return Peek() == '=' ? two(TK_MULEQ) : single('*');
    case '%':
        return Peek() == '=' ? two(TK_MODEQ) : single('%');
    case '+':
        if (Peek() == '=')
            return two(TK_PLUSEQ);
        return Peek() == '+' ? two(TK_PLUSPLUS) : single('+');
    case '-':
        if (Peek() == '=')
            return two(TK_MINUSEQ);
        return Peek() == '-' ? two(TK_MINUSMINUS) : single('-');
    case '&':
        return Peek() == '&' ? two(TK_AND) : single('&');
    case '|':
        return Peek() == '|' ? two(TK_OR) : single('|');
    case ':':
        return Peek() == ':' ? two(TK_DOUBLE_COLON) : single(':');
    case '.':
        if (Peek() == '.' && Peek(2) == '.') {
            Advance();
            return two(TK_VARPARAMS);
        }
        return single('.');
    case '{': case '}': case '(': case ')': case '[': case ']': case ';': case ',': case '?': case '^':
    case '~':
        return single(c);
    default:
        return Fail("unexpected character");
    }
}

bool CSqLexer::ReadEscape(std::string& out) {
    Advance(); // the backslash
    int c = Cur();
    if (_pos >= _src.size())
        return Fail(_badCharPos != std::string::npos ? "Invalid character" : "unfinished string");
    switch (c) {
    case 't': out += '\t'; break;
    case 'a': out += '\a'; break;
    case 'b': out += '\b'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 'v': out += '\v'; break;
    case 'f': out += '\f'; break;
    case '0': out += '\0'; break;
    case '\\': out += '\\'; break;
    case '"': out += '"'; break;
    case '\'': out += '\''; break;
    case 'x': {
        Advance();
        int value = 0, n = 0;
        // Reads at most two hex digits, so "\x414" gives 'A' followed by a literal '4'.
        while (n < 2 && HexValue(Cur()) >= 0) {
            value = value * 16 + HexValue(Cur());
            Advance();
            ++n;
        }
        if (n == 0)
            return Fail("hexadecimal number expected");
        out += static_cast<char>(value);
        return true;
    }
    case 'u':
    case 'U': {
        int maxDigits = c == 'u' ? 4 : 8;
        Advance();
        uint32_t value = 0;
        int n = 0;
        while (n < maxDigits && HexValue(Cur()) >= 0) {
            value = value * 16 + static_cast<uint32_t>(HexValue(Cur()));
            Advance();
            ++n;
        }
        if (n == 0)
            return Fail("hexadecimal number expected");
        if (value > 0x10FFFF)
            return Fail("invalid unicode code point");
        AppendUtf8(out, value);
        return true;
    }
    default:
        return Fail("unrecognised escaper char");
    }
    Advance();
    return true;
}

// Verbatim strings (@"...") keep backslashes and newlines as they are; the only special sequence
// is a doubled quote, which stands for one quote.
bool CSqLexer::ReadString(SQToken& tok, int delim, bool verbatim) {
    Advance(); // opening quote
    std::string value;
    for (;;) {
        int c = Cur();
        if (_pos >= _src.size())
            return Fail(_badCharPos != std::string::npos ? "Invalid character" : "unfinished string");
        if (c == delim) {
            if (verbatim && Peek() == delim) {
                value += static_cast<char>(delim);
                Advance();
                Advance();
                continue;
            }
            Advance();
            break;
        }
        if (c == '\n' && !verbatim)
            return Fail("newline in a constant");
        if (c == '\\' && !verbatim) {
            if (!ReadEscape(value))
                return false;
            continue;
        }
        value += static_cast<char>(c);
        Advance();
    }
    // A single-quoted constant must hold exactly one byte. For example, 'A' gives 65, and '\xFF'
    // gives -1 through the signed cast. A two-byte UTF-8 character is "constant too long".
    if (delim == '\'') {
        if (value.empty())
            return Fail("empty constant");
        if (value.size() > 1)
            return Fail("constant too long");
        tok.type = TK_INTEGER;
        tok.ival = static_cast<signed char>(value[0]); // characters are signed bytes
        return true;
    }
    tok.type = TK_STRING_LITERAL;
    tok.text = std::move(value);
    return true;
}

bool CSqLexer::ReadNumber(SQToken& tok) {
    size_t start = _pos;
    // integers wrap around silently, as the language reads them (9223372036854775808 is the smallest one)
    auto accumulate = [](uint64_t value, uint64_t radix, uint64_t digit) { return value * radix + digit; };
    // Up to 16 hex digits are accepted. For example, 0xFFFFFFFFFFFFFFFF wraps to -1 when cast to
    // SQInteger.
    if (Cur() == '0' && (Peek() == 'x' || Peek() == 'X')) {
        Advance();
        Advance();
        uint64_t value = 0;
        int n = 0;
        while (HexValue(Cur()) >= 0) {
            if (++n > 16)
                return Fail("too many digits for an Hex number");
            value = accumulate(value, 16, static_cast<uint64_t>(HexValue(Cur())));
            Advance();
        }
        if (n == 0)
            return Fail("hexadecimal number expected");
        if (IsIdentChar(Cur()))
            return Fail("invalid number");
        tok.type = TK_INTEGER;
        tok.ival = static_cast<SQInteger>(value);
        return true;
    }
    // a leading zero followed by an octal digit makes an octal number ("08" is decimal)
    if (Cur() == '0' && Peek() >= '0' && Peek() <= '7') {
        Advance();
        uint64_t value = 0;
        while (Cur() >= '0' && Cur() <= '7') {
            value = accumulate(value, 8, static_cast<uint64_t>(Cur() - '0'));
            Advance();
        }
        if (IsDigit(Cur()))
            return Fail("invalid octal number");
        if (IsIdentChar(Cur()))
            return Fail("invalid number");
        tok.type = TK_INTEGER;
        tok.ival = static_cast<SQInteger>(value);
        return true;
    }
    // digits, dots and exponents: any dot or exponent makes a float ("1." and "1e5" included)
    bool isFloat = false;
    // Scanning stops at the first character that is not a digit, dot or valid exponent part. An
    // "e" with no digit after it, as in "1e" or "1e+", fails right away.
    for (;;) {
        int c = Cur();
        if (IsDigit(c)) {
            Advance();
        } else if (c == '.') {
            isFloat = true;
            Advance();
        } else if (c == 'e' || c == 'E') {
            isFloat = true;
            Advance();
            if (Cur() == '+' || Cur() == '-')
                Advance();
            if (!IsDigit(Cur()))
                return Fail("exponent expected");
        } else {
            break;
        }
    }
    // A number directly followed by a letter or underscore, such as "12abc" or "0x1G", is rejected
    // rather than split into two tokens.
    if (IsIdentChar(Cur()))
        return Fail("invalid number");
    std::string text(_src, start, _pos - start);
    if (isFloat) {
        // a text such as "1.2.3" reads as far as it makes a number
        tok.type = TK_FLOAT;
        tok.fval = DoubleToFloat(std::strtod(text.c_str(), nullptr));
        return true;
    }
    // The text holds only digits here, because any dot or exponent would have set isFloat.
    uint64_t value = 0;
    for (char ch : text)
        value = accumulate(value, 10, static_cast<uint64_t>(ch - '0'));
    tok.type = TK_INTEGER;
    tok.ival = static_cast<SQInteger>(value);
    return true;
}

} // namespace Squirrel
