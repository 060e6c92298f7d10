/*
 * Tests CENetServer against loopback ENet clients: sends and receipts on each channel and send
 * mode, counting of queued unreliable packets, sends to everyone and to lists, disconnect reasons,
 * handles kept after a peer leaves, compression, the raw datagram hook, when the network thread
 * runs, shutdown, the event queue limit, binding, and calls made with no host. Most tests connect
 * peers through ConnectOne and then drive both ends with PumpUntil or PumpFor, reading the results
 * from CRecordingSink on the server side and from the client's own received and disconnect lists.
 * TransportModes runs each of its tests twice, once serviced from the main loop and once from the
 * network thread.
 */
#include "NetworkTestSupport.h"

#include "Network/ENetServer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <numeric>

using namespace NetTest;
using namespace std::chrono_literals;

namespace {

// Joins the client's ENetPeer to the handle the server reported for it; serverPeer stays
// default-constructed when the connection never completes, and callers treat that as failure
// through ASSERT_TRUE(pair.serverPeer).
struct ConnectedPair {
    ENetPeer* clientPeer = nullptr;
    NetPeer serverPeer;
};

// Connects one more client peer and waits until the server has reported it.
ConnectedPair ConnectOne(CENetServer& server, CRecordingSink& sink, CLoopbackClient& client, uint32_t data = 0)
{
    ConnectedPair pair;
    // Counting from the current size lets a second call on the same sink wait for its own connect
    // instead of being satisfied by an earlier one.
    const size_t before = sink.connects.size();
    pair.clientPeer = client.Connect(server.GetPort(), data);
    // Waits until both sides agree, the server having reported the connect and the client seeing
    // its peer as connected, so sends right after this return do not race the handshake.
    const bool connected = PumpUntil(server, client, [&] {
        return sink.connects.size() > before && client.IsConnected(pair.clientPeer);
    });
    EXPECT_TRUE(connected) << "the server never reported the connection";
    if (connected)
        pair.serverPeer = sink.connects.back();
    return pair;
}

// Each byte depends on both its position and the seed, so a payload that is truncated, reordered
// or swapped with another case compares unequal; with seed 2 the bytes run 2, 9, 16, ... and wrap
// through uint8_t.
Bytes Pattern(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

class TransportModes : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter goes straight to Initialise's third argument, so true means servicing
    // from the network thread.
    void SetUp() override { ASSERT_TRUE(server.Initialise(0, "127.0.0.1", GetParam())); }

    CRecordingSink sink;
    CENetServer server{&sink};
    CLoopbackClient client{2};
};

INSTANTIATE_TEST_SUITE_P(Servicing, TransportModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NetworkThread" : "MainLoop";
                         });

