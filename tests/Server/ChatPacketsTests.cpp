// Chat and commands from clients (messages 6 and 7), the chat the server sends and the script
// functions that send it, driven through the message handlers with a recording transport.

#include "ServerTestSupport.h"

#include "Engine/NativeTestSupport.h"

#include "ChatThrottle.h"

#include "Engine/NativeCallHelper.h"
#include "Engine/Scripting.h"
#include "Scripting/CommandHandlers.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace ServerTest;
using namespace NativeTest;

namespace {

// Drives client messages 6 (chat) and 7 (command) through the server's handlers, then reads back
// what a recording transport sent, what the log got and which script events fired. ChatBody and
// CommandBody build the UInt32-length-prefixed fields a client sends, and ChatsTo parses the
// server's message 6 back into colour and text. ChatFixture joins Ann and Bob, then clears the
// join traffic so each test sees only its own messages. A stepped frame timer lets the throttle
// test move time by hand. Replacement is the three-byte sequence put in place of each unprintable
// character.
const std::string Replacement = "\xEF\xBF\xBD";

// The body of a chat message: UInt32 byte count (the text's own unless given), then the bytes.
Bytes ChatBody(const std::string& text, std::optional<uint32_t> length = std::nullopt)
{
    Packet body;
    CBinaryWriter writer(&body);
    // The override lets a test announce a count that differs from the bytes written, so the server
    // can be fed cut-short or overlong fields.
    writer.WriteUInt32(length ? *length : uint32_t(text.size()));
    writer.Write(text.data(), text.size());
    return Bytes(body.GetData(), body.GetData() + body.GetSize());
}

Bytes CommandBody(const std::string& name, const std::string& arguments)
{
    // A command is two such fields back to back, the name then the arguments; a lone ChatBody
    // serves as a command with no argument field.
    Bytes body = ChatBody(name);
    const Bytes tail = ChatBody(arguments);
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

struct tChat {
    uint32_t colour;
    std::string text;
    bool operator==(const tChat&) const = default;
};

std::ostream& operator<<(std::ostream& out, const tChat& chat)
{
    return out << "{" << std::hex << chat.colour << std::dec << ", \"" << chat.text << "\"}";
}

struct ChatFixture : ConnectionFixture {
    ChatFixture()
    {
        // The stepped timer replaces the real clock, so throttle time moves only through
        // timer.Pass.
        server->SetFrameTimer(timer);
        ann = JoinReady("Ann");
        bob = JoinReady("Bob");
        // Join traffic and join log lines are cleared, so each test starts with nothing sent or
        // logged.
        sender.sent.clear();
        lines.clear();
    }
    // The server was given this fixture's timer, which as a derived-class member is destroyed
    // before the base's server; resetting the server here ends it while the timer still exists.
    ~ChatFixture() override { server.reset(); }

    // Every chat message sent to the peer since the last clear, in order.
    std::vector<tChat> ChatsTo(NetPeer peer) const
    {
        std::vector<tChat> chats;
        for (const Sent& message : sender.SentTo(peer)) {
            // Only message 6 is chat; other traffic to the peer is skipped.
            if (message.id != 6)
                continue;
            BodyReader reader(message.body);
            // The server's message 6 is a byte count, then the colour, then the text bytes, unlike
            // the client's count followed straight by text.
            const uint32_t length = reader.Read<uint32_t>();
            const uint32_t colour = reader.Read<uint32_t>();
            std::string text(length, '\0');
            EXPECT_TRUE(reader.reader.Read(text.data(), length));
            // Bytes left over would mean the layout read above is wrong, so they fail the test.
            EXPECT_TRUE(reader.AtEnd());
            chats.push_back({colour, text});
        }
        return chats;
    }
    size_t InfoLines() const
    {
        size_t count = 0;
        // Counting info lines tells whether anything was logged as chat.
        for (const LogLine& line : lines)
            count += line.level == LOG_INFO;
        return count;
    }
    size_t LinesContaining(int level, const std::string& text) const
    {
        size_t count = 0;
        for (const LogLine& line : lines)
            count += line.level == level && line.text.find(text) != std::string::npos;
        return count;
    }
    void Clear()
    {
        sender.sent.clear();
        lines.clear();
    }

    tNativeCallResult CallNative(const char* name, const CArgumentArray& arguments)
    {
        // Natives are looked up by name among the script globals, as a script would find them.
        ReflectedFunction* function = server->GetScripting()->GetGlobal()->GetFunction(name);
        EXPECT_NE(function, nullptr) << name;
        tNativeCallResult result = CNativeCallHelper(server->GetScripting()).Call(function, arguments);
        EXPECT_TRUE(result.KeptContract()) << name;
        return result;
    }

    CSteppedFrameTimer timer;
    NetPeer ann;
    NetPeer bob;
};

} // namespace

TEST_F(ChatFixture, ChatReachesEveryClientAsNameColonTextInColourOneAndIsLogged)
{
    // Watch records the argument arrays of each OnPlayerChat event, in order.
    auto& chats = Watch("OnPlayerChat");
    Send(ann, 6, ChatBody("hello there"));
    // Everyone, the sender included, gets the same line in colour 1 with the name prefixed, while
    // the event gets the bare text.
    const std::vector<tChat> expected{{1, "Ann: hello there"}};
    EXPECT_EQ(ChatsTo(ann), expected);
    EXPECT_EQ(ChatsTo(bob), expected);
    EXPECT_TRUE(Logged(LOG_INFO, "Ann: hello there"));
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]->GetAt(0)->ToObject(), ClientOf(ann));
    EXPECT_EQ(StringOf(chats[0]->GetAt(1)), "hello there");
}

