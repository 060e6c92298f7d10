/*
 * Encodes and decodes the bodies of the bot's network messages with the engine's binary reader and
 * writer, and turns argument values into text and back. Each Read function wraps its body in a
 * CBodyReader, reads the fields in wire order and returns nullopt on any short read; most also
 * refuse bytes left over. Each Write function appends fields to a Packet and returns false at the
 * first write that fails. Element and sync lists are first cut into sized slices by
 * ReadSizedRecords, then read slice by slice. SplitQuoted drives both SplitWords and
 * ParseArguments.
 */
#include "BotProtocol.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/DisconnectReason.h"

#include <charconv>
#include <cstdio>

namespace Corvane3D::Bots {

namespace {

// A reader over one received body; `Done` holds only when every byte was read.
class CBodyReader {
public:
    // The memory stream views the body without copying, so the span must outlive the reader.
    // m_reader is declared after m_stream, so it is built over an already constructed stream.
    explicit CBodyReader(std::span<const uint8_t> body) : m_stream(body.data(), body.size()), m_reader(&m_stream) {}

    CBinaryReader& operator*() { return m_reader; }
    CBinaryReader* operator->() { return &m_reader; }
    Stream* GetStream() { return &m_stream; }
    // Message readers use this to refuse bodies with trailing bytes.
    bool Done() { return m_stream.GetRemaining() == 0; }

    // A UInt32 count, refused when even one-byte entries could not fill it.
    bool ReadCount(uint32_t& count, size_t smallestEntry)
    {
        // Bounds the count by the bytes left before any vector is sized, so a huge count in a
        // short body fails at once. For example, a count of 1000 with smallestEntry 10 needs 10000
        // bytes remaining. The uint64_t product cannot overflow.
        return m_reader.ReadUInt32(count) && uint64_t(count) * smallestEntry <= m_stream.GetRemaining();
    }