TEST_P(TransportModes, MessagesRoundTripOnEveryChannelAndSendMode)
{
    const ConnectedPair pair = ConnectOne(server, sink, client);
    ASSERT_TRUE(pair.serverPeer);

    CIPAddress address;
    // The port is compared with the client socket's own local port, so the server must report the
    // remote end of the connection and not its own.
    ASSERT_TRUE(server.GetIPAddress(pair.serverPeer, address));
    EXPECT_EQ(address.ToString(), "127.0.0.1");
    ENetAddress local{};
    ASSERT_EQ(enet_socket_get_address(client.host->socket, &local), 0);
    EXPECT_EQ(address.GetPort(), local.port);
    // After the handshake the ping differs from the value the server returns for a handle it does
    // not know.
    EXPECT_NE(server.GetLastPing(pair.serverPeer), 0xFFFFFFFFu);

    struct Case {
        uint8_t channel;
        ePacketFlags flags;
        size_t length;
    };
    // The cases cover channels 0 to 7, all four combinations of the reliable and unsequenced
    // flags, and a 5000-byte payload.
    const Case cases[] = {
        {0, PACKET_FLAG_RELIABLE, 8},
        {1, PACKET_FLAG_NONE, 40},
        {2, PACKET_FLAG_UNSEQUENCED, 16},
        {7, PACKET_FLAG_RELIABLE | PACKET_FLAG_UNSEQUENCED, 100},
        // Larger than one datagram: fragmented and reassembled by ENet.
        {1, PACKET_FLAG_RELIABLE, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " flags " << c.flags);
        const Bytes up = Pattern(c.length, c.channel);
        // Each case waits for exactly one more message than were already recorded.
        const size_t before = sink.messages.size();
        ASSERT_TRUE(client.Send(pair.clientPeer, up, c.channel));
        ASSERT_TRUE(PumpUntil(server, client, [&] { return sink.messages.size() > before; }));
        EXPECT_EQ(sink.messages.back().peer, pair.serverPeer);
        EXPECT_EQ(sink.messages.back().bytes, up);

        const Bytes down = Pattern(c.length, uint8_t(c.channel + 100));
        // Clearing first makes received[0] this case's reply and not one left over from an earlier
        // case.
        client.received.clear();
        // Seeding with channel + 100 keeps the downstream bytes different from the upstream bytes
        // of the same case.
        ASSERT_TRUE(server.SendPacket(pair.serverPeer, *MakePacket(down), PACKET_PRIORITY_LOW, c.flags, c.channel));
        ASSERT_TRUE(PumpUntil(server, client, [&] { return !client.received.empty(); }));
        EXPECT_EQ(client.received[0].channel, c.channel);
        EXPECT_EQ(client.received[0].bytes, down);
    }
}

