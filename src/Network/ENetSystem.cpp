#include "ENetSystem.h"

#include "Engine/CorvaneStream.h"
#include "Network/ENetServer.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace Corvane3D {

namespace {

// The intercept callback gets only the host, so the system that services it is recorded for the
// duration of each servicing pass on that thread.
thread_local CENetSystem* t_servicingSystem = nullptr;

class CServicingScope {
public:
    explicit CServicingScope(CENetSystem* system) : m_previous(t_servicingSystem) { t_servicingSystem = system; }
    ~CServicingScope() { t_servicingSystem = m_previous; }
    CServicingScope(const CServicingScope&) = delete;
    CServicingScope& operator=(const CServicingScope&) = delete;

private:
    CENetSystem* m_previous;
};

// One received datagram, for the duration of the intercept callback: its bytes are read in place
// through a stream that ends where the datagram ends.
class CENetSocket : public INetSocket {
public:
    explicit CENetSocket(ENetHost* host)
        : m_host(host), m_stream(host->receivedData, host->receivedDataLength), m_reader(&m_stream)
    {
    }

    CBinaryReader& GetReader() override { return m_reader; }
    size_t GetLength() const override { return m_host->receivedDataLength; }
    CIPAddress GetSender() const override
    {
        CIPAddress address;
        address.SetIPv4(m_host->receivedAddress.host, m_host->receivedAddress.port);
        return address;
    }

    bool Send(const Packet& packet) override
    {
        ENetBuffer buffer;
        buffer.data = const_cast<unsigned char*>(packet.GetData());
        buffer.dataLength = packet.GetSize();
        return enet_socket_send(m_host->socket, &m_host->receivedAddress, &buffer, 1) == int(packet.GetSize());
    }

private:
    ENetHost* m_host;
    CMemoryStream m_stream;
    CBinaryReader m_reader;
};

enet_uint32 ToENetFlags(ePacketFlags flags)
{
    enet_uint32 result = 0;
    if (flags & PACKET_FLAG_RELIABLE)
        result |= ENET_PACKET_FLAG_RELIABLE;
    if (flags & PACKET_FLAG_UNSEQUENCED)
        result |= ENET_PACKET_FLAG_UNSEQUENCED;
    return result;
}

void* ToPeerData(NetPeer peer)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(peer.id));
}

NetPeer FromPeerData(const ENetPeer* peer)
{
    return NetPeer{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(peer->data))};
}

bool ResolveIPv4(const char* text, enet_uint32& host)
{
    // getaddrinfo rather than gethostbyname: the latter shares static storage between threads.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &results) == 0 && results) {
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(results, &freeaddrinfo);
        for (const addrinfo* entry = results; entry; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET && entry->ai_addr) {
                host = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
                return true;
            }
        }
    }
    in_addr parsed{};
    if (inet_aton(text, &parsed) != 0) {
        host = parsed.s_addr;
        return true;
    }
    return false;
}

} // namespace

CENetSystem::CENetSystem(INetServerEvents* sink, INetDatagramHandler* datagrams)
    : m_sink(sink), m_datagrams(datagrams), m_maxQueuedEvents(CENetServer::DefaultMaxQueuedEvents),
      m_maxQueuedBytes(CENetServer::DefaultMaxQueuedBytes)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { enet_initialize(); });
    m_eventsReady.SetAutoReset(true);
    m_packetsPending.SetAutoReset(true);
}

CENetSystem::~CENetSystem()
{
    StopNetworkThread();
    CLockGuard host(m_hostLock);
    if (m_host) {
        // What the main thread sent last still leaves; nothing is read any more.
        ProcessPendingPackets();
        enet_host_flush(m_host);
    }
    ClearThreadEvents();
    ClearPendingPackets();
    if (m_host) {
        // Closes the socket, resets every peer without notice and destroys the compressor.
        enet_host_destroy(m_host);
        m_host = nullptr;
    }
    m_peers.clear();
}