    // UInt32 byte count, then the bytes.
    bool ReadCountedBytes(std::string& text)
    {
        uint32_t length;
        if (!ReadCount(length, 1))
            return false;
        // ReadCount has already shown that length bytes remain, so the resize is bounded by the
        // body size.
        text.resize(length);
        return m_reader.Read(text.data(), length);
    }

private:
    CMemoryStream m_stream;
    CBinaryReader m_reader;
};

bool WriteCountedBytes(CBinaryWriter& writer, std::string_view text)
{
    // Text longer than a UInt32 can count is refused before anything is written.
    return text.size() <= UINT32_MAX && writer.WriteUInt32(uint32_t(text.size())) && writer.Write(text.data(), text.size());
}

bool ReadClientRecord(CBodyReader& reader, tClientRecord& record)
{
    if (!reader->ReadUInt8(record.flags) || !reader->ReadInt8(record.game) || !reader->ReadInt32(record.player) ||
        !reader->ReadString(record.name))
        return false;
    // The client's data block: read through, kept nowhere.
    uint16_t count;
    // The count is a UInt16, so at most 65535 entries are walked.
    if (!reader->ReadUInt16(count))
        return false;
    for (uint16_t index = 0; index < count; ++index) {
        std::string key;
        uint8_t type;
        if (!reader->ReadString(key) || !reader->ReadUInt8(type))
            return false;
        // Each value is built from its type byte so that its own Read consumes its bytes. A null
        // from Create, or a failed Read, fails the whole record.
        Strong<CArgument> value = CArgument::Create(type);
        if (!value || !value->Read(reader.GetStream()))
            return false;
    }
    return true;
}

bool ReadResourceRecord(CBodyReader& reader, tResourceInfo& info)
{
    uint32_t scripts, files;
    // The smallest entry sizes, 6 for a script and 10 for a file, bound each count by the bytes
    // left before resize allocates.
    if (!reader->ReadString(info.name) || !reader.ReadCount(scripts, 6))
        return false;
    info.scripts.resize(scripts);
    for (tResourceScript& script : info.scripts) {
        if (!reader->ReadUInt8(script.type) || !reader->ReadString(script.name) || !reader.ReadCountedBytes(script.contents))
            return false;
    }
    if (!reader.ReadCount(files, 10))
        return false;
    info.files.resize(files);
    for (tResourceFile& file : info.files) {
        if (!reader->ReadString(file.path) || !reader->ReadString(file.hashName) || !reader->ReadUInt32(file.size) ||
            !reader->ReadUInt32(file.checksum))
            return false;
    }
    return true;
}

void AppendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        // Quote and backslash get a backslash in front, and control bytes become \xNN, so the
        // result stays on one line. Bytes from 0x80 up pass through unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string FormatReal(double value)
{
    char text[32];
    // %g drops trailing zeros and the point, so 2.0 prints as "2" and then gets ".0" appended.
    // Forms such as "1e+20", "nan" or "inf" contain e or n and are left alone.
    std::snprintf(text, sizeof(text), "%g", value);
    std::string result = text;
    // A real stays recognisable as one.
    if (result.find_first_of(".eEn") == std::string::npos)
        result += ".0";
    return result;
}

} // namespace

std::optional<tMessage> SplitMessage(std::span<const uint8_t> data)
{
    CBodyReader reader(data);
    uint32_t magic, id;
    // The header is two UInt32s, magic then id; the body is everything after PACKET_HEADER_SIZE.
    // The returned span points into data.
    if (!reader->ReadUInt32(magic) || magic != PACKET_HEADER_MAGIC || !reader->ReadUInt32(id))
        return std::nullopt;
    return tMessage{id, data.subspan(PACKET_HEADER_SIZE)};
}

bool WriteJoinRequest(Packet& packet, const tJoinOptions& options)
{
    CBinaryWriter writer(&packet);
    // The nickname is written with a UInt16 length, so a longer one is refused before anything is
    // written.
    if (options.nickname.size() > UINT16_MAX || !writer.WriteUInt32(NETWORK_VERSION))
        return false;
    for (int32_t part : options.version) {
        if (!writer.WriteInt32(part))
            return false;
    }
    return writer.WriteString(options.password) && writer.WriteUInt16(uint16_t(options.nickname.size())) &&
           writer.Write(options.nickname.data(), options.nickname.size()) && writer.WriteUInt8(options.game);
}

bool WriteAnticheatDigests(Packet& packet, const std::vector<std::array<uint8_t, 16>>& digests)
{
    CBinaryWriter writer(&packet);
    // A UInt32 count followed by the raw 16-byte digests, with no length per entry.
    if (!writer.WriteUInt32(uint32_t(digests.size())))
        return false;
    for (const auto& digest : digests) {
        if (!writer.Write(digest.data(), digest.size()))
            return false;
    }
    return true;
}

bool WriteChat(Packet& packet, std::string_view text)
{
    CBinaryWriter writer(&packet);
    return WriteCountedBytes(writer, text);
}

bool WriteCommand(Packet& packet, std::string_view name, std::string_view arguments)
{
    CBinaryWriter writer(&packet);
    return WriteCountedBytes(writer, name) && WriteCountedBytes(writer, arguments);
}

bool WriteNetworkEvent(Packet& packet, std::string_view name, const CArgumentArray& arguments)
{
    // The value count is checked before the name is written, so an array over the limit adds
    // nothing to the packet.
    return arguments.GetArrayCount() <= CArgumentArray::MaxWireCount && CBinaryWriter(&packet).WriteString(name) &&
           arguments.Write(&packet);
}

bool WriteQuit(Packet& packet, int32_t reason)
{
    return CBinaryWriter(&packet).WriteInt32(reason);
}

std::optional<std::vector<std::string>> ReadAnticheatFiles(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint32_t count;
    // Each path takes at least one byte, which bounds the vector before it is allocated.
    if (!reader.ReadCount(count, 1))
        return std::nullopt;
    std::vector<std::string> paths(count);
    for (std::string& path : paths) {
        if (!reader->ReadString(path))
            return std::nullopt;
    }
    if (!reader.Done())
        return std::nullopt;
    return paths;
}

std::optional<tJoinAccepted> ReadJoinAccepted(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    tJoinAccepted accepted;
    uint8_t reserved;
    // The reserved byte between syncInterval and syncMethod is read and dropped.
    if (!reader->ReadInt32(accepted.slot) || !reader->ReadUInt16(accepted.httpPort) ||
        !reader->ReadString(accepted.httpUrl) || !reader->ReadUInt16(accepted.syncInterval) ||
        !reader->ReadUInt8(reserved) || !reader->ReadUInt8(accepted.syncMethod) || !reader.Done())
        return std::nullopt;
    return accepted;
}

std::optional<std::string> ReadText(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    std::string text;
    if (!reader->ReadString(text) || !reader.Done())
        return std::nullopt;
    return text;
}

std::optional<std::vector<std::pair<std::string, std::string>>> ReadConsoleVariables(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint16_t count;
    if (!reader->ReadUInt16(count))
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> variables;
    for (uint16_t index = 0; index < count; ++index) {
        // Each entry is a block with its own length, so later fields can be added.
        uint32_t length;
        // Each entry is a 7-bit-encoded length followed by a block. The two strings are read from
        // a separate reader over that block, so any extra bytes inside the block are skipped
        // without error.
        if (!reader->Read7BitEncodedInt(length) || length > reader.GetStream()->GetRemaining())
            return std::nullopt;
        std::string block(length, '\0');
        if (!reader->Read(block.data(), length))
            return std::nullopt;
        CBodyReader entry(std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
        std::pair<std::string, std::string> variable;
        if (!entry->ReadString(variable.first) || !entry->ReadString(variable.second))
            return std::nullopt;
        variables.push_back(std::move(variable));
    }
    if (!reader.Done())
        return std::nullopt;
    return variables;
}

std::optional<std::pair<uint16_t, std::vector<tClientRecord>>> ReadClientList(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint16_t count, maxPlayers;
    if (!reader->ReadUInt16(count) || !reader->ReadUInt16(maxPlayers))
        return std::nullopt;
    // count is a UInt16, so at most 65535 records are allocated before the reads can fail.
    std::vector<tClientRecord> clients(count);
    for (tClientRecord& client : clients) {
        if (!reader->ReadInt32(client.slot) || !ReadClientRecord(reader, client))
            return std::nullopt;
    }
    if (!reader.Done())
        return std::nullopt;
    return std::pair(maxPlayers, std::move(clients));
}

std::optional<tClientRecord> ReadClientAdded(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint16_t count;
    tClientRecord client;
    // An added-client body has the list layout but must hold exactly one record.
    if (!reader->ReadUInt16(count) || count != 1 || !reader->ReadInt32(client.slot) ||
        !ReadClientRecord(reader, client) || !reader.Done())
        return std::nullopt;
    return client;
}

std::optional<int32_t> ReadClientRemoved(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint16_t count;
    int32_t slot;
    // A removal body holds a count that must be 1, followed by just the slot.
    if (!reader->ReadUInt16(count) || count != 1 || !reader->ReadInt32(slot) || !reader.Done())
        return std::nullopt;
    return slot;
}

std::optional<std::vector<tResourceInfo>> ReadResourceList(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint32_t count;
    // The smallest record: an empty name and two zero counts.
    if (!reader.ReadCount(count, 9))
        return std::nullopt;
    std::vector<tResourceInfo> resources(count);
    for (tResourceInfo& info : resources) {
        if (!ReadResourceRecord(reader, info))
            return std::nullopt;
    }
    if (!reader.Done())
        return std::nullopt;
    return resources;
}

std::optional<uint32_t> ReadResourceStopped(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint32_t key;
    if (!reader->ReadUInt32(key) || !reader.Done())
        return std::nullopt;
    return key;
}

std::optional<tChatMessage> ReadChat(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint32_t length;
    tChatMessage chat;
    // Here the UInt32 byte length comes before the colour, and the text that follows has no
    // terminator.
    if (!reader->ReadUInt32(length) || !reader->ReadUInt32(chat.colour) || length > reader.GetStream()->GetRemaining())
        return std::nullopt;
    chat.text.resize(length);
    if (!reader->Read(chat.text.data(), length) || !reader.Done())
        return std::nullopt;
    return chat;
}

std::optional<tNetworkEvent> ReadNetworkEvent(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    tNetworkEvent event;
    event.arguments = MakeStrong<CArgumentArray>();
    if (!reader->ReadString(event.name))
        return std::nullopt;
    // An event without values may leave the array out.
    if (!reader.Done() && !event.arguments->Read(reader.GetStream()))
        return std::nullopt;
    // An argument array that did not use every byte is refused.
    if (!reader.Done())
        return std::nullopt;
    return event;
}

const char* ElementTypeName(int32_t type)
{
    // Known type values map to short names; any other value gives "element".
    switch (type) {
    case ELEMENT_TYPE_PLAYER:
        return "player";
    case 142:
        return "vehicle";
    case 526:
        return "object";
    case 30:
        return "ped";
    case 1030:
        return "building";
    case 16386:
        return "dummy";
    default:
        return "element";
    }
}

namespace {

// Both constants are tested as masks in ReadCreateElements: a type matches only when every bit of
// the constant is set in it.
constexpr int32_t ELEMENT_BIT_ENTITY = 6;
constexpr int32_t ELEMENT_BIT_PED = 30;

// UInt16 count, then each record as UInt16 size and its bytes.
std::optional<std::vector<std::span<const uint8_t>>> ReadSizedRecords(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint16_t count;
    if (!reader->ReadUInt16(count))
        return std::nullopt;
    std::vector<std::span<const uint8_t>> records;
    for (uint16_t index = 0; index < count; ++index) {
        uint16_t size;
        // Each record size is checked against the bytes left before its span is taken.
        if (!reader->ReadUInt16(size) || size > reader.GetStream()->GetRemaining())
            return std::nullopt;
        // The offset comes from the stream position, so each span points into body itself, and
        // body must outlive the returned spans.
        records.push_back(body.subspan(size_t(reader.GetStream()->Tell()), size));
        reader->Skip(size);
    }
    if (!reader.Done())
        return std::nullopt;
    return records;
}

} // namespace

std::optional<std::vector<tElementRecord>> ReadCreateElements(std::span<const uint8_t> body, uint8_t)
{
    auto records = ReadSizedRecords(body);
    if (!records)
        return std::nullopt;
    std::vector<tElementRecord> elements;
    for (std::span<const uint8_t> data : *records) {
        // Each record gets its own reader, so a short record fails on its own bytes instead of
        // reading into the next one.
        CBodyReader reader(data);
        tElementRecord element;
        if (!reader->ReadInt32(element.type) || !reader->ReadInt32(element.id) || !reader->ReadInt32(element.syncer) ||
            !reader->ReadInt32(element.parent) || !reader->ReadInt32(element.dimension) || !reader->ReadString(element.name))
            return std::nullopt;
        uint16_t count;
        if (!reader->ReadUInt16(count))
            return std::nullopt;
        for (uint16_t index = 0; index < count; ++index) {
            std::string key;
            uint8_t type;
            if (!reader->ReadString(key) || !reader->ReadUInt8(type))
                return std::nullopt;
            Strong<CArgument> value = CArgument::Create(type);
            if (!value || !value->Read(reader.GetStream()))
                return std::nullopt;
        }
        // The class fields: entities start with model, interior and kind; peds go on with their
        // type, the sync reference and the position; other entities with their matrix.
        if ((element.type & ELEMENT_BIT_ENTITY) == ELEMENT_BIT_ENTITY && reader->Skip(6)) {
            // A ped's position is three floats read after skipping 8 bytes. Other entities read a
            // 16-float matrix, and elements 12, 13 and 14 give the position.
            float values[16];
            if ((element.type & ELEMENT_BIT_PED) == ELEMENT_BIT_PED) {
                if (reader->Skip(8) && reader->ReadSingle(values, 3))
                    element.position = CVector3D(values[0], values[1], values[2]);
            } else if (reader->ReadSingle(values, 16)) {
                element.position = CVector3D(values[12], values[13], values[14]);
            }
        }
        // An element whose class fields are missing or short is still kept with its header fields,
        // and position stays at its default.
        elements.push_back(std::move(element));
    }
    return elements;
}

std::optional<std::vector<int32_t>> ReadElementIds(std::span<const uint8_t> body)
{
    CBodyReader reader(body);
    uint16_t count;
    // The body must hold exactly count Int32s; for example, a count of 3 needs exactly 12 bytes
    // after it.
    if (!reader->ReadUInt16(count) || size_t(count) * 4 != reader.GetStream()->GetRemaining())
        return std::nullopt;
    std::vector<int32_t> ids(count);
    if (!reader->ReadInt32(ids.data(), count))
        return std::nullopt;
    return ids;
}

bool WritePlayerSync(Packet& packet, int32_t playerId, const tPlayerSync& sync, uint8_t game)
{
    // The record is built in its own stream first, so its size is known and can be written before
    // it as a UInt16.
    CUnlimitedStream record;
    CBinaryWriter writer(&record);
    const CVector3D zero;
    bool ok = writer.WriteInt32(ELEMENT_TYPE_PLAYER) && writer.WriteInt32(playerId) && writer.WriteInt32(-1) &&
              writer.WriteVector3D(sync.position) && writer.WriteVector3D(zero) && writer.WriteVector3D(zero) &&
              writer.WriteSingle(sync.heading) && writer.WriteSingle(sync.heading) && writer.WriteSingle(sync.health) &&
              writer.WriteUInt8(0) && writer.WriteInt32(-1) && writer.WriteUInt8(0) && writer.WriteUInt16(0);
    // The game value decides the tail. GAME_WITH_ENTITY_BLOCK ends with a single zero UInt16; the
    // other branch writes the longer ped and player state.
    if (game == GAME_WITH_ENTITY_BLOCK) {
        ok = ok && writer.WriteUInt16(0);
    } else {
        // Ammunition, clip, weapon state, armour, the ped byte, no ped block; then the player
        // state: a word, the 48 state bytes, a value, the switch flag and a count.
        ok = ok && writer.WriteUInt16(0) && writer.WriteUInt16(0) && writer.WriteUInt8(0) && writer.WriteSingle(0.0f) &&
             writer.WriteUInt8(0) && writer.WriteUInt8(0) && writer.WriteUInt16(0) &&
             writer.Write(sync.state.data(), sync.state.size()) && writer.WriteUInt32(0) && writer.WriteBoolean(true) &&
             writer.WriteUInt16(4);
    }
    CBinaryWriter message(&packet);
    // Wrapped as a one-record list (count 1, UInt16 size, then the bytes), the same layout
    // ReadSizedRecords takes apart.
    return ok && record.GetSize() <= UINT16_MAX && message.WriteUInt16(1) && message.WriteUInt16(uint16_t(record.GetSize())) &&
           message.Write(record.GetData(), record.GetSize());
}

std::optional<std::vector<tSyncRecord>> ReadSyncRecords(std::span<const uint8_t> body)
{
    auto records = ReadSizedRecords(body);
    if (!records)
        return std::nullopt;
    std::vector<tSyncRecord> result;
    result.reserve(records->size());
    for (std::span<const uint8_t> data : *records) {
        CBodyReader reader(data);
        tSyncRecord record;
        if (!reader->ReadInt32(record.type) || !reader->ReadInt32(record.id))
            return std::nullopt;
        // fields starts after the 8 bytes of type and id, and still points into body.
        record.fields = data.subspan(8);
        result.push_back(record);
    }
    return result;
}

std::optional<tPlayerSync> ReadPlayerSync(std::span<const uint8_t> fields, uint8_t game)
{
    CBodyReader reader(fields);
    tPlayerSync sync;
    float headings[2];
    // Mirrors WritePlayerSync after type and id. It skips the -1 Int32 (4 bytes), reads the
    // position, skips the two zero vectors (24 bytes), reads both headings and then health.
    if (!reader->Skip(4) || !reader->ReadVector3D(sync.position) || !reader->Skip(24) || !reader->ReadSingle(headings, 2) ||
        !reader->ReadSingle(sync.health))
        return std::nullopt;
    // Only the second heading is kept.
    sync.heading = headings[1];
    if (game == GAME_WITH_ENTITY_BLOCK)
        return sync;
    uint8_t hasBlock;
    uint16_t blockLength = 0;
    // Skips the 8 bytes that follow health and the 10 ammunition-to-ped-byte bytes. It then reads
    // the flag, and a UInt16 block length only when the flag is nonzero, and skips that block.
    // After skipping 2 more bytes it reads the state bytes, matching the non-entity branch of
    // WritePlayerSync.
    if (!reader->Skip(8 + 10) || !reader->ReadUInt8(hasBlock) || (hasBlock && !reader->ReadUInt16(blockLength)) ||
        !reader->Skip(blockLength) || !reader->Skip(2) || !reader->Read(sync.state.data(), sync.state.size()))
        return std::nullopt;
    return sync;
}

std::string FormatArgument(const CArgument* value)
{
    // A null value prints as nil, the same as a nil argument.
    if (!value)
        return "nil";
    std::string out;
    switch (value->GetType()) {
    case ARGUMENT_NIL:
        return "nil";
    case ARGUMENT_UNDEFINED:
        return "undefined";
    case ARGUMENT_BOOLEAN:
        return value->ToBoolean() ? "true" : "false";
    case ARGUMENT_INTEGER:
    case ARGUMENT_LONGINTEGER: {
        int64_t number = 0;
        // Both integer widths go through int64_t, so neither is cut short.
        value->ToNumber(number);
        return std::to_string(number);
    }
    case ARGUMENT_FLOAT:
    case ARGUMENT_DOUBLE: {
        double number = 0;
        value->ToNumber(number);
        return FormatReal(number);
    }
    case ARGUMENT_STRING: {
        size_t length = 0;
        const char* text = value->ToString(&length);
        // The length is passed along, so embedded zero bytes stay in the quoted text.
        AppendQuoted(out, std::string_view(text, length));
        return out;
    }
    case ARGUMENT_BYTES: {
        size_t length = 0;
        value->ToBytes(&length);
        // Byte values show only their length, not their contents.
        return "bytes(" + std::to_string(length) + ")";
    }
    case ARGUMENT_NETOBJECT:
        return "element#" + std::to_string(static_cast<const CArgumentNetObject*>(value)->GetId());
    case ARGUMENT_VECTOR2D: {
        CVector2D vector;
        value->ToVector2D(vector);
        return "(" + FormatReal(vector.x) + ", " + FormatReal(vector.y) + ")";
    }
    case ARGUMENT_VECTOR3D: {
        CVector3D vector;
        value->ToVector3D(vector);
        return FormatVector(vector);
    }
    case ARGUMENT_ARRAY:
        // Arrays and maps recurse through FormatArgument, so nested values print in the same
        // notation.
        return "[" + FormatArguments(*static_cast<const CArgumentArray*>(value)) + "]";
    case ARGUMENT_MAP: {
        out = "{";
        bool first = true;
        for (const auto& [key, item] : static_cast<const CArgumentMap*>(value)->GetEntries()) {
            if (!first)
                out += ", ";
            first = false;
            AppendQuoted(out, key);
            out += ": " + FormatArgument(item.Get());
        }
        return out + "}";
    }
    default:
        // Types without a case print their type name.
        return value->GetTypeName();
    }
}

std::string FormatVector(const CVector3D& vector)
{
    return "(" + FormatReal(vector.x) + ", " + FormatReal(vector.y) + ", " + FormatReal(vector.z) + ")";
}

std::string FormatArguments(const CArgumentArray& values)
{
    std::string out;
    for (size_t index = 0; index < values.GetArrayCount(); ++index) {
        if (index)
            out += ", ";
        out += FormatArgument(values.GetAt(index));
    }
    return out;
}

namespace {

struct tWord {
    std::string text;
    bool quoted = false;
};

// Splits on spaces and tabs. A word starting with a quote runs to the next unescaped quote, and a
// backslash there takes the next character literally: say "a \"b\"" gives say and a "b", the
// second marked quoted. A quote inside an unquoted word is kept as text. Returns false only for an
// unclosed quote, and words found before it stay in the vector.
bool SplitQuoted(std::string_view text, std::vector<tWord>& words, std::string& error)
{
    size_t position = 0;
    while (true) {
        while (position < text.size() && (text[position] == ' ' || text[position] == '\t'))
            ++position;
        if (position >= text.size())
            return true;
        tWord word;
        if (text[position] == '"') {
            word.quoted = true;
            ++position;
            bool closed = false;
            while (position < text.size()) {
                char c = text[position++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash at the very end is kept as itself, and the missing closing quote is
                // then reported.
                if (c == '\\' && position < text.size())
                    c = text[position++];
                word.text += c;
            }
            if (!closed) {
                error = "unterminated quote";
                return false;
            }
        } else {
            while (position < text.size() && text[position] != ' ' && text[position] != '\t')
                word.text += text[position++];
        }
        words.push_back(std::move(word));
    }
}

} // namespace

bool SplitWords(std::string_view text, std::vector<std::string>& words, std::string& error)
{
    std::vector<tWord> split;
    if (!SplitQuoted(text, split, error))
        return false;
    // The quoted flag is dropped; callers get plain strings.
    for (tWord& word : split)
        words.push_back(std::move(word.text));
    return true;
}

bool ParseArguments(std::string_view text, CArgumentArray& values, std::string& error)
{
    std::vector<tWord> words;
    if (!SplitQuoted(text, words, error))
        return false;
    // Checked before any value is added, so on this failure values is left as it was.
    if (words.size() > CArgumentArray::MaxWireCount) {
        error = "more than 255 values";
        return false;
    }
    for (const tWord& word : words) {
        const std::string& w = word.text;
        // Quoted words always stay strings, so "true" or "12" in quotes are not converted.
        if (word.quoted) {
            values.AddString(w.data(), w.size());
            continue;
        }
        if (w == "true" || w == "false") {
            values.AddBoolean(w == "true");
            continue;
        }
        if (w == "nil") {
            values.AddNull();
            continue;
        }
        const char* end = w.data() + w.size();
        int64_t integer;
        // The whole word must parse as an integer. Values in Int32 range are added as 32-bit and
        // others as 64-bit, so 5 becomes Int32 and 3000000000 becomes Int64. A word beyond int64
        // range fails here and is tried as a real.
        if (auto [ptr, ec] = std::from_chars(w.data(), end, integer); ec == std::errc() && ptr == end) {
            if (integer >= INT32_MIN && integer <= INT32_MAX)
                values.AddNumber(int32_t(integer));
            else
                values.AddNumber(integer);
            continue;
        }
        double real;
        // Words such as 1.5 or 1e3 become doubles. Anything still not fully parsed, such as 12abc,
        // falls through and is kept as a string.
        if (auto [ptr, ec] = std::from_chars(w.data(), end, real); ec == std::errc() && ptr == end) {
            values.AddNumber(real);
            continue;
        }
        values.AddString(w.data(), w.size());
    }
    return true;
}

std::string DisconnectReasonName(uint32_t reason)
{
    static const char* const names[] = {"TIMEOUT",  "FULL",       "UNSUPPORTEDCLIENT",  "UNSUPPORTEDENGINE",
                                        "WRONGPASSWORD", "UNSUPPORTEDEXECUTABLE", "GRACEFUL", "BANNED",
                                        "FAILED",   "INVALIDNICKNAME", "CRASH", "PUBLICKEYMISMATCH",
                                        "NICKNAMEINUSE", "KICKED", "ANTICHEAT"};
    // Ties the table's length to the last reason constant; reasons past the table print as their
    // number.
    static_assert(std::size(names) == DISCONNECT_ANTICHEAT + 1);
    if (reason < std::size(names))
        return names[reason];
    return std::to_string(reason);
}

} // namespace Corvane3D::Bots