TEST_P(TransportModes, UnreliablePacketsToOnePeerCountAsQueuedUntilTheyLeave)
{
    const ConnectedPair pair = ConnectOne(server, sink, client);
    ASSERT_TRUE(pair.serverPeer);
    EXPECT_EQ(server.GetQueuedUnreliableCount(pair.serverPeer), 0u);

    // Two sequenced unreliable packets and one unsequenced one, all to this peer on channel 1; all
    // three are expected in the count.
    for (uint8_t i = 0; i < 3; ++i)
        ASSERT_TRUE(server.SendPacket(pair.serverPeer, *MakePacket({i}), PACKET_PRIORITY_LOW,
                                      i == 2 ? PACKET_FLAG_UNSEQUENCED : PACKET_FLAG_NONE, 1));
    // Reliable data and sends to a list are not sync to one peer, and are not counted.
    ASSERT_TRUE(server.SendPacket(pair.serverPeer, *MakePacket({9}), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    const NetPeer peers[] = {pair.serverPeer};
    ASSERT_TRUE(server.SendPacketToPeers(peers, *MakePacket({8}), PACKET_PRIORITY_LOW, PACKET_FLAG_NONE, 2));
    // Without the thread nothing leaves before the next Update; the thread may have sent some already.
    if (GetParam())
        EXPECT_LE(server.GetQueuedUnreliableCount(pair.serverPeer), 3u);
    else
        EXPECT_EQ(server.GetQueuedUnreliableCount(pair.serverPeer), 3u);

    // Five packets in all reach the client: the three unreliable ones, the reliable one and the
    // one sent to a list.
    ASSERT_TRUE(PumpUntil(server, client, [&] { return client.received.size() >= 5; }));
    // The count falls to zero once the packets have actually left, whichever side serviced the
    // host.
    EXPECT_TRUE(PumpUntil(server, client, [&] { return server.GetQueuedUnreliableCount(pair.serverPeer) == 0; }));
    EXPECT_EQ(server.GetQueuedUnreliableCount(NetPeer{12345}), 0u) << "an unknown peer has nothing queued";
}

TEST_P(TransportModes, SendToEveryoneReachesEveryConnectedPeer)
{
    const ConnectedPair first = ConnectOne(server, sink, client);
    const ConnectedPair second = ConnectOne(server, sink, client);
    ASSERT_TRUE(first.serverPeer && second.serverPeer);

    const Bytes news{1, 2, 3};
    // A single reliable send on channel 0 that both connected peers should receive once each.
    ASSERT_TRUE(server.SendEveryonePacket(*MakePacket(news), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    ASSERT_TRUE(PumpUntil(server, client, [&] { return client.received.size() >= 2; }));
    // Extra pumping after two arrivals leaves time for a duplicate to show before the exact count
    // is checked.
    PumpFor(server, client, 50);
    ASSERT_EQ(client.received.size(), 2u);
    // Different client peers prove that each connection got its own copy and that one peer did not
    // get two.
    EXPECT_NE(client.received[0].peer, client.received[1].peer);
    EXPECT_EQ(client.received[0].bytes, news);
    EXPECT_EQ(client.received[1].bytes, news);
}

TEST_P(TransportModes, SendToPeersReachesExactlyTheListedPeersThatAreStillConnected)
{
    CLoopbackClient clients{3};
    const ConnectedPair first = ConnectOne(server, sink, clients);
    const ConnectedPair second = ConnectOne(server, sink, clients);
    const ConnectedPair third = ConnectOne(server, sink, clients);
    ASSERT_TRUE(first.serverPeer && second.serverPeer && third.serverPeer);

    // Nothing is pumped after this call, so the only thing checked is that an empty list still
    // reports success.
    EXPECT_TRUE(server.SendPacketToPeers({}, *MakePacket({0}), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0))
        << "an empty list sends nothing and is no failure";
    const Bytes news{5, 6, 7};
    // Hazard: the everyone bit on a list must not widen the send to every connected peer.
    const NetPeer listed[] = {first.serverPeer, NetPeer{9999}, third.serverPeer};
    ASSERT_TRUE(server.SendPacketToPeers(listed, *MakePacket(news), PACKET_PRIORITY_LOW,
                                         PACKET_FLAG_RELIABLE | PACKET_FLAG_EVERYONE, 2));
    ASSERT_TRUE(PumpUntil(server, clients, [&] { return clients.received.size() >= 2; }));
    PumpFor(server, clients, 50);
    ASSERT_EQ(clients.received.size(), 2u);
    // Arrival order across peers is not fixed, so both sides are sorted before the sets are
    // compared.
    std::vector<ENetPeer*> reached;
    for (const auto& received : clients.received) {
        EXPECT_EQ(received.bytes, news);
        EXPECT_EQ(received.channel, 2);
        reached.push_back(received.peer);
    }
    std::sort(reached.begin(), reached.end());
    std::vector<ENetPeer*> expected{first.clientPeer, third.clientPeer};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reached, expected) << "the unlisted peer and the unknown handle get nothing";
}

TEST_P(TransportModes, DisconnectReasonsReachTheOtherSide)
{
    const ConnectedPair leaving = ConnectOne(server, sink, client);
    const ConnectedPair kicked = ConnectOne(server, sink, client);
    ASSERT_TRUE(leaving.serverPeer && kicked.serverPeer);

    // The client leaves with data 12345, which the sink should report against the same server
    // handle.
    enet_peer_disconnect(leaving.clientPeer, 12345);
    ASSERT_TRUE(PumpUntil(server, client, [&] { return !sink.disconnects.empty(); }));
    EXPECT_EQ(sink.disconnects[0], std::make_pair(leaving.serverPeer, 12345u));

    server.Disconnect(kicked.serverPeer, 13);
    // At least two client disconnects are awaited because the earlier leaving peer is recorded in
    // the same list.
    ASSERT_TRUE(PumpUntil(server, client, [&] { return client.disconnects.size() >= 2; }));
    EXPECT_EQ(client.disconnects.back(), std::make_pair(kicked.clientPeer, 13u));
    // The server reports the kicked peer as well, once the client's side of the disconnect has
    // come back.
    ASSERT_TRUE(PumpUntil(server, client, [&] { return sink.disconnects.size() == 2; }));
    EXPECT_EQ(sink.disconnects[1].first, kicked.serverPeer);
    EXPECT_EQ(server.GetPeerCount(), 0u);
}

// Hazard: ENet reuses peer slots, so a handle kept for a departed client must not reach the next
// client in that slot (messages, kicks and pings meant for the old one).
TEST_P(TransportModes, HandleOfADepartedPeerReachesNoOneWhenItsSlotIsReused)
{
    const ConnectedPair old = ConnectOne(server, sink, client);
    ASSERT_TRUE(old.serverPeer);
    enet_peer_disconnect(old.clientPeer, 1);
    // Waiting for the server to report the departure lets the next connect take the freed slot.
    ASSERT_TRUE(PumpUntil(server, client, [&] { return sink.disconnects.size() == 1; }));

    const ConnectedPair fresh = ConnectOne(server, sink, client);
    ASSERT_TRUE(fresh.serverPeer);
    // Even when the slot is reused, the new connection gets a handle that differs from the old
    // one.
    EXPECT_NE(fresh.serverPeer, old.serverPeer);

    // A send to the old handle still reports success, yet the checks below show that it delivers
    // nothing.
    EXPECT_TRUE(server.SendPacket(old.serverPeer, *MakePacket({0xDE, 0xAD}), PACKET_PRIORITY_LOW,
                                  PACKET_FLAG_RELIABLE, 0));
    server.Disconnect(old.serverPeer, 13);
    // A stale handle gets the same ping value and failed address lookup as a handle the server
    // never knew.
    EXPECT_EQ(server.GetLastPing(old.serverPeer), 0xFFFFFFFFu);
    CIPAddress address;
    EXPECT_FALSE(server.GetIPAddress(old.serverPeer, address));

    // Reliable and on one channel, so a stale packet would arrive before this one.
    const Bytes marker{0x4D};
    ASSERT_TRUE(server.SendPacket(fresh.serverPeer, *MakePacket(marker), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    ASSERT_TRUE(PumpUntil(server, client, [&] { return !client.received.empty(); }));
    // Extra pumping gives a stray packet or kick time to arrive before the exact count and
    // connection state are checked.
    PumpFor(server, client, 100);
    ASSERT_EQ(client.received.size(), 1u);
    EXPECT_EQ(client.received[0].bytes, marker);
    EXPECT_TRUE(client.IsConnected(fresh.clientPeer));
    EXPECT_EQ(sink.disconnects.size(), 1u);
}

TEST(ENetServer, CompressionPacksWhatTheServerSendsAndTheServerUnpacksWhatClientsPacked)
{
    // Each mode gets a fresh server. Only the server's compression setting changes; the client
    // compresses in both rounds, so the server must unpack client data either way.
    for (const bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "server compression on" : "server compression off");
        CRecordingSink sink;
        CENetServer server(&sink);
        ASSERT_TRUE(server.Initialise(0, "127.0.0.1", false));
        server.SetCompression(compress);
        CLoopbackClient client;
        const ConnectedPair pair = ConnectOne(server, sink, client);
        ASSERT_TRUE(pair.serverPeer);

        // 4000 identical bytes compress well, so a quarter of the payload, 1000 bytes, is a
        // threshold that only compressed traffic stays under.
        const Bytes payload(4000, 'a');
        const enet_uint32 sentBefore = client.host->totalSentData;
        ASSERT_TRUE(client.Send(pair.clientPeer, payload));
        ASSERT_TRUE(PumpUntil(server, client, [&] { return !sink.messages.empty(); }));
        EXPECT_EQ(sink.messages[0].bytes, payload);
        // totalSentData also counts ENet's headers, yet still stays under 1000 bytes when the
        // payload is compressed.
        EXPECT_LT(client.host->totalSentData - sentBefore, payload.size() / 4) << "the client did not compress";

        const enet_uint32 receivedBefore = client.host->totalReceivedData;
        ASSERT_TRUE(server.SendPacket(pair.serverPeer, *MakePacket(payload), PACKET_PRIORITY_LOW,
                                      PACKET_FLAG_RELIABLE, 0));
        ASSERT_TRUE(PumpUntil(server, client, [&] { return !client.received.empty(); }));
        EXPECT_EQ(client.received[0].bytes, payload);
        const enet_uint32 wireBytes = client.host->totalReceivedData - receivedBefore;
        if (compress)
            EXPECT_LT(wireBytes, payload.size() / 4);
        else
            EXPECT_GE(wireBytes, payload.size());
    }
}

TEST(ENetServer, OnlyDatagramsBeginningFFFFAreOfferedToTheSinkAndTheRestGoToENet)
{
    CRecordingSink sink;
    // Passing the sink a second time is what makes it the receiver of raw datagrams in this test.
    CENetServer server(&sink, &sink);
    ASSERT_TRUE(server.Initialise(0, "127.0.0.1", false));
    CLoopbackClient client;

    // A plain UDP socket sends bytes that bypass ENet's framing; the 200 ms receive timeout makes
    // recv return an error for unanswered cases instead of blocking.
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    timeval wait{0, 200 * 1000};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server.GetPort());

    struct Case {
        const char* what;
        Bytes datagram;
        bool accept;
        bool offered;
    };
    // Only datagrams whose first two bytes are both 0xFF are offered to the sink, and a single
    // 0xFF byte is not enough; accept sets whether the sink takes the datagram and answers it.
    const Case cases[] = {
        {"query request", {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 0}, true, true},
        {"two bytes FF FF", {0xFF, 0xFF}, true, true},
        {"declined by the sink, then left to ENet", {0xFF, 0xFF, 0x00, 0x01}, false, true},
        {"one byte FF", {0xFF}, true, false},
        {"FF FE", {0xFF, 0xFE, 0x00, 0x00}, true, false},
        {"FE FF", {0xFE, 0xFF, 0x00, 0x00}, true, false},
        {"ENet-like garbage", {0x8F, 0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag is set before sending, so the sink's answer to this datagram follows this case.
        sink.acceptDatagrams = c.accept;
        const size_t before = sink.DatagramCount();
        ASSERT_EQ(sendto(udp, c.datagram.data(), c.datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(c.datagram.size()));
        if (c.offered) {
            ASSERT_TRUE(PumpUntil(server, client, [&] { return sink.DatagramCount() > before; }));
            // The datagram list is read under the sink's lock, the same lock DatagramCount uses.
            std::lock_guard<std::mutex> guard(sink.datagramLock);
            EXPECT_EQ(sink.datagrams.back(), c.datagram);
        } else {
            PumpFor(server, client, 50);
            EXPECT_EQ(sink.DatagramCount(), before);
        }
        uint8_t reply[64];
        // An accepted datagram gets the sink's configured reply; in every other case recv runs
        // into the 200 ms timeout and returns a negative value.
        const ssize_t got = recv(udp, reply, sizeof reply, 0);
        if (c.offered && c.accept)
            EXPECT_EQ(Bytes(reply, reply + std::max<ssize_t>(got, 0)), sink.datagramReply);
        else
            EXPECT_LT(got, 0) << "nothing answers a datagram that the sink did not take";
    }
    close(udp);

    // ENet digested what it was given and still serves clients.
    const ConnectedPair pair = ConnectOne(server, sink, client);
    ASSERT_TRUE(pair.serverPeer);
    ASSERT_TRUE(client.Send(pair.clientPeer, {9}));
    EXPECT_TRUE(PumpUntil(server, client, [&] { return !sink.messages.empty(); }));
}

TEST(ENetServer, NetworkThreadRunsOnlyWhilePeersAreConnectedAndOnlyWhenMultithreaded)
{
    for (const bool multithreaded : {true, false}) {
        SCOPED_TRACE(multithreaded ? "multithreaded" : "single-threaded");
        CRecordingSink sink;
        CENetServer server(&sink);
        ASSERT_TRUE(server.Initialise(0, "127.0.0.1", multithreaded));
        CLoopbackClient client;
        const int expected = multithreaded ? 1 : 0;
        // No network thread exists before any peer connects, in either mode.
        EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);

        // Two rounds show that the thread starts again after it has stopped with the last peer.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first connect" : "reconnect");
            const ConnectedPair pair = ConnectOne(server, sink, client);
            ASSERT_TRUE(pair.serverPeer);
            EXPECT_EQ(server.IsNetworkThreadRunning(), multithreaded);
            EXPECT_EQ(CountThreadsNamed("NetworkThread"), expected);

            enet_peer_disconnect(pair.clientPeer, 0);
            // Both sides must see the disconnect before the thread is expected to have stopped.
            ASSERT_TRUE(PumpUntil(server, client, [&] {
                return server.GetPeerCount() == 0 && client.disconnects.size() == size_t(round + 1);
            }));
            EXPECT_FALSE(server.IsNetworkThreadRunning());
            EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);
        }
    }
}

// Hazard: a network thread that outlives its owner's teardown calls into freed memory.
TEST(ENetServer, ShutdownStopsTheNetworkThreadForGoodAndOffersNoMoreDatagrams)
{
    CRecordingSink sink;
    CENetServer server(&sink, &sink);
    ASSERT_TRUE(server.Initialise(0, "127.0.0.1", true));
    CLoopbackClient client{2};
    const ConnectedPair first = ConnectOne(server, sink, client);
    ASSERT_TRUE(first.serverPeer);
    ASSERT_TRUE(server.IsNetworkThreadRunning());

    // Shutdown stops the thread even though a peer is still connected.
    server.Shutdown();
    EXPECT_FALSE(server.IsNetworkThreadRunning());
    EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);

    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server.GetPort());
    // The same query the datagram test shows being offered; after Shutdown it must not reach the
    // sink.
    const uint8_t query[] = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 0};
    ASSERT_EQ(sendto(udp, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(sizeof query));
    close(udp);

    // Update still services the host, on this thread, and a new peer starts no thread.
    const ConnectedPair second = ConnectOne(server, sink, client);
    ASSERT_TRUE(second.serverPeer);
    EXPECT_FALSE(server.IsNetworkThreadRunning());
    // Checked after connecting, by which time the server has serviced the socket the query arrived
    // on.
    EXPECT_EQ(sink.DatagramCount(), 0u);
    // The first peer is still connected, so the send goes through and arrives.
    ASSERT_TRUE(server.SendPacket(first.serverPeer, *MakePacket({3}), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    EXPECT_TRUE(PumpUntil(server, client, [&] { return !client.received.empty(); }));
}

TEST(ENetServer, PacketSentWhileTheNetworkThreadRunsLeavesWithoutWaitingForUpdate)
{
    CRecordingSink sink;
    CENetServer server(&sink);
    ASSERT_TRUE(server.Initialise(0, "127.0.0.1", true));
    CLoopbackClient client;
    const ConnectedPair pair = ConnectOne(server, sink, client);
    ASSERT_TRUE(server.IsNetworkThreadRunning());

    ASSERT_TRUE(server.SendPacket(pair.serverPeer, *MakePacket({7}), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    // Only the client is serviced here, with no server Update, so delivery within 2 s must come
    // from the network thread.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (client.received.empty() && std::chrono::steady_clock::now() < deadline) {
        client.Service();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(client.received.size(), 1u);
}

// Hazard: a connect (which starts the network thread) and a disconnect (which joins it) handled in
// one servicing pass while the host lock is held would wait for a thread that waits for that lock.
TEST(ENetServer, PeerThatConnectsAndLeavesWithinOnePassDoesNotDeadlock)
{
    CRecordingSink sink;
    CENetServer server(&sink);
    ASSERT_TRUE(server.Initialise(0, "127.0.0.1", true));
    CLoopbackClient client;
    CWatchdog watchdog(20s, "connect and disconnect in one pass");

    ENetPeer* peer = client.Connect(server.GetPort());
    // Step both sides by hand so that the client's acknowledgement and its disconnect reach the
    // server before it services again.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Servicing both ends by hand with short sleeps lets the client reach the connected state
    // while the server has not yet reported the connect, as the check below confirms.
    while (!client.IsConnected(peer) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
        server.Update();
        std::this_thread::sleep_for(2ms);
        client.Service();
    }
    ASSERT_TRUE(client.IsConnected(peer));
    ASSERT_TRUE(sink.connects.empty());
    // The disconnect is flushed and given 20 ms to arrive, so that the acknowledgement and the
    // disconnect are both waiting at the server together.
    enet_peer_disconnect(peer, 77);
    enet_host_flush(client.host);
    std::this_thread::sleep_for(20ms);

    // This single Update handles both the connect and the disconnect; it must return, report both
    // events and leave no thread running.
    server.Update();
    ASSERT_EQ(sink.connects.size(), 1u);
    ASSERT_EQ(sink.disconnects.size(), 1u);
    EXPECT_EQ(sink.disconnects[0], std::make_pair(sink.connects[0], 77u));
    EXPECT_EQ(server.GetPeerCount(), 0u);
    EXPECT_FALSE(server.IsNetworkThreadRunning());
}

TEST(ENetServer, StormOfRapidConnectsAndDisconnectsLeavesNoPeersNoThreadAndAWorkingServer)
{
    CRecordingSink sink;
    CENetServer server(&sink);
    ASSERT_TRUE(server.Initialise(0, "127.0.0.1", true));
    const uint16_t port = server.GetPort();
    constexpr int StormSize = 200;
    CWatchdog watchdog(120s, "the connect storm");

    // The storm runs on its own thread, like real clients; this thread is the server's main loop.
    std::atomic<bool> stormDone{false};
    std::atomic<int> stormConnects{0};
    std::thread storm([&] {
        CLoopbackClient client(16);
        int started = 0;
        int finished = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (finished < StormSize && std::chrono::steady_clock::now() < deadline) {
            // At most eight connects are in flight at once; if Connect fails, the loop stops
            // starting new ones and goes on to service events.
            while (started < StormSize && started - finished < 8) {
                if (!client.Connect(port, uint32_t(started)))
                    break;
                ++started;
            }
            ENetEvent event;
            // The 1 ms timeout drains the events that are ready without stalling the loop.
            while (enet_host_service(client.host, &event, 1) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT) {
                    ++stormConnects;
                    // The acknowledgement goes out first (a disconnect drops it), so the server
                    // sees the connect and the disconnect close together.
                    enet_host_flush(client.host);
                    // Leave at once: half gracefully, half without waiting for an answer.
                    if (event.peer->connectID % 2 == 0) {
                        enet_peer_disconnect(event.peer, 6);
                    } else {
                        enet_peer_disconnect_now(event.peer, 6);
                        // enet_peer_disconnect_now raises no disconnect event on this side, so the
                        // client is counted as finished here.
                        ++finished;
                    }
                } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                    ++finished;
                } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    enet_packet_destroy(event.packet);
                }
            }
        }
        stormDone = true;
    });

    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        server.Update();
        // The loop stops only once the storm is done, no peers remain, every reported connect has
        // a matching disconnect and the server has seen at least as many connects as the clients
        // did.
        if (stormDone && server.GetPeerCount() == 0 && sink.disconnects.size() == sink.connects.size() &&
            sink.connects.size() >= size_t(stormConnects.load()))
            break;
        std::this_thread::sleep_for(1ms);
    }
    storm.join();

    EXPECT_EQ(stormConnects.load(), StormSize);
    EXPECT_EQ(sink.connects.size(), size_t(StormSize));
    EXPECT_EQ(sink.disconnects.size(), sink.connects.size());
    EXPECT_EQ(server.GetPeerCount(), 0u);
    EXPECT_FALSE(server.IsNetworkThreadRunning());
    EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);

    // A fresh client afterwards shows the server still accepts and receives.
    CLoopbackClient late;
    const ConnectedPair pair = ConnectOne(server, sink, late);
    ASSERT_TRUE(pair.serverPeer);
    ASSERT_TRUE(late.Send(pair.clientPeer, {1, 2}));
    EXPECT_TRUE(PumpUntil(server, late, [&] { return !sink.messages.empty(); }));
}

