#pragma once
// HTTP requests and answers as the web layer hands them to its handlers, and the request header
// values a file server reads: byte ranges, entity tags and dates. Nothing here touches a socket,
// so handlers are tested by building a request and reading the answer.

#include "Engine/FileHandle.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Corvane3D {

enum class eHttpMethod : uint8_t {
    GET,
    HEAD,
    // Anything else; the web layer answers it with 405 before any handler sees it.
    OTHER,
};

class CHttpRequest {
public:
    CHttpRequest(eHttpMethod method, std::string path, std::string query = {});

    eHttpMethod GetMethod() const { return m_method; }
    // The path with its %-escapes decoded and its "." and ".." components taken back by the
    // library; still to be checked before it names anything on disk (CheckHttpRequestPath).
    const std::string& GetPath() const { return m_path; }
    const std::string& GetQuery() const { return m_query; }

    // Names are lower case; a header given twice keeps the last value.
    void SetHeader(std::string_view name, std::string value);
    // Null when the request did not carry it.
    const std::string* GetHeader(std::string_view name) const;

    const std::string& GetRemoteAddress() const { return m_remoteAddress; }
    void SetRemoteAddress(std::string address) { m_remoteAddress = std::move(address); }

private:
    eHttpMethod m_method;
    std::string m_path;
    std::string m_query;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_remoteAddress;
};

// The answer to one request: status, headers and a body that is either text in memory or a window
// of an open file. The web layer adds Content-Length and Date, and leaves the body out for HEAD,
// 304 and the statuses that carry none; handlers build the same answer for GET and HEAD.
class CHttpResponse {
public:
    int GetStatus() const { return m_status; }
    void SetStatus(int status) { m_status = status; }

    // Replaces the header of that name (compared without regard to case) or adds it.
    void SetHeader(std::string_view name, std::string value);
    const std::string* GetHeader(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& GetHeaders() const { return m_headers; }

    void SetBody(std::string body, std::string_view contentType);
    // `length` bytes of `file` from `offset`; the response owns the descriptor from now on.
    void SetFileBody(CFileHandle file, uint64_t offset, uint64_t length);
    // A short text answer for an error status: the status line's text as the body.
    void SetError(int status);

    bool HasFileBody() const { return bool(m_file); }
    int GetFile() const { return m_file.Get(); }
    uint64_t GetFileOffset() const { return m_fileOffset; }
    const std::string& GetTextBody() const { return m_body; }
    uint64_t GetBodyLength() const { return HasFileBody() ? m_fileLength : m_body.size(); }

    // The connection ends once this answer has gone out.
    void SetCloseConnection(bool close) { m_bClose = close; }
    bool GetCloseConnection() const { return m_bClose; }

private:
    int m_status = 200;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_body;
    CFileHandle m_file;
    uint64_t m_fileOffset = 0;
    uint64_t m_fileLength = 0;
    bool m_bClose = false;
};

// The reason phrase of a status ("Not Found"); "Unknown" for codes this server never sends.
const char* GetHttpStatusText(int status);
// Whether an answer with this status carries a body at all (not 1xx, 204 or 304).
bool HttpStatusHasBody(int status);

enum class eHttpPathCheck : uint8_t {
    OK,
    // Not a path this server could ever serve: relative, a backslash, a control character or
    // NUL, a "." or ".." component. Answered 400.
    MALFORMED,
    // A component that starts with '.': files being written, and whatever an owner hid. 404.
    HIDDEN,
};
eHttpPathCheck CheckHttpRequestPath(std::string_view path);

// One byte range, both ends included.
struct tHttpByteRange {
    uint64_t m_first = 0;
    uint64_t m_last = 0;
    uint64_t GetLength() const { return m_last - m_first + 1; }
};

enum class eHttpRangeResult : uint8_t {
    // No usable Range header (absent, another unit, several ranges, malformed): the whole file.
    WHOLE,
    // `range` holds the one range to send (206).
    PARTIAL,
    // The range starts beyond the end, or asks for the last 0 bytes (416).
    UNSATISFIABLE,
};
// Reads a Range header value for a representation of `size` bytes. Only single ranges are
// served; any malformation means the header is ignored, as the protocol asks.
eHttpRangeResult ParseHttpRange(std::string_view header, uint64_t size, tHttpByteRange& range);

// Whether an If-Match / If-None-Match list ("*" or comma-separated entity tags) names `etag`.
// Weak comparison ignores W/ on both sides (If-None-Match); strong comparison needs both tags
// strong and equal (If-Match, If-Range). Malformed entries match nothing.
bool HttpEntityTagListMatches(std::string_view list, std::string_view etag, bool weakComparison);

// An HTTP date in any of the three forms the protocol allows (IMF-fixdate, the obsolete RFC 850
// form and asctime); nothing for anything else.
std::optional<time_t> ParseHttpDate(std::string_view text);
// The IMF-fixdate form: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHttpDate(time_t time);

} // namespace Corvane3D
