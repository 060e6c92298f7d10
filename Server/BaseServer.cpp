/*
 * Runs the server every game shares. Construction wires the resource manager, the script HTTP
 * manager, script functions, console commands and message handlers. ParseLogConfig, ParseConfig
 * and ParseGameConfig read the configuration into m_settings, and on a refused value they log one
 * error and return false. ProcessFrame runs each frame under m_lock: timers, script requests,
 * remote console, the quit check, network, idle peers, listing, streaming and sync while a client
 * has joined, then OnProcess and the query snapshot. Only after the lock is released does it run
 * queued console lines and sleep. ReleaseGame tears everything down in a fixed order, the network
 * first, and acts only once.
 */
#include "BaseServer.h"

#include "GameList.h"

#include "Engine/Context.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneStream.h"
#include "Engine/FileSystem.h"
#include "Engine/OS.h"
#include "Engine/ScriptingVM.h"
#include "Engine/TextStream.h"
#include "Multiplayer/MessageIds.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

using namespace Corvane3D;

namespace {

// A word-valued setting: its value, compared without regard to case.
struct tWord {
    const char* word;
    int value;
};

// Returns the value of the first entry whose word equals text without regard to case. When nothing
// matches it calls onUnknown, which lets the caller log, and returns the fallback. Example:
// "REPLAY" gives SYNC_METHOD_REPLAY, while "fast" logs and gives the fallback.
template <size_t N, typename OnUnknown>
int LookupWord(const tWord (&words)[N], const char* text, int fallback, OnUnknown onUnknown)
{
    for (const tWord& entry : words) {
        if (strcasecmp(entry.word, text) == 0)
            return entry.value;
    }
    onUnknown();
    return fallback;
}

} // namespace

// The two constructors differ only in how the transport sends. Each one runs Construct after its
// members are made, because Construct needs the resource manager and the HTTP manager to exist.
CBaseServer::CBaseServer()
    : m_pNetwork(std::make_unique<CNetServerCompatibilityShim>(*this, &m_queryHandler)),
      m_pResourceMgr(std::make_unique<CServerResourceMgr>(GetContext(), this)),
      m_pHTTPMgr(std::make_unique<CHTTPMgr>(GetContext()))
{
    Construct();
}

CBaseServer::CBaseServer(INetSender& sender)
    : m_pNetwork(std::make_unique<CNetServerCompatibilityShim>(*this, sender)),
      m_pResourceMgr(std::make_unique<CServerResourceMgr>(GetContext(), this)),
      m_pHTTPMgr(std::make_unique<CHTTPMgr>(GetContext()))
{
    Construct();
}

void CBaseServer::Construct()
{
    m_frameClock.Reset(OS::GetPerformanceCounter());
    // The server event types are created first, because OnProcess is looked up among them on the
    // next line.
    GetEventHandlers()->CreateServerEventTypes();
    // Raised every frame: looked up once. Event types live as long as the resource manager.
    m_pOnProcess = GetEventHandlers()->GetEventType("OnProcess");
    RegisterServerFunctions(*GetScripting());
    // A stopping resource's requests are cancelled with its other handlers.
    m_pHTTPMgr->SetCallObserver(m_pResourceMgr.get());
    m_pResourceMgr->AddRegistry(m_pHTTPMgr.get(), IResourceRegistry::STAGE_HANDLERS);
    m_pHTTPMgr->RegisterFunctions(GetScripting());
    RegisterChatFunctions(*GetScripting());
    RegisterConsoleCommands();
    RegisterMessageHandlers();
}

CBaseServer::~CBaseServer()
{
    // Runs the teardown here in case no derived destructor ran it first. The client slots are
    // released only after resources and elements are gone.
    ReleaseGame();
    m_machines.ReleaseAll();
    m_pConsoleClient = nullptr;
    // Requests still running are cancelled without callbacks.
    m_pResourceMgr->RemoveRegistry(m_pHTTPMgr.get());
    m_pHTTPMgr.reset();
    m_pResourceMgr.reset();
    // After the scripts: a resource stopping with the scripting core may still ask about clients.
    m_pManager.reset();
}

