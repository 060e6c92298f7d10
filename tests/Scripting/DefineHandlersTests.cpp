/*
 * Tests how CDefineHandlers reads C-style enum headers: each enumerator becomes a named signed
 * integer define, in source order. A parse error ends the parse and logs exactly one error of the
 * form "name(line): message", and the defines made before it stay in the list. The fixture wraps
 * text in a CMemoryStream, captures the log, and flattens the define list into name and value
 * pairs. Each table-driven test gives every case an empty handler and an empty log, so the cases
 * do not affect one another. Other tests cover the stream position, UTF-16 input, null arguments,
 * and type words registered with CSourceCodeParser.
 */
#include "Engine/ArgumentTestSupport.h"

#include "Engine/ObjectValue.h"
#include "Engine/Stream.h"
#include "Scripting/DefineHandlers.h"
#include "Scripting/SourceCodeParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Corvane3D;

namespace {

using tDefines = std::vector<std::pair<std::string, int32_t>>;

struct DefineHandlersFixture : ::testing::Test {
    // Collects every line logged while the fixture lives; Logged() reads it to check that at most
    // one error was reported.
    ArgumentTest::LogCapture log;
    CDefineHandlers defines;

    static Strong<Stream> TextStream(const std::string& text)
    {
        // The bytes are copied into a heap object that is handed to the stream along with its data
        // pointer, so the stream does not point into the caller's `text`, whose storage may end
        // after this call.
        auto owner = MakeStrong<CObjectValue<std::string>>(text);
        return MakeStrong<CMemoryStream>(owner->Value().data(), owner->Value().size(), true, false, owner.Get());
    }

    // The default name is the prefix of every expected error in the table tests, as in "Test.h(1):
    // ...".
    void Process(const std::string& text, const char* name = "Test.h")
    {
        defines.Process(TextStream(text), name);
    }

    // Every define as name and signed value; the parser defines nothing unsigned.
    tDefines Defined() const
    {
        tDefines result;
        for (const CDefineHandlers::IntDefine& define : defines.GetDefines()) {
            EXPECT_FALSE(define.m_bUnsigned) << define.m_name;
            // GetSigned reads the value as int32_t, so a header value of 0xFFFFFFFF appears here
            // as -1.
            result.emplace_back(define.m_name, define.GetSigned());
        }
        return result;
    }

    // The one error the parse logged; empty when it logged nothing. More than one line fails.
    std::string Logged() const
    {
        EXPECT_LE(log.lines.size(), 1u);
        if (log.lines.empty())
            return "";
        // A warning or info line would fail here, because parse problems are expected to be logged
        // as errors.
        EXPECT_EQ(log.lines[0].level, LOG_ERROR);
        return log.lines[0].text;
    }
};

} // namespace

TEST_F(DefineHandlersFixture, DefineAppendsInCallOrderWithoutLookupOrDeduplication)
{
    defines.Define("A", int32_t(-1));
    // The unsigned overload sets m_bUnsigned, so this entry must be read back through GetUnsigned
    // to get 0xFFFFFFFF; the parser itself never takes this path.
    defines.Define("B", uint32_t(0xFFFFFFFFu));
    // A second "A" is appended as its own entry rather than replacing index 0, so both values stay
    // visible at indices 0 and 2.
    defines.Define("A", int32_t(7));
    defines.Define(nullptr, int32_t(3));
    const auto& list = defines.GetDefines();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].m_name, "A");
    EXPECT_FALSE(list[0].m_bUnsigned);
    EXPECT_EQ(list[0].GetSigned(), -1);
    EXPECT_TRUE(list[1].m_bUnsigned);
    EXPECT_EQ(list[1].GetUnsigned(), 0xFFFFFFFFu);
    EXPECT_EQ(list[2].GetSigned(), 7);
    EXPECT_EQ(list[3].m_name, "");
}

