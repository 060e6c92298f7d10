/*
 * These tests check the layer between a transport and the game server. It accepts each raw message
 * through PacketEvent and checks a four-byte magic followed by a little-endian 32-bit id. It then
 * hands the id and the remaining body to INetPlayerEvents, and passes connects and disconnects
 * straight through. Every outgoing call goes through an injected INetSender. The two recording
 * fakes capture each call so the tests can compare exact bytes, flags and peers afterwards.
 */
#include "Network/NetServerCompatibilityShim.h"

#include "Engine/CorvaneStream.h"
#include "Engine/Stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the transport: keeps what the server sent.
class CRecordingSender : public INetSender {
public:
    struct Sent {
        NetPeer peer;
        Bytes bytes;
        ePacketFlags flags;
        uint8_t channel;
        std::vector<NetPeer> peers;
    };

    // Copies the packet's bytes at send time, so later assertions do not depend on how long the
    // Packet lives.
    bool SendPacket(NetPeer peer, const Packet& packet, ePacketPriority, ePacketFlags flags, uint8_t channel) override
    {
        sent.push_back({peer, Bytes(packet.GetData(), packet.GetData() + packet.GetSize()), flags, channel, {}});
        return true;
    }
    bool SendPacketToPeers(std::span<const NetPeer> peers, const Packet& packet, ePacketPriority priority,
                           ePacketFlags flags, uint8_t channel) override
    {
        // Reuses SendPacket so a fan-out leaves one record; that record keeps a default peer and
        // gets the audience list attached afterwards.
        SendPacket(NetPeer{}, packet, priority, flags, channel);
        sent.back().peers.assign(peers.begin(), peers.end());
        return true;
    }
    void DisconnectPeer(NetPeer peer, uint32_t reason) override { disconnected.emplace_back(peer, reason); }
    bool GetPeerIP(NetPeer, CIPAddress& address) override
    {
        // A fixed address for every peer; the last test expects it to print as 127.0.0.1.
        address.SetIPv4(0x0100007F, 1234);
        return true;
    }
    uint32_t GetLastPing(NetPeer) override { return 25; }

    std::vector<Sent> sent;
    std::vector<std::pair<NetPeer, uint32_t>> disconnected;
};

struct Processed {
    NetPeer peer;
    uint32_t id;
    Bytes body;
};

// The server's side of the shim: records every call, reading each body to its end.
class CRecordingPlayers : public INetPlayerEvents {
public:
    // Returns false, refusing the peer, so a test can show that the shim leaves acting on a
    // refusal to the server.
    bool OnPlayerConnect(NetPeer peer) override
    {
        connected.push_back(peer);
        return false;
    }
    void OnPlayerDisconnect(NetPeer peer, uint32_t reason) override { disconnected.emplace_back(peer, reason); }
    void ProcessPacket(NetPeer peer, uint32_t id, CBinaryReader& body) override
    {
        // Drains every remaining byte, so the recorded body is exactly what the shim left after
        // the header, and nothing more.
        Bytes bytes(body.GetRemaining());
        if (!bytes.empty())
            body.Read(bytes.data(), bytes.size());
        processed.push_back({peer, id, bytes});
    }

    std::vector<NetPeer> connected;
    std::vector<std::pair<NetPeer, uint32_t>> disconnected;
    std::vector<Processed> processed;
};

