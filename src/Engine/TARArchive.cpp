/*
 * Reads a tar archive from a stream and serves its members as a read-only file tree. Read scans
 * the 512-byte headers in order, folding pax extended headers and GNU long-name records into the
 * member that follows. It keeps regular files, folders, hard links and symbolic links as member
 * records with their data offsets. BuildTree then resolves links to regular files and places each
 * resulting file under directory entries made from its path, with names case-folded unless case
 * sensitivity is on. Lookup walks that tree for Open, Exists and Enumerate, and Open returns a
 * range of the stream kept from Read.
 */
#include "Engine/TARArchive.h"

#include "Engine/Context.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <string_view>

namespace Corvane3D {

namespace {

// Every header, and every member's data once padded, occupies whole blocks of this size.
constexpr size_t kBlockSize = 512;
// Links may lead to links; a longer chain is taken for a loop.
constexpr int kMaxLinkHops = 16;

// Header fields: offset and length.
struct tField {
    size_t m_offset;
    size_t m_length;
};
// Offsets follow the ustar header layout, e.g. the 12-byte size field starts at byte 124.
constexpr tField kName{0, 100};
constexpr tField kSize{124, 12};
constexpr tField kModifiedTime{136, 12};
constexpr tField kChecksum{148, 8};
constexpr size_t kTypeOffset = 156;
constexpr tField kLinkName{157, 100};
constexpr tField kMagic{257, 6};
constexpr tField kPrefix{345, 155};

// The format attribute lets the compiler check the arguments against the format string; returning
// false lets callers write return Fail(...).
bool Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Fail(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SayV(LOG_ERROR, format, arguments);
    va_end(arguments);
    return false;
}

void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SayV(LOG_WARN, format, arguments);
    va_end(arguments);
}

std::string FieldText(const unsigned char* block, tField field)
{
    const char* text = reinterpret_cast<const char*>(block + field.m_offset);
    // strnlen stops at the field's end, so a field filled to the brim with no NUL, such as a full
    // 100-byte name, is still read within bounds.
    return std::string(text, strnlen(text, field.m_length));
}

// An octal field: optional leading blanks, at least one digit, then a NUL, a blank or the field's
// end. GNU tar's base-256 form (first byte with its top bit set) is read as well; negative values
// and values beyond int64 are refused.
bool ParseNumber(const unsigned char* block, tField field, uint64_t& value)
{
    const unsigned char* bytes = block + field.m_offset;
    value = 0;
    // Base-256: bit 0x40 would mark a negative value, so it is refused; the low six bits of the
    // first byte start the number.
    if (bytes[0] & 0x80) {
        if (bytes[0] & 0x40)
            return false;
        value = bytes[0] & 0x3f;
        for (size_t i = 1; i < field.m_length; ++i) {
            // Checked before each shift so that no significant bit is lost; a 12-byte field has
            // room for 94 bits, more than uint64_t holds.
            if (value > (std::numeric_limits<uint64_t>::max() >> 8))
                return false;
            value = (value << 8) | bytes[i];
        }
        return value <= uint64_t(std::numeric_limits<int64_t>::max());
    }
    size_t i = 0;
    while (i < field.m_length && bytes[i] == ' ')
        ++i;
    size_t digits = 0;
    // Example: "0000644 " gives 6*64 + 4*8 + 4 = 420, and the loop stops at the blank.
    for (; i < field.m_length && bytes[i] >= '0' && bytes[i] <= '7'; ++i, ++digits) {
        if (value > (std::numeric_limits<uint64_t>::max() >> 3))
            return false;
        value = value * 8 + (bytes[i] - '0');
    }
    // Any other stop character, such as '8' or a letter, makes the field invalid.
    if (i < field.m_length && bytes[i] != ' ' && bytes[i] != '\0')
        return false;
    // An all-blank or all-NUL field has no digits and is refused.
    return digits > 0 && value <= uint64_t(std::numeric_limits<int64_t>::max());
}

// Writers differ in whether they summed the header as signed or unsigned bytes; both are accepted.
bool ChecksumMatches(const unsigned char* block)
{
    uint64_t stored;
    if (!ParseNumber(block, kChecksum, stored))
        return false;
    int64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) {
        // The checksum field itself counts as eight blanks, as it did when the writer computed the
        // sum.
        const bool inField = i >= kChecksum.m_offset && i < kChecksum.m_offset + kChecksum.m_length;
        const unsigned char byte = inField ? ' ' : block[i];
        unsignedSum += byte;
        // Bytes of 0x80 and above differ between the two sums: 0xFF adds 255 to one and -1 to the
        // other.
        signedSum += static_cast<signed char>(byte);
    }
    return int64_t(stored) == unsignedSum || int64_t(stored) == signedSum;
}

