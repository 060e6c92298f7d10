// Malformed sources: every one gives a compile error with its position, never a crash or a hang.

#include "Squirrel/SqStdLib.h"
#include "Squirrel/Squirrel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Filled by Compile, and by RecordError through the foreign pointer while a compile is under way.
struct CCompileResult {
    bool ok = false;
    std::string message;
    SQInteger line = 0;
    SQInteger column = 0;
    // Calls of the error handler: exactly one for a failure, none for a success.
    int errors = 0;
    // What a successful compile left on the stack.
    SQInteger pushed = 0;
    SQObjectType type = OT_NULL;
};

void RecordError(HSQUIRRELVM v, const SQChar* desc, const SQChar*, SQInteger line, SQInteger column) {
    // Overwrites the message and position on each call; `errors` counts the calls. The source name
    // is ignored.
    auto* r = static_cast<CCompileResult*>(sq_getforeignptr(v));
    r->message = desc;
    r->line = line;
    r->column = column;
    ++r->errors;
}

// The source's lines as the compiler counts them: a line feed ends one.
std::vector<std::string> SplitLines(const std::string& src) {
    // Starts with one empty line, so "" gives {""}, "a\nb" gives {"a", "b"}, and a trailing line
    // feed adds an empty last line.
    std::vector<std::string> lines(1);
    for (char c : src) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

class SquirrelCompiler : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the compile error handler is installed; these tests compile and never need the
        // libraries.
        v = sq_open(1024);
        sq_setcompilererrorhandler(v, RecordError);
    }
    void TearDown() override { sq_close(v); }

    CCompileResult Compile(const std::string& src) {
        CCompileResult r;
        // The foreign pointer aims at this call's result only while it compiles and is cleared
        // afterwards.
        sq_setforeignptr(v, &r);
        r.ok = SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "case", SQTrue));
        // The stack is emptied after every compile, so the top here is what the compile pushed: 1
        // closure on success.
        r.pushed = sq_gettop(v);
        if (r.pushed > 0)
            r.type = sq_gettype(v, -1);
        sq_settop(v, 0);
        sq_setforeignptr(v, nullptr);
        return r;
    }

    HSQUIRRELVM v = nullptr;
};

TEST_F(SquirrelCompiler, MalformedSourcesReportTheirErrorAndPosition) {
    struct Case {
        const char* source;
        const char* message;
        SQInteger line;
        SQInteger column;
    };
    // Lines and columns are 1-based. A column may be one past the end, as "x = " (length 4)
    // reports column 5.
    const Case cases[] = {
        {"local = 1", "expected 'IDENTIFIER'", 1, 7},
        {"x = ", "expression expected", 1, 5},
        {"\"unterminated", "unfinished string", 1, 14},
        {"\"line\nbreak\"", "newline in a constant", 1, 6},
        {"'ab'", "constant too long", 1, 5},
        {"''", "empty constant", 1, 3},
        {"/* open comment", "missing \"*/\" in comment", 1, 16},
        {"0x", "hexadecimal number expected", 1, 3},
        {"0x12345678123456789", "too many digits for an Hex number", 1, 19},
        {"0779", "invalid octal number", 1, 4},
        {"1e", "exponent expected", 1, 3},
        {"12abc", "invalid number", 1, 3},
        {"function f(a = 1, ...) {}", "function with default parameters cannot have variable number of parameters", 1, 19},
        {"\"\\q\"", "unrecognised escaper char", 1, 3},
        {"\"\\x\"", "hexadecimal number expected", 1, 4},
        {"a $ b", "unexpected character", 1, 3},
        {"break;", "'break' has to be in a loop block", 1, 1},
        {"continue;", "'continue' has to be in a loop block", 1, 1},
        {"local a = 1 local b = 2", "end of statement expected (; or lf)", 1, 13},
        {"function f(a, a) {}", "parameter 'a' declared twice", 1, 16},
        {"function f(a = 1, b) {}", "expected '='", 1, 20},
        {"1 = 2", "can't assign expression", 1, 3},
        {"local x; x <- 1", "can't 'create' a local slot", 1, 10},
        {"foo(1,)", "expression expected, found ')'", 1, 7},
        {"class A { x }", "expected '='", 1, 13},
        {"switch (1) { case 1 }", "expected ':'", 1, 21},
        {"if (1", "expected ')'", 1, 6},
        {"{", "expected '}'", 1, 2},
        {"local a = [1, 2", "expected ']'", 1, 16},
        {"enum E { A = x }", "scalar expected : integer, float, bool or string", 1, 14},
        {"try {} ", "expected 'catch'", 1, 8},
        {"delete 5", "can't delete an expression", 1, 9},
        {"5++", "can't '++' or '--' an expression", 1, 2},
        {"local a = 1\n\n  b = ;\n", "expression expected", 3, 7},
    };
    for (const Case& c : cases) {
        CCompileResult r = Compile(c.source);
        EXPECT_FALSE(r.ok) << c.source;
        EXPECT_EQ(r.message, c.message) << c.source;
        EXPECT_EQ(r.line, c.line) << c.source;
        EXPECT_EQ(r.column, c.column) << c.source;
    }
}

