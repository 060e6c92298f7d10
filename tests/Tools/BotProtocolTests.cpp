/*
 * Checks the bot's protocol readers and writers against bodies built with the engine's own binary
 * writer. ValidBodies gives one well-formed body per reader. The first test cuts each body at
 * every length and appends a trailing byte, and expects only the whole body to pass. The next test
 * feeds in counts far beyond the bytes present. The remaining tests read fields back, compare the
 * join request byte for byte, parse and print typed values, check path containment and hash names,
 * round-trip a player sync, and refuse element messages whose sizes or counts overrun the body.
 */
#include "BotDownloader.h"
#include "BotProtocol.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Corvane3D;
using namespace Corvane3D::Bots;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a body with the engine's own writer, so the bot's readers are checked against the
// encodings the server uses.
class CBodyBuilder {
public:
    CBodyBuilder& U8(uint8_t v) { return Do(m_writer.WriteUInt8(v)); }
    CBodyBuilder& U16(uint16_t v) { return Do(m_writer.WriteUInt16(v)); }
    CBodyBuilder& I32(int32_t v) { return Do(m_writer.WriteInt32(v)); }
    CBodyBuilder& U32(uint32_t v) { return Do(m_writer.WriteUInt32(v)); }
    CBodyBuilder& F32(float v) { return Do(m_writer.WriteSingle(v)); }
    CBodyBuilder& Append(const std::vector<uint8_t>& v) { return Do(m_writer.Write(v.data(), v.size())); }
    CBodyBuilder& Str(std::string_view v) { return Do(m_writer.WriteString(v)); }
    CBodyBuilder& Raw(std::string_view v) { return Do(m_writer.Write(v.data(), v.size())); }
    CBodyBuilder& VarUInt(uint32_t v) { return Do(m_writer.Write7BitEncodedInt(v)); }
    Bytes Get() const { return Bytes(m_stream.GetData(), m_stream.GetData() + m_stream.GetSize()); }

private:
    // Each write result goes through EXPECT_TRUE, so a failed write marks the test as failed while
    // the chain still returns the builder and the later writes still run.
    CBodyBuilder& Do(bool ok)
    {
        EXPECT_TRUE(ok);
        return *this;
    }
    // m_stream must stay declared before m_writer: members are built in declaration order, and the
    // writer is given the stream's address.
    CUnlimitedStream m_stream;
    CBinaryWriter m_writer{&m_stream};
};

// Skips the first PACKET_HEADER_SIZE bytes of a written packet, leaving only the body a reader
// takes.
Bytes BodyOf(const Packet& packet)
{
    return Bytes(packet.GetData() + PACKET_HEADER_SIZE, packet.GetData() + packet.GetSize());
}

// read reports only whether the reader produced a value, so one loop can drive readers with
// different result types.
struct tReaderCase {
    const char* name;
    Bytes body;
    std::function<bool(std::span<const uint8_t>)> read;
};

