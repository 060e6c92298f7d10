// The script classes "Stream" and "TextReader": every encoding both ways, what scripts get for
// short and hostile data, closing, and the log line of a stream dropped while open.

#include "Engine/BuiltinTestSupport.h"

#include "Engine/ScriptStream.h"

#include <string>
#include <vector>

namespace {

using namespace BuiltinTest;
using ArgumentTest::Bytes;

// Fixture for both test groups: Over and Wrap build script streams with the engine's Stream class,
// BytesOf turns a native result into raw bytes, and LogCount checks the log lines the engine
// writes.
struct ScriptStreams : BuiltinFixture {
    // A script stream over a copy of `bytes` (growable, so writes fit too).
    Strong<CScriptStream> Over(const Bytes& bytes)
    {
        auto buffer = MakeStrong<CUnlimitedStream>();
        // The write is skipped for empty input, so an empty vector's data pointer is never passed
        // to the stream.
        if (!bytes.empty())
            buffer->Write(bytes.data(), bytes.size());
        // Writing leaves the position after the copied bytes; rewinding puts it back at zero so
        // the first script read sees them.
        buffer->Rewind();
        return Wrap(buffer);
    }

    // Copies the characters by iterator range, so embedded NUL bytes stay in the stream.
    Strong<CScriptStream> Over(const std::string& text) { return Over(Bytes(text.begin(), text.end())); }

    // Each stream in these tests goes through here, which attaches the global Stream class that
    // the script members belong to.
    Strong<CScriptStream> Wrap(Stream* stream)
    {
        auto object = MakeStrong<CScriptStream>(stream);
        object->SetReflectedClass(Global()->GetStreamClass());
        return object;
    }

    // Returns the one-byte marker {0xEE} when the call gave no value or a non-bytes value, so a
    // comparison with the expected bytes fails instead of dereferencing a missing value.
    static Bytes BytesOf(const tNativeCallResult& result)
    {
        if (!result.m_value || !result.m_value->IsBytes())
            return {0xEE};
        size_t length = 0;
        const uint8_t* data = result.m_value->ToBytes(&length);
        return Bytes(data, data + length);
    }

