#pragma once
// Between the transport's raw events and the server's messages: owns the transport, checks and
// strips the message header, and offers the send operations in one place. The server holds one
// as a member and is told of messages through INetPlayerEvents; it never is the transport.

#include "Network/ENetServer.h"
#include "Network/NetSender.h"
#include "Network/NetServerEvents.h"

#include <memory>
#include <span>

namespace Corvane3D {

class CBinaryReader;

// The server's side of the shim; every call runs on the main thread, from UpdateNetwork.
class INetPlayerEvents {
public:
    virtual ~INetPlayerEvents() = default;
    // The transport goes on with the peer whatever this returns.
    virtual bool OnPlayerConnect(NetPeer peer) = 0;
    virtual void OnPlayerDisconnect(NetPeer peer, uint32_t reason) = 0;
    // A message whose header checked out. `body` reads exactly the bytes after the header and
    // fails past them; it and its bytes are valid only during the call.
    virtual void ProcessPacket(NetPeer peer, uint32_t id, CBinaryReader& body) = 0;
};

class CNetServerCompatibilityShim final : public INetServerEvents, public INetSender {
public:
    // Owns a transport with itself as the event sink and `datagrams` (may be null) as the
    // datagram handler. `players` and `datagrams` must outlive the shim or its Shutdown.
    CNetServerCompatibilityShim(INetPlayerEvents& players, INetDatagramHandler* datagrams);
    // Sends, disconnects and look-ups go to `sender` and there is no socket: tests drive the
    // events by hand and read what the server sent from the recorder.
    CNetServerCompatibilityShim(INetPlayerEvents& players, INetSender& sender);
    ~CNetServerCompatibilityShim() override;
    CNetServerCompatibilityShim(const CNetServerCompatibilityShim&) = delete;
    CNetServerCompatibilityShim& operator=(const CNetServerCompatibilityShim&) = delete;

    // INetServerEvents
    void PacketEvent(NetPeer peer, const uint8_t* data, size_t length) override;
    void OnConnect(NetPeer peer) override;
    void OnDisconnect(NetPeer peer, uint32_t reason) override;

    bool InitAsServer(uint16_t port, const char* bindAddress, bool multithreaded);
    void UpdateNetwork();
    // Stops the network thread for good; see CENetServer::Shutdown.
    void Shutdown();

    // INetSender
    bool SendPacket(NetPeer peer, const Packet& packet, ePacketPriority priority, ePacketFlags flags,
                    uint8_t channel) override;
    bool SendPacketToPeers(std::span<const NetPeer> peers, const Packet& packet, ePacketPriority priority,
                           ePacketFlags flags, uint8_t channel) override;
    void DisconnectPeer(NetPeer peer, uint32_t reason) override;
    bool GetPeerIP(NetPeer peer, CIPAddress& address) override;
    uint32_t GetLastPing(NetPeer peer) override;
    uint32_t GetQueuedUnreliableCount(NetPeer peer) override;

    // Every peer the transport has connected, accepted by the server or not. The server's own
    // broadcasts go to its accepted clients instead (CNetObjectMgr::SendEveryonePacket).
    bool SendEveryonePacket(const Packet& packet, ePacketPriority priority, ePacketFlags flags, uint8_t channel);

    // Null when sends go to an injected sender.
    CENetServer* GetTransport() const { return m_transport.get(); }

private:
    INetPlayerEvents& m_players;
    INetSender* m_sender = nullptr;
    std::unique_ptr<CENetServer> m_transport;
};

} // namespace Corvane3D
