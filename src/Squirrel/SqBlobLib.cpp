// The blob library: a byte stream over a buffer, and a few bit-cast helpers.

#include "SqBlob.h"
#include "Squirrel/SqStdLib.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Squirrel {

// Only the address of this constant serves as the blob type tag; sq_getinstanceup compares against
// it to recognise blob instances.
const char kBlobTypeTag = 0;

// ---------------------------------------------------------------- the stream

void CSqBlobData::Init(SQInteger n) {
    // Every byte of the new allocation is zero and all of it is in use, with the position at the
    // start; for example, Init(4) gives len 4, position 0 and four zero bytes. Callers check that
    // n is not negative.
    _buf.assign(static_cast<size_t>(n), 0);
    _len = n;
    _pos = 0;
}

void CSqBlobData::CopyFrom(const CSqBlobData& other) {
    // Only the used bytes are copied, so the copy's allocation equals the other stream's length.
    // Its position starts at 0 whatever the other's position is.
    _buf.assign(other._buf.begin(), other._buf.begin() + other._len);
    _len = other._len;
    _pos = 0;
}

void CSqBlobData::Resize(SQInteger n) {
    // Nothing changes when the allocation already has n bytes. Otherwise new bytes are zeroed and
    // len and position are clamped: with len 10 and position 8, Resize(5) leaves len 5 and
    // position 5, while Resize(20) leaves len 10 and ten spare zero bytes.
    if (static_cast<size_t>(n) == _buf.size())
        return;
    _buf.resize(static_cast<size_t>(n), 0);
    _len = std::min(_len, n);
    _pos = std::min(_pos, n);
}

bool CSqBlobData::Write(const void* p, SQInteger n) {
    // A write of zero or fewer bytes succeeds and leaves the stream untouched.
    if (n <= 0)
        return true;
    SQInteger end = _pos + n;
    // The limit is checked before anything grows, so a refused write leaves the buffer, len and
    // position unchanged.
    if (end > kMaxScriptAllocation)
        return false;
    // A write inside the stream overwrites in place; only one ending past len lengthens it. For
    // example, with len 3 filling a 3-byte allocation and the position at 3, writing one byte
    // makes end 4, resizes to max(4, 6) = 6 and sets len 4.
    if (end > _len) {
        // the allocation at least doubles, so that writing byte by byte stays linear
        if (end > static_cast<SQInteger>(_buf.size()))
            Resize(std::max(end, _len * 2));
        _len = end;
    }
    // The copy comes after any growth, so the buffer holds at least `end` bytes here.
    std::memcpy(_buf.data() + _pos, p, static_cast<size_t>(n));
    _pos = end;
    return true;
}

SQInteger CSqBlobData::Read(void* p, SQInteger n) {
    // The request is clamped to the bytes left: with len 10 and position 7, asking for 5 copies 3
    // and returns 3. At the end, or for n <= 0, it returns 0 without moving.
    SQInteger avail = _len - _pos;
    if (n > avail)
        n = avail;
    if (n <= 0)
        return 0;
    std::memcpy(p, _buf.data() + _pos, static_cast<size_t>(n));
    _pos += n;
    return n;
}

bool CSqBlobData::Seek(SQInteger offset, int origin) {
    SQInteger target;
    switch (origin) {
    case 'b': target = offset; break;
    case 'c': target = _pos + offset; break;
    case 'e': target = _len + offset; break;
    default: return false;
    }
    // The end itself is a valid target (Eos then holds). With len 10, Seek(-4, 'e') moves to 6,
    // while Seek(1, 'e') targets 11 and is refused.
    if (target < 0 || target > _len)
        return false;
    _pos = target;
    return true;
}

