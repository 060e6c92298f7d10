// The listing announcer without sockets: its state machine against a scripted connection, its
// messages byte for byte, and what it makes of the service's messages.

#include "ServerListing.h"

#include "Engine/ArgumentTestSupport.h"

#include "Engine/CorvaneStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

using Bytes = std::vector<uint8_t>;
using Announcer = CMasterlistAnnouncer;

class CScriptedConnection : public IListingConnection {
public:
    bool Open(const std::string& url, const char* subprotocol, const std::string& userAgent,
              IListingEvents& listener) override
    {
        ++opens;
        lastUrl = url;
        lastSubprotocol = subprotocol;
        lastUserAgent = userAgent;
        events = &listener;
        open = canOpen;
        return canOpen;
    }
    void Close() override
    {
        ++closes;
        open = false;
    }
    bool IsOpen() const override { return open; }
    void Service() override { ++services; }
    bool SendBinary(const uint8_t* data, size_t size) override
    {
        if (!open)
            return false;
        sent.emplace_back(data, data + size);
        return true;
    }

    bool canOpen = true;
    bool open = false;
    int opens = 0;
    int closes = 0;
    int services = 0;
    std::string lastUrl;
    std::string lastSubprotocol;
    std::string lastUserAgent;
    IListingEvents* events = nullptr;
    std::vector<Bytes> sent;
};

