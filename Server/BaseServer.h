#pragma once
// The server every game builds on: configuration, the frame loop, bans, console variables,
// rules, and the message handling shared by all games. It owns its transport (through the shim)
// rather than being it, and is told of connections and messages through INetPlayerEvents.

#include "AdminPage.h"
#include "BanList.h"
#include "ChatThrottle.h"
#include "ConsoleInput.h"
#include "FrameClock.h"
#include "PasswordThrottle.h"
#include "QuillonGameProtocolHandler.h"
#include "RConServer.h"
#include "ServerConfiguration.h"
#include "ServerListing.h"
#include "ServerRules.h"
#include "ServerManager.h"
#include "ServerResourceMgr.h"
#include "ServerSettings.h"

#include "Engine/CVarSystem.h"
#include "Engine/Threading.h"
#include "Multiplayer/HTTPMgr.h"
#include "Multiplayer/HttpServer.h"
#include "Multiplayer/NetMachines.h"
#include "Multiplayer/NetMessageTable.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/NetServerCompatibilityShim.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Corvane3D {
class CScriptingVM;
}

class CBaseServer : public Corvane3D::INetPlayerEvents {
public:
    static constexpr const char* ServerVersion = "1.7.3";
    // The virtual folder the download server serves and resources publish into.
    static constexpr const char* HtDocsFolder = "/htdocs";

    // A peer that connects but sends no join request within this time is disconnected, so idle
    // peers cannot hold transport slots for ever.
    static constexpr uint32_t JoinRequestTimeoutMs = 30000;

    // With a transport of its own, opened by InitAsServer.
    CBaseServer();
    // Sends, disconnects and address look-ups go to `sender` and there is no socket: tests drive
    // the connection events through GetNetwork by hand.
    explicit CBaseServer(Corvane3D::INetSender& sender);
    // Stops the network thread before anything else goes.
    ~CBaseServer() override;

    // Stops the network and input threads, stops every resource and destroys every element, while
    // the whole server (the game's part included) still exists: resource stops run script
    // handlers that reach game state. The most derived destructor calls it first; later calls do
    // nothing.
    void ReleaseGame();

    // The parts the entry point makes and hands over before start-up (ServerStartup).
    bool AddScriptEngine(uint32_t engineId, std::unique_ptr<Corvane3D::CScriptingVM> engine);
    void SetManager(std::unique_ptr<CServerManager> manager);

    // Reading server.xml. Parsing only reads settings into the server and reports the values it
    // refuses (false stops start-up after one logged error line); ConfigureServer runs the parts
    // with the steps that act on them in between: ParseLogConfig, OpenLog, ParseConfig,
    // LoadModules, DefineClasses, ScanResources, ParseGameConfig.
    // "logpath" and "logtimestamp".
    void ParseLogConfig(const CServerConfiguration& config);
    // The network, limits, sync, names and passwords.
    virtual bool ParseConfig(CServerConfiguration& config);
    // What the server hosts: the resources to start, console variables, rules, the game and its
    // streaming. The game class adds its own keys.
    virtual bool ParseGameConfig(CServerConfiguration& config);
    // Start-up steps between the parts.
    void OpenLog();
    // Native modules of the "modules" element; false stops start-up.
    virtual bool LoadModules(CServerConfiguration& config);
    // Lets every script engine define the classes registered so far; false stops start-up.
    virtual bool DefineClasses();
    // Finds the resources on disk and loads their meta files.
    virtual void ScanResources();

    // Runs frames until the quit mark or the stop flag is seen.
    void MainLoop();
    // One frame; false when the loop must end. Public so tests can step the loop.
    bool ProcessFrame();

    // Quit commands and the script shutdown call: both the mark and the flag.
    void RequestStop();
    Corvane3D::Signalable& GetStopFlag() { return m_stopFlag; }

    void ResetFrameClock();
    const FrameTimeInfo& GetFrameTimeInfo() const { return m_frameClock.GetInfo(); }
    // The counter and the wait of the frame loop (tests); the timer must outlive the server.
    void SetFrameTimer(IFrameTimer& timer) { m_pFrameTimer = &timer; }

    CServerSettings& GetSettings() { return m_settings; }
    CBanList& GetBanList() { return m_banList; }
    Corvane3D::CVarSystem& GetCVars() { return m_cvars; }
    CServerRules& GetRules() { return m_rules; }
    Corvane3D::CLockable& GetLock() { return m_lock; }