namespace {

// In a native method call `this` sits at stack index 1.
CSqBlobData* Self(HSQUIRRELVM v) { return GetBlobData(v, 1); }

// Why `this` has no blob: it is not a blob at all, or a blob instance made without its constructor.
SQInteger NoBlob(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    // Self has already failed, so a successful tag check here means the instance has the blob
    // class's tag but carries no stream pointer.
    bool isBlob = SQ_SUCCEEDED(sq_getinstanceup(v, 1, &p, const_cast<char*>(&kBlobTypeTag)));
    return sq_throwerror(v, isBlob ? "the blob is invalid" : "invalid type tag");
}

// Declares `b` and returns the error from the enclosing native when there is no stream; it needs
// `v` in scope.
#define BLOB_SELF(b)                                                                                                   \
    CSqBlobData* b = Self(v);                                                                                          \
    if (!b)                                                                                                            \
        return NoBlob(v);

SQInteger blob_constructor(HSQUIRRELVM v) {
    // Without a size argument the size stays 0, giving an empty blob.
    SQInteger size = 0;
    if (ArgCount(v) > 1)
        sq_getinteger(v, 2, &size);
    if (size < 0)
        return sq_throwerror(v, "cannot create blob with negative size");
    if (size > kMaxScriptAllocation)
        return sq_throwerror(v, "cannot create blob");
    if (AlreadyOwning(v))
        return sq_throwerror(v, "cannot create blob");
    // The stream's allocator is bound to the VM's shared state, and AttachOwned hands ownership of
    // the stream to the instance at index 1.
    auto data = std::make_unique<CSqBlobData>(v->_ss);
    data->Init(size);
    AttachOwned(v, 1, std::move(data));
    return 0;
}

SQInteger blob_resize(HSQUIRRELVM v) {
    BLOB_SELF(b);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    // Bounds are checked here because Resize itself does not check them; a smaller size truncates
    // the stream.
    if (size < 0 || size > kMaxScriptAllocation)
        return sq_throwerror(v, "resize failed");
    b->Resize(size);
    return 0;
}

SQInteger blob_swap(HSQUIRRELVM v, size_t width) {
    BLOB_SELF(b);
    uint8_t* p = b->Data();
    // Only whole groups within len are reversed; with len 5 and width 2, bytes 0–1 and 2–3 swap
    // while byte 4 stays put.
    for (size_t i = 0; i + width <= static_cast<size_t>(b->Len()); i += width)
        std::reverse(p + i, p + i + width);
    return 0;
}
SQInteger blob_swap2(HSQUIRRELVM v) { return blob_swap(v, 2); }
SQInteger blob_swap4(HSQUIRRELVM v) { return blob_swap(v, 4); }

// The byte a numeric key of _get or _set names: null for other keys (the lookup goes on), an error
// outside the stream.
template <typename F>
SQInteger OnIndexedByte(HSQUIRRELVM v, F use) {
    BLOB_SELF(b);
    // Throwing null, rather than an error message, is how the key is reported as not found.
    if (!IsNumeric(Arg(v, 2))) {
        sq_pushnull(v);
        return sq_throwobject(v);
    }
    SQInteger idx = ToInteger(Arg(v, 2));
    // Spare allocated bytes past len cannot be reached by indexing.
    if (idx < 0 || idx >= b->Len())
        return sq_throwerror(v, "index out of range");
    return use(b->Data()[idx]);
}

SQInteger blob__get(HSQUIRRELVM v) {
    return OnIndexedByte(v, [&](uint8_t& byte) -> SQInteger {
        // The byte is pushed unsigned, 0..255.
        sq_pushinteger(v, byte);
        return 1;
    });
}

SQInteger blob__set(HSQUIRRELVM v) {
    return OnIndexedByte(v, [&](uint8_t& byte) -> SQInteger {
        // Only the low 8 bits are stored, so 300 becomes 44 and -1 becomes 255. The assigned value
        // (argument 3) is what the expression returns.
        byte = static_cast<uint8_t>(ToInteger(Arg(v, 3)));
        sq_push(v, 3);
        return 1;
    });
}

SQInteger blob__typeof(HSQUIRRELVM v) {
    sq_pushstring(v, "blob", -1);
    return 1;
}

SQInteger blob__nexti(HSQUIRRELVM v) {
    BLOB_SELF(b);
    const SQObjectPtr& prev = Arg(v, 2);
    // Iteration starts with a null previous key, answered by index 0. Each later call answers
    // previous + 1 while it is below len, and null then ends the loop.
    if (prev._type == OT_NULL) {
        sq_pushinteger(v, 0);
        return 1;
    }
    if (!IsNumeric(prev))
        return sq_throwerror(v, "internal error (_nexti) wrong argument type");
    SQInteger next = ToInteger(prev) + 1;
    if (next < b->Len()) {
        sq_pushinteger(v, next);
        return 1;
    }
    sq_pushnull(v);
    return 1;
}

SQInteger blob__cloned(HSQUIRRELVM v) {
    // The runtime calls this on the new instance (index 1) with the instance being cloned at index
    // 2. The copy gets the original's used bytes and its own position at 0.
    CSqBlobData* original = GetBlobData(v, 2);
    if (!original)
        return SQ_ERROR;
    auto data = std::make_unique<CSqBlobData>(v->_ss);
    data->CopyFrom(*original);
    AttachOwned(v, 1, std::move(data));
    return 0;
}

// ---------------------------------------------------------------- stream methods

SQInteger blob_readblob(HSQUIRRELVM v) {
    BLOB_SELF(b);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    // The size is clamped to len and then to the bytes left: with len 10, position 6 and size 8,
    // four bytes are read. Reading at the end or with a non-positive size raises an error.
    size = std::min(size, b->Len());
    SQInteger avail = std::min(size, b->Len() - b->Tell());
    if (avail <= 0)
        return sq_throwerror(v, "no data left to read");
    // The new blob is pushed first and then filled, and the read advances this blob's position.
    CSqBlobData* out = PushNewBlob(v, avail);
    if (!out)
        return SQ_ERROR;
    b->Read(out->Data(), avail);
    return 1;
}

SQInteger blob_readn(HSQUIRRELVM v) {
    BLOB_SELF(b);
    SQInteger type = 0;
    // The format is a character code passed as an integer, such as 'i'.
    sq_getinteger(v, 2, &type);
    return ReadTypedValue(v, b, type) ? 1 : SQ_ERROR;
}

SQInteger blob_writeblob(HSQUIRRELVM v) {
    BLOB_SELF(b);
    CSqBlobData* src = GetBlobData(v, 2);
    if (!src)
        return sq_throwerror(v, "invalid parameter");
    // Growing this blob may reallocate its buffer, which would move the bytes `src` points at when
    // both are the same blob; the copy avoids that.
    std::vector<uint8_t> copy(src->Data(), src->Data() + src->Len()); // the source may be this blob
    if (!b->Write(copy.data(), static_cast<SQInteger>(copy.size())))
        return sq_throwerror(v, "io error");
    sq_pushinteger(v, static_cast<SQInteger>(copy.size()));
    return 1;
}

SQInteger blob_writen(HSQUIRRELVM v) {
    BLOB_SELF(b);
    SQInteger type = 0;
    sq_getinteger(v, 3, &type);
    std::vector<uint8_t> bytes;
    // Encoding happens before writing, so an invalid format writes nothing.
    if (!EncodeTypedValue(v, 2, type, bytes))
        return SQ_ERROR;
    if (!b->Write(bytes.data(), static_cast<SQInteger>(bytes.size())))
        return sq_throwerror(v, "io error");
    return 0;
}

SQInteger blob_seek(HSQUIRRELVM v) {
    BLOB_SELF(b);
    // The origin defaults to the start. The result is 0 when the move succeeds and -1 when the
    // target lies outside 0..len, in which case the position is left as it was.
    SQInteger offset = 0, origin = 'b';
    sq_getinteger(v, 2, &offset);
    if (ArgCount(v) > 2) {
        sq_getinteger(v, 3, &origin);
        if (origin != 'b' && origin != 'c' && origin != 'e')
            return sq_throwerror(v, "invalid origin");
    }
    sq_pushinteger(v, b->Seek(offset, static_cast<int>(origin)) ? 0 : -1);
    return 1;
}

SQInteger blob_tell(HSQUIRRELVM v) {
    BLOB_SELF(b);
    sq_pushinteger(v, b->Tell());
    return 1;
}

SQInteger blob_len(HSQUIRRELVM v) {
    BLOB_SELF(b);
    sq_pushinteger(v, b->Len());
    return 1;
}

SQInteger blob_eos(HSQUIRRELVM v) {
    BLOB_SELF(b);
    // The result is 1 at the end of the stream and null otherwise.
    if (b->Eos())
        sq_pushinteger(v, 1);
    else
        sq_pushnull(v);
    return 1;
}

SQInteger blob_flush(HSQUIRRELVM v) {
    BLOB_SELF(b);
    (void)b;
    // Nothing is buffered, so flushing only reports 1.
    sq_pushinteger(v, 1);
    return 1;
}

// Each entry gives the name, the native, the parameter count (negative means at least that many)
// and the typemask, where 'x' is an instance, 'n' a number and '.' anything.
const SQRegFunction kBlobMethods[] = {
    {"constructor", blob_constructor, -1, "xn"},
    {"resize", blob_resize, 2, "xn"},
    {"swap2", blob_swap2, 1, "x"},
    {"swap4", blob_swap4, 1, "x"},
    {"_set", blob__set, 3, "xnn"},
    {"_get", blob__get, 2, "x."},
    {"_typeof", blob__typeof, 1, "x"},
    {"_nexti", blob__nexti, 2, "x"},
    {"_cloned", blob__cloned, 2, "xx"},
    {"readblob", blob_readblob, 2, "xn"},
    {"readn", blob_readn, 2, "xn"},
    {"writeblob", blob_writeblob, -2, "xx"},
    {"writen", blob_writen, 3, "xnn"},
    {"seek", blob_seek, -2, "xnn"},
    {"tell", blob_tell, 1, "x"},
    {"len", blob_len, 1, "x"},
    {"eos", blob_eos, 1, "x"},
    {"flush", blob_flush, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- global helpers

SQInteger blob_casti2f(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // The low 32 bits of the integer are reinterpreted as a float, so 0x3F800000 gives 1.0.
    uint32_t bits = static_cast<uint32_t>(i);
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    sq_pushfloat(v, f);
    return 1;
}

SQInteger blob_castf2i(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    uint32_t bits;
    // The first four bytes of the float value become an unsigned 32-bit integer.
    std::memcpy(&bits, &f, sizeof(bits));
    sq_pushinteger(v, static_cast<SQInteger>(bits));
    return 1;
}

SQInteger blob_swap2f(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // the language's swap2 works on a signed 16-bit value and keeps the bits above the low byte
    int s = static_cast<int16_t>(i);
    // For example, 0x1234 gives 0x123400 | 0x12 = 0x123412.
    int swapped = static_cast<int>(static_cast<unsigned int>(s) << 8) | ((s >> 8) & 0xFF);
    sq_pushinteger(v, swapped);
    return 1;
}

SQInteger blob_swap4f(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // The four bytes of the low 32 bits are reversed, so 0x11223344 gives 0x44332211.
    sq_pushinteger(v, static_cast<SQInteger>(__builtin_bswap32(static_cast<uint32_t>(i))));
    return 1;
}

SQInteger blob_swapfloat(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    uint32_t x;
    // The float's bit pattern is byte-reversed and read back as a float.
    std::memcpy(&x, &f, sizeof(x));
    x = __builtin_bswap32(x);
    std::memcpy(&f, &x, sizeof(f));
    sq_pushfloat(v, f);
    return 1;
}

const SQRegFunction kBlobFuncs[] = {
    {"casti2f", blob_casti2f, 2, ".n"},
    {"castf2i", blob_castf2i, 2, ".n"},
    {"swap2", blob_swap2f, 2, ".n"},
    {"swap4", blob_swap4f, 2, ".n"},
    {"swapfloat", blob_swapfloat, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

// The key under which registration stores the class in the registry table; PushNewBlob looks it up
// there.
constexpr const char* kBlobClassKey = "std_blob";

} // namespace

bool ReadTypedValue(HSQUIRRELVM v, CSqBlobData* b, SQInteger type) {
    auto read = [&](auto& x) {
        // A short read still consumes the bytes that were there, so the position moves even when
        // this fails.
        if (b->Read(&x, sizeof(x)) != static_cast<SQInteger>(sizeof(x))) {
            sq_throwerror(v, "io error");
            return false;
        }
        return true;
    };
    switch (type) {
    case 'l': { int64_t x; if (!read(x)) return false; sq_pushinteger(v, x); return true; }
    case 'i': { int32_t x; if (!read(x)) return false; sq_pushinteger(v, x); return true; }
    case 's': { int16_t x; if (!read(x)) return false; sq_pushinteger(v, x); return true; }
    case 'w': { uint16_t x; if (!read(x)) return false; sq_pushinteger(v, x); return true; }
    case 'c': { int8_t x; if (!read(x)) return false; sq_pushinteger(v, x); return true; }
    case 'b': { uint8_t x; if (!read(x)) return false; sq_pushinteger(v, x); return true; }
    case 'f': { float x; if (!read(x)) return false; sq_pushfloat(v, x); return true; }
    // Values are read in native byte order; a double is narrowed through DoubleToFloat.
    case 'd': { double x; if (!read(x)) return false; sq_pushfloat(v, DoubleToFloat(x)); return true; }
    default: sq_throwerror(v, "invalid format"); return false;
    }
}

bool EncodeTypedValue(HSQUIRRELVM v, SQInteger valueIdx, SQInteger type, std::vector<uint8_t>& out) {
    auto put = [&](const auto& x) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&x);
        // The output is replaced, not appended to.
        out.assign(p, p + sizeof(x));
        return true;
    };
    SQInteger i = 0;
    SQFloat f = 0;
    // Both readings are taken up front, and the format picks one and narrows it; for example, 's'
    // with 70000 keeps the low 16 bits, 4464.
    sq_getinteger(v, valueIdx, &i);
    sq_getfloat(v, valueIdx, &f);
    switch (type) {
    case 'l': return put(static_cast<int64_t>(i));
    case 'i': return put(static_cast<int32_t>(i));
    case 's': return put(static_cast<int16_t>(i));
    case 'w': return put(static_cast<uint16_t>(i));
    case 'c': return put(static_cast<int8_t>(i));
    case 'b': return put(static_cast<uint8_t>(i));
    case 'f': return put(f);
    case 'd': return put(static_cast<double>(f));
    default: sq_throwerror(v, "invalid format"); return false;
    }
}

CSqBlobData* GetBlobData(HSQUIRRELVM v, SQInteger idx) {
    SQUserPointer p = nullptr;
    if (sq_gettype(v, idx) != OT_INSTANCE)
        return nullptr;
    // A failed probe must not leave an error behind, so the last error is restored and the caller
    // decides what to report.
    SQObjectPtr saved = v->_lasterror;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, const_cast<char*>(&kBlobTypeTag)))) {
        v->_lasterror = saved;
        return nullptr;
    }
    return static_cast<CSqBlobData*>(p);
}