// Hazard: a main loop that falls behind must not let the network thread queue received data
// without limit; what waits stays with ENet and arrives later, complete and in order.
TEST(ENetServer, EventQueueStaysWithinItsLimitWhileTheMainLoopIsBehindAndLosesNothing)
{
    CRecordingSink sink;
    CENetServer server(&sink);
    ASSERT_TRUE(server.Initialise(0, "127.0.0.1", true));
    // At most 8 queued events; 1 << 20 is 1,048,576, far above what 100 two-byte messages need, so
    // only the first limit can bind here.
    server.SetEventQueueLimits(8, 1 << 20);
    CLoopbackClient client;
    const ConnectedPair pair = ConnectOne(server, sink, client);
    ASSERT_TRUE(server.IsNetworkThreadRunning());

    constexpr uint32_t Count = 100;
    for (uint32_t i = 0; i < Count; ++i)
        ASSERT_TRUE(client.Send(pair.clientPeer, {uint8_t(i), uint8_t(i >> 8)}));
    size_t mostQueued = 0;
    const auto until = std::chrono::steady_clock::now() + 300ms;
    // For 300 ms only the client is serviced and Update is never called, so received data builds
    // up in the server's queue, and the peak is recorded.
    while (std::chrono::steady_clock::now() < until) {
        client.Service();
        mostQueued = std::max(mostQueued, server.GetQueuedEventCount());
        std::this_thread::sleep_for(2ms);
    }
    // A peak above zero shows the thread did queue events, and a peak of at most 8 shows the limit
    // held.
    EXPECT_GT(mostQueued, 0u);
    EXPECT_LE(mostQueued, 8u);

    // Once Update runs, all 100 messages must arrive, in the order they were sent.
    ASSERT_TRUE(PumpUntil(server, client, [&] { return sink.messages.size() >= Count; }));
    for (uint32_t i = 0; i < Count; ++i)
        EXPECT_EQ(sink.messages[i].bytes, (Bytes{uint8_t(i), uint8_t(i >> 8)}));
}

