/*
 * Serves the admin page's files from memory under Prefix. Load reads each listed file once through
 * the virtual file system into the name-keyed map, SetFile fills the same map directly, and
 * HandleRequest answers from that map without touching the file system. The bare prefix without
 * its slash is redirected, settings.json is built on each request from the remote-console port,
 * and any other name is looked up in the map or answered with 404.
 */
#include "AdminPage.h"

#include "Engine/FileSystem.h"
#include "Engine/Stream.h"
#include "Network/WebFileHandler.h"

#include <string_view>

using namespace Corvane3D;

namespace {

void SetPageHeaders(CHttpResponse& response)
{
    // The page talks to the remote console only (any host: it may run on another one), loads
    // nothing from elsewhere and is never framed by another site.
    response.SetHeader("Content-Security-Policy",
                       "default-src 'self'; connect-src 'self' ws: wss:; frame-ancestors 'none'; base-uri 'none'");
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetHeader("Referrer-Policy", "no-referrer");
    response.SetHeader("Cache-Control", "no-cache");
}

} // namespace

CAdminPageHandler::CAdminPageHandler(uint16_t rconPort) : m_rconPort(rconPort) {}

bool CAdminPageHandler::Load(CFileSystem& fileSystem)
{
    // A file that cannot be opened is skipped; only the index decides the result below, so a
    // missing CSS or JavaScript file is later answered with 404.
    for (const char* name : Files) {
        const std::string path = std::string(Prefix) + name;
        Strong<Stream> file = fileSystem.Open(path.c_str(), false);
        if (!file)
            continue;
        std::string content;
        char buffer[8192];
        size_t read = 0;
        // The size check runs before each read, so a read may still append a whole buffer to
        // content that is just under MaxFileSize.
        while (content.size() < MaxFileSize && (read = file->Read(buffer, sizeof buffer)) > 0)
            content.append(buffer, read);
        SetFile(name, std::move(content));
    }
    return m_files.count("index.html") > 0;
}

void CAdminPageHandler::SetFile(const std::string& name, std::string content)
{
    m_files[name] = tFile{GetContentTypeForName(name), std::move(content)};
}

bool CAdminPageHandler::HandleRequest(const CHttpRequest& request, CHttpResponse& response)
{
    const std::string_view path = request.GetPath();
    const std::string_view prefix = Prefix;
    // With Prefix "/admin/", a request for "/admin" matches here and is sent on to "/admin/", so
    // the page is only served under its slash form.
    if (path == prefix.substr(0, prefix.size() - 1)) {
        response.SetStatus(301);
        response.SetHeader("Location", Prefix);
        response.SetBody("", "text/plain");
        return true;
    }
    // A path shorter than the prefix gives a shorter substring and fails this test, leaving the
    // request to the other handlers.
    if (path.substr(0, prefix.size()) != prefix)
        return false;
    std::string name(path.substr(prefix.size()));
    if (name.empty())
        name = "index.html";
    if (name == "settings.json") {
        SetPageHeaders(response);
        // A port of 0 means the remote console is off, and the page then receives null instead of
        // a number.
        response.SetBody(m_rconPort ? "{\"rconPort\":" + std::to_string(m_rconPort) + "}" : "{\"rconPort\":null}",
                         "application/json");
        return true;
    }
    auto found = m_files.find(name);
    if (found == m_files.end()) {
        response.SetError(404);
        return true;
    }
    SetPageHeaders(response);
    response.SetBody(found->second.m_body, found->second.m_contentType);
    return true;
}
