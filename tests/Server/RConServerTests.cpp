// The remote console's sessions without sockets: frames in through the WebSocket server's events,
// messages out through a recording stand-in; logins with a cheap bcrypt cost, the throttles,
// the size caps, commands with their answers, and the watched log and resource list.

#include "RConServer.h"

#include "Engine/ArgumentTestSupport.h"

#include "Engine/CorvaneStream.h"
#include "Engine/Scripting.h"
#include "Network/Packet.h"
#include "Scripting/CommandHandlers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane3D;

namespace {

using Bytes = std::vector<uint8_t>;

// What the console sent and closed.
class CRecordingConnections : public IRConConnections {
public:
    // Once a connection has been closed, sends to it fail and are not recorded, as on a closed
    // socket.
    bool SendBinary(RConConnectionId connection, const uint8_t* data, size_t size) override
    {
        if (closed.count(connection))
            return false;
        sent[connection].emplace_back(data, data + size);
        return true;
    }
    // Reports zero unless a test has set a backlog for the connection, which is how the watcher
    // tests fake a slow reader.
    size_t GetQueuedBytes(RConConnectionId connection) override
    {
        auto found = queued.find(connection);
        return found == queued.end() ? 0 : found->second;
    }
    // Keeps only the last status per connection; tests read it to tell which limit closed the
    // connection.
    void Close(RConConnectionId connection, uint16_t status) override { closed[connection] = status; }