TEST_F(ChatFixture, MalformedOrEmptyChatSaysNothing)
{
    auto& chats = Watch("OnPlayerChat");
    struct Case {
        const char* what;
        Bytes body;
    };
    // Each malformed body must send nothing and log no info line. {5, 0} is two bytes, too short
    // for the four-byte count, and a text that starts with NUL is empty once cut at the NUL.
    const Case cases[] = {
        {"no body", {}},
        {"a length cut short", {5, 0}},
        {"a zero length", ChatBody("")},
        {"a zero length with bytes after it", ChatBody("hello", 0)},
        {"a text that begins with a NUL byte", ChatBody(std::string("\0hello", 6))},
        {"more bytes announced than sent", ChatBody("hello", 10)},
        {"4097 bytes", ChatBody(std::string(4097, 'x'))},
        {"a length of 4 GB", ChatBody("hello", 0xFFFFFFFFu)},
    };
    for (const Case& c : cases) {
        Clear();
        Send(ann, 6, c.body);
        EXPECT_TRUE(sender.sent.empty()) << c.what;
        EXPECT_EQ(InfoLines(), 0u) << c.what;
    }
    EXPECT_TRUE(chats.empty());

    Clear();
    // 4096 bytes is the largest text taken; the 4097-byte case above is dropped.
    Send(ann, 6, ChatBody(std::string(4096, 'x')));
    EXPECT_EQ(ChatsTo(bob), (std::vector<tChat>{{1, "Ann: " + std::string(4096, 'x')}})) << "4096 bytes are fine";
    Clear();
    // The text is cut at the first NUL, so the bytes after it never reach anyone.
    Send(ann, 6, ChatBody(std::string("short\0hidden", 12)));
    EXPECT_EQ(ChatsTo(bob), (std::vector<tChat>{{1, "Ann: short"}})) << "the text ends at a NUL byte";
}

TEST_F(ChatFixture, AHandlerThatPreventsTheChatKeepsItFromTheLogAndFromEveryClient)
{
    // PreventDefault on the event object, which is the handler's first argument, cancels the chat.
    AddHandler("OnPlayerChat", MakeStrong<CLambdaFunction>([](const CArgumentArray& arguments, CReturnValue*) {
                   static_cast<EventHandlers::CCancellableEvent*>(arguments.GetAt(0)->ToObject())->PreventDefault();
                   return true;
               }));
    Send(ann, 6, ChatBody("secret"));
    EXPECT_TRUE(ChatsTo(ann).empty());
    EXPECT_TRUE(ChatsTo(bob).empty());
    // A cancelled chat is kept out of the log as well.
    EXPECT_EQ(LinesContaining(LOG_INFO, "secret"), 0u);
}

