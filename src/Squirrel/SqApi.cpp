// The embedding interface: thin wrappers that check their stack arguments and call into the machine.

#include "SqCompiler.h"
#include "SqVM.h"

#include <algorithm>
#include <cstring>
#include <memory>

using namespace Squirrel;

namespace Squirrel {
// sq_open calls both of these on the main machine, delegates first.
void RegisterBaseLibrary(CSqVM* v);
void CreateDefaultDelegates(CSqVM* v);
} // namespace Squirrel

namespace {

// Upper bound on compiled source: 64 << 20 is 67108864 bytes.
constexpr size_t kMaxSourceLength = size_t(64) << 20;
// Largest array the API makes: 1 << 26 is 67108864 elements. sq_newarray cuts larger sizes to it;
// sq_arrayresize refuses them.
constexpr SQInteger kMaxArrayApiSize = SQInteger(1) << 26;

// The message goes through "%s", so a '%' in it is printed as is rather than read as a format.
SQRESULT Fail(HSQUIRRELVM v, const char* msg) {
    v->RaiseError("%s", msg);
    return SQ_ERROR;
}

// Only script closures and native closures count; classes and other values are refused.
bool IsCallable(const SQObject& o) { return o._type == OT_CLOSURE || o._type == OT_NATIVECLOSURE; }

// The value at idx when it has type `t`, held in `hold` while the call changes the stack; null with `error`
// raised otherwise.
SQObjectPtr* TypedAt(HSQUIRRELVM v, SQInteger idx, SQObjectType t, const char* error, SQObjectPtr& hold) {
    hold = v->StackGet(idx);
    if (hold._type == t)
        return &hold;
    Fail(v, error);
    return nullptr;
}
SQValueVector* ArrayAt(HSQUIRRELVM v, SQInteger idx, SQObjectPtr& hold) {
    // The returned vector lives inside the array that the caller's hold refers to, so the caller
    // keeps hold alive while using it.
    return TypedAt(v, idx, OT_ARRAY, "array expected", hold) ? &AsArray(hold)->_values : nullptr;
}
CSqClass* ClassAt(HSQUIRRELVM v, SQInteger idx, SQObjectPtr& hold) {
    return TypedAt(v, idx, OT_CLASS, "class expected", hold) ? AsClass(hold) : nullptr;
}

// Reads the value at idx into *out when it has type `t`; the getters fail quietly, without an error.
template <typename T, typename F>
SQRESULT ReadTyped(HSQUIRRELVM v, SQInteger idx, SQObjectType t, T* out, F read) {
    // Unlike sq_getinteger and sq_getfloat there is no conversion; the type must match exactly.
    const SQObjectPtr& o = v->StackGet(idx);
    if (o._type != t)
        return SQ_ERROR;
    *out = read(o);
    return SQ_OK;
}

// A machine operation on the value at idx whose result is pushed (typeof, tostring, clone).
SQRESULT PushOperation(HSQUIRRELVM v, SQInteger idx, bool (CSqVM::*op)(SQObjectPtr, SQObjectPtr&)) {
    SQObjectPtr res;
    // The operation reports its own failure; nothing is pushed then.
    if (!(v->*op)(v->StackGet(idx), res))
        return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

} // namespace

// ---------------------------------------------------------------- machines

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
    // The shared state stays in the unique_ptr until setup finishes, so an exception thrown before
    // the release frees it.
    auto ss = std::make_unique<CSqSharedState>();
    CSqVM* vm = new CSqVM(ss.get());
    // The shared state learns of its main machine before that machine is initialised with no
    // friend.
    ss->Init(vm);
    vm->Init(nullptr, initialstacksize);
    CreateDefaultDelegates(vm);
    RegisterBaseLibrary(vm);
    ss.release(); // owned by the main machine from here on, freed by sq_close
    return vm;
}

HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
    // The new thread shares the friend's state. It is pushed on the friend's stack, which holds
    // it; the caller pops it when done.
    CSqVM* t = new CSqVM(friendvm->_ss);
    SQObjectPtr obj(t);
    t->Init(friendvm, initialstacksize);
    friendvm->Push(obj);
    return t;
}

void sq_seterrorhandler(HSQUIRRELVM v) {
    SQObjectPtr o = v->Top();
    // Any other value is dropped without an error, but the top is popped either way.
    if (IsCallable(o) || o._type == OT_NULL)
        v->_errorhandler = o;
    v->Pop();
}

void sq_close(HSQUIRRELVM v) {
    // Takes back ownership of the shared state that sq_open released. FinalizeAll runs first, and
    // the state is deleted when ss leaves scope.
    std::unique_ptr<CSqSharedState> ss(v->_ss);
    ss->FinalizeAll();
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_foreignptr = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return v->_foreignptr; }
void sq_setsharedforeignptr(HSQUIRRELVM v, SQUserPointer p) { v->_ss->_foreignptr = p; }
SQUserPointer sq_getsharedforeignptr(HSQUIRRELVM v) { return v->_ss->_foreignptr; }

void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
    v->_ss->_printfunc = printfunc;
    v->_ss->_errorfunc = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return v->_ss->_printfunc; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return v->_ss->_errorfunc; }

SQRESULT sq_suspendvm(HSQUIRRELVM v) {
    // Nothing is changed here; the call only yields SQ_SUSPEND_FLAG or raises the error below.
    if (!v->CanSuspend())
        return Fail(v, "cannot suspend through native calls");
    return SQ_SUSPEND_FLAG;
}

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool resumedret, SQBool retval, SQBool raiseerror, SQBool throwerror) {
    SQObjectPtr value;
    // A value is popped and handed on only when it is to be returned into the suspended code or
    // thrown; otherwise null is passed.
    if (resumedret || throwerror) {
        value = v->Top();
        v->Pop();
    }
    SQObjectPtr res;
    if (!v->Wakeup(value, res, raiseerror != 0, throwerror != 0))
        return SQ_ERROR;
    // The result is pushed only on success and only when asked for.
    if (retval)
        v->Push(res);
    return SQ_OK;
}

