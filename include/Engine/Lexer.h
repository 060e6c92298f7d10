#pragma once
// The tokenizer of the game headers: C-family tokens from UTF-8 text, one byte of look-ahead, errors
// raised as CLexerError. The keyword table is the caller's, so another C-family grammar can reuse it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Corvane3D {

// Token ids: a single-character token is its byte value, the end of the text is 0 and longer tokens
// take the fixed ids below. Ids that no input produces keep their place so that the names stay put.
enum eLexerToken : int {
    TK_END_OF_TEXT = 0,
    TK_IDENTIFIER = 258,
    TK_STRING_LITERAL = 259,
    TK_INTEGER = 260,
    TK_FLOAT = 261,
    TK_BASE = 262,
    TK_DELETE = 263,
    TK_EQ = 264,
    TK_NE = 265,
    TK_LE = 266,
    TK_GE = 267,
    TK_SWITCH = 268,
    TK_ARROW = 269,
    TK_AND = 270,
    TK_OR = 271,
    TK_IF = 272,
    TK_ELSE = 273,
    TK_WHILE = 274,
    TK_BREAK = 275,
    TK_FOR = 276,
    TK_DO = 277,
    TK_NULL = 278,
    TK_FOREACH = 279,
    TK_IN = 280,
    TK_NEWSLOT = 281,
    TK_MODULO = 282,
    TK_LOCAL = 283,
    TK_CLONE = 284,
    TK_FUNCTION = 285,
    TK_RETURN = 286,
    TK_TYPEOF = 287,
    TK_UMINUS = 288,
    TK_PLUSEQ = 289,
    TK_MINUSEQ = 290,
    TK_CONTINUE = 291,
    TK_YIELD = 292,
    TK_TRY = 293,
    TK_CATCH = 294,
    TK_THROW = 295,
    TK_SHIFTL = 296,
    TK_SHIFTR = 297,
    TK_RESUME = 298,
    TK_DOUBLE_COLON = 299,
    TK_CASE = 300,
    TK_DEFAULT = 301,
    TK_THIS = 302,
    TK_PLUSPLUS = 303,
    TK_MINUSMINUS = 304,
    TK_3WAYSCMP = 305,
    TK_USHIFTR = 306,
    TK_CLASS = 307,
    TK_EXTENDS = 308,
    TK_UNUSED = 309,
    TK_CONSTRUCTOR = 310,
    TK_INSTANCEOF = 311,
    TK_VARPARAMS = 312,
    TK___LINE__ = 313,
    TK___FILE__ = 314,
    TK_TRUE = 315,
    TK_FALSE = 316,
    TK_MULEQ = 317,
    TK_DIVEQ = 318,
    TK_MODEQ = 319,
    TK_ATTR_OPEN = 320,
    TK_ATTR_CLOSE = 321,
    TK_STATIC = 322,
    TK_ENUM = 323,
    TK_CONST = 324,
    TK_RAWCALL = 325,
    TK_END = 326,
    TK_FIRST_NAMED = TK_IDENTIFIER,
    TK_LAST_NAMED = TK_END,
};

// A lexer or grammar error; the message is cut to 511 bytes.
class CLexerError : public std::exception {
public:
    static constexpr size_t MessageSize = 512;

    explicit CLexerError(const char* message);
    const char* what() const noexcept override { return m_message; }

private:
    char m_message[MessageSize];
};

class CLexer {
public:
    struct tKeyword {
        std::string_view m_spelling;
        int m_token;
    };

    // Token text is held in a fixed buffer: at most this many bytes and a terminating zero.
    static constexpr size_t MaxTokenText = 255;

    // The 39 keywords of the header grammar.
    static std::span<const tKeyword> GetHeaderKeywords();
    // The name error messages use: the character itself below 256, the table's name for the
    // named ids, empty for the end of the text and for ids without a name.
    static std::string GetTokenName(int token);

    // `text` must outlive the lexer.
    explicit CLexer(std::string_view text, std::span<const tKeyword> keywords = GetHeaderKeywords());

    // The next token id; 0 at the end of the text. Throws CLexerError on malformed input.
    int Lex();

    int GetToken() const { return m_token; }
    int GetPreviousToken() const { return m_previousToken; }
    // The line the reader stands on (1 first); the line of the current token except after a
    // verbatim string that spans lines.
    int GetLine() const { return m_line; }
    int GetTokenLine() const { return m_tokenLine; }
    int GetColumn() const { return m_column; }
    // The value of the last integer token (also of a character constant).
    int32_t GetInteger() const { return m_integer; }
    float GetFloat() const { return m_float; }
    // The text of the last identifier, keyword or string token; zero-terminated, and a string may
    // hold zero bytes of its own.
    const char* GetText() const { return m_buffer; }
    size_t GetTextLength() const { return m_length; }

    [[noreturn]] void Error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    bool AtEnd() const { return m_position >= m_text.size(); }
    int Peek(size_t ahead) const;
    void Next();
    // One token from the current character on, without the bookkeeping of Lex.
    int Scan();
    void ClearText() { m_length = 0; m_buffer[0] = '\0'; }
    void Append(char character);
    void SkipBlockComment();
    int ReadIdentifier();
    int ReadNumber();
    int ReadString(char delimiter);
    int ReadVerbatimString();
    void ReadEscape();
    // Reads up to `maxDigits` hexadecimal digits; an escape that finds none is an error.
    uint32_t ProcessStringHexEscape(int maxDigits);
    int Single(int token);
    int Double(int token);

    std::string_view m_text;
    size_t m_position = 0;
    // The next unread byte; 0 at the end of the text (a zero byte inside it is rejected as a
    // control character, so the two never meet).
    int m_current = 0;
    int m_line = 1;
    int m_column = 1;
    int m_token = TK_END_OF_TEXT;
    int m_previousToken = TK_END_OF_TEXT;
    int m_tokenLine = 1;
    int32_t m_integer = 0;
    float m_float = 0.0f;
    char m_buffer[MaxTokenText + 1] = {};
    size_t m_length = 0;
    std::unordered_map<std::string_view, int> m_keywords;
};

} // namespace Corvane3D