Bytes Text(const std::string& text)
{
    Bytes bytes{uint8_t(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Announcer::tAnnouncement OnePlayer()
{
    Announcer::tAnnouncement a;
    a.m_hasConsole = true;
    a.m_game = "rova:vc";
    a.m_port = 22000;
    a.m_maxPlayers = 32;
    a.m_playerCount = 1;
    a.m_clients = {{0, "Ann", "rova:vc"}, {255, "Console", "rova:vc"}};
    a.m_name = "My server";
    a.m_gameMode = "Race";
    a.m_minClientVersion[0] = 1;
    a.m_minClientVersion[1] = 2;
    a.m_minClientVersion[2] = 300;
    return a;
}

struct ListingFixture : ::testing::Test {
    ArgumentTest::LogCapture log;
    CScriptedConnection connection;
    Announcer::tAnnouncement announcement = OnePlayer();
    Announcer announcer{connection, "listing.example:8080", "UA/1", [this] { return announcement; }};

    // Steps frames of `frameTime` until the connection is opened again; the frames it took.
    int FramesUntilNextOpen(double frameTime)
    {
        const int before = connection.opens;
        for (int frames = 1; frames < 10000; ++frames) {
            announcer.Step(frameTime);
            if (connection.opens != before)
                return frames;
        }
        return -1;
    }

    size_t LinesWith(const std::string& text) const
    {
        size_t count = 0;
        for (const auto& line : log.lines)
            count += line.text == text ? 1 : 0;
        return count;
    }
};

TEST_F(ListingFixture, TheFirstFrameConnectsWithTheSubprotocolAndTheUserAgent)
{
    announcer.Step(0.1);
    EXPECT_EQ(connection.opens, 1);
    EXPECT_EQ(connection.lastUrl, "ws://listing.example:8080/");
    EXPECT_EQ(connection.lastSubprotocol, "ws_serverlisting3");
    EXPECT_EQ(connection.lastUserAgent, "UA/1");
    EXPECT_EQ(connection.services, 1) << "serviced in the frame that started it";
    EXPECT_EQ(announcer.GetState(), Announcer::STATE_CONNECTING);
    EXPECT_TRUE(log.Contains(LOG_INFO, "Connecting to the server listing..."));
    EXPECT_TRUE(connection.sent.empty());
}

TEST_F(ListingFixture, TheAnnouncementFollowsTheHandshakeByteForByte)
{
    struct Case {
        const char* what;
        bool password;
        uint8_t flags;
    };
    for (const Case& c : {Case{"without a password", false, 0x0D}, Case{"with a password", true, 0x0F}}) {
        announcement.m_hasPassword = c.password;
        connection.sent.clear();
        announcer.OnConnected();
        ASSERT_EQ(connection.sent.size(), 0u) << "nothing goes out without a connection";
        connection.open = true;
        announcer.OnConnected();
        ASSERT_EQ(connection.sent.size(), 1u);
        const Bytes expected = Concat({{0x00, c.flags, 0x01}, Text("rova:vc"), {0x00, 0xF0, 0xAB, 0x01, 32, 1},
                                       {0x00}, Text("Ann"), Text("rova:vc"), {0xFF, 0x01}, Text("Console"),
                                       Text("rova:vc"), Text("My server"), Text("Race"), {1, 2, 0xAC, 0x02}});
        EXPECT_EQ(connection.sent[0], expected) << c.what;
        EXPECT_EQ(announcer.GetState(), Announcer::STATE_CONNECTED);
        connection.open = false;
    }
    EXPECT_TRUE(log.Contains(LOG_INFO, "Connected to the server listing"));
}

// Guards the hazard of telling a service news about a server it has not been told of.
TEST_F(ListingFixture, NothingIsSentBeforeTheHandshakeCompletes)
{
    announcer.Step(0.1);
    announcer.SendClientJoined(0, "Ann", "rova:vc");
    announcer.SendClientLeft(0);
    announcer.SetName("x");
    announcer.SetGameMode("y");
    EXPECT_TRUE(connection.sent.empty());
}

TEST_F(ListingFixture, NewsIsSentByteForByteOnceConnected)
{
    announcer.Step(0.1);
    announcer.OnConnected();
    connection.sent.clear();
    announcer.SendClientJoined(200, "Bob", "rova:sa");
    announcer.SendClientLeft(3);
    announcer.SetGameMode("Deathmatch");
    announcer.SetName("Renamed");
    const std::vector<Bytes> expected = {Concat({{0x01, 0xC8, 0x01}, Text("Bob"), Text("rova:sa")}),
                                         {0x02, 0x03},
                                         Concat({{0x03}, Text("Deathmatch")}),
                                         Concat({{0x04}, Text("Renamed")})};
    EXPECT_EQ(connection.sent, expected);
}

TEST_F(ListingFixture, AFailedConnectIsLoggedAndRetriedAfterFiveSecondsOfFrameTime)
{
    announcer.Step(0.1);
    announcer.OnDisconnected();
    EXPECT_EQ(announcer.GetState(), Announcer::STATE_LOST);
    announcer.Step(0.1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to connect to the server listing"));
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(announcer.GetState(), Announcer::STATE_IDLE);
    // 5 s at the capped frame time of 0.0625 s: 80 frames of counting down, then the attempt.
    EXPECT_EQ(FramesUntilNextOpen(0.0625), 81);
    EXPECT_EQ(announcer.GetState(), Announcer::STATE_CONNECTING);
}

TEST_F(ListingFixture, ADroppedConnectionIsLoggedAsADisconnectAndRetried)
{
    announcer.Step(0.1);
    announcer.OnConnected();
    announcer.OnDisconnected();
    announcer.Step(0.1);
    EXPECT_TRUE(log.Contains(LOG_INFO, "Disconnected from server listing"));
    EXPECT_FALSE(log.Contains(LOG_ERROR, "Failed to connect to the server listing"));
    EXPECT_EQ(FramesUntilNextOpen(1.0), 6);
}

TEST_F(ListingFixture, AConnectionThatCannotStartIsRetriedAfterThirtySeconds)
{
    connection.canOpen = false;
    announcer.Step(0.1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed connecting to the server listing!"));
    EXPECT_EQ(announcer.GetState(), Announcer::STATE_IDLE);
    EXPECT_EQ(connection.services, 0);
    EXPECT_EQ(FramesUntilNextOpen(1.0), 31);
    EXPECT_EQ(LinesWith("Connecting to the server listing..."), 2u);
}

TEST_F(ListingFixture, AClosedEventWhileIdleChangesNothing)
{
    announcer.OnDisconnected();
    EXPECT_EQ(announcer.GetState(), Announcer::STATE_IDLE);
}

TEST_F(ListingFixture, TheServicesLinesAreLoggedWithTheirLevel)
{
    struct Case {
        const char* what;
        Bytes message;
        int level;
        std::string text;
    };
    const Case cases[] = {
        {"a warning", Concat({{0x05, 0x04}, Text("Listed as #12")}), LOG_WARN, "Listed as #12"},
        {"untagged", Concat({{0x05, 0x00}, Text("plain")}), LOG_NONE, "plain"},
        {"critical", Concat({{0x05, 0x06}, Text("bad")}), LOG_CRITICAL, "bad"},
        {"a level past the table is untagged", Concat({{0x05, 0x07}, Text("seven")}), LOG_NONE, "seven"},
        {"a large level is untagged", Concat({{0x05, 0xFF, 0xFF, 0x03}, Text("big")}), LOG_NONE, "big"},
        {"control characters are stripped, tabs kept",
         Concat({{0x05, 0x03}, Text("a\x1b[31mred\r\nforged\tline\x7f\x01")}), LOG_INFO, "a[31mredforged\tline"},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        announcer.OnMessage(c.message.data(), c.message.size(), true);
        ASSERT_EQ(log.lines.size(), 1u) << c.what;
        EXPECT_EQ(log.lines[0].level, c.level) << c.what;
        EXPECT_EQ(log.lines[0].text, c.text) << c.what;
    }
}

TEST_F(ListingFixture, MalformedMessagesFromTheServiceAreIgnored)
{
    const std::pair<const char*, Bytes> cases[] = {
        {"nothing", {}},
        {"an id only", {0x05}},
        {"no text", {0x05, 0x03}},
        {"a text longer than the message", {0x05, 0x03, 0x10, 'a'}},
        {"a VarUInt that never ends", {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"an id that never ends", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"another id", Concat({{0x04}, Text("name")})},
        {"an id the server sends", Concat({{0x00, 0x03}, Text("x")})},
    };
    for (const auto& [what, bytes] : cases) {
        log.lines.clear();
        announcer.OnMessage(bytes.data(), bytes.size(), true);
        EXPECT_TRUE(log.lines.empty()) << what;
    }
    const Bytes valid = Concat({{0x05, 0x03}, Text("text frame")});
    announcer.OnMessage(valid.data(), valid.size(), false);
    EXPECT_TRUE(log.lines.empty()) << "text frames are ignored";
}

TEST(CListingWebSocket, ReadsTheListingAddress)
{
    struct Case {
        const char* url;
        bool valid;
        const char* host;
        uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        {"ws://listing.example/", true, "listing.example", 80, "/"},
        {"ws://listing.example:8080/", true, "listing.example", 8080, "/"},
        {"ws://127.0.0.1:1/path/x", true, "127.0.0.1", 1, "/path/x"},
        {"ws://[::1]:9000/", true, "::1", 9000, "/"},
        {"ws://[::1]/", true, "::1", 80, "/"},
        {"ws://host", true, "host", 80, "/"},
        {"ws:///", false, "", 0, ""},
        {"ws://:80/", false, "", 0, ""},
        {"ws://host:/", false, "", 0, ""},
        {"ws://host:0/", false, "", 0, ""},
        {"ws://host:65536/", false, "", 0, ""},
        {"ws://host:80x/", false, "", 0, ""},
        {"ws://host:-1/", false, "", 0, ""},
        {"ws://[::1/", false, "", 0, ""},
        {"ws://[::1]x/", false, "", 0, ""},
        {"http://host/", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        tWebSocketClientOptions options;
        EXPECT_EQ(CListingWebSocket::ParseUrl(c.url, options), c.valid) << c.url;
        if (!c.valid)
            continue;
        EXPECT_EQ(options.m_host, c.host) << c.url;
        EXPECT_EQ(options.m_port, c.port) << c.url;
        EXPECT_EQ(options.m_path, c.path) << c.url;
    }
}

} // namespace
