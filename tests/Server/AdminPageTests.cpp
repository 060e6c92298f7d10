// The admin page's HTTP handler: its files from the file system (a copy beside the server wins
// over the built-in one), the settings the page reads, and requests outside it.

#include "AdminPage.h"

#include "Engine/FileSystem.h"
#include "Engine/TARArchive.h"
#include "BuiltinArchive.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Corvane3D;

namespace {

// Checks the handler that serves the admin page's files under /admin/. Its files come either from
// Load, which reads a CFileSystem, or directly from SetFile. Get wraps HandleRequest in a GET
// request and, through the optional pointer, reports whether the handler took the request, so a
// test can tell a 404 answer from a request left to the next handler. The port given to the
// constructor is what settings.json reports, and 0 gives null. Mount order decides which copy of a
// file wins: a folder mounted before the built-in archive overrides only the files it holds.
CHttpResponse Get(CAdminPageHandler& handler, const std::string& path, bool* handled = nullptr)
{
    CHttpResponse response;
    const bool taken = handler.HandleRequest(CHttpRequest(eHttpMethod::GET, path), response);
    if (handled)
        *handled = taken;
    return response;
}

TEST(CAdminPageHandler, ServesTheBuiltInPageWithItsSettings)
{
    CFileSystem fileSystem;
    // The built-in archive is the only mount here, so every file the page needs must come from
    // that image.
    auto archive = std::make_unique<CTARArchive>();
    const auto image = GetBuiltinArchive();
    ASSERT_TRUE(archive->ReadImage(image.data(), image.size()));
    fileSystem.Mount(std::move(archive));
    // 23456 is the port that settings.json must name in the cases below.
    CAdminPageHandler handler(23456);
    ASSERT_TRUE(handler.Load(fileSystem));

    struct Case {
        const char* path;
        int status;
        const char* contentType;
        const char* contains;
    };
    // Each case checks the status. For served files it also checks that the Content-Type contains
    // the given word and the body the given text; cases with a null type check only the status.
    const Case cases[] = {
        {"/admin/", 200, "text/html", "<title>Halden remote console</title>"},
        {"/admin/index.html", 200, "text/html", "admin.js"},
        {"/admin/admin.js", 200, "javascript", "WebSocket"},
        {"/admin/admin.css", 200, "text/css", "--background"},
        {"/admin/settings.json", 200, "application/json", "{\"rconPort\":23456}"},
        {"/admin/missing.js", 404, nullptr, nullptr},
        {"/admin", 301, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const CHttpResponse response = Get(handler, c.path);
        EXPECT_EQ(response.GetStatus(), c.status) << c.path;
        if (c.contentType) {
            ASSERT_NE(response.GetHeader("Content-Type"), nullptr) << c.path;
            EXPECT_NE(response.GetHeader("Content-Type")->find(c.contentType), std::string::npos) << c.path;
            EXPECT_NE(response.GetTextBody().find(c.contains), std::string::npos) << c.path;
            // Every served file must carry a Content-Security-Policy header.
            ASSERT_NE(response.GetHeader("Content-Security-Policy"), nullptr) << c.path;
        }
    }
    // The bare /admin answer redirects to the same path with a trailing slash.
    EXPECT_EQ(*Get(handler, "/admin").GetHeader("Location"), "/admin/");
}

TEST(CAdminPageHandler, LeavesOtherPathsToTheNextHandler)
{
    // Port 0 means no remote console, and SetFile stocks the page without any file system.
    CAdminPageHandler handler(0);
    handler.SetFile("index.html", "<p>page</p>");
    // Paths that only share the /admin prefix, or hold /admin/ deeper down, are not taken.
    for (const char* path : {"/", "/sig", "/administrator", "/resources/admin/", "/adminx/"}) {
        // Starting at true means the check proves the handler wrote false.
        bool handled = true;
        Get(handler, path, &handled);
        EXPECT_FALSE(handled) << path;
    }
    EXPECT_EQ(Get(handler, "/admin/settings.json").GetTextBody(), "{\"rconPort\":null}")
        << "without the remote console there is no port to name";
}

TEST(CAdminPageHandler, ACopyBesideTheServerTakesThePlaceOfTheBuiltInPage)
{
    // The process id keeps this folder apart from other test runs going on at the same time.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("halden-admin-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "admin");
    std::ofstream(folder / "admin" / "index.html") << "<p>our own page</p>";
    CFileSystem fileSystem;
    // The folder is mounted before the archive, so its index.html shadows the built-in one while
    // files it lacks still come from the archive.
    fileSystem.Mount(std::make_unique<CMountedPath>(folder.string()));
    auto archive = std::make_unique<CTARArchive>();
    const auto image = GetBuiltinArchive();
    ASSERT_TRUE(archive->ReadImage(image.data(), image.size()));
    fileSystem.Mount(std::move(archive));

    CAdminPageHandler handler(1);
    ASSERT_TRUE(handler.Load(fileSystem));
    EXPECT_EQ(Get(handler, "/admin/").GetTextBody(), "<p>our own page</p>");
    EXPECT_NE(Get(handler, "/admin/admin.js").GetTextBody().find("WebSocket"), std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST(CAdminPageHandler, WithoutItsFilesThePageIsNotServed)
{
    CFileSystem fileSystem;
    CAdminPageHandler handler(1);
    // An empty file system has no page files, so Load fails and the folder then answers 404.
    EXPECT_FALSE(handler.Load(fileSystem));
    EXPECT_EQ(Get(handler, "/admin/").GetStatus(), 404);
}

} // namespace