    // The transport's front: the event sink the transport reports to, and the sender.
    Corvane3D::CNetServerCompatibilityShim& GetNetwork() { return *m_pNetwork; }
    Corvane3D::INetSender& GetSender() { return *m_pNetwork; }
    // False also before the element manager was handed over.
    bool InitAsServer(uint16_t port, const char* bindAddress, bool multithreaded);
    // Stops the network thread for good; the destructor does it too.
    void StopNetwork();
    CQuillonGameProtocolHandler& GetQueryHandler() { return m_queryHandler; }
    // Every message the server handles, by id, with its gate.
    Corvane3D::CNetMessageTable& GetMessageHandlers() { return m_messages; }

    // Resource names of the configuration, in file order; started by the entry point.
    std::vector<std::string>& GetStartList() { return m_startList; }

    // Console lines handed over by the input thread; run by the frame after the lock is released.
    Corvane3D::CPumpedEventLoop<std::string>& GetInputQueue() { return m_inputQueue; }
    // The console input thread; false when it cannot start (the server then runs without it).
    bool StartInputThread();
    // Cuts the thread off from the queue and lets it end by itself.
    void StopInputThread();
    bool HasInputThread() const { return m_pInputThread != nullptr; }

    // Clients that have joined (sent "client ready"); streaming and sync run only while there are.
    virtual size_t GetJoinedPlayerCount() const;

    // INetPlayerEvents: new peers, checked messages and departures. A message goes to the one
    // handler registered for its id once its sender passes that entry's gate.
    bool OnPlayerConnect(Corvane3D::NetPeer peer) final;
    void OnPlayerDisconnect(Corvane3D::NetPeer peer, uint32_t reason) final;
    void ProcessPacket(Corvane3D::NetPeer peer, uint32_t id, Corvane3D::CBinaryReader& body) final;

    // The console's own client in slot 255, made once at start-up.
    void CreateConsoleClient();
    Corvane3D::CNetMachine* GetConsoleClient() const { return m_pConsoleClient.Get(); }
    // Runs the client's departure with `reason` (as a quit does) and ends its connection with it.
    void DisconnectClient(Corvane3D::CNetMachine* client, uint32_t reason);
    Corvane3D::CNetMachines& GetMachines() { return m_machines; }
    // Null until the entry point hands the element manager over.
    CServerManager* GetManager() const { return m_pManager.get(); }
    // Accepted clients, joined or not; the console is not one.
    size_t GetPlayerCount() const { return m_playerCount; }

    CServerResourceMgr* GetResourceMgr() const { return m_pResourceMgr.get(); }
    // The HTTP requests of scripts, serviced once per frame.
    Corvane3D::CHTTPMgr& GetHTTPMgr() { return *m_pHTTPMgr; }
    Corvane3D::CScripting* GetScripting() const { return m_pResourceMgr->GetScripting(); }
    Corvane3D::EventHandlers::CEventHandlers* GetEventHandlers() const { return m_pResourceMgr->GetEventHandlers(); }
    Corvane3D::CCommandHandlers* GetCommandHandlers() const { return m_pResourceMgr->GetCommandHandlers(); }
    Corvane3D::CKeyBinds* GetKeyBinds() const { return m_pResourceMgr->GetKeyBinds(); }
    Corvane3D::CNetworkHandlers* GetNetworkHandlers() const { return m_pResourceMgr->GetNetworkHandlers(); }

    // Raises a server event by name with the given arguments; false when no handler ran.
    bool TriggerEvent(const char* name, const Corvane3D::CArgumentArray& arguments);
    bool TriggerCancellableEvent(const char* name, const Corvane3D::CArgumentArray& arguments, bool& prevented);

    // Message 30, every console variable, to one client or (with a null peer) to every accepted
    // client.
    void SendCVars(Corvane3D::NetPeer peer);

    // Side services opened at start-up after the game port. False stops the start after the
    // service logged why.
    virtual bool StartRemoteConsole();
    // The download server on bindip:httpport, serving the "htdocs" folder beside the executable
    // (where resources publish their client files), whatever the working folder.
    virtual bool StartHttpServer();
    Corvane3D::CHttpServer& GetHttpServer() { return m_httpServer; }

    // Null unless the remote console runs.
    CRConServer* GetRemoteConsole() const { return m_pRCon.get(); }
    CRConListener* GetRemoteConsoleListener() const { return m_pRConListener.get(); }
    // Null until the first listing step.
    CMasterlistAnnouncer* GetListingAnnouncer() const { return m_pListing.get(); }
    // The admin page's files, read at start-up; shared by the ports that serve it.
    std::shared_ptr<CAdminPageHandler> GetAdminPage();

    // The console's own client (slot 255); commands run without a speaker count as the console's.
    virtual bool IsConsoleClient(Corvane3D::CNetMachine* client) const;

