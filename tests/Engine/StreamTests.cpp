/*
 * Exercises the engine's stream layer in layers: the binary writer and reader encode scalars,
 * 7-bit variable integers and length-prefixed strings on top of growable, fixed-memory, windowed
 * and file-backed streams, and the text reader and writer convert byte order marks and lines to
 * and from UTF-8. Most tests write through CUnlimitedStream, take the bytes with Contents and
 * parse them again through a read-only CMemoryStream built by Over. Each test builds its own
 * streams, so tests share no state. The last tests cover the free UTF-8 helpers that replace
 * unprintable bytes and cut text on character boundaries.
 */
#include "Engine/CorvaneStream.h"
#include "Engine/ObjectValue.h"
#include "Engine/Stream.h"
#include "Engine/TextStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Corvane3D;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole buffer from offset 0, whatever the stream's current position, so it can be
// called right after writing without a rewind.
Bytes Contents(CUnlimitedStream& stream)
{
    return Bytes(stream.GetData(), stream.GetData() + stream.GetLength());
}

// A read-only stream that owns a copy of the bytes, so temporaries are safe to pass.
Strong<CMemoryStream> Over(const Bytes& bytes)
{
    // The flag pair true, false is the read-only access that RespectsAccessFlagsAndBounds shows
    // makes Write return 0; the last argument ties the copy's lifetime to the stream rather than
    // to this function's local owner.
    auto owner = MakeStrong<CObjectValue<Bytes>>(bytes);
    return MakeStrong<CMemoryStream>(owner->Value().data(), owner->Value().size(), true, false, owner.Get());
}

// A temporary file removed with the fixture.
struct TempFile {
    TempFile()
    {
        // mkstemp replaces the trailing XXXXXX in place, which is why the pattern is a writable
        // array; the descriptor is closed at once and only the path is kept for later opens by
        // name.
        char pattern[] = "/tmp/halden-stream-XXXXXX";
        const int fd = mkstemp(pattern);
        close(fd);
        path = pattern;
    }
    ~TempFile() { unlink(path.c_str()); }
    void Write(const Bytes& bytes) const
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    std::string path;
};

} // namespace

TEST(BinaryEncodings, ScalarsAreLittleEndianAtTheirExactWidth)
{
    auto stream = MakeStrong<CUnlimitedStream>();
    CBinaryWriter writer(stream);
    writer.WriteUInt8(0xAB);
    writer.WriteInt16(-2);
    writer.WriteUInt32(0x01020304);
    writer.WriteInt64(-1);
    writer.WriteSingle(1.0f);
    writer.WriteDouble(-2.0);
    writer.WriteBoolean(true);
    writer.WriteVector3D(CVector3D{1.0f, 0.0f, -1.0f});
    // The expected bytes are the writes concatenated in order with no padding between values, so a
    // change in any width shifts every later byte.
    const Bytes expected = {0xAB, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0x00, 0xC0, 0x01, 0x00, 0x00, 0x80,
                            0x3F, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0xBF};
    EXPECT_EQ(Contents(*stream), expected);

    // The writer left the position at the end, where every read would fail, so the stream is
    // rewound before reading.
    stream->Rewind();
    CBinaryReader reader(stream);
    uint8_t u8;
    int16_t i16;
    uint32_t u32;
    int64_t i64;
    float f;
    double d;
    bool b;
    CVector3D v;
    // Reads must repeat the writes' order and widths exactly; the && chain stops at the first
    // failed read.
    ASSERT_TRUE(reader.ReadUInt8(u8) && reader.ReadInt16(i16) && reader.ReadUInt32(u32) && reader.ReadInt64(i64) &&
                reader.ReadSingle(f) && reader.ReadDouble(d) && reader.ReadBoolean(b) && reader.ReadVector3D(v));
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i64, -1);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, -2.0);
    EXPECT_TRUE(b);
    EXPECT_EQ(v, (CVector3D{1.0f, 0.0f, -1.0f}));
}