// Hazard: a message shorter than its header, or with another magic, must be dropped without a
// read past its last byte.
TEST(CNetServerCompatibilityShim, ChecksTheHeaderAndHandsOnTheIdAndBody)
{
    CRecordingSender sender;
    CRecordingPlayers players;
    CNetServerCompatibilityShim shim(players, sender);

    struct Case {
        const char* what;
        Bytes message;
        std::optional<uint32_t> processedId;
        Bytes body;
    };
    // Each case is a whole message: 4 magic bytes, then the id in little-endian order, then the
    // body. So 0x2A,0,0,0 gives id 42, and 0x07,0,0,0 followed by 0xAA,0xBB gives id 7 with a
    // two-byte body. The bad cases cover a changed fourth magic byte, lengths 6, 7 and 0, all
    // below the 8-byte header, and text with no header at all.
    const Case cases[] = {
        {"header and empty body", {0x02, 0x34, 0x52, 0x54, 0x2A, 0, 0, 0}, 42, {}},
        {"header and body", {0x02, 0x34, 0x52, 0x54, 0x07, 0, 0, 0, 0xAA, 0xBB}, 7, {0xAA, 0xBB}},
        {"wrong magic", {0x02, 0x34, 0x52, 0x55, 0x2A, 0, 0, 0}, std::nullopt, {}},
        {"6-byte message", {0x02, 0x34, 0x52, 0x54, 0x2A, 0}, std::nullopt, {}},
        {"7-byte message", {0x02, 0x34, 0x52, 0x54, 0x2A, 0, 0}, std::nullopt, {}},
        {"empty message", {}, std::nullopt, {}},
        {"no header at all", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared each round so a case's expectation cannot be met by an earlier case's record.
        players.processed.clear();
        // Heap bytes of exactly the message's size, so any read beyond it is a sanitizer report.
        auto copy = std::make_unique<uint8_t[]>(c.message.size());
        std::copy(c.message.begin(), c.message.end(), copy.get());
        shim.PacketEvent(NetPeer{3}, copy.get(), c.message.size());
        if (!c.processedId) {
            EXPECT_TRUE(players.processed.empty());
            continue;
        }
        ASSERT_EQ(players.processed.size(), 1u);
        EXPECT_EQ(players.processed[0].peer, NetPeer{3});
        EXPECT_EQ(players.processed[0].id, *c.processedId);
        EXPECT_EQ(players.processed[0].body, c.body);
    }
    players.processed.clear();
    // A null buffer that claims 8 bytes must also be dropped rather than read.
    shim.PacketEvent(NetPeer{3}, nullptr, 8);
    EXPECT_TRUE(players.processed.empty());
    EXPECT_TRUE(sender.sent.empty()) << "the shim never answers a message itself";
    EXPECT_TRUE(sender.disconnected.empty()) << "nor disconnects its sender";
}

TEST(CNetServerCompatibilityShim, HandlerThatReadsPastTheBodyGetsFailedReads)
{
    CRecordingSender sender;
    struct Greedy : INetPlayerEvents {
        bool OnPlayerConnect(NetPeer) override { return true; }
        void OnPlayerDisconnect(NetPeer, uint32_t) override {}
        void ProcessPacket(NetPeer, uint32_t, CBinaryReader& reader) override
        {
            // The 2-byte body 0x34,0x12 reads as 0x1234. The next read then finds 0 bytes left.
            readFirst = reader.ReadUInt16(first);
            readBeyond = reader.ReadUInt32(beyond);
            readString = reader.ReadString(text);
        }
        bool readFirst = false;
        // Starts true so that a false afterwards proves the read reported failure, not that it was
        // never run.
        bool readBeyond = true;
        bool readString = true;
        uint16_t first = 0;
        uint32_t beyond = 0;
        std::string text;
    } greedy;
    CNetServerCompatibilityShim shim(greedy, sender);

    // The message is followed in memory by bytes that belong to someone else.
    const Bytes buffer{0x02, 0x34, 0x52, 0x54, 9, 0, 0, 0, 0x34, 0x12, /* next message: */ 0x05, 0x41, 0x42, 0x43};
    // Only 10 of the 14 bytes are given. The 0x05 after them would look like a string length to a
    // reader that ran past the end.
    shim.PacketEvent(NetPeer{1}, buffer.data(), 10);
    EXPECT_TRUE(greedy.readFirst);
    EXPECT_EQ(greedy.first, 0x1234);
    EXPECT_FALSE(greedy.readBeyond);
    // Still 0, so the failed read wrote nothing into its output.
    EXPECT_EQ(greedy.beyond, 0u);
    EXPECT_FALSE(greedy.readString);
}

TEST(CNetServerCompatibilityShim, ConnectAndDisconnectReachTheServerHooks)
{
    CRecordingSender sender;
    CRecordingPlayers players;
    CNetServerCompatibilityShim shim(players, sender);
    shim.OnConnect(NetPeer{4});
    shim.OnDisconnect(NetPeer{4}, 12);
    EXPECT_EQ(players.connected, std::vector<NetPeer>{NetPeer{4}});
    ASSERT_EQ(players.disconnected.size(), 1u);
    EXPECT_EQ(players.disconnected[0], std::make_pair(NetPeer{4}, 12u));
    // The players fake refused this connect by returning false, and still no disconnect reached
    // the sender.
    EXPECT_TRUE(sender.disconnected.empty()) << "a refused connect is the server's to act on, not the shim's";
}

TEST(CNetServerCompatibilityShim, WithAnInjectedSenderEverythingGoesThroughItAndThereIsNoSocket)
{
    CRecordingSender sender;
    CRecordingPlayers players;
    CNetServerCompatibilityShim shim(players, sender);
    // With a sender injected there is no transport. Starting a server must fail, while updating
    // and shutting down must do nothing harmful.
    EXPECT_EQ(shim.GetTransport(), nullptr);
    EXPECT_FALSE(shim.InitAsServer(0, "127.0.0.1", false));
    shim.UpdateNetwork();
    shim.Shutdown();

    // Packet(17) carries id 17. The shim prepends the header, and WriteString puts a length byte
    // of 4 before the characters, giving the 13 bytes expected below.
    Packet reply(17);
    CBinaryWriter(&reply).WriteString("mode");
    EXPECT_TRUE(shim.SendPacket(NetPeer{2}, reply, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    EXPECT_TRUE(shim.SendEveryonePacket(Packet(21), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    const NetPeer audience[] = {NetPeer{2}, NetPeer{5}};
    EXPECT_TRUE(shim.SendPacketToPeers(audience, Packet(20), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    shim.DisconnectPeer(NetPeer{2}, 9);
    CIPAddress address;
    EXPECT_TRUE(shim.GetPeerIP(NetPeer{2}, address));
    EXPECT_EQ(address.ToString(), "127.0.0.1");
    EXPECT_EQ(shim.GetLastPing(NetPeer{2}), 25u);

    ASSERT_EQ(sender.sent.size(), 3u);
    EXPECT_EQ(sender.sent[0].peer, NetPeer{2});
    EXPECT_EQ(sender.sent[0].bytes, (Bytes{0x02, 0x34, 0x52, 0x54, 17, 0, 0, 0, 4, 'm', 'o', 'd', 'e'}));
    // Sending to everyone adds PACKET_FLAG_EVERYONE to the caller's flags.
    EXPECT_EQ(sender.sent[1].flags, PACKET_FLAG_RELIABLE | PACKET_FLAG_EVERYONE);
    EXPECT_EQ(sender.sent[2].peers, (std::vector<NetPeer>{NetPeer{2}, NetPeer{5}}));
    // A peer-list send keeps the caller's flags unchanged and passes the audience on in order.
    EXPECT_EQ(sender.sent[2].flags, PACKET_FLAG_RELIABLE);
    EXPECT_EQ(sender.disconnected, (std::vector<std::pair<NetPeer, uint32_t>>{{NetPeer{2}, 9u}}));
}

} // namespace