    std::map<RConConnectionId, std::vector<Bytes>> sent;
    std::map<RConConnectionId, uint16_t> closed;
    std::map<RConConnectionId, size_t> queued;
};

// Prefixes the text with its length as a VarUInt: seven bits per byte, low bits first, high bit
// set while more bytes follow. For 300 characters that is (300 & 0x7F) | 0x80 = 0xAC, then 300 >>
// 7 = 0x02. The do-while writes one zero byte for an empty string.
Bytes String(const std::string& text)
{
    Bytes bytes;
    size_t length = text.size();
    do {
        bytes.push_back(uint8_t((length & 0x7F) | (length > 0x7F ? 0x80 : 0)));
        length >>= 7;
    } while (length);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// A client frame is a leading byte, four fixed bytes, the id low byte first, then the body. The
// malformed-frame test changes or drops each part to show that the server checks it.
Bytes Frame(uint32_t id, const Bytes& body = {})
{
    Bytes bytes{0x86, 0x02, 0x34, 0x52, 0x54, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// One message from the server: its id and, for output lines, level and text.
struct tReply {
    uint32_t id = 0;
    uint8_t value = 0;
    std::string text;
};

// EXPECT failures are recorded but parsing goes on, so a bad reply still returns what could be
// read. Only output and login-result messages carry a value byte and only output carries text, so
// a resource list yields just its id.
tReply ParseReply(const Bytes& bytes)
{
    tReply reply;
    Strong<CMemoryStream> stream = MakeStrong<CMemoryStream>(bytes.data(), bytes.size());
    CBinaryReader reader(stream);
    uint32_t magic = 0;
    EXPECT_TRUE(reader.ReadUInt32(magic) && magic == PACKET_HEADER_MAGIC);
    EXPECT_TRUE(reader.ReadUInt32(reply.id));
    if (reply.id == CRConServer::RCON_OUTPUT || reply.id == CRConServer::RCON_LOGIN_RESULT) {
        EXPECT_TRUE(reader.ReadUInt8(reply.value));
    }
    if (reply.id == CRConServer::RCON_OUTPUT) {
        EXPECT_TRUE(reader.ReadString(reply.text));
    }
    return reply;
}

struct RConFixture : ::testing::Test {
    // The echo handler writes its arguments to the logger it is given at LOG_INFO. That line comes
    // back as output only if the server hands in a logger of its own. The do-nothing say handler
    // gives a known command that answers nothing.
    RConFixture()
    {
        commands.AddCommandHandler(MakeStrong<CNativeCommandHandler>(
                                       [](const char*, const char* arguments, CNetMachine*, Logger* logger) {
                                           logger->LogFormatted(LOG_INFO, "%s", arguments ? arguments : "");
                                       }),
                                   "echo");
        commands.AddCommandHandler(
            MakeStrong<CNativeCommandHandler>([](const char*, const char*, CNetMachine*, Logger*) {}), "say");
        commands.SetUnhandledHandler(MakeStrong<CUnhandledCommandHandler>());
        // The minimum bcrypt cost keeps each real password check quick enough to be waited for in
        // a test.
        MakeServer(CStoredPassword::Make("right", CStoredPassword::MinimumCost));
    }

    void MakeServer(const CStoredPassword& password)
    {
        // Rebuilding the server drops every session, pending check and throttle entry, so a test
        // that calls this starts clean.
        rcon = std::make_unique<CRConServer>(&commands, password);
        // The server reads time only from the fixture's now, so tests move time by adding to it,
        // not by sleeping.
        rcon->SetClock([this] { return now; });
        rcon->SetConnections(&connections);
    }

    RConConnectionId Open(const std::string& address = "10.0.0.1")
    {
        // Ids start at 1 and never repeat within a fixture, even across rebuilt servers.
        const RConConnectionId id = ++lastId;
        uint16_t status = 0;
        EXPECT_TRUE(rcon->OnOpen(id, address, status));
        return id;
    }

    // The binary flag stands for the WebSocket frame type; text frames take part only in the size
    // and rate checks the tests show.
    void Receive(RConConnectionId id, const Bytes& bytes, bool binary = true)
    {
        rcon->OnMessage(id, bytes.data(), bytes.size(), binary);
    }

    // Clearing what was parsed lets the next call see only messages sent since.
    std::vector<tReply> Take(RConConnectionId id)
    {
        std::vector<tReply> replies;
        for (const Bytes& bytes : connections.sent[id])
            replies.push_back(ParseReply(bytes));
        connections.sent[id].clear();
        return replies;
    }

    // Runs frames until the connection has an answer to its login (the check runs on the
    // verifier's thread); the answer, or nothing after a generous wait.
    std::optional<bool> Login(RConConnectionId id, const std::string& password)
    {
        Receive(id, Frame(CRConServer::RCON_LOGIN, String(password)));
        // The deadline uses the real clock because the verifier thread runs in real time; the
        // fixture's now does not move while waiting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The verifier's answer is delivered only when Process runs, so the loop keeps calling
            // it.
            rcon->Process();
            // Scans every message not yet taken; the callers that log in more than once on a
            // connection take the replies in between.
            for (const Bytes& bytes : connections.sent[id]) {
                const tReply reply = ParseReply(bytes);
                if (reply.id == CRConServer::RCON_LOGIN_RESULT)
                    return reply.value == 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    }

    // The login answer, the session left open.
    RConConnectionId LoggedIn()
    {
        const RConConnectionId id = Open();
        EXPECT_EQ(Login(id, "right"), true);
        // Taking the login result leaves the session's queue empty, so a test counts only the
        // replies to its own frames.
        Take(id);
        return id;
    }

    // Declared first so log lines from the server are captured for the whole test.
    ArgumentTest::LogCapture log;
    CScripting scripting;
    // Declared after scripting, which it points to, so scripting is built first and outlives it.
    CCommandHandlers commands{&scripting};
    CRecordingConnections connections;
    std::unique_ptr<CRConServer> rcon;
    // Connections opened now get this time as their start, which the timeout test counts from.
    uint64_t now = 1000;
    RConConnectionId lastId = 0;
};

TEST_F(RConFixture, TheRightPasswordIsAcceptedWithTheExactAnswer)
{
    const RConConnectionId id = Open();
    ASSERT_EQ(Login(id, "right"), true);
    // A successful login answers with exactly one message and no output line.
    ASSERT_EQ(connections.sent[id].size(), 1u);
    EXPECT_EQ(connections.sent[id][0], (Bytes{0x02, 0x34, 0x52, 0x54, 0x02, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_TRUE(rcon->IsAuthenticated(id));
    EXPECT_TRUE(log.Contains(LOG_INFO, "RCon: 10.0.0.1 logged in"));
}

TEST_F(RConFixture, WrongPasswordsAreRefused)
{
    // Each wrong password comes from its own address, such as 10.0.1.wrong, and its own
    // connection. So the per-address throttle never holds up a case, and every case gets a real
    // check.
    for (const char* password : {"wrong", "Right", "right ", "", "righ"}) {
        const RConConnectionId id = Open(std::string("10.0.1.") + password);
        ASSERT_EQ(Login(id, password), false) << password;
        EXPECT_EQ(connections.sent[id].back(), (Bytes{0x02, 0x34, 0x52, 0x54, 0x02, 0x00, 0x00, 0x00, 0x00}));
        EXPECT_FALSE(rcon->IsAuthenticated(id));
    }
    EXPECT_TRUE(log.Contains(LOG_WARN, "RCon: wrong password from 10.0.1.wrong"));
}

TEST_F(RConFixture, WithoutAConfiguredPasswordNobodyLogsIn)
{
    // A default stored password accepts nothing, not even an empty password.
    MakeServer(CStoredPassword());
    const RConConnectionId id = Open();
    EXPECT_EQ(Login(id, ""), false);
    EXPECT_EQ(Login(id, "anything"), false);
    EXPECT_FALSE(rcon->IsAuthenticated(id));
}

TEST_F(RConFixture, ACommandBeforeLoginIsAnsweredNotAuthenticated)
{
    const RConConnectionId id = Open();
    Receive(id, Frame(CRConServer::RCON_COMMAND, String("/echo hi")));
    Receive(id, Frame(CRConServer::RCON_WATCH, {0x03}));
    ASSERT_EQ(connections.sent[id].size(), 2u);
    // One output message: the header, id and level bytes, then a one-byte VarUInt length of 17 and
    // the 17 characters of "Not authenticated".
    const Bytes expected = {0x02, 0x34, 0x52, 0x54, 0x01, 0x00, 0x00, 0x00, 0x05, 17, 'N', 'o', 't', ' ', 'a',
                            'u',  't',  'h',  'e',  'n',  't',  'i',  'c',  'a',  't',  'e', 'd'};
    EXPECT_EQ(connections.sent[id][0], expected);
    EXPECT_EQ(connections.sent[id][1], expected);
    // The echo handler never ran, since its argument never reached the log.
    EXPECT_FALSE(log.Contains(LOG_INFO, "hi"));
}

TEST_F(RConFixture, CommandsAnswerOnlyTheConnectionThatRanThem)
{
    const RConConnectionId id = LoggedIn();
    const RConConnectionId other = LoggedIn();
    struct Case {
        const char* line;
        std::vector<std::pair<uint8_t, std::string>> lines;
    };
    // The unhandled handler builds its messages from this tail, quoting the line that was given.
    const std::string notRecognized = "' is not recognized as an internal or external command, operable program or "
                                      "batch file.";
    const Case cases[] = {
        {"/echo hello there", {{LOG_INFO, "hello there"}}},
        {"/ECHO case", {{LOG_INFO, "case"}}},
        // A line without the slash is chat, which the console cannot speak.
        {"hello", {}},
        {"/nosuch arg", {{LOG_ERROR, "'nosuch" + notRecognized}, {LOG_WARN, "'/nosuch" + notRecognized}}},
        {"", {{LOG_WARN, "'" + notRecognized}}},
        {"/", {{LOG_WARN, "'/" + notRecognized}}},
    };
    // Each line is logged as run even when it is chat, empty or unknown, and every reply has the
    // output id.
    for (const Case& c : cases) {
        Receive(id, Frame(CRConServer::RCON_COMMAND, String(c.line)));
        std::vector<std::pair<uint8_t, std::string>> lines;
        for (const tReply& reply : Take(id)) {
            EXPECT_EQ(reply.id, uint32_t(CRConServer::RCON_OUTPUT));
            lines.emplace_back(reply.value, reply.text);
        }
        EXPECT_EQ(lines, c.lines) << c.line;
        EXPECT_TRUE(log.Contains(LOG_INFO, std::string("RCon: 10.0.0.1 ran \"") + c.line + "\"")) << c.line;
    }
    // A line that cannot be read is refused like an empty one.
    Receive(id, Frame(CRConServer::RCON_COMMAND, {0x7F, 'x'}));
    const std::vector<tReply> unreadable = Take(id);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].value, LOG_WARN);
    EXPECT_EQ(unreadable[0].text, "'" + notRecognized);
    // Neither these answers nor the session's earlier output leaked to the second logged-in
    // session.
    EXPECT_TRUE(Take(other).empty());
    // Answers never reach the server's own log.
    for (const auto& line : log.lines)
        EXPECT_NE(line.text, "hello there");
}

TEST_F(RConFixture, ALineLongerThan255CharactersIsRefused)
{
    const RConConnectionId id = LoggedIn();
    // "/echo" plus 251 characters makes 256, one over the limit. The single warning quotes the
    // line, so echo did not run, which would have answered at LOG_INFO.
    Receive(id, Frame(CRConServer::RCON_COMMAND, String("/echo" + std::string(251, 'x'))));
    const std::vector<tReply> replies = Take(id);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].value, LOG_WARN);
    EXPECT_EQ(replies[0].text.substr(0, 7), "'/echox");
}

TEST_F(RConFixture, TheCommandsLoggerIsRestoredAfterEachLine)
{
    const RConConnectionId id = LoggedIn();
    // The server puts a logger of its own in for each command, so the handlers' logger must be the
    // same before and after.
    Logger* before = commands.GetLogger();
    Receive(id, Frame(CRConServer::RCON_COMMAND, String("/echo x")));
    EXPECT_EQ(commands.GetLogger(), before);
}

TEST_F(RConFixture, MalformedFramesAreIgnoredWithoutClosing)
{
    const RConConnectionId id = Open();
    auto changed = [](size_t at, uint8_t value) {
        Bytes bytes = Frame(CRConServer::RCON_LOGIN, String("right"));
        bytes[at] = value;
        return bytes;
    };
    const Bytes login = Frame(CRConServer::RCON_LOGIN, String("right"));
    // Each case breaks one part of an otherwise valid login: the leading byte, the fixed bytes,
    // the length (eight bytes is one short of the nine-byte head), the id, or the password String.
    const std::pair<const char*, Bytes> cases[] = {
        {"no 0x86", Bytes(login.begin() + 1, login.end())},
        {"another first byte", changed(0, 0x87)},
        {"a wrong magic", changed(4, 0x55)},
        {"eight bytes", Bytes(login.begin(), login.begin() + 8)},
        {"one byte", {0x86}},
        {"nothing", {}},
        {"an unknown id", Frame(99, String("right"))},
        {"a password String longer than the frame", Frame(2, {0x20, 'a', 'b'})},
        {"a VarUInt that never ends", Frame(2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& [what, bytes] : cases) {
        Receive(id, bytes);
        // Process runs so that a login check, had one been started, would have had a chance to
        // answer.
        rcon->Process();
        EXPECT_TRUE(connections.sent[id].empty()) << what;
    }
    // A text frame is ignored even when its bytes would be a valid login.
    Receive(id, Frame(2, String("right")), false);
    rcon->Process();
    EXPECT_TRUE(connections.sent[id].empty());
    EXPECT_FALSE(connections.closed.count(id));
    // None of the ignored frames counted as a failed login or closed the connection.
    EXPECT_EQ(Login(id, "right"), true) << "the connection still works";
}

TEST_F(RConFixture, AMessageAboveTheSizeCapClosesTheConnection)
{
    struct Case {
        const char* what;
        bool loggedIn;
        size_t size;
        bool closes;
    };
    const Case cases[] = {
        {"at the cap before login", false, CRConServer::MaxMessageBeforeLogin, false},
        {"above the cap before login", false, CRConServer::MaxMessageBeforeLogin + 1, true},
        {"a larger message after login", true, CRConServer::MaxMessageAfterLogin, false},
        {"above the cap after login", true, CRConServer::MaxMessageAfterLogin + 1, true},
    };
    for (const Case& c : cases) {
        // Each connection opened before login gets an address of its own built from lastId.
        const RConConnectionId id = c.loggedIn ? LoggedIn() : Open("10.0.2." + std::to_string(lastId));
        EXPECT_EQ(rcon->GetMaxMessageSize(id),
                  c.loggedIn ? CRConServer::MaxMessageAfterLogin : CRConServer::MaxMessageBeforeLogin);
        Bytes frame = Frame(CRConServer::RCON_COMMAND, String("/echo x"));
        // Resizing pads the valid command with spaces, or cuts it, to exactly the size under test.
        // The cap applies to the whole frame, not to the text.
        frame.resize(c.size, ' ');
        Receive(id, frame);
        EXPECT_EQ(connections.closed.count(id) == 1, c.closes) << c.what;
        if (c.closes) {
            EXPECT_EQ(connections.closed[id], CRConServer::CLOSE_TOO_BIG) << c.what;
        }
        // A text frame above the cap closes too: the cap holds for every frame.
        if (!c.closes) {
            // A text frame one byte over the same cap is used on the connection that survived.
            Bytes text(c.size + 1, 'a');
            Receive(id, text, false);
            EXPECT_EQ(connections.closed[id], CRConServer::CLOSE_TOO_BIG) << c.what;
        }
    }
}

TEST_F(RConFixture, AuthenticationIsNotCarriedOverToANewConnection)
{
    const RConConnectionId first = LoggedIn();
    // The test calls OnClose as the WebSocket server would; the second connection may reuse the
    // address but not the session.
    rcon->OnClose(first);
    const RConConnectionId second = Open();
    EXPECT_FALSE(rcon->IsAuthenticated(second));
    Receive(second, Frame(CRConServer::RCON_COMMAND, String("/echo x")));
    const std::vector<tReply> replies = Take(second);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "Not authenticated");
}

TEST(CRConLoginThrottle, WaitsDoubleAfterTheFreeFailuresUpToOneMinute)
{
    // Up to two failures wait nothing, the third waits 1000 ms and each one more doubles it: 4
    // gives 2000, 5 gives 4000, 8 gives 32000. At 9 the doubled 64000 is held to 60000. The
    // four-billion case shows a huge count still gives that cap.
    const std::pair<uint32_t, uint64_t> cases[] = {{0, 0},     {1, 0},     {2, 0},     {3, 1000},  {4, 2000},
                                                   {5, 4000},  {8, 32000}, {9, 60000}, {10, 60000}, {50, 60000},
                                                   {4000000000u, 60000}};
    for (const auto& [failures, wait] : cases)
        EXPECT_EQ(CRConLoginThrottle::WaitAfter(failures), wait) << failures;
}

TEST(CRConLoginThrottle, AnAddressWaitsAfterItsFailuresAndStartsAfreshAfterASuccess)
{
    CRConLoginThrottle throttle;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.GetWait("a", 100), 0u);
        throttle.OnFailure("a", 100);
    }
    // The wait runs from the last failure at 100: 1000 ms then, 1 ms left at 1099 and none at
    // 1100.
    EXPECT_EQ(throttle.GetWait("a", 100), 1000u);
    EXPECT_EQ(throttle.GetWait("a", 1099), 1u);
    EXPECT_EQ(throttle.GetWait("a", 1100), 0u);
    EXPECT_EQ(throttle.GetWait("b", 100), 0u) << "other addresses are not held up";
    throttle.OnFailure("a", 1100);
    // The fourth failure doubles the wait to 2000 ms from the new failure time.
    EXPECT_EQ(throttle.GetWait("a", 1100), 2000u);
    throttle.OnSuccess("a");
    EXPECT_EQ(throttle.GetWait("a", 1100), 0u);
    // A success forgets the address entirely instead of keeping a zero count.
    EXPECT_EQ(throttle.GetTrackedCount(), 0u);

    // Ten quiet minutes forget the count.
    for (int i = 0; i < 5; ++i)
        throttle.OnFailure("c", 0);
    throttle.OnFailure("c", CRConLoginThrottle::ForgetAfterMs);
    // After the quiet time the sixth failure counts as the first again, and one failure waits
    // nothing.
    EXPECT_EQ(throttle.GetWait("c", CRConLoginThrottle::ForgetAfterMs), 0u);
}

TEST(CRConLoginThrottle, RemembersABoundedNumberOfAddresses)
{
    CRConLoginThrottle throttle;
    // The loop index also serves as the failure time, so each address is newer than the last.
    for (size_t i = 0; i < CRConLoginThrottle::MaxTrackedAddresses + 100; ++i)
        throttle.OnFailure("10.0." + std::to_string(i), i);
    EXPECT_EQ(throttle.GetTrackedCount(), CRConLoginThrottle::MaxTrackedAddresses);
}

// Guards the guessing hazard: three wrong passwords close the connection, the address then
// waits longer after each failure, waiting attempts run no check, and the right password works
// again once the wait is over.
TEST_F(RConFixture, GuessingIsClosedAfterThreeFailuresAndSlowedPerAddress)
{
    const RConConnectionId first = Open();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(connections.closed.count(first));
        // Each failure is a real check on the same connection, and the connection stays open until
        // the third.
        EXPECT_EQ(Login(first, "guess" + std::to_string(i)), false);
        Take(first);
    }
    EXPECT_EQ(connections.closed[first], CRConServer::CLOSE_POLICY);
    // The test reports the close as the WebSocket server would, so the connection is removed.
    rcon->OnClose(first);

    // Waiting: answered at once, without a check, even for the right password.
    const RConConnectionId second = Open();
    // Answered within Receive itself, before any Process, because no check is started while the
    // address waits.
    Receive(second, Frame(CRConServer::RCON_LOGIN, String("right")));
    std::vector<tReply> replies = Take(second);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].text, "Too many failed logins from your address; try again in 1 s");
    EXPECT_EQ(replies[1].id, uint32_t(CRConServer::RCON_LOGIN_RESULT));
    EXPECT_EQ(replies[1].value, 0);
    EXPECT_EQ(rcon->GetLoginThrottle().GetWait("10.0.0.1", now), 1000u) << "a refused attempt adds no wait";

