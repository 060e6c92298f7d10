/*
 * Runs the remote console on top of a connection layer it reaches only through IRConConnections,
 * keeping one tSession per open connection in an ordered map keyed by connection number.
 * CRConListener adapts the WebSocket server: it feeds open, message and close events into
 * CRConServer and carries its sends, backlog queries and closes back to peers. Incoming binary
 * frames are rate-limited, size-checked and dispatched to command, login or watch handlers.
 * Password checks finish later through the verifier, and Process drains log lines gathered from
 * any thread and polls the resource list, once per frame after the connections were serviced.
 */
#include "RConServer.h"

#include "ControlCharacters.h"

#include "Engine/CorvaneStream.h"
#include "Engine/OS.h"
#include "Network/Packet.h"
#include "Scripting/CommandHandlers.h"

#include <cstring>

using namespace Corvane3D;

namespace {

// 0x86, the header magic and the message id.
constexpr size_t ClientHeaderSize = 9;

} // namespace

CRConServer::CRConServer(CCommandHandlers* commands, CStoredPassword password)
    : m_pCommands(commands), m_password(std::move(password)), m_clock(&OS::GetTicks64),
      m_messageRate(CTokenBucket::tRate::From(MessageBurst, MessagesPerSecond)), m_verifier(MaxPendingChecks)
{
}

// Stops log delivery in the body, before any member is torn down, so no OnLogLine call reaches a
// console whose members are being destroyed.
CRConServer::~CRConServer()
{
    m_subscription.Reset();
}

void CRConServer::SetConnections(IRConConnections* connections)
{
    // Every session belonged to the previous connection layer, so all are dropped; with no
    // watchers left, UpdateLogSubscription then releases the log subscription.
    m_pConnections = connections;
    m_sessions.clear();
    UpdateLogSubscription();
}

// The pointer stays valid across inserts and erases of other entries, since std::map does not move
// its nodes; it dies only when OnClose erases this entry.
CRConServer::tSession* CRConServer::Find(RConConnectionId connection)
{
    auto found = m_sessions.find(connection);
    return found == m_sessions.end() ? nullptr : &found->second;
}

bool CRConServer::IsAuthenticated(RConConnectionId connection) const
{
    auto found = m_sessions.find(connection);
    return found != m_sessions.end() && found->second.m_authenticated;
}

bool CRConServer::OnOpen(RConConnectionId connection, const std::string& address, uint16_t& status)
{
    // Counts live sessions from the same address: with four already open from one address, a fifth
    // is refused with CLOSE_TRY_LATER, as is any connection once 32 exist in all.
    size_t fromAddress = 0;
    for (const auto& [id, session] : m_sessions)
        fromAddress += session.m_address == address ? 1 : 0;
    if (m_sessions.size() >= MaxConnections || fromAddress >= MaxConnectionsPerAddress) {
        status = CLOSE_TRY_LATER;
        return false;
    }
    tSession& session = m_sessions[connection];
    session.m_address = address;
    // The open time starts both the login timeout and the message bucket, which begins full for
    // the burst.
    session.m_opened = m_clock();
    session.m_messages = CTokenBucket(m_messageRate, session.m_opened);
    return true;
}

void CRConServer::OnClose(RConConnectionId connection)
{
    // Only a real removal changes the watcher set; a close for an unknown or already-removed
    // connection does nothing.
    if (m_sessions.erase(connection))
        UpdateLogSubscription();
}

size_t CRConServer::GetMaxMessageSize(RConConnectionId connection) const
{
    // 512 bytes before login and 1024 after, so an unauthenticated peer cannot push large frames.
    return IsAuthenticated(connection) ? MaxMessageAfterLogin : MaxMessageBeforeLogin;
}

void CRConServer::Close(RConConnectionId connection, tSession& session, uint16_t status)
{
    // A session stays in the map after Close until the layer reports OnClose, so this flag keeps a
    // second Close from closing twice and hides the session from every sender meanwhile.
    if (session.m_closing)
        return;
    session.m_closing = true;
    if (m_pConnections)
        m_pConnections->Close(connection, status);
    // A closing session no longer counts as a log watcher, so the subscription may end here.
    UpdateLogSubscription();
}

