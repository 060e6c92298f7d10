// Network events (message 10) reaching network handlers and key events (message 27) reaching key
// binds, driven through the message handlers with a recording transport.

#include "ServerTestSupport.h"

#include "Engine/NativeTestSupport.h"

#include "Scripting/KeyBinds.h"
#include "Scripting/NetworkHandlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ServerTest;
using namespace NativeTest;

namespace {

// Body of a network event: the name as a String, then the raw bytes of the argument array.
Bytes NetworkEvent(const std::string& name, const Bytes& arguments)
{
    Packet body;
    CBinaryWriter writer(&body);
    writer.WriteString(name);
    writer.Write(arguments.data(), arguments.size());
    Bytes bytes(body.GetData(), body.GetData() + body.GetSize());
    return bytes;
}

// The wire form of an argument array, as a client writes it.
Bytes ArgumentsOf(const Strong<CArgumentArray>& values)
{
    auto stream = MakeStrong<CUnlimitedStream>();
    EXPECT_TRUE(values->Write(stream));
    return Bytes(stream->GetData(), stream->GetData() + stream->GetLength());
}

Bytes KeyEvent(uint8_t flags, int32_t scanCode, int32_t keyCode, uint16_t modifiers, int32_t repeat)
{
    Packet body;
    CBinaryWriter writer(&body);
    writer.WriteUInt8(flags);
    writer.WriteInt32(scanCode);
    writer.WriteInt32(keyCode);
    writer.WriteUInt16(modifiers);
    writer.WriteInt32(repeat);
    return Bytes(body.GetData(), body.GetData() + body.GetSize());
}

struct ScriptEventFixture : ConnectionFixture {
    ScriptEventFixture()
    {
        ann = JoinReady("Ann");
        lines.clear();
    }

    Strong<CRecordingFunction> Handle(const char* name, CResource* resource = nullptr)
    {
        auto function = MakeStrong<CRecordingFunction>();
        server->GetNetworkHandlers()->AddNetworkHandler(MakeStrong<CScriptNetworkHandler>(function.Get()), name,
                                                        resource);
        return function;
    }
    size_t Warnings() const
    {
        size_t count = 0;
        for (const LogLine& line : lines)
            count += line.level == LOG_WARN;
        return count;
    }

    NetPeer ann;
};

} // namespace

TEST_F(ScriptEventFixture, ANetworkEventReachesItsHandlersWithTheClientAndTheValues)
{
    auto handler = Handle("OnScore");
    auto values = Args(42, "points", 1.5, CVector3D{1.0f, 2.0f, 3.0f});
    auto nested = MakeStrong<CArgumentArray>();
    nested->AddBoolean(true);
    values->AddAndOwn(nested);
    Send(ann, 10, NetworkEvent("onSCORE", ArgumentsOf(values)));
    ASSERT_EQ(handler->CallCount(), 1u);
    ASSERT_EQ(handler->ArgumentCountOf(0), 6u) << "the client, then the values without the name";
    EXPECT_EQ(handler->ArgumentOf(0, 0)->ToObject(), ClientOf(ann));
    EXPECT_EQ(IntegerOf(handler->ArgumentOf(0, 1)), 42);
    EXPECT_EQ(StringOf(handler->ArgumentOf(0, 2)), "points");
    double number = 0;
    EXPECT_TRUE(handler->ArgumentOf(0, 3)->ToNumber(number));
    EXPECT_EQ(number, 1.5);
    CVector3D vector;
    EXPECT_TRUE(handler->ArgumentOf(0, 4)->ToVector3D(vector));
    EXPECT_EQ(vector.z, 3.0f);
    EXPECT_TRUE(handler->ArgumentOf(0, 5)->IsArray());
    EXPECT_EQ(Warnings(), 0u);

    Send(ann, 10, NetworkEvent("OnScore", {}));
    ASSERT_EQ(handler->CallCount(), 2u);
    EXPECT_EQ(handler->ArgumentCountOf(1), 1u) << "a message without an array carries no values";
}

TEST_F(ScriptEventFixture, AnEventNobodyHandlesIsReportedAsNotBound)
{
    Handle("OnScore");
    Send(ann, 10, NetworkEvent("OnGoal", ArgumentsOf(Args(1))));
    EXPECT_TRUE(Logged(LOG_WARN, "Network event OnGoal not bound serverside"));
    // A handler that removes itself is gone for the next event of that name.
    lines.clear();
    auto removed = Handle("OnGone");
    server->GetNetworkHandlers()->RemoveNetworkHandler("OnGone", nullptr);
    Send(ann, 10, NetworkEvent("OnGone", {}));
    EXPECT_TRUE(Logged(LOG_WARN, "Network event OnGone not bound serverside"));
    EXPECT_EQ(removed->CallCount(), 0u);
}

// Hazard: the values read before the fault were handed to the handlers as if they were the event.
TEST_F(ScriptEventFixture, AnArgumentArrayThatCannotBeReadCallsNobody)
{
    auto handler = Handle("OnBroken");
    const Bytes two = ArgumentsOf(Args(1, "two"));
    Bytes deep;
    for (int i = 0; i < 40; ++i)
        deep.insert(deep.end(), {1, 17});
    deep.push_back(0);
    struct Case {
        const char* what;
        Bytes arguments;
    };
    const Case cases[] = {
        {"a second value cut off", Bytes(two.begin(), two.end() - 2)},
        {"a count larger than the values sent", {3, 4, 1, 0, 0, 0}},
        {"a type without a wire form", {2, 4, 1, 0, 0, 0, 7}},
        {"an element value from a client", {1, 6, 1, 0, 0, 0}},
        {"an unknown type id", {1, 200}},
        {"a string longer than the message", {1, 2, 0x7F, 'a'}},
        {"a string count of five bytes", {1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F}},
        {"arrays nested too deeply", deep},
        {"a map cut off", {1, 18, 2, 1, 1, 'k', 1}},
    };
    for (const Case& c : cases) {
        lines.clear();
        Send(ann, 10, NetworkEvent("OnBroken", c.arguments));
        EXPECT_TRUE(Logged(LOG_WARN, "Failed to read network arguments for network event OnBroken.")) << c.what;
        EXPECT_FALSE(Logged(LOG_WARN, "Network event OnBroken not bound serverside")) << c.what;
    }
    EXPECT_EQ(handler->CallCount(), 0u);
}

