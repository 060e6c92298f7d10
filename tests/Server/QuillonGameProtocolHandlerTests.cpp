// The query protocol without sockets: requests as bytes through a fake socket, replies read back
// byte for byte, the size cap, malformed requests and the rate limits.

#include "QuillonGameProtocolHandler.h"

#include "Engine/CorvaneStream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

using Bytes = std::vector<uint8_t>;
using Handler = CQuillonGameProtocolHandler;

// One received datagram and what was sent back.
class CFakeSocket : public INetSocket {
public:
    // Members are initialised in declaration order, so m_bytes holds its copy before m_stream
    // wraps its data and m_reader reads from m_stream; declaring them in another order would make
    // the stream wrap a vector that is not filled yet.
    CFakeSocket(const Bytes& bytes, const char* sender)
        : m_bytes(bytes), m_stream(MakeStrong<CMemoryStream>(m_bytes.data(), m_bytes.size())), m_reader(m_stream)
    {
        // inet_aton turns the dotted text into an address in network byte order. Every fake
        // datagram gets port 40000, so rate-limit tests tell senders apart only by the host text.
        in_addr address{};
        inet_aton(sender, &address);
        m_sender.SetIPv4(address.s_addr, 40000);
    }

    // The handler reads the request through this reader, which starts at the first byte of the
    // datagram.
    CBinaryReader& GetReader() override { return m_reader; }
    size_t GetLength() const override { return m_bytes.size(); }
    CIPAddress GetSender() const override { return m_sender; }
    // Each packet's bytes are copied into sent so tests can compare replies byte for byte;
    // returning true reports every send as delivered.
    bool Send(const Packet& packet) override
    {
        sent.emplace_back(packet.GetData(), packet.GetData() + packet.GetSize());
        return true;
    }

    std::vector<Bytes> sent;

private:
    Bytes m_bytes;
    Strong<CMemoryStream> m_stream;
    CBinaryReader m_reader;
    CIPAddress m_sender;
};

// Builds the seven bytes that open every request and reply: two 0xFF bytes, a magic, a 0 byte and
// version 1. The malformed cases show that a changed magic, a missing 0 or version 0 or 2 all go
// unanswered, and replies echo these bytes, so ParseListsReply starts reading at offset 7.
Bytes Header()
{
    return {0xFF, 0xFF, 'Q', 'G', 'P', 0x00, 0x01};
}

Bytes Request(std::initializer_list<uint8_t> rest)
{
    Bytes bytes = Header();
    bytes.insert(bytes.end(), rest);
    return bytes;
}

