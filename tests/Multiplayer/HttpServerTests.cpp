/*
 * Tests the embedded HTTP server through raw TCP: Get opens a connection, sends one HTTP/1.1 GET
 * and returns the answer as text. The tests check that /sig in any letter case gets a fixed answer
 * and that own handlers and files under the folder are served. They also check that a second start
 * fails without disturbing the running server, and that stopping ends a slow download.
 */
#include "Multiplayer/HttpServer.h"

#include "Engine/TestFiles.h"
#include "Network/WebTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>

using namespace Corvane3D;
using WebTest::CTcpClient;

namespace {

std::string Get(uint16_t port, const std::string& path)
{
    CTcpClient client(port);
    client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return client.ReceiveAnswer();
}

class CPageHandler : public IHttpHandler {
public:
    bool HandleRequest(const CHttpRequest& request, CHttpResponse& response) override
    {
        // Returning false leaves every other path for the server to answer itself.
        if (request.GetPath() != "/page")
            return false;
        response.SetBody("own page", "text/plain");
        return true;
    }
};

TEST(HttpServer, SigInAnyCaseIsAnsweredAndOtherPathsComeFromTheFolderAfterOwnHandlers)
{
    TestFiles::TempFolder folder;
    TestFiles::WriteFile(folder / "resources/race/ABC", "published");
    CHttpServer server;
    server.AddHttpHandler(std::make_shared<CPageHandler>());
    ASSERT_TRUE(server.StartServer("127.0.0.1", 0, folder.Path()));
    EXPECT_TRUE(server.IsActive());

    // Three spellings show the match ignores case, while /signature below must not match.
    for (const char* path : {"/sig", "/SIG", "/sIg"}) {
        const std::string answer = Get(server.GetPort(), path);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << path;
        EXPECT_NE(answer.find("content-type: text/html"), std::string::npos) << answer;
        EXPECT_NE(answer.find("connection: close"), std::string::npos) << answer;
        // The body is checked by its last 6 bytes: a CRLF and four characters.
        EXPECT_EQ(answer.substr(answer.size() - 6), "\r\nVSKE") << answer;
    }
    EXPECT_NE(Get(server.GetPort(), "/resources/race/ABC").find("\r\n\r\npublished"), std::string::npos);
    EXPECT_NE(Get(server.GetPort(), "/page").find("\r\n\r\nown page"), std::string::npos);
    EXPECT_EQ(Get(server.GetPort(), "/signature").rfind("HTTP/1.1 404", 0), 0u);
    // The count includes one handler beyond the one added here.
    EXPECT_EQ(server.GetHandlers().size(), 2u);
}

TEST(HttpServer, ASecondStartFailsWithoutTouchingTheRunningServer)
{
    TestFiles::TempFolder folder;
    CHttpServer server;
    ASSERT_TRUE(server.StartServer("127.0.0.1", 0, folder.Path()));
    const uint16_t port = server.GetPort();
    // A second start on a running server fails and leaves its port and answers unchanged.
    EXPECT_FALSE(server.StartServer("127.0.0.1", 0, folder.Path()));
    EXPECT_EQ(server.GetPort(), port);
    EXPECT_EQ(Get(port, "/sig").rfind("HTTP/1.1 200", 0), 0u);

    CHttpServer other;
    // Another server cannot bind the port that is already in use, and stays inactive.
    EXPECT_FALSE(other.StartServer("127.0.0.1", port, folder.Path())) << "the port is taken";
    EXPECT_FALSE(other.IsActive());
}

// Hazard: a download that never finishes must not keep the server from stopping.
TEST(HttpServer, StopEndsASlowDownloadAndJoinsTheThread)
{
    TestFiles::TempFolder folder;
    TestFiles::WriteFile(folder / "big", std::string(16 << 20, 'x'));
    CHttpServer server;
    ASSERT_TRUE(server.StartServer("127.0.0.1", 0, folder.Path()));
    CTcpClient slow(server.GetPort());
    const int small = 4096;
    // A 4096-byte receive buffer and a 16 MiB file (16 << 20 bytes) keep the server's sends
    // blocked, so the download is still running when StopServer is called.
    setsockopt(slow.Descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    slow.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    // Only the status line is read, so the rest of the body stays unsent.
    ASSERT_EQ(slow.Receive(12), "HTTP/1.1 200");
    EXPECT_EQ(server.GetConnectionCount(), 1u);

    server.StopServer();
    EXPECT_FALSE(server.IsActive());
    // Started again on the same folder, it serves again.
    ASSERT_TRUE(server.StartServer("127.0.0.1", 0, folder.Path()));
    EXPECT_EQ(Get(server.GetPort(), "/sig").rfind("HTTP/1.1 200", 0), 0u);
}

} // namespace