void CBaseServer::ReleaseGame()
{
    if (m_bGameReleased)
        return;
    // The mark is set before any step runs, so a call made while teardown is still going on also
    // returns at once.
    m_bGameReleased = true;
    // First: the network thread must not offer a datagram to anything torn down below.
    StopNetwork();
    StopInputThread();
    // Console lines that were queued but not yet run are dropped once the input thread is gone.
    m_inputQueue.Clear();
    StopAdministration();
    // Resources stop first: their scripts may still ask about clients and elements while they stop.
    m_pResourceMgr->ClearAllResources();
    if (m_pManager) {
        m_pManager->DestroyAllObjects();
        // No element event may be raised once the event table is gone with the resource manager.
        m_pManager->SetEventHandlers(nullptr);
    }
    // The HTTP server stops only after the resources and elements are gone.
    m_httpServer.StopServer();
}

bool CBaseServer::AddScriptEngine(uint32_t engineId, std::unique_ptr<CScriptingVM> engine)
{
    return GetScripting()->AddVM(engineId, std::move(engine));
}

void CBaseServer::SetManager(std::unique_ptr<CServerManager> manager)
{
    m_pManager = std::move(manager);
}

bool CBaseServer::InitAsServer(uint16_t port, const char* bindAddress, bool multithreaded)
{
    // Accepting a client needs the element manager: without one the port stays closed.
    return m_pManager && m_pNetwork->InitAsServer(port, bindAddress, multithreaded);
}

void CBaseServer::StopNetwork()
{
    m_pNetwork->Shutdown();
}

bool CBaseServer::DefineClasses()
{
    if (GetScripting()->DefineAllClasses())
        return true;
    GetContext()->LogError("Unable to define all classes");
    return false;
}

bool CBaseServer::StartInputThread()
{
    // A second thread is refused. The thread is kept only when Start succeeded, so HasInputThread
    // stays false after a failure.
    if (m_pInputThread)
        return false;
    auto input = std::make_unique<CConsoleInput>(m_inputQueue);
    if (!input->Start())
        return false;
    m_pInputThread = std::move(input);
    return true;
}

void CBaseServer::StopInputThread()
{
    m_pInputThread.reset();
}

void CBaseServer::ScanResources()
{
    m_pResourceMgr->RefreshResources(false);
}

void CBaseServer::SetResourcePrivileged(const char* name, const char* privileged)
{
    CResource* resource = m_pResourceMgr->FindResourceByName(name);
    if (!resource)
        return;
    // Converted like every boolean setting; a text that is not a boolean leaves the mark as it was.
    resource->SetPrivileged(CServerConfiguration::ParseBool(privileged, resource->IsPrivileged()));
}

bool CBaseServer::TriggerEvent(const char* name, const CArgumentArray& arguments)
{
    EventHandlers::CEventType* type = GetEventHandlers()->GetEventType(name);
    // An unknown event name gives false and raises nothing.
    return type && type->Trigger(arguments);
}

bool CBaseServer::TriggerCancellableEvent(const char* name, const CArgumentArray& arguments, bool& prevented)
{
    // Cleared first, so it reads false when the event name is unknown.
    prevented = false;
    EventHandlers::CEventType* type = GetEventHandlers()->GetEventType(name);
    return type && type->Trigger(arguments, prevented);
}