TEST(ENetServer, InitialiseResolvesBindAddressesAndReportsWhatCannotBeBound)
{
    struct Case {
        const char* bindAddress;
        bool succeeds;
    };
    const Case cases[] = {
        {"", true},
        {"127.0.0.1", true},
        {"localhost", true},
        {"256.1.2.3", false},
        {"not a host name!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bindAddress);
        CRecordingSink sink;
        CENetServer server(&sink);
        EXPECT_EQ(server.Initialise(0, c.bindAddress, false), c.succeeds);
        // The port reads nonzero only after a successful bind to port 0.
        EXPECT_EQ(server.GetPort() != 0, c.succeeds);
    }

    CRecordingSink sink;
    CENetServer first(&sink);
    ASSERT_TRUE(first.Initialise(0, "127.0.0.1", false));
    CENetServer second(&sink);
    // Asking a second server for the first server's port must fail, since the port is already
    // bound.
    EXPECT_FALSE(second.Initialise(first.GetPort(), "127.0.0.1", false)) << "the port is taken";
}

TEST(ENetServer, WithoutAHostSendsFailAndLookupsKnowNoPeer)
{
    CRecordingSink sink;
    CENetServer server(&sink);
    // Without Initialise there is no host, so both sends fail.
    EXPECT_FALSE(server.SendPacket(NetPeer{1}, Packet(5), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    EXPECT_FALSE(server.SendEveryonePacket(Packet(5), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    EXPECT_EQ(server.GetLastPing(NetPeer{}), 0xFFFFFFFFu);
    // Disconnect and Update with no host must return quietly and leave the peer count at zero.
    server.Disconnect(NetPeer{1}, 1);
    server.Update();
    EXPECT_EQ(server.GetPeerCount(), 0u);
}

} // namespace