TEST(BinaryEncodings, VarUIntUsesSevenBitGroupsLeastSignificantFirst)
{
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    // Each byte carries seven value bits, low group first, with the top bit set while more bytes
    // follow: 128 has zero in its low seven bits, so it becomes 0x80 (only the flag) then 0x01,
    // and a full 32-bit value needs five bytes because four groups cover only 28 bits.
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x80, 0x80, 0x01}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        auto stream = MakeStrong<CUnlimitedStream>();
        CBinaryWriter(stream).Write7BitEncodedInt(c.value);
        EXPECT_EQ(Contents(*stream), c.bytes) << c.value;
        // The size helper is checked against the writer's real output for every case, so the two
        // cannot drift apart.
        EXPECT_EQ(Get7BitEncodedIntSize(c.value), c.bytes.size()) << c.value;
        uint32_t back = 0;
        EXPECT_TRUE(CBinaryReader(Over(c.bytes)).Read7BitEncodedInt(back));
        EXPECT_EQ(back, c.value);
    }
}

TEST(BinaryEncodings, StringsCarryAVarUIntByteCountAndNoTerminator)
{
    struct Case {
        size_t length;
        Bytes prefix;
    };
    // The lengths cross the varuint size boundaries: 127 fits in one byte, 128 needs two, and
    // 20000 is above 16383, the two-byte maximum, so it needs three.
    const Case cases[] = {{0, {0x00}}, {1, {0x01}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {20000, {0xA0, 0x9C, 0x01}}};
    for (const Case& c : cases) {
        const std::string text(c.length, 'x');
        auto stream = MakeStrong<CUnlimitedStream>();
        ASSERT_TRUE(CBinaryWriter(stream).WriteString(text));
        const Bytes bytes = Contents(*stream);
        // The total is the prefix plus the raw characters with no terminator; for length 1 that is
        // 2 bytes.
        ASSERT_EQ(bytes.size(), GetStringSize(c.length));
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + c.prefix.size()), c.prefix);
        // Starting from a non-empty value shows that ReadString replaces its target instead of
        // appending to it, which the zero-length case depends on.
        std::string back = "previous";
        EXPECT_TRUE(CBinaryReader(Over(bytes)).ReadString(back));
        EXPECT_EQ(back, text);
    }
    auto stream = MakeStrong<CUnlimitedStream>();
    // A null text is written like an empty string, as a single zero count.
    EXPECT_TRUE(CBinaryWriter(stream).WriteString(nullptr));
    EXPECT_EQ(Contents(*stream), Bytes{0x00});
}

// Guards truncated input: a read that meets the end fails and leaves its target alone.
TEST(BinaryEncodings, ReadsPastTheEndFailCleanly)
{
    const Bytes two = {0x11, 0x22};
    uint32_t u32 = 0xAAAAAAAA;
    // Four bytes are asked of a two-byte input, and the target keeps its sentinel value.
    EXPECT_FALSE(CBinaryReader(Over(two)).ReadUInt32(u32));
    EXPECT_EQ(u32, 0xAAAAAAAAu);

    uint32_t varuint = 7;
    // Every byte sets the continuation flag, so five bytes pass without a final one and decoding
    // fails; the next line fails simply by running out of input.
    EXPECT_FALSE(CBinaryReader(Over({0x80, 0x80, 0x80, 0x80, 0x80})).Read7BitEncodedInt(varuint));
    EXPECT_FALSE(CBinaryReader(Over({0x80, 0x80})).Read7BitEncodedInt(varuint));
    EXPECT_EQ(varuint, 7u);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each count prefix either cannot be read or asks for more bytes than remain, and the existing
    // text must survive every failure.
    const Case strings[] = {
        {"count beyond the remaining bytes", {0x05, 'a', 'b'}},
        {"count with bit 31 set", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}},
        {"two gigabytes asked of a six-byte message", {0x80, 0x80, 0x80, 0x80, 0x07, 'a'}},
        {"prefix cut short", {0x80}},
        {"nothing at all", {}},
    };
    for (const Case& c : strings) {
        std::string text = "kept";
        EXPECT_FALSE(CBinaryReader(Over(c.bytes)).ReadString(text)) << c.what;
        EXPECT_EQ(text, "kept") << c.what;
    }

    float values[4];
    // Four floats need 16 bytes but only 12 exist, so the array read reports failure; Read and
    // Skip of 3 bytes fail on the two-byte input the same way.
    EXPECT_FALSE(CBinaryReader(Over(Bytes(12))).ReadSingle(values, 4));
    Bytes raw;
    EXPECT_FALSE(CBinaryReader(Over(two)).Read(raw, 3));
    EXPECT_FALSE(CBinaryReader(Over(two)).Skip(3));
}

