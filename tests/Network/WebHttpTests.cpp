/*
 * Checks the HTTP layer's free functions and CHttpResponse directly, without a server. The areas
 * covered are request-path checking, single byte-range parsing, entity-tag list matching, HTTP
 * date parsing and formatting, and header handling on a response. Each test is a table of inputs
 * with expected results, run in a loop that tags any failure with its input.
 */
#include "Network/WebHttp.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvane3D;

namespace {

TEST(HttpRequestPath, OnlyAbsolutePathsWithoutDotComponentsBackslashesOrControlsPass)
{
    struct Case {
        // A std::string rather than a C string, so a case can hold an embedded NUL.
        std::string path;
        eHttpPathCheck expected;
    };
    // A path must start with a slash. It must not contain . or .. components, backslashes, NUL or
    // other control bytes including DEL, or it is MALFORMED. A component that only contains two
    // dots, like a..b, passes. Any other component starting with a dot is HIDDEN.
    const Case cases[] = {
        {"/", eHttpPathCheck::OK},
        {"/sig", eHttpPathCheck::OK},
        {"/resources/race/0A1B", eHttpPathCheck::OK},
        {"/resources/race/", eHttpPathCheck::OK},
        {"/a..b/c", eHttpPathCheck::OK},
        {"", eHttpPathCheck::MALFORMED},
        {"resources/race", eHttpPathCheck::MALFORMED},
        {"/resources/../server.xml", eHttpPathCheck::MALFORMED},
        {"/..", eHttpPathCheck::MALFORMED},
        {"/./sig", eHttpPathCheck::MALFORMED},
        {"/resources\\..\\server.xml", eHttpPathCheck::MALFORMED},
        {std::string("/a\0b", 4), eHttpPathCheck::MALFORMED},
        {"/a\nb", eHttpPathCheck::MALFORMED},
        {"/a\x7f", eHttpPathCheck::MALFORMED},
        {"/resources/race/.0A1B.part", eHttpPathCheck::HIDDEN},
        {"/.git/config", eHttpPathCheck::HIDDEN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckHttpRequestPath(c.path), c.expected) << c.path;
}

TEST(HttpRange, SingleRangesAreServedAndAnythingElseMeansTheWholeFileOr416)
{
    struct Case {
        const char* header;
        uint64_t size;
        eHttpRangeResult result;
        uint64_t first;
        uint64_t last;
    };
    // A suffix longer than the file is clamped to all of it, so -500 of 100 gives 0-99. An end
    // past the file is clamped to the last byte, even when the number overflows 64 bits. The
    // unit's case and spaces around the numbers are accepted. A start at or past the size, a zero
    // suffix, and any range on an empty file are UNSATISFIABLE. Syntax errors, reversed bounds,
    // signs, hex, several ranges or another unit all mean WHOLE.
    const Case cases[] = {
        {"bytes=0-9", 100, eHttpRangeResult::PARTIAL, 0, 9},
        {"bytes=10-", 100, eHttpRangeResult::PARTIAL, 10, 99},
        {"bytes=-10", 100, eHttpRangeResult::PARTIAL, 90, 99},
        {"bytes=-500", 100, eHttpRangeResult::PARTIAL, 0, 99},
        {"bytes=90-500", 100, eHttpRangeResult::PARTIAL, 90, 99},
        {"BYTES=5-5", 100, eHttpRangeResult::PARTIAL, 5, 5},
        {"  bytes= 1 - 2 ", 100, eHttpRangeResult::PARTIAL, 1, 2},
        {"bytes=99-99999999999999999999999999", 100, eHttpRangeResult::PARTIAL, 99, 99},
        {"bytes=100-", 100, eHttpRangeResult::UNSATISFIABLE, 0, 0},
        {"bytes=99999999999999999999999-", 100, eHttpRangeResult::UNSATISFIABLE, 0, 0},
        {"bytes=-0", 100, eHttpRangeResult::UNSATISFIABLE, 0, 0},
        {"bytes=0-", 0, eHttpRangeResult::UNSATISFIABLE, 0, 0},
        {"bytes=-5", 0, eHttpRangeResult::UNSATISFIABLE, 0, 0},
        {"", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes=", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes=-", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes=5", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes=9-5", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes=a-5", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes=0x1-5", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes=+1-5", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes=0-1,5-6", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"items=0-1", 100, eHttpRangeResult::WHOLE, 0, 0},
        {"bytes 0-1", 100, eHttpRangeResult::WHOLE, 0, 0},
    };
    for (const Case& c : cases) {
        // The range's fields are read only for PARTIAL results, so nothing is asserted about them
        // otherwise.
        tHttpByteRange range;
        EXPECT_EQ(ParseHttpRange(c.header, c.size, range), c.result) << c.header;
        if (c.result == eHttpRangeResult::PARTIAL) {
            EXPECT_EQ(range.m_first, c.first) << c.header;
            EXPECT_EQ(range.m_last, c.last) << c.header;
        }
    }
}

TEST(HttpEntityTags, WeakComparisonIgnoresTheWeakMarkAndStrongComparisonNeedsBothStrong)
{
    struct Case {
        const char* list;
        const char* etag;
        bool weak;
        bool matches;
    };
    // With weak set, W/ is ignored on either side. Without it, a weak tag on either side fails. *
    // matches any tag, even with spaces around it. Each list member must be a complete quoted tag
    // without inner spaces, and members must be separated by commas. An empty list, bare commas,
    // or an unquoted tag to compare against all match nothing.
    const Case cases[] = {
        {"\"a1\"", "\"a1\"", true, true},
        {"\"a1\"", "\"a1\"", false, true},
        {"W/\"a1\"", "\"a1\"", true, true},
        {"W/\"a1\"", "\"a1\"", false, false},
        {"\"a1\"", "W/\"a1\"", false, false},
        {"\"x\", \"a1\"", "\"a1\"", true, true},
        {"\"x\",\"y\"", "\"a1\"", true, false},
        {"*", "\"a1\"", false, true},
        {" * ", "\"a1\"", true, true},
        {"a1", "\"a1\"", true, false},
        {"\"a1", "\"a1\"", true, false},
        {"\"a 1\"", "\"a 1\"", true, false},
        {"\"x\" \"a1\"", "\"a1\"", true, false},
        {"", "\"a1\"", true, false},
        {",,,", "\"a1\"", true, false},
        {"\"a1\"", "a1", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpEntityTagListMatches(c.list, c.etag, c.weak), c.matches) << c.list << " vs " << c.etag;
}

TEST(HttpDate, TheThreeFormsOfTheProtocolReadAndEverythingElseIsRefused)
{
    constexpr time_t Example = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        const char* text;
        bool valid;
    };
    // All three accepted forms name the same instant. Refused: a zone other than GMT, a one-digit
    // day in the first form, unknown month or weekday names, a day or hour out of range, missing
    // seconds, a doubled space and trailing text. The third form pads a one-digit day with a
    // space, so its single-space variant is refused.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true},
        {"Sun Nov  6 08:49:37 1994", true},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false},
        {"Sun, 6 Nov 1994 08:49:37 GMT", false},
        {"Sun, 06 Foo 1994 08:49:37 GMT", false},
        {"Sun, 32 Nov 1994 08:49:37 GMT", false},
        {"Sun, 06 Nov 1994 24:49:37 GMT", false},
        {"Sun, 06 Nov 1994 08:49 GMT", false},
        {"Sun,  06 Nov 1994 08:49:37 GMT", false},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", false},
        {"Sun Nov 6 08:49:37 1994", false},
        {"", false},
        {"yesterday", false},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", false},
    };
    for (const Case& c : cases) {
        const std::optional<time_t> parsed = ParseHttpDate(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        // Checking parsed too keeps a wrongly refused case from dereferencing an empty optional.
        if (c.valid && parsed) {
            EXPECT_EQ(*parsed, Example) << c.text;
        }
    }
    EXPECT_EQ(FormatHttpDate(Example), "Sun, 06 Nov 1994 08:49:37 GMT");
    // Formatting and then parsing returns the same second.
    EXPECT_EQ(ParseHttpDate(FormatHttpDate(1700000000)), std::optional<time_t>(1700000000));
}

TEST(HttpResponse, HeadersReplaceByNameWithoutCaseAndErrorsCarryTheirStatusText)
{
    CHttpResponse response;
    response.SetHeader("ETag", "\"1\"");
    // The same name in other casing replaces the earlier header instead of adding a second one,
    // and lookup ignores case as well.
    response.SetHeader("etag", "\"2\"");
    ASSERT_EQ(response.GetHeaders().size(), 1u);
    EXPECT_EQ(*response.GetHeader("ETAG"), "\"2\"");
    // SetError also fills the text body with the code and its reason, and the body length follows
    // that text.
    response.SetError(404);
    EXPECT_EQ(response.GetStatus(), 404);
    EXPECT_EQ(response.GetTextBody(), "404 Not Found\n");
    EXPECT_EQ(response.GetBodyLength(), response.GetTextBody().size());
    // A 304 never carries a body, while a 206 does.
    EXPECT_FALSE(HttpStatusHasBody(304));
    EXPECT_TRUE(HttpStatusHasBody(206));
}

} // namespace