// Hazard: a client's chat went to the console and the log as it came, so a terminal escape could
// recolour or clear the operator's screen and a line feed could forge log lines.
TEST_F(ChatFixture, ControlBytesAndBrokenUTF8NeverReachTheLogOrTheClients)
{
    auto& chats = Watch("OnPlayerChat");
    // ESC, CR, LF and BEL each become one replacement, and the valid two-byte é is kept. The lone
    // 0xFF byte becomes one replacement, and the two bytes 0xC2 0x9B together become one more.
    const std::string sent = "\x1B[2J\r\nCONNECT: forged\x07 caf\xC3\xA9 \xFF\xC2\x9B" "1m";
    const std::string printable = Replacement + "[2J" + Replacement + Replacement + "CONNECT: forged" + Replacement +
                                  " caf\xC3\xA9 " + Replacement + Replacement + "1m";
    Send(ann, 6, ChatBody(sent));
    EXPECT_EQ(ChatsTo(bob), (std::vector<tChat>{{1, "Ann: " + printable}}));
    EXPECT_TRUE(Logged(LOG_INFO, "Ann: " + printable));
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(StringOf(chats[0]->GetAt(1)), printable) << "scripts see the same text";
    // No log line may hold any of the raw control bytes.
    for (const LogLine& line : lines)
        EXPECT_EQ(line.text.find_first_of("\x1B\r\n\x07"), std::string::npos) << line.text;
}

TEST_F(ChatFixture, AFloodIsThrottledWithOneWarningPerEpisodeWhileOthersChatOn)
{
    // The burst size is read from CChatThrottle, so the counts below track its value.
    const auto& limits = CChatThrottle::Limits;
    const size_t burst = size_t(limits.m_burst);
    // Sending burst + 200 at one instant lets exactly burst through and drops the 200 beyond it.
    for (size_t i = 0; i < burst + 200; ++i)
        Send(ann, 6, ChatBody("spam " + std::to_string(i)));
    EXPECT_EQ(ChatsTo(bob).size(), burst) << "the burst goes through, the rest is dropped";
    // One warning covers the whole flood, not one per dropped line.
    EXPECT_EQ(LinesContaining(LOG_WARN, "Ann sends chat and commands faster than 20 per second"), 1u);

    Clear();
    // Bob's chat and his unknown command pass because the allowance is kept per client.
    Send(bob, 6, ChatBody("still here"));
    Send(bob, 7, CommandBody("nobody", ""));
    EXPECT_EQ(ChatsTo(ann), (std::vector<tChat>{{1, "Bob: still here"}})) << "the others are not throttled";

    // Half a second later ten more lines are allowed; the episode goes on without a new warning.
    Clear();
    timer.Pass(500);
    // The thirty commands use up the ten-line refill and the twenty left over are dropped, so the
    // five chats after them are dropped too.
    for (int i = 0; i < 30; ++i)
        Send(ann, 7, CommandBody("nobody", "x"));
    for (int i = 0; i < 5; ++i)
        Send(ann, 6, ChatBody("again"));
    EXPECT_TRUE(ChatsTo(bob).empty()) << "commands take from the same allowance";
    EXPECT_EQ(LinesContaining(LOG_WARN, "faster than"), 0u);

    // After a quiet spell the next line goes through and ends the episode with its count.
    Clear();
    // Waiting EpisodeQuietMs refills the allowance and marks the flood over.
    timer.Pass(uint32_t(CChatThrottle::EpisodeQuietMs));
    Send(ann, 6, ChatBody("calm"));
    EXPECT_EQ(ChatsTo(bob), (std::vector<tChat>{{1, "Ann: calm"}}));
    // 225 is the first 200 dropped, plus 20 of the 30 commands, plus the 5 chats.
    EXPECT_TRUE(Logged(LOG_INFO, "Ann keeps to the chat rate again; 225 chat messages and commands were dropped"));

    // A new client in the slot starts with the whole allowance.
    for (size_t i = 0; i < burst; ++i)
        Send(ann, 6, ChatBody("flood"));
    // After message 16, Carl is given index 0, the slot Ann had just drained; his first chat
    // passing shows the slot's throttle was reset.
    Send(ann, 16);
    const NetPeer carl = JoinReady("Carl");
    ASSERT_EQ(ClientOf(carl)->GetIndex(), 0);
    Clear();
    Send(carl, 6, ChatBody("first words"));
    EXPECT_EQ(ChatsTo(bob), (std::vector<tChat>{{1, "Carl: first words"}}));
}

TEST_F(ChatFixture, TheSayCommandChatsInTheConsolesName)
{
    // Console input waits in the input queue and runs on the next ProcessFrame; say chats under
    // the name Console.
    server->GetInputQueue().Post("say hello all");
    ASSERT_TRUE(server->ProcessFrame());
    EXPECT_EQ(ChatsTo(ann), (std::vector<tChat>{{1, "Console: hello all"}}));
    EXPECT_TRUE(Logged(LOG_INFO, "Console: hello all"));
}

