/*
 * Converts text files to UTF-8 for reading, and writes text behind a byte-order mark. CTextReader
 * first detects the encoding from the stream's leading bytes. On first use it loads everything
 * after the mark into one UTF-8 string, decoding UTF-16 or UTF-32 through AppendUTF8. From then on
 * every read method works on that string and a byte cursor, not on the stream. CTextWriter writes
 * the mark when its stream is at offset zero and passes text through unchanged. The free functions
 * validate, cut and sanitise UTF-8 byte runs for callers.
 */
#include "Engine/TextStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Corvane3D {

// Encodes one code point as 1 to 4 UTF-8 bytes. For example, U+00E9 takes the two-byte branch:
// 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
void AppendUTF8(std::string& out, uint32_t cp)
{
    // Values beyond Unicode and lone surrogates cannot be carried by UTF-8, so they become U+FFFD
    // and the output stays well-formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Returns the byte count of the well-formed UTF-8 sequence at p, or 0 if it is malformed or runs
// past available. Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall to the final else, because they
// could only start overlong or out-of-range forms.
size_t GetUTF8SequenceLength(const unsigned char* p, size_t available)
{
    if (available == 0)
        return 0;
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Narrowing the second byte's range rejects overlong three-byte forms after 0xE0 and
        // UTF-16 surrogates after 0xED. In the four-byte branch it likewise rejects overlong forms
        // after 0xF0 and values above U+10FFFF after 0xF4.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Because available < length is tested first and length is at least 2, p[1] is only read when
    // it exists.
    if (available < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

// Returns the largest count up to maxBytes that does not split a sequence, checking
// text[maxBytes], which exists because length > maxBytes. For example, with 'a' 0xC3 0xA9 and
// maxBytes 2, text[2] is a continuation byte, so the cut steps back to 1 and only 'a' is kept.
size_t CutUTF8(const char* text, size_t length, size_t maxBytes)
{
    if (length <= maxBytes)
        return length;
    size_t cut = maxBytes;
    // Back over continuation bytes to the start of the sequence that would be split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// Copies valid UTF-8 and puts U+FFFD in place of each malformed byte and each C0 or C1 control
// character, tab and newline included.
std::string MakePrintableUTF8(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const size_t sequence = GetUTF8SequenceLength(bytes + i, length - i);
        bool control = false;
        if (sequence == 1)
            control = bytes[i] < 0x20 || bytes[i] == 0x7F;
        else if (sequence == 2)
            control = bytes[i] == 0xC2 && bytes[i + 1] < 0xA0; // U+0080 to U+009F
        if (sequence == 0 || control) {
            AppendUTF8(out, 0xFFFD);
            // A malformed lead advances by one byte only, so a valid sequence right after it is
            // still kept. A valid control sequence is replaced as a whole.
            i += sequence == 0 ? 1 : sequence;
            continue;
        }
        out.append(text + i, sequence);
        i += sequence;
    }
    return out;
}

// Reads up to four bytes to match a mark, then seeks by skip - got so the stream sits just after
// the mark, or back where it started if there is none. For example, a UTF-16 mark with four bytes
// read seeks by 2 - 4 = -2. Without a mark the text is taken as UTF-8.
void CTextReader::DetermineEncoding()
{
    // Zero-filled so that a short or failed read compares zeros, not indeterminate bytes.
    unsigned char mark[4] = {0, 0, 0, 0};
    const size_t got = m_stream ? m_stream->Read(mark, 4) : 0;
    size_t skip = 0;
    m_bigEndian = false;
    if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        m_encoding = TEXT_ENCODING_UTF8;
        skip = 3;
    } else if (mark[0] == 0xFF && mark[1] == 0xFE) {
        m_encoding = TEXT_ENCODING_UTF16;
        skip = 2;
    } else if (mark[0] == 0xFE && mark[1] == 0xFF) {
        m_encoding = TEXT_ENCODING_UTF16;
        m_bigEndian = true;
        skip = 2;
    } else if (mark[0] == 0 && mark[1] == 0 && mark[2] == 0xFE && mark[3] == 0xFF) {
        m_encoding = TEXT_ENCODING_UTF32;
        m_bigEndian = true;
        skip = 4;
    } else {
        m_encoding = TEXT_ENCODING_UTF8;
    }
    // A short file may have delivered fewer than four bytes; never skip what was not read.
    skip = std::min(skip, got);
    if (m_stream)
        m_stream->Seek(int64_t(skip) - int64_t(got), SEEK_ORIGIN_CURRENT);
}

// Decodes the rest of the stream into m_text and resets the cursor to 0. Encoding detection, when
// still needed, reads from the stream's current position.
bool CTextReader::Load()
{
    if (!m_stream)
        return false;
    if (m_encoding == TEXT_ENCODING_UNDETERMINED)
        DetermineEncoding();
    const uint64_t remaining = m_stream->GetRemaining();
    // Streams with more than 2^31 bytes left are refused before any allocation.
    if (remaining > (uint64_t(1) << 31))
        return false;
    std::string raw(size_t(remaining), '\0');
    // Shrinks the string to what Read actually returned, so a short read leaves no trailing zero
    // bytes.
    raw.resize(remaining ? m_stream->Read(raw.data(), raw.size()) : 0);

    m_text.clear();
    m_position = 0;
    if (m_encoding == TEXT_ENCODING_UTF8) {
        m_text = std::move(raw);
    } else if (m_encoding == TEXT_ENCODING_UTF16) {
        // Full UTF-16 decoding with surrogate pairs, so text beyond Latin-1 survives.
        auto unit = [&](size_t i) -> uint32_t {
            const auto a = uint8_t(raw[i]), b = uint8_t(raw[i + 1]);
            return m_bigEndian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
        };
        // An odd trailing byte is dropped by the integer division.
        const size_t units = raw.size() / 2;
        m_text.reserve(units);
        for (size_t i = 0; i < units; ++i) {
            uint32_t cp = unit(i * 2);
            // A high surrogate followed by a low one forms one code point. For example, D83D DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An unpaired surrogate goes on alone
            // and AppendUTF8 turns it into U+FFFD.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
                const uint32_t low = unit((i + 1) * 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            AppendUTF8(m_text, cp);
        }
    } else if (m_encoding == TEXT_ENCODING_UTF32) {
        // Bytes that do not fill a whole four-byte unit are dropped, and out-of-range values
        // become U+FFFD in AppendUTF8.
        const size_t units = raw.size() / 4;
        for (size_t i = 0; i < units; ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(raw.data() + i * 4);
            const uint32_t cp = m_bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                                            : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
            AppendUTF8(m_text, cp);
        }
    }
    m_loaded = true;
    return true;
}

// Every reading method loads lazily through here. After a failed load, each later call tries
// again.
bool CTextReader::EnsureLoaded()
{
    return m_loaded || Load();
}

// Returns the whole decoded buffer, whatever the cursor. The pointer stays valid until m_text
// changes, which here happens only in Load.
const char* CTextReader::LoadText(size_t* length)
{
    if (!EnsureLoaded())
        return nullptr;
    if (length)
        *length = m_text.size();
    return m_text.c_str();
}

// Copies raw UTF-8 bytes from the cursor, so a read may end inside a multi-byte character.
size_t CTextReader::Read(void* buffer, size_t count)
{
    if (!EnsureLoaded() || m_position >= m_text.size() || !buffer)
        return 0;
    const size_t n = std::min(count, m_text.size() - m_position);
    std::memcpy(buffer, m_text.data() + m_position, n);
    m_position += n;
    return n;
}

// Decodes one character by its lead-byte pattern. It returns false at end of text, and on a
// sequence cut short by the end or by a non-continuation byte; every byte it examined stays
// consumed.
bool CTextReader::ReadCharacter(uint32_t& character)
{
    if (!EnsureLoaded() || m_position >= m_text.size())
        return false;
    const auto lead = uint8_t(m_text[m_position++]);
    if (lead < 0x80) {
        character = lead;
        return true;
    }
    int follow;
    uint32_t value;
    if ((lead & 0xE0) == 0xC0) {
        follow = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        follow = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        follow = 3;
        value = lead & 0x07;
    } else {
        // A stray continuation or invalid byte is consumed and skipped.
        return true;
    }
    for (int i = 0; i < follow; ++i) {
        if (m_position >= m_text.size())
            return false;
        const auto byte = uint8_t(m_text[m_position++]);
        if ((byte & 0xC0) != 0x80)
            return false;
        // Each continuation byte adds six bits. For example, 0xC3 0xA9 gives (0x03 << 6) | 0x29 =
        // 0xE9.
        value = (value << 6) | (byte & 0x3F);
    }
    character = value;
    return true;
}

// Copies the next line into buffer as a C string, without its line feed or a carriage return just
// before it. The cursor moves past the line even when it is too long and false is returned.
bool CTextReader::ReadLine(char* buffer, size_t size, size_t* length)
{
    if (!buffer || size == 0 || !EnsureLoaded() || m_position >= m_text.size())
        return false;
    const size_t start = m_position;
    const size_t feed = m_text.find('\n', start);
    const size_t end = feed == std::string::npos ? m_text.size() : feed;
    m_position = feed == std::string::npos ? m_text.size() : feed + 1;
    size_t lineLength = end - start;
    // The carriage return is stripped only when a line feed follows, so a final unterminated line
    // keeps a trailing '\r'.
    if (feed != std::string::npos && lineLength > 0 && m_text[end - 1] == '\r')
        --lineLength;
    // size - 1 leaves room for the terminating zero. size is non-zero here, so this cannot wrap.
    if (lineLength > size - 1)
        return false;
    std::memcpy(buffer, m_text.data() + start, lineLength);
    buffer[lineLength] = '\0';
    if (length)
        *length = lineLength;
    return true;
}

// Splits lines the same way as the buffer form, with no length limit.
bool CTextReader::ReadLine(std::string& line)
{
    if (!EnsureLoaded() || m_position >= m_text.size())
        return false;
    const size_t start = m_position;
    const size_t feed = m_text.find('\n', start);
    const size_t end = feed == std::string::npos ? m_text.size() : feed;
    m_position = feed == std::string::npos ? m_text.size() : feed + 1;
    size_t lineLength = end - start;
    if (feed != std::string::npos && lineLength > 0 && m_text[end - 1] == '\r')
        --lineLength;
    line.assign(m_text, start, lineLength);
    return true;
}

// Positions past the end are accepted. Read and ReadLine then return nothing until the cursor
// moves back.
bool CTextReader::Seek(int64_t offset, int origin)
{
    if (!EnsureLoaded())
        return false;
    int64_t base = 0;
    if (origin == SEEK_ORIGIN_CURRENT)
        base = int64_t(m_position);
    else if (origin == SEEK_ORIGIN_END)
        base = int64_t(m_text.size());
    else if (origin != SEEK_ORIGIN_BEGIN)
        return false;
    const int64_t target = base + offset;
    if (target < 0)
        return false;
    m_position = size_t(target);
    return true;
}

// Counts decoded UTF-8 bytes, which can differ from the file size for UTF-16 or UTF-32.
size_t CTextReader::GetLength()
{
    return EnsureLoaded() ? m_text.size() : 0;
}

// Any encoding other than UTF-16 or UTF-32 gets the three-byte UTF-8 mark.
bool CTextWriter::WriteBOM()
{
    if (!m_stream)
        return false;
    static const unsigned char utf8[] = {0xEF, 0xBB, 0xBF};
    static const unsigned char utf16le[] = {0xFF, 0xFE};
    static const unsigned char utf16be[] = {0xFE, 0xFF};
    static const unsigned char utf32le[] = {0xFF, 0xFE, 0x00, 0x00};
    static const unsigned char utf32be[] = {0x00, 0x00, 0xFE, 0xFF};
    const unsigned char* mark = utf8;
    size_t size = sizeof utf8;
    if (m_encoding == TEXT_ENCODING_UTF16) {
        mark = m_bigEndian ? utf16be : utf16le;
        size = 2;
    } else if (m_encoding == TEXT_ENCODING_UTF32) {
        mark = m_bigEndian ? utf32be : utf32le;
        size = 4;
    }
    return m_stream->Write(mark, size) == size;
}

bool CTextWriter::Write(const char* text, size_t length)
{
    if (!m_stream)
        return false;
    // The mark goes out whenever the stream is at offset zero, even when length is zero.
    if (m_stream->Tell() == 0 && !WriteBOM())
        return false;
    if (length == 0)
        return true;
    return text && m_stream->Write(text, length) == length;
}

bool CTextWriter::VPrint(const char* format, va_list arguments)
{
    char buffer[4096];
    // vsnprintf returns the full untruncated length, so the write is clamped to the 4095 bytes
    // actually held in buffer.
    int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    if (n < 0)
        return false;
    return Write(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

bool CTextWriter::Print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const bool result = VPrint(format, arguments);
    va_end(arguments);
    return result;
}

} // namespace Corvane3D