TEST_F(SquirrelCompiler, RandomBytesAndTokenSoupsCompileOrReportOneErrorInsideTheSource) {
    // A fixed seed makes every run try the same 3000 sources.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    // One xorshift step per call.
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const std::vector<std::string> vocabulary = {
        "local", "function", "class", "extends", "if", "else", "while", "for", "foreach", "in", "switch", "case",
        "default", "return", "yield", "try", "catch", "throw", "enum", "const", "static", "base", "this", "delete",
        "typeof", "clone", "resume", "{", "}", "(", ")", "[", "]", ";", ",", ".", ":", "::", "=", "<-", "+", "-",
        "*", "/", "%", "++", "--", "==", "<=>", "&&", "||", "!", "?", "@", "...", "</", "/>", "a", "b", "1",
        "2.5", "\"s\"", "'c'", "\n", "constructor", "null", "true",
    };
    int compiled = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string src;
        // Sources are 0 to 59 bytes or tokens long.
        size_t len = next() % 60;
        if (round % 2 == 0) {
            // Even rounds use raw bytes 1 to 255, never a zero byte.
            for (size_t i = 0; i < len; ++i)
                src += static_cast<char>(1 + next() % 255);
        } else {
            // Odd rounds join tokens with spaces, so some of these parse far enough to reach the
            // code generator.
            for (size_t i = 0; i < len; ++i)
                src += vocabulary[next() % vocabulary.size()] + " ";
        }
        const CCompileResult r = Compile(src);
        // A success must call no handler and leave exactly one closure.
        if (r.ok) {
            ++compiled;
            EXPECT_EQ(r.errors, 0) << src;
            EXPECT_EQ(r.pushed, 1) << src;
            EXPECT_EQ(r.type, OT_CLOSURE) << src;
            continue;
        }
        // A failure is one error whose text is there and whose position lies in the source
        // (the column may stand just past the end of its line).
        EXPECT_EQ(r.errors, 1) << src;
        EXPECT_FALSE(r.message.empty()) << src;
        EXPECT_EQ(r.pushed, 0) << src;
        const std::vector<std::string> lines = SplitLines(src);
        ASSERT_GE(r.line, 1) << src;
        ASSERT_LE(r.line, SQInteger(lines.size())) << src;
        EXPECT_GE(r.column, 1) << src;
        // The column may be one past the last character of its line.
        EXPECT_LE(r.column, SQInteger(lines[size_t(r.line - 1)].size()) + 1) << src;
        // Nothing of one compilation is carried into the next.
        const CCompileResult again = Compile(src);
        // std::tie compares message, line and column together.
        EXPECT_EQ(std::tie(again.message, again.line, again.column), std::tie(r.message, r.line, r.column)) << src;
    }
    // The token soups reach the code generator, not only the parser's errors.
    EXPECT_GT(compiled, 0);

    // And the compiler still turns a sound program into one that runs.
    const std::string program = "local function twice(x) { return x * 2 } return twice(21)";
    // With raiseerror on, a compile error here would go to RecordError with a null foreign
    // pointer, but this program compiles.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, program.data(), SQInteger(program.size()), "sound", SQTrue)));
    sq_pushroottable(v);
    // Root is the only parameter; retval on leaves twice(21) = 42 on top.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
    SQInteger answer = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &answer)));
    EXPECT_EQ(answer, 42);
}

} // namespace
