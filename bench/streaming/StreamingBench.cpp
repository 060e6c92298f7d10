// Streaming and sync passes of the element manager, measured without sockets: a transport that
// only counts bytes, clients with players, elements spread over a square map. The grid and the
// rule run over every slot see identical worlds in the same run.

#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Engine/Scripting.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetMachines.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/NetSender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using namespace Corvane3D;

namespace {

// Builds networked worlds with no sockets and times their streaming and sync passes: a sender that
// only counts messages and bytes, a CNetObjectMgr, 255 or 127 client machines each driving a
// player, and dummy elements at seeded random positions on a square map. Each table row builds the
// same world twice, once with the GRID streaming index and once with DIRECT, and compares the
// message counts of their first passes as a cross-check. The counters in the sender are shared
// state: MeasureStreaming reads them after the first pass of a fresh world, and SyncFigures zeroes
// them after streaming so they hold only sync traffic.
class CCountingSender : public INetSender {
public:
    bool SendPacket(NetPeer, const Packet& packet, ePacketPriority, ePacketFlags, uint8_t) override
    {
        bytes += packet.GetSize();
        ++messages;
        return true;
    }
    bool SendPacketToPeers(std::span<const NetPeer> peers, const Packet& packet, ePacketPriority, ePacketFlags,
                           uint8_t) override
    {
        // Counts the packet once per peer, so a 100-byte packet to 3 peers adds 300 bytes and 3
        // messages, the same as three single sends.
        bytes += packet.GetSize() * peers.size();
        messages += peers.size();
        return true;
    }
    void DisconnectPeer(NetPeer, uint32_t) override {}
    bool GetPeerIP(NetPeer, CIPAddress&) override { return false; }
    uint32_t GetLastPing(NetPeer) override { return 0; }

    size_t bytes = 0;
    size_t messages = 0;
};

// A dummy-like element with a position and a 24-byte sync record (position and rotation).
class CBenchElement : public CNetObject {
public:
    CBenchElement(CNetObjectMgr* manager, int32_t type, CVector3D where) : CNetObject(manager), position(where)
    {
        SetType(type);
    }
    bool SetPosition(const CVector3D& value) override
    {
        position = value;
        return true;
    }
    bool GetPosition(CVector3D& value) const override
    {
        value = position;
        return true;
    }
    bool WriteSyncPacket(CBinaryWriter& writer) override
    {
        return writer.WriteSingle(position.x) && writer.WriteSingle(position.y) && writer.WriteSingle(position.z) &&
               writer.WriteSingle(0.0f) && writer.WriteSingle(0.0f) && writer.WriteSingle(0.0f) &&
               CNetObject::WriteSyncPacket(writer);
    }

    CVector3D position;
};

// side is the map's edge length; streamIn and streamOut are the per-element streaming distances,
// and streamIn also serves as the grid cell size.
struct tWorldPlan {
    size_t clients;
    size_t elements;
    float side;
    float streamIn;
    float streamOut;
};

// One manager with its clients and elements; the same seed gives the same world.
struct CWorld {
    // Placement draws x then y from one generator in a fixed order, so the same plan and seed give
    // identical positions whatever index is chosen.
    CWorld(const tWorldPlan& plan, CNetObjectMgr::eStreamingIndex index, uint32_t seed)
    {
        manager.SetStreamingIndex(index);
        manager.SetStreamingCellSize(plan.streamIn);
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> coordinate(0.0f, plan.side);
        auto place = [&](int32_t type) {
            auto element =
                MakeStrong<CBenchElement>(&manager, type, CVector3D(coordinate(random), coordinate(random), 0.0f));
            element->SetStreamInDistance(plan.streamIn);
            element->SetStreamOutDistance(plan.streamOut);
            element->SetNetFlag(NETOBJECT_FIND_SYNCER, false);
            element->SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
            manager.RegisterNetObject(element);
            return element;
        };
        // Players are placed first, one per client; the loop below then adds dummies until the
        // manager's element count reaches plan.elements.
        for (size_t slot = 0; slot < plan.clients; ++slot) {
            auto client = MakeStrong<CNetMachine>(&manager);
            client->SetIndex(int32_t(slot));
            client->SetPeer(NetPeer{slot + 1});
            client->SetJoined(true);
            machines.SetMachine(int32_t(slot), client);
            client->SetPlayer(place(ELEMENT_PLAYER).Get());
            clients.push_back(client.Get());
        }
        while (manager.GetElementCount() < plan.elements)
            place(ELEMENT_DUMMY);
    }
    // Objects are destroyed before the machines are released.
    ~CWorld()
    {
        manager.DestroyAllObjects();
        machines.ReleaseAll();
    }

    // Per client, creates what has come within range for both type ranges, then deletes what is
    // beyond range, all between Begin and End.
    void StreamingPass()
    {
        manager.BeginStreamingPass();
        for (CNetMachine* client : clients) {
            manager.CreateObjectsAsNeeded(client, ELEMENT_VEHICLE);
            manager.CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
            manager.DeleteFarAwayStuff(client);
        }
        manager.EndStreamingPass();
    }

