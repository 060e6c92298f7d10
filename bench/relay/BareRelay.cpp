// halden-bare-relay: accepts the same bots as the game server and relays each sync record it
// receives to every other peer, on the same sync schedule, and does nothing else: no slots, no
// elements, no streaming, no scripts. It is the most a relay can deliver on this machine, and
// the baseline the relay benchmark measures the server against.
//
//   halden-bare-relay <port> [sync interval ms] [max peers]
//
// Its host is set up as the server's: 4095 peer slots unless told otherwise, 255 channels, no
// bandwidth limits and the range coder, so that the comparison measures the relay, not ENet.

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Network/Packet.h"

#include <enet/enet.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

volatile std::sig_atomic_t g_stop = 0;

// The largest message 4 the relay builds; more records go into the next one.
constexpr size_t MAX_SYNC_MESSAGE = 1200;

struct tPeerState {
    bool joined = false;
    // Records this peer sent since the last pass, each with its UInt16 size in front.
    std::vector<uint8_t> records;
    uint16_t recordCount = 0;
};

void Send(ENetPeer* peer, const Packet& packet, uint8_t channel, bool reliable)
{
    ENetPacket* data = enet_packet_create(packet.GetData(), packet.GetSize(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (data && enet_peer_send(peer, channel, data) != 0)
        enet_packet_destroy(data);
}

// The acceptance a bot waits for before it reports ready, with nothing in it.
void Accept(ENetPeer* peer, int32_t slot, uint16_t syncInterval)
{
    Packet anticheat(MESSAGE_ANTICHEAT);
    CBinaryWriter(&anticheat).WriteUInt32(0);
    Packet variables(MESSAGE_CONSOLE_VARIABLES);
    CBinaryWriter(&variables).WriteUInt16(0);
    Packet accepted(MESSAGE_JOIN_ACCEPTED);
    CBinaryWriter writer(&accepted);
    writer.WriteInt32(slot);
    writer.WriteUInt16(0);
    writer.WriteString("");
    writer.WriteUInt16(syncInterval);
    writer.WriteUInt8(0);
    writer.WriteUInt8(1);
    Packet mode(MESSAGE_GAME_MODE);
    CBinaryWriter(&mode).WriteString("relay");
    Packet name(MESSAGE_SERVER_NAME);
    CBinaryWriter(&name).WriteString("bare relay");
    Packet clients(MESSAGE_CLIENT_LIST);
    CBinaryWriter(&clients).WriteUInt16(0);
    CBinaryWriter(&clients).WriteUInt16(4095);
    // Each bot drives a player named after its slot.
    Packet player(MESSAGE_LOCAL_PLAYER);
    CBinaryWriter(&player).WriteInt32(slot);
    for (const Packet* packet : {&anticheat, &variables, &accepted, &mode, &name, &clients, &player})
        Send(peer, *packet, 0, true);
}

// Keeps the records of a message 4 (UInt16 count, then UInt16 size and bytes each).
void TakeRecords(tPeerState& state, std::span<const uint8_t> body)
{
    CMemoryStream stream(body.data(), body.size());
    CBinaryReader reader(&stream);
    uint16_t count;
    if (!reader.ReadUInt16(count))
        return;
    for (uint16_t index = 0; index < count; ++index) {
        uint16_t size;
        if (!reader.ReadUInt16(size) || size > stream.GetRemaining())
            return;
        const size_t offset = size_t(stream.Tell());
        state.records.push_back(uint8_t(size));
        state.records.push_back(uint8_t(size >> 8));
        state.records.insert(state.records.end(), body.begin() + std::ptrdiff_t(offset),
                             body.begin() + std::ptrdiff_t(offset + size));
        ++state.recordCount;
        reader.Skip(size);
    }
}

// One sync pass: every peer gets every other peer's records of the last interval.
void Relay(ENetHost* host)
{
    // The connected peers, once per pass: the host has as many slots as the server's (4095).
    std::vector<ENetPeer*> connected;
    for (size_t index = 0; index < host->peerCount; ++index) {
        ENetPeer* peer = &host->peers[index];
        if (peer->state == ENET_PEER_STATE_CONNECTED && peer->data)
            connected.push_back(peer);
    }
    for (ENetPeer* to : connected) {
        const auto* toState = static_cast<const tPeerState*>(to->data);
        if (!toState->joined)
            continue;
        Packet packet(MESSAGE_ELEMENT_SYNC);
        uint16_t count = 0;
        auto flush = [&] {
            if (!count)
                return;
            packet.Seek(PACKET_HEADER_SIZE, SEEK_ORIGIN_BEGIN);
            CBinaryWriter(&packet).WriteUInt16(count);
            Send(to, packet, 1, false);
            packet.Truncate();
            CBinaryWriter(&packet).WriteUInt32(PACKET_HEADER_MAGIC);
            CBinaryWriter(&packet).WriteUInt32(MESSAGE_ELEMENT_SYNC);
            CBinaryWriter(&packet).WriteUInt16(0);
            count = 0;
        };
        CBinaryWriter(&packet).WriteUInt16(0);
        for (const ENetPeer* from : connected) {
            const tPeerState* state = static_cast<const tPeerState*>(from->data);
            if (from == to)
                continue;
            size_t offset = 0;
            while (offset + 2 <= state->records.size()) {
                const size_t size = state->records[offset] | (size_t(state->records[offset + 1]) << 8);
                if (packet.GetSize() + 2 + size > MAX_SYNC_MESSAGE)
                    flush();
                packet.Seek(0, SEEK_ORIGIN_END);
                packet.Write(&state->records[offset], 2 + size);
                ++count;
                offset += 2 + size;
            }
        }
        flush();
    }
    for (ENetPeer* peer : connected) {
        if (auto* state = static_cast<tPeerState*>(peer->data)) {
            state->records.clear();
            state->recordCount = 0;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: halden-bare-relay <port> [sync interval ms] [max peers]\n", stderr);
        return 64;
    }
    const uint16_t port = uint16_t(std::atoi(argv[1]));
    const uint16_t interval = uint16_t(argc > 2 ? std::atoi(argv[2]) : 30);
    const size_t maxPeers = size_t(argc > 3 ? std::atoi(argv[3]) : ENET_PROTOCOL_MAXIMUM_PEER_ID);
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });

    if (enet_initialize() != 0)
        return 1;
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = port;
    ENetHost* host = enet_host_create(&address, maxPeers, ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT, 0, 0);
    if (!host || enet_host_compress_with_range_coder(host) != 0) {
        std::fprintf(stderr, "halden-bare-relay: cannot listen on port %u\n", port);
        return 1;
    }
    std::vector<tPeerState> states(host->peerCount);
    std::printf("Bare relay listening on port %u\n", port);
    std::fflush(stdout);

    using tClock = std::chrono::steady_clock;
    tClock::time_point nextPass = tClock::now() + std::chrono::milliseconds(interval);
    while (!g_stop) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextPass - tClock::now()).count();
        ENetEvent event;
        int result = enet_host_service(host, &event, uint32_t(wait > 0 ? wait : 0));
        while (result > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                tPeerState& state = states[size_t(event.peer - host->peers)];
                state = tPeerState();
                event.peer->data = &state;
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                auto* state = static_cast<tPeerState*>(event.peer->data);
                CMemoryStream stream(event.packet->data, event.packet->dataLength);
                CBinaryReader reader(&stream);
                uint32_t magic = 0, id = 0;
                if (state && reader.ReadUInt32(magic) && magic == PACKET_HEADER_MAGIC && reader.ReadUInt32(id)) {
                    const std::span<const uint8_t> body(event.packet->data + PACKET_HEADER_SIZE,
                                                        event.packet->dataLength - PACKET_HEADER_SIZE);
                    if (id == MESSAGE_JOIN_REQUEST && !state->joined) {
                        state->joined = true;
                        Accept(event.peer, int32_t(event.peer - host->peers), interval);
                    } else if (id == MESSAGE_ELEMENT_SYNC) {
                        TakeRecords(*state, body);
                    } else if (id == MESSAGE_QUIT) {
                        enet_peer_disconnect_later(event.peer, 6);
                    }
                }
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                if (auto* state = static_cast<tPeerState*>(event.peer->data))
                    *state = tPeerState();
                event.peer->data = nullptr;
            }
            result = enet_host_check_events(host, &event);
        }
        if (tClock::now() >= nextPass) {
            nextPass += std::chrono::milliseconds(interval);
            Relay(host);
            enet_host_flush(host);
        }
    }
    enet_host_destroy(host);
    enet_deinitialize();
    return 0;
}
