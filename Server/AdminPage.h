#pragma once
// The admin page under /admin/: a small page of our own (HTML, CSS, JavaScript) that runs the
// remote console in a browser. Its files come from the virtual file system, so a copy beside the
// server takes the place of the built-in one; they are read once at start-up and served from
// memory, from whichever thread serves HTTP. /admin/settings.json tells the page the
// remote-console port to connect to.

#include "Network/WebServer.h"

#include <cstdint>
#include <map>
#include <string>

namespace Corvane3D {
class CFileSystem;
}

class CAdminPageHandler : public Corvane3D::IHttpHandler {
public:
    static constexpr const char* Prefix = "/admin/";
    // The page's files, below the prefix in the file system too.
    static constexpr const char* Files[] = {"index.html", "admin.css", "admin.js"};
    // Bytes read of one file at most.
    static constexpr size_t MaxFileSize = 1 << 20;

    // `rconPort` is 0 when the remote console is off.
    explicit CAdminPageHandler(uint16_t rconPort);

    // Reads the files; false when the page's index cannot be read.
    bool Load(Corvane3D::CFileSystem& fileSystem);
    // For tests: a file given directly.
    void SetFile(const std::string& name, std::string content);

    bool HandleRequest(const Corvane3D::CHttpRequest& request, Corvane3D::CHttpResponse& response) override;

private:
    struct tFile {
        std::string m_contentType;
        std::string m_body;
    };

    uint16_t m_rconPort;
    // Never changed once the server runs: the HTTP thread reads it without a lock.
    std::map<std::string, tFile> m_files;
};
