/*
 * Exercises CWebFileHandler against a temporary folder built in SetUp. Each test sends requests
 * through Get, which builds a CHttpRequest, expects the handler to claim it and returns the
 * response. Body then reads the bytes a file-backed response would send. The handler serves only
 * the htdocs sub-folder, so secret.txt, written beside that folder, lies outside what it may
 * serve. The cases cover which paths are served, the headers on a whole file, conditional and
 * range requests, whether tags stay stable, and mounting under a prefix.
 */
#include "Network/WebFileHandler.h"

#include "Engine/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace Corvane3D;

namespace {

// A served folder with a file, a sub-folder, a hidden file and links inside and outside.
class WebFileHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Written one level above htdocs, so any body reading "outside" shows the handler left the
        // served folder.
        TestFiles::WriteFile(m_root / "secret.txt", "outside");
        TestFiles::WriteFile(m_root / "htdocs/resources/race/0A1B", "0123456789");
        // A dot-prefixed file next to the real one, which the path check classes as hidden.
        TestFiles::WriteFile(m_root / "htdocs/resources/race/.0A1B.part", "half");
        TestFiles::WriteFile(m_root / "htdocs/page.html", "<p>hi</p>");
        std::filesystem::create_directories(m_root / "htdocs/empty");
        // An absolute link here and a relative one below both lead out of htdocs, and both must
        // give 404 although their targets exist.
        symlink((m_root / "secret.txt").c_str(), (m_root / "htdocs/out").c_str());
        symlink("../secret.txt", (m_root / "htdocs/up").c_str());
        // A relative link that stays inside the folder, expected to be served like its target.
        symlink("resources/race/0A1B", (m_root / "htdocs/in").c_str());
        // A named pipe is neither a regular file nor a folder, and it is expected to get 404.
        mkfifo((m_root / "htdocs/pipe").c_str(), 0600);
    }

    // Defaults to GET with no headers. A handler mounted at the root must claim every path, so a
    // declined request fails the EXPECT, tagged with its path.
    CHttpResponse Get(const std::string& path, std::initializer_list<std::pair<const char*, std::string>> headers = {},
                      eHttpMethod method = eHttpMethod::GET)
    {
        CHttpRequest request(method, path);
        for (const auto& [name, value] : headers)
            request.SetHeader(name, value);
        CHttpResponse response;
        EXPECT_TRUE(m_handler.HandleRequest(request, response)) << path;
        return response;
    }

    // The bytes a response's file body would send.
    static std::string Body(const CHttpResponse& response)
    {
        // Error answers carry a text body, not a file, so they are returned as they are.
        if (!response.HasFileBody())
            return response.GetTextBody();
        std::string bytes(response.GetBodyLength(), '\0');
        // pread reads at the response's own offset without moving the file position, so for a 206
        // the offset and length pick out just the range.
        const ssize_t n = pread(response.GetFile(), bytes.data(), bytes.size(), off_t(response.GetFileOffset()));
        // A failed or empty read gives n of -1 or 0, and the result becomes empty rather than a
        // run of zero bytes.
        bytes.resize(n > 0 ? size_t(n) : 0);
        return bytes;
    }

    TestFiles::TempFolder m_root;
    // Declared after m_root because members are built in declaration order and the handler takes
    // its folder from m_root.
    CWebFileHandler m_handler{m_root / "htdocs"};
};