    // Chat typed by players is sent in this colour; scripts' messages default to opaque lime (ARGB).
    static constexpr uint32_t PlayerChatColour = 1;
    static constexpr uint32_t DefaultMessageColour = 0xFF00FF00;
    // Chat in a client's name, typed by a player or by the console through "say": the cancellable
    // OnPlayerChat, then the line "name: text" is logged and sent to every client. Control
    // characters and bytes that are not UTF-8 never reach the log or the clients.
    virtual void UserChat(Corvane3D::CNetMachine* speaker, const char* text);
    // Message 6 with the text in `colour` to one client, or to every accepted client for null.
    // Chat meant for the console's client is logged instead.
    void SendChat(Corvane3D::CNetMachine* client, std::string_view text, uint32_t colour);
    // Message 6 to every accepted client but `client`.
    void SendChatExcept(Corvane3D::CNetMachine* client, std::string_view text, uint32_t colour);
    // Message 17 with the game mode and message 29 with the server name, to one client or to
    // every accepted client for null.
    void SendGameMode(Corvane3D::CNetMachine* client);
    void SendServerName(Corvane3D::CNetMachine* client);
    // Keep at most 63 bytes (never half a character) and tell the listing service and every client
    // at once.
    void SetServerName(std::string_view name);
    void SetGameMode(std::string_view gameMode);

protected:
    // Per-frame work of the game; the base raises nothing yet beyond what the loop does itself.
    virtual void OnProcess(const FrameTimeInfo& frame);

    // Steps of the frame that later subsystems take over. Each runs at its place in the frame.
    virtual void UpdateTimers(double frameTime);
    virtual void ServiceScriptRequests() { m_pHTTPMgr->Process(); }
    virtual void ServiceRemoteConsole();
    virtual void ServiceListing(double frameTime);
    // For every joined client ManageElements, between the manager's pass brackets.
    virtual void StreamingPass();
    // Sync to every joined client with the configured priority and flags.
    virtual void SyncPass();
    // One client's part of the streaming pass: what it needs created, then what it no longer
    // needs. Nothing for a client that has not joined.
    virtual void ManageElements(Corvane3D::CNetMachine* client);
    // Disconnects peers that connected but sent no join request in time (JoinRequestTimeoutMs).
    void DropIdlePeers();
    // Runs one console line (non-empty, at most 255 characters).
    virtual void RunConsoleLine(const std::string& line);

    // Applies a resource's "privileged" attribute when the resource exists.
    virtual void SetResourcePrivileged(const char* name, const char* privileged);

    // Makes the client object of a new connection (and of the console); games make their own class.
    virtual Corvane3D::Strong<Corvane3D::CNetMachine> NewMachine(Corvane3D::CNetObjectMgr* manager);
    // Game hooks of the join sequence: after a client was accepted and the OnPlayerJoin event was
    // raised, before the join messages; and after "client ready", before OnPlayerJoined is raised.
    virtual void OnPlayerAccepted(Corvane3D::CNetMachine* client) { (void)client; }
    virtual void OnPlayerJoined(Corvane3D::CNetMachine* client) { (void)client; }
    // Message 8: the running resources that offer scripts or files to clients.
    virtual void SendResourceList(Corvane3D::CNetMachine* client);
    // Every message whose sender passes the gate of its id (ids without a handler need an
    // anticheat-verified client) is offered here before its handler runs. The handler then reads
    // the body from where it began, whatever was read here.
    virtual void OfferMessage(const Corvane3D::tNetMessage& message, Corvane3D::CBinaryReader& body)
    {
        (void)message;
        (void)body;
    }

    // The "server" namespace natives of bans, rules, console variables and settings.
    void RegisterServerFunctions(Corvane3D::CScripting& scripting);
    // "message", "messageClient" and "messageAllExcept".
    void RegisterChatFunctions(Corvane3D::CScripting& scripting);
    // "quit", "exit", "say", the resource commands and the answer to lines that name no command.
    void RegisterConsoleCommands();

private:
    void Construct();
    void RegisterMessageHandlers();
    void ProcessConsoleInput();
    // Copies what a query reply may tell into the query handler's snapshot.
    void RefreshQuerySnapshot();
    // What the listing announcement tells, as of now.
    CMasterlistAnnouncer::tAnnouncement MakeAnnouncement() const;
    // The resources and their states, for the remote console's watchers.
    std::vector<CRConServer::tResource> ListResources() const;
    // Shutdown's first step: the listing connection and the remote console go.
    void StopAdministration();

    // The join request, its checks in order and the acceptance.
    void HandleJoinRequest(Corvane3D::NetPeer peer, Corvane3D::CBinaryReader& body);
    bool CheckPassword(const std::string& address, const std::string& password);
    bool IsNicknameInUse(const std::string& nickname) const;
    void AcceptClient(Corvane3D::NetPeer peer, const Corvane3D::CIPAddress& address, const std::string& nickname,
                      int game, int32_t slot);
    void HandleClientReady(Corvane3D::CNetMachine* client);
    void HandleQuit(Corvane3D::CNetMachine* client, Corvane3D::CBinaryReader& body);

