#pragma once
// Fetches a resource's client files from the server's download server and checks them against
// what message 8 promised: the hash name of the path, the size and the CRC-32.

#include "BotProtocol.h"

#include <string>

namespace Corvane3D::Bots {

struct tDownloadResult {
    bool ok = false;
    // Why it failed, for the user.
    std::string error;
    std::string contents;
};

// The hash name the server publishes a client file under: the SHA-256 of the lower-cased path,
// in upper-case hexadecimal.
std::string ClientFileHashName(std::string_view path);

// GET <base>/resources/<resource>/<hash name>, at most file.size bytes; checked.
tDownloadResult DownloadClientFile(const std::string& base, const std::string& resource, const tResourceFile& file);

// True for a relative path without "..", so a received name cannot leave the folder it is
// joined to.
bool IsContainedPath(std::string_view path);

} // namespace Corvane3D::Bots