TEST_F(DefineHandlersFixture, WellFormedHeadersDefineEveryEnumeratorInOrder)
{
    struct Case {
        const char* header;
        tDefines expected;
    };
    // These cases show the counting rules. After an explicit value the count continues from it, so
    // B = 5 makes C 6. A value may name an earlier enumerator, so D = A gives 0. 0xFFFFFFFF reads
    // as -1, and the next enumerator wraps to 0. After 2147483647 the next value is
    // int32_t(0x80000000u). 010 is octal 8, 'x' is 120, and 0x10 is 16. Comments, preprocessor
    // lines and a leading byte-order mark are skipped.
    const Case cases[] = {
        {"enum E : uint8_t { A, B = 5, C, D = A, };", {{"A", 0}, {"B", 5}, {"C", 6}, {"D", 0}}},
        {"enum E { A, B };", {{"A", 0}, {"B", 1}}},
        {"enum E { A };", {{"A", 0}}},
        {"enum E { A = 7, };", {{"A", 7}}},
        {"enum E; enum F { }; enum G {};", {}},
        {"", {}},
        {"#pragma once\n#include <inttypes.h>\n// a comment\n/* enum X { Y }; */\nenum E { A, };", {{"A", 0}}},
        // The counter starts again at 0 in every enum.
        {"enum E { A = 4, B, }; enum F { C, };", {{"A", 4}, {"B", 5}, {"C", 0}}},
        {"enum E { A = 0xFFFFFFFF, B, };", {{"A", -1}, {"B", 0}}},
        {"enum E { A = 2147483647, B };", {{"A", 2147483647}, {"B", int32_t(0x80000000u)}}},
        {"enum E { A = 010, B = 'x', C = 0x10, };", {{"A", 8}, {"B", 120}, {"C", 16}}},
        // A name defined twice is listed twice; a later value naming it takes the last one.
        {"enum E { A = 1, }; enum F { A = 2, }; enum G { B = A, };", {{"A", 1}, {"A", 2}, {"B", 2}}},
        {"enum E : unsigned int { A, };", {{"A", 0}}},
        {"enum E : signed char { A, };", {{"A", 0}}},
        {"enum E : Uint16 { A, }; enum F : int64_t { B, }; enum G : long { C, };", {{"A", 0}, {"B", 0}, {"C", 0}}},
        {"enum E : unsigned unsigned short { A, };", {{"A", 0}}},
        {"enum E { lowerCase, _x1, };", {{"lowerCase", 0}, {"_x1", 1}}},
        {"\xEF\xBB\xBF" "enum E { A, };", {{"A", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        CDefineHandlers fresh;
        // Swapping in a fresh handler empties the define list for this case. The previous handler
        // is destroyed when `fresh` leaves scope at the end of the iteration.
        std::swap(defines, fresh);
        // Without clearing, Logged() would see the previous case's line and fail its at-most-one
        // check.
        log.lines.clear();
        Process(c.header);
        EXPECT_EQ(Logged(), "");
        EXPECT_EQ(Defined(), c.expected);
    }
}

TEST_F(DefineHandlersFixture, EachErrorIsLoggedWithNameAndLineAndTheDefinesBeforeItStay)
{
    struct Case {
        const char* header;
        const char* error;
        tDefines kept;
    };
    // After an explicit value the parser demands ',' before '}', so "A = 1 }" defines A and then
    // fails, while a bare name may close the list. Negative, float and string values are refused,
    // as are `end`, `in` and `this` as enumerator names. Lexer errors stop the parse at the point
    // where the bad token is read, which is why A survives in most of those cases.
    const Case cases[] = {
        // Grammar.
        {"enum E { A = 1 };\nenum F { X, };", "Test.h(1): got '}' expected ','", {{"A", 1}}},
        {"enum E { A = B, };", "Test.h(1): unexpected identifier 'B'", {}},
        {"enum E { A = -1, };", "Test.h(1): unexpected '-'", {}},
        {"enum E { A = 1.5, };", "Test.h(1): unexpected 'float'", {}},
        {"enum E { A = \"text\", };", "Test.h(1): unexpected 'string'", {}},
        {"typedef int x;", "Test.h(1): unexpected identifier 'typedef'", {}},
        {"const int x = 1;", "Test.h(1): unexpected 'TK_CONST'", {}},
        {"struct S { int a; };", "Test.h(1): unexpected identifier 'struct'", {}},
        {"enum E { A, end, };", "Test.h(1): unexpected 'end'", {{"A", 0}}},
        {"enum E { in, };", "Test.h(1): unexpected 'TK_IN'", {}},
        {"enum E { this, };", "Test.h(1): unexpected 'TK_THIS'", {}},
        {"enum class E { A };", "Test.h(1): got 'TK_CLASS' expected 'identifier'", {}},
        {"enum E : long long { A };", "Test.h(1): got 'identifier' expected '{'", {}},
        {"enum E : unsigned { A };", "Test.h(1): got '{' expected 'identifier'", {}},
        {"enum E : float { A };", "Test.h(1): unexpected identifier 'float'", {}},
        {"enum E : 8 { A };", "Test.h(1): got 'integer' expected 'identifier'", {}},
        {"enum E = { A };", "Test.h(1): unexpected '='", {}},
        {"enum E { 1, };", "Test.h(1): unexpected 'integer'", {}},
        {"enum E { A, , };", "Test.h(1): unexpected ','", {{"A", 0}}},
        {"enum E { A = 1, } x", "Test.h(1): got 'identifier' expected ';'", {{"A", 1}}},
        // The end of the text inside a declaration prints as an empty name.
        {"enum", "Test.h(1): got '' expected 'identifier'", {}},
        {"enum E", "Test.h(1): unexpected ''", {}},
        {"enum E {", "Test.h(1): unexpected ''", {}},
        {"enum E { A,\n", "Test.h(2): unexpected ''", {{"A", 0}}},
        {"enum E { A = ", "Test.h(1): unexpected ''", {}},
        {"enum E { A = 3", "Test.h(1): got '' expected ','", {{"A", 3}}},
        {"enum E { A }", "Test.h(1): got '' expected ';'", {{"A", 0}}},
        // An enumerator followed by anything but ',', '=' or '}' is reported, not dropped.
        {"enum E { A B, };", "Test.h(1): unexpected identifier 'B'", {}},
        {"enum E { A; };", "Test.h(1): unexpected ';'", {}},
        // Lexer errors end the parse the same way.
        {"enum E { A = 0x123456789, };", "Test.h(1): too many digits for an Hex number", {}},
        {"enum E { A = 018, };", "Test.h(1): invalid octal number", {}},
        {"enum E { A = 1e, };", "Test.h(1): exponent expected", {}},
        {"enum E { A, };\n/* never closed\n\n", "Test.h(4): missing \"*/\" in comment", {{"A", 0}}},
        {"enum E { A, B = \"open\n", "Test.h(1): newline in a constant", {{"A", 0}}},
        {"enum E { A, B = '', };", "Test.h(1): empty constant", {{"A", 0}}},
        {"enum E { A, B = 'xy', };", "Test.h(1): constant too long", {{"A", 0}}},
        {"enum E { A, B = \"\\q\", };", "Test.h(1): unrecognised escaper char", {{"A", 0}}},
        {"enum E { A, B = \"\\x\", };", "Test.h(1): hexadecimal number expected", {{"A", 0}}},
        {"enum E { A, B = \"open", "Test.h(1): unfinished string", {{"A", 0}}},
        {"enum E { A, B = \"", "Test.h(1): error parsing the string", {{"A", 0}}},
        {"enum E { A, B = @\"", "Test.h(1): error parsing the string", {{"A", 0}}},
        {"enum E { A, .. };", "Test.h(1): invalid token '..'", {{"A", 0}}},
        {"enum E { A, \x01 };", "Test.h(1): unexpected character(control)", {{"A", 0}}},
        {"enum E { A, B = 99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999, };",
         "Test.h(1): token longer than 255 bytes",
         {{"A", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        CDefineHandlers fresh;
        std::swap(defines, fresh);
        log.lines.clear();
        Process(c.header);
        EXPECT_EQ(Logged(), c.error);
        EXPECT_EQ(Defined(), c.kept);
    }
}

TEST_F(DefineHandlersFixture, TheErrorNamesTheLineOfTheOffendingTokenUnderTheDisplayName)
{
    // WEAPON_KNIFE = 7 has no trailing comma, so the error is only found at the '}' on the seventh
    // line. The report names that line, not the enumerator's, and all three values are already
    // defined.
    Process("// Weapons\n"
            "enum eWeapon\n"
            "{\n"
            "    WEAPON_FIST,\n"
            "    WEAPON_BAT = 5,\n"
            "    WEAPON_KNIFE = 7\n"
            "};\n",
            "RovaTestEnums.h");
    EXPECT_EQ(Logged(), "RovaTestEnums.h(7): got '}' expected ','");
    EXPECT_EQ(Defined(), (tDefines{{"WEAPON_FIST", 0}, {"WEAPON_BAT", 5}, {"WEAPON_KNIFE", 7}}));
}

TEST_F(DefineHandlersFixture, TwoHeadersDoNotSeeEachOthersEnumerators)
{
    Process("enum E { SHARED = 3, };", "First.h");
    // SHARED remains in the shared list, but each Process call starts with no known names, so the
    // second header cannot use it as a value and fails.
    Process("enum F { OTHER = SHARED, };", "Second.h");
    EXPECT_EQ(Logged(), "Second.h(1): unexpected identifier 'SHARED'");
    EXPECT_EQ(Defined(), (tDefines{{"SHARED", 3}}));
}

TEST_F(DefineHandlersFixture, HeadersAreReadFromTheStreamPositionAndDecodedFromUTF16)
{
    auto stream = TextStream("skipped enum E { A, };");
    // Offset 8 is the length of "skipped ", so parsing starts at "enum" and the skipped word is
    // never tokenized.
    ASSERT_TRUE(stream->Seek(8, SEEK_ORIGIN_BEGIN));
    defines.Process(stream, "Seek.h");
    // UTF-16 little endian with its byte-order mark.
    std::string wide = "\xFF\xFE";
    // Appending a zero byte after each ASCII character forms one little-endian UTF-16 code unit
    // per character, after the FF FE mark.
    for (char c : std::string("enum F { B = 2, };"))
        wide += std::string{c, '\0'};
    Process(wide, "Wide.h");
    EXPECT_EQ(Logged(), "");
    EXPECT_EQ(Defined(), (tDefines{{"A", 0}, {"B", 2}}));
}

TEST_F(DefineHandlersFixture, ANullStreamOrNameIsHarmless)
{
    // A null stream defines nothing and logs nothing; the single logged line comes from the next
    // call.
    defines.Process(nullptr, "Null.h");
    // With a null name the error keeps only the "(line)" part as its prefix.
    Process("enum E { A = ; };", nullptr);
    EXPECT_EQ(Logged(), "(1): unexpected ';'");
    EXPECT_TRUE(Defined().empty());
}

TEST_F(DefineHandlersFixture, ARegisteredTypeWordIsAcceptedAfterTheColon)
{
    CSourceCodeParser parser;
    parser.RegisterType("u8", 1);
    parser.RegisterType("wide", 0);
    // "wide u8" is accepted as an underlying type made of two registered words. This parser has
    // not registered uint8_t, which Process does accept, so the second enum fails after A is
    // defined.
    parser.Assemble(TextStream("enum E : wide u8 { A, }; enum F : uint8_t { B, };"), "Types.h", defines);
    EXPECT_EQ(Logged(), "Types.h(1): unexpected identifier 'uint8_t'");
    EXPECT_EQ(Defined(), (tDefines{{"A", 0}}));
}
