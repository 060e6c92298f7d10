#pragma once
// Serves the files of one folder over HTTP: GET and HEAD, byte ranges, conditional requests with
// entity tags and modification times, and nothing outside the folder.

#include "Engine/FileSystem.h"
#include "Network/WebServer.h"

#include <string>

namespace Corvane3D {

// Requests whose path starts with the prefix are answered from the folder, the rest of the path
// naming the file. Paths are checked first (CheckHttpRequestPath: ".." and backslashes give 400,
// hidden names 404); files are opened through a confined walk, so a symbolic link that leads out
// of the folder is never followed. Folders are not listed (403).
//
// Entity tags come from the size and the modification time, so a file that is published again
// unchanged keeps its tag and clients re-download nothing. The handler holds no state that
// changes, so servers on several threads may share one.
class CWebFileHandler : public IHttpHandler {
public:
    // `folder` is a disk path; `prefix` starts and ends with '/'.
    explicit CWebFileHandler(std::string folder, std::string prefix = "/");

    bool HandleRequest(const CHttpRequest& request, CHttpResponse& response) override;

    const std::string& GetFolder() const { return m_folder.GetBasePath(); }

private:
    CMountedPath m_folder;
    std::string m_prefix;
};

// The content type served for a file name, by its extension; application/octet-stream when the
// extension is unknown or there is none.
std::string GetContentTypeForName(const std::string& name);

} // namespace Corvane3D
