#pragma once
// An HTTP and WebSocket server on one listening port, behind our own types (the web library stays
// inside src/Network). Requests go to a chain of HTTP handlers; WebSocket connections to one
// WebSocket handler. Each connection and the server as a whole are bounded (tWebServerLimits), so
// slow or hostile clients cannot hold it.
//
// The server is serviced by one thread at a time: a frame loop calls Poll, a thread of its own
// calls Wait (and another thread may Wake it). Every handler runs inside Poll or Wait, and every
// other call except Wake belongs to the servicing thread.

#include "Network/WebHttp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Corvane3D {

class CWebPeer;

class IHttpHandler {
public:
    virtual ~IHttpHandler() = default;
    // Fills the answer and returns true, or returns false to leave the request to the next
    // handler (the last answers 404). Runs on the servicing thread.
    virtual bool HandleRequest(const CHttpRequest& request, CHttpResponse& response) = 0;
};

class IWebSocketHandler {
public:
    virtual ~IWebSocketHandler() = default;
    // The handshake is done; the peer may be sent to from now on.
    virtual void OnWebSocketOpen(CWebPeer& peer) { (void)peer; }
    // One whole message (fragments are joined first).
    virtual void OnWebSocketMessage(CWebPeer& peer, std::span<const uint8_t> data, bool binary) = 0;
    // Once per opened peer; the peer is gone when this returns.
    virtual void OnWebSocketClose(CWebPeer& peer) { (void)peer; }
};

struct tWebServerLimits {
    // Open connections at once, and from one address; further ones are closed as they arrive.
    uint32_t m_maxConnections = 512;
    uint32_t m_maxConnectionsPerAddress = 64;
    // Bytes of request line and headers one request may bring.
    uint32_t m_maxHeaderBytes = 8192;
    // Seconds a connection has to deliver a whole request, from its start or from the end of the
    // previous answer (so a client sending a byte a second is cut off).
    uint32_t m_requestTimeout = 10;
    // Seconds an idle kept-alive connection stays open.
    uint32_t m_idleTimeout = 15;
    // Seconds an answer may go without any byte being taken by the client.
    uint32_t m_sendTimeout = 30;
    // Bytes of one incoming WebSocket message, and of the messages queued for one peer.
    uint32_t m_maxWebSocketMessage = 1 << 20;
    uint32_t m_maxWebSocketBacklog = 8 << 20;
};

// One connection of a CWebServer, as its WebSocket handler sees it. Valid from OnWebSocketOpen to
// the end of OnWebSocketClose; keep the id, not the reference, to reach it later (FindPeer).
class CWebPeer {
public:
    uint64_t GetId() const { return m_id; }
    // The remote address as text, without the port.
    const std::string& GetAddress() const { return m_address; }

    // Queues one WebSocket message. False when the peer is closing, or when its backlog would
    // pass the limit: the peer is then closed, since it does not keep up.
    bool Send(std::span<const uint8_t> data, bool binary = true);
    // Ends the connection once what is queued has gone out, with a WebSocket close status
    // (1000, a normal close, unless a reason is given).
    void Close(uint16_t status = 1000);
    // Bytes queued for the peer and not yet handed to its socket.
    size_t GetBacklog() const;

    void SetUserData(void* data) { m_pUserData = data; }
    void* GetUserData() const { return m_pUserData; }

protected:
    CWebPeer(uint64_t id, std::string address) : m_id(id), m_address(std::move(address)) {}
    ~CWebPeer() = default;

private:
    uint64_t m_id;
    std::string m_address;
    void* m_pUserData = nullptr;
};

class CWebServer {
public:
    CWebServer();
    // Stops first.
    ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Set before Start. Handlers are asked in the order they were added.
    void AddHttpHandler(std::shared_ptr<IHttpHandler> handler);
    // WebSocket handshakes asking for `protocol`, or for none at all, go to `handler`, which must
    // outlive the server's running time. Without one, handshakes are refused.
    void SetWebSocketHandler(std::string protocol, IWebSocketHandler* handler);
    void SetLimits(const tWebServerLimits& limits) { m_limits = limits; }
    const tWebServerLimits& GetLimits() const { return m_limits; }

    // Listens on `address` (empty: every interface) and `port` (0: one the system picks). False
    // after logging why, when the port cannot be bound or the server already runs.
    bool Start(const std::string& address, uint16_t port);
    // Closes every connection and the listener. Called from a handler, it takes effect once the
    // Poll or Wait under way returns.
    void Stop();
    bool IsRunning() const;
    // The port listened on (the system's choice when Start was given 0).
    uint16_t GetPort() const { return m_port; }

    // Handles whatever is ready and returns at once.
    void Poll();
    // Waits until something is ready, or until Wake, and handles it.
    void Wait();
    // Any thread, while the server runs: makes the current or next Wait return soon.
    void Wake();

    size_t GetConnectionCount() const;
    // A WebSocket peer by id; null when it has gone.
    CWebPeer* FindPeer(uint64_t id);
    // Every open WebSocket peer.
    void ForEachWebSocketPeer(const std::function<void(CWebPeer&)>& visit);

private:
    friend class CWebPeer;
    struct tImpl;

    void Service(int mode);

    tWebServerLimits m_limits;
    std::vector<std::shared_ptr<IHttpHandler>> m_HttpHandlers;
    std::string m_webSocketProtocol;
    IWebSocketHandler* m_pWebSocketHandler = nullptr;
    uint16_t m_port = 0;
    std::unique_ptr<tImpl> m_pImpl;
};

} // namespace Corvane3D