SQInteger sq_getvmstate(HSQUIRRELVM v) { return v->State(); }
// The version is a plain number; sqrun prints it for --version.
SQInteger sq_getversion() { return 320; }
// Depths below 1 become 1, so 0 or -5 both give 1.
void sq_setmaxcalldepth(HSQUIRRELVM v, SQInteger depth) { v->_maxCallDepth = depth < 1 ? 1 : depth; }

void sq_setbudgethook(HSQUIRRELVM v, SQBUDGETHOOK hook, SQInteger interval) {
    CSqSharedState* ss = v->_ss;
    ss->_budgetHook = hook;
    // Without a hook the interval is kNoBudget; with one, intervals below 1 become 1.
    ss->_budgetInterval = hook ? std::max<SQInteger>(interval, 1) : kNoBudget;
    // Every thread's remaining budget is reset, found by walking the collectable list, so a new
    // interval applies at once rather than after the old count runs out.
    for (CSqCollectable* c = ss->_gcHead; c; c = c->_gcNext)
        if (c->GcType() == OT_THREAD)
            static_cast<CSqVM*>(c)->_budgetLeft = ss->_budgetInterval;
}

// The limit is an absolute byte total, not an increment; sqrun passes the current usage plus its
// limit.
void sq_setmemorylimit(HSQUIRRELVM v, SQUnsignedInteger bytes) { v->_ss->_memLimit = static_cast<size_t>(bytes); }

SQUnsignedInteger sq_getmemoryusage(HSQUIRRELVM v) { return v->_ss->_memUsed; }

// ---------------------------------------------------------------- compiler

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
    std::string src;
    // Index of the first value the reader returned outside 0..255, or -1 when there was none.
    // CompileToProto receives this index.
    int bad = -1;
    const char* name = sourcename ? sourcename : "unnamedbuffer";
    for (;;) {
        SQInteger c = read(p);
        // A reader result of 0 ends the source, so a NUL byte can never be part of it.
        if (c == 0)
            break;
        if (c < 0 || c > 255) {
            bad = static_cast<int>(src.size());
            break;
        }
        if (src.size() >= kMaxSourceLength) {
            v->RaiseError("source too long");
            if (raiseerror && v->_ss->_compilererrorhandler)
                v->_ss->_compilererrorhandler(v, "source too long", name, 0, 0);
            return SQ_ERROR;
        }
        src.push_back(static_cast<char>(c));
    }
    SQObjectPtr proto;
    SQCompileError err;
    if (!CompileToProto(v, src, bad, name, proto, err)) {
        // The message becomes the last error whether or not the handler is called.
        v->_lasterror = v->_ss->Str(err.message);
        if (raiseerror && v->_ss->_compilererrorhandler)
            v->_ss->_compilererrorhandler(v, err.message.c_str(), name, err.line, err.col);
        return SQ_ERROR;
    }
    // The closure's root is a weak reference to the current root table, or null when the root
    // table has been set to null.
    CSqWeakRef* root = v->_roottable._type == OT_TABLE ? AsTable(v->_roottable)->GetWeakRef(OT_TABLE) : nullptr;
    CSqClosure* cl = CSqClosure::Create(v->_ss, proto._unVal.pFunctionProto, root);
    v->Push(SQObjectPtr(cl));
    return SQ_OK;
}

namespace {
struct SQBufferReader {
    const SQChar* s;
    SQInteger size;
    SQInteger pos;
};
SQInteger BufferRead(SQUserPointer p) {
    auto* r = static_cast<SQBufferReader*>(p);
    if (r->pos >= r->size)
        return 0;
    // Bytes are returned as unsigned char, so 0xFF reads as 255 rather than as a negative value
    // that sq_compile would mark as bad.
    return static_cast<unsigned char>(r->s[r->pos++]);
}
} // namespace

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
    // A negative size compiles an empty buffer.
    SQBufferReader r{s, size < 0 ? 0 : size, 0};
    return sq_compile(v, BufferRead, &r, sourcename, raiseerror);
}

void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { v->_ss->_debuginfo = enable != 0; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) { v->_ss->_notifyallexceptions = enable != 0; }
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { v->_ss->_compilererrorhandler = f; }

// ---------------------------------------------------------------- stack

void sq_push(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    v->Push(o);
}
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop) { v->Pop(nelemstopop); }
void sq_poptop(HSQUIRRELVM v) { v->Pop(); }
void sq_remove(HSQUIRRELVM v, SQInteger idx) { v->Remove(idx); }
// The count starts at the current frame's base, not at the bottom of the stack.
SQInteger sq_gettop(HSQUIRRELVM v) { return v->_top - v->_stackbase; }

void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
    if (newtop < 0)
        newtop = 0;
    // newtop is relative to the frame base. Growing fills the new slots with null, so going from
    // top 3 to 5 adds two nulls. When EnsureStack fails, the call returns with nothing changed.
    SQInteger abs = v->_stackbase + newtop;
    if (abs > v->_top) {
        if (!v->EnsureStack(abs))
            return;
        while (v->_top < abs)
            v->_stack[static_cast<size_t>(v->_top++)].Null();
    } else {
        v->Pop(v->_top - abs);
    }
}

SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
    // Makes room for nsize more slots above the current top.
    if (!v->EnsureStack(v->_top + nsize))
        return Fail(v, "stack overflow");
    return SQ_OK;
}

SQInteger sq_cmp(HSQUIRRELVM v) {
    SQInteger r = 0;
    // Compares the value below the top with the top. A failed comparison also returns 0, the same
    // as equal.
    if (!v->Compare(v->StackGet(-2), v->StackGet(-1), r))
        return 0;
    return r;
}

void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {
    SQObjectPtr o = src->StackGet(idx);
    dest->Push(o);
}

// ---------------------------------------------------------------- values

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
    // The user data stays on the stack, and the returned pointer is its data block.
    CSqUserData* ud = CSqUserData::Create(v->_ss, static_cast<SQInteger>(size));
    v->Push(SQObjectPtr(ud));
    return ud->Data();
}