bool CRConServer::Send(RConConnectionId connection, const Packet& message)
{
    // False when no connection layer is set or the connection is gone; callers ignore the result.
    return m_pConnections && m_pConnections->SendBinary(connection, message.GetData(), message.GetSize());
}

void CRConServer::Log(RConConnectionId connection, int level, const char* text)
{
    tSession* session = Find(connection);
    // Closing or unknown connections get nothing, so output produced after Close is never queued.
    if (!session || session->m_closing)
        return;
    Packet message(RCON_OUTPUT);
    CBinaryWriter writer(&message);
    writer.WriteUInt8(uint8_t(level));
    writer.WriteString(text ? text : "");
    Send(connection, message);
}

void CRConServer::Auth(RConConnectionId connection, bool accepted)
{
    tSession* session = Find(connection);
    if (!session || session->m_closing)
        return;
    Packet message(RCON_LOGIN_RESULT);
    CBinaryWriter writer(&message);
    writer.WriteUInt8(accepted ? 1 : 0);
    Send(connection, message);
}

void CRConServer::OnMessage(RConConnectionId connection, const uint8_t* data, size_t size, bool binary)
{
    tSession* session = Find(connection);
    if (!session || session->m_closing)
        return;
    // Whatever it holds, every message counts against the connection's rate.
    if (!session->m_messages.TryTake(m_messageRate, m_clock())) {
        Close(connection, *session, CLOSE_POLICY);
        return;
    }
    if (size > GetMaxMessageSize(connection)) {
        Close(connection, *session, CLOSE_TOO_BIG);
        return;
    }
    // The nine header bytes are the marker (1), the magic (4) and the id (4); after this check the
    // three reads cannot run short.
    if (!binary || size < ClientHeaderSize)
        return;
    Strong<CMemoryStream> stream = MakeStrong<CMemoryStream>(data, size);
    CBinaryReader reader(stream);
    uint8_t marker = 0;
    uint32_t magic = 0;
    uint32_t id = 0;
    reader.ReadUInt8(marker);
    reader.ReadUInt32(magic);
    reader.ReadUInt32(id);
    // A wrong marker or magic is ignored without closing, like an unknown id below.
    if (marker != ClientMarker || magic != PACKET_HEADER_MAGIC)
        return;
    switch (id) {
    case RCON_COMMAND:
        HandleCommand(connection, *session, reader);
        break;
    case RCON_LOGIN:
        HandleLogin(connection, *session, reader);
        break;
    case RCON_WATCH:
        HandleWatch(connection, *session, reader);
        break;
    default:
        break;
    }
}

void CRConServer::HandleCommand(RConConnectionId connection, tSession& session, CBinaryReader& body)
{
    if (!session.m_authenticated) {
        Log(connection, LOG_ERROR, "Not authenticated");
        return;
    }
    std::string line;
    // A line that cannot be read is passed on as none, and refused.
    const bool readable = body.ReadString(line);
    // The address is copied out of the session before the command runs.
    const std::string address = session.m_address;
    if (Context* context = GetContext())
        context->Log("RCon: %s ran \"%s\"", address.c_str(),
                     readable ? WithoutControlCharacters(line).c_str() : "");

    CRConLogger logger(this, connection);
    // Swapping in a per-connection logger routes the command's output to this connection only; the
    // previous logger is put back afterwards, so it must be restored on every path out of here.
    Logger* previous = m_pCommands->SetLogger(&logger);
    const bool ran = m_pCommands->ConsoleCommand(readable ? line.c_str() : nullptr, true, &logger);
    if (!ran) {
        // Takes the first word: "kick 3" gives "kick"; with no space, find returns npos and the
        // whole line is used.
        const std::string word = line.substr(0, line.find(' '));
        logger.LogFormatted(LOG_WARN,
                            "'%s' is not recognized as an internal or external command, operable program or batch "
                            "file.",
                            word.c_str());
    }
    m_pCommands->SetLogger(previous);
}