    now += 1000;
    // After the one-second wait a fourth failure is checked and doubles the wait to 2000 ms.
    EXPECT_EQ(Login(second, "guess3"), false);
    Take(second);
    EXPECT_EQ(rcon->GetLoginThrottle().GetWait("10.0.0.1", now), 2000u);
    now += 2000;
    EXPECT_EQ(Login(second, "right"), true);
    EXPECT_EQ(rcon->GetLoginThrottle().GetWait("10.0.0.1", now), 0u);

    const RConConnectionId elsewhere = Open("10.0.0.2");
    EXPECT_EQ(Login(elsewhere, "right"), true) << "one address's failures hold nobody else up";
}

TEST_F(RConFixture, AGuessStillCountsWhenItsConnectionClosesBeforeTheAnswer)
{
    for (int i = 0; i < 3; ++i) {
        const RConConnectionId id = Open();
        // Each guess is closed at once, before the verifier can answer.
        Receive(id, Frame(CRConServer::RCON_LOGIN, String("guess")));
        rcon->OnClose(id);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Processing continues until the check is done, so its failure is recorded though no
        // connection is left to tell.
        while (rcon->GetPendingChecks() > 0 && std::chrono::steady_clock::now() < deadline) {
            rcon->Process();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Three failures, each from a closed connection, give the 1000 ms wait of a third failure.
    EXPECT_EQ(rcon->GetLoginThrottle().GetWait("10.0.0.1", now), 1000u);
}

TEST_F(RConFixture, OneAddressHasOneCheckInHandAtATime)
{
    const RConConnectionId first = Open();
    const RConConnectionId second = Open();
    Receive(first, Frame(CRConServer::RCON_LOGIN, String("right")));
    // The second connection's login comes while the first's check is still pending, so it is
    // refused at once with a login result of 0.
    Receive(second, Frame(CRConServer::RCON_LOGIN, String("right")));
    std::vector<tReply> replies = Take(second);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].text, "Another login from your address is being checked; try again");
    EXPECT_EQ(replies[1].value, 0);
    // A second login on the connection whose check is pending is refused as well, with a different
    // message.
    Receive(first, Frame(CRConServer::RCON_LOGIN, String("right")));
    replies = Take(first);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].text, "A login of this connection is being checked already");
    EXPECT_EQ(Login(Open("10.0.0.9"), "right"), true) << "another address is checked meanwhile";
}