TEST_F(ScriptEventFixture, AMessageWithoutAWholeNameIsDroppedSilently)
{
    auto handler = Handle("");
    const Bytes cases[] = {{}, {5, 'a', 'b'}, {0x80}};
    for (const Bytes& body : cases)
        Send(ann, 10, body);
    EXPECT_EQ(handler->CallCount(), 0u);
    EXPECT_EQ(Warnings(), 0u);
}

// Hazard: event names from clients went into the warning as they came, terminal escapes included,
// and at any length.
TEST_F(ScriptEventFixture, EventNamesInWarningsArePrintableAndCut)
{
    Send(ann, 10, NetworkEvent("\x1B[31mred\x1B[0m", {}));
    EXPECT_TRUE(Logged(LOG_WARN, "Network event \xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m not bound serverside"));
    Send(ann, 10, NetworkEvent(std::string(5000, 'n'), {}));
    EXPECT_TRUE(Logged(LOG_WARN, "Network event " + std::string(128, 'n') + " not bound serverside"));
}

TEST_F(ScriptEventFixture, StoppingAResourceRemovesItsNetworkHandlersAndKeyBinds)
{
    // Only the stopping resource is a stand-in: calling into a resource enters its code scope,
    // so what stays belongs to no resource.
    alignas(CResource) static char token;
    auto* stopping = reinterpret_cast<CResource*>(&token);
    CResource* staying = nullptr;
    auto gone = Handle("OnPing", stopping);
    auto kept = Handle("OnPing", staying);
    auto goneBind = MakeStrong<CRecordingFunction>();
    auto keptBind = MakeStrong<CRecordingFunction>();
    CKeyBinds* binds = server->GetKeyBinds();
    binds->AddKeyBind(MakeStrong<CScriptKeyBind>(97, KEYSTATE_BOTH, false, goneBind.Get()), stopping);
    binds->AddKeyBind(MakeStrong<CScriptKeyBind>(97, KEYSTATE_BOTH, false, keptBind.Get()), staying);

    server->GetResourceMgr()->RemoveEverythingOf(stopping);
    Send(ann, 10, NetworkEvent("OnPing", {}));
    Send(ann, 27, KeyEvent(1, 4, 97, 0, 0));
    EXPECT_EQ(gone->CallCount(), 0u);
    EXPECT_EQ(kept->CallCount(), 1u);
    EXPECT_EQ(goneBind->CallCount(), 0u);
    EXPECT_EQ(keptBind->CallCount(), 1u);
}

TEST_F(ScriptEventFixture, AKeyEventReachesTheBindsOfItsKeyWithTheClient)
{
    auto down = MakeStrong<CRecordingFunction>();
    auto up = MakeStrong<CRecordingFunction>();
    CKeyBinds* binds = server->GetKeyBinds();
    binds->AddKeyBind(MakeStrong<CScriptKeyBind>(13, KEYSTATE_DOWN, false, down.Get()), nullptr);
    binds->AddKeyBind(MakeStrong<CScriptKeyBind>(13, KEYSTATE_UP, false, up.Get()), nullptr);

    Send(ann, 27, KeyEvent(1, 40, 13, 0x3, 0));
    Send(ann, 27, KeyEvent(0xFE, 40, 13, 0, 0));
    ASSERT_EQ(down->CallCount(), 1u);
    ASSERT_EQ(up->CallCount(), 1u) << "only bit 0 of the flags means down";
    ASSERT_EQ(down->ArgumentCountOf(0), 2u);
    auto* event = static_cast<CKeyEvent*>(down->ArgumentOf(0, 0)->ToObject());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetScanCode(), 40);
    EXPECT_EQ(event->GetModifiers(), 3);
    EXPECT_TRUE(event->IsDown());
    EXPECT_EQ(down->ArgumentOf(0, 1)->ToObject(), ClientOf(ann));

    const Bytes whole = KeyEvent(1, 40, 13, 0, 0);
    for (size_t length = 0; length < whole.size(); ++length)
        Send(ann, 27, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
    EXPECT_EQ(down->CallCount(), 1u) << "a key event cut short is dropped";
}

TEST_F(ScriptEventFixture, NothingReachesScriptsFromAClientThatHasNotPassedTheAnticheatCheck)
{
    auto handler = Handle("OnEarly");
    auto bind = MakeStrong<CRecordingFunction>();
    server->GetKeyBinds()->AddKeyBind(MakeStrong<CScriptKeyBind>(13, KEYSTATE_BOTH, false, bind.Get()), nullptr);
    auto& chats = Watch("OnPlayerChat");
    const NetPeer early = Join("Early");
    Send(early, 10, NetworkEvent("OnEarly", {}));
    Send(early, 27, KeyEvent(1, 40, 13, 0, 0));
    Send(early, 6, {2, 0, 0, 0, 'h', 'i'});
    EXPECT_EQ(handler->CallCount(), 0u);
    EXPECT_EQ(bind->CallCount(), 0u);
    EXPECT_TRUE(chats.empty());
}