bool IsZeroBlock(const unsigned char* block)
{
    return std::all_of(block, block + kBlockSize, [](unsigned char byte) { return byte == 0; });
}

// The canonical member path: no empty or "." components and no leading '/' (members are always
// relative to the archive). A ".." component would climb out of wherever the archive is mounted,
// so such a member is refused (false).
bool NormaliseMemberPath(std::string_view raw, std::string& path)
{
    if (HasParentComponent(raw))
        return false;
    path = JoinPath(SplitPath(raw));
    return true;
}

// Joins a symbolic link's target to the folder holding the link. ".." may climb inside the archive
// but not above its root; absolute targets point outside the archive and are refused.
bool ResolveLinkTarget(const std::string& linkPath, const std::string& target, std::string& result)
{
    if (target.empty() || target.front() == '/')
        return false;
    const size_t slash = linkPath.rfind('/');
    // The link's folder is everything before its last '/', or nothing for a link at the root; e.g.
    // link "a/b/l" with target "../c" gives parts a, b, .., c, which resolve to "a/c".
    std::vector<std::string_view> parts = SplitPath(std::string_view(linkPath).substr(0, slash == std::string::npos ? 0 : slash));
    const std::vector<std::string_view> targetParts = SplitPath(target);
    parts.insert(parts.end(), targetParts.begin(), targetParts.end());
    if (!ResolveParentComponents(parts))
        return false;
    result = JoinPath(parts);
    // A target that resolves to the root itself, an empty path, is refused too.
    return !result.empty();
}

bool ReadFully(Stream& stream, uint64_t offset, void* buffer, size_t count)
{
    // Offsets beyond int64 cannot be passed to Seek, so they fail before any seek.
    if (offset > uint64_t(std::numeric_limits<int64_t>::max()) || !stream.Seek(int64_t(offset), SEEK_ORIGIN_BEGIN))
        return false;
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t n = stream.Read(bytes + done, count - done);
        // A zero-byte read is taken as the end of the stream; otherwise short reads loop until all
        // count bytes are in.
        if (n == 0)
            return false;
        done += n;
    }
    return true;
}

// What pax extended headers and GNU long-name members say about the next member.
struct tPending {
    bool m_hasPath = false;
    std::string m_path;
    bool m_hasLinkPath = false;
    std::string m_linkPath;
    bool m_hasSize = false;
    uint64_t m_size = 0;
};