    // Counts matching lines, not occurrences: a line that holds the text twice still adds one.
    size_t LogCount(const std::string& text) const
    {
        size_t count = 0;
        for (const auto& line : log.lines)
            count += line.text.find(text) != std::string::npos;
        return count;
    }
};

using TextReaders = ScriptStreams;

TEST_F(ScriptStreams, EveryFixedWidthEncodingReadsBackWhatWasWritten)
{
    struct Case {
        const char* write;
        Strong<CArgumentArray> value;
        const char* read;
        uint8_t type;
        double expected;
        size_t width;
    };
    // Worked values for the wrapping cases: 300 mod 256 is 44, -1 as an unsigned byte is 255, and
    // 4000000000 minus 2^32 is -294967296.
    const Case cases[] = {
        {"writeInt8", Args(-5), "readInt8", ARGUMENT_INTEGER, -5, 1},
        // 8- and 16-bit writes keep the low bits of the 32-bit conversion.
        {"writeInt8", Args(300), "readInt8", ARGUMENT_INTEGER, 44, 1},
        {"writeUInt8", Args(200), "readUInt8", ARGUMENT_INTEGER, 200, 1},
        {"writeUInt8", Args(-1), "readUInt8", ARGUMENT_INTEGER, 255, 1},
        {"writeInt16", Args(-30000), "readInt16", ARGUMENT_INTEGER, -30000, 2},
        {"writeUInt16", Args(65000), "readUInt16", ARGUMENT_INTEGER, 65000, 2},
        {"writeInt32", Args(-2000000000), "readInt32", ARGUMENT_INTEGER, -2000000000, 4},
        // Both 32-bit reads answer a signed integer.
        {"writeUInt32", Args(4000000000.0), "readUInt32", ARGUMENT_INTEGER, -294967296, 4},
        {"writeInt64", Args(-(int64_t(1) << 40)), "readInt64", ARGUMENT_LONGINTEGER, -1099511627776.0, 8},
        {"writeUInt64", Args(int64_t(1) << 50), "readUInt64", ARGUMENT_LONGINTEGER, 1125899906842624.0, 8},
        {"writeFloat", Args(1.5), "readFloat", ARGUMENT_FLOAT, 1.5, 4},
        {"writeDouble", Args(0.1), "readDouble", ARGUMENT_DOUBLE, 0.1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        // A fresh empty stream for each case, so the position after one write equals the width of
        // that encoding.
        Strong<CScriptStream> stream = Over(Bytes());
        ASSERT_EQ(ErrorOf(Method(stream, c.write, c.value)), "");
        EXPECT_EQ(NumberOf(Get(stream, "position")), double(c.width));
        // Rewinds the underlying stream directly rather than through a script member.
        stream->GetStream()->Rewind();
        tNativeCallResult result = Method(stream, c.read, Args());
        ASSERT_TRUE(result.m_bResult) << result.m_error;
        EXPECT_EQ(result.m_value->GetType(), c.type);
        EXPECT_EQ(NumberOf(result), c.expected);
        // The stream holds exactly one value, so a second read of the same width must fail.
        EXPECT_EQ(ErrorOf(Method(stream, c.read, Args())), "unable to read") << "nothing is left";
    }
}

TEST_F(ScriptStreams, StoredBytesReadAsTheirSignedOrUnsignedValue)
{
    // Seven bytes: the first four (all 0xFF) make one 32-bit read, the next two give 255 and -1 as
    // unsigned and signed bytes, and 0x01 is left over.
    Strong<CScriptStream> stream = Over(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    EXPECT_EQ(NumberOf(Method(stream, "readUInt32", Args())), -1.0);
    EXPECT_EQ(NumberOf(Method(stream, "readUInt8", Args())), 255.0);
    EXPECT_EQ(NumberOf(Method(stream, "readInt8", Args())), -1.0);
    // One byte left: a 16-bit read fails.
    EXPECT_EQ(ErrorOf(Method(stream, "readInt16", Args())), "unable to read");
    // Length counts every byte whatever the position, and comes back as a long integer.
    EXPECT_EQ(NumberOf(Get(stream, "length")), 7.0);
    EXPECT_EQ(Get(stream, "length").m_value->GetType(), ARGUMENT_LONGINTEGER);
}

TEST_F(ScriptStreams, StringsAndBytesRoundTripAndAnEmptyWriteSucceeds)
{
    Strong<CScriptStream> stream = Over(Bytes());
    // The explicit length keeps the embedded NUL; built from the literal alone the string would
    // stop after five bytes.
    const std::string text("h\xC3\xA9llo\0!", 8);
    ASSERT_EQ(ErrorOf(Method(stream, "writeString", Args(text))), "");
    ASSERT_EQ(ErrorOf(Method(stream, "writeString", Args(""))), "");
    auto raw = Args();
    const uint8_t bytes[] = {0, 1, 254, 255};
    raw->AddBytes(bytes, sizeof(bytes));
    ASSERT_EQ(ErrorOf(Method(stream, "writeBytes", raw)), "");
    // A string is written as its bytes too.
    ASSERT_EQ(ErrorOf(Method(stream, "writeBytes", Args("ok"))), "");
    // An empty bytes argument, made with a null pointer and zero length.
    auto empty = Args();
    empty->AddBytes(nullptr, 0);
    EXPECT_EQ(ErrorOf(Method(stream, "writeBytes", empty)), "");
    EXPECT_EQ(ErrorOf(Method(stream, "writeBytes", Args(""))), "");
    // Sixteen bytes in all: one length byte plus eight for the text, one length byte for the empty
    // string, four raw bytes and two for "ok"; the two empty writeBytes calls add nothing.
    EXPECT_EQ(NumberOf(Get(stream, "position")), 1.0 + 8 + 1 + 4 + 2);

    stream->GetStream()->Rewind();
    EXPECT_EQ(StringOf(Method(stream, "readString", Args()).m_value), text);
    EXPECT_EQ(StringOf(Method(stream, "readString", Args()).m_value), "");
    EXPECT_EQ(BytesOf(Method(stream, "readBytes", Args(4))), (Bytes{0, 1, 254, 255}));
    // A zero-length read answers empty bytes and leaves the position where it was, so the next
    // read still finds "ok".
    EXPECT_EQ(BytesOf(Method(stream, "readBytes", Args(0))), Bytes());
    EXPECT_EQ(BytesOf(Method(stream, "readBytes", Args(2))), (Bytes{'o', 'k'}));

    // Type errors count arguments from 1, although the natives index them from 0.
    EXPECT_EQ(ErrorOf(Method(stream, "writeBytes", Args(5))), "Expected bytes for argument 1");
    EXPECT_EQ(ErrorOf(Method(stream, "writeString", raw)), "Expected string for argument 1");
    EXPECT_EQ(ErrorOf(Method(stream, "readBytes", Args("4"))), "Expected integer for argument 1");
}

TEST_F(ScriptStreams, ShortAndHostileLengthsFailWithoutAllocatingForThem)
{
    struct Case {
        Bytes bytes;
        const char* method;
        Strong<CArgumentArray> arguments;
        const char* error;
    };
    // Strings carry a length prefix of seven-bit groups, where bit 7 marks another byte: 0x03
    // announces three bytes, 0x00 the empty string, and 0x05 with no bytes behind it fails.
    // readBytes fails both for counts beyond the two stored bytes and for negative counts.
    const Case cases[] = {
        {{0x03, 'a', 'b', 'c'}, "readString", Args(), ""},
        {{0x00}, "readString", Args(), ""},
        {{0x05}, "readString", Args(), "unable to read string"},
        {{}, "readString", Args(), "unable to read string"},
        // A prefix of five bytes that still has bit 7 set.
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "readString", Args(), "unable to read string"},
        // 2^31 − 1 and 2^32 − 1 bytes announced by a handful of bytes: refused, not allocated.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x07, 'x'}, "readString", Args(), "unable to read string"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'x'}, "readString", Args(), "unable to read string"},
        {{1, 2}, "readBytes", Args(3), "unable to read"},
        {{1, 2}, "readBytes", Args(int64_t(1) << 40), "unable to read"},
        {{1, 2}, "readBytes", Args(-1), "unable to read"},
        {{1, 2}, "readBytes", Args(int64_t(-1) << 63), "unable to read"},
        {{1, 2}, "readBytes", Args(2), ""},
        {{1, 2, 3}, "readInt32", Args(), "unable to read"},
        {{1, 2, 3, 4, 5, 6, 7}, "readDouble", Args(), "unable to read"},
    };
    // Each case gets its own stream, so no case depends on where the one before it stopped.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " over " << c.bytes.size() << " bytes");
        Strong<CScriptStream> stream = Over(c.bytes);
        EXPECT_EQ(ErrorOf(Method(stream, c.method, c.arguments)), c.error);
    }
    // The table checks only the error text, so the content of the good three-byte string is
    // checked here.
    EXPECT_EQ(StringOf(Method(Over(Bytes{0x03, 'a', 'b', 'c'}), "readString", Args()).m_value), "abc");
}

TEST_F(ScriptStreams, WritesTheStreamRefusesFailWithTheirOwnTexts)
{
    // Two const bytes behind a memory stream; every case with something to write is expected to
    // fail on it.
    const uint8_t storage[2] = {};
    Strong<CScriptStream> readOnly = Wrap(MakeStrong<CMemoryStream>(storage, sizeof(storage)));
    struct Case {
        const char* method;
        Strong<CArgumentArray> arguments;
        const char* error;
    };
    // Integer and double writes share one message, while bytes and strings each have their own.
    const Case cases[] = {
        {"writeInt32", Args(1), "unable to write"},   {"writeUInt8", Args(1), "unable to write"},
        {"writeDouble", Args(1.0), "unable to write"}, {"writeBytes", Args("ab"), "unable to write bytes"},
        {"writeString", Args("ab"), "unable to write string"},
        // Nothing to write is no failure.
        {"writeBytes", Args(""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(ErrorOf(Method(readOnly, c.method, c.arguments)), c.error);
    }
}

TEST_F(ScriptStreams, AClosedStreamRefusesEveryMember)
{
    Strong<CScriptStream> stream = Over(std::string("data"));
    // The first close succeeds; only later members are refused.
    EXPECT_EQ(ErrorOf(Method(stream, "close", Args())), "");
    EXPECT_TRUE(stream->IsClosed());
    struct Case {
        const char* member;
        bool property;
        Strong<CArgumentArray> arguments;
        const char* error;
    };
    // Close and the two properties answer "stream already closed", while reads and writes answer
    // the shorter "stream closed".
    const Case cases[] = {
        {"close", false, Args(), "stream already closed"}, {"length", true, Args(), "stream already closed"},
        {"position", true, Args(), "stream already closed"}, {"readInt8", false, Args(), "stream closed"},
        {"readBytes", false, Args(1), "stream closed"},      {"readString", false, Args(), "stream closed"},
        {"readLine", false, Args(), "stream closed"},        {"writeBytes", false, Args("x"), "stream closed"},
        {"writeString", false, Args("x"), "stream closed"},  {"writeFloat", false, Args(1.0), "stream closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // Properties go through Get and methods through Method, so both paths are checked against
        // the closed state.
        EXPECT_EQ(ErrorOf(c.property ? Get(stream, c.member) : Method(stream, c.member, c.arguments)), c.error);
    }
}

TEST_F(ScriptStreams, ReadLineKeepsOneLineReaderUntilTheStreamCloses)
{
    // Both "\r\n" and "\n" end a line, the blank line between them comes back as an empty string,
    // the unterminated "last" still comes back, and the fifth read finds nothing and answers null.
    Strong<CScriptStream> stream = Over(std::string("a\r\nbc\n\nlast"));
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) {
        tNativeCallResult result = Method(stream, "readLine", Args());
        ASSERT_TRUE(result.m_bResult) << result.m_error;
        lines.push_back(result.m_value->IsNull() ? "<null>" : StringOf(result.m_value));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc", "", "last", "<null>"}));
    // The line reader made by the first readLine is kept across calls, and Close drops it.
    EXPECT_NE(stream->GetLineReader(), nullptr);
    stream->Close();
    EXPECT_EQ(stream->GetLineReader(), nullptr);
}

TEST_F(ScriptStreams, AStreamDroppedWhileOpenIsClosedWithALogLine)
{
    // The temporary is dropped at the end of this statement while still open, which writes the log
    // line exactly once.
    Over(std::string("dropped"));
    EXPECT_EQ(LogCount("Script stream closed via garbage collection!"), 1u);
    Strong<CScriptStream> closed = Over(std::string("closed"));
    Method(closed, "close", Args());
    // Dropping a stream that scripts already closed adds no second log line.
    closed = nullptr;
    EXPECT_EQ(LogCount("Script stream closed via garbage collection!"), 1u);
}

TEST_F(TextReaders, AReaderHoldsItsStreamAfterTheStreamObjectIsClosed)
{
    // The text starts with a UTF-8 byte order mark, which does not appear in the first line read.
    Strong<CScriptStream> stream = Over(std::string("\xEF\xBB\xBFline one\nline two"));
    Strong<CBaseObject> reader = New("TextReader", Args(stream));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetReflectedClass(), scripting.GetTextReaderClass());
    // Closing the script stream object does not stop the reader made from it earlier.
    Method(stream, "close", Args());
    EXPECT_EQ(StringOf(Method(reader, "readLine", Args()).m_value), "line one");
    // loadText returns the whole text from its start without the mark, and the readLine after it
    // still continues with line two, so loadText does not move the reader's line position.
    EXPECT_EQ(StringOf(Method(reader, "loadText", Args()).m_value), "line one\nline two");
    EXPECT_EQ(StringOf(Method(reader, "readLine", Args()).m_value), "line two");
    EXPECT_TRUE(Method(reader, "readLine", Args()).m_value->IsNull());

    // A reader can only be made from a stream that is still open.
    EXPECT_EQ(ErrorOf(Construct("TextReader", Args(stream))), "Stream closed");
    EXPECT_EQ(ErrorOf(Construct("TextReader", Args("file.txt"))), "Expected Stream for argument 1");
    EXPECT_EQ(ErrorOf(Construct("TextReader", Args())), "Expected Stream for argument 1");
}

// A line of 1023 bytes comes back; one of 1024 gives null for that call, and the reader goes on
// with the next line.
TEST_F(TextReaders, LinesOf1024BytesOrMoreAreNotReturned)
{
    const std::string fits(1023, 'a');
    const std::string tooLong(1024, 'b');
    Strong<CBaseObject> reader = New("TextReader", Args(Over(fits + "\n" + tooLong + "\nafter")));
    EXPECT_EQ(StringOf(Method(reader, "readLine", Args()).m_value), fits);
    EXPECT_TRUE(Method(reader, "readLine", Args()).m_value->IsNull());
    EXPECT_EQ(StringOf(Method(reader, "readLine", Args()).m_value), "after");
}

TEST_F(TextReaders, CharactersAreDecodedCodePointsAndUtf16TextIsRead)
{
    // One character each of one, two, three and four UTF-8 bytes, so every sequence length is
    // decoded.
    Strong<CBaseObject> reader = New("TextReader", Args(Over(std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"))));
    std::vector<int32_t> characters;
    for (;;) {
        tNativeCallResult result = Method(reader, "readCharacter", Args());
        ASSERT_TRUE(result.m_bResult) << result.m_error;
        if (result.m_value->IsNull())
            break;
        characters.push_back(IntegerOf(result.m_value));
    }
    EXPECT_EQ(characters, (std::vector<int32_t>{'a', 0xE9, 0x20AC, 0x1F600}));

    // The FF FE prefix makes the reader take the bytes as little-endian UTF-16, giving "ab".
    Strong<CBaseObject> wide = New("TextReader", Args(Over(Bytes{0xFF, 0xFE, 'a', 0, 'b', 0})));
    EXPECT_EQ(StringOf(Method(wide, "loadText", Args()).m_value), "ab");
}

TEST_F(TextReaders, AClosedReaderRefusesEverythingButClose)
{
    Strong<CBaseObject> reader = New("TextReader", Args(Over(std::string("text"))));
    // Closing twice is no error; only the other members are refused afterwards.
    EXPECT_EQ(ErrorOf(Method(reader, "close", Args())), "");
    EXPECT_EQ(ErrorOf(Method(reader, "close", Args())), "");
    for (const char* member : {"loadText", "readLine", "readCharacter"})
        EXPECT_EQ(ErrorOf(Method(reader, member, Args())), "TextReader is closed") << member;
}

} // namespace
