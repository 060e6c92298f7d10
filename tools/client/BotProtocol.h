#pragma once
// The client's side of the game protocol: bodies the bot sends, and readers for the bodies the
// server sends. Every reader takes the body as received and answers nothing (an empty optional)
// for a body that is short, malformed or longer than its fields.

#include "Engine/CorvaneArguments.h"
#include "Network/Packet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane3D::Bots {

// The server refuses any other network version.
constexpr uint32_t NETWORK_VERSION = 0;
// The game client opens this many channels; sync records travel on channel 1.
constexpr size_t CLIENT_CHANNEL_COUNT = 32;

struct tJoinOptions {
    std::string nickname;
    std::string password;
    uint8_t game = 1;
    int32_t version[4] = {1, 0, 0, 0};
};

struct tJoinAccepted {
    int32_t slot = -1;
    uint16_t httpPort = 0;
    std::string httpUrl;
    uint16_t syncInterval = 0;
    uint8_t syncMethod = 0;
};

struct tClientRecord {
    int32_t slot = -1;
    uint8_t flags = 0;
    int8_t game = 0;
    int32_t player = -1;
    std::string name;
};

struct tResourceScript {
    uint8_t type = 0;
    std::string name;
    std::string contents;
};

struct tResourceFile {
    std::string path;
    std::string hashName;
    uint32_t size = 0;
    uint32_t checksum = 0;
};

struct tResourceInfo {
    std::string name;
    std::vector<tResourceScript> scripts;
    std::vector<tResourceFile> files;
};

struct tChatMessage {
    uint32_t colour = 0;
    std::string text;
};

struct tNetworkEvent {
    std::string name;
    Strong<CArgumentArray> arguments;
};

// A received datagram split into its message id and body; empty without the header.
struct tMessage {
    uint32_t id = 0;
    std::span<const uint8_t> body;
};
std::optional<tMessage> SplitMessage(std::span<const uint8_t> data);

// Outgoing bodies, written after the header of a Packet(id). False when a field cannot be sent
// (a nickname or text longer than its count allows, more than 255 event values).
bool WriteJoinRequest(Packet& packet, const tJoinOptions& options);
bool WriteAnticheatDigests(Packet& packet, const std::vector<std::array<uint8_t, 16>>& digests);
bool WriteChat(Packet& packet, std::string_view text);
bool WriteCommand(Packet& packet, std::string_view name, std::string_view arguments);
bool WriteNetworkEvent(Packet& packet, std::string_view name, const CArgumentArray& arguments);
bool WriteQuit(Packet& packet, int32_t reason);

std::optional<std::vector<std::string>> ReadAnticheatFiles(std::span<const uint8_t> body);
std::optional<tJoinAccepted> ReadJoinAccepted(std::span<const uint8_t> body);
std::optional<std::string> ReadText(std::span<const uint8_t> body);
std::optional<std::vector<std::pair<std::string, std::string>>> ReadConsoleVariables(std::span<const uint8_t> body);
// Message 19: the server's player limit and its clients; 20: one client.
std::optional<std::pair<uint16_t, std::vector<tClientRecord>>> ReadClientList(std::span<const uint8_t> body);
std::optional<tClientRecord> ReadClientAdded(std::span<const uint8_t> body);
std::optional<int32_t> ReadClientRemoved(std::span<const uint8_t> body);
// Message 8 when `started` is false (a count, then records), or a started resource (UInt32 1,
// then one record).
std::optional<std::vector<tResourceInfo>> ReadResourceList(std::span<const uint8_t> body);
std::optional<uint32_t> ReadResourceStopped(std::span<const uint8_t> body);
std::optional<tChatMessage> ReadChat(std::span<const uint8_t> body);
std::optional<tNetworkEvent> ReadNetworkEvent(std::span<const uint8_t> body);

// Element types the bot names when it prints creates.
constexpr int32_t ELEMENT_TYPE_PLAYER = 94;
// The game whose ped records carry an entity block instead of the weapon fields and ped block,
// and whose player records carry no player state.
constexpr uint8_t GAME_WITH_ENTITY_BLOCK = 5;
const char* ElementTypeName(int32_t type);

struct tElementRecord {
    int32_t type = 0;
    int32_t id = -1;
    int32_t syncer = -1;
    int32_t parent = -1;
    int32_t dimension = 0;
    std::string name;
    // Read from the class fields of entities (the matrix) and peds (the sync position).
    std::optional<CVector3D> position;
};
// Message 11: the records in message order.
std::optional<std::vector<tElementRecord>> ReadCreateElements(std::span<const uint8_t> body, uint8_t game);
// Message 12: the ids of deleted elements.
std::optional<std::vector<int32_t>> ReadElementIds(std::span<const uint8_t> body);

// The player state a bot relays through its sync: the server gives these bytes no meaning, so
// the load generator carries its timestamps in them.
using tPlayerState = std::array<uint8_t, 48>;
struct tPlayerSync {
    CVector3D position;
    float heading = 0.0f;
    float health = 100.0f;
    tPlayerState state{};
};
// Message 4 with one record: the bot's own player's sync.
bool WritePlayerSync(Packet& packet, int32_t playerId, const tPlayerSync& sync, uint8_t game);

struct tSyncRecord {
    int32_t type = 0;
    int32_t id = -1;
    std::span<const uint8_t> fields;
};
// Message 4 from the server: the records in message order (views into the body).
std::optional<std::vector<tSyncRecord>> ReadSyncRecords(std::span<const uint8_t> body);
// The position and player state of a player's sync fields; empty when they are too short.
std::optional<tPlayerSync> ReadPlayerSync(std::span<const uint8_t> fields, uint8_t game);

// One value as the bot prints it: 12, 1.5, "text", true, nil, [1, 2], {"k": 1}, element#7.
std::string FormatArgument(const CArgument* value);
std::string FormatArguments(const CArgumentArray& values);
std::string FormatVector(const CVector3D& vector);
// Values typed by a user: integers, reals (with a point or exponent), true, false, nil, and
// anything else as text; "double quotes" keep spaces and take \" and \\ escapes. False with a
// message for an unterminated quote or more than 255 values.
bool ParseArguments(std::string_view text, CArgumentArray& values, std::string& error);
// The words of a line, split at spaces with the same quoting as ParseArguments.
bool SplitWords(std::string_view text, std::vector<std::string>& words, std::string& error);

// The name of a disconnect reason ("GRACEFUL", "KICKED", ...), or its number.
std::string DisconnectReasonName(uint32_t reason);

} // namespace Corvane3D::Bots
