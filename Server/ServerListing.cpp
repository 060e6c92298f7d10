#include "ServerListing.h"

#include "ControlCharacters.h"

#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Network/Packet.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

using namespace Corvane3D;

namespace {

// Announcement flags: bits 0 and 3 always, 1 with a join password, 2 with the console client.
constexpr uint8_t FlagAlways = 0x01 | 0x08;
constexpr uint8_t FlagPassword = 0x02;
constexpr uint8_t FlagConsole = 0x04;
constexpr uint8_t AnnouncementVersion = 1;
// The network version clients must have (there is only one).
constexpr uint32_t NetworkVersion = 0;

} // namespace

CMasterlistAnnouncer::CMasterlistAnnouncer(IListingConnection& connection, std::string host, std::string userAgent,
                                           AnnouncementSource source)
    : m_connection(connection), m_host(std::move(host)), m_userAgent(std::move(userAgent)),
      m_source(std::move(source))
{
}

CMasterlistAnnouncer::~CMasterlistAnnouncer()
{
    Stop();
}

void CMasterlistAnnouncer::Stop()
{
    m_connection.Close();
}

void CMasterlistAnnouncer::ChangeState(eState state)
{
    // The previous state lets Step tell a connection that never came up from one that dropped.
    m_previousState = m_state;
    m_state = state;
}

bool CMasterlistAnnouncer::StartMasterlist()
{
    Say(LOG_INFO, "Connecting to the server listing...");
    if (m_connection.Open("ws://" + m_host + "/", Subprotocol, m_userAgent, *this))
        return true;
    // A failed open is closed again so that nothing half-made stays behind for the next attempt.
    m_connection.Close();
    Say(LOG_ERROR, "Failed connecting to the server listing!");
    return false;
}

void CMasterlistAnnouncer::Step(double frameTime)
{
    // A lost connection takes a step of its own: it is closed, logged and returned to idle, and
    // nothing is serviced in that step.
    if (m_state == STATE_LOST) {
        m_connection.Close();
        if (m_previousState == STATE_CONNECTING)
            Say(LOG_ERROR, "Failed to connect to the server listing");
        else
            Say(LOG_INFO, "Disconnected from server listing");
        ChangeState(STATE_IDLE);
        return;
    }
    if (m_state == STATE_IDLE) {
        // With 0.05 left and a frame of 0.1 the delay clamps to 0, and the next step starts a
        // connection.
        if (m_retryDelay > 0.0) {
            m_retryDelay = std::max(0.0, m_retryDelay - frameTime);
            return;
        }
        // The delay is reset before each attempt and only counts down while idle, so after a later
        // loss the full RetryDelay is waited. A failed start waits StartFailureDelay instead.
        m_retryDelay = RetryDelay;
        m_connection.Close();
        if (StartMasterlist())
            ChangeState(STATE_CONNECTING);
        else
            m_retryDelay = StartFailureDelay;
    }
    // A connection still being made counts as open, so it is serviced in the same step that
    // started it.
    if (m_connection.IsOpen())
        m_connection.Service();
}

void CMasterlistAnnouncer::OnConnected()
{
    Packet message;
    CBinaryWriter writer(&message);
    writer.Write7BitEncodedInt(LISTING_ANNOUNCE);
    WriteAnnouncement(writer, m_source ? m_source() : tAnnouncement());
    // The state must be connected before the send, because Send drops everything otherwise. With
    // no source, a default announcement goes out.
    if (m_state != STATE_CONNECTED)
        ChangeState(STATE_CONNECTED);
    Send(message);
    Say(LOG_INFO, "Connected to the server listing");
}

void CMasterlistAnnouncer::OnDisconnected()
{
    // Ignored while idle or already lost, so only a connection being made or held leads to a LOST
    // step and its log line.
    if (m_state == STATE_CONNECTING || m_state == STATE_CONNECTED)
        ChangeState(STATE_LOST);
}

void CMasterlistAnnouncer::OnMessage(const uint8_t* data, size_t size, bool binary)
{
    if (!binary || !data || size == 0)
        return;
    Strong<CMemoryStream> stream = MakeStrong<CMemoryStream>(data, size);
    CBinaryReader reader(stream);
    uint32_t id = 0;
    // Only log messages are read; other ids and messages cut short are dropped without a word.
    if (!reader.Read7BitEncodedInt(id) || id != LISTING_LOG)
        return;
    uint32_t level = 0;
    std::string text;
    if (!reader.Read7BitEncodedInt(level) || !reader.ReadString(text))
        return;
    // A level the log does not know is written without a tag; the service's text may not move
    // the console's cursor or forge lines.
    Say(level <= LOG_CRITICAL ? int(level) : LOG_NONE, "%s", WithoutControlCharacters(text).c_str());
}

void CMasterlistAnnouncer::Send(const Packet& message)
{
    // Updates sent while not connected are dropped, not queued. The announcement sent on
    // connecting carries the state current at that moment.
    if (m_state == STATE_CONNECTED && m_connection.IsOpen())
        m_connection.SendBinary(message.GetData(), message.GetSize());
}

