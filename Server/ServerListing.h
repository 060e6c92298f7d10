#pragma once
// The listing announcer: keeps an outgoing WebSocket to the server-listing service, announces the
// server once the handshake is done, reports clients that come and go and changes of name and
// game mode, and logs what the service sends back. When the connection fails or drops it tries
// again after a pause. It runs on the main thread, in the frame's listing step; the WebSocket
// itself is reached only through IListingConnection, so tests drive it without sockets.
//
// Messages travel in binary frames: a VarUInt id, then the body.
//   server 0 announcement          server 1 client joined (VarUInt slot, String name, String game)
//   server 2 client left (VarUInt slot)   server 3 game mode (String)   server 4 name (String)
//   service 5 log line (VarUInt level, String text)

#include "Network/WebSocketClient.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace Corvane3D {
class CBinaryWriter;
class Packet;
} // namespace Corvane3D

// What the announcer hears of its connection.
class IListingEvents {
public:
    virtual ~IListingEvents() = default;
    // The WebSocket handshake completed.
    virtual void OnConnected() = 0;
    // The connection closed, or could not be made; nothing more comes from it.
    virtual void OnDisconnected() = 0;
    // One whole message (fragments joined).
    virtual void OnMessage(const uint8_t* data, size_t size, bool binary) = 0;
    // The largest message taken from the service; a larger one ends the connection.
    virtual size_t GetMaxMessageSize() const = 0;
};

// The outgoing WebSocket, as the announcer uses it.
class IListingConnection {
public:
    virtual ~IListingConnection() = default;
    // Starts connecting to `url` ("ws://host[:port]/") with the subprotocol and the user agent,
    // without waiting for anything, the name lookup included. Events go to `events` from
    // inside Service. False when nothing could be started.
    virtual bool Open(const std::string& url, const char* subprotocol, const std::string& userAgent,
                      IListingEvents& events) = 0;
    // Drops the connection at once; no event follows.
    virtual void Close() = 0;
    // Whether a connection (connecting or connected) exists.
    virtual bool IsOpen() const = 0;
    // Services the connection once without waiting.
    virtual void Service() = 0;
    // Queues one binary message; false without a connection.
    virtual bool SendBinary(const uint8_t* data, size_t size) = 0;
};

class CMasterlistAnnouncer : public IListingEvents {
public:
    enum eState : int32_t {
        STATE_IDLE = 0,
        STATE_CONNECTING = 1,
        STATE_CONNECTED = 2,
        STATE_LOST = 3,
    };
    enum eMessage : uint32_t {
        LISTING_ANNOUNCE = 0,
        LISTING_CLIENT_JOINED = 1,
        LISTING_CLIENT_LEFT = 2,
        LISTING_GAME_MODE = 3,
        LISTING_NAME = 4,
        LISTING_LOG = 5,
    };
    static constexpr const char* Subprotocol = "ws_serverlisting3";
    // Seconds of frame time before the next attempt: after a lost or failed connection, and
    // after a connection that could not even be started.
    static constexpr double RetryDelay = 5.0;
    static constexpr double StartFailureDelay = 30.0;
    // The service sends short log lines; anything larger ends the connection.
    static constexpr size_t MaxMessageSize = 16384;

    struct tClient {
        uint32_t m_slot = 0;
        std::string m_name;
        std::string m_game;
    };
    // What the announcement tells.
    struct tAnnouncement {
        bool m_hasPassword = false;
        bool m_hasConsole = false;
        std::string m_game;
        uint32_t m_port = 0;
        uint32_t m_maxPlayers = 0;
        uint32_t m_playerCount = 0;
        // Every occupied slot in slot order, the console's (255) included.
        std::vector<tClient> m_clients;
        std::string m_name;
        std::string m_gameMode;
        uint32_t m_minClientVersion[3] = {0, 0, 0};
    };
    using AnnouncementSource = std::function<tAnnouncement()>;

    // `host` is the listing host (and optional port); `source` is asked for the announcement
    // each time the handshake completes.
    CMasterlistAnnouncer(IListingConnection& connection, std::string host, std::string userAgent,
                         AnnouncementSource source);
    ~CMasterlistAnnouncer() override;

    // The listing step of the frame: the state machine, then one service of the connection.
    void Step(double frameTime);
    // At shutdown: drops the connection.
    void Stop();

    // The server's news; sent only while the handshake is done (the announcement that follows a
    // later handshake carries everything anyway).
    void SendClientJoined(uint32_t slot, const std::string& name, const std::string& game);
    void SendClientLeft(uint32_t slot);
    void SetGameMode(const std::string& gameMode);
    void SetName(const std::string& name);

    eState GetState() const { return m_state; }
    double GetRetryDelay() const { return m_retryDelay; }

    // The announcement's body after its id.
    static void WriteAnnouncement(Corvane3D::CBinaryWriter& writer, const tAnnouncement& announcement);

    // IListingEvents.
    void OnConnected() override;
    void OnDisconnected() override;
    void OnMessage(const uint8_t* data, size_t size, bool binary) override;
    size_t GetMaxMessageSize() const override { return MaxMessageSize; }

private:
    bool StartMasterlist();
    void ChangeState(eState state);
    void Send(const Corvane3D::Packet& message);

    IListingConnection& m_connection;
    std::string m_host;
    std::string m_userAgent;
    AnnouncementSource m_source;
    eState m_state = STATE_IDLE;
    eState m_previousState = STATE_IDLE;
    double m_retryDelay = 0.0;
};

// The announcer's connection on the web layer's WebSocket client, which looks the host name up on
// a thread of its own: connecting never holds up the frame.
class CListingWebSocket : public IListingConnection, public Corvane3D::IWebSocketClientHandler {
public:
    CListingWebSocket();
    ~CListingWebSocket() override;

    // Reads "ws://host[:port]/path"; false for anything else (IPv6 hosts in brackets).
    static bool ParseUrl(const std::string& url, Corvane3D::tWebSocketClientOptions& options);

    // IListingConnection.
    bool Open(const std::string& url, const char* subprotocol, const std::string& userAgent,
              IListingEvents& events) override;
    void Close() override;
    bool IsOpen() const override;
    void Service() override;
    bool SendBinary(const uint8_t* data, size_t size) override;

    // IWebSocketClientHandler.
    void OnConnected() override;
    void OnMessage(std::span<const uint8_t> data, bool binary) override;
    void OnDisconnected(bool failed) override;

private:
    Corvane3D::CWebSocketClient m_client;
    IListingEvents* m_pEvents = nullptr;
};
