/*
 * Answers query datagrams that arrive on the game port. ReceiveDatagram claims every datagram that
 * begins with the magic and parses the rest with ParseRequestBody. Then, under m_lock, it checks
 * that a snapshot was published and queries are on, charges the rate limiter and builds the reply
 * from m_current with BuildReply; it sends only after the lock is released. Publish swaps the
 * snapshot that the main thread filled into m_current, so a reply always reads one whole frame.
 * BuildReply writes the sections in a fixed order and trims the player and rule lists to keep
 * within MaxReplySize.
 */
#include "QuillonGameProtocolHandler.h"

#include "Engine/CorvaneStream.h"
#include "Engine/OS.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

using namespace Corvane3D;

namespace {

constexpr uint16_t DatagramMagic = 0xFFFF;
constexpr char ProtocolMagic[4] = {'Q', 'G', 'P', '\0'};
constexpr uint8_t ProtocolVersion = 1;
constexpr uint8_t ReplyPing = 0x80;
constexpr uint8_t ReplyInformation = 0x81;
// A text travels as its length plus one, its bytes and a 0 byte; so at most 254 bytes fit.
constexpr size_t MaxWireText = 254;

size_t TextSize(std::string_view text)
{
    // Matches what WriteText writes: a length byte, the bytes and a 0 byte; "abc" takes 5 bytes,
    // and a 300-character text is cut to 254 and takes 256.
    return std::min(text.size(), MaxWireText) + 2;
}

void WriteText(CBinaryWriter& writer, std::string_view text)
{
    const size_t length = std::min(text.size(), MaxWireText);
    // The length counts the trailing 0, so the longest text writes 255, which still fits the byte.
    writer.WriteUInt8(uint8_t(length + 1));
    writer.Write(text.data(), length);
    writer.WriteUInt8(0);
}

void WriteHeader(CBinaryWriter& writer)
{
    writer.WriteUInt16(DatagramMagic);
    writer.Write(ProtocolMagic, sizeof ProtocolMagic);
    writer.WriteUInt8(ProtocolVersion);
}

} // namespace

CQuillonGameProtocolHandler::CQuillonGameProtocolHandler() : m_clock(&OS::GetTicks64) {}

void CQuillonGameProtocolHandler::Publish()
{
    CLockGuard guard(m_lock);
    // After the swap, m_next holds the snapshot from two frames back, so any field the main thread
    // does not overwrite before the next Publish goes out with that old value.
    std::swap(m_current, m_next);
    m_published = true;
}

void CQuillonGameProtocolHandler::SetRateLimits(CQueryRateLimiter::tLimits perAddress,
                                                CQueryRateLimiter::tLimits overall)
{
    CLockGuard guard(m_lock);
    // The new limiter replaces the old one, forgetting every address's slot and bucket.
    m_limiter = CQueryRateLimiter(perAddress, overall);
}

bool CQuillonGameProtocolHandler::ParseRequest(CBinaryReader& reader, tRequest& request)
{
    uint16_t magic = 0;
    return reader.ReadUInt16(magic) && magic == DatagramMagic && ParseRequestBody(reader, request);
}

bool CQuillonGameProtocolHandler::ParseRequestBody(CBinaryReader& reader, tRequest& request)
{
    // Reset first, so that fields the request's type and sections do not call for stay 0.
    request = tRequest();
    char protocol[sizeof ProtocolMagic];
    uint8_t version = 0;
    if (!reader.Read(protocol, sizeof protocol) || std::memcmp(protocol, ProtocolMagic, sizeof protocol) != 0 ||
        !reader.ReadUInt8(version) || version != ProtocolVersion || !reader.ReadUInt8(request.m_type))
        return false;
    // Any type other than information needs nothing more; BuildReply answers every such type with
    // a ping reply.
    if (request.m_type != QUERY_INFORMATION)
        return true;
    uint8_t reserved = 0;
    if (!reader.ReadUInt8(request.m_sections))
        return false;
    if ((request.m_sections & SECTION_INFORMATION) && !reader.ReadUInt8(request.m_infoFields))
        return false;
    if ((request.m_sections & SECTION_RESERVED) && !reader.ReadUInt8(reserved))
        return false;
    if ((request.m_sections & SECTION_PLAYERS) && !reader.ReadUInt8(request.m_playerFields))
        return false;
    // When no players section was asked for, m_playerFields is still 0 here, so this extra byte is
    // only read for a request that has one.
    if ((request.m_playerFields & PLAYER_RESERVED) && !reader.ReadUInt8(reserved))
        return false;
    return true;
}