CSqBlobData* PushNewBlob(HSQUIRRELVM v, SQInteger size) {
    if (size < 0 || size > kMaxScriptAllocation) {
        sq_throwerror(v, "cannot create blob");
        return nullptr;
    }
    sq_pushregistrytable(v);
    sq_pushstring(v, kBlobClassKey, -1);
    if (SQ_FAILED(sq_rawget(v, -2)) || sq_gettype(v, -1) != OT_CLASS) {
        sq_pop(v, 1);
        sq_throwerror(v, "the blob library is not registered");
        return nullptr;
    }
    // On success the stack goes from registry, class to registry, class, instance; the two
    // removals below leave only the instance pushed.
    sq_createinstance(v, -1);
    auto blob = std::make_unique<CSqBlobData>(v->_ss);
    blob->Init(size);
    CSqBlobData* raw = blob.get();
    AttachOwned(v, -1, std::move(blob));
    sq_remove(v, -2); // class
    sq_remove(v, -2); // registry
    return raw;
}

} // namespace Squirrel

using namespace Squirrel;

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
    sq_pushstring(v, "blob", -1);
    // The stack now holds the key "blob" and the class above the caller's table.
    PushLibraryClass(v, kBlobTypeTag, kBlobMethods);
    // the registry keeps the class so that natives can make blobs even when scripts drop the global
    sq_pushregistrytable(v);
    sq_pushstring(v, kBlobClassKey, -1);
    sq_push(v, -3);
    // This stores registry[kBlobClassKey] = class and pops the key and class copy; the pop then
    // drops the registry.
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    // This binds "blob" to the class in the table that was on top of the stack when registration
    // began.
    sq_newslot(v, -3, SQFalse);
    RegisterNatives(v, kBlobFuncs);
    return SQ_OK;
}

SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
    CSqBlobData* b = PushNewBlob(v, size);
    if (!b)
        return nullptr;
    static uint8_t empty = 0; // an empty blob still hands out a valid address
    // The returned pointer is only valid until the blob's allocation changes.
    return size > 0 ? b->Data() : &empty;
}

SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
    CSqBlobData* b = GetBlobData(v, idx);
    if (!b)
        return sq_throwerror(v, "invalid type tag");
    *ptr = b->Data();
    return SQ_OK;
}

SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
    CSqBlobData* b = GetBlobData(v, idx);
    if (!b)
        return sq_throwerror(v, "invalid type tag");
    // The size is the used length, not the allocation. On failure this returns the error code from
    // sq_throwerror rather than a size.
    return b->Len();
}