bool CENetSystem::InitAsServer(uint16_t port, const char* bindAddress, bool multithreaded)
{
    CLockGuard host(m_hostLock);
    if (m_host)
        return false;
    m_state = STATE_NONE;
    m_multithreaded = multithreaded;

    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = port;
    if (bindAddress && *bindAddress && !ResolveIPv4(bindAddress, address.host))
        return false;

    // 4095 peers is the largest id ENet's protocol can address; 255 channels its channel limit.
    m_host = enet_host_create(&address, ENET_PROTOCOL_MAXIMUM_PEER_ID, ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT, 0, 0);
    if (!m_host)
        return false;
    m_host->intercept = &CENetSystem::Intercept;
    // Game clients always compress: a host without the coder could read none of their datagrams.
    if (!InitCompressor()) {
        enet_host_destroy(m_host);
        m_host = nullptr;
        return false;
    }

    m_slotCount = m_host->peerCount;
    m_unreliableQueued = std::make_unique<std::atomic<uint32_t>[]>(m_slotCount);

    ENetAddress bound{};
    m_port = enet_socket_get_address(m_host->socket, &bound) == 0 ? bound.port : port;
    m_state = STATE_LISTENING;
    return true;
}

bool CENetSystem::InitCompressor()
{
    if (enet_host_compress_with_range_coder(m_host) != 0)
        return false;
    // Take the range coder over, then clear the host's context so that installing the forwarders
    // does not destroy it.
    m_compressor = m_host->compressor;
    m_host->compressor.context = nullptr;
    ENetCompressor forwarders{};
    forwarders.context = this;
    forwarders.compress = &CENetSystem::ForwardCompress;
    forwarders.decompress = &CENetSystem::ForwardDecompress;
    forwarders.destroy = &CENetSystem::ForwardDestroy;
    enet_host_compress(m_host, &forwarders);
    return true;
}

size_t CENetSystem::ForwardCompress(void* context, const ENetBuffer* inBuffers, size_t inBufferCount, size_t inLimit,
                                 enet_uint8* outData, size_t outLimit)
{
    auto* self = static_cast<CENetSystem*>(context);
    // 0 makes ENet send this datagram uncompressed.
    if (!self->m_compression.load() || !self->m_compressor.compress)
        return 0;
    return self->m_compressor.compress(self->m_compressor.context, inBuffers, inBufferCount, inLimit, outData,
                                       outLimit);
}

size_t CENetSystem::ForwardDecompress(void* context, const enet_uint8* inData, size_t inLimit, enet_uint8* outData,
                                      size_t outLimit)
{
    auto* self = static_cast<CENetSystem*>(context);
    if (!self->m_compressor.decompress)
        return 0;
    return self->m_compressor.decompress(self->m_compressor.context, inData, inLimit, outData, outLimit);
}

void CENetSystem::ForwardDestroy(void* context)
{
    auto* self = static_cast<CENetSystem*>(context);
    if (self->m_compressor.destroy && self->m_compressor.context)
        self->m_compressor.destroy(self->m_compressor.context);
    self->m_compressor = ENetCompressor{};
}

int CENetSystem::Intercept(ENetHost* host, ENetEvent* event)
{
    (void)event;
    CENetSystem* self = t_servicingSystem;
    if (!self || self->m_host != host || !self->m_datagrams || host->receivedDataLength < 2 ||
        host->receivedData[0] != 0xFF || host->receivedData[1] != 0xFF)
        return 0;
    CENetSocket socket(host);
    // 1 makes ENet drop the datagram; 0 lets it parse it as its own.
    return self->m_datagrams->ReceiveDatagram(socket) ? 1 : 0;
}

void CENetSystem::SetEventQueueLimits(size_t events, size_t bytes)
{
    CLockGuard guard(m_eventsLock);
    m_maxQueuedEvents = events ? events : 1;
    m_maxQueuedBytes = bytes ? bytes : 1;
}

size_t CENetSystem::GetQueuedEventCount()
{
    CLockGuard guard(m_eventsLock);
    return m_threadEvents.size();
}

void CENetSystem::Update()
{
    ProcessThreadEvents();
    // A thread that was stopped during that pass may have queued events after the swap; they
    // come before anything this thread reads from ENet now, so that their order holds.
    while (!m_thread && ProcessThreadEvents()) {
    }
    if (m_thread || !m_host)
        return;

    std::vector<tThreadEvent> captured;
    {
        CLockGuard host(m_hostLock);
        CServicingScope scope(this);
        ProcessPendingPackets();
        tBudget budget;
        {
            CLockGuard events(m_eventsLock);
            budget = {m_maxQueuedEvents, m_maxQueuedBytes};
        }
        ServiceHost(captured, budget);
    }
    // The sink runs after the host lock is released: a connect that starts the network thread and
    // a disconnect in the same pass that joins it would otherwise wait for a thread that waits for
    // this lock.
    for (tThreadEvent& event : captured)
        ProcessEvent(event);
}