std::vector<tReaderCase> ValidBodies()
{
    // This body comes from WriteNetworkEvent rather than the builder, with the integer 7 and the
    // string "seven" as values; the field test later prints both back.
    Strong<CArgumentArray> values = MakeStrong<CArgumentArray>();
    values->AddNumber(int32_t(7));
    values->AddString("seven");
    Packet event(MESSAGE_NETWORK_EVENT);
    EXPECT_TRUE(WriteNetworkEvent(event, "onPing", *values));

    // A client record with one data entry (an integer).
    auto client = [](CBodyBuilder& b) -> CBodyBuilder& {
        // Two bytes, the int32 5 and the name "Alice", then a data count of 1 and the single entry
        // "team" typed ARGUMENT_INTEGER with the value 2.
        return b.U8(1).U8(1).I32(5).Str("Alice").U16(1).Str("team").U8(ARGUMENT_INTEGER).I32(2);
    };
    CBodyBuilder list, added, resources, cvars;
    // The client list puts a 16-bit count of 1, a 16-bit 32 and an int32 0 before the record,
    // while client added puts a 16-bit 1 and the int32 3 there.
    client(list.U16(1).U16(32).I32(0));
    client(added.U16(1).I32(3));
    // One resource "race" holding one script, whose 32-bit length 3 matches "x=1", and one file
    // "logo.png" carrying its hash name and the checksum 0x12345678 that the field test reads
    // back.
    resources.U32(1).Str("race").U32(1).U8(1).Str("client.js").U32(3).Raw("x=1").U32(1).Str("logo.png").Str(
        ClientFileHashName("logo.png")).U32(4).U32(0x12345678);
    // A count of 1, then a 7-bit-encoded block size of 7 and the strings "ab" and "cde"; the
    // exact-length checks pass only if that size covers exactly the bytes that follow.
    cvars.U16(1).VarUInt(7).Str("ab").Str("cde");

    // Order matters here: the field test takes entries 7 and 10 by index, so adding or moving a
    // case must keep those two in place.
    return {
        {"anticheat", CBodyBuilder().U32(2).Str("a.dat").Str("b.dat").Get(),
         [](auto body) { return ReadAnticheatFiles(body).has_value(); }},
        {"join accepted", CBodyBuilder().I32(4).U16(22005).Str("").U16(30).U8(0).U8(1).Get(),
         [](auto body) { return ReadJoinAccepted(body).has_value(); }},
        {"text", CBodyBuilder().Str("Halden").Get(), [](auto body) { return ReadText(body).has_value(); }},
        {"console variables", cvars.Get(), [](auto body) { return ReadConsoleVariables(body).has_value(); }},
        {"client list", list.Get(), [](auto body) { return ReadClientList(body).has_value(); }},
        {"client added", added.Get(), [](auto body) { return ReadClientAdded(body).has_value(); }},
        {"client removed", CBodyBuilder().U16(1).I32(3).Get(), [](auto body) { return ReadClientRemoved(body).has_value(); }},
        {"resource list", resources.Get(), [](auto body) { return ReadResourceList(body).has_value(); }},
        {"resource stopped", CBodyBuilder().U32(0xDEADBEEF).Get(), [](auto body) { return ReadResourceStopped(body).has_value(); }},
        {"chat", CBodyBuilder().U32(5).U32(0xFFFFFFFF).Raw("hello").Get(), [](auto body) { return ReadChat(body).has_value(); }},
        {"network event", BodyOf(event), [](auto body) { return ReadNetworkEvent(body).has_value(); }},
    };
}

} // namespace

// Every proper prefix of a valid body must be refused, and so must the body with one zero byte
// appended, so each reader is held to consuming its body exactly.
TEST(BotProtocol, EveryReaderAcceptsItsBodyAndRefusesEveryTruncationAndTrailingBytes)
{
    for (const tReaderCase& test : ValidBodies()) {
        SCOPED_TRACE(test.name);
        EXPECT_TRUE(test.read(test.body));
        // The network event may leave out its whole value array, which is its own body once cut to
        // the name alone; every other cut is a short read.
        for (size_t length = 0; length < test.body.size(); ++length) {
            // A cut at seven bytes ends exactly after the encoded name "onPing", which is the one
            // prefix that is itself a complete body.
            if (std::string_view(test.name) == "network event" && length == 7)
                continue;
            EXPECT_FALSE(test.read(std::span(test.body.data(), length))) << "cut at " << length;
        }
        Bytes longer = test.body;
        longer.push_back(0);
        EXPECT_FALSE(test.read(longer));
    }
}

