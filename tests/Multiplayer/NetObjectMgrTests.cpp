/*
 * Tests the broadcast helpers of CNetObjectMgr, which collect peers from the slot table and hand
 * the sender a single send that covers the whole audience. Add places a machine in a slot with a
 * given peer handle, and peer 0 stands for a client without a connection. The tests expect the
 * helpers to send only from a server-side manager that has a sender.
 */
#include "MultiplayerTestSupport.h"

using namespace MultiplayerTest;

namespace {

struct BroadcastFixture : ::testing::Test {
    // A peer of 0 is the empty handle, which the broadcast leaves out.
    CNetMachine* Add(int32_t slot, uint64_t peer, bool console = false)
    {
        auto machine = MakeStrong<CNetMachine>(&manager);
        machine->SetIndex(slot);
        machine->SetPeer(NetPeer{peer});
        machine->SetConsole(console);
        machines.SetMachine(slot, machine);
        return machine.Get();
    }
    ~BroadcastFixture() override { machines.ReleaseAll(); }

    Context context;
    CScripting scripting;
    CRecordingSender sender;
    CNetMachines machines;
    CNetObjectMgr manager{&scripting, &sender, &machines, true};
};

} // namespace

// A broadcast goes to accepted clients only: a peer that connected but never passed the join
// checks has no slot, so it never hears about the clients that have.
TEST_F(BroadcastFixture, BroadcastsGoOnceToEveryAcceptedClientAndToNobodyElse)
{
    // The console sits in slot 255 and, like slot 7, has the empty peer.
    Add(255, 0, true);
    CNetMachine* first = Add(0, 10);
    Add(3, 30);
    Add(7, 0);
    ASSERT_TRUE(manager.SendEveryonePacket(Packet(21)));
    ASSERT_EQ(sender.sent.size(), 1u) << "one send for the whole audience";
    // Only slots 0 and 3 have real peers, so the audience is peers 10 and 30.
    EXPECT_EQ(sender.sent[0].peers, (std::vector<NetPeer>{NetPeer{10}, NetPeer{30}}))
        << "in slot order, without the console and without a client that has no connection";
    EXPECT_EQ(sender.sent[0].flags, PACKET_FLAG_RELIABLE | PACKET_FLAG_EVERYONE);
    EXPECT_EQ(sender.sent[0].priority, PACKET_PRIORITY_LOW);
    EXPECT_EQ(sender.sent[0].channel, 0);

    // Excluding `first` leaves peer 30; this send carries only PACKET_FLAG_RELIABLE, without the
    // everyone flag.
    ASSERT_TRUE(manager.SendPacketExcluding(Packet(20), first));
    EXPECT_EQ(sender.sent[1].peers, std::vector<NetPeer>{NetPeer{30}});
    EXPECT_EQ(sender.sent[1].flags, PACKET_FLAG_RELIABLE);

    // A client-side manager and a server-side one without a sender both refuse, and the send count
    // stays at the two above.
    CNetObjectMgr clientSide(nullptr, &sender, &machines, false);
    EXPECT_FALSE(clientSide.SendEveryonePacket(Packet(21))) << "only the server side broadcasts";
    CNetObjectMgr offline(nullptr, nullptr, &machines, true);
    EXPECT_FALSE(offline.SendPacketExcluding(Packet(20), first));
    EXPECT_EQ(sender.sent.size(), 2u);
}