TEST_F(ChatFixture, CommandsRunTheirHandlerWithTheClientUnlessTooLongCancelledOrUnknown)
{
    auto& commands = Watch("OnPlayerCommand");
    std::vector<Strong<CArgumentArray>> calls;
    auto function = MakeStrong<CLambdaFunction>([&calls](const CArgumentArray& arguments, CReturnValue*) {
        calls.push_back(MakeStrong<CArgumentArray>());
        arguments.InsertTo(*calls.back());
        return true;
    });
    // Registered as Teleport, so the TELEPORT and teleport cases show that names match without
    // regard to case.
    ASSERT_TRUE(server->GetCommandHandlers()->AddCommandHandler(MakeStrong<CScriptCommandHandler>(function.Get()),
                                                                 "Teleport"));
    struct Case {
        const char* what;
        Bytes body;
        bool raisesEvent;
        bool runsHandler;
        std::string arguments;
    };
    // Arguments up to 255 bytes reach the handler, and 256 to 4096 raise the event but skip the
    // handler. A field over 4096 bytes, an empty or NUL-led name, or a missing argument field
    // drops the message with no event. An unknown name raises the event but logs no error.
    const Case cases[] = {
        {"a command with arguments", CommandBody("teleport", "to the beach"), true, true, "to the beach"},
        {"a command without arguments", CommandBody("TELEPORT", ""), true, true, ""},
        {"arguments of 255 bytes", CommandBody("teleport", std::string(255, 'a')), true, true, std::string(255, 'a')},
        {"arguments of 256 bytes", CommandBody("teleport", std::string(256, 'a')), true, false, ""},
        {"arguments of 4096 bytes", CommandBody("teleport", std::string(4096, 'a')), true, false, ""},
        {"arguments of 4097 bytes", CommandBody("teleport", std::string(4097, 'a')), false, false, ""},
        {"an empty name", CommandBody("", "x"), false, false, ""},
        {"a name that begins with a NUL byte", CommandBody(std::string("\0teleport", 9), "x"), false, false, ""},
        {"a name of 4097 bytes", CommandBody(std::string(4097, 't'), ""), false, false, ""},
        {"no argument field", ChatBody("teleport"), false, false, ""},
        {"an unknown command", CommandBody("fly", "high"), true, false, ""},
    };
    for (const Case& c : cases) {
        commands.clear();
        calls.clear();
        Clear();
        Send(ann, 7, c.body);
        EXPECT_EQ(commands.size(), c.raisesEvent ? 1u : 0u) << c.what;
        ASSERT_EQ(calls.size(), c.runsHandler ? 1u : 0u) << c.what;
        EXPECT_TRUE(sender.sent.empty()) << c.what << ": nothing is answered";
        EXPECT_EQ(LinesContaining(LOG_ERROR, "is not recognized"), 0u) << c.what;
        if (c.runsHandler) {
            // The handler gets three arguments, the arguments text second and the sending client
            // third.
            ASSERT_EQ(calls[0]->GetArrayCount(), 3u);
            EXPECT_EQ(StringOf(calls[0]->GetAt(1)), c.arguments) << c.what;
            EXPECT_EQ(calls[0]->GetAt(2)->ToObject(), ClientOf(ann)) << c.what;
        }
        if (c.raisesEvent) {
            ASSERT_EQ(commands[0]->GetArrayCount(), 3u);
            // The event's first argument is the sending client.
            EXPECT_EQ(commands[0]->GetAt(0)->ToObject(), ClientOf(ann));
        }
    }
}

TEST_F(ChatFixture, ACancelledCommandEventKeepsTheHandlerFromRunning)
{
    auto function = MakeStrong<CRecordingFunction>();
    server->GetCommandHandlers()->AddCommandHandler(MakeStrong<CScriptCommandHandler>(function.Get()), "go");
    // Preventing OnPlayerCommand's default keeps the registered command handler from being called.
    AddHandler("OnPlayerCommand", MakeStrong<CLambdaFunction>([](const CArgumentArray& arguments, CReturnValue*) {
                   static_cast<EventHandlers::CCancellableEvent*>(arguments.GetAt(0)->ToObject())->PreventDefault();
                   return true;
               }));
    Send(ann, 7, CommandBody("go", ""));
    EXPECT_EQ(function->CallCount(), 0u);
}

