/*
 * Wraps an ENet client host for the bots. The constructor creates the host with 32 channels and
 * the range coder, Connect opens peers that carry a user pointer, and Service waits for events and
 * hands each one to the caller's handlers through Dispatch. SendBytes queues one message on a
 * peer.
 */
#include "BotHost.h"

#include <mutex>
#include <stdexcept>

namespace Corvane3D::Bots {

namespace {

// Used both as the host's channel limit and for each connection, so both agree on the channel
// count.
constexpr size_t CHANNELS = 32;

// enet_initialize once per process, enet_deinitialize at exit.
void InitialiseENet()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A throw inside call_once leaves the flag unset, so a later CBotHost tries to initialise
        // again.
        if (enet_initialize() != 0)
            throw std::runtime_error("ENet failed to initialise");
        std::atexit(enet_deinitialize);
    });
}

} // namespace

CBotHost::CBotHost(size_t peers)
{
    InitialiseENet();
    // The null address makes this a client host that binds no fixed port; the two zeros leave
    // bandwidth unlimited.
    m_host = enet_host_create(nullptr, peers, CHANNELS, 0, 0);
    // The server only reads datagrams compressed with the range coder.
    if (m_host && enet_host_compress_with_range_coder(m_host) != 0) {
        // A host without the coder is destroyed, so IsValid reports the failure and every other
        // method becomes a no-op.
        enet_host_destroy(m_host);
        m_host = nullptr;
    }
}

CBotHost::~CBotHost()
{
    if (m_host)
        enet_host_destroy(m_host);
}

ENetPeer* CBotHost::Connect(const std::string& host, uint16_t port, void* user)
{
    ENetAddress address{};
    if (!m_host || enet_address_set_host(&address, host.c_str()) != 0)
        return nullptr;
    address.port = port;
    ENetPeer* peer = enet_host_connect(m_host, &address, CHANNELS, 0);
    // Storing the user pointer in peer->data lets handlers find their own bot from the peer in
    // each event.
    if (peer)
        peer->data = user;
    return peer;
}

size_t CBotHost::Service(uint32_t timeoutMs, const tHandlers& handlers)
{
    if (!m_host)
        return 0;
    size_t count = 0;
    ENetEvent event;
    // Only this first call may block for timeoutMs. enet_host_check_events then drains events that
    // have already arrived without waiting, so one Service call can handle many events.
    int result = enet_host_service(m_host, &event, timeoutMs);
    while (result > 0) {
        Dispatch(event, handlers);
        ++count;
        result = enet_host_check_events(m_host, &event);
    }
    return count;
}

void CBotHost::Dispatch(ENetEvent& event, const tHandlers& handlers)
{
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
        if (handlers.connected)
            handlers.connected(event.peer);
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        if (handlers.received)
            handlers.received(event.peer, std::span<const uint8_t>(event.packet->data, event.packet->dataLength));
        // The packet is destroyed right after the handler returns, so the span given to received
        // must not be kept beyond the call.
        enet_packet_destroy(event.packet);
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        if (handlers.disconnected)
            handlers.disconnected(event.peer, event.data);
        break;
    default:
        break;
    }
}

bool SendBytes(ENetPeer* peer, std::span<const uint8_t> data, uint8_t channel, bool reliable)
{
    ENetPacket* packet = enet_packet_create(data.data(), data.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (!packet)
        return false;
    if (enet_peer_send(peer, channel, packet) != 0) {
        // ENet takes ownership only when the send succeeds; on failure the packet is freed here so
        // it does not leak.
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

} // namespace Corvane3D::Bots
