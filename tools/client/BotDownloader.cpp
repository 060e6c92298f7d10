/*
 * Downloads one client file over HTTP with libcurl and checks it against the size and CRC-32 the
 * caller holds, and runs such downloads one after another on a background thread.
 * DownloadClientFile streams the body through WriteBody into a tSink that counts, hashes and
 * optionally writes it to a ".part" file, which replaces the target only when every check passes.
 * CDownloadQueue shares m_waiting, m_finished and m_outstanding between the owner's thread and its
 * worker under m_mutex. Add starts the worker on first use, Run downloads each job with the lock
 * released, and TakeFinished hands the results back.
 */
#include "BotDownloader.h"

#include "Engine/CRC32Hash.h"
#include "Engine/SHA256.h"

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

namespace Corvane3D::Bots {

namespace {

// Lets unique_ptr release the easy handle with curl_easy_cleanup on every return path of
// DownloadClientFile.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Where the body goes while it arrives: counted, hashed and (optionally) written.
struct tSink {
    // The byte count the caller promised (file.size); any chunk that would take received past it
    // aborts the transfer.
    size_t limit = 0;
    // Also counts a rejected chunk, so the caller can tell an oversize body (received > limit)
    // from other write errors.
    size_t received = 0;
    CRC32Hash crc;
    // Null when no target is kept; the body is then only counted and hashed.
    std::ofstream* out = nullptr;
    // Separates a failed disk write from an oversize body, since libcurl reports both as
    // CURLE_WRITE_ERROR.
    bool writeFailed = false;
};

// libcurl write callback: any return other than size*count makes libcurl stop with
// CURLE_WRITE_ERROR. For example, with limit 100 and two 60-byte chunks, received goes 60 then 120
// and the second call returns 0.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<tSink*>(user);
    const size_t bytes = size * count;
    // More than the promised size: the transfer is cut off and reported.
    if (sink->received + bytes > sink->limit) {
        sink->received += bytes;
        return 0;
    }
    sink->received += bytes;
    // Only accepted bytes reach the CRC, so the hash covers exactly the bytes written.
    sink->crc.AddData(data, bytes);
    if (sink->out && !sink->out->write(data, std::streamsize(bytes))) {
        sink->writeFailed = true;
        return 0;
    }
    return bytes;
}

// Nonzero aborts the transfer: the owner asked the worker to stop.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // libcurl calls this from time to time while CURLOPT_NOPROGRESS is 0; returning 1 makes
    // curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

} // namespace

// Only ASCII A to Z are lowered and every other byte is left as it is, so paths that differ only
// in ASCII case get the same hash name.
std::string ClientFileHashName(std::string_view path)
{
    std::string lower(path);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return CSHA256::ToHex(CSHA256::Compute(lower.data(), lower.size()), true);
}