void CBaseServer::SendCVars(NetPeer peer)
{
    Packet packet(MESSAGE_CONSOLE_VARIABLES);
    CBinaryWriter writer(&packet);
    const auto& vars = m_cvars.GetAll();
    // The count is cut to 16 bits. Each entry's length is the size of its two strings as
    // GetStringSize reckons them, and it is written before the strings themselves.
    writer.WriteUInt16(uint16_t(vars.size()));
    for (const auto& [hash, cvar] : vars) {
        // Each entry carries its own length so a reader can skip it whole.
        writer.Write7BitEncodedInt(uint32_t(GetStringSize(cvar.m_name.size()) + GetStringSize(cvar.m_value.size())));
        writer.WriteString(cvar.m_name);
        writer.WriteString(cvar.m_value);
    }
    // A null peer broadcasts through the element manager; when there is neither a peer nor a
    // manager, nothing is sent.
    if (peer)
        GetSender().SendPacket(peer, packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    else if (m_pManager)
        m_pManager->SendEveryonePacket(packet);
}

namespace {

// One String message to a client, or to every accepted client when there is none.
void SendText(CServerManager* manager, CNetMachine* client, uint32_t id, const std::string& text)
{
    Packet packet(id);
    CBinaryWriter(&packet).WriteString(text);
    if (client)
        client->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    else if (manager)
        manager->SendEveryonePacket(packet);
}

std::string CutSettingText(std::string_view text)
{
    // The length returned by CutUTF8 is used as the prefix length, so the text kept is what
    // CutUTF8 allows within MaxSettingText bytes.
    return std::string(text.substr(0, CutUTF8(text.data(), text.size(), MaxSettingText)));
}

} // namespace

void CBaseServer::SendGameMode(CNetMachine* client)
{
    SendText(m_pManager.get(), client, MESSAGE_GAME_MODE, m_settings.m_gameMode);
}

void CBaseServer::SendServerName(CNetMachine* client)
{
    SendText(m_pManager.get(), client, MESSAGE_SERVER_NAME, m_settings.m_serverName);
}

// The query snapshot takes both up at the end of the frame by itself.
void CBaseServer::SetServerName(std::string_view name)
{
    // The cut text is what gets stored, so the listing, the clients and the query snapshot all see
    // the same name.
    m_settings.m_serverName = CutSettingText(name);
    if (m_pListing)
        m_pListing->SetName(m_settings.m_serverName);
    SendServerName(nullptr);
}

void CBaseServer::SetGameMode(std::string_view gameMode)
{
    m_settings.m_gameMode = CutSettingText(gameMode);
    if (m_pListing)
        m_pListing->SetGameMode(m_settings.m_gameMode);
    SendGameMode(nullptr);
}

void CBaseServer::RequestStop()
{
    m_bQuit = true;
    // Both the mark and the flag are set, and ProcessFrame ends on either one.
    m_stopFlag.Signal();
}

void CBaseServer::ResetFrameClock()
{
    // This uses the frame timer's counter rather than the OS counter that Construct used, so a
    // timer set later through SetFrameTimer takes over the clock.
    m_frameClock.Reset(m_pFrameTimer->GetCounter());
}

void CBaseServer::ParseLogConfig(const CServerConfiguration& config)
{
    // Each value is capped at MaxSettingText, and an absent key keeps the current setting.
    m_settings.m_logPath = config.GetTextValue("logpath", m_settings.m_logPath, MaxSettingText);
    m_settings.m_logTimeStamp = config.GetTextValue("logtimestamp", m_settings.m_logTimeStamp, MaxSettingText);
}

void CBaseServer::OpenLog()
{
    Context* context = GetContext();
    context->GetFileLog().SetTimeStampFormat(m_settings.m_logTimeStamp.c_str());
    if (!m_settings.m_logPath.empty())
        context->OpenLogFile(m_settings.m_logPath.c_str());
}

bool CBaseServer::ParseConfig(CServerConfiguration& config)
{
    Context* context = GetContext();
    CServerSettings& s = m_settings;

    s.m_bindIP = config.GetTextValue("bindip", s.m_bindIP, MaxSettingText);
    s.m_serverName = config.GetTextValue("servername", s.m_serverName, MaxSettingText);
    s.m_gameMode = config.GetTextValue("gamemode", s.m_gameMode, MaxSettingText);
    s.m_serverListingURL = config.GetTextValue("serverlistingurl", s.m_serverListingURL, MaxSettingText);
    // An empty value, whether configured or kept from before, falls back to the built-in listing
    // host.
    if (s.m_serverListingURL.empty())
        s.m_serverListingURL = DefaultServerListingHost;
    s.m_serverBrowser = config.GetBoolValue("serverbrowser", s.m_serverBrowser);

    const long maxPlayers = config.GetIntegerValue("maxplayers", s.m_maxPlayers);
    // Zero is refused on its own, with a message of its own.
    if (maxPlayers == 0) {
        context->LogError("The max players should at least be 1!");
        return false;
    }
    // Unsigned comparison: a negative value gets this message too.
    if (uint32_t(maxPlayers) > 127 || maxPlayers > 127) {
        context->LogError("The max players should not be set to anything more than 127!");
        return false;
    }
    // At this point maxPlayers lies within 1..127, so the int cast keeps its value. For example,
    // -1 would have become 4294967295 as uint32_t and been refused above.
    s.m_maxPlayers = int(maxPlayers);

    s.m_serverQuery = config.GetBoolValue("serverquery", s.m_serverQuery);
    s.m_port = uint16_t(config.GetIntegerValue("port", s.m_port));
    s.m_httpPort = uint16_t(config.GetIntegerValue("httpport", s.m_httpPort));
    if (const char* url = config.GetText("httpurl"))
        s.m_httpURL = url;
    s.m_rconPort = uint16_t(config.GetIntegerValue("rconport", s.m_rconPort));
    s.m_httpServer = config.GetBoolValue("httpserver", s.m_httpServer);
    // Each bound refers to its setting, so the loop writes the checked value straight back, and
    // the current setting serves as the default.
    struct tHttpBound {
        const char* key;
        uint32_t& value;
        long maximum;
    };
    const tHttpBound httpBounds[] = {
        {"httpmaxconnections", s.m_httpMaxConnections, 65535},
        {"httpmaxconnectionsperaddress", s.m_httpMaxConnectionsPerAddress, 65535},
        {"httprequesttimeout", s.m_httpRequestTimeout, 86400},
        {"httpidletimeout", s.m_httpIdleTimeout, 86400},
        {"httpsendtimeout", s.m_httpSendTimeout, 86400},
    };
    for (const tHttpBound& bound : httpBounds) {
        const long value = config.GetIntegerValue(bound.key, long(bound.value));
        // Example: an httpidletimeout of 0 or of 90000 stops start-up, while 60 is stored.
        if (value < 1 || value > bound.maximum) {
            context->LogError("The %s must be between 1 and %ld!", bound.key, bound.maximum);
            return false;
        }
        bound.value = uint32_t(value);
    }
    s.m_rcon = config.GetBoolValue("rcon", s.m_rcon);
    if (s.m_rcon) {
        // Both ports are compared only after both have been read, so a default port can clash with
        // a configured one.
        if (s.m_rconPort == s.m_httpPort) {
            context->LogError("The rconport and httpport cannot match!");
            return false;
        }
        // The password is read only while rcon is on; otherwise m_rconPassword keeps its earlier
        // value.
        s.m_rconPassword = CStoredPassword::Make(config.GetText("rconpassword"));
    }

    s.m_syncInterval = uint16_t(config.GetIntegerValue("syncinterval", s.m_syncInterval));
    static constexpr tWord syncMethods[] = {
        {"none", SYNC_METHOD_NONE}, {"interval", SYNC_METHOD_INTERVAL}, {"replay", SYNC_METHOD_REPLAY}};
    static constexpr tWord priorities[] = {{"immediate", PACKET_PRIORITY_IMMEDIATE},
                                           {"high", PACKET_PRIORITY_HIGH},
                                           {"medium", PACKET_PRIORITY_MEDIUM},
                                           {"low", PACKET_PRIORITY_LOW}};
    // Only a key that is given changes the setting. A word that is given but unknown logs and
    // picks interval, not the previous value.
    if (const char* method = config.GetText("syncmethod")) {
        s.m_syncMethod = eSyncMethod(LookupWord(syncMethods, method, SYNC_METHOD_INTERVAL, [context] {
            context->LogError("Invalid syncmethod specified, using interval!");
        }));
    }
    if (const char* priority = config.GetText("syncpacketpriority")) {
        s.m_syncPacketPriority = ePacketPriority(LookupWord(priorities, priority, PACKET_PRIORITY_LOW, [context] {
            context->LogError("Invalid syncpriority specified, using low!");
        }));
    }
    // The flags are rebuilt on every parse, and both keys default to off.
    s.m_syncPacketFlags = 0;
    if (config.GetBoolValue("syncpacketreliable", false))
        s.m_syncPacketFlags |= PACKET_FLAG_RELIABLE;
    if (config.GetBoolValue("syncpacketunsequenced", false))
        s.m_syncPacketFlags |= PACKET_FLAG_UNSEQUENCED;

    s.m_duplicateNames = config.GetBoolValue("duplicatenames", s.m_duplicateNames);
    s.m_multithreaded = config.GetBoolValue("multithreaded", s.m_multithreaded);
    if (const char* version = config.GetText("minclientversion")) {
        int parts[4] = {1, 0, 0, 0};
        std::sscanf(version, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
        for (int i = 0; i < 4; ++i)
            s.m_minClientVersion[i] = uint32_t(parts[i]);
    }

    // Read whether or not rcon is on, unlike rconpassword.
    s.m_password = CStoredPassword::Make(config.GetText("password"));

    s.m_scriptHttpVerifyTLS = config.GetBoolValue("scripthttpverifytls", s.m_scriptHttpVerifyTLS);
    if (const char* text = config.GetText("scripthttpmaxbody")) {
        // Digits only: a typing slip must not lift the cap (strtol would read "16MB" as 16 and
        // "none" as 0, no cap at all).
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text, &end, 10);
        // Requiring a digit first also refuses a leading sign or space that strtoull would accept.
        // Example: "4096" is stored, while "-1" or "16MB" logs and keeps the previous cap.
        if (!std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno == ERANGE) {
            context->LogError("Invalid scripthttpmaxbody specified, using %llu!",
                              static_cast<unsigned long long>(s.m_scriptHttpMaxBody));
        } else {
            s.m_scriptHttpMaxBody = value;
        }
    }
    // The two script settings are copied into the HTTP manager's current settings, so its other
    // settings are kept.
    tHTTPSettings http = m_pHTTPMgr->GetSettings();
    http.m_bVerifyTLS = s.m_scriptHttpVerifyTLS;
    http.m_uiMaxBodySize = s.m_scriptHttpMaxBody;
    m_pHTTPMgr->SetSettings(http);
    const long memoryLimit = config.GetIntegerValue("scriptmemorylimit", long(s.m_scriptMemoryLimitMiB));
    // Unlike a bad scripthttpmaxbody, which only logs, a bad memory limit stops start-up.
    if (memoryLimit < long(MinScriptMemoryLimitMiB) || memoryLimit > long(MaxScriptMemoryLimitMiB)) {
        context->LogError("The scriptmemorylimit must be between %u and %u (MiB)!", MinScriptMemoryLimitMiB,
                          MaxScriptMemoryLimitMiB);
        return false;
    }
    s.m_scriptMemoryLimitMiB = uint32_t(memoryLimit);
    return true;
}

bool CBaseServer::ParseGameConfig(CServerConfiguration& config)
{
    CServerSettings& s = m_settings;
    if (CElementChunk* resources = config.GetElement("resources")) {
        for (CElementChunk* resource : CServerConfiguration::GetChildren(resources, "resource")) {
            const char* name = resource->Attribute("src");
            // Entries without src are skipped. The privileged mark is applied before the name is
            // queued, and only to a resource that the earlier scan has already found.
            if (!name)
                continue;
            if (const char* privileged = resource->Attribute("privileged"))
                SetResourcePrivileged(name, privileged);
            m_startList.emplace_back(name);
        }
    }

    // Takes both spellings of the element name, lower-case and capitalised, and each element gives
    // its name and value attributes.
    CServerConfiguration::ForEachAttributePair(config.GetRoot(), "cvar", "CVar", "name", "value",
                                               [this](const char* name, const char* value) {
                                                   m_cvars.Set(name, value, true);
                                                   m_cvars.Find(name)->m_readOnly = true;
                                               });
    CServerConfiguration::ForEachAttributePair(config.GetRoot(), "rule", "Rule", "name", "value",
                                               [this](const char* name, const char* value) {
                                                   m_rules.SetRule(name, value);
                                               });

    if (const char* game = config.GetText("game"))
        s.m_game = std::string(game).substr(0, MaxSettingText);
    s.m_gameId = LookupGameId(s.m_game.c_str());

    s.m_streamInDistance = config.GetRealValue("streamindistance", s.m_streamInDistance);
    s.m_streamOutDistance = config.GetRealValue("streamoutdistance", s.m_streamOutDistance);
    const long streamInterval = config.GetIntegerValue("streaminterval", s.m_streamInterval);
    // Example: a streaminterval of 250 or of 6000 stops start-up, while 1000 is stored.
    if (streamInterval < 500 || streamInterval > 5000) {
        GetContext()->LogError(
            "The streaminterval must be greater than or equal to 500 and less than or equal to 5000!");
        return false;
    }
    s.m_streamInterval = uint16_t(streamInterval);
    // Most elements stream in from the configured distance: a grid cell of that size keeps the
    // cells a client looks at few.
    if (m_pManager)
        m_pManager->SetStreamingCellSize(s.m_streamInDistance);
    return true;
}

void CBaseServer::MainLoop()
{
    while (ProcessFrame()) {
    }
}

bool CBaseServer::ProcessFrame()
{
    bool joined;
    {
        // Everything that touches game state runs under m_lock. Console input and the sleep come
        // after the block, so input threads are not held up while a frame runs.
        CLockGuard guard(m_lock);
        const FrameTimeInfo& frame =
            m_frameClock.Advance(m_pFrameTimer->GetCounter(), m_pFrameTimer->GetCounterFrequency());
        UpdateTimers(frame.m_dFrameTime);
        ServiceScriptRequests();
        if (m_settings.m_rcon)
            ServiceRemoteConsole();
        // Checked after timers, script requests and the remote console, so a stop they ask for
        // ends the loop before the network runs. Returning here also skips console input and the
        // sleep.
        if (m_bQuit || m_stopFlag.Poll())
            return false;

        m_pNetwork->UpdateNetwork();
        DropIdlePeers();
        if (m_settings.m_serverBrowser)
            ServiceListing(frame.m_dFrameTime);

        // This result also picks the sleep below: 5 ms while a client has joined, 100 ms
        // otherwise.
        joined = GetJoinedPlayerCount() > 0;
        if (joined) {
            const uint32_t now = OS::GetTicks();
            // Both schedules are measured in OS ticks, not in frame-timer counts.
            if (m_streamSchedule.Due(now, m_settings.m_streamInterval))
                StreamingPass();
            // With the none or replay methods, no interval pass and no deferred sync run here.
            if (m_settings.m_syncMethod == SYNC_METHOD_INTERVAL) {
                if (m_syncSchedule.Due(now, m_settings.m_syncInterval))
                    SyncPass();
                else if (m_pManager)
                    // Clients whose link was still busy at the pass get theirs as soon as it is free.
                    m_pManager->ServeDeferredSync(m_settings.m_syncPacketPriority,
                                                  ePacketFlags(m_settings.m_syncPacketFlags));
            }
        }
        OnProcess(frame);
        RefreshQuerySnapshot();
    }
    ProcessConsoleInput();
    m_pFrameTimer->Sleep(joined ? 5 : 100);
    return true;
}

void CBaseServer::ProcessConsoleInput()
{
    // Lines posted while these run are handled too: the queue is pumped until it stays empty.
    while (m_inputQueue.Pump([this](std::string& line) {
        // Empty lines and lines over 255 characters are dropped without a message.
        if (!line.empty() && line.size() <= 255)
            RunConsoleLine(line);
    }) > 0) {
    }
}

void CBaseServer::OnProcess(const FrameTimeInfo& frame)
{
    CArgumentArray arguments;
    arguments.AddNumber(frame.m_dFrameTime);
    // m_pOnProcess was looked up once in Construct, and the frame time is the event's only
    // argument.
    m_pOnProcess->Trigger(arguments);
}

void CBaseServer::RefreshQuerySnapshot()
{
    auto text = [](std::string& target, const std::string& source) {
        // assign copies at most MaxText bytes of the source into the target.
        target.assign(source, 0, CQuillonGameProtocolHandler::MaxText);
    };
    CQuillonGameProtocolHandler::tSnapshot& next = m_queryHandler.GetNextSnapshot();
    next.m_answerQueries = m_settings.m_serverQuery;
    next.m_game = uint8_t(m_settings.m_gameId);
    next.m_hasPassword = m_settings.m_password.IsSet();
    text(next.m_serverName, m_settings.m_serverName);
    text(next.m_gameMode, m_settings.m_gameMode);
    next.m_mapName.clear();
    // One byte each on the wire: held at 255 rather than wrapped to a small number.
    next.m_playerCount = uint8_t(std::min<size_t>(m_playerCount, 255));
    next.m_maxPlayers = uint8_t(std::clamp(m_settings.m_maxPlayers, 0, 255));

    // Entries are overwritten in place, so their storage carries over from frame to frame.
    size_t players = 0;
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        const CNetMachine* client = m_machines.GetMachine(index);
        // Empty slots and the console's own client are left out of the player list.
        if (!client || client->IsConsole())
            continue;
        // A new entry is added only past the previous frame's count, and the resize below drops
        // any entries left over.
        if (players == next.m_players.size())
            next.m_players.emplace_back();
        next.m_players[players].m_slot = uint8_t(index);
        text(next.m_players[players].m_name, client->GetName());
        ++players;
    }
    next.m_players.resize(players);

    const auto& rules = m_rules.GetRules();
    // Rules beyond MaxEntries are left out of the snapshot.
    const size_t ruleCount = std::min(rules.size(), CQuillonGameProtocolHandler::MaxEntries);
    next.m_rules.resize(ruleCount);
    for (size_t i = 0; i < ruleCount; ++i) {
        text(next.m_rules[i].first, rules[i].first);
        text(next.m_rules[i].second, rules[i].second);
    }
    m_queryHandler.Publish();
}

