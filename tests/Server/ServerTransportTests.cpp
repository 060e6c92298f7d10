// The server on the real transport: the game port opens only once the server has all its parts,
// and tearing the server down while its network thread is busy (peers connecting, joining and
// sending, query datagrams arriving) is clean.

#include "Network/NetworkTestSupport.h"

#include "RovaServer.h"
#include "ServerStartup.h"

#include "Engine/Context.h"
#include "Multiplayer/MessageIds.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace NetTest;
using namespace std::chrono_literals;

namespace {

Bytes JoinRequest(const std::string& nickname)
{
    Packet message(MESSAGE_JOIN_REQUEST);
    CBinaryWriter writer(&message);
    writer.WriteUInt32(0);
    const uint32_t version[4] = {1, 0, 0, 0};
    writer.WriteUInt32(version, 4);
    writer.WriteString("");
    writer.WriteUInt16(uint16_t(nickname.size()));
    writer.Write(nickname.data(), nickname.size());
    writer.WriteUInt8(1);
    return ToBytes(message);
}

// Keeps `count` peers connected and talking until told to stop: each joins once it is connected,
// then sends a chat-sized message and a message without a header every pass; a peer that is
// refused or dropped connects again.
void RunPeers(uint16_t port, size_t count, const std::atomic<bool>& stop, std::atomic<size_t>& joined)
{
    CLoopbackClient client(count);
    std::vector<ENetPeer*> peers;
    for (size_t i = 0; i < count; ++i)
        peers.push_back(client.Connect(port));
    std::vector<bool> asked(count, false);
    while (!stop.load()) {
        client.Service();
        for (size_t i = 0; i < count; ++i) {
            if (!client.IsConnected(peers[i])) {
                if (peers[i]->state == ENET_PEER_STATE_DISCONNECTED) {
                    peers[i] = client.Connect(port);
                    asked[i] = false;
                }
                continue;
            }
            if (!asked[i]) {
                asked[i] = client.Send(peers[i], JoinRequest("Peer" + std::to_string(i)));
                continue;
            }
            client.Send(peers[i], {0x02, 0x34, 0x52, 0x54, 6, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}, 0,
                        ENET_PACKET_FLAG_UNSEQUENCED);
            client.Send(peers[i], {0xAB, 0xCD}, 1, 0);
        }
        for (const auto& received : client.received) {
            if (received.bytes.size() >= 8 && received.bytes[4] == MESSAGE_CLIENT_LIST)
                joined.fetch_add(1);
        }
        client.received.clear();
        std::this_thread::sleep_for(1ms);
    }
}

// Sends query-shaped datagrams (FF FF first) as fast as the socket takes them.
void RunDatagrams(uint16_t port, const std::atomic<bool>& stop)
{
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    if (udp < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const uint8_t query[] = {0xFF, 0xFF, 'Q', 'G', 'P', 0, 1, 1, 0x0F, 0x7F, 0, 3};
    while (!stop.load()) {
        sendto(udp, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(200us);
    }
    close(udp);
}

} // namespace

// Hazard: a join accepted without the element manager would reach through a null pointer.
TEST(ServerTransport, TheGamePortStaysClosedUntilTheElementManagerIsHandedOver)
{
    Context context;
    context.SetConsole(nullptr);
    GGlobal.m_pContext = &context;
    {
        CRovaServer server;
        EXPECT_FALSE(server.InitAsServer(0, "127.0.0.1", false));
        EXPECT_EQ(server.GetNetwork().GetTransport()->GetPort(), 0);
        AttachGameManager(server);
        EXPECT_TRUE(server.InitAsServer(0, "127.0.0.1", false));
        EXPECT_NE(server.GetNetwork().GetTransport()->GetPort(), 0);
    }
    GGlobal.m_pContext = nullptr;
}

// Hazard: the server used to be the transport, so the network thread stopped only after the
// server's own state was gone and could offer a datagram to a half-destroyed server.
TEST(ServerTransport, DestroyingTheServerWhileTheNetworkThreadIsBusyIsClean)
{
    Context context;
    context.SetConsole(nullptr);
    GGlobal.m_pContext = &context;
    CWatchdog watchdog(60s, "server shutdown under load");

    auto server = std::make_unique<CRovaServer>();
    AddScriptEngines(*server);
    AttachGameManager(*server);
    server->CreateConsoleClient();
    ASSERT_TRUE(server->InitAsServer(0, "127.0.0.1", true));
    const uint16_t port = server->GetNetwork().GetTransport()->GetPort();

    std::atomic<bool> stop{false};
    std::atomic<size_t> joined{0};
    std::thread peers(RunPeers, port, size_t(8), std::cref(stop), std::ref(joined));
    std::thread datagrams(RunDatagrams, port, std::cref(stop));

    // Busy for certain: the thread runs, clients have joined, and datagrams reach the query
    // handler on the network thread.
    const uint64_t datagramsBefore = server->GetQueryHandler().GetDatagramCount();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool busy = false;
    while (!busy && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(server->ProcessFrame());
        busy = server->GetNetwork().GetTransport()->IsNetworkThreadRunning() && joined.load() >= 2 &&
               server->GetQueryHandler().GetDatagramCount() > datagramsBefore + 20;
    }
    EXPECT_TRUE(busy) << "joined " << joined.load() << ", datagrams "
                      << server->GetQueryHandler().GetDatagramCount() - datagramsBefore;
    EXPECT_GE(CountThreadsNamed("NetworkThread"), 1);

    server.reset();
    EXPECT_EQ(CountThreadsNamed("NetworkThread"), 0);
    stop = true;
    peers.join();
    datagrams.join();
    GGlobal.m_pContext = nullptr;
}
