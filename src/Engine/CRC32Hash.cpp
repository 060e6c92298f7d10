#include "Engine/CRC32Hash.h"

#include "Engine/Stream.h"

#include <zlib.h>

#include <cstring>
#include <memory>

namespace Corvane3D {

namespace {

inline uint8_t LowerAscii(uint8_t byte)
{
    return (byte >= 'A' && byte <= 'Z') ? uint8_t(byte + ('a' - 'A')) : byte;
}

} // namespace

void CRC32Hash::AddByte(uint8_t byte)
{
    m_hash = uint32_t(crc32_z(m_hash, &byte, 1));
}

void CRC32Hash::AddData(const void* data, size_t length)
{
    if (length > 0)
        m_hash = uint32_t(crc32_z(m_hash, static_cast<const Bytef*>(data), length));
}

void CRC32Hash::AddString(const char* text, bool lowerCase)
{
    AddString(text, size_t(-1), lowerCase);
}

void CRC32Hash::AddString(const char* text, size_t count, bool lowerCase)
{
    if (text == nullptr)
        return;
    if (!lowerCase) {
        AddData(text, strnlen(text, count));
        return;
    }
    // Names are short: lower-cased through a small buffer and handed to zlib a piece at a time.
    uint8_t piece[256];
    size_t filled = 0;
    for (size_t i = 0; i < count && text[i] != '\0'; ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        piece[filled++] = LowerAscii(byte);
        if (filled == sizeof piece) {
            AddData(piece, filled);
            filled = 0;
        }
    }
    AddData(piece, filled);
}

uint32_t CRC32Hash::GetHash(Stream* stream)
{
    CRC32Hash hash;
    if (stream == nullptr)
        return hash.GetHash();
    // A buffer per call rather than one shared by all: resources may be hashed off the main thread.
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(StreamPieceSize);
    for (;;) {
        size_t delivered = stream->Read(buffer.get(), StreamPieceSize);
        if (delivered == 0)
            break;
        hash.AddData(buffer.get(), delivered);
    }
    return hash.GetHash();
}

uint32_t CRC32Hash::HashString(const char* text, bool lowerCase)
{
    CRC32Hash hash;
    hash.AddString(text, lowerCase);
    return hash.GetHash();
}

} // namespace Corvane3D