// Each body claims a count or length of up to 0xFFFFFFFF while carrying only a few bytes, so the
// reader has to weigh the claim against what remains; the last case instead ends a client record
// on a data type byte of 3, which ReadClientAdded does not accept.
TEST(BotProtocol, HugeCountsFromTheServerAreRefusedBeforeAnythingIsAllocated)
{
    const struct {
        const char* name;
        Bytes body;
        std::function<bool(std::span<const uint8_t>)> read;
    } cases[] = {
        {"anticheat", CBodyBuilder().U32(0xFFFFFFFF).Str("a").Get(), [](auto b) { return ReadAnticheatFiles(b).has_value(); }},
        {"resources", CBodyBuilder().U32(0x7FFFFFFF).Str("r").U32(0).U32(0).Get(),
         [](auto b) { return ReadResourceList(b).has_value(); }},
        {"scripts", CBodyBuilder().U32(1).Str("r").U32(0xFFFFFFF0).Get(), [](auto b) { return ReadResourceList(b).has_value(); }},
        {"script bytes", CBodyBuilder().U32(1).Str("r").U32(1).U8(1).Str("s").U32(0xFFFFFFFF).Raw("x").Get(),
         [](auto b) { return ReadResourceList(b).has_value(); }},
        {"chat length", CBodyBuilder().U32(0xFFFFFFFF).U32(0).Raw("x").Get(), [](auto b) { return ReadChat(b).has_value(); }},
        {"cvar block", CBodyBuilder().U16(1).VarUInt(0x7FFFFFFF).Get(), [](auto b) { return ReadConsoleVariables(b).has_value(); }},
        {"client list", CBodyBuilder().U16(0xFFFF).U16(32).Get(), [](auto b) { return ReadClientList(b).has_value(); }},
        {"unknown data type", CBodyBuilder().U16(1).I32(3).U8(0).U8(1).I32(5).Str("A").U16(1).Str("k").U8(3).Get(),
         [](auto b) { return ReadClientAdded(b).has_value(); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_FALSE(test.read(test.body));
    }
}

TEST(BotProtocol, FieldsReadBackAsTheServerWroteThem)
{
    // Fields in order: slot 4, HTTP port 22005, the URL, sync interval 30, a zero byte, then sync
    // method 1.
    const Bytes accepted = CBodyBuilder().I32(4).U16(22005).Str("http://h/").U16(30).U8(0).U8(1).Get();
    auto join = ReadJoinAccepted(accepted);
    ASSERT_TRUE(join);
    EXPECT_EQ(join->slot, 4);
    EXPECT_EQ(join->httpPort, 22005);
    EXPECT_EQ(join->httpUrl, "http://h/");
    EXPECT_EQ(join->syncInterval, 30);
    EXPECT_EQ(join->syncMethod, 1);

    // Index 7 is the "resource list" case in ValidBodies.
    auto list = ReadResourceList(ValidBodies()[7].body);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "race");
    ASSERT_EQ((*list)[0].scripts.size(), 1u);
    EXPECT_EQ((*list)[0].scripts[0].contents, "x=1");
    ASSERT_EQ((*list)[0].files.size(), 1u);
    EXPECT_EQ((*list)[0].files[0].checksum, 0x12345678u);

    // Index 10 is the "network event" case; its values print as the integer and then the quoted
    // string.
    auto event = ReadNetworkEvent(ValidBodies()[10].body);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "onPing");
    EXPECT_EQ(FormatArguments(*event->arguments), "7, \"seven\"");
}

TEST(BotProtocol, TheJoinRequestHasTheGameClientsFieldOrder)
{
    tJoinOptions options;
    options.nickname = "Bob";
    options.password = "pw";
    options.game = 3;
    options.version[0] = 1;
    options.version[3] = 9;
    Packet packet(MESSAGE_JOIN_REQUEST);
    ASSERT_TRUE(WriteJoinRequest(packet, options));
    // The nickname goes out as a 16-bit length 3 followed by its raw bytes, unlike the password,
    // which uses the writer's string encoding; the game id closes the body as a single byte.
    const Bytes expected =
        CBodyBuilder().U32(NETWORK_VERSION).I32(1).I32(0).I32(0).I32(9).Str("pw").U16(3).Raw("Bob").U8(3).Get();
    EXPECT_EQ(BodyOf(packet), expected);

    auto split = SplitMessage(std::span(packet.GetData(), packet.GetSize()));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->id, uint32_t(MESSAGE_JOIN_REQUEST));
    // A packet cut to 7 bytes, or one whose first byte has its low bit flipped, gives no split
    // message.
    EXPECT_FALSE(SplitMessage(std::span(packet.GetData(), 7)));
    Bytes damaged(packet.GetData(), packet.GetData() + packet.GetSize());
    damaged[0] ^= 1;
    EXPECT_FALSE(SplitMessage(damaged));

    // 70000 characters exceed 65535, the most a 16-bit length can state, so the writer has to
    // refuse the request.
    options.nickname.assign(70000, 'x');
    Packet tooLong(MESSAGE_JOIN_REQUEST);
    EXPECT_FALSE(WriteJoinRequest(tooLong, options));
}

