/*
 * Provides the HTTP pieces the web handlers share: requests and responses with case-insensitive
 * header lookup, status texts, request path checks, parsing of a single byte range, entity-tag
 * list matching, and parsing and formatting of the three HTTP date forms. Headers sit in small
 * vectors that are searched linearly. Requests store header names in lowercase, while responses
 * keep the caller's spelling. A response body is either an in-memory string or a slice of a file,
 * and setting one clears the other. The parsers report bad input through return values, never by
 * throwing.
 */
#include "Network/WebHttp.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdio>

namespace Corvane3D {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // strncasecmp runs only once the sizes are known to be equal, so it never reads past the
    // shorter view; two empty views compare equal.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string ToLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

void TrimSpaces(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
}

// Decimal digits into a number that saturates instead of wrapping: a 40-digit offset from the
// wire is simply "beyond any file". False when the text is empty or holds anything but digits.
bool ParseCount(std::string_view text, uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        const uint64_t digit = uint64_t(c - '0');
        // The test asks whether value * 10 + digit would pass UINT64_MAX; if so the value sticks
        // at UINT64_MAX and all later digits leave it there.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return true;
}

// Exactly `count` digits as a number.
bool ParseFixedDigits(std::string_view text, size_t count, int& value)
{
    // Callers ask for at most 4 digits, so the int accumulator cannot overflow.
    if (text.size() != count)
        return false;
    value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

constexpr std::array<const char*, 12> g_MonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> g_DayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> g_LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

template <size_t N>
bool IsOneOf(std::string_view text, const std::array<const char*, N>& names)
{
    for (const char* name : names)
        if (text == name)
            return true;
    return false;
}

bool ParseMonth(std::string_view text, int& month)
{
    for (size_t i = 0; i < g_MonthNames.size(); ++i) {
        if (text == g_MonthNames[i]) {
            // The index is zero-based, which matches tm_mon.
            month = int(i);
            return true;
        }
    }
    return false;
}

// "hh:mm:ss"
bool ParseClock(std::string_view text, std::tm& time)
{
    // Only the layout and digits are checked here; MakeTime checks the hour, minute and second
    // ranges.
    return text.size() == 8 && text[2] == ':' && text[5] == ':' &&
           ParseFixedDigits(text.substr(0, 2), 2, time.tm_hour) && ParseFixedDigits(text.substr(3, 2), 2, time.tm_min) &&
           ParseFixedDigits(text.substr(6, 2), 2, time.tm_sec);
}

std::optional<time_t> MakeTime(std::tm& time)
{
    // The fields are range-checked before timegm, which would otherwise quietly roll an
    // out-of-range field into another date. February allows 29, and a second of 60 is accepted.
    static constexpr int DaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (time.tm_mday < 1 || time.tm_mday > DaysInMonth[time.tm_mon] || time.tm_hour > 23 || time.tm_min > 59 ||
        time.tm_sec > 60)
        return std::nullopt;
    const time_t result = timegm(&time);
    if (result == time_t(-1))
        return std::nullopt;
    return result;
}

// Splits on single spaces; the date forms allow no other separators.
std::vector<std::string_view> SplitSpaces(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t space = text.find(' ', start);
        // Runs of spaces produce empty parts, for example "Nov  6" gives "Nov", "" and "6". The
        // asctime branch relies on this and filters the empty parts out.
        parts.push_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos)
            return parts;
        start = space + 1;
    }
}

// One entity tag at the front of `text`, which is advanced past it: [W/] DQUOTE etagc* DQUOTE.
bool TakeEntityTag(std::string_view& text, bool& weak, std::string_view& opaque)
{
    weak = false;
    // The weak prefix is matched case-sensitively, so a lowercase "w/" fails at the quote check
    // below.
    if (text.size() >= 2 && text[0] == 'W' && text[1] == '/') {
        weak = true;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() != '"')
        return false;
    // The tag ends at the next quote, because etagc has no escape mechanism.
    const size_t close = text.find('"', 1);
    if (close == std::string_view::npos)
        return false;
    opaque = text.substr(1, close - 1);
    for (char c : opaque) {
        const auto byte = static_cast<unsigned char>(c);
        // etagc: '!' and '#' to '~', and obs-text; no spaces, no controls.
        if (byte < 0x21 || byte == 0x7F)
            return false;
    }
    text.remove_prefix(close + 1);
    return true;
}

} // namespace

CHttpRequest::CHttpRequest(eHttpMethod method, std::string path, std::string query)
    : m_method(method), m_path(std::move(path)), m_query(std::move(query))
{
}

