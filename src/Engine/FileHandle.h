#pragma once
// Descriptor-level helpers shared by the real-file operations and the mounted folders.

#include "Engine/FileHandle.h"
#include "Engine/Stream.h"

namespace Corvane3D {

// Opens `name` relative to `folder` (AT_FDCWD for the working folder) with the given open flags
// and wraps it in a stdio stream with `mode`. Anything but a regular file is refused, and a FIFO
// cannot block the caller while it is being checked.
Strong<Stream> OpenRegularFile(int folder, const char* name, int flags, const char* mode);

} // namespace Corvane3D