void CMasterlistAnnouncer::SendClientJoined(uint32_t slot, const std::string& name, const std::string& game)
{
    Packet message;
    CBinaryWriter writer(&message);
    writer.Write7BitEncodedInt(LISTING_CLIENT_JOINED);
    writer.Write7BitEncodedInt(slot);
    writer.WriteString(name);
    writer.WriteString(game);
    Send(message);
}

void CMasterlistAnnouncer::SendClientLeft(uint32_t slot)
{
    Packet message;
    CBinaryWriter writer(&message);
    writer.Write7BitEncodedInt(LISTING_CLIENT_LEFT);
    writer.Write7BitEncodedInt(slot);
    Send(message);
}

void CMasterlistAnnouncer::SetGameMode(const std::string& gameMode)
{
    Packet message;
    CBinaryWriter writer(&message);
    writer.Write7BitEncodedInt(LISTING_GAME_MODE);
    writer.WriteString(gameMode);
    Send(message);
}

void CMasterlistAnnouncer::SetName(const std::string& name)
{
    Packet message;
    CBinaryWriter writer(&message);
    writer.Write7BitEncodedInt(LISTING_NAME);
    writer.WriteString(name);
    Send(message);
}

void CMasterlistAnnouncer::WriteAnnouncement(CBinaryWriter& writer, const tAnnouncement& announcement)
{
    // A server with a password and no console client sends 0x01|0x08|0x02 = 0x0B.
    uint8_t flags = FlagAlways;
    if (announcement.m_hasPassword)
        flags |= FlagPassword;
    if (announcement.m_hasConsole)
        flags |= FlagConsole;
    writer.WriteUInt8(flags);
    writer.WriteUInt8(AnnouncementVersion);
    writer.WriteString(announcement.m_game);
    writer.Write7BitEncodedInt(NetworkVersion);
    writer.Write7BitEncodedInt(announcement.m_port);
    writer.Write7BitEncodedInt(announcement.m_maxPlayers);
    writer.Write7BitEncodedInt(announcement.m_playerCount);
    // The field order is the wire format. The client entries and the version parts follow with no
    // count of their own.
    for (const tClient& client : announcement.m_clients) {
        writer.Write7BitEncodedInt(client.m_slot);
        writer.WriteString(client.m_name);
        writer.WriteString(client.m_game);
    }
    writer.WriteString(announcement.m_name);
    writer.WriteString(announcement.m_gameMode);
    for (const uint32_t part : announcement.m_minClientVersion)
        writer.Write7BitEncodedInt(part);
}

CListingWebSocket::CListingWebSocket() : m_client(this) {}

CListingWebSocket::~CListingWebSocket()
{
    m_client.Close();
}

bool CListingWebSocket::ParseUrl(const std::string& url, tWebSocketClientOptions& options)
{
    constexpr std::string_view scheme = "ws://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::string_view rest = std::string_view(url).substr(scheme.size());
    const size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    std::string_view host = authority;
    std::optional<std::string_view> port;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return false;
            port = after.substr(1);
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return false;
    unsigned number = 80;
    if (port) {
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
        if (port->empty() || error != std::errc() || end != port->data() + port->size() || number == 0 ||
            number > 65535)
            return false;
    }
    options.m_host = std::string(host);
    options.m_port = uint16_t(number);
    options.m_path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    return true;
}

bool CListingWebSocket::Open(const std::string& url, const char* subprotocol, const std::string& userAgent,
                             IListingEvents& events)
{
    tWebSocketClientOptions options;
    if (!ParseUrl(url, options))
        return false;
    options.m_protocol = subprotocol ? subprotocol : "";
    options.m_userAgent = userAgent;
    options.m_maxMessage = uint32_t(events.GetMaxMessageSize());
    // The events are stored before Connect so that every later callback of the client can be
    // forwarded.
    m_pEvents = &events;
    return m_client.Connect(options);
}

void CListingWebSocket::Close()
{
    m_client.Close();
}

bool CListingWebSocket::IsOpen() const
{
    return m_client.IsOpen() || m_client.IsConnecting();
}

void CListingWebSocket::Service()
{
    m_client.Poll();
}

bool CListingWebSocket::SendBinary(const uint8_t* data, size_t size)
{
    return m_client.Send(std::span<const uint8_t>(data, size), true);
}

void CListingWebSocket::OnConnected()
{
    if (m_pEvents)
        m_pEvents->OnConnected();
}

void CListingWebSocket::OnMessage(std::span<const uint8_t> data, bool binary)
{
    if (m_pEvents)
        m_pEvents->OnMessage(data.data(), data.size(), binary);
}

void CListingWebSocket::OnDisconnected(bool failed)
{
    (void)failed;
    if (m_pEvents)
        m_pEvents->OnDisconnected();
}