// 3000000000 is above the int32 maximum of 2147483647, so it becomes ARGUMENT_LONGINTEGER while 1
// and -2 stay integers; 1e3 is a double printed as 1000.0, and a quoted "7" stays a string.
TEST(BotProtocol, TypedValuesBecomeTheMatchingArgumentTypes)
{
    const struct {
        const char* text;
        std::vector<uint8_t> types;
        const char* printed;
    } cases[] = {
        {"1 -2 3000000000", {ARGUMENT_INTEGER, ARGUMENT_INTEGER, ARGUMENT_LONGINTEGER}, "1, -2, 3000000000"},
        {"2.5 1e3", {ARGUMENT_DOUBLE, ARGUMENT_DOUBLE}, "2.5, 1000.0"},
        {"true false nil", {ARGUMENT_BOOLEAN, ARGUMENT_BOOLEAN, ARGUMENT_NIL}, "true, false, nil"},
        {"word \"two words\" \"7\" \"q\\\"\"", {ARGUMENT_STRING, ARGUMENT_STRING, ARGUMENT_STRING, ARGUMENT_STRING},
         "\"word\", \"two words\", \"7\", \"q\\\"\""},
        {"", {}, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        CArgumentArray values;
        std::string error;
        ASSERT_TRUE(ParseArguments(test.text, values, error)) << error;
        ASSERT_EQ(values.GetArrayCount(), test.types.size());
        for (size_t index = 0; index < test.types.size(); ++index)
            EXPECT_EQ(values.GetAt(index)->GetType(), test.types[index]);
        EXPECT_EQ(FormatArguments(values), test.printed);
    }

    CArgumentArray values;
    std::string error;
    EXPECT_FALSE(ParseArguments("\"open", values, error));
    EXPECT_EQ(error, "unterminated quote");
    // A line of 256 numbers is refused.
    std::string many;
    for (int index = 0; index < 256; ++index)
        many += "1 ";
    EXPECT_FALSE(ParseArguments(many, values, error));
}

// ".." counts only as a whole path component, so "a..b/c" stays inside; backslashes also separate
// components, and an empty or absolute path is refused.
TEST(BotProtocol, ClientFilePathsFromTheServerStayInsideTheirFolder)
{
    const struct {
        const char* path;
        bool contained;
    } cases[] = {
        {"images/logo.png", true}, {"a..b/c", true},     {"..", false},       {"../x", false},
        {"a/../../x", false},      {"a\\..\\x", false},  {"/etc/passwd", false}, {"", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(IsContainedPath(test.path), test.contained) << test.path;
}

TEST(BotProtocol, TheHashNameIsTheUpperCaseDigestOfTheLowerCasePath)
{
    // The mixed-case input checks that the path is lowercased before hashing and that the digest
    // comes out in upper-case hex.
    EXPECT_EQ(ClientFileHashName("Images/Logo.PNG"), "706FF17A872243DC0AA594A8368F0990148A14ACF751F2446FFBE44D187CEE87");
}

TEST(BotProtocol, DisconnectReasonsHaveTheirNames)
{
    EXPECT_EQ(DisconnectReasonName(6), "GRACEFUL");
    EXPECT_EQ(DisconnectReasonName(14), "ANTICHEAT");
    // A reason with no name prints as its decimal number.
    EXPECT_EQ(DisconnectReasonName(99), "99");
}

TEST(BotProtocol, APlayersSyncRoundTripsThroughTheRecordTheServerRelays)
{
    // Runs once with game 1 and once with GAME_WITH_ENTITY_BLOCK, whose record layout differs.
    for (uint8_t game : {uint8_t(1), GAME_WITH_ENTITY_BLOCK}) {
        SCOPED_TRACE(int(game));
        tPlayerSync sent;
        sent.position = CVector3D{1.5f, -2.0f, 3.25f};
        sent.heading = 0.5f;
        sent.health = 77.0f;
        // Marking the first and the 48th state bytes shows whether the whole state array
        // round-trips; it is compared only outside the entity-block game.
        sent.state[0] = 0xAB;
        sent.state[47] = 0xCD;
        Packet packet(MESSAGE_ELEMENT_SYNC);
        // 12 is the element id that the relayed record must carry back.
        ASSERT_TRUE(WritePlayerSync(packet, 12, sent, game));
        const Bytes body = BodyOf(packet);
        auto records = ReadSyncRecords(body);
        ASSERT_TRUE(records);
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ((*records)[0].type, ELEMENT_TYPE_PLAYER);
        EXPECT_EQ((*records)[0].id, 12);
        auto received = ReadPlayerSync((*records)[0].fields, game);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->position, sent.position);
        EXPECT_EQ(received->heading, 0.5f);
        EXPECT_EQ(received->health, 77.0f);
        if (game != GAME_WITH_ENTITY_BLOCK) {
            EXPECT_EQ(received->state, sent.state);
        }
        // Fields cut before the last one the reader needs give nothing rather than a read past
        // the record: the position and health in the entity-block game, the state bytes elsewhere
        // (the value, flag and count after them are not read).
        const size_t needed = game == GAME_WITH_ENTITY_BLOCK ? 52 : (*records)[0].fields.size() - 7;
        for (size_t length = 0; length < needed; ++length)
            EXPECT_FALSE(ReadPlayerSync((*records)[0].fields.first(length), game)) << length;
    }
}

// Builds a create-elements message by hand from two records, each preceded by its 16-bit size,
// then checks that only the object gets a position and that every prefix of the message is
// refused.
TEST(BotProtocol, ElementMessagesRefuseSizesAndCountsTheBodyCannotHold)
{
    // A dummy (no class fields) and an object at (1, 2, 3) in its matrix.
    auto head = [](CBodyBuilder& b, int32_t type, int32_t id) -> CBodyBuilder& {
        // Type and id, three int32 values, an empty string and a 16-bit 0, shared by both records.
        return b.I32(type).I32(id).I32(-1).I32(-1).I32(0).Str("").U16(0);
    };
    CBodyBuilder dummy, object;
    head(dummy, 16386, 4);
    // After the head, the object has an int32 1000 and two zero bytes, then sixteen floats in
    // which the translation 1, 2, 3 fills the 13th to 15th places.
    head(object, 526, 5).I32(1000).U8(0).U8(0);
    for (float value : {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1})
        object.F32(value);
    const Bytes d = dummy.Get(), o = object.Get();
    CBodyBuilder message;
    // A record count of 2; the casts to uint16_t are exact because both records are far below
    // 65535 bytes.
    message.U16(2).U16(uint16_t(d.size())).Append(d).U16(uint16_t(o.size())).Append(o);
    const Bytes body = message.Get();
    auto elements = ReadCreateElements(body, 1);
    ASSERT_TRUE(elements);
    ASSERT_EQ(elements->size(), 2u);
    EXPECT_FALSE((*elements)[0].position);
    ASSERT_TRUE((*elements)[1].position);
    EXPECT_EQ(*(*elements)[1].position, (CVector3D{1, 2, 3}));
    for (size_t length = 0; length < body.size(); ++length)
        EXPECT_FALSE(ReadCreateElements(std::span(body.data(), length), 1)) << length;

    const struct {
        const char* name;
        Bytes body;
    } hostile[] = {
        {"record larger than the body", CBodyBuilder().U16(1).U16(0xFFFF).I32(1).Get()},
        {"more records than bytes", CBodyBuilder().U16(0xFFFF).Get()},
        {"record shorter than its head", CBodyBuilder().U16(1).U16(4).I32(94).Get()},
    };
    // Both readers share the same record framing, so each must refuse a size of 0xFFFF with only 4
    // bytes behind it, a count of 0xFFFF with no records, and a 4-byte record too short for its
    // head.
    for (const auto& test : hostile) {
        EXPECT_FALSE(ReadCreateElements(test.body, 1)) << test.name;
        EXPECT_FALSE(ReadSyncRecords(test.body)) << test.name;
    }

    // ReadElementIds takes a 16-bit count and then one int32 per id; a count one too high, or a
    // stray trailing byte, gives nothing.
    EXPECT_EQ(ReadElementIds(CBodyBuilder().U16(2).I32(7).I32(9).Get()), (std::vector<int32_t>{7, 9}));
    EXPECT_FALSE(ReadElementIds(CBodyBuilder().U16(3).I32(7).I32(9).Get()));
    EXPECT_FALSE(ReadElementIds(CBodyBuilder().U16(1).I32(7).U8(0).Get()));
}
