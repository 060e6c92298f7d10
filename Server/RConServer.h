#pragma once
// The remote console: operators log in over a WebSocket with the remote-console password and run
// console commands; each command's answers go back to the connection that ran it. Everything
// here runs on the main thread, inside the frame's remote-console step; the WebSocket server it
// sits on is reached only through IRConConnections, so tests drive it without sockets.
//
// Messages travel in binary frames. From the client: UInt8 0x86, UInt32 0x54523402, UInt32 id,
// body. To the client: UInt32 0x54523402, UInt32 id, body.
//   client 1 command (String line)          server 1 one output line (UInt8 level, String text)
//   client 2 log in (String password)       server 2 login answer (UInt8 1 accepted, 0 refused)
//   client 3 watch (UInt8 bits: 1 the       server 3 the resources (VarUInt count, then String
//            server log, 2 the resources)            name and UInt8 state each)
// Text frames and frames that are too short or carry another header are ignored.

#include "PasswordVerifier.h"
#include "RConLoginThrottle.h"
#include "TokenBucket.h"

#include "Engine/Context.h"
#include "Engine/Password.h"
#include "Network/WebServer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Corvane3D {
class CBinaryReader;
class CCommandHandlers;
class Packet;
} // namespace Corvane3D

// Connections are numbered by the WebSocket server and never reuse a number.
using RConConnectionId = uint64_t;

// The WebSocket server's side, as the remote console uses it.
class IRConConnections {
public:
    virtual ~IRConConnections() = default;
    // Queues one binary message; false when the connection is gone.
    virtual bool SendBinary(RConConnectionId connection, const uint8_t* data, size_t size) = 0;
    // Bytes queued for the connection and not yet written to its socket.
    virtual size_t GetQueuedBytes(RConConnectionId connection) = 0;
    // Sends what is queued, then closes with the WebSocket status code.
    virtual void Close(RConConnectionId connection, uint16_t status) = 0;
};

class CRConServer : public Corvane3D::ILogListener {
public:
    enum eClientMessage : uint32_t {
        RCON_COMMAND = 1,
        RCON_LOGIN = 2,
        RCON_WATCH = 3,
    };
    enum eServerMessage : uint32_t {
        RCON_OUTPUT = 1,
        RCON_LOGIN_RESULT = 2,
        RCON_RESOURCES = 3,
    };
    enum eWatch : uint8_t {
        WATCH_LOG = 1 << 0,
        WATCH_RESOURCES = 1 << 1,
    };
    enum eResourceState : uint8_t {
        RESOURCE_STOPPED = 0,
        RESOURCE_RUNNING = 1,
        RESOURCE_STARTING = 2,
        // Stopping or restarting, waiting for its code to return.
        RESOURCE_CHANGING = 3,
    };
    static constexpr uint8_t ClientMarker = 0x86;

    // WebSocket status codes of the closes the console makes.
    enum eCloseStatus : uint16_t {
        CLOSE_POLICY = 1008,
        CLOSE_TOO_BIG = 1009,
        CLOSE_TRY_LATER = 1013,
    };

    // Limits. A message (frame or reassembled fragments) above its size closes the connection:
    // a password or a command line (at most 255 characters) with its header fits easily.
    static constexpr size_t MaxMessageBeforeLogin = 512;
    static constexpr size_t MaxMessageAfterLogin = 1024;
    // Wrong passwords on one connection before it is closed.
    static constexpr uint32_t MaxFailuresPerConnection = 3;
    // A connection that has not logged in by then is closed.
    static constexpr uint64_t LoginTimeoutMs = 30000;
    static constexpr size_t MaxConnections = 32;
    static constexpr size_t MaxConnectionsPerAddress = 4;
    // Messages a connection may send: a burst, then a steady rate; more closes it.
    static constexpr double MessageBurst = 60.0;
    static constexpr double MessagesPerSecond = 20.0;
    // Password checks waiting or running at once, over all connections.
    static constexpr size_t MaxPendingChecks = 4;
    // While this much waits to be written to a slow connection, log lines for it are dropped
    // (and counted); above the hard limit the connection is closed.
    static constexpr size_t LogBacklogLimit = size_t(1) << 20;
    static constexpr size_t HardBacklogLimit = size_t(4) << 20;
    // How often the watched resource list is compared with what was last sent.
    static constexpr uint64_t ResourceCheckIntervalMs = 250;

    struct tResource {
        std::string m_name;
        uint8_t m_state = RESOURCE_STOPPED;
        bool operator==(const tResource&) const = default;
    };
    using ResourceLister = std::function<std::vector<tResource>()>;

    // `commands` runs the lines; `password` is the stored remote-console password (none refuses
    // every login).
    CRConServer(Corvane3D::CCommandHandlers* commands, Corvane3D::CStoredPassword password);
    ~CRConServer() override;
    CRConServer(const CRConServer&) = delete;
    CRConServer& operator=(const CRConServer&) = delete;

    // The WebSocket server, from its start until its stop (null); connections it had are gone.
    void SetConnections(IRConConnections* connections);
    void SetResourceLister(ResourceLister lister) { m_resourceLister = std::move(lister); }
    // For tests: the clock of timeouts and throttles.
    void SetClock(std::function<uint64_t()> clock) { m_clock = std::move(clock); }

