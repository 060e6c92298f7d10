#pragma once
// Fetches a resource's client files from the server's download server and checks them against
// what message 8 promised: the hash name of the path, the size and the CRC-32. Transfers run on a
// worker thread, so a large file never stalls the bot's network loop.

#include "BotProtocol.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace Corvane3D::Bots {

struct tDownloadResult {
    bool ok = false;
    // Why it failed, for the user.
    std::string error;
    // Bytes received (all of them when ok).
    size_t size = 0;
};

// The hash name the server publishes a client file under: the SHA-256 of the lower-cased path,
// in upper-case hexadecimal.
std::string ClientFileHashName(std::string_view path);

// GET <base>/resources/<resource>/<hash name>, at most file.size bytes, checked as they arrive.
// With a `target` the file is kept there (written next to it first, moved in place once it
// checks out); without one only its checks are done. A stop request ends the transfer.
tDownloadResult DownloadClientFile(const std::string& base, const std::string& resource, const tResourceFile& file,
                                   const std::string& target = {}, std::stop_token stop = {});

// True for a relative path without "..", so a received name cannot leave the folder it is
// joined to.
bool IsContainedPath(std::string_view path);

// Client files fetched one after another on a worker thread (started with the first file). The
// owner adds files and collects the finished ones from its own loop; destroying the queue stops
// the transfer in progress.
class CDownloadQueue {
public:
    struct tJob {
        std::string base;
        std::string resource;
        tResourceFile file;
        // Where the file is kept; empty keeps none.
        std::string target;
    };
    struct tFinished {
        tJob job;
        tDownloadResult result;
    };

    CDownloadQueue() = default;
    CDownloadQueue(const CDownloadQueue&) = delete;
    CDownloadQueue& operator=(const CDownloadQueue&) = delete;

    void Add(tJob job);
    // The files finished since the last call, in the order they were added.
    std::vector<tFinished> TakeFinished();
    // Files added and not yet taken as finished.
    size_t GetOutstanding() const;

private:
    void Run(std::stop_token stop);

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<tJob> m_waiting;
    std::vector<tFinished> m_finished;
    size_t m_outstanding = 0;
    // Last, so it stops and joins before the queues it works on go.
    std::jthread m_worker;
};

} // namespace Corvane3D::Bots