bool CENetSystem::ProcessThreadEvents()
{
    if (!m_eventsReady.Poll())
        return false;
    std::vector<tThreadEvent> events;
    {
        CLockGuard guard(m_eventsLock);
        events.swap(m_threadEvents);
        m_queuedBytes = 0;
    }
    for (tThreadEvent& event : events)
        ProcessEvent(event);
    return true;
}

void CENetSystem::ServiceHost(std::vector<tThreadEvent>& captured, tBudget budget)
{
    size_t bytes = 0;
    ENetEvent event;
    while (captured.size() < budget.events && bytes < budget.bytes) {
        int result = enet_host_check_events(m_host, &event);
        if (result == 0)
            result = enet_host_service(m_host, &event, 0);
        if (result <= 0)
            return;
        CaptureEvent(event, captured, bytes);
    }
    // Stopped by the budget: what is queued for sending still leaves now.
    enet_host_flush(m_host);
}

void CENetSystem::CaptureEvent(ENetEvent& event, std::vector<tThreadEvent>& captured, size_t& bytes)
{
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT: {
        // The transport's own handle, never reused, rides in the peer's user data.
        const NetPeer peer{++m_lastPeerId};
        event.peer->data = ToPeerData(peer);
        tPeerRecord record;
        record.peer = event.peer;
        record.address.SetIPv4(event.peer->address.host, event.peer->address.port);
        m_peers[peer] = record;
        tThreadEvent& captive = captured.emplace_back();
        captive.type = ENET_EVENT_TYPE_CONNECT;
        captive.peer = peer;
        captive.data = event.data;
        captive.slot = size_t(event.peer - m_host->peers);
        break;
    }
    case ENET_EVENT_TYPE_RECEIVE: {
        ENetPacketPtr packet(event.packet);
        const NetPeer peer = FromPeerData(event.peer);
        if (!peer || !packet)
            break;
        bytes += packet->dataLength;
        tThreadEvent& captive = captured.emplace_back();
        captive.type = ENET_EVENT_TYPE_RECEIVE;
        captive.peer = peer;
        captive.packet = std::move(packet);
        break;
    }
    case ENET_EVENT_TYPE_DISCONNECT: {
        const NetPeer peer = FromPeerData(event.peer);
        // ENet keeps the slot's user data; cleared here, a later peer in this slot cannot be
        // mistaken for the one that left.
        event.peer->data = nullptr;
        if (!peer)
            break;
        const auto found = m_peers.find(peer);
        if (found != m_peers.end())
            found->second.peer = nullptr;
        tThreadEvent& captive = captured.emplace_back();
        captive.type = ENET_EVENT_TYPE_DISCONNECT;
        captive.peer = peer;
        captive.data = event.data;
        break;
    }
    default:
        break;
    }
}

void CENetSystem::ProcessEvent(tThreadEvent& event)
{
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
        ++m_peerCount;
        m_peerSlots[event.peer] = event.slot;
        m_sink->OnConnect(event.peer);
        if (m_multithreaded && !m_thread)
            StartNetworkThread();
        break;
    case ENET_EVENT_TYPE_RECEIVE:
        m_sink->PacketEvent(event.peer, event.packet->data, event.packet->dataLength);
        event.packet.reset();
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        if (m_peerCount > 0)
            --m_peerCount;
        if (m_peerCount == 0 && m_thread)
            StopNetworkThread();
        m_sink->OnDisconnect(event.peer, event.data);
        m_peerSlots.erase(event.peer);
        ForgetPeer(event.peer);
        break;
    default:
        break;
    }
}

void CENetSystem::ForgetPeer(NetPeer peer)
{
    CLockGuard host(m_hostLock);
    m_peers.erase(peer);
}

ENetPeer* CENetSystem::FindConnectedPeer(NetPeer peer)
{
    const auto found = m_peers.find(peer);
    return found != m_peers.end() ? found->second.peer : nullptr;
}