// Writes a length-prefixed, 0-terminated text whose prefix counts the terminator, so "Ann" becomes
// {4, 'A', 'n', 'n', 0}. A 254-byte text gets prefix 255, the largest that fits.
Bytes Text(const std::string& text)
{
    Bytes bytes{uint8_t(text.size() + 1)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The handler's clock reads now, so tests move time only by changing that field. A first snapshot
// is published because a handler with none answers nothing.
struct QueryFixture : ::testing::Test {
    QueryFixture()
    {
        handler.SetClock([this] { return now; });
        // GetNextSnapshot hands out the snapshot to fill and Publish makes it the one replies are
        // built from. Game 2 shows up as the byte after 0x81 in every reply.
        Handler::tSnapshot& next = handler.GetNextSnapshot();
        next.m_game = 2;
        next.m_serverName = "Test server";
        next.m_gameMode = "Race";
        next.m_playerCount = 0;
        next.m_maxPlayers = 32;
        handler.Publish();
    }

    // ReadSnapshot first copies the current snapshot into the next one, so a change edits only the
    // fields it names and keeps every other value already published.
    void Publish(const std::function<void(Handler::tSnapshot&)>& change)
    {
        Handler::tSnapshot& next = handler.GetNextSnapshot();
        handler.ReadSnapshot([&next](const Handler::tSnapshot& current) { next = current; });
        change(next);
        handler.Publish();
    }

    // The reply, or nothing; the datagram must have been consumed either way.
    std::optional<Bytes> Ask(const Bytes& request, const char* sender = "10.0.0.1")
    {
        // ReceiveDatagram returns true when it consumes the datagram, whether or not it answers. A
        // request may yield at most one reply.
        CFakeSocket socket(request, sender);
        EXPECT_TRUE(handler.ReceiveDatagram(socket));
        EXPECT_LE(socket.sent.size(), 1u);
        if (socket.sent.empty())
            return std::nullopt;
        return socket.sent.front();
    }

    Handler handler;
    uint64_t now = 1000;
};

// Reads a reply back into counts and texts, failing on anything left over or missing.
struct ParsedReply {
    uint8_t game = 0;
    uint8_t sections = 0;
    std::vector<std::pair<uint8_t, std::string>> players;
    std::vector<std::pair<std::string, std::string>> rules;
};

// Reads the prefix and takes one away for the terminator, checks the 0 byte, then moves past
// prefix, text and terminator: "Ann" at offset 10 has length 3 and leaves at at 15.
std::string ReadText(const Bytes& bytes, size_t& at)
{
    const size_t length = bytes.at(at) - 1u;
    std::string text(bytes.begin() + long(at) + 1, bytes.begin() + long(at + 1 + length));
    EXPECT_EQ(bytes.at(at + 1 + length), 0) << "texts end in a 0 byte";
    at += length + 2;
    return text;
}

// For replies to requests for the players (slot and name) and the rules only.
ParsedReply ParseListsReply(const Bytes& bytes)
{
    ParsedReply parsed;
    // Offset 7 skips the echoed header. The reply type 0x81, the game and the section mask come
    // next.
    size_t at = 7;
    EXPECT_EQ(bytes.at(at++), 0x81);
    parsed.game = bytes.at(at++);
    parsed.sections = bytes.at(at++);
    // The fields byte follows only when the count is not zero, as the empty-server test expects.
    // Each entry then holds a slot if PLAYER_SLOT is set and a name if PLAYER_NAME is set.
    if (parsed.sections & Handler::SECTION_PLAYERS) {
        const size_t count = bytes.at(at++);
        if (count) {
            const uint8_t fields = bytes.at(at++);
            for (size_t i = 0; i < count; ++i) {
                uint8_t slot = 0;
                std::string name;
                if (fields & Handler::PLAYER_SLOT)
                    slot = bytes.at(at++);
                if (fields & Handler::PLAYER_NAME)
                    name = ReadText(bytes, at);
                parsed.players.emplace_back(slot, name);
            }
        }
    }
    if (parsed.sections & Handler::SECTION_RULES) {
        const size_t count = bytes.at(at++);
        for (size_t i = 0; i < count; ++i) {
            std::string name = ReadText(bytes, at);
            parsed.rules.emplace_back(name, ReadText(bytes, at));
        }
    }
    // Ending exactly at the last byte proves that the written counts match the entries that follow
    // them.
    EXPECT_EQ(at, bytes.size()) << "the counts match what was written";
    return parsed;
}

TEST_F(QueryFixture, RepliesMatchTheProtocolByteForByte)
{
    Publish([](Handler::tSnapshot& s) {
        s.m_players = {{0, "Ann"}, {3, "Bob"}};
        s.m_playerCount = 2;
        s.m_rules = {{"Version", "1.7.3"}, {"weather", "sunny"}};
    });
    struct Case {
        const char* what;
        Bytes request;
        Bytes reply;
    };
    // The information fields come in the order given: a game name, a kind byte (4, or 5 with a
    // password), server name, game mode, two more bytes, then the player count 2 and the maximum
    // of 32 that bit 0x40 alone asks for.
    const Bytes info = Concat({Text("Halden Online"), {4}, Text("Test server"), Text("Race"), {0x01, 0x00}, {2, 32}});
    const Case cases[] = {
        {"a ping", Request({0x00}), Concat({Header(), {0x80}})},
        {"any type but 1 is a ping, extra bytes ignored", Request({0x07, 1, 2, 3}), Concat({Header(), {0x80}})},
        {"no sections", Request({0x01, 0x00}), Concat({Header(), {0x81, 2, 0x00}})},
        {"every information field", Request({0x01, 0x01, 0x7F}), Concat({Header(), {0x81, 2, 0x01, 0x7F}, info})},
        {"the information fields' high bit is dropped", Request({0x01, 0x01, 0xFF}),
         Concat({Header(), {0x81, 2, 0x01, 0x7F}, info})},
        {"one field", Request({0x01, 0x01, 0x40}), Concat({Header(), {0x81, 2, 0x01, 0x40, 32}})},
        {"the reserved section reads a byte and writes a 0", Request({0x01, 0x04, 0x99}),
         Concat({Header(), {0x81, 2, 0x04, 0x00}})},
        {"players with slot and name", Request({0x01, 0x02, 0x03}),
         Concat({Header(), {0x81, 2, 0x02, 2, 0x03, 0}, Text("Ann"), {3}, Text("Bob")})},
        {"players with names only", Request({0x01, 0x02, 0x02}),
         Concat({Header(), {0x81, 2, 0x02, 2, 0x02}, Text("Ann"), Text("Bob")})},
        {"the extra player byte is read and ignored", Request({0x01, 0x02, 0x41, 0x55}),
         Concat({Header(), {0x81, 2, 0x02, 2, 0x01, 0, 3}})},
        {"rules", Request({0x01, 0x08}),
         Concat({Header(), {0x81, 2, 0x08, 2}, Text("Version"), Text("1.7.3"), Text("weather"), Text("sunny")})},
        {"the sections' high bits are dropped", Request({0x01, 0xF0}), Concat({Header(), {0x81, 2, 0x00}})},
        {"everything, in section order", Request({0x01, 0x0F, 0x20, 0x00, 0x01}),
         Concat({Header(), {0x81, 2, 0x0F, 0x20, 2, 0x00, 2, 0x01, 0, 3, 2}, Text("Version"), Text("1.7.3"),
                 Text("weather"), Text("sunny")})},
    };
    // All cases come from one sender, and the clock moves a second before each so the per-address
    // rate limit has time to refill between them.
    for (const Case& c : cases) {
        now += 1000;
        const std::optional<Bytes> reply = Ask(c.request);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(*reply, c.reply) << c.what;
    }
}

TEST_F(QueryFixture, AnEmptyServerListsNoPlayersAndNoFieldsByte)
{
    // With no players the section holds just a count of 0, and the fields byte the request asked
    // for is left out.
    EXPECT_EQ(Ask(Request({0x01, 0x02, 0x03})), Concat({Header(), {0x81, 2, 0x02, 0x00}}));
}

TEST_F(QueryFixture, APasswordMakesTheServerKindFive)
{
    Publish([](Handler::tSnapshot& s) { s.m_hasPassword = true; });
    EXPECT_EQ(Ask(Request({0x01, 0x01, 0x02})), Concat({Header(), {0x81, 2, 0x01, 0x02, 5}}));
}

TEST_F(QueryFixture, MalformedDatagramsAreConsumedWithoutAnAnswer)
{
    const std::pair<const char*, Bytes> cases[] = {
        {"only the first two bytes", {0xFF, 0xFF}},
        {"a wrong magic", {0xFF, 0xFF, 'Q', 'G', 'X', 0x00, 0x01, 0x00}},
        {"no 0 after the magic", {0xFF, 0xFF, 'Q', 'G', 'P', 'P', 0x01, 0x00}},
        {"version 2", {0xFF, 0xFF, 'Q', 'G', 'P', 0x00, 0x02, 0x00}},
        {"version 0", {0xFF, 0xFF, 'Q', 'G', 'P', 0x00, 0x00, 0x00}},
        {"no type", Header()},
        {"no sections", Request({0x01})},
        {"no information fields", Request({0x01, 0x01})},
        {"no reserved byte", Request({0x01, 0x04})},
        {"no player fields", Request({0x01, 0x02})},
        {"no player fields after the reserved byte", Request({0x01, 0x06, 0x00})},
        {"player fields bit 6 without its byte", Request({0x01, 0x02, 0x43})},
        {"everything asked, last byte missing", Request({0x01, 0x0F, 0x7F, 0x00, 0x43})},
        {"a header cut short", {0xFF, 0xFF, 'Q', 'G'}},
    };
    // Each case must be consumed yet get no reply, and GetDatagramCount must count every one of
    // them.
    for (const auto& [what, request] : cases) {
        now += 1000;
        EXPECT_FALSE(Ask(request)) << what;
    }
    EXPECT_EQ(handler.GetDatagramCount(), std::size(cases));
}

TEST_F(QueryFixture, DatagramsThatDoNotBeginWithTwoFFBytesGoToTheTransport)
{
    // The cases include an empty datagram and a single byte. Each returns false so it goes on to
    // the transport, nothing is sent and none is counted.
    for (const Bytes& bytes : {Bytes{0xFF, 0x00, 'Q'}, Bytes{0xFF}, Bytes{}, Bytes{0x00, 0xFF}}) {
        CFakeSocket socket(bytes, "10.0.0.1");
        EXPECT_FALSE(handler.ReceiveDatagram(socket));
        EXPECT_TRUE(socket.sent.empty());
    }
    EXPECT_EQ(handler.GetDatagramCount(), 0u);
}

TEST_F(QueryFixture, WithQueriesOffNothingIsAnsweredButEverythingIsConsumed)
{
    // With m_answerQueries off, a ping and a full request are both consumed and both go
    // unanswered.
    Publish([](Handler::tSnapshot& s) { s.m_answerQueries = false; });
    EXPECT_FALSE(Ask(Request({0x00})));
    EXPECT_FALSE(Ask(Request({0x01, 0x0F, 0x7F, 0x00, 0x03})));
}

TEST(CQuillonGameProtocolHandler, NothingIsAnsweredBeforeTheFirstSnapshot)
{
    // This handler never publishes a snapshot, so even a well-formed ping is consumed without a
    // reply.
    Handler handler;
    const Bytes ping = Request({0x00});
    CFakeSocket socket(ping, "10.0.0.1");
    EXPECT_TRUE(handler.ReceiveDatagram(socket));
    EXPECT_TRUE(socket.sent.empty());
}

TEST_F(QueryFixture, LongTextsAreCutTo254Bytes)
{
    // A 255-byte name would need prefix 256, which does not fit in a byte, so it is cut to 254
    // bytes with prefix 255.
    Publish([](Handler::tSnapshot& s) { s.m_serverName = std::string(255, 'n'); });
    const std::optional<Bytes> reply = Ask(Request({0x01, 0x01, 0x04}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Concat({Header(), {0x81, 2, 0x01, 0x04}, Text(std::string(254, 'n'))}));
}

// A reply that grows past one datagram is never sent: the lists stop where the cap is reached
// and their counts say so.
TEST_F(QueryFixture, RepliesStayWithin1400BytesWithCountsThatMatchTheEntries)
{
    // Worked case "players first": each player entry takes 1 + 12 = 13 bytes, so 10 header bytes +
    // 1 count + 1 fields + 65 + 1 rules count = 78. Each rule takes 2 * 22 = 44 bytes, so 30 rules
    // reach 1398 and a 31st would reach 1442, past 1400.
    struct Case {
        const char* what;
        size_t players;
        size_t playerName;
        size_t rules;
        size_t ruleText;
        size_t expectPlayers;
        size_t expectRules;
    };
    // Player entries take 1 + (n + 2) bytes, rule entries 2 * (n + 2); 10 header bytes come first.
    const Case cases[] = {
        {"255 long rules", 0, 0, 255, 255, 0, 2},
        {"255 short rules fit", 0, 0, 255, 0, 0, 255},
        {"256 empty rules are 255, not 0", 0, 0, 256, 0, 0, 255},
        {"many long names leave no room for rules", 200, 30, 10, 10, 42, 0},
        {"players first, then rules that fit", 5, 10, 100, 20, 5, 30},
    };
    for (const Case& c : cases) {
        Publish([&c](Handler::tSnapshot& s) {
            s.m_players.clear();
            for (size_t i = 0; i < c.players; ++i)
                s.m_players.push_back({uint8_t(i), std::string(c.playerName, char('a' + i % 26))});
            s.m_rules.clear();
            for (size_t i = 0; i < c.rules; ++i)
                s.m_rules.emplace_back(std::string(c.ruleText, 'r'), std::string(c.ruleText, 'v'));
        });
        now += 1000;
        // Sections 0x0A ask for players and rules, and player fields 0x03 ask for slot and name,
        // which is the layout ParseListsReply expects.
        const std::optional<Bytes> reply = Ask(Request({0x01, 0x0A, 0x03}));
        ASSERT_TRUE(reply) << c.what;
        EXPECT_LE(reply->size(), Handler::MaxReplySize) << c.what;
        const ParsedReply parsed = ParseListsReply(*reply);
        EXPECT_EQ(parsed.players.size(), c.expectPlayers) << c.what;
        EXPECT_EQ(parsed.rules.size(), c.expectRules) << c.what;
    }
}

TEST_F(QueryFixture, AFullServerListsAtMost255Players)
{
    // Case "256 empty rules": a count of 256 would wrap to 0 in a byte, so the handler stops at
    // 255 entries.
    Publish([](Handler::tSnapshot& s) {
        s.m_players.clear();
        for (size_t i = 0; i < 256; ++i)
            s.m_players.push_back({uint8_t(i), ""});
    });
    // Without fields an entry takes no bytes, so only the count limits the list.
    const std::optional<Bytes> reply = Ask(Request({0x01, 0x02, 0x00}));
    // 256 players with fields 0 give a count capped at 255, then the fields byte 0 and no entry
    // bytes at all.
    EXPECT_EQ(reply, Concat({Header(), {0x81, 2, 0x02, 255, 0x00}}));
}

TEST_F(QueryFixture, OneAddressGetsABurstThenRepliesAtItsRate)
{
    // The per-address bucket holds 3 and refills 2 per second, one every 500 ms, while the overall
    // limit is too large to matter. Ten asks at the same instant get 3 answers and 7 refusals, 499
    // ms later there is still nothing, and at 500 ms there is one more.
    handler.SetRateLimits({3.0, 2.0}, {1000.0, 1000.0});
    int answered = 0;
    for (int i = 0; i < 10; ++i)
        answered += Ask(Request({0x00}), "10.0.0.1") ? 1 : 0;
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(handler.GetLimitedCount(), 7u);
    EXPECT_TRUE(Ask(Request({0x00}), "10.0.0.2")) << "another address has its own allowance";
    EXPECT_TRUE(Ask(Request({0x00}), "10.0.0.2"));

    now += 499;
    EXPECT_FALSE(Ask(Request({0x00}), "10.0.0.1"));
    now += 1;
    EXPECT_TRUE(Ask(Request({0x00}), "10.0.0.1")) << "one more every half second";
    EXPECT_FALSE(Ask(Request({0x00}), "10.0.0.1"));
    // Ten quiet seconds would earn 20 tokens, but the bucket stops at its burst of 3.
    now += 10000;
    answered = 0;
    for (int i = 0; i < 10; ++i)
        answered += Ask(Request({0x00}), "10.0.0.1") ? 1 : 0;
    EXPECT_EQ(answered, 3) << "a quiet address earns its burst back, and no more";
}

TEST_F(QueryFixture, AllAddressesTogetherShareAnOverallRate)
{
    handler.SetRateLimits({3.0, 2.0}, {5.0, 1.0});
    int answered = 0;
    for (int i = 0; i < 50; ++i)
        answered += Ask(Request({0x00}), ("10.1.0." + std::to_string(i)).c_str()) ? 1 : 0;
    EXPECT_EQ(answered, 5);
    now += 1000;
    EXPECT_TRUE(Ask(Request({0x00}), "10.2.0.1"));
    EXPECT_FALSE(Ask(Request({0x00}), "10.2.0.2"));
}

TEST(CQueryRateLimiter, ManyForgedSourcesNeitherGrowTheTableNorLockOutACooledAddress)
{
    // The third argument caps the table at 64 addresses. The overall limit is huge, so only the
    // per-address bucket of 2, refilling 1 per second, decides.
    CQueryRateLimiter limiter({2.0, 1.0}, {1e9, 1e9}, 64);
    // SetIPv4 takes the host in network byte order, as inet_aton gives it, hence htonl.
    auto address = [](uint32_t host) {
        CIPAddress result;
        result.SetIPv4(htonl(host), 1);
        return result;
    };
    uint64_t now = 0;
    const CIPAddress regular = address(0x0A000001);
    EXPECT_TRUE(limiter.TryTake(regular, now));
    for (uint32_t i = 0; i < 100000; ++i)
        limiter.TryTake(address(0x0B000000 + i), now);
    // Every slot is taken by an address that is still cooling down, so the regular one may have
    // lost its slot; once the flood's buckets have filled up again it is served as before.
    now += 3000;
    EXPECT_TRUE(limiter.TryTake(regular, now));
    EXPECT_TRUE(limiter.TryTake(regular, now));
    EXPECT_FALSE(limiter.TryTake(regular, now));
}

TEST(CQueryRateLimiter, PortsOfOneHostShareTheirAllowance)
{
    CQueryRateLimiter limiter({2.0, 1.0}, {1e9, 1e9});
    int answered = 0;
    // Ten ports of one host share a single bucket of 2, so only two of them are answered.
    for (uint16_t port = 1; port <= 10; ++port) {
        CIPAddress address;
        address.SetIPv4(htonl(0x0A000001), port);
        answered += limiter.TryTake(address, 0) ? 1 : 0;
    }
    EXPECT_EQ(answered, 2);
}

} // namespace