void CBaseServer::StreamingPass()
{
    if (!m_pManager)
        return;
    m_pManager->BeginStreamingPass();
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        // Each client is held through a Strong reference while ManageElements runs for it.
        Strong<CNetMachine> client(m_machines.GetMachine(index));
        if (client && client->IsJoined() && !client->IsConsole())
            ManageElements(client);
    }
    m_pManager->EndStreamingPass();
}

void CBaseServer::ManageElements(CNetMachine* client)
{
    // Checked here as well as in StreamingPass, since this virtual may be called on its own.
    if (!m_pManager || !client->IsJoined())
        return;
    m_pManager->CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
    m_pManager->DeleteFarAwayStuff(client);
}

void CBaseServer::SyncPass()
{
    if (m_pManager)
        m_pManager->SyncPass(m_settings.m_syncPacketPriority, ePacketFlags(m_settings.m_syncPacketFlags));
}

void CBaseServer::UpdateTimers(double frameTime)
{
    m_pResourceMgr->GetTimers()->Update(frameTime);
}

void CBaseServer::RunConsoleLine(const std::string& line)
{
    // Typed lines speak as the console client, so "say" chats in its name.
    GetCommandHandlers()->ConsoleCommandOnly(line.c_str(), GetConsoleClient(), true);
}