TEST_F(ChatFixture, ConsoleOnlyCommandsRunOnlyForAdministrators)
{
    int ran = 0;
    server->GetCommandHandlers()->AddCommandHandler(
        MakeStrong<CNativeCommandHandler>([&ran](const char*, const char*, CNetMachine*, Logger*) { ++ran; }),
        "restricted");
    // A native command handler is refused for Ann until she is made an administrator, and then it
    // runs once.
    Send(ann, 7, CommandBody("restricted", ""));
    EXPECT_EQ(ran, 0);
    ClientOf(ann)->SetAdministrator(true);
    Send(ann, 7, CommandBody("restricted", ""));
    EXPECT_EQ(ran, 1);
}

TEST_F(ChatFixture, CommandTextsAreMadePrintableAndNeverCutInsideACharacter)
{
    auto& commands = Watch("OnPlayerCommand");
    std::vector<std::string> received;
    auto function = MakeStrong<CLambdaFunction>([&received](const CArgumentArray& arguments, CReturnValue*) {
        received.push_back(StringOf(arguments.GetAt(1)));
        return true;
    });
    server->GetCommandHandlers()->AddCommandHandler(MakeStrong<CScriptCommandHandler>(function.Get()), "echo");
    // 255 bytes whose last one is broken: printable, they need 257 bytes, more than a handler gets.
    Send(ann, 7, CommandBody("echo", std::string(254, 'a') + "\xFF"));
    // The escape's ESC and BEL each become one replacement.
    Send(ann, 7, CommandBody("echo", "\x1B]0;title\x07"));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], std::string(254, 'a')) << "the replacement character does not fit whole";
    EXPECT_EQ(received[1], Replacement + "]0;title" + Replacement);
    ASSERT_EQ(commands.size(), 2u);
    // The event still gets the whole printable text, replacement included; only the handler's copy
    // is cut to fit 255 bytes.
    EXPECT_EQ(StringOf(commands[0]->GetAt(2)), std::string(254, 'a') + Replacement);
}

TEST_F(ChatFixture, MessageNativesReachExactlyTheirClientsInTheirColour)
{
    CNetMachine* annClient = ClientOf(ann);
    struct Case {
        const char* what;
        const char* native;
        Strong<CArgumentArray> arguments;
        std::vector<tChat> toAnn;
        std::vector<tChat> toBob;
    };
    // Lime is the colour used when the native is given none.
    const uint32_t lime = 0xFF00FF00;
    // A colour may be passed as a number or as an int32; both arrive as the same 32-bit colour.
    const Case cases[] = {
        {"message with the default colour", "message", Args("to all"), {{lime, "to all"}}, {{lime, "to all"}}},
        {"message in red", "message", Args("red", 0xFFFF0000u * 1.0), {{0xFFFF0000, "red"}}, {{0xFFFF0000, "red"}}},
        {"messageClient", "messageClient", Args("just you", annClient), {{lime, "just you"}}, {}},
        {"messageClient in blue", "messageClient", Args("blue", annClient, int32_t(0xFF0000FF)),
         {{0xFF0000FF, "blue"}}, {}},
        {"messageAllExcept", "messageAllExcept", Args("not you", annClient), {}, {{lime, "not you"}}},
    };
    for (const Case& c : cases) {
        Clear();
        tNativeCallResult result = CallNative(c.native, *c.arguments);
        EXPECT_TRUE(result.m_bResult) << c.what << ": " << result.m_error;
        EXPECT_EQ(ChatsTo(ann), c.toAnn) << c.what;
        EXPECT_EQ(ChatsTo(bob), c.toBob) << c.what;
    }

    Clear();
    // A name string where a client is required fails with an Expected error and sends nothing.
    tNativeCallResult wrong = CallNative("messageClient", *Args("who?", "Ann"));
    EXPECT_FALSE(wrong.m_bResult);
    EXPECT_NE(wrong.m_error.find("Expected"), std::string::npos) << wrong.m_error;
    EXPECT_TRUE(sender.sent.empty());

    // The console has no connection: what is meant for it goes to the log.
    EXPECT_TRUE(CallNative("messageClient", *Args("for the operator", server->GetConsoleClient())).m_bResult);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(Logged(LOG_INFO, "for the operator"));
}
