#include "BotDownloader.h"

#include "Engine/CRC32Hash.h"
#include "Engine/SHA256.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace Corvane3D::Bots {

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct tSink {
    std::string* contents;
    size_t limit;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<tSink*>(user);
    const size_t bytes = size * count;
    // More than the promised size: the transfer is cut off and reported.
    if (sink->contents->size() + bytes > sink->limit)
        return 0;
    sink->contents->append(data, bytes);
    return bytes;
}

} // namespace

std::string ClientFileHashName(std::string_view path)
{
    std::string lower(path);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return CSHA256::ToHex(CSHA256::Compute(lower.data(), lower.size()), true);
}

bool IsContainedPath(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

tDownloadResult DownloadClientFile(const std::string& base, const std::string& resource, const tResourceFile& file)
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    tDownloadResult result;
    if (file.hashName != ClientFileHashName(file.path)) {
        result.error = "hash name " + file.hashName + " does not match the path";
        return result;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "libcurl failed to start";
        return result;
    }
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(curl.get(), resource.c_str(), int(resource.size())), curl_free);
    const std::string url = base + "/resources/" + (escaped ? escaped.get() : "") + "/" + file.hashName;
    tSink sink{&result.contents, file.size};
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_WRITE_ERROR && result.contents.size() >= file.size) {
        result.error = "more than the promised " + std::to_string(file.size) + " bytes";
    } else if (code != CURLE_OK) {
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    } else if (status != 200) {
        result.error = "HTTP status " + std::to_string(status);
    } else if (result.contents.size() != file.size) {
        result.error = std::to_string(result.contents.size()) + " bytes instead of " + std::to_string(file.size);
    } else {
        CRC32Hash crc;
        crc.AddData(result.contents.data(), result.contents.size());
        if (crc.GetHash() != file.checksum)
            result.error = "checksum mismatch";
        else
            result.ok = true;
    }
    if (!result.ok)
        result.contents.clear();
    return result;
}

} // namespace Corvane3D::Bots