    // Events of the WebSocket server. OnOpen answers false to refuse the connection, which the
    // server then closes with `status`.
    bool OnOpen(RConConnectionId connection, const std::string& address, uint16_t& status);
    void OnMessage(RConConnectionId connection, const uint8_t* data, size_t size, bool binary);
    void OnClose(RConConnectionId connection);
    // The largest message the connection may send now.
    size_t GetMaxMessageSize(RConConnectionId connection) const;

    // Once per frame after the WebSocket server was serviced: password answers, timeouts, log
    // lines and resource changes.
    void Process();

    // Sends one output line (message 1) or a login answer (message 2) to a connection.
    void Log(RConConnectionId connection, int level, const char* text);
    void Auth(RConConnectionId connection, bool accepted);

    size_t GetConnectionCount() const { return m_sessions.size(); }
    // Password checks waiting or running.
    size_t GetPendingChecks() const { return m_verifier.GetPendingCount(); }
    bool IsAuthenticated(RConConnectionId connection) const;
    const CRConLoginThrottle& GetLoginThrottle() const { return m_throttle; }

    // ILogListener: lines of the server log, from any thread; sent to watchers in Process.
    void OnLogLine(int level, const char* text) override;

private:
    struct tSession {
        std::string m_address;
        uint64_t m_opened = 0;
        bool m_authenticated = false;
        bool m_checking = false;
        bool m_closing = false;
        uint32_t m_failures = 0;
        uint8_t m_watch = 0;
        size_t m_droppedLines = 0;
        CTokenBucket m_messages;
    };

    tSession* Find(RConConnectionId connection);
    void Close(RConConnectionId connection, tSession& session, uint16_t status);
    bool Send(RConConnectionId connection, const Corvane3D::Packet& message);
    void HandleCommand(RConConnectionId connection, tSession& session, Corvane3D::CBinaryReader& body);
    void HandleLogin(RConConnectionId connection, tSession& session, Corvane3D::CBinaryReader& body);
    void HandleWatch(RConConnectionId connection, tSession& session, Corvane3D::CBinaryReader& body);
    void FinishLogin(RConConnectionId connection, const std::string& address, bool matches);
    void SendResources(RConConnectionId connection, const std::vector<tResource>& resources);
    // Keeps the list as the last one sent and sends it to every watcher.
    void BroadcastResources(std::vector<tResource> resources);
    void FlushLogLines();
    void CheckResources(uint64_t now);
    void CloseIdleLogins(uint64_t now);
    // Subscribes to the server log while at least one connection watches it.
    void UpdateLogSubscription();

    Corvane3D::CCommandHandlers* m_pCommands;
    Corvane3D::CStoredPassword m_password;
    IRConConnections* m_pConnections = nullptr;
    ResourceLister m_resourceLister;
    std::function<uint64_t()> m_clock;
    CTokenBucket::tRate m_messageRate;

    // Ordered by number, so that lines go out in a stable order.
    std::map<RConConnectionId, tSession> m_sessions;
    CRConLoginThrottle m_throttle;

    // Log lines handed over by whichever thread logged them; subscribed only while somebody
    // watches the log. Beyond the limit lines are counted instead of kept.
    static constexpr size_t MaxWaitingLogLines = 4096;
    std::mutex m_logMutex;
    std::vector<std::pair<int, std::string>> m_logLines;
    size_t m_droppedLogLines = 0;

    std::vector<tResource> m_lastResources;
    uint64_t m_lastResourceCheck = 0;

    // Declared last: destroyed first, so a finished check never calls into a half-gone console.
    CPasswordVerifier m_verifier;
    Corvane3D::CLogSubscription m_subscription;
};

// Answers of a command run from the remote console: each line goes to the connection that ran it.
class CRConLogger : public Corvane3D::Logger {
public:
    CRConLogger(CRConServer* server, RConConnectionId connection) : m_pServer(server), m_connection(connection) {}
    void Log(int level, const char* text) override;

private:
    CRConServer* m_pServer;
    RConConnectionId m_connection;
};

// The remote console's port: a WebSocket server serviced by the game loop. Its WebSocket
// connections are console sessions; plain HTTP requests go to the handlers added (the download
// server's, and the admin page).
class CRConListener : public Corvane3D::IWebSocketHandler, public IRConConnections {
public:
    static constexpr const char* Protocol = "halden-rcon";

    explicit CRConListener(CRConServer& console);
    ~CRConListener() override;
    CRConListener(const CRConListener&) = delete;
    CRConListener& operator=(const CRConListener&) = delete;

    // Before Start.
    void AddHttpHandler(std::shared_ptr<Corvane3D::IHttpHandler> handler);
    // Listens on every interface; false when the port cannot be had.
    bool Start(uint16_t port);
    void Stop();
    bool IsRunning() const { return m_server.IsRunning(); }
    uint16_t GetPort() const { return m_server.GetPort(); }
    // The frame's remote-console step: the connections' events, then the console's own work.
    void Poll();

    // IWebSocketHandler.
    void OnWebSocketOpen(Corvane3D::CWebPeer& peer) override;
    void OnWebSocketMessage(Corvane3D::CWebPeer& peer, std::span<const uint8_t> data, bool binary) override;
    void OnWebSocketClose(Corvane3D::CWebPeer& peer) override;

    // IRConConnections.
    bool SendBinary(RConConnectionId connection, const uint8_t* data, size_t size) override;
    size_t GetQueuedBytes(RConConnectionId connection) override;
    void Close(RConConnectionId connection, uint16_t status) override;

private:
    CRConServer& m_console;
    Corvane3D::CWebServer m_server;
};
