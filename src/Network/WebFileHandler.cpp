#include "Network/WebFileHandler.h"

#include <libwebsockets.h>

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

namespace Corvane3D {

namespace {

// Size and modification time (to the nanosecond): a file rewritten with other contents gets
// another tag, one left alone keeps it.
std::string MakeEntityTag(const struct stat& status)
{
    char text[64];
    std::snprintf(text, sizeof text, "\"%" PRIx64 "-%" PRIx64 "%08" PRIx64 "\"", uint64_t(status.st_size),
                  uint64_t(status.st_mtim.tv_sec), uint64_t(status.st_mtim.tv_nsec));
    return text;
}

// Whether the request's preconditions let a GET or HEAD go ahead; otherwise the status to answer
// (412 or 304), checked in the order the protocol gives.
int EvaluatePreconditions(const CHttpRequest& request, const std::string& etag, time_t modified)
{
    if (const std::string* ifMatch = request.GetHeader("if-match")) {
        if (!HttpEntityTagListMatches(*ifMatch, etag, false))
            return 412;
    } else if (const std::string* ifUnmodified = request.GetHeader("if-unmodified-since")) {
        const std::optional<time_t> date = ParseHttpDate(*ifUnmodified);
        if (date && modified > *date)
            return 412;
    }
    if (const std::string* ifNoneMatch = request.GetHeader("if-none-match")) {
        if (HttpEntityTagListMatches(*ifNoneMatch, etag, true))
            return 304;
    } else if (const std::string* ifModified = request.GetHeader("if-modified-since")) {
        const std::optional<time_t> date = ParseHttpDate(*ifModified);
        if (date && modified <= *date)
            return 304;
    }
    return 0;
}

// If-Range: the range applies only while the client's copy is the current one, named by a strong
// tag or by exactly the modification time it was sent.
bool RangeStillApplies(const CHttpRequest& request, const std::string& etag, time_t modified)
{
    const std::string* ifRange = request.GetHeader("if-range");
    if (!ifRange)
        return true;
    if (!ifRange->empty() && (ifRange->front() == '"' || ifRange->front() == 'W'))
        return HttpEntityTagListMatches(*ifRange, etag, false) && ifRange->find(',') == std::string::npos;
    const std::optional<time_t> date = ParseHttpDate(*ifRange);
    return date && *date == modified;
}

} // namespace

std::string GetContentTypeForName(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.find('.') != std::string::npos) {
        if (const char* type = lws_get_mimetype(base.c_str(), nullptr))
            return type;
    }
    return "application/octet-stream";
}

CWebFileHandler::CWebFileHandler(std::string folder, std::string prefix)
    : m_folder(std::move(folder)), m_prefix(std::move(prefix))
{
    if (m_prefix.empty() || m_prefix.front() != '/')
        m_prefix.insert(m_prefix.begin(), '/');
    if (m_prefix.back() != '/')
        m_prefix += '/';
}

bool CWebFileHandler::HandleRequest(const CHttpRequest& request, CHttpResponse& response)
{
    const std::string& path = request.GetPath();
    // "/admin" for a prefix "/admin/" is the folder itself.
    const bool folderItself = path.size() + 1 == m_prefix.size() && m_prefix.compare(0, path.size(), path) == 0;
    if (!folderItself && path.compare(0, m_prefix.size(), m_prefix) != 0)
        return false;
    if (request.GetMethod() == eHttpMethod::OTHER)
        return false;

    switch (CheckHttpRequestPath(path)) {
    case eHttpPathCheck::MALFORMED:
        response.SetError(400);
        return true;
    case eHttpPathCheck::HIDDEN:
        response.SetError(404);
        return true;
    case eHttpPathCheck::OK:
        break;
    }
    const std::string relative = folderItself ? std::string("/") : path.substr(m_prefix.size() - 1);
    CFileHandle file = m_folder.OpenDescriptor(relative.c_str());
    struct stat status {};
    if (!file || fstat(file.Get(), &status) != 0) {
        response.SetError(404);
        return true;
    }
    if (S_ISDIR(status.st_mode) || relative.back() == '/') {
        // Folders are never listed.
        response.SetError(403);
        return true;
    }

    const std::string etag = MakeEntityTag(status);
    const time_t modified = status.st_mtim.tv_sec;
    const uint64_t size = uint64_t(status.st_size);
    response.SetHeader("ETag", etag);
    response.SetHeader("Last-Modified", FormatHttpDate(modified));
    // Stored copies are checked with the server before each use, by tag or by date.
    response.SetHeader("Cache-Control", "no-cache");
    response.SetHeader("Accept-Ranges", "bytes");

    if (const int precondition = EvaluatePreconditions(request, etag, modified)) {
        if (precondition == 412)
            response.SetError(412);
        else
            response.SetStatus(precondition);
        return true;
    }
    response.SetHeader("Content-Type", GetContentTypeForName(relative));

    tHttpByteRange range;
    eHttpRangeResult ranged = eHttpRangeResult::WHOLE;
    // Ranges apply to GET only.
    if (const std::string* header = request.GetHeader("range");
        header && request.GetMethod() == eHttpMethod::GET && RangeStillApplies(request, etag, modified))
        ranged = ParseHttpRange(*header, size, range);
    switch (ranged) {
    case eHttpRangeResult::WHOLE:
        response.SetStatus(200);
        response.SetFileBody(std::move(file), 0, size);
        break;
    case eHttpRangeResult::PARTIAL:
        response.SetStatus(206);
        response.SetHeader("Content-Range", "bytes " + std::to_string(range.m_first) + "-" +
                                                std::to_string(range.m_last) + "/" + std::to_string(size));
        response.SetFileBody(std::move(file), range.m_first, range.GetLength());
        break;
    case eHttpRangeResult::UNSATISFIABLE:
        response.SetError(416);
        response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
        break;
    }
    return true;
}

} // namespace Corvane3D