// Splits on both '/' and '\\' and refuses any segment that is exactly "..": "a/../b" and "..\\x"
// fail, while "a..b" and "a/./b" pass. Empty input and a leading separator are refused as well.
bool IsContainedPath(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\')
        return false;
    size_t start = 0;
    // The <= lets the loop see the last segment, even an empty one after a trailing separator;
    // start then becomes size + 1 and the loop ends.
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

tDownloadResult DownloadClientFile(const std::string& base, const std::string& resource, const tResourceFile& file,
                                   const std::string& target, std::stop_token stop)
{
    // libcurl's global init has to run before any handle is made; call_once keeps concurrent first
    // calls from racing on it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    tDownloadResult result;
    // A hash name that does not come from the path is refused before any network work or file is
    // touched.
    if (file.hashName != ClientFileHashName(file.path)) {
        result.error = "hash name " + file.hashName + " does not match the path";
        return result;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = "libcurl failed to start";
        return result;
    }

    // A partial or wrong file never takes the place of the kept one.
    const std::string partial = target.empty() ? std::string() : target + ".part";
    std::ofstream out;
    if (!target.empty()) {
        std::error_code error;
        // The error is not checked here; if the folder still does not exist, the open below fails
        // and reports it.
        std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
        out.open(partial, std::ios::binary | std::ios::trunc);
        if (!out) {
            result.error = "cannot write " + partial;
            return result;
        }
    }

    // The resource name is percent-escaped so it forms a single path segment; if escaping fails,
    // the segment is left empty.
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(curl.get(), resource.c_str(), int(resource.size())), curl_free);
    const std::string url = base + "/resources/" + (escaped ? escaped.get() : "") + "/" + file.hashName;
    tSink sink;
    sink.limit = file.size;
    sink.out = target.empty() ? nullptr : &out;
    // libcurl writes a detailed message here on failure; the buffer has to stay alive until
    // curl_easy_perform returns.
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &stop);
    // Progress is called only when this option is 0.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
    // Keeps libcurl from using signals for its timeouts, which matters because this runs on a
    // worker thread.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Set for every outcome, including stopped, partial and oversize transfers.
    result.size = sink.received;
    // The order matters. Stop and the two write-callback cases have to be told apart before the
    // generic libcurl error, and the HTTP status is checked before size and CRC, because an error
    // page would fail those too.
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.error = "stopped";
    } else if (code == CURLE_WRITE_ERROR && sink.writeFailed) {
        result.error = "cannot write " + partial;
    } else if (code == CURLE_WRITE_ERROR && sink.received > file.size) {
        result.error = "more than the promised " + std::to_string(file.size) + " bytes";
    } else if (code != CURLE_OK) {
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    } else if (status != 200) {
        result.error = "HTTP status " + std::to_string(status);
    } else if (sink.received != file.size) {
        result.error = std::to_string(sink.received) + " bytes instead of " + std::to_string(file.size);
    } else if (sink.crc.GetHash() != file.checksum) {
        result.error = "checksum mismatch";
    } else {
        result.ok = true;
    }

    if (!target.empty()) {
        out.close();
        std::error_code error;
        // out is tested after close, so a failed flush counts as a write failure.
        if (result.ok && out)
            std::filesystem::rename(partial, target, error);
        // A transfer that passed its checks still fails when closing or renaming did not succeed.
        if (result.ok && (!out || error)) {
            result.ok = false;
            result.error = "cannot write " + target;
        }
        // Every failure removes the partial file, so target only ever receives a file that passed
        // its checks.
        if (!result.ok)
            std::filesystem::remove(partial, error);
    }
    return result;
}

void CDownloadQueue::Add(tJob job)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(job));
        // Incremented together with the push, so GetOutstanding never misses a job the worker
        // could already see.
        ++m_outstanding;
    }
    if (!m_worker.joinable())
        m_worker = std::jthread([this](std::stop_token stop) { Run(stop); });
    // Notified after the lock is released, so the woken worker can take the mutex at once.
    m_wake.notify_one();
}

std::vector<CDownloadQueue::tFinished> CDownloadQueue::TakeFinished()
{
    std::lock_guard lock(m_mutex);
    std::vector<tFinished> finished;
    finished.swap(m_finished);
    // m_outstanding drops only when results are taken, so it counts jobs that are queued, running,
    // or finished but not yet collected.
    m_outstanding -= finished.size();
    return finished;
}

size_t CDownloadQueue::GetOutstanding() const
{
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

void CDownloadQueue::Run(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    // The stop_token overload of wait returns false once stop is requested, which ends the loop.
    // Otherwise it returns holding the lock with at least one job queued.
    while (m_wake.wait(lock, stop, [this] { return !m_waiting.empty(); })) {
        tJob job = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The lock is released for the transfer so Add, TakeFinished and GetOutstanding are not
        // blocked. The same stop token lets destruction abort a running download.
        lock.unlock();
        tDownloadResult result = DownloadClientFile(job.base, job.resource, job.file, job.target, stop);
        lock.lock();
        // Even a stopped download's result is posted, so the job's count is balanced whenever its
        // results are taken.
        m_finished.push_back({std::move(job), std::move(result)});
    }
}

} // namespace Corvane3D::Bots
