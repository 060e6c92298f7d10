/*
 * Presents the server transport as a thin facade: each method forwards unchanged to one
 * CENetSystem. That system is created in the constructor with the event sink and datagram handler
 * and is owned for the server's lifetime.
 */
#include "Network/ENetServer.h"

#include "ENetSystem.h"

namespace Corvane3D {

CENetServer::CENetServer(INetServerEvents* sink, INetDatagramHandler* datagrams)
    : m_system(std::make_unique<CENetSystem>(sink, datagrams))
{
}

// Defined here, where CENetSystem's definition is included, so that the owning unique_ptr can
// destroy it; destruction stops the network thread and flushes what was sent last.
CENetServer::~CENetServer() = default;

bool CENetServer::Initialise(uint16_t port, const char* bindAddress, bool multithreaded)
{
    // Fails if a host already exists, if the bind address does not resolve, or if the range coder
    // cannot be installed.
    return m_system->InitAsServer(port, bindAddress, multithreaded);
}

void CENetServer::Disconnect(NetPeer peer, uint32_t reason)
{
    m_system->Disconnect(peer, reason);
}

void CENetServer::Update()
{
    m_system->Update();
}

bool CENetServer::SendPacket(NetPeer peer, const Packet& packet, ePacketPriority priority, ePacketFlags flags,
                             uint8_t channel)
{
    return m_system->SendPacket(peer, packet, priority, flags, channel);
}

bool CENetServer::SendEveryonePacket(const Packet& packet, ePacketPriority priority, ePacketFlags flags,
                                     uint8_t channel)
{
    return m_system->SendEveryonePacket(packet, priority, flags, channel);
}

bool CENetServer::SendPacketToPeers(std::span<const NetPeer> peers, const Packet& packet, ePacketPriority priority,
                                    ePacketFlags flags, uint8_t channel)
{
    return m_system->SendPacketToPeers(peers, packet, priority, flags, channel);
}

bool CENetServer::GetIPAddress(NetPeer peer, CIPAddress& address)
{
    return m_system->GetIPAddress(peer, address);
}

uint32_t CENetServer::GetLastPing(NetPeer peer)
{
    return m_system->GetLastPing(peer);
}

uint32_t CENetServer::GetQueuedUnreliableCount(NetPeer peer)
{
    // Counts the unreliable single-peer packets that ENet has not yet freed, and returns 0 for an
    // unknown peer; the sync pass defers a client while this count is nonzero.
    return m_system->GetQueuedUnreliableCount(peer);
}

void CENetServer::Shutdown()
{
    m_system->Shutdown();
}

uint16_t CENetServer::GetPort() const
{
    return m_system->GetPort();
}

size_t CENetServer::GetPeerCount() const
{
    return m_system->GetPeerCount();
}

bool CENetServer::IsNetworkThreadRunning() const
{
    return m_system->IsNetworkThreadRunning();
}

void CENetServer::SetCompression(bool enabled)
{
    m_system->SetCompression(enabled);
}

void CENetServer::SetEventQueueLimits(size_t events, size_t bytes)
{
    m_system->SetEventQueueLimits(events, bytes);
}

size_t CENetServer::GetQueuedEventCount() const
{
    return m_system->GetQueuedEventCount();
}

} // namespace Corvane3D