void CRConServer::HandleLogin(RConConnectionId connection, tSession& session, CBinaryReader& body)
{
    std::string password;
    // An unreadable password is dropped without an answer and without counting as a failure.
    if (!body.ReadString(password))
        return;
    if (session.m_checking) {
        Log(connection, LOG_WARN, "A login of this connection is being checked already");
        Auth(connection, false);
        return;
    }
    const uint64_t now = m_clock();
    // The wait is in milliseconds and is shown rounded up to whole seconds: 1500 gives 2 s and 1
    // gives 1 s.
    if (const uint64_t wait = m_throttle.GetWait(session.m_address, now)) {
        Log(connection, LOG_WARN,
            ("Too many failed logins from your address; try again in " + std::to_string((wait + 999) / 1000) +
             " s")
                .c_str());
        Auth(connection, false);
        // A throttled attempt counts toward the per-connection limit, so the third in a row closes
        // the connection.
        if (++session.m_failures >= MaxFailuresPerConnection)
            Close(connection, session, CLOSE_POLICY);
        return;
    }
    // Only one check per address may run at a time, so several connections from one address cannot
    // test passwords in parallel.
    for (const auto& [id, other] : m_sessions) {
        if (other.m_checking && other.m_address == session.m_address) {
            Log(connection, LOG_WARN, "Another login from your address is being checked; try again");
            Auth(connection, false);
            return;
        }
    }
    if (!m_password.IsSet()) {
        // No password configured: nobody may log in, and nothing needs checking.
        FinishLogin(connection, session.m_address, false);
        return;
    }
    const std::string address = session.m_address;
    // The callback captures the number and address rather than the session, because the session
    // may be erased before the check finishes; FinishLogin looks it up again.
    if (!m_verifier.Submit(std::move(password), m_password, [this, connection, address](bool matches) {
            FinishLogin(connection, address, matches);
        })) {
        Log(connection, LOG_WARN, "The server is busy checking other logins; try again");
        Auth(connection, false);
        return;
    }
    // Set only after Submit accepted the check; a refused submission leaves the session free to
    // try again.
    session.m_checking = true;
}

void CRConServer::FinishLogin(RConConnectionId connection, const std::string& address, bool matches)
{
    // Counted even when the connection went away meanwhile: closing early must not hide a guess.
    if (matches)
        m_throttle.OnSuccess(address);
    else
        m_throttle.OnFailure(address, m_clock());
    Context* context = GetContext();
    if (context) {
        if (matches)
            context->Log("RCon: %s logged in", address.c_str());
        else
            context->LogWarn("RCon: wrong password from %s", address.c_str());
    }
    tSession* session = Find(connection);
    // A connection that closed meanwhile has no session left; only the throttle and the server log
    // saw the result.
    if (!session)
        return;
    // Cleared even for a closing session so that CloseIdleLogins and the per-address check no
    // longer treat it as busy.
    session->m_checking = false;
    if (session->m_closing)
        return;
    if (matches) {
        session->m_authenticated = true;
        // A success forgets earlier wrong passwords on this connection.
        session->m_failures = 0;
        Auth(connection, true);
        return;
    }
    Auth(connection, false);
    if (++session->m_failures >= MaxFailuresPerConnection)
        Close(connection, *session, CLOSE_POLICY);
}

void CRConServer::HandleWatch(RConConnectionId connection, tSession& session, CBinaryReader& body)
{
    if (!session.m_authenticated) {
        Log(connection, LOG_ERROR, "Not authenticated");
        return;
    }
    uint8_t bits = 0;
    if (!body.ReadUInt8(bits))
        return;
    const uint8_t before = session.m_watch;
    // Unknown bits are discarded: 0xFF is stored as 3.
    session.m_watch = bits & (WATCH_LOG | WATCH_RESOURCES);
    UpdateLogSubscription();
    // The list goes out only when the resource bit turns on; resending it while already set sends
    // nothing.
    if (!(session.m_watch & WATCH_RESOURCES) || (before & WATCH_RESOURCES))
        return;
    // A newcomer gets the list at once; when it changed since the last look, so does everyone.
    std::vector<tResource> resources = m_resourceLister ? m_resourceLister() : std::vector<tResource>();
    // Compared with what watchers last received: when it differs, everyone, this session included
    // since its bit is already set, gets the new list; otherwise only this one is sent the stored
    // copy. With no lister the list is empty.
    if (resources != m_lastResources)
        BroadcastResources(std::move(resources));
    else
        SendResources(connection, m_lastResources);
}