TEST(MemoryStream, RespectsAccessFlagsAndBounds)
{
    uint8_t buffer[10] = {};
    CMemoryStream readOnly(buffer, sizeof buffer, true, false);
    EXPECT_EQ(readOnly.Write("x", 1), 0u);

    CMemoryStream stream(buffer, sizeof buffer, true, true);
    // From the end of the 10-byte buffer, -5 puts the position at 5, leaving room for exactly five
    // bytes.
    ASSERT_TRUE(stream.Seek(-5, SEEK_ORIGIN_END));
    // A write that would run past the end writes nothing and leaves the position at 5, as the next
    // check confirms.
    EXPECT_EQ(stream.Write("0123456789", 10), 0u) << "all or nothing";
    EXPECT_EQ(stream.Tell(), 5u);
    EXPECT_EQ(stream.Write("abcde", 5), 5u);
    // Seeking beyond the end of fixed memory succeeds, but reads and writes there return 0 because
    // the buffer cannot grow.
    ASSERT_TRUE(stream.Seek(20, SEEK_ORIGIN_BEGIN));
    uint8_t byte;
    EXPECT_EQ(stream.Read(&byte, 1), 0u);
    EXPECT_EQ(stream.Write("z", 1), 0u);
    EXPECT_FALSE(stream.Seek(-1, SEEK_ORIGIN_BEGIN));
    // 7 is not a valid origin, so Seek rejects it.
    EXPECT_FALSE(stream.Seek(0, 7));
}

TEST(UnlimitedStream, GrowsByDoublingAndBacksSeeksPastTheEnd)
{
    auto stream = MakeStrong<CUnlimitedStream>();
    // IsInline reports that the data still sits in the stream's own small buffer; the 5000-byte
    // write moves it to a heap block, which the test expects to hold 8192 bytes, a doubled size
    // rather than exactly 5000.
    EXPECT_TRUE(stream->IsInline());
    const std::string big(5000, 'q');
    EXPECT_EQ(stream->Write(big.data(), big.size()), big.size());
    EXPECT_FALSE(stream->IsInline());
    EXPECT_EQ(stream->GetCapacity(), 8192u);

    // Seeking 10 past the end extends the length to 5010, and the gap read back from offset 5000
    // must be zero bytes.
    ASSERT_TRUE(stream->Seek(10, SEEK_ORIGIN_END));
    EXPECT_EQ(stream->GetLength(), 5010u);
    stream->Seek(5000, SEEK_ORIGIN_BEGIN);
    uint8_t gap[10];
    ASSERT_EQ(stream->Read(gap, 10), 10u);
    for (uint8_t b : gap)
        EXPECT_EQ(b, 0);

    // 1 << 40 bytes is about a terabyte; Seek fails instead of growing the buffer to that length.
    EXPECT_FALSE(stream->Seek(int64_t(1) << 40, SEEK_ORIGIN_BEGIN)) << "absurd sizes are refused, not allocated";
}

TEST(RangeStream, NeverReadsOrWritesOutsideItsWindow)
{
    Bytes bytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto parent = MakeStrong<CMemoryStream>(bytes.data(), bytes.size(), true, true);
    // The window starts at parent offset 3 and is 4 bytes long, so it covers the values 3 to 6.
    CStreamRangeStream window(parent, 3, 4);
    EXPECT_EQ(window.GetLength(), 4u);
    uint8_t out[8] = {};
    // Asking for 8 bytes yields only the 4 in the window, and a further read at the window's end
    // returns 0.
    EXPECT_EQ(window.Read(out, 8), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{3, 4, 5, 6}));
    EXPECT_EQ(window.Read(out, 1), 0u);
    // Window position 2 is parent offset 5; three bytes would cover offsets 5 to 7, one past the
    // window's last offset 6, so that write is refused whole, while two bytes land at offsets 5
    // and 6 and offset 7 keeps its 7.
    window.Seek(2, SEEK_ORIGIN_BEGIN);
    EXPECT_EQ(window.Write("abc", 3), 0u);
    EXPECT_EQ(window.Write("ab", 2), 2u);
    EXPECT_EQ(bytes[5], 'a');
    EXPECT_EQ(bytes[7], 7);
}

