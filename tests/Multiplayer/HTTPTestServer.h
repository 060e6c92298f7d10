#pragma once
// A loopback HTTP/1.0 server on its own threads for the request manager's tests. It answers by
// path:
//   /body/<n>      200 with a Content-Length of n and n bytes
//   /stream/<n>    200 without a length: n bytes, then the connection closes
//   /echo          200 with "<method>|<user agent>|<body>"
//   /redirect      302 to /body/5
//   /file          302 to file:///etc/hostname
//   /hold          200 without a length: "first", then nothing until Release, then " rest"
//   /silent        nothing at all until Release
// Anything else gets 404.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace HTTPTest {

class CHTTPTestServer {
public:
    // The zeroed address leaves port 0, so the system picks a free port; getsockname reads back
    // the chosen port for Url.
    CHTTPTestServer()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int yes = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // A backlog of 128 lets many clients connect at once while the acceptor catches up.
        listen(m_listener, 128);
        socklen_t length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The acceptor starts last, after m_listener and m_port are set.
        m_acceptor = std::thread([this] { Accept(); });
    }

    ~CHTTPTestServer()
    {
        // m_stopping ends the acceptor's poll loop within its 50 ms timeout. Release wakes held
        // connections so their threads can end and be joined.
        m_stopping = true;
        Release();
        m_acceptor.join();
        for (std::thread& connection : m_connections)
            connection.join();
        close(m_listener);
    }

    uint16_t GetPort() const { return m_port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // Lets every held response go on.
    void Release()
    {
        // Setting the flag under the mutex keeps a waiter from missing it between checking its
        // predicate and sleeping. notify_all wakes every held connection.
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    // How many held responses found their client gone when they were released.
    int GetAbandonedHolds() const { return m_abandoned; }
    // Counts only requests read in full; a connection that closes mid-request is not counted.
    int GetRequestCount() const { return m_requests; }

    // A port on loopback that nothing listens on.
    static uint16_t ClosedPort()
    {
        // Binding to port 0 gets a free port from the system. The socket is closed without
        // listening, so nothing answers on that port afterwards.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        close(probe);
        return ntohs(address.sin_port);
    }

private:
    void Accept()
    {
        while (!m_stopping) {
            // Polling with a timeout, instead of blocking in accept, lets the loop notice
            // m_stopping.
            pollfd waiting{m_listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            // Each connection thread closes its own descriptor after Serve returns, whichever
            // branch Serve took.
            m_connections.emplace_back([this, client] {
                Serve(client);
                close(client);
            });
        }
    }

    static bool SendAll(int client, const std::string& data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
            // SIGPIPE. Partial sends continue from the offset already sent.
            const ssize_t n = send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // The request line, the user agent and a body of Content-Length bytes.
    static bool ReadRequest(int client, std::string& method, std::string& path, std::string& agent, std::string& body)
    {
        std::string data;
        char buffer[4096];
        size_t headerEnd;
        // Reads until the blank line that ends the headers; body bytes that came in the same recv
        // stay in `data` after headerEnd.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return false;
            data.append(buffer, size_t(n));
        }
        const std::string headers = data.substr(0, headerEnd);
        const size_t space = headers.find(' ');
        method = headers.substr(0, space);
        // The path is the text between the first two spaces, so "GET /body/5 HTTP/1.1" gives
        // "/body/5".
        path = headers.substr(space + 1, headers.find(' ', space + 1) - space - 1);
        // Requiring "\r\n" before the name skips the request line, and the case of the name must
        // match exactly. For "User-Agent" (10 characters), the value starts 14 bytes after the
        // match; a missing header gives an empty string.
        auto header = [&](const std::string& name) {
            const size_t at = headers.find("\r\n" + name + ": ");
            if (at == std::string::npos)
                return std::string();
            const size_t start = at + name.size() + 4;
            return headers.substr(start, headers.find("\r\n", start) - start);
        };
        agent = header("User-Agent");
        // A missing Content-Length reads as 0, so no body is awaited.
        const size_t length = std::strtoul(header("Content-Length").c_str(), nullptr, 10);
        body = data.substr(headerEnd + 4);
        while (body.size() < length) {
            const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return false;
            body.append(buffer, size_t(n));
        }
        return true;
    }

    void Serve(int client)
    {
        std::string method, path, agent, body;
        if (!ReadRequest(client, method, path, agent, body))
            return;
        ++m_requests;
        // Responses without a Content-Length end when the connection closes, which is how /stream,
        // /echo and /hold mark their end.
        const std::string ok = "HTTP/1.0 200 OK\r\nConnection: close\r\n";
        if (path.rfind("/body/", 0) == 0) {
            // The number follows the 6-character prefix, so "/body/5" sends 5 bytes of 'x'.
            const size_t size = std::strtoul(path.c_str() + 6, nullptr, 10);
            SendAll(client, ok + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'x'));
        } else if (path.rfind("/stream/", 0) == 0) {
            const size_t size = std::strtoul(path.c_str() + 8, nullptr, 10);
            SendAll(client, ok + "\r\n" + std::string(size, 'y'));
        } else if (path == "/echo") {
            SendAll(client, ok + "\r\n" + method + "|" + agent + "|" + body);
        } else if (path == "/redirect") {
            SendAll(client, "HTTP/1.0 302 Found\r\nLocation: /body/5\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/file") {
            SendAll(client, "HTTP/1.0 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/hold") {
            SendAll(client, ok + "\r\nfirst");
            {
                std::unique_lock lock(m_mutex);
                // The mutex is held only for the wait and released at the end of this block,
                // before the socket is touched.
                m_changed.wait(lock, [this] { return m_released; });
            }
            // A client that went away meanwhile has closed its end: the read sees the end at once.
            char probe;
            // Any result other than 0, including "no data yet", counts as still connected and gets
            // " rest".
            if (recv(client, &probe, 1, MSG_DONTWAIT) == 0)
                ++m_abandoned;
            else
                SendAll(client, " rest");
        } else if (path == "/silent") {
            // /silent never sends a byte; once released, the connection just closes.
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released; });
        } else {
            SendAll(client, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_abandoned{0};
    std::atomic<int> m_requests{0};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex. It is only ever set to true, so every wait after the first Release
    // returns at once.
    bool m_released = false;
};

} // namespace HTTPTest
