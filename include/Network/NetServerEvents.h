#pragma once
// What the transport reports: connection events and messages to the main thread, raw datagrams to
// a handler of their own on whichever thread services the socket.

#include "Network/IPAddress.h"
#include "Network/NetPeer.h"

#include <cstddef>
#include <cstdint>

namespace Corvane3D {

class CBinaryReader;
class Packet;

// One raw datagram that arrived on the game socket, offered before ENet parses it.
class INetSocket {
public:
    virtual ~INetSocket() = default;
    // Reads the datagram's bytes and nothing beyond them, from its first byte on; valid only
    // during the call that was given this socket.
    virtual CBinaryReader& GetReader() = 0;
    virtual size_t GetLength() const = 0;
    // Where the datagram came from (not verified: UDP sources can be forged).
    virtual CIPAddress GetSender() const = 0;
    // Sends the packet's bytes as one raw datagram from the game socket to the datagram's sender.
    virtual bool Send(const Packet& packet) = 0;
};

// The transport's event sink; every call runs on the thread that calls the transport's Update
// (the main thread).
class INetServerEvents {
public:
    virtual ~INetServerEvents() = default;
    // The bytes are valid only during the call; keep a copy of what is needed later.
    virtual void PacketEvent(NetPeer peer, const uint8_t* data, size_t length) = 0;
    virtual void OnConnect(NetPeer peer) = 0;
    // `reason` is the peer's disconnect data, 0 when it timed out.
    virtual void OnDisconnect(NetPeer peer, uint32_t reason) = 0;
};

// Offered every datagram that begins FF FF, on whichever thread services the socket (the network
// thread when it runs), so it may only touch state that is safe to read there. It is kept apart
// from the event sink so that the network thread never reaches the server object itself.
class INetDatagramHandler {
public:
    virtual ~INetDatagramHandler() = default;
    // True when it consumed the datagram; ENet then never sees it.
    virtual bool ReceiveDatagram(INetSocket& socket) = 0;
};

} // namespace Corvane3D