TEST(StandardStream, OpensReadsWritesAndMeasuresFiles)
{
    TempFile file;
    // Open reports a path that cannot be opened by returning a null stream.
    EXPECT_EQ(CStandardStream::Open("/nonexistent/dir/file", "rb"), nullptr);
    {
        // The writing stream lives in its own block so that it is released before the file is
        // reopened for reading.
        auto stream = CStandardStream::Open(file.path.c_str(), "wb+");
        ASSERT_NE(stream, nullptr);
        CBinaryWriter(stream).WriteString("hello");
        // "hello" takes a one-byte count plus five characters, 6 bytes.
        EXPECT_EQ(stream->GetLength(), 6u);
        EXPECT_EQ(stream->Tell(), 6u) << "GetLength restores the position";
    }
    auto stream = CStandardStream::Open(file.path.c_str(), "rb");
    std::string text;
    EXPECT_TRUE(CBinaryReader(stream).ReadString(text));
    EXPECT_EQ(text, "hello");
}

TEST(TextReader, DecodesByteOrderMarksToUtf8)
{
    struct Case {
        const char* what;
        Bytes file;
        std::string text;
    };
    // Each mark is removed and UTF-16 or UTF-32 input is converted to UTF-8; input without a mark,
    // or too short to hold one, passes through unchanged, and empty input still gives a non-null
    // empty text.
    const Case cases[] = {
        {"UTF-8 mark", {0xEF, 0xBB, 0xBF, 'a', 'b'}, "ab"},
        {"UTF-16 little-endian mark", {0xFF, 0xFE, 'a', 0, 'b', 0}, "ab"},
        {"UTF-16 big-endian mark", {0xFE, 0xFF, 0, 'a', 0, 'b'}, "ab"},
        {"UTF-16 beyond Latin-1", {0xFF, 0xFE, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"UTF-32 big-endian mark", {0, 0, 0xFE, 0xFF, 0, 0, 0, 'z'}, "z"},
        {"no mark", {'a', 'b', 'c'}, "abc"},
        {"shorter than a mark", {'a'}, "a"},
        {"empty", {}, ""},
    };
    for (const Case& c : cases) {
        CTextReader reader(Over(c.file));
        size_t length = 0;
        // length receives the byte count of the converted text, and the comparison uses it rather
        // than relying on a terminator.
        const char* text = reader.LoadText(&length);
        ASSERT_NE(text, nullptr) << c.what;
        EXPECT_EQ(std::string(text, length), c.text) << c.what;
    }
}

TEST(TextReader, ReadsLinesWithoutTheirLineEnds)
{
    const std::string content = "a\r\nb\n\nlast line without a feed that is sixty-four bytes long..........";
    // Pins the final line at 64 bytes, so the test notices if the literal is edited.
    ASSERT_EQ(content.size() - content.rfind('\n') - 1, 64u);
    CTextReader reader(Over(Bytes(content.begin(), content.end())));
    std::vector<std::string> lines;
    char buffer[128];
    size_t length;
    // ReadLine strips both CRLF and LF endings, keeps the empty line between the two feeds and
    // returns the last line even without a final feed.
    while (reader.ReadLine(buffer, sizeof buffer, &length))
        lines.emplace_back(buffer, length);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", content.substr(content.rfind('\n') + 1)}));
}

// Guards console input: a line longer than the buffer is refused whole, never returned in pieces.
TEST(TextReader, ALineTooLongForTheBufferIsSkippedWhole)
{
    const std::string content = std::string(100, 'x') + "\nnext\n";
    CTextReader reader(Over(Bytes(content.begin(), content.end())));
    char buffer[16];
    // The 100-character line cannot fit in 16 bytes, so ReadLine fails, but it still consumes the
    // line through its feed, and the next call starts at "next".
    EXPECT_FALSE(reader.ReadLine(buffer, sizeof buffer));
    ASSERT_TRUE(reader.ReadLine(buffer, sizeof buffer));
    // STREQ passing shows that ReadLine NUL-terminates the buffer.
    EXPECT_STREQ(buffer, "next");
}

TEST(TextReader, ReadCharacterDecodesUtf8AndStopsOnBrokenSequences)
{
    const Bytes bytes = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x80, 0xC3, 'x'};
    CTextReader reader(Over(bytes));
    uint32_t c = 0;
    ASSERT_TRUE(reader.ReadCharacter(c));
    EXPECT_EQ(c, 'a');
    ASSERT_TRUE(reader.ReadCharacter(c));
    EXPECT_EQ(c, 0xE9u);
    ASSERT_TRUE(reader.ReadCharacter(c));
    EXPECT_EQ(c, 0x20ACu);
    // c is reset so the check below can show that skipping the stray byte returns true without
    // storing a character.
    c = 0;
    EXPECT_TRUE(reader.ReadCharacter(c)) << "a stray continuation byte is skipped";
    EXPECT_EQ(c, 0u);
    EXPECT_FALSE(reader.ReadCharacter(c)) << "a lead byte followed by a non-continuation byte";
}