    CScripting scripting;
    CCountingSender sender;
    CNetMachines machines;
    // Members are constructed in declaration order, so the manager sees a built scripting, sender
    // and machines; declaring it above them would hand it pointers to unconstructed members.
    CNetObjectMgr manager{&scripting, &sender, &machines, true};
    std::vector<CNetMachine*> clients;
};

// Wall time of the fastest of runs calls; with one run it is simply that run's time.
template <typename F>
double BestMilliseconds(int runs, F&& body)
{
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    return best;
}

struct tPassFigures {
    double first;
    double steady;
    size_t created;
};

tPassFigures MeasureStreaming(const tWorldPlan& plan, CNetObjectMgr::eStreamingIndex index)
{
    CWorld world(plan, index, 1234);
    tPassFigures figures{};
    figures.first = BestMilliseconds(1, [&] { world.StreamingPass(); });
    // Taken before the steady passes so it holds only what the first pass sent, which creates
    // every object in view.
    figures.created = world.sender.messages;
    // Every later pass decides again for every element near every client, and changes nothing.
    figures.steady = BestMilliseconds(3, [&] { world.StreamingPass(); });
    return figures;
}

void StreamingTable(const char* title, float sideFor16384, bool scaleArea)
{
    std::printf("%s\n", title);
    std::printf("  %8s %10s %12s %12s %12s %12s %8s\n", "elements", "in view", "grid first", "rule first",
                "grid steady", "rule steady", "ratio");
    for (size_t elements : {4096u, 8192u, 16384u}) {
        // Scaling the area keeps the elements near each client the same.
        const float side = scaleArea ? sideFor16384 * std::sqrt(float(elements) / 16384.0f) : sideFor16384;
        const tWorldPlan plan{255, elements, side, 187.0f, 220.0f};
        const tPassFigures grid = MeasureStreaming(plan, CNetObjectMgr::eStreamingIndex::GRID);
        const tPassFigures rule = MeasureStreaming(plan, CNetObjectMgr::eStreamingIndex::DIRECT);
        // Both indexes start from identical worlds, so a differing count means they chose
        // different elements to create.
        if (grid.created != rule.created)
            std::printf("  MISMATCH: the grid sent %zu messages, the rule %zu\n", grid.created, rule.created);
        // Circle area of the stream-in radius times element density: 3.14159 * 187 * 187 * 16384 /
        // 36,000,000 gives about 50.
        const double inView = 3.14159 * 187.0 * 187.0 * double(elements) / (double(side) * double(side));
        // The ratio is how many times slower the per-slot rule's steady pass is than the grid's.
        std::printf("  %8zu %10.0f %10.2fms %10.2fms %10.3fms %10.3fms %7.1fx\n", elements, inView, grid.first,
                    rule.first, grid.steady, rule.steady, rule.steady / grid.steady);
    }
}

void SyncFigures()
{
    // 127 clients whose players stand within a few metres of each other: each gets 126 records.
    const tWorldPlan plan{127, 127, 50.0f, 187.0f, 220.0f};
    // On a 50 by 50 map the farthest two players are about 71 apart, well inside the 187 stream-in
    // distance, so every client sees every other.
    CWorld world(plan, CNetObjectMgr::eStreamingIndex::GRID, 99);
    // One streaming pass first, so each client has the other players created before syncing.
    world.StreamingPass();
    for (size_t slot = 0; slot < world.clients.size(); ++slot) {
        CNetObject* player = world.manager.GetPlayerOf(world.clients[slot]);
        player->SetSyncer(world.clients[slot], false);
    }
    // Zeroed so the figures exclude the streaming pass's creation messages.
    world.sender.bytes = 0;
    world.sender.messages = 0;
    const double once = BestMilliseconds(1, [&] {
        world.manager.SyncPass(PACKET_PRIORITY_HIGH, PACKET_FLAG_NONE);
    });
    // Bytes and messages of the first sync pass only; the five timed passes after it are not
    // counted.
    const size_t bytes = world.sender.bytes;
    const size_t messages = world.sender.messages;
    const double best = BestMilliseconds(5, [&] { world.manager.SyncPass(PACKET_PRIORITY_HIGH, PACKET_FLAG_NONE); });
    std::printf("sync pass, 127 clients in view of each other: %.3f ms (first %.3f ms), %zu bytes in %zu messages "
                "(at most %zu bytes each)\n",
                best, once, bytes, messages, CNetObjectMgr::SyncMessageBudget);
}

} // namespace

int main()
{
    Context context;
    context.SetConsole(nullptr);
    GGlobal.m_pContext = &context;
    StreamingTable("streaming pass, 255 clients, 6,000 x 6,000 map (elements in view grow with the count):", 6000.0f,
                   false);
    StreamingTable("streaming pass, 255 clients, map grown with the count (about 50 elements in view):", 6000.0f,
                   true);
    SyncFigures();
    GGlobal.m_pContext = nullptr;
    return 0;
}
