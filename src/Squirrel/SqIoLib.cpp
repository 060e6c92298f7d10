// The input/output library reduced to the console streams, instances of the "file" class. stdout and stderr
// can only be written and flushed; stdin can only be read, and stays at its end unless the host enabled
// it. The class opens nothing: it has no constructor that scripts can use, and nothing removes or renames
// files.

#include "SqBlob.h"
#include "Squirrel/SqStdLib.h"

#include <cstdio>
#include <memory>

namespace Squirrel {

namespace {

enum class eStream { IN, OUT, ERR };

struct CSqConsoleStream {
    eStream which;
};

const char kStreamTypeTag = 0;

FILE* Writer(CSqConsoleStream* s) {
    if (s->which == eStream::ERR) {
        fflush(stdout); // what was printed before stays before
        return stderr;
    }
    return stdout;
}

bool Readable(HSQUIRRELVM v, CSqConsoleStream* s) { return s->which == eStream::IN && v->_ss->_stdinEnabled; }

SQInteger stream_constructor(HSQUIRRELVM v) { return sq_throwerror(v, "files cannot be opened by scripts"); }

#define STREAM_SELF(s)                                                                                                 \
    CSqConsoleStream* s = OwnedAt<CSqConsoleStream>(v, 1, kStreamTypeTag);                                             \
    if (!s)                                                                                                            \
        return sq_throwerror(v, "the stream is invalid");

SQInteger stream_writen(HSQUIRRELVM v) {
    STREAM_SELF(s);
    SQInteger type = 0;
    sq_getinteger(v, 3, &type);
    std::vector<uint8_t> bytes;
    if (!EncodeTypedValue(v, 2, type, bytes))
        return SQ_ERROR;
    // writing to standard input fails quietly, as a write to a read-only file does
    if (s->which != eStream::IN)
        fwrite(bytes.data(), 1, bytes.size(), Writer(s));
    return 0;
}

SQInteger stream_writeblob(HSQUIRRELVM v) {
    STREAM_SELF(s);
    CSqBlobData* b = GetBlobData(v, 2);
    if (!b)
        return sq_throwerror(v, "invalid parameter");
    if (s->which == eStream::IN)
        return sq_throwerror(v, "io error");
    size_t n = static_cast<size_t>(b->Len());
    if (n && fwrite(b->Data(), 1, n, Writer(s)) != n)
        return sq_throwerror(v, "io error");
    sq_pushinteger(v, static_cast<SQInteger>(n));
    return 1;
}

SQInteger stream_flush(HSQUIRRELVM v) {
    STREAM_SELF(s);
    if (s->which != eStream::IN)
        fflush(Writer(s));
    sq_pushinteger(v, 1);
    return 1;
}

SQInteger stream_readblob(HSQUIRRELVM v) {
    STREAM_SELF(s);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    if (size <= 0 || !Readable(v, s))
        return sq_throwerror(v, "no data left to read");
    if (size > kMaxScriptAllocation)
        size = kMaxScriptAllocation;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    size_t n = fread(data.data(), 1, data.size(), stdin);
    if (n == 0)
        return sq_throwerror(v, "no data left to read");
    CSqBlobData* out = PushNewBlob(v, 0);
    if (!out)
        return SQ_ERROR;
    out->Write(data.data(), static_cast<SQInteger>(n));
    out->Seek(0, 'b');
    return 1;
}

SQInteger stream_readn(HSQUIRRELVM v) {
    STREAM_SELF(s);
    SQInteger type = 0;
    sq_getinteger(v, 2, &type);
    size_t width;
    switch (type) {
    case 'c': case 'b': width = 1; break;
    case 's': case 'w': width = 2; break;
    case 'i': case 'f': width = 4; break;
    case 'l': case 'd': width = 8; break;
    default: return sq_throwerror(v, "invalid format");
    }
    uint8_t buf[8];
    if (!Readable(v, s) || fread(buf, 1, width, stdin) != width)
        return sq_throwerror(v, "io error");
    CSqBlobData tmp(v->_ss);
    tmp.Write(buf, static_cast<SQInteger>(width));
    tmp.Seek(0, 'b');
    return ReadTypedValue(v, &tmp, type) ? 1 : SQ_ERROR;
}

SQInteger stream_eos(HSQUIRRELVM v) {
    STREAM_SELF(s);
    // standard input that the host keeps for itself is always at its end
    bool atEnd = s->which == eStream::IN && (!v->_ss->_stdinEnabled || feof(stdin));
    if (atEnd)
        sq_pushinteger(v, 1);
    else
        sq_pushnull(v);
    return 1;
}

SQInteger stream__typeof(HSQUIRRELVM v) {
    sq_pushstring(v, "file", -1);
    return 1;
}

const SQRegFunction kStreamMethods[] = {
    {"constructor", stream_constructor, -1, nullptr},
    {"readblob", stream_readblob, 2, "xn"},
    {"readn", stream_readn, 2, "xn"},
    {"writeblob", stream_writeblob, -2, "xx"},
    {"writen", stream_writen, 3, "xnn"},
    {"eos", stream_eos, 1, "x"},
    {"flush", stream_flush, 1, "x"},
    {"_typeof", stream__typeof, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

void AddStream(HSQUIRRELVM v, const char* name, eStream which) {
    // stack: target table, class
    sq_pushstring(v, name, -1);
    sq_createinstance(v, -2);
    auto s = std::make_unique<CSqConsoleStream>();
    s->which = which;
    AttachOwned(v, -1, std::move(s));
    sq_newslot(v, -4, SQFalse);
}

} // namespace

} // namespace Squirrel

using namespace Squirrel;

SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
    PushLibraryClass(v, kStreamTypeTag, kStreamMethods);
    AddStream(v, "stdout", eStream::OUT);
    AddStream(v, "stdin", eStream::IN);
    AddStream(v, "stderr", eStream::ERR);
    sq_pop(v, 1);
    return SQ_OK;
}

void sqstd_setstdinenabled(HSQUIRRELVM v, SQBool enabled) { v->_ss->_stdinEnabled = enabled != 0; }