TEST(TextWriter, StartsNewFilesWithTheUtf8Mark)
{
    auto stream = MakeStrong<CUnlimitedStream>();
    CTextWriter writer(stream);
    // On an empty stream the writer first emits the three-byte UTF-8 mark and then the formatted
    // text; the later Write adds raw bytes with no second mark.
    EXPECT_TRUE(writer.Print("%s=%d", "x", 5));
    EXPECT_TRUE(writer.Write(";", 1));
    EXPECT_EQ(Contents(*stream), (Bytes{0xEF, 0xBB, 0xBF, 'x', '=', '5', ';'}));

    auto cut = MakeStrong<CUnlimitedStream>();
    // The 5000-byte argument is cut so that only 4095 bytes follow the mark.
    CTextWriter(cut).Print("%s", std::string(5000, 'y').c_str());
    EXPECT_EQ(cut->GetLength(), 3u + 4095u);
}

TEST(PrintableUTF8, KeepsValidTextAndReplacesControlsAndBrokenBytes)
{
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        const char* what;
        std::string input;
        std::string expected;
    };
    // Each invalid byte becomes its own U+FFFD, so a cut-off two-byte tail gives two replacements
    // and a value above U+10FFFF gives four, while a validly encoded control such as U+009B gives
    // a single one for both of its bytes.
    const Case cases[] = {
        {"plain text", "hello, world", "hello, world"},
        {"multi-byte characters", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a terminal escape", "\x1B[31mred\x1B[0m", r + "[31mred" + r + "[0m"},
        {"line breaks and tabs", "a\r\nb\tc", "a" + r + r + "b" + r + "c"},
        {"a NUL byte", std::string("a\0b", 3), "a" + r + "b"},
        {"DEL", "a\x7F", "a" + r},
        {"the C1 escape U+009B", "\xC2\x9B" "2J", r + "2J"},
        {"the first printable after C1", "\xC2\xA0", "\xC2\xA0"},
        {"a lone 8-bit CSI byte", "\x9B" "2J", r + "2J"},
        {"a cut-off sequence at the end", "ab\xE2\x82", "ab" + r + r},
        {"an overlong slash", "\xC0\xAF", r + r},
        {"a surrogate half", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const std::string printable = MakePrintableUTF8(c.input);
        EXPECT_EQ(printable, c.expected) << c.what;
        // A second pass must change nothing, because U+FFFD and all kept text are printable valid
        // UTF-8.
        EXPECT_EQ(MakePrintableUTF8(printable), printable) << c.what << ": a second pass changes nothing";
    }
}

TEST(PrintableUTF8, CutsNeverSplitACharacter)
{
    const std::string text = "ab\xE2\x82\xAC" "cd"; // a b EURO c d
    struct Case {
        size_t maxBytes;
        size_t expected;
    };
    // The text is 7 bytes with the euro sign at offsets 2 to 4; a limit of 4 or 3 would end inside
    // it, so the cut falls back to 2, while 5 ends just after it.
    const Case cases[] = {{10, 7}, {7, 7}, {6, 6}, {5, 5}, {4, 2}, {3, 2}, {2, 2}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CutUTF8(text.data(), text.size(), c.maxBytes), c.expected) << "at most " << c.maxBytes;
}
