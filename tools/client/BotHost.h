#pragma once
// An ENet client host with the game client's settings: the range coder on, no checksum, 32
// channels. One host carries one bot (halden-bot) or many (halden-load).

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace Corvane3D::Bots {

class CBotHost {
public:
    struct tHandlers {
        std::function<void(ENetPeer*)> connected;
        std::function<void(ENetPeer*, std::span<const uint8_t>)> received;
        std::function<void(ENetPeer*, uint32_t)> disconnected;
    };

    // `peers` is the most connections the host holds at once.
    explicit CBotHost(size_t peers = 1);
    ~CBotHost();
    CBotHost(const CBotHost&) = delete;
    CBotHost& operator=(const CBotHost&) = delete;

    bool IsValid() const { return m_host != nullptr; }
    // Starts a connection; null when the address does not resolve or no peer slot is free.
    ENetPeer* Connect(const std::string& host, uint16_t port, void* user = nullptr);
    // Services for up to `timeoutMs`, then drains what is queued without waiting; calls the
    // handlers for every event. The number of events handled.
    size_t Service(uint32_t timeoutMs, const tHandlers& handlers);
    void Flush() { enet_host_flush(m_host); }

    uint64_t GetBytesSent() const { return m_host ? m_host->totalSentData : 0; }
    uint64_t GetBytesReceived() const { return m_host ? m_host->totalReceivedData : 0; }

private:
    void Dispatch(ENetEvent& event, const tHandlers& handlers);

    ENetHost* m_host = nullptr;
};

// Sends the bytes of a message (header included) on a peer; false when ENet refuses it.
bool SendBytes(ENetPeer* peer, std::span<const uint8_t> data, uint8_t channel, bool reliable);

} // namespace Corvane3D::Bots