void CRConServer::SendResources(RConConnectionId connection, const std::vector<tResource>& resources)
{
    Packet message(RCON_RESOURCES);
    CBinaryWriter writer(&message);
    // The count is a variable-length integer, followed by name and state for each resource.
    writer.Write7BitEncodedInt(uint32_t(resources.size()));
    for (const tResource& resource : resources) {
        writer.WriteString(resource.m_name);
        writer.WriteUInt8(resource.m_state);
    }
    Send(connection, message);
}

void CRConServer::UpdateLogSubscription()
{
    bool watched = false;
    for (const auto& [id, session] : m_sessions)
        watched = watched || (session.m_authenticated && !session.m_closing && (session.m_watch & WATCH_LOG));
    Context* context = GetContext();
    // Without a context no subscription is made, and the check repeats at the next change of
    // watchers.
    if (watched && !m_subscription.IsActive() && context) {
        m_subscription = CLogSubscription(*context, this);
    } else if (!watched && m_subscription.IsActive()) {
        m_subscription.Reset();
        // Lines queued while subscribed are discarded so that a later watcher does not receive
        // stale output.
        std::lock_guard<std::mutex> guard(m_logMutex);
        m_logLines.clear();
        m_droppedLogLines = 0;
    }
}

void CRConServer::OnLogLine(int level, const char* text)
{
    // Called from any thread; the mutex guards only the queue and the drop counter shared with
    // FlushLogLines.
    std::lock_guard<std::mutex> guard(m_logMutex);
    // At the cap of 4096 waiting lines, further lines are only counted, and each watcher is told
    // the count.
    if (m_logLines.size() >= MaxWaitingLogLines) {
        ++m_droppedLogLines;
        return;
    }
    m_logLines.emplace_back(level, text ? text : "");
}

void CRConServer::FlushLogLines()
{
    std::vector<std::pair<int, std::string>> lines;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(m_logMutex);
        // Swapping under the lock keeps it held briefly; sending happens after it is released.
        lines.swap(m_logLines);
        dropped = std::exchange(m_droppedLogLines, 0);
    }
    if (lines.empty() && dropped == 0)
        return;
    for (auto& [id, session] : m_sessions) {
        if (!session.m_authenticated || session.m_closing || !(session.m_watch & WATCH_LOG))
            continue;
        session.m_droppedLines += dropped;
        for (const auto& [level, text] : lines) {
            // The backlog is read again before each line, since every sent line adds to it.
            const size_t backlog = m_pConnections ? m_pConnections->GetQueuedBytes(id) : 0;
            // Above 4 MiB queued the connection is closed and gets no more lines from this batch.
            if (backlog > HardBacklogLimit) {
                Close(id, session, CLOSE_POLICY);
                break;
            }
            // A slow reader misses lines rather than holding the server's memory; it is told how
            // many once it has caught up.
            if (backlog > LogBacklogLimit) {
                ++session.m_droppedLines;
                continue;
            }
            if (session.m_droppedLines) {
                Log(id, LOG_WARN,
                    (std::to_string(std::exchange(session.m_droppedLines, 0)) +
                     " log lines were not sent: the connection could not keep up")
                        .c_str());
            }
            Log(id, level, text.c_str());
        }
    }
}

void CRConServer::CheckResources(uint64_t now)
{
    bool watched = false;
    for (const auto& [id, session] : m_sessions)
        watched = watched || (session.m_authenticated && !session.m_closing && (session.m_watch & WATCH_RESOURCES));
    // The list is fetched at most every 250 ms, and only while an authenticated session watches it
    // and a lister exists.
    if (!watched || !m_resourceLister || now - m_lastResourceCheck < ResourceCheckIntervalMs)
        return;
    m_lastResourceCheck = now;
    std::vector<tResource> resources = m_resourceLister();
    if (resources != m_lastResources)
        BroadcastResources(std::move(resources));
}