void CENetSystem::StartNetworkThread()
{
    m_thread = std::make_unique<CThreadCB>("NetworkThread",
                                           [this](std::stop_token stop, void*) { return ThreadMain(stop); });
    if (!m_thread->Start())
        m_thread.reset();
}

void CENetSystem::StopNetworkThread()
{
    if (!m_thread)
        return;
    m_thread->RequestStop();
    m_thread->Join();
    m_thread.reset();
}

int CENetSystem::ThreadMain(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        {
            CLockGuard host(m_hostLock);
            if (m_host) {
                CServicingScope scope(this);
                ProcessPendingPackets();
                tBudget room{0, 0};
                {
                    CLockGuard events(m_eventsLock);
                    if (m_threadEvents.size() < m_maxQueuedEvents && m_queuedBytes < m_maxQueuedBytes)
                        room = {m_maxQueuedEvents - m_threadEvents.size(), m_maxQueuedBytes - m_queuedBytes};
                }
                std::vector<tThreadEvent> captured;
                if (room.events > 0)
                    ServiceHost(captured, room);
                else
                    // The main thread is behind: leave received data with ENet, but keep sending.
                    enet_host_flush(m_host);
                if (!captured.empty()) {
                    CLockGuard events(m_eventsLock);
                    for (tThreadEvent& event : captured) {
                        if (event.packet)
                            m_queuedBytes += event.packet->dataLength;
                        m_threadEvents.push_back(std::move(event));
                    }
                    m_eventsReady.Signal();
                }
            }
        }
        // ENet needs servicing every few milliseconds for what arrives; packets to send wake the
        // thread sooner.
        std::unique_lock wake(m_wakeLock);
        m_wake.wait_for(wake, std::chrono::milliseconds(5),
                        [&] { return stop.stop_requested() || m_packetsPending.IsSignalled(); });
    }
    return 0;
}

bool CENetSystem::SendPacket(NetPeer peer, const Packet& packet, ePacketPriority priority, ePacketFlags flags,
                             uint8_t channel)
{
    if (!m_host)
        return false;
    tPendingPacket pending;
    pending.priority = priority;
    pending.flags = flags;
    pending.channel = channel;
    if (flags & PACKET_FLAG_EVERYONE)
        pending.target = tPendingPacket::TARGET_EVERYONE;
    else
        pending.peer = peer;
    pending.packet.reset(enet_packet_create(packet.GetData(), packet.GetSize(), ToENetFlags(flags)));
    if (!pending.packet)
        return false;
    // An unreliable packet for one peer is counted until ENet frees it, so that the sender can
    // tell a peer that keeps up from one whose earlier data still waits.
    const auto slot = pending.target == tPendingPacket::TARGET_PEER && !(flags & PACKET_FLAG_RELIABLE)
                          ? m_peerSlots.find(peer)
                          : m_peerSlots.end();
    if (slot != m_peerSlots.end() && slot->second < m_slotCount) {
        std::atomic<uint32_t>& counter = m_unreliableQueued[slot->second];
        counter.fetch_add(1, std::memory_order_relaxed);
        pending.packet->userData = &counter;
        pending.packet->freeCallback = &CENetSystem::CountUnreliableFreed;
    }
    return Submit(pending);
}

void CENetSystem::CountUnreliableFreed(ENetPacket* packet)
{
    static_cast<std::atomic<uint32_t>*>(packet->userData)->fetch_sub(1, std::memory_order_relaxed);
}

uint32_t CENetSystem::GetQueuedUnreliableCount(NetPeer peer) const
{
    const auto slot = m_peerSlots.find(peer);
    if (slot == m_peerSlots.end() || slot->second >= m_slotCount)
        return 0;
    return m_unreliableQueued[slot->second].load(std::memory_order_relaxed);
}

bool CENetSystem::SendEveryonePacket(const Packet& packet, ePacketPriority priority, ePacketFlags flags,
                                     uint8_t channel)
{
    return SendPacket(NetPeer{}, packet, priority, flags | PACKET_FLAG_EVERYONE, channel);
}

