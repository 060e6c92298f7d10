/*
 * Holds two fixed tables, the script constants the server defines and the game headers that carry
 * each game's enumerations, and hands them to a define handler. DefineServerConstants passes every
 * name and value pair in table order. ProcessGameHeader maps a game id to its header. Only when a
 * header, a file system and an opened file all exist does it have the handlers parse that file
 * under the header's display name.
 */
#include "GameDefines.h"

#include "Engine/FileSystem.h"
#include "Multiplayer/DisconnectReason.h"
#include "Scripting/DefineHandlers.h"

using namespace Corvane3D;

namespace {

// One script constant: the name scripts see and its integer value.
struct tDefine {
    const char* m_name;
    int32_t m_value;
};

// GetGameHeader's switch indexes this table by position, so reordering entries changes which game
// gets which header.
constexpr tGameHeader g_GameHeaders[] = {
    {"/RovaInterface/RovaIIIEnums.h", "RovaIIIEnums.h"},
    {"/RovaInterface/RovaVCEnums.h", "RovaVCEnums.h"},
    {"/RovaInterface/RovaSAEnums.h", "RovaSAEnums.h"},
    {"/RovaInterface/RovaIVEnums.h", "RovaIVEnums.h"},
};

// The disconnect reasons take their values from the multiplayer header, so scripts and the network
// layer agree on them.
constexpr tDefine g_ServerConstants[] = {
    {"SERVER_VERSION_MAJOR", 1},
    {"SERVER_VERSION_MINOR", 7},
    {"SERVER_VERSION_PATCH", 3},
    // Game 5 serves both episodes of the modern-era game, hence the shared value.
    {"GAME_UNKNOWN", 0},
    {"GAME_ROVA_III", 1},
    {"GAME_ROVA_VC", 2},
    {"GAME_ROVA_SA", 3},
    {"GAME_ROVA_IV", 5},
    {"GAME_ROVA_IV_EFLC", 5},
    {"GAME_BULLY", 7},
    {"GAME_MAFIA_ONE", 10},
    {"GAME_MAFIA_TWO", 11},
    {"GAME_MAFIA_THREE", 12},
    {"GAME_MAFIA_ONE_DE", 13},
    {"DISCONNECT_TIMEOUT", DISCONNECT_TIMEOUT},
    {"DISCONNECT_FULL", DISCONNECT_FULL},
    {"DISCONNECT_UNSUPPORTEDCLIENT", DISCONNECT_UNSUPPORTEDCLIENT},
    {"DISCONNECT_UNSUPPORTEDENGINE", DISCONNECT_UNSUPPORTEDENGINE},
    {"DISCONNECT_WRONGPASSWORD", DISCONNECT_WRONGPASSWORD},
    {"DISCONNECT_UNSUPPORTEDEXECUTABLE", DISCONNECT_UNSUPPORTEDEXECUTABLE},
    {"DISCONNECT_GRACEFUL", DISCONNECT_GRACEFUL},
    {"DISCONNECT_BANNED", DISCONNECT_BANNED},
    {"DISCONNECT_FAILED", DISCONNECT_FAILED},
    {"DISCONNECT_INVALIDNICKNAME", DISCONNECT_INVALIDNICKNAME},
    {"DISCONNECT_CRASH", DISCONNECT_CRASH},
    {"DISCONNECT_PUBLICKEYMISMATCH", DISCONNECT_PUBLICKEYMISMATCH},
    {"DISCONNECT_NICKNAMEINUSE", DISCONNECT_NICKNAMEINUSE},
    {"DISCONNECT_KICKED", DISCONNECT_KICKED},
    {"DISCONNECT_ANTICHEAT", DISCONNECT_ANTICHEAT},
    {"CHAT_TYPE_NONE", 0},
    {"CHAT_TYPE_CHAT", 1},
    {"CHAT_TYPE_INFO", 2},
    {"CHAT_TYPE_DEBUG", 3},
    // Element types are masks: each class adds its own bit to those of its bases.
    {"ELEMENT_ELEMENT", 0},
    {"ELEMENT_TRANSFORMABLE", 2},
    {"ELEMENT_ENTITY", 6},
    {"ELEMENT_PHYSICAL", 14},
    {"ELEMENT_PED", 30},
    {"ELEMENT_PLAYER", 94},
    {"ELEMENT_VEHICLE", 142},
    {"ELEMENT_BLIP", 258},
    {"ELEMENT_OBJECT", 526},
    {"ELEMENT_BUILDING", 1030},
    {"ELEMENT_TRAIN", 2190},
    {"ELEMENT_PICKUP", 4098},
    {"ELEMENT_DUMMY", 16386},
    {"INVALID_CLIENT_ID", -1},
    {"INVALID_NETWORK_ID", -1},
};

} // namespace

const tGameHeader* GetGameHeader(int gameId)
{
    // Only ids 1, 2, 3 and 5 have a header. Id 5 takes the fourth entry, so both constants that
    // share the value 5 load the same header. Id 4 returns null.
    switch (gameId) {
    case 1: return &g_GameHeaders[0];
    case 2: return &g_GameHeaders[1];
    case 3: return &g_GameHeaders[2];
    case 5: return &g_GameHeaders[3];
    default: return nullptr;
    }
}

void DefineServerConstants(CDefineHandlers& defines)
{
    // Every entry is defined as it stands, from the first to the last.
    for (const tDefine& define : g_ServerConstants)
        defines.Define(define.m_name, define.m_value);
}

void ProcessGameHeader(CDefineHandlers& defines, CFileSystem* fileSystem, int gameId)
{
    const tGameHeader* header = GetGameHeader(gameId);
    // Returning before anything is opened keeps a headerless game silent.
    if (!header || !fileSystem)
        return;
    // A file that cannot be opened gives a null stream, so Process is skipped and nothing is
    // logged.
    if (Strong<Stream> file = fileSystem->Open(header->m_path, false))
        defines.Process(file, header->m_displayName);
}
