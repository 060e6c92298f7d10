/*
 * Tests CNetMessageTable, which maps a message id to a handler and an eMessageGate and, on
 * Dispatch, runs the handler only if the gate admits the sender. TableFixture registers recording
 * handlers that drain the whole body into `seen`, and its Dispatch wraps a byte buffer in a memory
 * stream and reader. It always reports peer 7 and the fixture's recording sender. Passes is the
 * gate check on its own, and the gate test expects it to agree with Dispatch for every sender.
 * Handlers get the sender inside the message, so they can answer a peer without touching a socket.
 */
#include "MultiplayerTestSupport.h"

#include "Multiplayer/NetMessageTable.h"

#include <optional>

using namespace MultiplayerTest;

namespace {

// A client whose anticheat mark the test sets.
class CCheckedMachine : public CNetMachine {
public:
    // Built with no manager; only the anticheat mark is overridden, and tests set it through the
    // public field.
    CCheckedMachine() : CNetMachine(nullptr) {}
    bool IsAnticheatVerified() const override { return verified; }
    bool verified = false;
};

struct Seen {
    NetPeer peer;
    CNetMachine* client;
    uint32_t id;
    // A copy, because the reader given to a handler is only valid during that call.
    Bytes body;
};

struct TableFixture : ::testing::Test {
    // Registers a handler that records each message, reading its body to the end.
    void Record(uint32_t id, eMessageGate gate)
    {
        table.Register(id, gate, [this](const tNetMessage& message, CBinaryReader& body) {
            // The buffer is sized from what is left in the body; the read is skipped for an empty
            // body, so an empty message records an empty buffer.
            Bytes bytes(body.GetRemaining());
            if (!bytes.empty())
                body.Read(bytes.data(), bytes.size());
            seen.push_back({message.peer, message.client, message.id, bytes});
        });
    }
    // Returns the table's verdict, true only when a handler ran; `refused` marks the sending peer
    // as refused, and the body defaults to empty.
    bool Dispatch(uint32_t id, CNetMachine* client, bool refused = false, const Bytes& body = {})
    {
        CMemoryStream stream(body.data(), body.size());
        CBinaryReader reader(&stream);
        // The peer is always 7, which is why the answer test looks for packets sent to NetPeer{7}.
        return table.Dispatch(tNetMessage{NetPeer{7}, client, id, sender}, refused, reader);
    }

    CRecordingSender sender;
    CNetMessageTable table;
    std::vector<Seen> seen;
};

} // namespace

TEST_F(TableFixture, EachIdReachesItsOwnHandlerWithPeerClientAndBody)
{
    Record(3, eMessageGate::ANTICHEAT_PASSED);
    Record(16, eMessageGate::ANTICHEAT_PASSED);
    auto client = MakeStrong<CCheckedMachine>();
    client->verified = true;

    // Ids 16 and 3 are dispatched in that order, and `seen` keeps that order: entry 0 is id 16
    // with body {1, 2, 3}, and entry 1 is id 3 with an empty body.
    EXPECT_TRUE(Dispatch(16, client, false, {1, 2, 3}));
    EXPECT_TRUE(Dispatch(3, client));
    // An id without a handler returns false and records nothing.
    EXPECT_FALSE(Dispatch(99, client, false, {1})) << "an id without a handler is dropped";
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].peer, NetPeer{7});
    EXPECT_EQ(seen[0].client, client.Get());
    EXPECT_EQ(seen[0].id, 16u);
    EXPECT_EQ(seen[0].body, (Bytes{1, 2, 3}));
    EXPECT_EQ(seen[1].id, 3u);
    EXPECT_TRUE(seen[1].body.empty());
    // GetIds lists the two registered ids and not the unknown 99.
    EXPECT_EQ(table.GetIds(), (std::vector<uint32_t>{3, 16}));
}