bool ParseDecimal(std::string_view text, uint64_t& value)
{
    value = 0;
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = uint64_t(c - '0');
        // Keeps value within int64's range, the same ceiling ParseNumber uses, and tests before
        // the multiply so the value cannot wrap.
        if (value > (uint64_t(std::numeric_limits<int64_t>::max()) - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// pax records: "<length> <key>=<value>\n", the length counting the whole record.
bool ParseExtendedHeader(std::string_view data, tPending& pending)
{
    size_t position = 0;
    while (position < data.size()) {
        // Some writers pad the header's data with NULs.
        if (data[position] == '\0')
            break;
        size_t cursor = position;
        // The record's length is the run of digits before the first blank.
        while (cursor < data.size() && data[cursor] >= '0' && data[cursor] <= '9')
            ++cursor;
        uint64_t length;
        if (cursor == data.size() || data[cursor] != ' ' ||
            !ParseDecimal(data.substr(position, cursor - position), length))
            return false;
        // The record must fit in what is left and leave room for the blank, at least one byte, and
        // the closing newline; e.g. "12 path=a/b\n" has a length of 12.
        if (length > data.size() - position || length < cursor - position + 3)
            return false;
        const size_t end = position + size_t(length);
        if (data[end - 1] != '\n')
            return false;
        // The record body runs from after the blank up to the newline, which it leaves out.
        const std::string_view record = data.substr(cursor + 1, end - 1 - (cursor + 1));
        const size_t equals = record.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return false;
        const std::string_view key = record.substr(0, equals);
        const std::string_view value = record.substr(equals + 1);
        // An empty value withdraws an earlier one.
        if (key == "path") {
            pending.m_hasPath = !value.empty();
            // The value is cut at its first NUL.
            pending.m_path.assign(value.substr(0, value.find('\0')));
        } else if (key == "linkpath") {
            pending.m_hasLinkPath = !value.empty();
            pending.m_linkPath.assign(value.substr(0, value.find('\0')));
        } else if (key == "size") {
            pending.m_hasSize = !value.empty();
            // Unlike path values, a size must be wholly decimal, or the whole header is malformed.
            if (pending.m_hasSize && !ParseDecimal(value, pending.m_size))
                return false;
        }
        // Keys other than path, linkpath and size are skipped; parsing continues at the next
        // record.
        position = end;
    }
    return true;
}

} // namespace

std::string CTARArchive::CDirectoryEntry::KeyOf(const std::string& name) const
{
    // Without case sensitivity only ASCII A-Z are folded, so "README" and "readme" share one key
    // while every other byte is compared as it stands.
    if (m_caseSensitive)
        return name;
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return key;
}

CTARArchive::CEntry* CTARArchive::CDirectoryEntry::Find(const std::string& name) const
{
    const auto it = m_children.find(KeyOf(name));
    return it == m_children.end() ? nullptr : it->second.get();
}

CTARArchive::CEntry* CTARArchive::CDirectoryEntry::Add(std::unique_ptr<CEntry> child)
{
    std::string key = KeyOf(child->GetName());
    // try_emplace keeps the first child under a key; a later child with the same key is dropped
    // and the existing one is returned.
    const auto [it, added] = m_children.try_emplace(std::move(key), std::move(child));
    return it->second.get();
}

// The root has an empty name and starts case-sensitive.
CTARArchive::CTARArchive() : m_root(std::string(), true) {}

CTARArchive::~CTARArchive() = default;

void CTARArchive::SetCaseSensitive(bool caseSensitive)
{
    m_caseSensitive = caseSensitive;
    // Only the root is updated; folders made by BuildTree copy their parent's flag when they are
    // created, so this must be called before Read to affect them.
    m_root.SetCaseSensitive(caseSensitive);
}

void CTARArchive::Clear()
{
    // The stream reference is dropped with the members and the tree, so Open returns null until
    // the next successful Read.
    m_stream = nullptr;
    m_members.clear();
    m_root.ClearChildren();
}

bool CTARArchive::ReadImage(const void* data, size_t length)
{
    if (!data)
        return false;
    // The data is wrapped in a memory stream, which Read keeps for later calls to Open.
    return Read(MakeStrong<CMemoryStream>(data, length));
}

bool CTARArchive::Read(Stream* stream)
{
    // Any earlier archive is dropped first, so a failed Read leaves the object empty rather than
    // holding the old contents.
    Clear();
    if (!stream)
        return false;
    if (!ReadHeaders(*stream)) {
        Clear();
        return false;
    }
    // The stream is kept only after every header has parsed, since member offsets point into it.
    m_stream = stream;
    BuildTree();
    return true;
}

bool CTARArchive::ReadHeaders(Stream& stream)
{
    const uint64_t length = stream.GetLength();
    uint64_t position = stream.Tell();
    // Reading starts at the stream's current position, so an archive that starts inside a larger
    // stream works if the stream is positioned there.
    if (position > length)
        return Fail("TAR archive: the stream position lies beyond its end");
    tPending pending;
    unsigned char block[kBlockSize];
    for (;;) {
        // Every archive ends with a zero block; a stream that stops before one was cut short.
        if (length - position < kBlockSize)
            return Fail("TAR archive truncated: no complete header at offset %llu", (unsigned long long)position);
        if (!ReadFully(stream, position, block, kBlockSize))
            return Fail("TAR archive: cannot read the header at offset %llu", (unsigned long long)position);
        const uint64_t headerOffset = position;
        position += kBlockSize;
        // The first zero block ends the scan; anything after it, including the second zero block,
        // is not read.
        if (IsZeroBlock(block))
            return true;
        if (!ChecksumMatches(block))
            return Fail("TAR archive: bad header checksum at offset %llu", (unsigned long long)headerOffset);

        uint64_t size;
        if (!ParseNumber(block, kSize, size))
            return Fail("TAR archive: invalid size field at offset %llu", (unsigned long long)headerOffset);
        // A NUL type byte is the old form of a regular file.
        char type = char(block[kTypeOffset]);
        if (type == '\0')
            type = '0';
        // A pax size replaces the header's, which cannot hold large sizes.
        if (type != 'x' && type != 'g' && type != 'L' && type != 'K' && pending.m_hasSize)
            size = pending.m_size;
        // Rounded up to whole blocks: e.g. size 700 pads to 1024, while size 512 stays 512 and
        // size 0 stays 0.
        const uint64_t padded = size + (kBlockSize - size % kBlockSize) % kBlockSize;
        // Both are tested because size alone may fit while its padding does not; the subtraction
        // cannot wrap, since position stays within length here.
        if (size > length - position || padded > length - position)
            return Fail("TAR archive: member at offset %llu runs past the end of the archive",
                        (unsigned long long)headerOffset);
        const uint64_t dataOffset = position;
        // position now points at the next header, whatever the member's type.
        position += padded;

        switch (type) {
        case 'L':
        case 'K': {
            // The bound caps the allocation below before any data is read.
            if (size > MaxLongNameSize)
                return Fail("TAR archive: long name of %llu bytes at offset %llu is too long",
                            (unsigned long long)size, (unsigned long long)headerOffset);
            std::string text(size_t(size), '\0');
            if (!ReadFully(stream, dataOffset, text.data(), text.size()))
                return Fail("TAR archive: cannot read the long name at offset %llu", (unsigned long long)headerOffset);
            // Trailing NULs are cut, so the name ends at its first NUL.
            text.resize(strnlen(text.data(), text.size()));
            if (type == 'L') {
                pending.m_hasPath = true;
                pending.m_path = std::move(text);
            } else {
                pending.m_hasLinkPath = true;
                pending.m_linkPath = std::move(text);
            }
            // continue keeps pending for the member that follows.
            continue;
        }
        case 'x': {
            if (size > MaxExtendedHeaderSize)
                return Fail("TAR archive: extended header of %llu bytes at offset %llu is too large",
                            (unsigned long long)size, (unsigned long long)headerOffset);
            std::string data(size_t(size), '\0');
            if (!ReadFully(stream, dataOffset, data.data(), data.size()))
                return Fail("TAR archive: cannot read the extended header at offset %llu",
                            (unsigned long long)headerOffset);
            if (!ParseExtendedHeader(data, pending))
                return Fail("TAR archive: malformed extended header at offset %llu", (unsigned long long)headerOffset);
            continue;
        }
        case 'g':
            // Global records hold nothing this reader uses.
            continue;
        default:
            break;
        }

        // A pending path replaces both the name and the prefix fields.
        std::string rawPath;
        if (pending.m_hasPath) {
            rawPath = pending.m_path;
        } else {
            rawPath = FieldText(block, kName);
            // Only POSIX ustar ("ustar\0") has a prefix there; GNU headers ("ustar ") keep other data in it.
            const std::string prefix = FieldText(block, kPrefix);
            static const char posixMagic[6] = {'u', 's', 't', 'a', 'r', '\0'};
            // All six bytes of the magic must match; e.g. prefix "a/b" and name "c.txt" give
            // "a/b/c.txt".
            if (std::memcmp(block + kMagic.m_offset, posixMagic, kMagic.m_length) == 0 && !prefix.empty())
                rawPath = prefix + '/' + rawPath;
        }
        std::string linkTarget = pending.m_hasLinkPath ? pending.m_linkPath : FieldText(block, kLinkName);
        // Pending values apply to one member only; they are cleared whether or not this member is
        // kept.
        pending = tPending();

        // Old archives mark folders with a trailing '/' on a regular-file header.
        if (type == '0' && !rawPath.empty() && rawPath.back() == '/')
            type = '5';
        // Type 7, the contiguous file, is handled as a regular file.
        if (type == '7')
            type = '0';
        // Other types, such as devices and FIFOs, are dropped without a warning.
        if (type != '0' && type != '5' && type != '1' && type != '2')
            continue;

        std::string path;
        if (!NormaliseMemberPath(rawPath, path)) {
            Warn("TAR archive: member %s is skipped: its path leaves the archive", rawPath.c_str());
            continue;
        }
        if (path.size() > MaxPathLength) {
            Warn("TAR archive: member at offset %llu is skipped: its path is too long",
                 (unsigned long long)headerOffset);
            continue;
        }
        // A path that normalises to nothing, such as "./", names the root and is skipped.
        if (path.empty())
            continue;
        uint64_t modifiedTime = 0;
        // A bad modified time is not fatal; it becomes 0.
        if (!ParseNumber(block, kModifiedTime, modifiedTime))
            modifiedTime = 0;
        m_members.push_back(
            tMember{std::move(path), type, dataOffset, size, int64_t(modifiedTime), std::move(linkTarget)});
    }
}

int32_t CTARArchive::ResolveLink(size_t member, const std::map<std::string, size_t>& byPath) const
{
    // kMaxLinkHops + 1 records, here 17, are examined; a chain that has not reached a regular file
    // by then gives -1.
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        const tMember& record = m_members[member];
        if (record.m_type == '0')
            return member <= size_t(std::numeric_limits<int32_t>::max()) ? int32_t(member) : -1;
        std::string target;
        // Hard links name a member by its archive path; symbolic links are relative to their folder.
        if (record.m_type == '1') {
            if (!NormaliseMemberPath(record.m_linkTarget, target))
                return -1;
        } else if (!ResolveLinkTarget(record.m_path, record.m_linkTarget, target)) {
            return -1;
        }
        // byPath holds only non-folder members, so a link to a folder finds nothing and fails.
        const auto it = byPath.find(target);
        if (it == byPath.end())
            return -1;
        member = it->second;
    }
    return -1;
}

void CTARArchive::BuildTree()
{
    std::map<std::string, size_t> byPath;
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i].m_type != '5')
            byPath.try_emplace(m_members[i].m_path, i);

    for (size_t i = 0; i < m_members.size(); ++i) {
        const tMember& record = m_members[i];
        // Folders exist as the parents of files only.
        if (record.m_type == '5')
            continue;
        // A link to a folder, to a missing member or out of the archive is not visible.
        const int32_t member = record.m_type == '0' ? int32_t(i) : ResolveLink(i, byPath);
        if (member < 0)
            continue;

        CDirectoryEntry* folder = &m_root;
        const std::vector<std::string_view> parts = SplitPath(record.m_path);
        bool placed = true;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string part(parts[i]);
            CEntry* child = folder->Find(part);
            if (!child)
                child = folder->Add(std::make_unique<CDirectoryEntry>(part, folder->IsCaseSensitive()));
            if (!child->IsDirectory()) {
                Warn("TAR archive: member %s is skipped: a file of the archive stands in its path",
                     record.m_path.c_str());
                placed = false;
                break;
            }
            folder = static_cast<CDirectoryEntry*>(child);
        }
        if (!placed)
            continue;
        const std::string name(parts.back());
        // The first member placed under a name wins; e.g. with case folding, "A.txt" coming after
        // "a.txt" is skipped.
        if (folder->Find(name)) {
            Warn("TAR archive: member %s is skipped: the name is already taken", record.m_path.c_str());
            continue;
        }
        folder->Add(std::make_unique<CEntry>(name, false, member));
    }
}