bool CBaseServer::LoadModules(CServerConfiguration& config)
{
    CElementChunk* modules = config.GetElement("modules");
    if (!modules)
        return true;
    Context* context = GetContext();
    context->Log("Loading modules...");
    int seen = 0;
    int failed = 0;
    for (CElementChunk* module : CServerConfiguration::GetChildren(modules, "module")) {
        ++seen;
        const char* source = module->Attribute("src");
        if (!source) {
            context->LogError("Error loading module: attribute src not defined!");
            ++failed;
            continue;
        }
        // A failed module is only counted and logged, and start-up goes on.
        if (m_pResourceMgr->GetNativeModules().Load(GetScripting(), source)) {
            context->Log("Loaded module %s", source);
        } else {
            context->LogError("Error loading module %s!", source);
            ++failed;
        }
    }
    // Example: with three modules and one of them failing, this logs "2/3 Modules loaded, 1
    // failed" as a warning.
    context->LogMessage(failed ? LOG_WARN : LOG_INFO, "%i/%i Modules loaded, %i failed", seen - failed, seen, failed);
    return true;
}

bool CBaseServer::StartHttpServer()
{
    Context* context = GetContext();
    // Publication writes below the executable's folder: the server reads from the same place.
    std::string folder;
    CFileSystem* fileSystem = context->GetFileSystem();
    // A file system must exist, the folder must resolve to a real path, and MakeDirectory must
    // succeed; otherwise the HTTP server does not start.
    if (!fileSystem || !fileSystem->ResolvePath(HtDocsFolder, folder) || !CFileMgr::MakeDirectory(folder.c_str())) {
        context->LogError("There is no folder \"%s\" for the HTTP server to serve", HtDocsFolder);
        context->LogError("Failed to start the HTTP server!");
        return false;
    }
    tWebServerLimits limits;
    limits.m_maxConnections = m_settings.m_httpMaxConnections;
    limits.m_maxConnectionsPerAddress = m_settings.m_httpMaxConnectionsPerAddress;
    limits.m_requestTimeout = m_settings.m_httpRequestTimeout;
    limits.m_idleTimeout = m_settings.m_httpIdleTimeout;
    limits.m_sendTimeout = m_settings.m_httpSendTimeout;
    m_httpServer.SetLimits(limits);
    // The admin page handler is added before StartServer, so it is in place from the first
    // request.
    m_httpServer.AddHttpHandler(GetAdminPage());
    if (!m_httpServer.StartServer(m_settings.m_bindIP, m_settings.m_httpPort, folder)) {
        context->LogError("Failed to start the HTTP server!");
        return false;
    }
    // Logs the port the server reports rather than the configured value.
    context->Log("HTTP server is now listening on port %hu...", m_httpServer.GetPort());
    return true;
}
