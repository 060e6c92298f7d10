/*
 * Runs a real CWebServer on a loopback port, talking to it over raw TCP clients and the WebSocket
 * client. HTTP tests call StartServer, which installs CEchoHandler and hands the started server to
 * a CServiceThread that keeps calling Wait. TearDown ends that thread before calling Stop. The
 * WebSocket tests instead poll the server and the client alternately from the test thread. The
 * cases cover keep-alive and HEAD, refused methods, limits on connections, time, header size and
 * message size, failed starts, and WebSocket echo and failed connects.
 */
#include "WebTestSupport.h"

#include "Network/WebFileHandler.h"
#include "Network/WebSocketClient.h"

#include "Engine/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane3D;
using WebTest::CServiceThread;
using WebTest::CTcpClient;

namespace {

// Answers every request with what it saw, so a test can check what reached the handler.
class CEchoHandler : public IHttpHandler {
public:
    // Echoing the remote address lets the limit tests see which source address each connection
    // used.
    bool HandleRequest(const CHttpRequest& request, CHttpResponse& response) override
    {
        // Declining leaves the server to answer with 404 itself, as the method test expects.
        if (request.GetPath() == "/decline")
            return false;
        // Looked up in lower case while clients send User-Agent, so a match shows that header
        // lookup ignores case.
        const std::string* agent = request.GetHeader("user-agent");
        response.SetBody("path=" + request.GetPath() + " query=" + request.GetQuery() +
                             " agent=" + (agent ? *agent : "") + " from=" + request.GetRemoteAddress(),
                         "text/plain");
        // Asks for the connection to close after this answer, and the server must announce that
        // with connection: close.
        if (request.GetPath() == "/close")
            response.SetCloseConnection(true);
        return true;
    }
};

class WebServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, read back through GetPort. Limits and the handler
    // are set before Start, and the service thread starts only once the server is listening.
    void StartServer(const tWebServerLimits& limits = {})
    {
        m_server.SetLimits(limits);
        m_server.AddHttpHandler(std::make_shared<CEchoHandler>());
        ASSERT_TRUE(m_server.Start("127.0.0.1", 0));
        ASSERT_NE(m_server.GetPort(), 0);
        m_thread = std::make_unique<CServiceThread>(m_server);
    }

    void TearDown() override
    {
        // Ending the service thread first means Stop never runs while another thread is inside
        // Wait.
        m_thread.reset();
        m_server.Stop();
    }

    static std::string Request(const std::string& line, const std::string& extra = "")
    {
        // Adds a Host header and the closing blank line. Extra header lines must end in CRLF.
        return line + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
    }

    CWebServer m_server;
    std::unique_ptr<CServiceThread> m_thread;
};

TEST_F(WebServerTest, OneKeptAliveConnectionCarriesSeveralRequestsAndHeadLeavesOutTheBody)
{
    StartServer();
    CTcpClient client(m_server.GetPort());
    ASSERT_TRUE(client.IsConnected());

    // The handler is expected to see the path decoded, %20 becoming a space, while the query stays
    // as sent.
    ASSERT_TRUE(client.Send(Request("GET /a%20b?x=1&y=2", "User-Agent: probe/1\r\n")));
    const std::string first = client.ReceiveAnswer();
    EXPECT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
    EXPECT_NE(first.find("content-length: "), std::string::npos);
    EXPECT_NE(first.find("date: "), std::string::npos);
    EXPECT_NE(first.find("path=/a b query=x=1&y=2 agent=probe/1 from=127.0.0.1"), std::string::npos) << first;

    ASSERT_TRUE(client.Send(Request("HEAD /second")));
    // Read without a body: a HEAD answer announces a length but sends no bytes, so reading by
    // length would swallow the next answer.
    const std::string head = client.ReceiveAnswer(false);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    // The length a GET would have, and no body: the next answer follows the blank line directly.
    ASSERT_TRUE(client.Send(Request("GET /third")));
    const std::string third = client.ReceiveAnswer();
    EXPECT_EQ(third.rfind("HTTP/1.1 200", 0), 0u) << third;
    EXPECT_NE(third.find("path=/third"), std::string::npos);
    // All three requests shared one connection.
    EXPECT_EQ(m_server.GetConnectionCount(), 1u);
}