const CTARArchive::CEntry* CTARArchive::Lookup(const char* path) const
{
    const CEntry* entry = &m_root;
    // Empty and "." components are passed over, as on disk, so both kinds of mount agree.
    for (std::string_view part : SplitPath(path ? path : "")) {
        // A component after a file fails the lookup, e.g. "a.txt/b" when a.txt is a file.
        if (!entry->IsDirectory())
            return nullptr;
        entry = static_cast<const CDirectoryEntry*>(entry)->Find(std::string(part));
        if (!entry)
            return nullptr;
    }
    // An empty or null path yields the root itself.
    return entry;
}

Strong<Stream> CTARArchive::Open(const char* path, bool writable)
{
    // The archive is read-only, and nothing can be opened before a successful Read.
    if (writable || !m_stream)
        return nullptr;
    const CEntry* entry = Lookup(path);
    if (!entry || entry->IsDirectory())
        return nullptr;
    const tMember& record = m_members[size_t(entry->GetMember())];
    // The returned stream covers the member's data offset for its size, which leaves out the block
    // padding.
    return MakeStrong<CStreamRangeStream>(m_stream.Get(), record.m_dataOffset, record.m_size);
}

Strong<Stream> CTARArchive::Create(const char*)
{
    // Always null: members cannot be added to the archive.
    return nullptr;
}

