/*
 * Real-file operations on the working folder, plus path-component helpers. Open and Create go
 * through OpenRegularFile, which opens with O_NONBLOCK so a FIFO cannot block, refuses anything
 * but a regular file, then clears O_NONBLOCK and hands the descriptor to stdio. A CFileHandle owns
 * the descriptor until fdopen succeeds. SplitPath, ResolveParentComponents and JoinPath turn a
 * path into components, fold ".." into earlier ones and join them back with '/'.
 */
#include "Engine/FileMgr.h"

#include "FileHandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

namespace Corvane3D {

void CFileHandle::Reset()
{
    if (m_fd >= 0)
        close(m_fd);
    // Leaving -1 behind makes a second Reset close nothing.
    m_fd = -1;
}

Strong<Stream> OpenRegularFile(int folder, const char* name, int flags, const char* mode)
{
    if (!name || !*name)
        return nullptr;
    CFileHandle handle(openat(folder, name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!handle)
        return nullptr;
    struct stat status {};
    if (fstat(handle.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    const int statusFlags = fcntl(handle.Get(), F_GETFL);
    // Clearing O_NONBLOCK after the check keeps later reads and writes on the stream blocking.
    if (statusFlags < 0 || fcntl(handle.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0)
        return nullptr;
    FILE* file = fdopen(handle.Get(), mode);
    if (!file)
        return nullptr;
    // Released only after fdopen succeeds, since the FILE now owns the descriptor; on any earlier
    // failure the handle still closes it.
    handle.Release();
    return CStandardStream::FromFile(file);
}

Strong<Stream> CFileMgr::Open(const char* path, bool writable)
{
    return OpenRegularFile(AT_FDCWD, path, writable ? O_RDWR : O_RDONLY, writable ? "r+b" : "rb");
}

bool CFileMgr::MakeDirectory(const char* path)
{
    if (!path || !*path)
        return false;
    const std::string text(path);
    // Starting the search at index 1 skips a leading '/', so "/a/b" makes "/a" and then "/a/b".
    // Errors, such as for folders that exist, are ignored; Exists decides the result.
    for (size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1))
        mkdir(text.substr(0, slash).c_str(), 0755);
    mkdir(path, 0755);
    return Exists(path, false, true);
}

Strong<Stream> CFileMgr::Create(const char* path)
{
    if (!path || !*path)
        return nullptr;
    // Only '/' separates folders on this system: a '\' is part of a name, so it makes no folder.
    const std::string text(path);
    const size_t slash = text.rfind('/');
    // A slash at index 0, as in "/name", has the root as parent, so no folder is made.
    if (slash != std::string::npos && slash > 0)
        MakeDirectory(text.substr(0, slash).c_str());
    return OpenRegularFile(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, "wb+");
}

bool CFileMgr::Exists(const char* path, bool file, bool directory)
{
    struct stat status {};
    if (!path || stat(path, &status) != 0)
        return false;
    return (directory && S_ISDIR(status.st_mode)) || (file && S_ISREG(status.st_mode));
}

bool CFileMgr::Enumerate(const char* directory, tEnumerateCallback callback, void* user)
{
    if (!directory || !callback)
        return true;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(directory), closedir);
    if (!folder)
        return true;
    std::string prefix(directory);
    // A trailing '\' also counts as a separator here, so no '/' is added after it.
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\')
        prefix += '/';
    while (dirent* item = readdir(folder.get())) {
        const std::string name(item->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (stat((prefix + name).c_str(), &status) != 0)
            continue;
        // The entry points into name and directory, so it is valid only during the callback.
        const tDirectoryEntry entry{directory, name.c_str(), S_ISREG(status.st_mode), S_ISDIR(status.st_mode)};
        if (!callback(entry, user))
            return false;
    }
    return true;
}

std::vector<std::string_view> SplitPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Using <= visits the part after a trailing '/'. Empty parts and "." are dropped, so "a//./b/"
    // yields "a" and "b", and "" yields nothing.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

bool HasParentComponent(std::string_view path)
{
    for (std::string_view part : SplitPath(path))
        if (part == "..")
            return true;
    return false;
}

bool ResolveParentComponents(std::vector<std::string_view>& parts)
{
    size_t kept = 0;
    for (std::string_view part : parts) {
        if (part != "..") {
            // Writing back at kept never overtakes the element being read, since kept is at most
            // its index.
            parts[kept++] = part;
            continue;
        }
        // A ".." with nothing before it would climb above the start, so resolution fails: "a",
        // "..", "b" gives "b", while "..", "a" fails.
        if (kept == 0)
            return false;
        --kept;
    }
    parts.resize(kept);
    return true;
}

std::string JoinPath(const std::vector<std::string_view>& parts)
{
    std::string path;
    for (std::string_view part : parts) {
        // No leading '/' is written, so "/a/b" split and joined comes back as "a/b".
        if (!path.empty())
            path += '/';
        path += part;
    }
    return path;
}

} // namespace Corvane3D