TEST_F(RConFixture, ConnectionsAreLimitedInAllAndPerAddress)
{
    for (size_t i = 0; i < CRConServer::MaxConnectionsPerAddress; ++i)
        Open("10.0.3.1");
    uint16_t status = 0;
    // One connection over the per-address cap is refused, and the status tells the WebSocket
    // server how to close it.
    EXPECT_FALSE(rcon->OnOpen(++lastId, "10.0.3.1", status));
    EXPECT_EQ(status, CRConServer::CLOSE_TRY_LATER);
    // The remaining slots are filled with one address each, so only the overall cap can refuse the
    // next.
    while (rcon->GetConnectionCount() < CRConServer::MaxConnections)
        Open("10.0.4." + std::to_string(lastId));
    EXPECT_FALSE(rcon->OnOpen(++lastId, "10.0.5.1", status));
}

TEST_F(RConFixture, AConnectionThatDoesNotLogInInTimeIsClosed)
{
    const RConConnectionId idle = Open();
    const RConConnectionId working = LoggedIn();
    // The idle connection opened at 1000; one millisecond before the timeout it is still open, and
    // at exactly the timeout it is closed.
    now += CRConServer::LoginTimeoutMs - 1;
    rcon->Process();
    EXPECT_FALSE(connections.closed.count(idle));
    now += 1;
    rcon->Process();
    EXPECT_EQ(connections.closed[idle], CRConServer::CLOSE_POLICY);
    // A logged-in session is not subject to the login timeout.
    EXPECT_FALSE(connections.closed.count(working));
}