void sq_newtable(HSQUIRRELVM v) { v->Push(SQObjectPtr(CSqTable::Create(v->_ss, 0))); }
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity) {
    v->Push(SQObjectPtr(CSqTable::Create(v->_ss, initialcapacity)));
}

void sq_newarray(HSQUIRRELVM v, SQInteger size) {
    // Negative sizes give an empty array and larger ones are cut to kMaxArrayApiSize, without an
    // error.
    if (size < 0)
        size = 0;
    if (size > kMaxArrayApiSize)
        size = kMaxArrayApiSize;
    v->Push(SQObjectPtr(CSqArray::Create(v->_ss, size)));
}

void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
    SQInteger n = static_cast<SQInteger>(nfreevars);
    // A closure can't take more free variables than the frame holds.
    if (n > sq_gettop(v))
        n = sq_gettop(v);
    CSqNativeClosure* nc = CSqNativeClosure::Create(v->_ss, func, n);
    SQObjectPtr obj(nc);
    // The deepest of the top n values becomes free variable 0: with n 2, the value at -2 becomes 0
    // and the top becomes 1. All n are then replaced on the stack by the closure.
    for (SQInteger i = 0; i < n; ++i)
        nc->_outervalues[static_cast<size_t>(i)] = v->StackGet(-n + i);
    v->Pop(n);
    v->Push(obj);
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
    SQObjectPtr& o = v->StackGet(-1);
    if (o._type != OT_NATIVECLOSURE)
        return Fail(v, "native closure expected");
    CSqNativeClosure* nc = AsNative(o);
    std::vector<SQUnsignedInteger32> checks;
    // Each mask character adds type bits to the current slot. '|' joins alternatives into that
    // slot, and a character not followed by '|' closes it. So "s|ni" gives two slots: string,
    // integer or float, then integer. Spaces are skipped, and '.' accepts every type.
    if (typemask) {
        SQUnsignedInteger32 mask = 0;
        for (const char* p = typemask;; ++p) {
            char c = *p;
            if (c == 0 || c == '|') {
                // A '|' at the end or doubled, as in "s|" or "s||n", is refused.
                if (c == '|' && (p[1] == 0 || p[1] == '|'))
                    return Fail(v, "invalid typemask");
                if (c == 0) {
                    if (mask)
                        checks.push_back(mask);
                    break;
                }
                continue;
            }
            SQUnsignedInteger32 bit;
            switch (c) {
            case 'o': bit = _RT_NULL; break;
            case 'i': bit = _RT_INTEGER; break;
            case 'f': bit = _RT_FLOAT; break;
            case 'n': bit = _RT_INTEGER | _RT_FLOAT; break;
            case 's': bit = _RT_STRING; break;
            case 't': bit = _RT_TABLE; break;
            case 'a': bit = _RT_ARRAY; break;
            case 'u': bit = _RT_USERDATA; break;
            case 'c': bit = _RT_CLOSURE | _RT_NATIVECLOSURE; break;
            case 'b': bit = _RT_BOOL; break;
            case 'g': bit = _RT_GENERATOR; break;
            case 'p': bit = _RT_USERPOINTER; break;
            case 'v': bit = _RT_THREAD; break;
            case 'x': bit = _RT_INSTANCE; break;
            case 'y': bit = _RT_CLASS; break;
            case 'r': bit = _RT_WEAKREF; break;
            case '.': bit = 0xFFFFFFFFu; break;
            case ' ': continue;
            default: return Fail(v, "invalid typemask");
            }
            mask |= bit;
            if (p[1] != '|') {
                checks.push_back(mask);
                mask = 0;
            }
        }
    }
    // With SQ_MATCHTYPEMASKSTRING the parameter count becomes the slot count, for example 2 for
    // "s|ni".
    if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
        nparamscheck = static_cast<SQInteger>(checks.size());
    // A null typemask leaves no checks, clearing any set before.
    nc->_typecheck = std::move(checks);
    nc->_nparamscheck = nparamscheck;
    return SQ_OK;
}

SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    SQObjectPtr env = v->StackGet(-1);
    // The environment on top is held only weakly, by a clone of the closure, and the original at
    // idx is unchanged. The environment is popped and replaced by the clone.
    if (!IsCallable(o))
        return Fail(v, "the target is not a closure");
    if (env._type != OT_TABLE && env._type != OT_ARRAY && env._type != OT_CLASS && env._type != OT_INSTANCE)
        return Fail(v, "invalid environment");
    SQObjectPtr weak = MakeWeakRefObj(env);
    SQObjectPtr result;
    if (o._type == OT_CLOSURE) {
        CSqClosure* c = AsClosure(o)->Clone();
        result = SQObjectPtr(c);
        c->_env = weak;
    } else {
        CSqNativeClosure* c = AsNative(o)->Clone();
        result = SQObjectPtr(c);
        c->_env = weak;
    }
    v->Pop();
    v->Push(result);
    return SQ_OK;
}