TEST_F(TableFixture, EveryGateLetsThroughExactlyTheSendersItNames)
{
    auto awaiting = MakeStrong<CCheckedMachine>();
    auto verified = MakeStrong<CCheckedMachine>();
    verified->verified = true;
    auto joined = MakeStrong<CCheckedMachine>();
    joined->verified = true;
    joined->SetJoined(true);
    // Joined without the check cannot happen through the join sequence, but the gate must not
    // rely on that.
    auto joinedUnchecked = MakeStrong<CCheckedMachine>();
    joinedUnchecked->SetJoined(true);

    struct Sender {
        const char* what;
        CNetMachine* client;
        bool refused;
    };
    const Sender senders[] = {
        {"a peer without a client", nullptr, false},
        {"a refused peer", nullptr, true},
        {"a client awaiting the anticheat check", awaiting, false},
        {"a client that passed the check", verified, false},
        {"a joined client", joined, false},
        {"a joined client that never passed the check", joinedUnchecked, false},
    };
    struct Case {
        eMessageGate gate;
        // passes[i] is the expected verdict for senders[i]; for example AWAITING_ANTICHEAT admits
        // indices 2 and 5, because it follows the check mark, not the join flag, while JOINED
        // admits only index 4, which is both joined and checked.
        bool passes[6];
    };
    const Case cases[] = {
        {eMessageGate::PEER_WITHOUT_CLIENT, {true, false, false, false, false, false}},
        {eMessageGate::AWAITING_ANTICHEAT, {false, false, true, false, false, true}},
        {eMessageGate::ANTICHEAT_PASSED, {false, false, false, true, true, false}},
        {eMessageGate::JOINED, {false, false, false, false, true, false}},
    };
    for (const Case& c : cases) {
        // Each gate gets a fresh entry for id 1; on the first pass nothing is registered yet and
        // Remove simply finds nothing.
        table.Remove(1);
        Record(1, c.gate);
        for (size_t i = 0; i < std::size(senders); ++i) {
            SCOPED_TRACE(std::string("gate ") + std::to_string(int(c.gate)) + ", " + senders[i].what);
            // The pure gate check and the full dispatch must agree, and a handler runs exactly
            // when they say it passes.
            EXPECT_EQ(CNetMessageTable::Passes(c.gate, senders[i].client, senders[i].refused), c.passes[i]);
            seen.clear();
            EXPECT_EQ(Dispatch(1, senders[i].client, senders[i].refused), c.passes[i]);
            EXPECT_EQ(seen.size(), c.passes[i] ? 1u : 0u);
        }
    }
}

TEST_F(TableFixture, RegisteringAgainReplacesAndRemovingStopsDelivery)
{
    Record(5, eMessageGate::PEER_WITHOUT_CLIENT);
    EXPECT_EQ(table.GetGate(5), eMessageGate::PEER_WITHOUT_CLIENT);
    int replaced = 0;
    // Registering id 5 again swaps the handler; dispatch now runs only the new one.
    table.Register(5, eMessageGate::PEER_WITHOUT_CLIENT, [&](const tNetMessage&, CBinaryReader&) { ++replaced; });
    EXPECT_TRUE(Dispatch(5, nullptr));
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(seen.empty()) << "the first handler is gone";

    // The first Remove reports the entry gone, the second finds nothing; afterwards the id has no
    // gate and dispatch returns false.
    EXPECT_TRUE(table.Remove(5));
    EXPECT_FALSE(table.Remove(5));
    EXPECT_FALSE(table.GetGate(5).has_value());
    EXPECT_FALSE(Dispatch(5, nullptr));
    EXPECT_EQ(replaced, 1);

    // This overload takes an owned handler object; an empty pointer leaves id 6 unregistered.
    table.Register(6, eMessageGate::PEER_WITHOUT_CLIENT, std::unique_ptr<INetMessageHandler>());
    EXPECT_FALSE(table.GetGate(6).has_value()) << "a null handler registers nothing";
}

// Hazard: a handler that removes or replaces its own entry must finish its call on live memory.
TEST_F(TableFixture, AHandlerThatReplacesItsOwnEntryFinishesItsCall)
{
    struct SelfReplacing : INetMessageHandler {
        explicit SelfReplacing(CNetMessageTable& owner) : table(owner) {}
        void HandleMessage(const tNetMessage& message, CBinaryReader&) override
        {
            table.Remove(message.id);
            table.Register(message.id, eMessageGate::PEER_WITHOUT_CLIENT, [](const tNetMessage&, CBinaryReader&) {});
            // This write reaches the handler's own member after its entry was removed and
            // replaced, so it only lands on live memory if the running handler is kept alive until
            // HandleMessage returns.
            marker = 42;
        }
        CNetMessageTable& table;
        int marker = 0;
    };
    table.Register(8, eMessageGate::PEER_WITHOUT_CLIENT, std::make_unique<SelfReplacing>(table));
    EXPECT_TRUE(Dispatch(8, nullptr));
    // The gate present now belongs to the replacement registered during the first call.
    EXPECT_TRUE(table.GetGate(8).has_value());
    EXPECT_TRUE(Dispatch(8, nullptr)) << "the replacement runs from then on";
}

// Answers go through the sender the message names, so handlers need no socket.
TEST_F(TableFixture, HandlersAnswerThroughTheSenderTheyAreGiven)
{
    table.Register(1, eMessageGate::PEER_WITHOUT_CLIENT, [](const tNetMessage& message, CBinaryReader&) {
        // The handler answers with packet id 2 to the peer named in the message, through the
        // sender that came with it.
        message.sender.SendPacket(message.peer, Packet(2), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    });
    EXPECT_TRUE(Dispatch(1, nullptr));
    EXPECT_EQ(sender.IdsTo(NetPeer{7}), std::vector<uint32_t>{2});
}