TEST_F(WebFileHandlerTest, NothingOutsideTheFolderOrHiddenInsideItIsServed)
{
    // 400 is for paths the request check calls malformed. 404 is for missing, hidden, differently
    // cased, special and escaping targets. 403 is for folders, with or without a slash, and for a
    // file named with a trailing slash.
    struct Case {
        const char* path;
        int status;
    };
    // Paths as they reach the handler, already decoded by the library.
    const Case cases[] = {
        {"/resources/race/0A1B", 200},
        {"/in", 200},
        {"/out", 404},
        {"/up", 404},
        {"/../secret.txt", 400},
        {"/resources/../../secret.txt", 400},
        {"/resources\\race\\0A1B", 400},
        {"/resources/race/.0A1B.part", 404},
        {"/resources/race/0a1b", 404},
        {"/resources/race/missing", 404},
        {"/pipe", 404},
        {"/resources/", 403},
        {"/empty", 403},
        {"/", 403},
        {"/resources/race/0A1B/", 403},
    };
    // Whatever the status, no response may carry the contents of the outside file.
    for (const Case& c : cases) {
        const CHttpResponse response = Get(c.path);
        EXPECT_EQ(response.GetStatus(), c.status) << c.path;
        EXPECT_NE(Body(response), "outside") << c.path;
    }
}

TEST_F(WebFileHandlerTest, AWholeFileComesWithLengthTypeTagAndDate)
{
    const CHttpResponse file = Get("/resources/race/0A1B");
    EXPECT_EQ(Body(file), "0123456789");
    EXPECT_EQ(*file.GetHeader("Content-Type"), "application/octet-stream");
    EXPECT_EQ(*file.GetHeader("Accept-Ranges"), "bytes");
    ASSERT_NE(file.GetHeader("ETag"), nullptr);
    // A leading quote means a strong tag rather than W/, which the If-Range case in the range test
    // relies on.
    EXPECT_EQ(file.GetHeader("ETag")->front(), '"');
    // Clients send this date back verbatim in conditional requests, so it must parse.
    EXPECT_TRUE(ParseHttpDate(*file.GetHeader("Last-Modified")).has_value());
    // The type follows the extension, and a name without one, like 0A1B, gets the generic binary
    // type.
    EXPECT_EQ(*Get("/page.html").GetHeader("Content-Type"), "text/html");
}

TEST_F(WebFileHandlerTest, ConditionalRequestsAnswer304Or412AsTheirHeadersAsk)
{
    // Each case sends back the tag and date from this first plain GET, as a cache would.
    const CHttpResponse first = Get("/resources/race/0A1B");
    const std::string etag = *first.GetHeader("ETag");
    const std::string modified = *first.GetHeader("Last-Modified");
    // A date long before the file was written, so the file counts as modified since then.
    const std::string before = FormatHttpDate(1000);

    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char*, std::string>> headers;
        int status;
    };
    // If-None-Match compares weakly, so W/ still matches. When present it decides alone: a
    // mismatch gives 200 despite a matching If-Modified-Since. An unreadable date is ignored, and
    // failing If-Match or If-Unmodified-Since gives 412.
    const Case cases[] = {
        {"same tag", {{"If-None-Match", etag}}, 304},
        {"same tag, weak", {{"If-None-Match", "W/" + etag}}, 304},
        {"any tag", {{"If-None-Match", "*"}}, 304},
        {"other tag", {{"If-None-Match", "\"other\""}}, 200},
        {"not modified since", {{"If-Modified-Since", modified}}, 304},
        {"modified since", {{"If-Modified-Since", before}}, 200},
        {"unreadable date", {{"If-Modified-Since", "soon"}}, 200},
        {"tag wins over date", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
        {"matching If-Match", {{"If-Match", etag}}, 200},
        {"failing If-Match", {{"If-Match", "\"other\""}}, 412},
        {"unmodified since", {{"If-Unmodified-Since", modified}}, 200},
        {"modified after", {{"If-Unmodified-Since", before}}, 412},
    };
    for (const Case& c : cases) {
        const CHttpResponse response = Get("/resources/race/0A1B", c.headers);
        EXPECT_EQ(response.GetStatus(), c.status) << c.what;
        // A 304 still repeats the tag, so the client's cached copy stays identified.
        if (c.status == 304) {
            EXPECT_EQ(*response.GetHeader("ETag"), etag) << c.what;
        }
    }
}

