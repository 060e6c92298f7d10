#pragma once
// The client's side of the game protocol: bodies the bot sends, and readers for the bodies the
// server sends. Every reader takes the body as received and answers nothing (an empty optional)
// for a body that is short, malformed or longer than its fields.

#include "Engine/CorvaneArguments.h"
#include "Network/Packet.h"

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

// One value as the bot prints it: 12, 1.5, "text", true, nil, [1, 2], {"k": 1}, element#7.
std::string FormatArgument(const CArgument* value);
std::string FormatArguments(const CArgumentArray& values);
// Values typed by a user: integers, reals (with a point or exponent), true, false, nil, and
// anything else as text; "double quotes" keep spaces and take \" and \\ escapes. False with a
// message for an unterminated quote or more than 255 values.
bool ParseArguments(std::string_view text, CArgumentArray& values, std::string& error);
// The words of a line, split at spaces with the same quoting as ParseArguments.
bool SplitWords(std::string_view text, std::vector<std::string>& words, std::string& error);

// The name of a disconnect reason ("GRACEFUL", "KICKED", ...), or its number.
std::string DisconnectReasonName(uint32_t reason);

} // namespace Corvane3D::Bots