TEST_F(RConFixture, AFloodOfMessagesClosesTheConnection)
{
    const RConConnectionId id = Open();
    // Single-byte frames are malformed and ignored, yet each still counts against the rate. A full
    // burst at one moment is allowed.
    for (int i = 0; i < int(CRConServer::MessageBurst); ++i)
        Receive(id, {0x00});
    EXPECT_FALSE(connections.closed.count(id));
    now += 1000;
    // One second later exactly MessagesPerSecond more are allowed and one further message closes
    // the connection.
    for (int i = 0; i < int(CRConServer::MessagesPerSecond); ++i)
        Receive(id, {0x00});
    EXPECT_FALSE(connections.closed.count(id));
    Receive(id, {0x00});
    EXPECT_EQ(connections.closed[id], CRConServer::CLOSE_POLICY);
}

TEST_F(RConFixture, WatchersReceiveTheServerLogWithItsLevels)
{
    const RConConnectionId watcher = LoggedIn();
    const RConConnectionId quiet = LoggedIn();
    // Watching the log is per session; the quiet session never asked.
    Receive(watcher, Frame(CRConServer::RCON_WATCH, {CRConServer::WATCH_LOG}));
    log.context.LogWarn("something to see");
    log.context.LogError("and more");
    // Log lines are sent to watchers only when Process runs, each with the level it was logged at.
    rcon->Process();
    std::vector<tReply> replies = Take(watcher);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].value, LOG_WARN);
    EXPECT_EQ(replies[0].text, "something to see");
    EXPECT_EQ(replies[1].value, LOG_ERROR);
    EXPECT_TRUE(Take(quiet).empty());

    // Watching with no flags turns the log off again.
    Receive(watcher, Frame(CRConServer::RCON_WATCH, {0}));
    log.context.Log("unseen");
    rcon->Process();
    EXPECT_TRUE(Take(watcher).empty());
}