SQRESULT sq_setclosureroot(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    SQObjectPtr root = v->StackGet(-1);
    if (o._type != OT_CLOSURE)
        return Fail(v, "closure expected");
    if (root._type != OT_TABLE)
        return Fail(v, "invalid type");
    // The new root is held weakly, like the one sq_compile sets, and the table is popped.
    AsClosure(o)->_root = MakeWeakRefObj(root);
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_getclosureroot(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    if (o._type != OT_CLOSURE)
        return Fail(v, "closure expected");
    const SQObjectPtr& r = AsClosure(o)->_root;
    // A closure without a weak root reports the machine's own root table.
    if (r._type == OT_WEAKREF)
        v->Push(r._unVal.pWeakRef->_obj);
    else
        v->Push(v->_roottable);
    return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
    // A null string pushes null. A negative length measures s with strlen, so s must then end with
    // NUL.
    if (!s) {
        v->Push(SQObjectPtr());
        return;
    }
    if (len < 0)
        len = static_cast<SQInteger>(std::strlen(s));
    v->Push(SQObjectPtr(CSqString::Create(v->_ss, s, len)));
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { v->Push(SQObjectPtr::Float(f)); }
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { v->Push(SQObjectPtr::Integer(n)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { v->Push(SQObjectPtr::Bool(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { v->Push(SQObjectPtr::UserPointer(p)); }
void sq_pushnull(HSQUIRRELVM v) { v->Push(SQObjectPtr()); }
void sq_pushthread(HSQUIRRELVM v, HSQUIRRELVM thread) { v->Push(SQObjectPtr(thread)); }

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return v->StackGet(idx)._type; }

SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) { return PushOperation(v, idx, &CSqVM::TypeOf); }

SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
    const SQObjectPtr& o = v->StackGet(idx);
    switch (o._type) {
    case OT_STRING: return AsString(o)->_len;
    case OT_TABLE: return AsTable(o)->Count();
    case OT_ARRAY: return AsArray(o)->Size();
    // Instances and classes report their user data size as set by sq_setclassudsize.
    case OT_USERDATA: return o._unVal.pUserData->_size;
    case OT_INSTANCE: return AsInstance(o)->_udsize;
    case OT_CLASS: return AsClass(o)->_udsize;
    // Any other type raises an error, and SQ_ERROR is returned as the size.
    default: return Fail(v, "type not supported");
    }
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) { return HashKey(v->StackGet(idx)); }

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o;
    CSqClass* c = ClassAt(v, idx, o);
    if (!c)
        return SQ_ERROR;
    v->Push(c->_base);
    return SQ_OK;
}

SQBool sq_instanceof(HSQUIRRELVM v) {
    bool r = false;
    // A failed test returns SQFalse, the same as a negative answer.
    if (!v->InstanceOf(v->StackGet(-2), v->StackGet(-1), r))
        return SQFalse;
    return r ? SQTrue : SQFalse;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) { return PushOperation(v, idx, &CSqVM::ToString); }

// Any value converts by the language's falsity rule, so this call cannot fail.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { *b = IsFalse(v->StackGet(idx)) ? SQFalse : SQTrue; }

SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
    return ReadTyped(v, idx, OT_STRING, c, [](const SQObject& o) { return StrOf(o); });
}

SQRESULT sq_getstringandsize(HSQUIRRELVM v, SQInteger idx, const SQChar** c, SQInteger* size) {
    if (SQ_FAILED(sq_getstring(v, idx, c)))
        return SQ_ERROR;
    *size = AsString(v->StackGet(idx))->_len;
    return SQ_OK;
}

SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
    const SQObjectPtr& o = v->StackGet(idx);
    // Integers and floats are accepted, a float being converted by ToInteger. A bool reads as its
    // stored integer.
    if (IsNumeric(o)) {
        *i = ToInteger(o);
        return SQ_OK;
    }
    if (o._type == OT_BOOL) {
        *i = AsInt(o);
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
    const SQObjectPtr& o = v->StackGet(idx);
    // Bools are refused here, unlike in sq_getinteger.
    if (!IsNumeric(o))
        return SQ_ERROR;
    *f = ToFloat(o);
    return SQ_OK;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    return ReadTyped(v, idx, OT_BOOL, b, [](const SQObject& o) { return AsInt(o) ? SQTrue : SQFalse; });
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
    return ReadTyped(v, idx, OT_THREAD, thread, [](const SQObject& o) { return AsThread(o); });
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
    return ReadTyped(v, idx, OT_USERPOINTER, p, [](const SQObject& o) { return o._unVal.pUserPointer; });
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
    if (SQ_FAILED(ReadTyped(v, idx, OT_USERDATA, p, [](const SQObject& o) { return o._unVal.pUserData->Data(); })))
        return SQ_ERROR;
    // The tag pointer is optional; pass null to skip it.
    if (typetag)
        *typetag = v->StackGet(idx)._unVal.pUserData->_typetag;
    return SQ_OK;
}

namespace {
// Where user data, a class or an instance (its class) keeps its type tag; null for other values.
SQUserPointer* TypeTagSlot(const SQObject& o) {
    switch (o._type) {
    case OT_USERDATA: return &o._unVal.pUserData->_typetag;
    case OT_CLASS: return &o._unVal.pClass->_typetag;
    case OT_INSTANCE: return &o._unVal.pInstance->Class()->_typetag;
    default: return nullptr;
    }
}

// Where user data, a class or an instance keeps its release hook; null for other values.
SQRELEASEHOOK* ReleaseHookSlot(const SQObject& o) {
    switch (o._type) {
    case OT_USERDATA: return &o._unVal.pUserData->_hook;
    case OT_INSTANCE: return &AsInstance(o)->_hook;
    case OT_CLASS: return &AsClass(o)->_hook;
    default: return nullptr;
    }
}
} // namespace

SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
    const SQObjectPtr& o = v->StackGet(idx);
    // an instance's tag is its class's, set on the class
    SQUserPointer* slot = o._type == OT_INSTANCE ? nullptr : TypeTagSlot(o);
    if (!slot)
        return Fail(v, "invalid object type");
    *slot = typetag;
    return SQ_OK;
}

SQRESULT sq_getobjtypetag(const HSQOBJECT* o, SQUserPointer* typetag) {
    // For an instance this reads its class's tag.
    SQUserPointer* slot = TypeTagSlot(*o);
    if (!slot)
        return SQ_ERROR;
    *typetag = *slot;
    return SQ_OK;
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
    if (SQ_FAILED(sq_getobjtypetag(&v->StackGet(idx), typetag)))
        return Fail(v, "invalid object type");
    return SQ_OK;
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
    // Other types are ignored without an error, and sq_getreleasehook gives null for them.
    if (SQRELEASEHOOK* slot = ReleaseHookSlot(v->StackGet(idx)))
        *slot = hook;
}

SQRELEASEHOOK sq_getreleasehook(HSQUIRRELVM v, SQInteger idx) {
    SQRELEASEHOOK* slot = ReleaseHookSlot(v->StackGet(idx));
    return slot ? *slot : nullptr;
}

SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger* nparams, SQInteger* nfreevars) {
    const SQObjectPtr& o = v->StackGet(idx);
    if (o._type == OT_CLOSURE) {
        CSqClosure* c = AsClosure(o);
        *nparams = c->Proto()->_nparams;
        *nfreevars = static_cast<SQInteger>(c->_outervalues.size());
        return SQ_OK;
    }
    if (o._type == OT_NATIVECLOSURE) {
        *nparams = AsNative(o)->_nparamscheck;
        *nfreevars = static_cast<SQInteger>(AsNative(o)->_outervalues.size());
        return SQ_OK;
    }
    return Fail(v, "closure expected");
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    if (o._type == OT_CLOSURE)
        v->Push(AsClosure(o)->Proto()->_name);
    else if (o._type == OT_NATIVECLOSURE)
        v->Push(AsNative(o)->_name);
    else
        return Fail(v, "closure expected");
    return SQ_OK;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
    const SQObjectPtr& o = v->StackGet(idx);
    if (o._type != OT_NATIVECLOSURE)
        return Fail(v, "native closure expected");
    // A null name is stored as the empty string.
    AsNative(o)->_name = v->_ss->Str(name ? name : "");
    return SQ_OK;
}

SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi) {
    const SQCallInfo* ci = v->FrameAt(level);
    // No frame at that level, or a native frame, gives SQ_ERROR without raising an error.
    if (!ci || !ci->_closure)
        return SQ_ERROR;
    CSqFunctionProto* p = ci->_closure->Proto();
    fi->funcid = p;
    // A name or source missing from the prototype shows as "unknown".
    fi->name = p->_name._type == OT_STRING ? StrOf(p->_name) : "unknown";
    fi->source = p->_sourcename._type == OT_STRING ? StrOf(p->_sourcename) : "unknown";
    fi->line = p->_line;
    return SQ_OK;
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
    const SQObjectPtr& o = v->StackGet(idx);
    if (o._type != OT_INSTANCE)
        return Fail(v, "the object is not a class instance");
    AsInstance(o)->_userpointer = p;
    return SQ_OK;
}

SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
    const SQObjectPtr& o = v->StackGet(idx);
    if (o._type != OT_INSTANCE)
        return Fail(v, "the object is not a class instance");
    CSqInstance* inst = AsInstance(o);
    // With a tag, the instance's class or any class up its base chain must carry that tag. A null
    // tag skips the check.
    if (typetag) {
        bool found = false;
        for (CSqClass* c = inst->Class(); c; c = c->Base()) {
            if (c->_typetag == typetag) {
                found = true;
                break;
            }
        }
        if (!found)
            return Fail(v, "invalid type tag");
    }
    *p = inst->_userpointer;
    return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
    SQObjectPtr o;
    CSqClass* c = ClassAt(v, idx, o);
    if (!c)
        return SQ_ERROR;
    // Refused once the class is locked; negative sizes become 0.
    if (c->_locked)
        return Fail(v, "the class is locked");
    c->_udsize = udsize < 0 ? 0 : udsize;
    return SQ_OK;
}

SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
    CSqClass* base = nullptr;
    SQObjectPtr baseobj;
    if (hasbase) {
        baseobj = v->Top();
        // The base is popped only when it is a class. On failure it stays on the stack.
        if (baseobj._type != OT_CLASS)
            return Fail(v, "invalid base type");
        base = AsClass(baseobj);
        v->Pop();
    }
    v->Push(SQObjectPtr(CSqClass::Create(v->_ss, base)));
    return SQ_OK;
}

SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o;
    CSqClass* c = ClassAt(v, idx, o);
    if (!c)
        return SQ_ERROR;
    // The instance is pushed above the class, which stays at idx.
    v->Push(SQObjectPtr(c->CreateInstance()));
    return SQ_OK;
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o;
    CSqClass* c = ClassAt(v, idx, o);
    if (!c)
        return SQ_ERROR;
    SQObjectPtr key = v->StackGet(-2);
    SQObjectPtr val = v->StackGet(-1);
    // Key and value are popped before the lookup, so they are gone even when the call fails. On
    // success the previous attributes are pushed.
    v->Pop(2);
    SQObjectPtr old;
    if (!c->GetAttributes(key, old) || !c->SetAttributes(key, val))
        return Fail(v, "wrong index");
    v->Push(old);
    return SQ_OK;
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o;
    CSqClass* c = ClassAt(v, idx, o);
    if (!c)
        return SQ_ERROR;
    SQObjectPtr key = v->StackGet(-1);
    // The key is popped whether or not it names an attribute.
    v->Pop();
    SQObjectPtr attrs;
    if (!c->GetAttributes(key, attrs))
        return Fail(v, "wrong index");
    v->Push(attrs);
    return SQ_OK;
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    if (o._type != OT_INSTANCE)
        return Fail(v, "the object is not a class instance");
    // Pushes the class object itself, not a copy.
    v->Push(AsInstance(o)->_class);
    return SQ_OK;
}

void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    // The value at idx stays; the weak reference goes above it.
    v->Push(MakeWeakRefObj(o));
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
    const SQObjectPtr* d = v->_ss->DefaultDelegate(t);
    if (!d)
        return Fail(v, "the type doesn't have a default delegate");
    v->Push(*d);
    return SQ_OK;
}

SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, SQMemberHandle* handle) {
    SQObjectPtr o;
    CSqClass* c = ClassAt(v, idx, o);
    if (!c)
        return SQ_ERROR;
    SQObjectPtr key = v->StackGet(-1);
    v->Pop();
    SQObjectPtr* ref = c->MemberRef(key);
    if (!ref)
        return Fail(v, "wrong index");
    // A field gets a non-static handle that reads values; a method gets a static handle that reads
    // the class's method table.
    handle->_static = MemberIsField(AsInt(*ref)) ? SQFalse : SQTrue;
    handle->_index = MemberIndex(AsInt(*ref));
    return SQ_OK;
}