void CHttpRequest::SetHeader(std::string_view name, std::string value)
{
    // The key is lowercased when stored, so "Range" and "range" replace each other instead of
    // being stored twice.
    const std::string key = ToLower(name);
    // One value is kept per name and the last write wins; repeated headers are not joined.
    for (auto& [existing, existingValue] : m_headers) {
        if (existing == key) {
            existingValue = std::move(value);
            return;
        }
    }
    m_headers.emplace_back(key, std::move(value));
}

const std::string* CHttpRequest::GetHeader(std::string_view name) const
{
    for (const auto& [key, value] : m_headers)
        if (EqualsNoCase(key, name))
            return &value;
    return nullptr;
}

void CHttpResponse::SetHeader(std::string_view name, std::string value)
{
    for (auto& [existing, existingValue] : m_headers) {
        if (EqualsNoCase(existing, name)) {
            existingValue = std::move(value);
            return;
        }
    }
    // A new response header keeps the spelling it was given, while replacing one keeps the first
    // spelling.
    m_headers.emplace_back(std::string(name), std::move(value));
}

const std::string* CHttpResponse::GetHeader(std::string_view name) const
{
    for (const auto& [key, value] : m_headers)
        if (EqualsNoCase(key, name))
            return &value;
    return nullptr;
}

void CHttpResponse::SetBody(std::string body, std::string_view contentType)
{
    // A string body drops any file body set earlier, so only one of the two is ever sent.
    m_file.Reset();
    m_fileOffset = m_fileLength = 0;
    m_body = std::move(body);
    SetHeader("Content-Type", std::string(contentType));
}

void CHttpResponse::SetFileBody(CFileHandle file, uint64_t offset, uint64_t length)
{
    // Content-Type is left as it was; callers set it themselves for file bodies.
    m_body.clear();
    m_file = std::move(file);
    m_fileOffset = offset;
    m_fileLength = length;
}

void CHttpResponse::SetError(int status)
{
    // The status and a plain-text body such as "404 Not Found" replace any earlier body, and
    // Content-Type is reset to match.
    m_status = status;
    std::string text = std::to_string(status);
    text += ' ';
    text += GetHttpStatusText(status);
    text += '\n';
    SetBody(std::move(text), "text/plain; charset=utf-8");
}

const char* GetHttpStatusText(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 412: return "Precondition Failed";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

bool HttpStatusHasBody(int status)
{
    // 1xx responses, 204 and 304 carry no body.
    return status >= 200 && status != 204 && status != 304;
}

eHttpPathCheck CheckHttpRequestPath(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return eHttpPathCheck::MALFORMED;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and backslashes are refused before the path is split, so none of them
        // reach a file lookup.
        if (byte < 0x20 || byte == 0x7F || c == '\\')
            return eHttpPathCheck::MALFORMED;
    }
    bool hidden = false;
    size_t start = 1;
    // The condition uses <= so that a trailing slash still yields a final empty part. Example:
    // "/a/.b" gives "a" and ".b", which is HIDDEN, while "/a/../b" is MALFORMED at "..".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part == "." || part == "..")
            return eHttpPathCheck::MALFORMED;
        if (!part.empty() && part.front() == '.')
            hidden = true;
        start = slash + 1;
    }
    return hidden ? eHttpPathCheck::HIDDEN : eHttpPathCheck::OK;
}

eHttpRangeResult ParseHttpRange(std::string_view header, uint64_t size, tHttpByteRange& range)
{
    TrimSpaces(header);
    constexpr std::string_view Unit = "bytes=";
    // A header in another unit is ignored, and the whole entity is served rather than an error.
    if (header.size() < Unit.size() || !EqualsNoCase(header.substr(0, Unit.size()), Unit))
        return eHttpRangeResult::WHOLE;
    std::string_view spec = header.substr(Unit.size());
    TrimSpaces(spec);
    // Several ranges would need a multipart answer; the protocol lets a server send the whole.
    if (spec.find(',') != std::string_view::npos)
        return eHttpRangeResult::WHOLE;
    const size_t dash = spec.find('-');
    if (dash == std::string_view::npos)
        return eHttpRangeResult::WHOLE;
    std::string_view firstText = spec.substr(0, dash);
    std::string_view lastText = spec.substr(dash + 1);
    TrimSpaces(firstText);
    TrimSpaces(lastText);

    uint64_t first = 0;
    uint64_t last = 0;
    // Suffix form with size 100: "-30" gives 70 to 99, "-500" gives 0 to 99, and "-0" or an empty
    // file gives UNSATISFIABLE.
    if (firstText.empty()) {
        // "-n": the last n bytes.
        uint64_t suffix = 0;
        if (!ParseCount(lastText, suffix))
            return eHttpRangeResult::WHOLE;
        if (suffix == 0 || size == 0)
            return eHttpRangeResult::UNSATISFIABLE;
        range.m_first = suffix >= size ? 0 : size - suffix;
        range.m_last = size - 1;
        return eHttpRangeResult::PARTIAL;
    }
    if (!ParseCount(firstText, first))
        return eHttpRangeResult::WHOLE;
    // An open end is clamped below. With size 1000, "500-" gives 500 to 999, and "10-5" is ignored
    // as WHOLE.
    if (lastText.empty())
        last = UINT64_MAX;
    else if (!ParseCount(lastText, last) || last < first)
        return eHttpRangeResult::WHOLE;
    // A start at or past the end can match no byte, so the result is 416, not the whole file.
    if (first >= size)
        return eHttpRangeResult::UNSATISFIABLE;
    range.m_first = first;
    range.m_last = last >= size ? size - 1 : last;
    return eHttpRangeResult::PARTIAL;
}

