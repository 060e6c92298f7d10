#pragma once
// An outgoing WebSocket connection, polled from a frame loop like CWebServer. The host name is
// looked up on a thread of its own, so nothing in Poll ever waits for the name service; messages
// are whole (fragments joined) in both directions.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Corvane3D {

struct tWebSocketClientOptions {
    // A host name or a numeric address.
    std::string m_host;
    uint16_t m_port = 80;
    std::string m_path = "/";
    // Sent as Sec-WebSocket-Protocol when not empty.
    std::string m_protocol;
    // Sent as User-Agent when not empty.
    std::string m_userAgent;
    // wss: TLS, with the peer's certificate checked.
    bool m_bSecure = false;
    // Bytes of one incoming message; a longer one ends the connection.
    uint32_t m_maxMessage = 1 << 20;
    // Seconds from Connect to an open connection, name look-up included.
    uint32_t m_connectTimeout = 10;
};

class IWebSocketClientHandler {
public:
    virtual ~IWebSocketClientHandler() = default;
    // The handshake is done; Send works from now on.
    virtual void OnConnected() {}
    virtual void OnMessage(std::span<const uint8_t> data, bool binary) = 0;
    // Once per Connect that returned true: `failed` when the connection never opened (the name
    // was not found, the connection was refused or timed out, the handshake was refused).
    virtual void OnDisconnected(bool failed) { (void)failed; }
};

class CWebSocketClient {
public:
    // The handler must outlive the client.
    explicit CWebSocketClient(IWebSocketClientHandler* handler);
    ~CWebSocketClient();
    CWebSocketClient(const CWebSocketClient&) = delete;
    CWebSocketClient& operator=(const CWebSocketClient&) = delete;

    // Begins a connection; the outcome is reported from Poll. False, after logging why, when it
    // cannot even begin (already connecting or open, no host, the library refused).
    bool Connect(const tWebSocketClientOptions& options);
    // Handles whatever is ready and returns at once; every handler call happens in here.
    void Poll();
    // Queues one message; false unless the connection is open.
    bool Send(std::span<const uint8_t> data, bool binary = true);
    // Ends the connection without reporting it. Called from a handler, it takes effect once the
    // Poll under way returns.
    void Close();

    bool IsOpen() const;
    // Between Connect and the connection opening or failing.
    bool IsConnecting() const;

private:
    struct tImpl;

    IWebSocketClientHandler* m_pHandler;
    std::unique_ptr<tImpl> m_pImpl;
};

} // namespace Corvane3D