TEST_F(RConFixture, ASlowWatcherMissesLinesAndIsToldHowMany)
{
    const RConConnectionId watcher = LoggedIn();
    Receive(watcher, Frame(CRConServer::RCON_WATCH, {CRConServer::WATCH_LOG}));
    // A reported backlog over the soft limit makes the server drop lines for this watcher, and it
    // keeps count of them.
    connections.queued[watcher] = CRConServer::LogBacklogLimit + 1;
    for (int i = 0; i < 5; ++i)
        log.context.Log("line %d", i);
    rcon->Process();
    EXPECT_TRUE(Take(watcher).empty());
    connections.queued[watcher] = 0;
    log.context.Log("caught up");
    rcon->Process();
    std::vector<tReply> replies = Take(watcher);
    ASSERT_EQ(replies.size(), 2u);
    // Once the backlog is gone, a notice with the count of dropped lines comes before the next
    // line.
    EXPECT_EQ(replies[0].text, "5 log lines were not sent: the connection could not keep up");
    EXPECT_EQ(replies[1].text, "caught up");

    // A backlog over the hard limit closes the watcher instead of only dropping lines.
    connections.queued[watcher] = CRConServer::HardBacklogLimit + 1;
    log.context.Log("too much");
    rcon->Process();
    EXPECT_EQ(connections.closed[watcher], CRConServer::CLOSE_POLICY);
}

