#include "ServerListing.h"

#include "ControlCharacters.h"

#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Network/Packet.h"

#include <algorithm>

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
    m_previousState = m_state;
    m_state = state;
}

bool CMasterlistAnnouncer::StartMasterlist()
{
    Say(LOG_INFO, "Connecting to the server listing...");
    if (m_connection.Open("ws://" + m_host + "/", Subprotocol, m_userAgent, *this))
        return true;
    m_connection.Close();
    Say(LOG_ERROR, "Failed connecting to the server listing!");
    return false;
}

void CMasterlistAnnouncer::Step(double frameTime)
{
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
        if (m_retryDelay > 0.0) {
            m_retryDelay = std::max(0.0, m_retryDelay - frameTime);
            return;
        }
        m_retryDelay = RetryDelay;
        m_connection.Close();
        if (StartMasterlist())
            ChangeState(STATE_CONNECTING);
        else
            m_retryDelay = StartFailureDelay;
    }
    if (m_connection.IsOpen())
        m_connection.Service();
}

void CMasterlistAnnouncer::OnConnected()
{
    Packet message;
    CBinaryWriter writer(&message);
    writer.Write7BitEncodedInt(LISTING_ANNOUNCE);
    WriteAnnouncement(writer, m_source ? m_source() : tAnnouncement());
    if (m_state != STATE_CONNECTED)
        ChangeState(STATE_CONNECTED);
    Send(message);
    Say(LOG_INFO, "Connected to the server listing");
}

void CMasterlistAnnouncer::OnDisconnected()
{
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
