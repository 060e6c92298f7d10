#pragma once
// The server's own script constants and the game header that turns the configured game's
// enumerations into script constants.

namespace Corvane3D {
class CDefineHandlers;
class CFileSystem;
} // namespace Corvane3D

// Where a game's header lives in the virtual file system, and the name its errors are logged under.
struct tGameHeader {
    const char* m_path;
    const char* m_displayName;
};

// The header of a game id; null for a game without one.
const tGameHeader* GetGameHeader(int gameId);

// Server version, game ids, disconnect reasons, chat types, element types and the invalid ids.
void DefineServerConstants(Corvane3D::CDefineHandlers& defines);

// Parses the game's header into `defines`; a game without a header, or a header that is not
// there, defines nothing and logs nothing.
void ProcessGameHeader(Corvane3D::CDefineHandlers& defines, Corvane3D::CFileSystem* fileSystem, int gameId);