void CQuillonGameProtocolHandler::BuildReply(const tRequest& request, const tSnapshot& snapshot, Packet& reply)
{
    reply.Truncate();
    CBinaryWriter writer(&reply);
    WriteHeader(writer);
    if (request.m_type != QUERY_INFORMATION) {
        writer.WriteUInt8(ReplyPing);
        return;
    }
    writer.WriteUInt8(ReplyInformation);
    writer.WriteUInt8(snapshot.m_game);
    // Only the four known section bits are echoed, so the reply's sections byte names exactly the
    // sections that follow; a request of 0xFF gets 0x0F.
    const uint8_t sections = request.m_sections & 0x0F;
    writer.WriteUInt8(sections);

    if (sections & SECTION_INFORMATION) {
        // Keeps the seven defined information bits and drops the eighth.
        const uint8_t fields = request.m_infoFields & 0x7F;
        writer.WriteUInt8(fields);
        if (fields & INFO_PRODUCT)
            WriteText(writer, ProductName);
        if (fields & INFO_SERVER_KIND)
            writer.WriteUInt8(snapshot.m_hasPassword ? SERVER_KIND_PASSWORDED : SERVER_KIND_OPEN);
        if (fields & INFO_SERVER_NAME)
            WriteText(writer, snapshot.m_serverName);
        if (fields & INFO_GAME_MODE)
            WriteText(writer, snapshot.m_gameMode);
        if (fields & INFO_MAP_NAME)
            WriteText(writer, snapshot.m_mapName);
        if (fields & INFO_PLAYER_COUNT)
            writer.WriteUInt8(snapshot.m_playerCount);
        if (fields & INFO_MAX_PLAYERS)
            writer.WriteUInt8(snapshot.m_maxPlayers);
    }
    if (sections & SECTION_RESERVED)
        writer.WriteUInt8(0);

    // The information section always fits (four texts of at most 256 bytes); the lists take what
    // is left, players first, each keeping room for the count bytes that follow it.
    const size_t rulesCountSize = (sections & SECTION_RULES) ? 1 : 0;
    // Sizes are counted before anything is written, so the count byte can come first. For example,
    // with 100 bytes written and rules requested, size starts at 103; each player with slot and
    // the name "Bob" adds 1 + 5 = 6, and the first player that would push size past 1400 ends the
    // list, even if later players are shorter.
    if (sections & SECTION_PLAYERS) {
        const uint8_t fields = request.m_playerFields & (PLAYER_SLOT | PLAYER_NAME);
        // The count byte and the fields byte that follows a non-zero count.
        size_t size = reply.GetSize() + 2 + rulesCountSize;
        size_t count = 0;
        // The count travels in one byte, so at most 255 entries are sent.
        const size_t limit = std::min<size_t>(snapshot.m_players.size(), 255);
        for (; count < limit; ++count) {
            const tPlayer& player = snapshot.m_players[count];
            const size_t entry =
                ((fields & PLAYER_SLOT) ? 1 : 0) + ((fields & PLAYER_NAME) ? TextSize(player.m_name) : 0);
            if (size + entry > MaxReplySize)
                break;
            size += entry;
        }
        writer.WriteUInt8(uint8_t(count));
        // With no players the fields byte is left out; the room kept for it then goes unused.
        if (count > 0) {
            writer.WriteUInt8(fields);
            for (size_t i = 0; i < count; ++i) {
                const tPlayer& player = snapshot.m_players[i];
                if (fields & PLAYER_SLOT)
                    writer.WriteUInt8(player.m_slot);
                if (fields & PLAYER_NAME)
                    WriteText(writer, player.m_name);
            }
        }
    }
    if (sections & SECTION_RULES) {
        // Only the rules count byte is reserved here, since nothing follows the rules.
        size_t size = reply.GetSize() + 1;
        size_t count = 0;
        const size_t limit = std::min<size_t>(snapshot.m_rules.size(), 255);
        for (; count < limit; ++count) {
            const auto& [name, value] = snapshot.m_rules[count];
            const size_t entry = TextSize(name) + TextSize(value);
            if (size + entry > MaxReplySize)
                break;
            size += entry;
        }
        writer.WriteUInt8(uint8_t(count));
        for (size_t i = 0; i < count; ++i) {
            WriteText(writer, snapshot.m_rules[i].first);
            WriteText(writer, snapshot.m_rules[i].second);
        }
    }
}

bool CQuillonGameProtocolHandler::ReceiveDatagram(INetSocket& socket)
{
    // Too short to hold the magic, so the datagram is left for ENet.
    if (socket.GetLength() < 2)
        return false;
    // Reading moves only our own view of the bytes: ENet still sees the whole datagram.
    CBinaryReader& reader = socket.GetReader();
    uint16_t magic = 0;
    if (!reader.ReadUInt16(magic) || magic != DatagramMagic)
        return false;
    // From here on the datagram is the protocol's, answered or not: ENet never sees it.
    m_datagramCount.fetch_add(1, std::memory_order_relaxed);
    tRequest request;
    // A malformed body is still claimed (true), so ENet never takes it for its own traffic, but it
    // gets no reply.
    if (!ParseRequestBody(reader, request))
        return true;

    // Built on the stack: a reply never outgrows the packet's inline buffer.
    Packet reply;
    {
        CLockGuard guard(m_lock);
        // Before the first frame there is nothing true to tell.
        if (!m_published || !m_current.m_answerQueries)
            return true;
        // The limiter is charged only for requests that would be answered; malformed requests, and
        // those that arrive before the first Publish or while queries are off, cost no tokens.
        if (!m_limiter.TryTake(socket.GetSender(), m_clock())) {
            m_limitedCount.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        BuildReply(request, m_current, reply);
    }
    // Sending outside the lock means Publish on the main thread waits at most for a reply to be
    // built, never for a send.
    socket.Send(reply);
    return true;
}