void CRConServer::BroadcastResources(std::vector<tResource> resources)
{
    m_lastResources = std::move(resources);
    for (auto& [id, session] : m_sessions) {
        if (session.m_authenticated && !session.m_closing && (session.m_watch & WATCH_RESOURCES))
            SendResources(id, m_lastResources);
    }
}

void CRConServer::CloseIdleLogins(uint64_t now)
{
    for (auto& [id, session] : m_sessions) {
        // Sessions with a password check under way are spared, so a slow check cannot turn into a
        // timeout; 30000 ms after opening, any other session not logged in is closed.
        if (!session.m_authenticated && !session.m_checking && !session.m_closing &&
            now - session.m_opened >= LoginTimeoutMs)
            Close(id, session, CLOSE_POLICY);
    }
}

void CRConServer::Process()
{
    const uint64_t now = m_clock();
    // The verifier is pumped first so that finished checks reach FinishLogin before idle logins
    // are judged in the same frame.
    m_verifier.Pump();
    CloseIdleLogins(now);
    FlushLogLines();
    CheckResources(now);
}

void CRConLogger::Log(int level, const char* text)
{
    m_pServer->Log(m_connection, level, text);
}

CRConListener::CRConListener(CRConServer& console) : m_console(console)
{
    tWebServerLimits limits;
    // Room for the console's sessions and for the admin page's few requests beside them.
    limits.m_maxConnections = uint32_t(CRConServer::MaxConnections * 2);
    limits.m_maxConnectionsPerAddress = uint32_t(CRConServer::MaxConnectionsPerAddress * 4);
    // The console closes a larger message before login itself; the library never gathers more.
    limits.m_maxWebSocketMessage = uint32_t(CRConServer::MaxMessageAfterLogin);
    // A peer whose queue grows past 4 MiB is cut off by the library as well as by FlushLogLines.
    limits.m_maxWebSocketBacklog = uint32_t(CRConServer::HardBacklogLimit);
    m_server.SetLimits(limits);
    m_server.SetWebSocketHandler(Protocol, this);
}

CRConListener::~CRConListener()
{
    Stop();
}

void CRConListener::AddHttpHandler(std::shared_ptr<IHttpHandler> handler)
{
    m_server.AddHttpHandler(std::move(handler));
}

bool CRConListener::Start(uint16_t port)
{
    if (!m_server.Start("", port))
        return false;
    // The console gets the connections only once listening succeeded.
    m_console.SetConnections(this);
    return true;
}

void CRConListener::Stop()
{
    if (!m_server.IsRunning())
        return;
    m_server.Stop();
    // Dropping the connections also drops every session and the log subscription.
    m_console.SetConnections(nullptr);
}

void CRConListener::Poll()
{
    if (m_server.IsRunning())
        m_server.Poll();
    // The console's work runs even while the server is stopped, so pending checks and queued log
    // lines are still drained.
    m_console.Process();
}

void CRConListener::OnWebSocketOpen(CWebPeer& peer)
{
    uint16_t status = 0;
    if (!m_console.OnOpen(peer.GetId(), peer.GetAddress(), status))
        peer.Close(status);
}

void CRConListener::OnWebSocketMessage(CWebPeer& peer, std::span<const uint8_t> data, bool binary)
{
    m_console.OnMessage(peer.GetId(), data.data(), data.size(), binary);
}

void CRConListener::OnWebSocketClose(CWebPeer& peer)
{
    m_console.OnClose(peer.GetId());
}

bool CRConListener::SendBinary(RConConnectionId connection, const uint8_t* data, size_t size)
{
    CWebPeer* peer = m_server.FindPeer(connection);
    // False when the peer is gone; the message is sent as a binary frame.
    return peer && peer->Send(std::span<const uint8_t>(data, size), true);
}

size_t CRConListener::GetQueuedBytes(RConConnectionId connection)
{
    CWebPeer* peer = m_server.FindPeer(connection);
    // A peer that is gone reports no backlog.
    return peer ? peer->GetBacklog() : 0;
}

void CRConListener::Close(RConConnectionId connection, uint16_t status)
{
    if (CWebPeer* peer = m_server.FindPeer(connection))
        peer->Close(status);
}
