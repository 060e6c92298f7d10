#pragma once
// Helpers for the web layer's tests: a server serviced on a thread of its own the way the
// download server runs it, and a plain blocking TCP client with a time limit on every read.

#include "Network/WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace WebTest {

using namespace Corvane3D;

// Runs a started server's Wait loop on a thread until destroyed.
class CServiceThread {
public:
    explicit CServiceThread(CWebServer& server) : m_server(server), m_thread([this] {
        while (!m_stop)
            m_server.Wait();
    })
    {
    }
    ~CServiceThread()
    {
        m_stop = true;
        m_server.Wake();
        m_thread.join();
    }

private:
    CWebServer& m_server;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One TCP connection to 127.0.0.1, optionally from another loopback source address.
class CTcpClient {
public:
    explicit CTcpClient(uint16_t port, const char* source = nullptr)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, source, &local.sin_addr);
            bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~CTcpClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    bool IsConnected() const { return m_connected; }
    int Descriptor() const { return m_fd; }

    bool Send(const std::string& bytes) { return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()); }

    // Reads until `count` bytes arrived, the server closed, or the time is up.
    std::string Receive(size_t count, double seconds = 5.0)
    {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (bytes.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&entry, 1, int(left.count())) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = recv(m_fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            if (n <= 0) {
                m_closed = true;
                break;
            }
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }

    // Reads one answer's head (through the blank line) and then its body by Content-Length.
    std::string ReceiveAnswer(bool withBody = true, double seconds = 5.0)
    {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::string byte = Receive(1, seconds);
            if (byte.empty())
                return head;
            head += byte;
        }
        if (!withBody)
            return head;
        const size_t at = head.find("content-length: ");
        if (at == std::string::npos)
            return head;
        const size_t length = std::stoul(head.substr(at + 16));
        return head + Receive(length, seconds);
    }

    // Whether the server ends the connection within the time (reading and dropping what comes).
    bool WaitForClose(double seconds = 5.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!m_closed && std::chrono::steady_clock::now() < deadline)
            Receive(1 << 20, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
        return m_closed;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
};

} // namespace WebTest
