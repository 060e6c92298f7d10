// The classes "Stream" and "TextReader": binary and text access to streams that natives hand to
// scripts (files a resource opened, for example). Every length a script or a stream supplies is
// checked against what the stream holds before anything is allocated for it.

#include "BuiltinNatives.h"

#include "Engine/CorvaneStream.h"
#include "Engine/NativeBinder.h"
#include "Engine/ScriptStream.h"

#include <new>
#include <string>
#include <vector>

namespace Corvane3D {

namespace {

// Script counts arrive as uint64_t and are cast to size_t for the reader, so the equal widths mean
// no count is cut short by the cast.
static_assert(sizeof(size_t) == sizeof(uint64_t), "stream counts are taken as 64-bit sizes");

// Lines of this many bytes or more are not returned.
constexpr size_t LineBufferSize = 1024;

// The open stream of `self`; a closed one fails the call with "stream closed".
Stream* OpenStream(CNativeState& state, CScriptStream* self)
{
    if (self->IsClosed()) {
        state.Error("stream closed");
        return nullptr;
    }
    return self->GetStream();
}

void FunctionStreamClose(CNativeState& state, MethodThis<CScriptStream> self)
{
    // Closing twice is a script error rather than a no-op.
    if (self->IsClosed()) {
        state.Error("stream already closed");
        return;
    }
    self->Close();
}

uint64_t FunctionStreamLength(CNativeState& state, MethodThis<CScriptStream> self)
{
    // Length and position use the "already closed" wording of close, unlike the reads, which
    // report "stream closed" through OpenStream.
    if (self->IsClosed()) {
        state.Error("stream already closed");
        return 0;
    }
    return self->GetStream()->GetLength();
}

uint64_t FunctionStreamPosition(CNativeState& state, MethodThis<CScriptStream> self)
{
    if (self->IsClosed()) {
        state.Error("stream already closed");
        return 0;
    }
    return self->GetStream()->Tell();
}

Strong<CArgument> FunctionStreamReadBytes(CNativeState& state, MethodThis<CScriptStream> self, uint64_t count)
{
    Stream* stream = OpenStream(state, self);
    // The error is already raised by OpenStream; null goes back to the script alongside it.
    if (!stream)
        return nullptr;
    // The reader refuses a count beyond what the stream has left before it allocates, so a
    // hostile count cannot ask for more memory than the file itself holds.
    std::vector<uint8_t> bytes;
    bool read = false;
    // An allocation failure while reading becomes the same script error as a failed read, instead
    // of escaping into the engine.
    try {
        read = CBinaryReader(stream).Read(bytes, size_t(count));
    } catch (const std::bad_alloc&) {
        read = false;
    }
    if (!read) {
        state.Error("unable to read");
        return nullptr;
    }
    // The buffer is moved into the returned bytes value.
    return MakeStrong<CArgumentBytes>(std::move(bytes));
}

std::string FunctionStreamReadString(CNativeState& state, MethodThis<CScriptStream> self)
{
    Stream* stream = OpenStream(state, self);
    std::string text;
    // On a closed stream the error comes from OpenStream and an empty string is returned with it;
    // after a failed read, text is returned as the reader left it.
    if (stream && !CBinaryReader(stream).ReadString(text))
        state.Error("unable to read string");
    return text;
}

std::optional<std::string> ReadLineFrom(CTextReader& reader)
{
    char buffer[LineBufferSize];
    size_t length = 0;
    // A false ReadLine gives an empty optional, so the script sees no value; the fixed stack
    // buffer is what caps the line length.
    if (!reader.ReadLine(buffer, sizeof(buffer), &length))
        return std::nullopt;
    return std::string(buffer, length);
}

std::optional<std::string> FunctionStreamReadLine(CNativeState& state, MethodThis<CScriptStream> self)
{
    // Checked before GetLineReader, which returns null for a closed stream and is dereferenced on
    // the next step.
    if (!OpenStream(state, self))
        return std::nullopt;
    // Goes through the stream's own cached reader, so successive readLine calls continue where the
    // last one stopped.
    return ReadLineFrom(*self->GetLineReader());
}

void FunctionStreamWriteBytes(CNativeState& state, MethodThis<CScriptStream> self)
{
    const uint8_t* data = nullptr;
    size_t length = 0;
    // The bytes argument is checked before the stream, so a bad argument is reported even on a
    // closed stream.
    if (!state.CheckBytes(0, data, length))
        return;
    Stream* stream = OpenStream(state, self);
    // An empty value writes nothing and succeeds.
    if (stream && !CBinaryWriter(stream).Write(data, length))
        state.Error("unable to write bytes");
}

void FunctionStreamWriteString(CNativeState& state, MethodThis<CScriptStream> self, std::string_view text)
{
    Stream* stream = OpenStream(state, self);
    if (stream && !CBinaryWriter(stream).WriteString(text))
        state.Error("unable to write string");
}

// The fixed-width reads: little-endian, the full width or "unable to read". `Result` is what the
// script gets (both 32-bit reads give a signed integer, both 64-bit ones a signed long integer).
template <typename Stored, bool (CBinaryReader::*Read)(Stored&), typename Result = Stored>
Result FunctionStreamRead(CNativeState& state, MethodThis<CScriptStream> self)
{
    Stream* stream = OpenStream(state, self);
    // Zero-initialised, so a closed stream or a failed read returns 0 alongside the error.
    Stored value{};
    if (stream && !(CBinaryReader(stream).*Read)(value))
        state.Error("unable to read");
    // Conversion example: a stored uint32_t of 0xFFFFFFFF read through readUInt32 reaches the
    // script as int32_t -1.
    return Result(value);
}

template <typename Value, bool (CBinaryWriter::*Write)(Value)>
void FunctionStreamWrite(CNativeState& state, MethodThis<CScriptStream> self, Value value)
{
    Stream* stream = OpenStream(state, self);
    if (stream && !(CBinaryWriter(stream).*Write)(value))
        state.Error("unable to write");
}

Strong<CScriptTextReader> FunctionTextReaderConstruct(PrivateData<ReflectedClass> cls, Stream* stream)
{
    // The reader is built over the stream given to the constructor; the class comes from the
    // private data registered with the constructor below.
    auto reader = MakeStrong<CScriptTextReader>(std::make_unique<CTextReader>(stream));
    reader->SetReflectedClass(cls);
    return reader;
}

// The open reader of `self`; a closed one fails the call with "TextReader is closed".
CTextReader* OpenReader(CNativeState& state, CScriptTextReader* self)
{
    // Reports the error but still returns the pointer, which is null here, so callers must test it
    // before use.
    if (!self->Value())
        state.Error("TextReader is closed");
    return self->Value().get();
}

void FunctionTextReaderClose(MethodThis<CScriptTextReader> self)
{
    // Resetting drops the reader; later calls fail through OpenReader, and closing again does
    // nothing.
    self->Value().reset();
}

std::optional<std::string> FunctionTextReaderLoadText(CNativeState& state, MethodThis<CScriptTextReader> self)
{
    CTextReader* reader = OpenReader(state, self);
    size_t length = 0;
    // A closed reader and a null text both yield no value; only the closed reader also raises an
    // error.
    const char* text = reader ? reader->LoadText(&length) : nullptr;
    if (!text)
        return std::nullopt;
    return std::string(text, length);
}

std::optional<std::string> FunctionTextReaderReadLine(CNativeState& state, MethodThis<CScriptTextReader> self)
{
    // Shares ReadLineFrom with Stream.readLine, so the same line-length cap applies.
    CTextReader* reader = OpenReader(state, self);
    if (!reader)
        return std::nullopt;
    return ReadLineFrom(*reader);
}

std::optional<int32_t> FunctionTextReaderReadCharacter(CNativeState& state, MethodThis<CScriptTextReader> self)
{
    CTextReader* reader = OpenReader(state, self);
    uint32_t character = 0;
    if (!reader || !reader->ReadCharacter(character))
        return std::nullopt;
    // The character value is passed to the script as a signed 32-bit value; a failed read or a
    // closed reader gives no value.
    return int32_t(character);
}

} // namespace

namespace BuiltinNatives {

void RegisterStreamClasses(CScripting& scripting)
{
    ReflectedNamespace* global = scripting.GetGlobal();
    ReflectedClass* stream = global->NewClass("Stream");
    scripting.SetNativeClass<CScriptStream>(stream);
    stream->RegisterFunction("close", "t", BindNative<FunctionStreamClose>);
    // Both properties are bound to the natives above, whose uint64_t results are reported as
    // ARGUMENT_LONGINTEGER.
    stream->AddProperty(nullptr, "length", ARGUMENT_LONGINTEGER, BindNative<FunctionStreamLength>);
    stream->AddProperty(nullptr, "position", ARGUMENT_LONGINTEGER, BindNative<FunctionStreamPosition>);
    stream->RegisterFunction("readBytes", "ti", BindNative<FunctionStreamReadBytes>);
    stream->RegisterFunction("readString", "t", BindNative<FunctionStreamReadString>);
    stream->RegisterFunction("readLine", "t", BindNative<FunctionStreamReadLine>, nullptr, true);
    stream->RegisterFunction("writeBytes", "ts", BindNative<FunctionStreamWriteBytes>);
    stream->RegisterFunction("writeString", "ts", BindNative<FunctionStreamWriteString>);

    // Each width is one instantiation of FunctionStreamRead over the matching CBinaryReader
    // method; readUInt32 and readUInt64 also name a signed Result type.
    stream->RegisterFunction("readInt8", "t", BindNative<FunctionStreamRead<int8_t, &CBinaryReader::ReadInt8>>);
    stream->RegisterFunction("readUInt8", "t", BindNative<FunctionStreamRead<uint8_t, &CBinaryReader::ReadUInt8>>);
    stream->RegisterFunction("readInt16", "t", BindNative<FunctionStreamRead<int16_t, &CBinaryReader::ReadInt16>>);
    stream->RegisterFunction("readUInt16", "t",
                             BindNative<FunctionStreamRead<uint16_t, &CBinaryReader::ReadUInt16>>);
    stream->RegisterFunction("readInt32", "t", BindNative<FunctionStreamRead<int32_t, &CBinaryReader::ReadInt32>>);
    stream->RegisterFunction("readUInt32", "t",
                             BindNative<FunctionStreamRead<uint32_t, &CBinaryReader::ReadUInt32, int32_t>>);
    stream->RegisterFunction("readInt64", "t", BindNative<FunctionStreamRead<int64_t, &CBinaryReader::ReadInt64>>);
    stream->RegisterFunction("readUInt64", "t",
                             BindNative<FunctionStreamRead<uint64_t, &CBinaryReader::ReadUInt64, int64_t>>);
    stream->RegisterFunction("readFloat", "t", BindNative<FunctionStreamRead<float, &CBinaryReader::ReadSingle>>);
    stream->RegisterFunction("readDouble", "t", BindNative<FunctionStreamRead<double, &CBinaryReader::ReadDouble>>);

    // Writes mirror the reads; each receives the value in its method's own parameter type, so the
    // binder converts the script number before the call.
    stream->RegisterFunction("writeInt8", "ti", BindNative<FunctionStreamWrite<int8_t, &CBinaryWriter::WriteInt8>>);
    stream->RegisterFunction("writeUInt8", "ti",
                             BindNative<FunctionStreamWrite<uint8_t, &CBinaryWriter::WriteUInt8>>);
    stream->RegisterFunction("writeInt16", "ti",
                             BindNative<FunctionStreamWrite<int16_t, &CBinaryWriter::WriteInt16>>);
    stream->RegisterFunction("writeUInt16", "ti",
                             BindNative<FunctionStreamWrite<uint16_t, &CBinaryWriter::WriteUInt16>>);
    stream->RegisterFunction("writeInt32", "ti",
                             BindNative<FunctionStreamWrite<int32_t, &CBinaryWriter::WriteInt32>>);
    stream->RegisterFunction("writeUInt32", "ti",
                             BindNative<FunctionStreamWrite<uint32_t, &CBinaryWriter::WriteUInt32>>);
    stream->RegisterFunction("writeInt64", "ti",
                             BindNative<FunctionStreamWrite<int64_t, &CBinaryWriter::WriteInt64>>);
    stream->RegisterFunction("writeUInt64", "ti",
                             BindNative<FunctionStreamWrite<uint64_t, &CBinaryWriter::WriteUInt64>>);
    stream->RegisterFunction("writeFloat", "tf", BindNative<FunctionStreamWrite<float, &CBinaryWriter::WriteSingle>>);
    stream->RegisterFunction("writeDouble", "tf",
                             BindNative<FunctionStreamWrite<double, &CBinaryWriter::WriteDouble>>);

    ReflectedClass* reader = global->NewClass("TextReader");
    scripting.SetTextReaderClass(reader);
    scripting.SetNativeClass<CScriptTextReader>(reader);
    // The class itself is the constructor's private data, so each reader built from a script is
    // tagged with this TextReader class.
    reader->RegisterConstructor("tx", BindNative<FunctionTextReaderConstruct>, reader);
    reader->RegisterFunction("close", "t", BindNative<FunctionTextReaderClose>);
    reader->RegisterFunction("loadText", "t", BindNative<FunctionTextReaderLoadText>);
    reader->RegisterFunction("readLine", "t", BindNative<FunctionTextReaderReadLine>);
    reader->RegisterFunction("readCharacter", "t", BindNative<FunctionTextReaderReadCharacter>);
}

} // namespace BuiltinNatives
} // namespace Corvane3D