bool HttpEntityTagListMatches(std::string_view list, std::string_view etag, bool weakComparison)
{
    bool etagWeak = false;
    std::string_view etagOpaque;
    std::string_view own = etag;
    // Our own tag must parse as exactly one tag with nothing after it; otherwise nothing matches.
    if (!TakeEntityTag(own, etagWeak, etagOpaque) || !own.empty())
        return false;
    TrimSpaces(list);
    // "*" on its own matches any current entity.
    if (list == "*")
        return true;
    while (!list.empty()) {
        TrimSpaces(list);
        bool weak = false;
        std::string_view opaque;
        if (!TakeEntityTag(list, weak, opaque))
            return false;
        // Strong comparison needs both tags to be strong, while weak comparison needs only equal
        // opaque parts. For example, W/"x" against "x" matches only under weak comparison.
        if (opaque == etagOpaque && (weakComparison || (!weak && !etagWeak)))
            return true;
        TrimSpaces(list);
        if (list.empty())
            break;
        // Anything other than a comma between tags makes the whole list fail, even if a later tag
        // would match.
        if (list.front() != ',')
            return false;
        list.remove_prefix(1);
    }
    return false;
}

std::optional<time_t> ParseHttpDate(std::string_view text)
{
    std::tm time{};
    const std::vector<std::string_view> parts = SplitSpaces(text);
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (parts.size() == 6 && parts[0].size() == 4 && parts[0].back() == ',' &&
        IsOneOf(parts[0].substr(0, 3), g_DayNames)) {
        if (!ParseFixedDigits(parts[1], 2, time.tm_mday) || !ParseMonth(parts[2], time.tm_mon) ||
            !ParseFixedDigits(parts[3], 4, time.tm_year) || !ParseClock(parts[4], time) || parts[5] != "GMT")
            return std::nullopt;
        // tm_year counts from 1900, so 1994 is stored as 94.
        time.tm_year -= 1900;
        return MakeTime(time);
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years 70 to 99 are 19xx.
    if (parts.size() == 4 && !parts[0].empty() && parts[0].back() == ',' &&
        IsOneOf(parts[0].substr(0, parts[0].size() - 1), g_LongDayNames)) {
        const std::string_view date = parts[1];
        if (date.size() != 9 || date[2] != '-' || date[6] != '-' || !ParseFixedDigits(date.substr(0, 2), 2, time.tm_mday) ||
            !ParseMonth(date.substr(3, 3), time.tm_mon) || !ParseFixedDigits(date.substr(7, 2), 2, time.tm_year) ||
            !ParseClock(parts[2], time) || parts[3] != "GMT")
            return std::nullopt;
        // A two-digit year below 70 is taken as 20xx: "05" becomes 105 (2005), while "94" stays 94
        // (1994).
        if (time.tm_year < 70)
            time.tm_year += 100;
        return MakeTime(time);
    }
    // asctime: "Sun Nov  6 08:49:37 1994" (a one-digit day is padded with a space).
    std::vector<std::string_view> words;
    for (std::string_view part : parts)
        if (!part.empty())
            words.push_back(part);
    // Checking the exact length of 24 enforces the fixed asctime layout, including the space that
    // pads a one-digit day.
    if (words.size() == 5 && IsOneOf(words[0], g_DayNames) && text.size() == 24) {
        const std::string_view day = words[2];
        if (!ParseMonth(words[1], time.tm_mon) ||
            !(ParseFixedDigits(day, 1, time.tm_mday) || ParseFixedDigits(day, 2, time.tm_mday)) ||
            !ParseClock(words[3], time) || !ParseFixedDigits(words[4], 4, time.tm_year))
            return std::nullopt;
        time.tm_year -= 1900;
        return MakeTime(time);
    }
    return std::nullopt;
}

std::string FormatHttpDate(time_t time)
{
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[40];
    // The modulo keeps the table indexes in range whatever gmtime_r leaves in parts.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", g_DayNames[size_t(parts.tm_wday) % 7],
                  parts.tm_mday, g_MonthNames[size_t(parts.tm_mon) % 12], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace Corvane3D