bool CTARArchive::Exists(const char* path, bool file, bool directory)
{
    const CEntry* entry = Lookup(path);
    // The archive's root is not a path of its own.
    if (!entry || entry == &m_root)
        return false;
    // file and directory choose which kinds count, e.g. Exists(path, true, false) is false for a
    // folder.
    return entry->IsDirectory() ? directory : file;
}

bool CTARArchive::Enumerate(const char* directory, CFileMgr::tEnumerateCallback callback, void* user)
{
    if (!callback)
        return true;
    const CEntry* entry = Lookup(directory);
    if (!entry || !entry->IsDirectory())
        return true;
    const char* shown = directory ? directory : "";
    // A leading '/' is dropped from the folder name passed to the callback, though Lookup treats
    // both forms alike.
    if (*shown == '/')
        ++shown;
    for (const auto& [key, child] : static_cast<const CDirectoryEntry*>(entry)->GetChildren()) {
        const CFileMgr::tDirectoryEntry item{shown, child->GetName().c_str(), !child->IsDirectory(),
                                             child->IsDirectory()};
        // A callback that returns false stops the walk, and Enumerate returns false to say so.
        if (!callback(item, user))
            return false;
    }
    return true;
}

size_t CTARArchive::GetFileCount() const
{
    size_t count = 0;
    // An explicit stack walks all folders and counts only non-folder entries, so links placed in
    // the tree count as files.
    std::vector<const CDirectoryEntry*> folders{&m_root};
    while (!folders.empty()) {
        const CDirectoryEntry* folder = folders.back();
        folders.pop_back();
        for (const auto& [key, child] : folder->GetChildren()) {
            if (child->IsDirectory())
                folders.push_back(static_cast<const CDirectoryEntry*>(child.get()));
            else
                ++count;
        }
    }
    return count;
}

} // namespace Corvane3D