    // What clients send for scripts: chat (6) and commands (7) in ChatPackets, network events
    // (10) and key events (27) in ScriptEventPackets.
    void RegisterChatMessageHandlers();
    void RegisterScriptEventMessageHandlers();
    void HandleChat(Corvane3D::CNetMachine* client, Corvane3D::CBinaryReader& body);
    void HandleCommand(Corvane3D::CNetMachine* client, Corvane3D::CBinaryReader& body);
    void HandleNetworkEvent(Corvane3D::CNetMachine* client, Corvane3D::CBinaryReader& body);
    void HandleKeyEvent(Corvane3D::CNetMachine* client, Corvane3D::CBinaryReader& body);
    // Whether the client's chat line or command may go through now (CChatThrottle); logs when a
    // flood begins and when it has ended.
    bool AcceptChatRate(Corvane3D::CNetMachine* client);
    // Milliseconds on the frame loop's counter.
    uint64_t GetTimeMs();
    // The peer's numeric address text without a port; false when there is none.
    bool GetAddressText(Corvane3D::NetPeer peer, Corvane3D::CIPAddress& address, char* text, size_t size);
    // Ends a peer that has no client; nothing more it sends is handled.
    void RefusePeer(Corvane3D::NetPeer peer, uint32_t reason);
    // Milliseconds of the frame timer's counter.
    uint64_t GetTimerMilliseconds() const;
    // Still in its slot: a script may have disconnected it while an event ran.
    bool IsInSlot(const Corvane3D::CNetMachine* client) const;

    // Declared first and so destroyed last: the transport and the one thing its network thread
    // reaches, the query handler. The destructor stops that thread before anything below goes.
    CQuillonGameProtocolHandler m_queryHandler;
    std::unique_ptr<Corvane3D::CNetServerCompatibilityShim> m_pNetwork;

    // Owns the scripting core and every handler table.
    std::unique_ptr<CServerResourceMgr> m_pResourceMgr;
    // Holds script functions: goes before the resource manager and its engines.
    std::unique_ptr<Corvane3D::CHTTPMgr> m_pHTTPMgr;
    Corvane3D::EventHandlers::CEventType* m_pOnProcess = nullptr;
    Corvane3D::CNetMessageTable m_messages;

    Corvane3D::CLockable m_lock;
    Corvane3D::Signalable m_stopFlag;
    bool m_bQuit = false;

    CServerSettings m_settings;
    CBanList m_banList;
    Corvane3D::CVarSystem m_cvars;
    CServerRules m_rules;
    std::vector<std::string> m_startList;
    Corvane3D::CPumpedEventLoop<std::string> m_inputQueue;
    // Declared after the queue so that it is cut off from it before the queue goes.
    std::unique_ptr<CConsoleInput> m_pInputThread;

    // Client slots; the console's is 255. Released from 255 down to 0 at shutdown.
    Corvane3D::CNetMachines m_machines;
    Corvane3D::Strong<Corvane3D::CNetMachine> m_pConsoleClient;
    std::unique_ptr<CServerManager> m_pManager;
    size_t m_playerCount = 0;
    // Peers refused at connect or join; whatever else they send before they are gone is dropped.
    std::unordered_set<Corvane3D::NetPeer> m_refusedPeers;
    // Peers that connected and have not sent a join request yet, with when they connected (ms of
    // the frame timer).
    std::unordered_map<Corvane3D::NetPeer, uint64_t> m_waitingPeers;
    bool m_bGameReleased = false;
    CPasswordThrottle m_passwordThrottle;
    CChatThrottle m_chatThrottle;

    // Administration (BaseServerAdmin.cpp): the remote console with its port, the listing
    // announcer with its connection, the admin page.
    std::unique_ptr<CRConServer> m_pRCon;
    std::unique_ptr<CRConListener> m_pRConListener;
    std::unique_ptr<CListingWebSocket> m_pListingConnection;
    std::unique_ptr<CMasterlistAnnouncer> m_pListing;
    std::shared_ptr<CAdminPageHandler> m_pAdminPage;

    // Stopped by the destructor after the resources, before the client slots are released.
    Corvane3D::CHttpServer m_httpServer;

    CFrameClock m_frameClock;
    CSystemFrameTimer m_systemFrameTimer;
    IFrameTimer* m_pFrameTimer = &m_systemFrameTimer;
    CPassSchedule m_streamSchedule;
    CPassSchedule m_syncSchedule;
};