TEST_F(RConFixture, WatchersReceiveTheResourceListAndItsChanges)
{
    std::vector<CRConServer::tResource> resources = {{"alpha", CRConServer::RESOURCE_RUNNING},
                                                     {"beta", CRConServer::RESOURCE_STOPPED}};
    // The lister captures the vector by reference, so the test changes states without telling the
    // server.
    rcon->SetResourceLister([&resources] { return resources; });
    const RConConnectionId id = LoggedIn();
    Receive(id, Frame(CRConServer::RCON_WATCH, {CRConServer::WATCH_RESOURCES}));
    ASSERT_EQ(connections.sent[id].size(), 1u);
    // The full list is sent at once on watching: the header and id, a count of 2, then each name
    // as a String followed by one state byte.
    const Bytes expected = {0x02, 0x34, 0x52, 0x54, 0x03, 0x00, 0x00, 0x00, 2,   5, 'a', 'l',
                            'p',  'h',  'a',  1,    4,    'b',  'e',  't',  'a', 0};
    EXPECT_EQ(connections.sent[id][0], expected);
    Take(id);

    // Processing after one full interval finds the list unchanged and sends nothing.
    now += CRConServer::ResourceCheckIntervalMs;
    rcon->Process();
    EXPECT_TRUE(Take(id).empty()) << "nothing changed";
    resources[1].m_state = CRConServer::RESOURCE_RUNNING;
    rcon->Process();
    // The change is made within the same interval, so it is not seen until the next one has
    // passed.
    EXPECT_TRUE(Take(id).empty()) << "checked at most every interval";
    now += CRConServer::ResourceCheckIntervalMs;
    rcon->Process();
    const std::vector<tReply> replies = Take(id);
    ASSERT_EQ(replies.size(), 1u);
    // After the next interval the changed list is sent as one resource message.
    EXPECT_EQ(replies[0].id, uint32_t(CRConServer::RCON_RESOURCES));
}

} // namespace
