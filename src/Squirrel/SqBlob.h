#pragma once
// The blob's storage, shared by the blob and input/output libraries.

#include "SqLibUtil.h"

#include <cstdint>
#include <vector>

namespace Squirrel {

// A byte stream over a buffer: `len` bytes are in use out of the allocated ones (the rest are zero); reads
// and writes start at the position. Writing past the end grows the stream; resizing changes the allocation
// only, so it can shorten the stream but never lengthens it.
class CSqBlobData {
public:
    explicit CSqBlobData(CSqSharedState* ss) : _buf(CSqAllocator<uint8_t>(ss)) {}
    SQInteger Len() const { return _len; }
    SQInteger Tell() const { return _pos; }
    bool Eos() const { return _pos == _len; }
    uint8_t* Data() { return _buf.data(); }
    // Writes n bytes at the position; false when the stream would grow beyond the script allocation limit.
    bool Write(const void* p, SQInteger n);
    // Reads up to n bytes from the position; returns how many.
    SQInteger Read(void* p, SQInteger n);
    // Changes the allocation to n bytes.
    void Resize(SQInteger n);
    // Moves the position relative to the start ('b'), the position ('c') or the end ('e'); false (and no
    // move) when the target lies outside 0..len.
    bool Seek(SQInteger offset, int origin);
    // A stream of n zero bytes.
    void Init(SQInteger n);
    void CopyFrom(const CSqBlobData& other);

private:
    std::vector<uint8_t, CSqAllocator<uint8_t>> _buf;
    SQInteger _len = 0;
    SQInteger _pos = 0;
};

// Type tag of blob instances (the address is the tag).
extern const char kBlobTypeTag;

// The blob behind the instance at idx, or null.
CSqBlobData* GetBlobData(HSQUIRRELVM v, SQInteger idx);
// Pushes a new blob instance of `size` zero bytes; null (nothing pushed, error raised) on failure.
CSqBlobData* PushNewBlob(HSQUIRRELVM v, SQInteger size);

// One value of the given type ('c','b','s','w','i','l','f','d') read from or written to a stream; false
// with the error raised ("invalid format", "io error").
bool ReadTypedValue(HSQUIRRELVM v, CSqBlobData* b, SQInteger type);
bool EncodeTypedValue(HSQUIRRELVM v, SQInteger valueIdx, SQInteger type, std::vector<uint8_t>& out);

} // namespace Squirrel
