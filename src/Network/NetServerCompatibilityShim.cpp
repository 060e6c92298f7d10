/*
 * Turns transport events into player events and sends outgoing calls either to an external sender
 * or to an owned ENet-based transport. The first constructor builds a CENetServer that reports
 * back through PacketEvent, OnConnect and OnDisconnect, which pass straight on to the player
 * handler. The second constructor stores an INetSender and makes no transport. In that case
 * InitAsServer returns false, and UpdateNetwork and Shutdown do nothing. Each send or query tries
 * the sender first, then the transport, and yields false or a fallback value when neither is
 * there.
 */
#include "Network/NetServerCompatibilityShim.h"

#include "Engine/CorvaneStream.h"
#include "Engine/Stream.h"

namespace Corvane3D {

// The transport gets this object as its event sink, so its callbacks land in the methods below.
CNetServerCompatibilityShim::CNetServerCompatibilityShim(INetPlayerEvents& players, INetDatagramHandler* datagrams)
    : m_players(players), m_transport(std::make_unique<CENetServer>(this, datagrams))
{
}

// No transport is made here; the sender is kept by pointer, so it must stay alive as long as this
// object uses it.
CNetServerCompatibilityShim::CNetServerCompatibilityShim(INetPlayerEvents& players, INetSender& sender)
    : m_players(players), m_sender(&sender)
{
}

CNetServerCompatibilityShim::~CNetServerCompatibilityShim()
{
    // The transport reports to this object until it is gone, so it goes first.
    m_transport.reset();
}

void CNetServerCompatibilityShim::PacketEvent(NetPeer peer, const uint8_t* data, size_t length)
{
    // A message shorter than the header cannot hold the magic and id, so it is dropped without
    // reaching the player handler.
    if (!data || length < PACKET_HEADER_SIZE)
        return;
    // The body is read in place; the stream ends where the message ends, so a handler that
    // reads too far gets failed reads, never bytes that are not its own.
    CMemoryStream stream(data, length);
    CBinaryReader reader(&stream);
    uint32_t magic = 0;
    uint32_t id = 0;
    // A wrong magic or a failed read drops the message silently; on success the reader handed on
    // stands just past the id, at the start of the body.
    if (!reader.ReadUInt32(magic) || magic != PACKET_HEADER_MAGIC || !reader.ReadUInt32(id))
        return;
    m_players.ProcessPacket(peer, id, reader);
}

void CNetServerCompatibilityShim::OnConnect(NetPeer peer)
{
    m_players.OnPlayerConnect(peer);
}

void CNetServerCompatibilityShim::OnDisconnect(NetPeer peer, uint32_t reason)
{
    m_players.OnPlayerDisconnect(peer, reason);
}

bool CNetServerCompatibilityShim::InitAsServer(uint16_t port, const char* bindAddress, bool multithreaded)
{
    return m_transport && m_transport->Initialise(port, bindAddress, multithreaded);
}

void CNetServerCompatibilityShim::UpdateNetwork()
{
    if (m_transport)
        m_transport->Update();
}

void CNetServerCompatibilityShim::Shutdown()
{
    if (m_transport)
        m_transport->Shutdown();
}

bool CNetServerCompatibilityShim::SendPacket(NetPeer peer, const Packet& packet, ePacketPriority priority,
                                             ePacketFlags flags, uint8_t channel)
{
    if (m_sender)
        return m_sender->SendPacket(peer, packet, priority, flags, channel);
    return m_transport && m_transport->SendPacket(peer, packet, priority, flags, channel);
}

bool CNetServerCompatibilityShim::SendPacketToPeers(std::span<const NetPeer> peers, const Packet& packet,
                                                    ePacketPriority priority, ePacketFlags flags, uint8_t channel)
{
    if (m_sender)
        return m_sender->SendPacketToPeers(peers, packet, priority, flags, channel);
    return m_transport && m_transport->SendPacketToPeers(peers, packet, priority, flags, channel);
}

bool CNetServerCompatibilityShim::SendEveryonePacket(const Packet& packet, ePacketPriority priority,
                                                     ePacketFlags flags, uint8_t channel)
{
    // A broadcast through the sender becomes a single SendPacket with an empty peer and
    // PACKET_FLAG_EVERYONE added to the caller's flags.
    if (m_sender)
        return m_sender->SendPacket(NetPeer{}, packet, priority, flags | PACKET_FLAG_EVERYONE, channel);
    return m_transport && m_transport->SendEveryonePacket(packet, priority, flags, channel);
}

void CNetServerCompatibilityShim::DisconnectPeer(NetPeer peer, uint32_t reason)
{
    if (m_sender)
        m_sender->DisconnectPeer(peer, reason);
    else if (m_transport)
        m_transport->Disconnect(peer, reason);
}

bool CNetServerCompatibilityShim::GetPeerIP(NetPeer peer, CIPAddress& address)
{
    if (m_sender)
        return m_sender->GetPeerIP(peer, address);
    return m_transport && m_transport->GetIPAddress(peer, address);
}

uint32_t CNetServerCompatibilityShim::GetLastPing(NetPeer peer)
{
    if (m_sender)
        return m_sender->GetLastPing(peer);
    // With neither a sender nor a transport the ping comes back as 0xFFFFFFFF rather than 0.
    return m_transport ? m_transport->GetLastPing(peer) : 0xFFFFFFFFu;
}

uint32_t CNetServerCompatibilityShim::GetQueuedUnreliableCount(NetPeer peer)
{
    if (m_sender)
        return m_sender->GetQueuedUnreliableCount(peer);
    return m_transport ? m_transport->GetQueuedUnreliableCount(peer) : 0;
}

} // namespace Corvane3D