bool CENetSystem::SendPacketToPeers(std::span<const NetPeer> peers, const Packet& packet, ePacketPriority priority,
                                    ePacketFlags flags, uint8_t channel)
{
    if (!m_host)
        return false;
    if (peers.empty())
        return true;
    tPendingPacket pending;
    pending.priority = priority;
    pending.flags = flags;
    pending.channel = channel;
    pending.target = tPendingPacket::TARGET_PEERS;
    pending.peers.assign(peers.begin(), peers.end());
    pending.packet.reset(enet_packet_create(packet.GetData(), packet.GetSize(), ToENetFlags(flags)));
    return pending.packet && Submit(pending);
}

bool CENetSystem::Submit(tPendingPacket& pending)
{
    if (m_thread) {
        bool first;
        {
            CLockGuard guard(m_pendingLock);
            first = m_pendingPackets.empty();
            m_pendingPackets.push_back(std::move(pending));
        }
        m_packetsPending.Signal();
        // One wake per batch: the thread takes everything queued until then.
        if (first) {
            std::lock_guard wake(m_wakeLock);
            m_wake.notify_one();
        }
        return true;
    }
    CLockGuard host(m_hostLock);
    HandToENet(pending);
    return true;
}

void CENetSystem::ProcessPendingPackets()
{
    if (!m_packetsPending.Poll())
        return;
    std::vector<tPendingPacket> pending;
    {
        CLockGuard guard(m_pendingLock);
        pending.swap(m_pendingPackets);
    }
    for (tPendingPacket& record : pending)
        HandToENet(record);
}

void CENetSystem::HandToENet(tPendingPacket& pending)
{
    ENetPacket* packet = pending.packet.get();
    switch (pending.target) {
    case tPendingPacket::TARGET_EVERYONE:
        // The peers whose connect was taken from ENet, rather than all 4095 slots of the host: a
        // broadcast costs what is connected, not what could be.
        for (const auto& [handle, record] : m_peers) {
            if (record.peer && record.peer->state == ENET_PEER_STATE_CONNECTED)
                enet_peer_send(record.peer, pending.channel, packet);
        }
        break;
    case tPendingPacket::TARGET_PEERS:
        // Each queue holds a reference to the one packet; ENet frees it after the last send.
        for (NetPeer target : pending.peers) {
            if (ENetPeer* peer = FindConnectedPeer(target))
                enet_peer_send(peer, pending.channel, packet);
        }
        break;
    case tPendingPacket::TARGET_PEER:
        if (ENetPeer* peer = FindConnectedPeer(pending.peer))
            enet_peer_send(peer, pending.channel, packet);
        break;
    }
    // A packet for a departed peer, or one that no peer took, goes here; otherwise ENet holds
    // references and frees it once sent.
    if (packet->referenceCount > 0)
        pending.packet.release();
}

void CENetSystem::Disconnect(NetPeer peer, uint32_t reason)
{
    CLockGuard host(m_hostLock);
    if (ENetPeer* enetPeer = m_host ? FindConnectedPeer(peer) : nullptr)
        enet_peer_disconnect(enetPeer, reason);
}

bool CENetSystem::GetIPAddress(NetPeer peer, CIPAddress& address)
{
    CLockGuard host(m_hostLock);
    const auto found = m_peers.find(peer);
    if (found == m_peers.end()) {
        address.Clear();
        return false;
    }
    address = found->second.address;
    return true;
}

uint32_t CENetSystem::GetLastPing(NetPeer peer)
{
    CLockGuard host(m_hostLock);
    const ENetPeer* enetPeer = FindConnectedPeer(peer);
    return enetPeer ? enetPeer->roundTripTime : 0xFFFFFFFFu;
}

void CENetSystem::Shutdown()
{
    m_multithreaded = false;
    StopNetworkThread();
    // Servicing from Update takes the host lock too, so no datagram is being offered once this
    // returns.
    CLockGuard host(m_hostLock);
    m_datagrams = nullptr;
    // What the thread had not sent yet goes to ENet now, ahead of anything sent from here on.
    if (m_host)
        ProcessPendingPackets();
}

void CENetSystem::ClearThreadEvents()
{
    CLockGuard guard(m_eventsLock);
    m_threadEvents.clear();
    m_queuedBytes = 0;
}

void CENetSystem::ClearPendingPackets()
{
    CLockGuard guard(m_pendingLock);
    m_pendingPackets.clear();
}

} // namespace Corvane3D