TEST_F(WebServerTest, MethodsOtherThanGetAndHeadAre405AndUnansweredPathsAre404)
{
    StartServer();
    struct Case {
        std::string request;
        const char* status;
        bool closes;
    };
    // Methods other than GET and HEAD get 405 and a close, even when the request announced a body.
    // A declined path gets 404 and the connection stays open.
    const Case cases[] = {
        {Request("POST /x", "Content-Length: 3\r\n") + "abc", "HTTP/1.1 405", true},
        {Request("PUT /x", "Content-Length: 0\r\n"), "HTTP/1.1 405", true},
        {Request("OPTIONS /x"), "HTTP/1.1 405", true},
        {Request("GET /decline"), "HTTP/1.1 404", false},
        {Request("GET /close"), "HTTP/1.1 200", true},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh connection, because several of them end theirs.
        CTcpClient client(m_server.GetPort());
        ASSERT_TRUE(client.Send(c.request));
        const std::string answer = client.ReceiveAnswer();
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.request << answer;
        if (c.closes) {
            EXPECT_NE(answer.find("connection: close"), std::string::npos) << answer;
            EXPECT_TRUE(client.WaitForClose()) << c.request;
        }
    }
}

// Hazard: a client that opens connections without end would take every descriptor.
TEST_F(WebServerTest, ConnectionsBeyondTheLimitsAreClosedAndOthersStillServed)
{
    tWebServerLimits limits;
    limits.m_maxConnections = 6;
    limits.m_maxConnectionsPerAddress = 3;
    StartServer(limits);

    std::vector<std::unique_ptr<CTcpClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<CTcpClient>(m_server.GetPort(), "127.0.0.2"));
        ASSERT_TRUE(held.back()->Send(Request("GET /held")));
        // Waiting for each answer makes sure the server has accepted and counted the connection
        // before the next one opens.
        ASSERT_NE(held.back()->ReceiveAnswer().find("path=/held"), std::string::npos);
    }
    CTcpClient extra(m_server.GetPort(), "127.0.0.2");
    // Not asserted, since the server may already have closed the socket by the time this is sent.
    extra.Send(Request("GET /extra"));
    EXPECT_TRUE(extra.WaitForClose()) << "a fourth connection from one address is refused";

    // Another address is below both its own limit and the total, four of six, so it is still
    // served.
    CTcpClient other(m_server.GetPort(), "127.0.0.3");
    ASSERT_TRUE(other.Send(Request("GET /other")));
    EXPECT_NE(other.ReceiveAnswer().find("path=/other"), std::string::npos);

    // Dropping one held connection. The server notices the close only on a later pass, hence the
    // retries.
    held.pop_back();
    // Once one is gone its place is free again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Each attempt is a new connection, and attempts are refused until the server has counted
        // the close.
        CTcpClient again(m_server.GetPort(), "127.0.0.2");
        again.Send(Request("GET /again"));
        if (again.ReceiveAnswer().find("path=/again") != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the freed place was never given to a new connection";
}