TEST_F(WebFileHandlerTest, RangesGive206Or416AndIfRangeFallsBackToTheWholeFile)
{
    const std::string etag = *Get("/resources/race/0A1B").GetHeader("ETag");
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char*, std::string>> headers;
        eHttpMethod method;
        int status;
        const char* body;
        const char* contentRange;
    };
    const Case cases[] = {
        {"first bytes", {{"Range", "bytes=0-3"}}, eHttpMethod::GET, 206, "0123", "bytes 0-3/10"},
        {"tail", {{"Range", "bytes=-2"}}, eHttpMethod::GET, 206, "89", "bytes 8-9/10"},
        {"open end", {{"Range", "bytes=7-"}}, eHttpMethod::GET, 206, "789", "bytes 7-9/10"},
        {"beyond the end", {{"Range", "bytes=10-"}}, eHttpMethod::GET, 416, nullptr, "bytes */10"},
        {"malformed", {{"Range", "bytes=x"}}, eHttpMethod::GET, 200, "0123456789", nullptr},
        {"HEAD ignores it", {{"Range", "bytes=0-3"}}, eHttpMethod::HEAD, 200, "0123456789", nullptr},
        {"current copy", {{"Range", "bytes=0-3"}, {"If-Range", etag}}, eHttpMethod::GET, 206, "0123", "bytes 0-3/10"},
        {"stale copy", {{"Range", "bytes=0-3"}, {"If-Range", "\"old\""}}, eHttpMethod::GET, 200, "0123456789",
         nullptr},
        {"stale date", {{"Range", "bytes=0-3"}, {"If-Range", FormatHttpDate(1000)}}, eHttpMethod::GET, 200,
         "0123456789", nullptr},
    };
    for (const Case& c : cases) {
        const CHttpResponse response = Get("/resources/race/0A1B", c.headers, c.method);
        EXPECT_EQ(response.GetStatus(), c.status) << c.what;
        if (c.body) {
            EXPECT_EQ(Body(response), c.body) << c.what;
        }
        const std::string* contentRange = response.GetHeader("Content-Range");
        // A missing header compares as empty, so cases with no expected Content-Range also check
        // that none was sent.
        EXPECT_EQ(contentRange ? *contentRange : std::string(), c.contentRange ? c.contentRange : "") << c.what;
    }
}

TEST_F(WebFileHandlerTest, AFilePublishedAgainUnchangedKeepsItsTagAndAChangedOneGetsANewOne)
{
    const std::string path = m_root / "htdocs/resources/race/0A1B";
    const std::string first = *Get("/resources/race/0A1B").GetHeader("ETag");
    // Asking again for the unchanged file gives the same tag.
    EXPECT_EQ(*Get("/resources/race/0A1B").GetHeader("ETag"), first);
    // Rewriting the file with contents of another length must produce a different tag.
    TestFiles::WriteFile(path, "changed contents");
    EXPECT_NE(*Get("/resources/race/0A1B").GetHeader("ETag"), first);
}

TEST_F(WebFileHandlerTest, APrefixMountsTheFolderBelowItAndLeavesOtherPathsToOtherHandlers)
{
    // Mounted at /admin/, the handler claims only paths under that prefix and looks up the rest
    // below htdocs.
    CWebFileHandler admin(m_root / "htdocs", "/admin/");
    CHttpResponse response;
    // Returning false leaves the request to other handlers. /administrator starts with the same
    // letters but lacks the slash after them.
    EXPECT_FALSE(admin.HandleRequest(CHttpRequest(eHttpMethod::GET, "/page.html"), response));
    EXPECT_FALSE(admin.HandleRequest(CHttpRequest(eHttpMethod::GET, "/administrator"), response));
    ASSERT_TRUE(admin.HandleRequest(CHttpRequest(eHttpMethod::GET, "/admin/page.html"), response));
    EXPECT_EQ(response.GetStatus(), 200);
    // The bare prefix without its slash still belongs to the mount and names the folder itself, so
    // it gets 403.
    ASSERT_TRUE(admin.HandleRequest(CHttpRequest(eHttpMethod::GET, "/admin"), response));
    EXPECT_EQ(response.GetStatus(), 403);
}

} // namespace
