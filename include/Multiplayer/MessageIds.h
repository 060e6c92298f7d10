#pragma once
// Every message id of the game protocol, in one place: grep an id's name to find where it is
// sent, where its handler is registered (CBaseServer::RegisterMessageHandlers and
// CRovaServer::RegisterMessageHandlers) and the handler itself.

#include <cstdint>

namespace Corvane3D {

// C>S: sent by clients, handled by the server; S>C: sent by the server; both: either way.
enum eMessageId : uint32_t {
    // The engine's range, 1 to 34.
    MESSAGE_JOIN_REQUEST = 1,          // C>S
    MESSAGE_JOIN_ACCEPTED = 2,         // S>C
    MESSAGE_CLIENT_READY = 3,          // C>S, empty body
    MESSAGE_ELEMENT_SYNC = 4,          // both
    MESSAGE_LOCAL_PLAYER = 5,          // S>C
    MESSAGE_CHAT = 6,                  // both
    MESSAGE_COMMAND = 7,               // C>S
    MESSAGE_RESOURCE_LIST = 8,         // S>C
    MESSAGE_RESOURCE_STATE = 9,        // S>C
    MESSAGE_NETWORK_EVENT = 10,        // both
    MESSAGE_CREATE_ELEMENTS = 11,      // S>C
    MESSAGE_DELETE_ELEMENTS = 12,      // S>C deletes; C>S releases
    MESSAGE_SYNCER_CHANGE = 13,        // S>C
    MESSAGE_JOIN_COMPLETE = 14,        // S>C, empty body
    MESSAGE_PARENT_CHANGE = 15,        // S>C
    MESSAGE_QUIT = 16,                 // C>S
    MESSAGE_GAME_MODE = 17,            // S>C
    MESSAGE_ELEMENT_NAME = 18,         // S>C
    MESSAGE_CLIENT_LIST = 19,          // S>C
    MESSAGE_CLIENT_ADDED = 20,         // S>C
    MESSAGE_CLIENT_REMOVED = 21,       // S>C
    MESSAGE_ELEMENT_DATA = 22,         // S>C
    MESSAGE_ELEMENT_DATA_CLEARED = 23, // S>C
    MESSAGE_CLIENT_DATA = 24,          // S>C
    MESSAGE_CLIENT_DATA_CLEARED = 25,  // S>C
    MESSAGE_CLIENT_PLAYER = 26,        // S>C
    MESSAGE_KEY_EVENT = 27,            // C>S
    MESSAGE_ELEMENT_DIMENSION = 28,    // S>C
    MESSAGE_SERVER_NAME = 29,          // S>C
    MESSAGE_CONSOLE_VARIABLES = 30,    // S>C
    MESSAGE_SYNCER_REQUEST = 31,       // C>S
    MESSAGE_STREAMING_SWITCH = 33,     // C>S
    MESSAGE_CLIENT_FLAGS = 34,         // S>C

    // The game family's messages, 101 and above.
    MESSAGE_PED_VEHICLE_STATE = 101,   // S>C
    MESSAGE_WORLD_CLOCK = 103,         // S>C
    MESSAGE_WORLD_WEATHER = 104,       // S>C
    MESSAGE_ELEMENT_MODEL = 105,       // S>C
    MESSAGE_VEHICLE_ENTRY = 106,       // both
    MESSAGE_PED_WASTED = 107,          // C>S
    MESSAGE_CAMERA_FADE = 108,         // S>C
    MESSAGE_WORLD_TIMER = 109,         // S>C
    MESSAGE_WORLD_BRIDGE = 110,        // S>C
    MESSAGE_ADOPT_VEHICLE = 111,       // C>S
    MESSAGE_ADOPTION_RESULT = 112,     // S>C
    MESSAGE_ADOPT_PED = 116,           // C>S
    MESSAGE_VEHICLE_COLOURS = 117,     // S>C
    MESSAGE_VEHICLE_FIX = 118,         // S>C
    MESSAGE_VEHICLE_LOCK = 119,        // S>C
    MESSAGE_VEHICLE_ENGINE = 120,      // both
    MESSAGE_VEHICLE_SWITCH = 121,      // both
    MESSAGE_PED_FALL = 123,            // both
    MESSAGE_PED_JUMP = 124,            // both
    MESSAGE_PED_CROUCH = 125,          // both
    MESSAGE_PED_UNCROUCH = 126,        // both
    MESSAGE_PED_RELAY_128 = 128,       // both
    MESSAGE_GIVE_WEAPON = 129,         // S>C
    MESSAGE_MINUTE_DURATION = 130,     // S>C
    MESSAGE_PICKUP_COLLECTED = 132,    // C>S
    MESSAGE_NATIVE_DATA = 133,         // both
    MESSAGE_MATCH_EPISODE = 134,       // S>C
    MESSAGE_QUICK_MATCH = 135,         // S>C
    MESSAGE_HOST_SESSION = 136,        // S>C
    MESSAGE_JOIN_SESSION = 137,        // S>C
    MESSAGE_MATCH_STATE = 138,         // C>S
    MESSAGE_MATCH_REQUEST = 139,       // C>S
    MESSAGE_HOST_DATA = 140,           // C>S
    MESSAGE_HOST_DATA_QUERY = 141,     // C>S
    MESSAGE_HOST_DATA_ANSWER = 142,    // S>C
    MESSAGE_NATIVE_DATA_TAGGED = 143,  // both
    MESSAGE_PED_RELAY_144 = 144,       // both
    MESSAGE_PED_RELAY_145 = 145,       // both
    MESSAGE_PED_RELAY_146 = 146,       // both
    MESSAGE_PED_RELAY_147 = 147,       // both
    MESSAGE_PED_RELAY_148 = 148,       // both
    MESSAGE_ANTICHEAT = 149,           // S>C the files to digest; C>S the digests
    MESSAGE_ELEMENT_INTERIOR = 150,    // S>C
    MESSAGE_STATE_BYTE = 151,          // C>S
    MESSAGE_MATCH_JOINED = 152,        // C>S
    MESSAGE_TRAINERS = 153,            // S>C
    MESSAGE_NATIVE_EVENT = 154,        // C>S
    MESSAGE_PLAYER_POSITION = 180,     // S>C
};

} // namespace Corvane3D