// Hazard: a client sending a byte at a time would hold its connection for ever.
TEST_F(WebServerTest, ARequestThatDoesNotArriveWholeInTimeEndsItsConnection)
{
    tWebServerLimits limits;
    limits.m_requestTimeout = 1;
    StartServer(limits);
    CTcpClient slow(m_server.GetPort());
    const std::string request = Request("GET /slow");
    // Only the first four bytes are sent, so the request head never completes.
    for (size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(slow.Send(request.substr(i, 1)));
    EXPECT_TRUE(slow.WaitForClose(10.0));

    // A connection that sends nothing at all is ended the same way.
    CTcpClient silent(m_server.GetPort());
    EXPECT_TRUE(silent.WaitForClose(10.0));
    // The count drops only once the server has dropped its side, which can lag behind the client
    // seeing the close.
    for (int i = 0; i < 100 && m_server.GetConnectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_server.GetConnectionCount(), 0u);
}

// Hazard: a client that never reads would keep a file and a connection for ever.
TEST_F(WebServerTest, AnAnswerTheClientStopsTakingEndsAfterTheSendTimeout)
{
    TestFiles::TempFolder folder;
    // 32 MiB, far more than the socket buffers hold, so sending stalls once the client stops
    // reading.
    TestFiles::WriteFile(folder / "big", std::string(32 << 20, 'x'));
    tWebServerLimits limits;
    limits.m_sendTimeout = 1;
    m_server.SetLimits(limits);
    m_server.AddHttpHandler(std::make_shared<CWebFileHandler>(folder.Path()));
    ASSERT_TRUE(m_server.Start("127.0.0.1", 0));
    m_thread = std::make_unique<CServiceThread>(m_server);

    CTcpClient client(m_server.GetPort());
    const int small = 4096;
    // A small receive buffer makes the server's writes stall sooner.
    setsockopt(client.Descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(client.Send(Request("GET /big")));
    // Reads only the start of the status line and then nothing more.
    ASSERT_EQ(client.Receive(16).rfind("HTTP/1.1 200", 0), 0u);
    // Nothing more is read until the server has given up on it.
    for (int i = 0; i < 100 && m_server.GetConnectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_server.GetConnectionCount(), 0u);
}

TEST_F(WebServerTest, HeadersBeyondTheLimitEndTheConnectionWithoutAnAnswer)
{
    tWebServerLimits limits;
    // 1024 bytes for the whole head, while the filler line alone is 4000.
    limits.m_maxHeaderBytes = 1024;
    StartServer(limits);
    CTcpClient client(m_server.GetPort());
    client.Send(Request("GET /big", "X-Filler: " + std::string(4000, 'a') + "\r\n"));
    const std::string answer = client.ReceiveAnswer();
    EXPECT_EQ(answer.find("path=/big"), std::string::npos) << answer;
    EXPECT_TRUE(client.WaitForClose());

    CTcpClient longLine(m_server.GetPort());
    // An over-long request line is treated like over-long headers: no answer, then a close.
    longLine.Send(Request("GET /" + std::string(4000, 'b')));
    EXPECT_EQ(longLine.ReceiveAnswer().find("path=/bbbb"), std::string::npos);
    EXPECT_TRUE(longLine.WaitForClose());
}

TEST_F(WebServerTest, AnOccupiedPortFailsTheStartAndARunningServerCannotStartTwice)
{
    StartServer();
    CWebServer second;
    // The running server holds the port, so this Start fails and leaves second not running.
    EXPECT_FALSE(second.Start("127.0.0.1", m_server.GetPort()));
    EXPECT_FALSE(second.IsRunning());
    // Starting an already running server fails and leaves it serving, as the request below shows.
    EXPECT_FALSE(m_server.Start("127.0.0.1", 0));
    CTcpClient client(m_server.GetPort());
    ASSERT_TRUE(client.Send(Request("GET /still")));
    EXPECT_NE(client.ReceiveAnswer().find("path=/still"), std::string::npos);
}

// Echoes every message back, in the same kind, and remembers what happened.
class CEchoSocket : public IWebSocketHandler {
public:
    void OnWebSocketOpen(CWebPeer& peer) override { opened.push_back(peer.GetId()); }
    void OnWebSocketMessage(CWebPeer& peer, std::span<const uint8_t> data, bool binary) override
    {
        // On "stop", the handler stops the server inside the message callback and records
        // IsRunning right afterwards. The test expects true there.
        if (std::string(data.begin(), data.end()) == "stop") {
            server->Stop();
            stoppedInside = server->IsRunning();
            return;
        }
        // Sent back in the same kind, text or binary, as it arrived.
        peer.Send(data, binary);
    }
    void OnWebSocketClose(CWebPeer& peer) override { closed.push_back(peer.GetId()); }

    // Must be set before a "stop" message arrives, since that path dereferences it.
    CWebServer* server = nullptr;
    std::vector<uint64_t> opened;
    std::vector<uint64_t> closed;
    bool stoppedInside = false;
};

class CRecordingClient : public IWebSocketClientHandler {
public:
    void OnConnected() override { connected = true; }
    void OnMessage(std::span<const uint8_t> data, bool binary) override
    {
        messages.emplace_back(std::string(data.begin(), data.end()), binary);
    }
    // failed tells a connection that never opened apart from one that opened and then closed.
    void OnDisconnected(bool failed) override
    {
        disconnected = true;
        failedToConnect = failed;
    }

    bool connected = false;
    bool disconnected = false;
    bool failedToConnect = false;
    std::vector<std::pair<std::string, bool>> messages;
};

// Polls both ends from this thread, as the frame loop polls the console and the announcer.
template <typename Done>
bool PollUntil(CWebServer& server, CWebSocketClient& client, Done done)
{
    // Bounded at 2000 rounds, each with a 1 ms sleep. The final call reports whether the condition
    // was reached.
    for (int i = 0; i < 2000 && !done(); ++i) {
        server.Poll();
        client.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

TEST(WebSocket, BinaryAndTextMessagesOfAnySizeTravelBothWaysWithTheSubprotocol)
{
    CEchoSocket echo;
    CWebServer server;
    echo.server = &server;
    // Registers echo under the subprotocol that the client then asks for.
    server.SetWebSocketHandler("test-protocol", &echo);
    ASSERT_TRUE(server.Start("127.0.0.1", 0));

    CRecordingClient events;
    CWebSocketClient client(&events);
    tWebSocketClientOptions options;
    options.m_host = "127.0.0.1";
    options.m_port = server.GetPort();
    options.m_protocol = "test-protocol";
    options.m_userAgent = "probe/2";
    ASSERT_TRUE(client.Connect(options));
    ASSERT_TRUE(PollUntil(server, client, [&] { return events.connected; }));
    ASSERT_EQ(echo.opened.size(), 1u);

    const std::string big(100000, 'z');
    // Arbitrary bytes. Send with two arguments is expected to go out as binary, as the recorded
    // messages show.
    ASSERT_TRUE(client.Send(std::span(reinterpret_cast<const uint8_t*>("\x86\x01\x02"), 3)));
    // A 100000-byte message must arrive whole, as one message.
    ASSERT_TRUE(client.Send(std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size())));
    ASSERT_TRUE(client.Send(std::span(reinterpret_cast<const uint8_t*>("text"), 4), false));
    ASSERT_TRUE(PollUntil(server, client, [&] { return events.messages.size() == 3; }));
    EXPECT_EQ(events.messages[0], std::make_pair(std::string("\x86\x01\x02"), true));
    EXPECT_EQ(events.messages[1], std::make_pair(big, true));
    EXPECT_EQ(events.messages[2], std::make_pair(std::string("text"), false));

    // Stopping from inside a handler waits for the poll to return, then ends everything.
    ASSERT_TRUE(client.Send(std::span(reinterpret_cast<const uint8_t*>("stop"), 4)));
    ASSERT_TRUE(PollUntil(server, client, [&] { return events.disconnected; }));
    EXPECT_TRUE(echo.stoppedInside);
    EXPECT_FALSE(server.IsRunning());
    EXPECT_FALSE(events.failedToConnect);
    // Every peer that opened was also reported closed, in the same order.
    EXPECT_EQ(echo.closed, echo.opened);
}

// Hazard: one message bigger than the limit would otherwise be collected without end.
TEST(WebSocket, AMessageOverTheLimitEndsThatConnectionOnly)
{
    CEchoSocket echo;
    CWebServer server;
    echo.server = &server;
    tWebServerLimits limits;
    // Messages are capped at 1000 bytes, and greedy sends 5000.
    limits.m_maxWebSocketMessage = 1000;
    server.SetLimits(limits);
    server.SetWebSocketHandler("test-protocol", &echo);
    ASSERT_TRUE(server.Start("127.0.0.1", 0));

    CRecordingClient greedyEvents;
    CWebSocketClient greedy(&greedyEvents);
    CRecordingClient politeEvents;
    CWebSocketClient polite(&politeEvents);
    tWebSocketClientOptions options;
    options.m_host = "127.0.0.1";
    options.m_port = server.GetPort();
    ASSERT_TRUE(greedy.Connect(options));
    ASSERT_TRUE(polite.Connect(options));
    auto pollBoth = [&](auto done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            server.Poll();
            greedy.Poll();
            polite.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(pollBoth([&] { return greedyEvents.connected && politeEvents.connected; }));
    const std::string big(5000, 'q');
    greedy.Send(std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
    polite.Send(std::span(reinterpret_cast<const uint8_t*>("hi"), 2));
    // Waits until greedy has been dropped and polite has received its echo.
    ASSERT_TRUE(pollBoth([&] { return greedyEvents.disconnected && politeEvents.messages.size() == 1; }));
    EXPECT_TRUE(greedyEvents.messages.empty());
    // The polite client stays connected, so only the offending connection was ended.
    EXPECT_FALSE(politeEvents.disconnected);
}

TEST(WebSocket, AClientReportsAConnectionThatNeverOpened)
{
    // A port nobody listens on: bound and closed again.
    uint16_t port = 0;
    {
        // The server is destroyed at the end of this block, freeing the port, so connecting there
        // is refused.
        CWebServer probe;
        ASSERT_TRUE(probe.Start("127.0.0.1", 0));
        port = probe.GetPort();
    }
    CRecordingClient events;
    CWebSocketClient client(&events);
    tWebSocketClientOptions options;
    options.m_host = "127.0.0.1";
    options.m_port = port;
    // Connect may fail at once or only later. The disconnect report applies only to a later
    // failure, so those checks run only when Connect returned true.
    if (client.Connect(options)) {
        for (int i = 0; i < 5000 && !events.disconnected; ++i) {
            client.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(events.disconnected);
        EXPECT_TRUE(events.failedToConnect);
    }
    EXPECT_FALSE(events.connected);
    EXPECT_FALSE(client.IsOpen());

    CRecordingClient unnamed;
    CWebSocketClient lookup(&unnamed);
    // Names under .invalid never resolve, so the failure comes from the name lookup, which Connect
    // is still expected to accept and report later.
    options.m_host = "name.that.does.not.exist.invalid";
    options.m_connectTimeout = 3;
    ASSERT_TRUE(lookup.Connect(options));
    for (int i = 0; i < 10000 && !unnamed.disconnected; ++i) {
        lookup.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(unnamed.failedToConnect);
}

} // namespace