namespace {
SQObjectPtr* MemberByHandle(HSQUIRRELVM v, SQInteger idx, const SQMemberHandle* handle) {
    const SQObjectPtr& o = v->StackGet(idx);
    size_t i = static_cast<size_t>(handle->_index);
    // A negative index is refused before the converted index is used.
    if (handle->_index < 0)
        return nullptr;
    if (o._type == OT_INSTANCE) {
        CSqInstance* inst = AsInstance(o);
        if (handle->_static) {
            // On an instance, a static handle reads its class's methods, and a field handle reads
            // the instance's own values.
            auto& m = inst->Class()->_methods;
            return i < m.size() ? &m[i].val : nullptr;
        }
        return i < inst->_values.size() ? &inst->_values[i] : nullptr;
    }
    if (o._type == OT_CLASS) {
        CSqClass* c = AsClass(o);
        // On a class, a field handle reads _defaultvalues instead of instance values.
        auto& vec = handle->_static ? c->_methods : c->_defaultvalues;
        return i < vec.size() ? &vec[i].val : nullptr;
    }
    return nullptr;
}
} // namespace

SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const SQMemberHandle* handle) {
    SQObjectPtr* p = MemberByHandle(v, idx, handle);
    // A handle whose index is out of range for the object, or an object that is neither instance
    // nor class, gives "wrong handle".
    if (!p)
        return Fail(v, "wrong handle");
    SQObjectPtr val = *p;
    v->Push(val);
    return SQ_OK;
}

SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const SQMemberHandle* handle) {
    SQObjectPtr* p = MemberByHandle(v, idx, handle);
    if (!p)
        return Fail(v, "wrong handle");
    *p = v->StackGet(-1);
    v->Pop();
    return SQ_OK;
}

// ---------------------------------------------------------------- object manipulation

void sq_pushroottable(HSQUIRRELVM v) { v->Push(SQObjectPtr(v->_roottable)); }
void sq_pushregistrytable(HSQUIRRELVM v) { v->Push(SQObjectPtr(v->_ss->_registry)); }
void sq_pushconsttable(HSQUIRRELVM v) { v->Push(SQObjectPtr(v->_ss->_consts)); }

SQRESULT sq_setroottable(HSQUIRRELVM v) {
    SQObjectPtr o = v->Top();
    // A null root table is accepted; closures compiled afterwards then get no root.
    if (o._type != OT_TABLE && o._type != OT_NULL)
        return Fail(v, "invalid type");
    v->_roottable = o;
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr o = v->Top();
    // Unlike the root table, the constant table must be a table.
    if (o._type != OT_TABLE)
        return Fail(v, "invalid type, expected table");
    v->_ss->_consts = o;
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    // Key and value are the top two values; a frame holding fewer than three values is refused.
    if (sq_gettop(v) < 3)
        return Fail(v, "not enough parameters in the stack");
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr key = v->StackGet(-2);
    SQObjectPtr val = v->StackGet(-1);
    v->Pop(2);
    return v->NewSlot(self, key, val, bstatic != 0) ? SQ_OK : SQ_ERROR;
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr key = v->StackGet(-1);
    // The key is popped before the delete, so it is gone even when the delete fails.
    v->Pop();
    SQObjectPtr res;
    if (!v->DeleteSlot(self, key, res))
        return SQ_ERROR;
    if (pushval)
        v->Push(res);
    return SQ_OK;
}

SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr key = v->StackGet(-2);
    SQObjectPtr val = v->StackGet(-1);
    v->Pop(2);
    // Key and value are popped before Set runs, so they are gone whether or not it succeeds.
    return v->Set(self, key, val, 0) ? SQ_OK : SQ_ERROR;
}

namespace {
// Replaces the key on top with what the object at idx holds under it.
SQRESULT GetToTop(HSQUIRRELVM v, SQInteger idx, int flags) {
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr key = v->StackGet(-1);
    v->Pop();
    SQObjectPtr res;
    // On failure the key is already popped and nothing is pushed.
    if (!v->Get(self, key, res, flags))
        return SQ_ERROR;
    v->Push(res);
    return SQ_OK;
}

// Adds the member key, value, attributes (the top three) to the class at idx.
SQRESULT NewMemberFromTop(HSQUIRRELVM v, SQInteger idx, SQBool bstatic, bool raw) {
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr key = v->StackGet(-3);
    SQObjectPtr val = v->StackGet(-2);
    SQObjectPtr attrs = v->StackGet(-1);
    v->Pop(3);
    // Key, value and attributes are popped before NewMember runs, whatever its result.
    return v->NewMember(self, key, val, attrs, bstatic != 0, raw) ? SQ_OK : SQ_ERROR;
}
} // namespace

SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) { return GetToTop(v, idx, 0); }
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) { return GetToTop(v, idx, GET_RAW); }

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr key = v->StackGet(-2);
    SQObjectPtr val = v->StackGet(-1);
    v->Pop(2);
    // Null keys are refused for every target, after the key and value have been popped.
    if (key._type == OT_NULL)
        return Fail(v, "null key");
    switch (self._type) {
    case OT_TABLE:
        AsTable(self)->NewSlot(key, val);
        return SQ_OK;
    case OT_CLASS:
        AsClass(self)->NewSlot(key, val, false); // refused members are ignored, as the language does
        return SQ_OK;
    case OT_INSTANCE:
    case OT_ARRAY:
        // Instances and arrays go through Set with GET_RAW; tables and classes add slots directly.
        return v->Set(self, key, val, GET_RAW) ? SQ_OK : SQ_ERROR;
    default:
        return Fail(v, "rawset works only on array/table/class and instance");
    }
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr key = v->StackGet(-1);
    v->Pop();
    if (self._type != OT_TABLE)
        return Fail(v, "rawdeleteslot works only on tables");
    SQObjectPtr res;
    // A key that isn't present is not an error.
    AsTable(self)->Remove(key, &res);
    if (pushval)
        v->Push(res);
    return SQ_OK;
}

SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    return NewMemberFromTop(v, idx, bstatic, false);
}
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    return NewMemberFromTop(v, idx, bstatic, true);
}

SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr arr;
    auto* vals = ArrayAt(v, idx, arr);
    if (!vals)
        return SQ_ERROR;
    // The value on top is copied into the array, then popped.
    vals->push_back(v->StackGet(-1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr arr;
    auto* vals = ArrayAt(v, idx, arr);
    if (!vals)
        return SQ_ERROR;
    if (vals->empty())
        return Fail(v, "empty array");
    // The value is moved out before pop_back, so it outlives its slot.
    SQObjectPtr last = std::move(vals->back());
    vals->pop_back();
    if (pushval)
        v->Push(last);
    return SQ_OK;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
    SQObjectPtr arr;
    auto* vals = ArrayAt(v, idx, arr);
    if (!vals)
        return SQ_ERROR;
    if (newsize < 0)
        return Fail(v, "negative size");
    if (newsize > kMaxArrayApiSize)
        return Fail(v, "size too big");
    // Growing fills the new slots with null; shrinking drops the values at the end.
    vals->resize(static_cast<size_t>(newsize));
    return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr arr;
    auto* vals = ArrayAt(v, idx, arr);
    if (!vals)
        return SQ_ERROR;
    std::reverse(vals->begin(), vals->end());
    return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
    SQObjectPtr arr;
    auto* found = ArrayAt(v, idx, arr);
    if (!found)
        return SQ_ERROR;
    auto& vals = *found;
    // Valid indexes run from 0 to size - 1. sq_arrayinsert below also accepts size, which appends.
    if (itemidx < 0 || itemidx >= static_cast<SQInteger>(vals.size()))
        return Fail(v, "index out of range");
    vals.erase(vals.begin() + itemidx);
    return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
    SQObjectPtr arr;
    auto* found = ArrayAt(v, idx, arr);
    if (!found)
        return SQ_ERROR;
    auto& vals = *found;
    if (destpos < 0 || destpos > static_cast<SQInteger>(vals.size()))
        return Fail(v, "index out of range");
    vals.insert(vals.begin() + destpos, v->StackGet(-1));
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr d = v->StackGet(-1);
    // Null removes the delegate, and a table delegate that would form a cycle is refused. On any
    // failure the delegate stays on the stack.
    if (d._type != OT_TABLE && d._type != OT_NULL)
        return Fail(v, "only tables can be delegates");
    if (self._type == OT_TABLE) {
        if (!AsTable(self)->SetDelegate(d._type == OT_TABLE ? AsTable(d) : nullptr))
            return Fail(v, "delagate cycle"); // sic: scripts see this spelling
    } else if (self._type == OT_USERDATA) {
        // User data takes the delegate without a cycle check.
        self._unVal.pUserData->_delegate = d;
    } else {
        return Fail(v, "wrong type");
    }
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = v->StackGet(idx);
    if (self._type == OT_TABLE)
        v->Push(AsTable(self)->_delegate);
    else if (self._type == OT_USERDATA)
        v->Push(self._unVal.pUserData->_delegate);
    else
        return Fail(v, "wrong type");
    return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) { return PushOperation(v, idx, &CSqVM::Clone); }

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = v->StackGet(idx);
    SQObjectPtr val = v->StackGet(-1);
    if (self._type == OT_CLOSURE) {
        auto& outs = AsClosure(self)->_outervalues;
        // A script closure's value is written through its outer's value pointer rather than by
        // replacing the outer; a native closure's own slot is replaced.
        if (nval >= outs.size())
            return Fail(v, "invalid free var index");
        *outs[nval]._unVal.pOuter->_valptr = val;
    } else if (self._type == OT_NATIVECLOSURE) {
        auto& outs = AsNative(self)->_outervalues;
        if (nval >= outs.size())
            return Fail(v, "invalid free var index");
        outs[nval] = val;
    } else {
        return Fail(v, "closure expected");
    }
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr obj = v->StackGet(idx);
    SQObjectPtr iter = v->StackGet(-1);
    SQObjectPtr key, val;
    bool done = false;
    // Generators are refused with an error.
    if (obj._type == OT_GENERATOR)
        return Fail(v, "cannot iterate a generator from native code");
    // SQ_ERROR with no error raised also marks the end of iteration, so callers loop while the
    // call succeeds.
    if (!v->IterNext(obj, iter, key, val, done) || done)
        return SQ_ERROR;
    // The iterator on top is updated in place, then the key and the value are pushed above it.
    v->StackGet(-1) = iter;
    v->Push(key);
    v->Push(val);
    return SQ_OK;
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    if (o._type != OT_WEAKREF)
        return Fail(v, "the object must be a weakref");
    v->Push(o._unVal.pWeakRef->_obj);
    return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = v->StackGet(idx);
    if (o._type == OT_TABLE)
        AsTable(o)->Clear();
    else if (o._type == OT_ARRAY)
        AsArray(o)->_values.clear();
    else
        return Fail(v, "clear only works on table and array");
    return SQ_OK;
}

// ---------------------------------------------------------------- calls

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
    // params counts this and the arguments, and the function sits in the slot just below them.
    // sqrun pushes the root table and two strings and calls with params 3.
    SQInteger base = v->_top - params;
    if (params < 1 || base - 1 < v->_stackbase)
        return Fail(v, "not enough parameters on the stack");
    SQObjectPtr fn = v->_stack[static_cast<size_t>(base - 1)];
    SQObjectPtr res;
    bool ok = v->Call(fn, params, base, res, raiseerror != 0);
    // The parameters are cleared down to base whether the call succeeded or not. The function
    // itself stays for the caller to pop.
    while (v->_top > base)
        v->_stack[static_cast<size_t>(--v->_top)].Null();
    if (!ok)
        return SQ_ERROR;
    if (retval)
        v->Push(res);
    return SQ_OK;
}

SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
    SQObjectPtr g = v->Top();
    // The generator stays on top, and the result is pushed above it.
    if (g._type != OT_GENERATOR)
        return Fail(v, "only generators can be resumed");
    SQObjectPtr res;
    if (!v->Resume(g._unVal.pGenerator, res)) {
        // The handler runs only when the error has not already been reported, so it is not called
        // twice.
        if (raiseerror && !v->_errorReported) {
            SQObjectPtr err = v->_lasterror;
            v->CallErrorHandler(err);
        }
        return SQ_ERROR;
    }
    if (retval)
        v->Push(res);
    return SQ_OK;
}

const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
    if (level >= v->_callstack.size())
        return nullptr;
    const SQCallInfo* ci = v->FrameAt(static_cast<SQInteger>(level));
    if (!ci->_closure)
        return nullptr;
    CSqFunctionProto* p = ci->_closure->Proto();
    size_t pc = ci->Pc();
    SQUnsignedInteger n = 0;
    for (auto& lv : p->_localvarinfos) {
        // Only locals live at the frame's current pc are counted, in _localvarinfos order. idx
        // picks one of them, whose value is pushed and whose name is returned.
        if (lv.startpc <= pc && pc < lv.endpc) {
            if (n++ == idx) {
                SQObjectPtr val = v->_stack[static_cast<size_t>(ci->_base + lv.reg)];
                v->Push(val);
                return StrOf(lv.name);
            }
        }
    }
    return nullptr;
}

SQRESULT sq_getcallee(HSQUIRRELVM v) {
    if (v->_callstack.empty())
        return Fail(v, "no closure in the calls stack");
    const SQCallInfo& ci = v->_callstack.back();
    // A frame with no script closure pushes its native closure.
    if (ci._closure)
        v->Push(SQObjectPtr(ci._closure));
    else
        v->Push(SQObjectPtr(ci._native));
    return SQ_OK;
}

const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = v->StackGet(idx);
    if (self._type == OT_CLOSURE) {
        CSqClosure* c = AsClosure(self);
        CSqFunctionProto* p = c->Proto();
        if (nval >= c->_outervalues.size())
            return nullptr;
        v->Push(*c->_outervalues[nval]._unVal.pOuter->_valptr);
        return StrOf(p->_outervalues[nval].name);
    }
    if (self._type == OT_NATIVECLOSURE) {
        auto& outs = AsNative(self)->_outervalues;
        if (nval >= outs.size())
            return nullptr;
        v->Push(outs[nval]);
        // Native free variables have no names. The empty string tells them apart from a bad index,
        // which gives null.
        return "";
    }
    return nullptr;
}

SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
    // The error is only recorded, with _errorReported cleared so that a later check such as the
    // one in sq_resume treats it as not yet reported.
    v->_lasterror = v->_ss->Str(err ? err : "");
    v->_errorReported = false;
    return SQ_ERROR;
}

SQRESULT sq_throwobject(HSQUIRRELVM v) {
    // Like sq_throwerror, but the thrown value is the object on top, which is popped.
    v->_lasterror = v->Top();
    v->_errorReported = false;
    v->Pop();
    return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) { v->_lasterror.Null(); }
void sq_getlasterror(HSQUIRRELVM v) { v->Push(SQObjectPtr(v->_lasterror)); }

SQRESULT sq_tailcall(HSQUIRRELVM v, SQInteger nparams) {
    // Errors are not raised here (raiseerror is false). On success the result has been pushed and
    // 1 is returned.
    if (SQ_FAILED(sq_call(v, nparams, SQTrue, SQFalse)))
        return SQ_ERROR;
    return 1;
}

// ---------------------------------------------------------------- raw objects

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
    // The object is copied out as a plain handle. sq_addref keeps it alive after its stack slot
    // changes.
    if (!v->ValidIndex(idx))
        return Fail(v, "invalid stack index");
    *po = v->StackGet(idx);
    return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { v->Push(SQObjectPtr(obj)); }

void sq_addref(HSQUIRRELVM v, HSQOBJECT* po) { v->_ss->AddRef(*po); }

SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po) { return v->_ss->Release(*po) ? SQTrue : SQFalse; }

SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po) { return v->_ss->RefCountOf(*po); }

SQUnsignedInteger sq_getvmrefcount(HSQUIRRELVM, const HSQOBJECT* po) {
    // Reads the object's own count; values that are not reference counted give 0.
    return IsRefCounted(po->_type) ? po->_unVal.pRefCounted->_uiRef : 0;
}

void sq_resetobject(HSQOBJECT* po) {
    po->_type = OT_NULL;
    // The handle becomes null without releasing what it held.
    po->_unVal.raw = 0;
}

const SQChar* sq_objtostring(const HSQOBJECT* o) { return o->_type == OT_STRING ? StrOf(*o) : nullptr; }
SQBool sq_objtobool(const HSQOBJECT* o) { return IsFalse(*o) ? SQFalse : SQTrue; }
// Non-numeric values give 0, just as non-strings give null from sq_objtostring.
SQInteger sq_objtointeger(const HSQOBJECT* o) { return IsNumeric(*o) ? ToInteger(*o) : 0; }
SQFloat sq_objtofloat(const HSQOBJECT* o) { return IsNumeric(*o) ? ToFloat(*o) : 0; }
SQUserPointer sq_objtouserpointer(const HSQOBJECT* o) {
    return o->_type == OT_USERPOINTER ? o->_unVal.pUserPointer : nullptr;
}

// ---------------------------------------------------------------- garbage collection and debugging

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return v->_ss->CollectGarbage(v); }

SQRESULT sq_resurrectunreachable(HSQUIRRELVM v) {
    // Pushes whatever ResurrectUnreachable returns.
    v->Push(v->_ss->ResurrectUnreachable(v));
    return SQ_OK;
}

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
    return v->StackInfos(level, *si) ? SQ_OK : SQ_ERROR;
}

void sq_setdebughook(HSQUIRRELVM v) {
    SQObjectPtr o = v->Top();
    // As with sq_seterrorhandler, other values are dropped and the top is always popped.
    if (IsCallable(o) || o._type == OT_NULL)
        v->_debughook = o;
    v->Pop();
}

// The native hook is stored per machine, apart from the script hook set by sq_setdebughook.
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook) { v->_nativedebughook = hook; }
