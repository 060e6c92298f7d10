/*
 * Runs scripts: calls made by the host, the bytecode loop and what it calls into, generators,
 * native functions, errors and their traps. A host call goes through Call, CallUnguarded and
 * StartCall, which pushes a frame, then ExecuteOutermost and ExecuteGuarded into Execute. Execute
 * dispatches opcodes through computed gotos, enters script calls by pushing frames in the same
 * loop and leaves to C++ for natives, metamethods and hooks. Any of these may grow _stack and move
 * it, so handlers save ip before and reload their register pointer after. LiveRanges decides which
 * stack slots are live, for both ClearDeadSlots and Mark.
 */
#include "SqVM.h"

#include <cmath>
#include <new>

namespace Squirrel {

namespace {

// At most 2^22 (4,194,304) slots per machine; GrowStack refuses anything larger.
constexpr SQInteger kMaxStackSize = SQInteger(1) << 22;
// Bounds nested C++ entries into script code, counted in the shared state across all of its
// machines.
constexpr int32_t kMaxNativeDepth = 100;
// Slots a native gets above its arguments and outer values for its own pushes.
constexpr SQInteger kNativeStackReserve = 20;

// Built from the same SQ_OPCODES list as the dispatch tables in Execute; the assert checks that
// entry i is opcode i and that every opcode is listed, since those tables are indexed by the
// opcode value.
constexpr eSqOp kOpOrder[] = {
#define SQ_OP_ORDER(name) OP_##name,
    SQ_OPCODES(SQ_OP_ORDER)
#undef SQ_OP_ORDER
};
constexpr bool OpOrderMatches() {
    for (size_t i = 0; i < sizeof(kOpOrder) / sizeof(kOpOrder[0]); ++i)
        if (kOpOrder[i] != static_cast<eSqOp>(i))
            return false;
    return sizeof(kOpOrder) / sizeof(kOpOrder[0]) == OP_COUNT;
}
static_assert(OpOrderMatches(), "SQ_OPCODES must list the opcodes in enum order");

// Done in uint64_t so overflow is defined and wraps in two's complement: WrapAdd(INT64_MAX, 1)
// gives INT64_MIN.
inline SQInteger WrapAdd(SQInteger a, SQInteger b) {
    return static_cast<SQInteger>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline SQInteger WrapSub(SQInteger a, SQInteger b) {
    return static_cast<SQInteger>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline SQInteger WrapMul(SQInteger a, SQInteger b) {
    return static_cast<SQInteger>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The reads the bytecode loop answers without a call: a table's own slot, an instance's member and, where
// asked, an array element by integer index. Everything else (delegates, metamethods, errors) goes to Get.
template <bool kArrays>
SQ_HOT inline bool ReadFast(const SQObjectPtr& o, const SQObjectPtr& k, SQObjectPtr& dst) {
    // A key found in the table itself is answered here; a missing one goes to Get, which consults
    // delegates.
    if (o._type == OT_TABLE) {
        if (SQObjectPtr* p = AsTable(o)->Find(k)) {
            AssignDeref(dst, *p);
            return true;
        }
    } else if (o._type == OT_INSTANCE) {
        bool field;
        // `field` tells an instance's field apart from a method or static slot.
        if (SQObjectPtr* p = AsInstance(o)->MemberSlot(k, field)) {
            // a method or static slot is read as it is stored
            if (field)
                AssignDeref(dst, *p);
            else
                dst = *p;
            return true;
        }
    } else if (kArrays && o._type == OT_ARRAY && k._type == OT_INTEGER) {
        CSqArray* arr = AsArray(o);
        SQInteger idx = AsInt(k);
        // Negative or too large indices fall through to Get.
        if (idx >= 0 && idx < arr->Size()) {
            AssignDeref(dst, arr->_values[static_cast<size_t>(idx)]);
            return true;
        }
    }
    return false;
}

struct CNativeDepthGuard {
    explicit CNativeDepthGuard(CSqSharedState* ss) : _ss(ss) { ++_ss->_nativeDepth; }
    ~CNativeDepthGuard() {
        // a script stopped by its budget is stopped until control is back in the host
        if (--_ss->_nativeDepth == 0)
            _ss->_aborting = false;
    }
    CSqSharedState* _ss;
};

} // namespace

CSqVM::CSqVM(CSqSharedState* ss) : CSqCollectable(ss) {}

// Generators of frames still on the call stack die with the machine.
CSqVM::~CSqVM() {
    // closures that captured locals of this machine keep the values
    CloseOuters(0);
    for (auto& ci : _callstack)
        if (ci._generator)
            ci._generator->Kill();
}

void CSqVM::Init(CSqVM* friendvm, SQInteger stacksize) {
    // Each machine starts with a full budget interval.
    _budgetLeft = _ss->_budgetInterval;
    // The stack gets at least 16 slots whatever size is asked for.
    _stack.resize(static_cast<size_t>(std::max<SQInteger>(stacksize, 16)));
    _callstack.reserve(16);
    // A friend machine shares its root table, error handler, foreign pointer and call-depth limit;
    // a machine without one gets a new root table.
    if (friendvm) {
        _roottable = friendvm->_roottable;
        _errorhandler = friendvm->_errorhandler;
        _foreignptr = friendvm->_foreignptr;
        _maxCallDepth = friendvm->_maxCallDepth;
    } else {
        _roottable = SQObjectPtr(CSqTable::Create(_ss, 0));
    }
}

// Ranges are half-open [from, to) in stack slots: ClearDeadSlots nulls what lies outside them and
// Mark marks only what lies inside.
void CSqVM::LiveRanges(std::vector<std::pair<SQInteger, SQInteger>>& ranges) const {
    ranges.clear();
    // With no frame, every slot below _top is live.
    if (_callstack.empty()) {
        ranges.emplace_back(0, _top);
        return;
    }
    // Slots below the first frame's base belong to the host.
    ranges.emplace_back(0, _callstack[0]._base);
    // A frame that waits in a call only needs its registers up to the call's last argument: the ones
    // above hold temporaries of finished statements, which must not keep garbage alive.
    for (size_t i = 0; i < _callstack.size(); ++i) {
        const SQCallInfo& ci = _callstack[i];
        // The slot just below each base holds the callee, or the generator of a resumed generator.
        ranges.emplace_back(ci._base - 1, ci._base);
        SQInteger end;
        // The innermost frame keeps everything up to the higher of _top and its own top.
        if (i + 1 == _callstack.size()) {
            end = std::max(_top, ci._top);
        } else if (ci._closure) {
            end = ci._top;
            const SQInstruction* code = ci._closure->Proto()->_code.data();
            // ip points past the instruction being run, so ip[-1] is the pending call; while ip is
            // still at the start nothing has run and the whole frame stays live.
            if (ci._ip > code) {
                const SQInstruction& at = ci._ip[-1];
                // Example: a CALL with a = 3 and b = 2 has its callee in R[3] and arguments in
                // R[4] and R[5], so the range ends at base + 6 and the registers above are dead.
                if (at.op == OP_CALL || at.op == OP_TAILCALL)
                    end = ci._base + at.a + at.b + 1;
            }
        } else {
            // A native frame keeps its slots up to the next frame's base.
            end = _callstack[i + 1]._base;
        }
        ranges.emplace_back(ci._base, end);
    }
}

void CSqVM::ClearDeadSlots() {
    std::vector<std::pair<SQInteger, SQInteger>> ranges;
    LiveRanges(ranges);
    const SQInteger size = static_cast<SQInteger>(_stack.size());
    // Clearing reaches up to the highest top of the machine or any frame, clipped to the stack's
    // size; slots above are left alone.
    SQInteger high = _top;
    for (auto& ci : _callstack)
        high = std::max(high, ci._top);
    high = std::min(high, size);
    std::vector<bool> live(static_cast<size_t>(high), false);
    for (auto [from, to] : ranges)
        for (SQInteger i = std::max<SQInteger>(from, 0); i < std::min(to, high); ++i)
            live[static_cast<size_t>(i)] = true;
    for (SQInteger i = 0; i < high; ++i)
        if (!live[static_cast<size_t>(i)])
            _stack[static_cast<size_t>(i)].Null();
}

void CSqVM::Mark(CSqGC& gc) {
    std::vector<std::pair<SQInteger, SQInteger>> ranges;
    LiveRanges(ranges);
    const SQInteger size = static_cast<SQInteger>(_stack.size());
    // Ranges may reach below 0 or past the stack, so each is clipped.
    for (auto [from, to] : ranges)
        for (SQInteger i = std::max<SQInteger>(from, 0); i < std::min(to, size); ++i)
            gc.MarkObject(_stack[static_cast<size_t>(i)]);
    // open outers are held by this machine until their frames end, whether or not a closure still uses them
    for (CSqOuter* o = _openouters; o; o = o->_nextOpen)
        gc.MarkCollectable(o);
    gc.MarkObject(_roottable);
    gc.MarkObject(_lasterror);
    gc.MarkObject(_errorhandler);
    gc.MarkObject(_debughook);
}

void CSqVM::Finalize() {
    // an unreachable machine: its outers lose their link to the stack without keeping values
    while (_openouters) {
        CSqOuter* o = _openouters;
        _openouters = o->_nextOpen;
        o->_nextOpen = nullptr;
        o->_valptr = &o->_value;
        ReleaseObj(o);
    }
    for (auto& ci : _callstack)
        if (ci._generator)
            ci._generator->Kill();
    _callstack.clear();
    _traps.clear();
    // Every slot is nulled, not only the live ones, and the machine is left idle with no frames,
    // traps or suspension.
    for (auto& s : _stack)
        s.Null();
    _top = 0;
    _stackbase = 0;
    _suspended = false;
    _roottable.Null();
    _lasterror.Null();
    _errorhandler.Null();
    _debughook.Null();
}

bool CSqVM::GrowStack(SQInteger size) {
    // A size over kMaxStackSize is refused and the stack is left as it was.
    if (size > kMaxStackSize)
        return false;
    // Grows to at least size + 16 and at least twice the current size, capped at the maximum: from
    // 64 slots a request for 100 gives 128.
    SQInteger newsize = std::min(std::max(size + 16, static_cast<SQInteger>(_stack.size()) * 2), kMaxStackSize);
    _stack.resize(static_cast<size_t>(newsize));
    // resize may move the slots, so every open outer is pointed at its slot again.
    for (CSqOuter* o = _openouters; o; o = o->_nextOpen)
        o->_valptr = &_stack[static_cast<size_t>(o->_idx)];
    return true;
}

void CSqVM::Remove(SQInteger idx) {
    // An invalid index is ignored; otherwise the slots above shift down by one and the freed top
    // slot is nulled.
    if (!ValidIndex(idx))
        return;
    SQInteger abs = AbsIndex(idx);
    for (SQInteger i = abs; i + 1 < _top; ++i)
        _stack[static_cast<size_t>(i)] = std::move(_stack[static_cast<size_t>(i + 1)]);
    _stack[static_cast<size_t>(--_top)].Null();
}

CSqOuter* CSqVM::FindOuter(SQInteger stackIndex) {
    // The open list is kept in descending stack index, so the walk stops at the first outer at or
    // below the index.
    CSqOuter** pp = &_openouters;
    while (*pp && (*pp)->_idx > stackIndex)
        pp = &(*pp)->_nextOpen;
    // A local captured twice shares one outer, so closures made over it see each other's writes.
    if (*pp && (*pp)->_idx == stackIndex)
        return *pp;
    CSqOuter* o = new CSqOuter(_ss);
    AddRefObj(o); // held by the open list until closed
    o->_idx = stackIndex;
    o->_valptr = &_stack[static_cast<size_t>(stackIndex)];
    // Inserting here keeps the order CloseOuters relies on to stop at the first outer below its
    // index.
    o->_nextOpen = *pp;
    *pp = o;
    return o;
}

void CSqVM::CloseOuters(SQInteger fromIndex) {
    // Closes every open outer at or above fromIndex, highest first; each copies the slot's current
    // value into itself before the list's reference goes.
    while (_openouters && _openouters->_idx >= fromIndex) {
        CSqOuter* o = _openouters;
        _openouters = o->_nextOpen;
        o->_nextOpen = nullptr;
        o->_value = *o->_valptr;
        o->_valptr = &o->_value;
        ReleaseObj(o);
    }
}

SQObjectPtr CSqVM::CurrentRoot() const {
    // The innermost script frame decides: its closure's root when that is a weak reference to a
    // live table, otherwise the machine's root table. Native frames are skipped.
    for (size_t i = _callstack.size(); i-- > 0;) {
        const SQCallInfo& ci = _callstack[i];
        if (ci._closure) {
            const SQObjectPtr& r = ci._closure->_root;
            if (r._type == OT_WEAKREF && r._unVal.pWeakRef->_obj._type == OT_TABLE)
                return SQObjectPtr(r._unVal.pWeakRef->_obj);
            break;
        }
    }
    return _roottable;
}

SQInteger CSqVM::State() const {
    if (_suspended)
        return SQ_VMSTATE_SUSPENDED;
    if (!_callstack.empty() || _execDepth > 0)
        return SQ_VMSTATE_RUNNING;
    return SQ_VMSTATE_IDLE;
}

// ---------------------------------------------------------------- errors

bool CSqVM::RaiseError(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    // vsnprintf cuts the message to 511 bytes.
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    _lasterror = _ss->Str(buf);
    // A new error has not reached the error handler yet; the false result lets callers write
    // return RaiseError(...).
    _errorReported = false;
    return false;
}

bool CSqVM::RaiseErrorObj(const SQObject& o) {
    _lasterror = o;
    _errorReported = false;
    return false;
}

std::string KeyText(const SQObject& key) {
    char buf[64];
    switch (key._type) {
    // String keys are cut to their first 50 bytes; types other than string and number show their
    // type name.
    case OT_STRING: return std::string(AsString(key)->View().substr(0, 50));
    case OT_INTEGER: snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(AsInt(key))); return buf;
    case OT_FLOAT: snprintf(buf, sizeof(buf), "%.14g", static_cast<double>(AsFloat(key))); return buf;
    default: return TypeName(key._type);
    }
}

bool CSqVM::RaiseIndexError(const SQObject& key) {
    return RaiseError("the index '%s' does not exist", KeyText(key).c_str());
}

void CSqVM::CallErrorHandler(const SQObjectPtr& error) {
    // Only a closure or native handler is called; anything else leaves the error unreported here.
    if (_errorhandler._type != OT_CLOSURE && _errorhandler._type != OT_NATIVECLOSURE)
        return;
    // The handler's own errors would replace _lasterror, so it is saved and put back. The error is
    // marked reported before the call and again after, since any error raised inside the handler
    // clears the flag.
    SQObjectPtr saved = _lasterror;
    SQObjectPtr handler = _errorhandler;
    SQObjectPtr args[2] = {_roottable, error};
    SQObjectPtr dummy;
    _errorReported = true;
    CallWith(handler, args, 2, dummy, false);
    _lasterror = saved;
    _errorReported = true;
}

void CSqVM::CallDebugHook(SQInteger type, const SQCallInfo& ci, SQInteger line) {
    // Hooks never nest, and native frames have no line to report.
    if (_inDebugHook || !ci._closure)
        return;
    CSqFunctionProto* p = ci._closure->Proto();
    _inDebugHook = true;
    // A native hook takes precedence over a script hook, which receives the root table, the event
    // type, the source name, the line and the function name.
    if (_nativedebughook) {
        _nativedebughook(this, type, p->_sourcename._type == OT_STRING ? StrOf(p->_sourcename) : nullptr, line,
                         p->_name._type == OT_STRING ? StrOf(p->_name) : nullptr);
    } else if (_debughook._type == OT_CLOSURE || _debughook._type == OT_NATIVECLOSURE) {
        SQObjectPtr saved = _lasterror;
        SQObjectPtr hook = _debughook;
        SQObjectPtr args[5] = {_roottable, SQObjectPtr::Integer(type), p->_sourcename,
                               SQObjectPtr::Integer(line), p->_name};
        SQObjectPtr dummy;
        CallWith(hook, args, 5, dummy, false);
        _lasterror = saved;
    }
    _inDebugHook = false;
}

// ---------------------------------------------------------------- frames

bool CSqVM::ArgsFit(CSqFunctionProto* p, SQInteger nargs, SQInteger base) {
    SQInteger nparams = p->_nparams;
    // A variadic function needs at least its fixed parameters; others accept from nparams -
    // ndefaults to nparams. Example: nparams 3 (`this` and two) with one default accepts 2 or 3
    // arguments.
    if (p->_varparams) {
        if (nargs < nparams)
            return RaiseError("wrong number of parameters (%d passed, at least %d required)", static_cast<int>(nargs),
                              static_cast<int>(nparams));
    } else if (nargs != nparams && (nargs > nparams || nargs < nparams - p->_ndefaults)) {
        return RaiseError("wrong number of parameters (%d passed, %d required)", static_cast<int>(nargs),
                          static_cast<int>(nparams));
    }
    // Room for the larger of the frame's registers and its arguments, plus one slot.
    if (!EnsureStack(base + std::max<SQInteger>(p->_stacksize, nargs) + 1))
        return RaiseError("stack overflow");
    return true;
}

bool CSqVM::StartCall(CSqClosure* closure, SQInteger nargs, SQInteger base, uint16_t target, bool root, bool ctor) {
    CSqFunctionProto* p = closure->Proto();
    if (static_cast<SQInteger>(_callstack.size()) >= _maxCallDepth)
        return RaiseError("stack overflow");
    if (!ArgsFit(p, nargs, base))
        return false;
    SQInteger nparams = p->_nparams;
    SQInteger ndef = p->_ndefaults;
    // The slow set-up runs only when defaults, variadics or a bound environment need it.
    if (nargs != nparams || p->_varparams || closure->_env._type != OT_NULL) {
        SQObjectPtr* s = _stack.data() + base;
        // Missing trailing parameters take the last defaults: with nparams 4, two defaults and 3
        // arguments, slot 3 gets default 1.
        for (SQInteger i = nargs; i < nparams; ++i)
            s[i] = closure->_defaultparams[static_cast<size_t>(i - (nparams - ndef))];
        if (p->_varparams) {
            CSqArray* va = CSqArray::Create(_ss, 0);
            SQObjectPtr vaobj(va);
            // Extra arguments move into an array that takes the slot after the fixed parameters.
            for (SQInteger i = nparams; i < nargs; ++i)
                va->_values.push_back(std::move(s[i]));
            s[nparams] = std::move(vaobj);
        }
        // A bound environment replaces `this`.
        if (closure->_env._type == OT_WEAKREF)
            s[0] = closure->_env._unVal.pWeakRef->_obj;
    }
    SQCallInfo& ci = PushFrame(closure, p->_code.data(), base, base + p->_stacksize, target);
    // _root marks a frame entered from C++, whose return goes to outres; _ctor makes RETURN give
    // `this`.
    ci._root = root;
    ci._ctor = ctor;
    return true;
}

bool CSqVM::SetupGenerator(CSqClosure* closure, SQInteger nargs, SQInteger base, SQObjectPtr& res) {
    // The generator is made, not run: its arguments are copied into its own stack and filled in as
    // StartCall would fill them, and the generator object is the call's result.
    CSqFunctionProto* p = closure->Proto();
    if (!ArgsFit(p, nargs, base))
        return false;
    SQInteger nparams = p->_nparams;
    SQInteger ndef = p->_ndefaults;
    CSqGenerator* gen = new CSqGenerator(_ss, closure);
    SQObjectPtr genobj(gen);
    gen->_stack.resize(static_cast<size_t>(p->_stacksize));
    SQObjectPtr* s = _stack.data() + base;
    for (SQInteger i = 0; i < nargs && i < nparams; ++i)
        gen->_stack[static_cast<size_t>(i)] = s[i];
    for (SQInteger i = nargs; i < nparams; ++i)
        gen->_stack[static_cast<size_t>(i)] = closure->_defaultparams[static_cast<size_t>(i - (nparams - ndef))];
    if (p->_varparams) {
        CSqArray* va = CSqArray::Create(_ss, 0);
        SQObjectPtr vaobj(va);
        for (SQInteger i = nparams; i < nargs; ++i)
            va->_values.push_back(s[i]);
        gen->_stack[static_cast<size_t>(nparams)] = std::move(vaobj);
    }
    if (closure->_env._type == OT_WEAKREF)
        gen->_stack[0] = closure->_env._unVal.pWeakRef->_obj;
    res = std::move(genobj);
    return true;
}

bool CSqVM::ResumeGenerator(CSqGenerator* gen, uint16_t target, bool root) {
    if (gen->_state == CSqGenerator::DEAD)
        return RaiseError("resuming dead generator");
    if (gen->_state == CSqGenerator::RUNNING)
        return RaiseError("resuming active generator");
    if (static_cast<SQInteger>(_callstack.size()) >= _maxCallDepth)
        return RaiseError("stack overflow");
    SQInteger n = static_cast<SQInteger>(gen->_stack.size());
    // The generator goes into the slot at _top and its frame starts above it, so the frame's slot
    // below base holds it while it runs.
    SQInteger slot = _top;
    SQInteger base = slot + 1;
    if (!EnsureStack(base + n + 1))
        return RaiseError("stack overflow");
    // the frame's slot below `this` holds the generator, which holds the closure
    _stack[static_cast<size_t>(slot)] = SQObjectPtr(gen);
    // The registers move back from the generator, which keeps none while it runs.
    for (SQInteger i = 0; i < n; ++i)
        _stack[static_cast<size_t>(base + i)] = std::move(gen->_stack[static_cast<size_t>(i)]);
    gen->_stack.clear();
    CSqClosure* cl = AsClosure(gen->_closure);
    CSqFunctionProto* p = cl->Proto();
    SQCallInfo& ci = PushFrame(cl, p->_code.data() + gen->_pc, base, base + n, target);
    ci._generator = gen;
    ci._root = root;
    size_t frame = _callstack.size() - 1;
    // Saved traps hold offsets into the code; they come back as addresses tied to the new frame's
    // index.
    for (const auto& t : gen->_traps)
        _traps.push_back({p->_code.data() + t.handlerpc, t.catchreg, frame});
    ci._ntraps = static_cast<uint32_t>(gen->_traps.size());
    gen->_traps.clear();
    gen->_state = CSqGenerator::RUNNING;
    return true;
}

bool CSqVM::CallNative(CSqNativeClosure* nc, SQInteger nargs, SQInteger base, SQObjectPtr& retval, bool& suspend) {
    // A positive count is exact, a negative one a minimum and zero means unchecked; a mask of all
    // ones accepts any type.
    if (nc->_nparamscheck != 0) {
        if (nc->_nparamscheck > 0 ? nargs != nc->_nparamscheck : nargs < -nc->_nparamscheck)
            return RaiseError("wrong number of parameters");
    }
    size_t nchecks = std::min(nc->_typecheck.size(), static_cast<size_t>(nargs));
    for (size_t i = 0; i < nchecks; ++i) {
        SQUnsignedInteger32 mask = nc->_typecheck[i];
        const SQObjectPtr& arg = _stack[static_cast<size_t>(base) + i];
        // The parameter index in the message counts from 0, which is `this`; the expected types
        // are listed joined by '|'.
        if (mask != 0xFFFFFFFFu && !(sq_rawtype(arg._type) & mask)) {
            std::string expected;
            for (SQUnsignedInteger32 bit = 1; bit <= _RT_OUTER; bit <<= 1) {
                if (mask & bit) {
                    if (!expected.empty())
                        expected += '|';
                    expected += RawTypeName(bit);
                }
            }
            return RaiseError("parameter %d has an invalid type '%s' ; expected: '%s'", static_cast<int>(i),
                              TypeName(arg._type), expected.c_str());
        }
    }
    // Every check comes before anything changes, so a refused call leaves stack and frames as they
    // were.
    if (_ss->_nativeDepth >= kMaxNativeDepth)
        return RaiseError("Native stack overflow");
    if (static_cast<SQInteger>(_callstack.size()) >= _maxCallDepth)
        return RaiseError("stack overflow");
    SQInteger nouters = static_cast<SQInteger>(nc->_outervalues.size());
    if (!EnsureStack(base + nargs + nouters + kNativeStackReserve))
        return RaiseError("stack overflow");
    _callstack.reserve(_callstack.size() + 1); // may fail for memory: before anything changed
    if (nc->_env._type == OT_WEAKREF)
        _stack[static_cast<size_t>(base)] = nc->_env._unVal.pWeakRef->_obj;
    SQInteger savedTop = _top;
    SQInteger savedBase = _stackbase;
    _top = base + nargs;
    // Outer values follow the arguments, so the native finds them at indexes above its arguments.
    for (auto& o : nc->_outervalues)
        _stack[static_cast<size_t>(_top++)] = o;
    SQCallInfo& ci = _callstack.emplace_back();
    ci._native = nc;
    ci._base = base;
    ci._top = _top;
    // The native's stack indexes count from _stackbase during its call.
    _stackbase = base;
    SQInteger ret;
    {
        CNativeDepthGuard depth(_ss);
        SQObjectPtr keep(nc); // the closure may drop its last other reference while it runs
        try {
            ret = nc->_function(this);
        } catch (const std::bad_alloc&) {
            RaiseOutOfMemory();
            ret = SQ_ERROR;
        }
    }
    _stackbase = savedBase;
    bool ok = true;
    // A suspend takes the top value as its result only if the native pushed above its first slot,
    // else null. A negative result is an error, a positive one returns the top value and 0 gives
    // null.
    if (ret == SQ_SUSPEND_FLAG) {
        suspend = true;
        if (_top > base + 1)
            retval = _stack[static_cast<size_t>(_top - 1)];
        else
            retval.Null();
    } else if (ret < 0) {
        ok = false;
    } else if (ret > 0 && _top > base) {
        retval = _stack[static_cast<size_t>(_top - 1)];
    } else {
        retval.Null();
    }
    // The slots the call used are nulled, up to the higher of its top and its arguments, before
    // _top goes back.
    SQInteger end = std::max(_top, base + nargs);
    for (SQInteger i = base; i < end; ++i)
        _stack[static_cast<size_t>(i)].Null();
    _top = savedTop;
    _callstack.pop_back();
    return ok;
}

void CSqVM::UnwindFrame() { PopFrame(); }

// ---------------------------------------------------------------- calls from C++

bool CSqVM::Call(const SQObjectPtr& closureRef, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                 bool raiseerror, bool suspendable) {
    size_t frames = _callstack.size();
    // bad_alloc can come from setting the call up, before Execute's own guard applies.
    try {
        return CallUnguarded(closureRef, nparams, stackbase, outres, raiseerror, suspendable);
    } catch (const std::bad_alloc&) {
        // running out of memory while setting the call up: nothing of it stays behind
        while (_callstack.size() > frames)
            UnwindFrame();
        while (_top > stackbase)
            _stack[static_cast<size_t>(--_top)].Null();
        RaiseOutOfMemory();
        if (raiseerror && !_errorReported && _callstack.empty()) {
            SQObjectPtr err = _lasterror;
            CallErrorHandler(err);
            _errorReported = true;
        }
        return false;
    }
}

bool CSqVM::CallUnguarded(const SQObjectPtr& closureRef, SQInteger nparams, SQInteger stackbase, SQObjectPtr& outres,
                          bool raiseerror, bool suspendable) {
    SQObjectPtr closure = closureRef; // the reference may point into the stack, which can move
    // a call that fails before any script code of it runs reaches the error handler only when the host made
    // it: a script that made it sees the error itself
    auto fail = [&]() {
        if (raiseerror && !_errorReported && _callstack.empty()) {
            SQObjectPtr err = _lasterror;
            CallErrorHandler(err);
            _errorReported = true;
        }
        return false;
    };
    auto popParams = [&]() {
        while (_top > stackbase)
            _stack[static_cast<size_t>(--_top)].Null();
    };
    // A suspended thread keeps its frames until woken, so new calls are refused.
    if (_suspended) {
        popParams();
        RaiseError("cannot call a function on a suspended thread");
        return fail();
    }
    if (_ss->_nativeDepth >= kMaxNativeDepth) {
        popParams();
        RaiseError("Native stack overflow");
        return fail();
    }
    CNativeDepthGuard depth(_ss);
    switch (closure._type) {
    case OT_CLOSURE: {
        CSqClosure* cl = AsClosure(closure);
        // A generator function hands back its generator without running any code.
        if (cl->Proto()->_generator) {
            bool ok = SetupGenerator(cl, nparams, stackbase, outres);
            popParams();
            return ok ? true : fail();
        }
        // The index of the frame StartCall pushes; Execute returns once frames unwind down to it.
        size_t frame = _callstack.size();
        if (!StartCall(cl, nparams, stackbase, NO_TARGET, true, false)) {
            popParams();
            return fail();
        }
        bool ok = ExecuteOutermost(frame, outres, raiseerror, false, suspendable);
        // A failed call that raised its error counts as reported, so enclosing calls do not report
        // it again.
        if (!ok)
            _errorReported = _errorReported || raiseerror;
        return ok;
    }
    case OT_NATIVECLOSURE: {
        bool suspend = false;
        bool ok = CallNativeFrom(false, AsNative(closure), nparams, stackbase, outres, suspend);
        popParams();
        // A native called from C++ has no script frame to suspend into.
        if (ok && suspend) {
            RaiseError("cannot suspend through native calls");
            ok = false;
        }
        return ok ? true : fail();
    }
    case OT_CLASS: {
        CSqClass* cls = AsClass(closure);
        SQObjectPtr inst(cls->CreateInstance());
        // The instance replaces `this` in the first parameter slot, which the constructor
        // receives.
        if (nparams > 0)
            _stack[static_cast<size_t>(stackbase)] = inst;
        SQObjectPtr ctor = cls->_constructor;
        if (ctor._type == OT_CLOSURE || ctor._type == OT_NATIVECLOSURE) {
            // The slot below the parameters is lent to the constructor during its call and
            // restored after; the constructor's result is dropped and the instance returned.
            SQObjectPtr saved = _stack[static_cast<size_t>(stackbase - 1)];
            _stack[static_cast<size_t>(stackbase - 1)] = ctor;
            SQObjectPtr dummy;
            bool ok = Call(ctor, nparams, stackbase, dummy, raiseerror);
            _stack[static_cast<size_t>(stackbase - 1)] = saved;
            if (!ok)
                return false;
        } else {
            popParams();
        }
        outres = inst;
        return true;
    }
    case OT_INSTANCE:
    case OT_TABLE:
    case OT_USERDATA: {
        SQObjectPtr mm;
        if (!GetMetaMethodOf(closure, MT_CALL, mm)) {
            popParams();
            RaiseError("attempt to call '%s'", TypeName(closure._type));
            return fail();
        }
        // The _call metamethod receives the called object first, then the original parameters with
        // their `this`: a host call obj(x) with parameters (this, x) becomes mm(obj, this, x).
        std::vector<SQObjectPtr> args;
        args.reserve(static_cast<size_t>(nparams) + 1);
        args.push_back(closure);
        for (SQInteger i = 0; i < nparams; ++i)
            args.push_back(_stack[static_cast<size_t>(stackbase + i)]);
        popParams();
        return CallWith(mm, args.data(), static_cast<SQInteger>(args.size()), outres, raiseerror);
    }
    default:
        popParams();
        RaiseError("attempt to call '%s'", TypeName(closure._type));
        return fail();
    }
}

bool CSqVM::CallWith(const SQObjectPtr& closureRef, const SQObject* args, SQInteger nargs, SQObjectPtr& outres,
                     bool raiseerror) {
    SQObjectPtr closure = closureRef;
    // Closure and arguments are pushed at _top and called; every slot from the closure up is
    // cleared afterwards, whatever the outcome.
    SQInteger slot = _top;
    if (!EnsureStack(slot + 1 + nargs + 1))
        return RaiseError("stack overflow");
    _stack[static_cast<size_t>(slot)] = closure;
    for (SQInteger i = 0; i < nargs; ++i)
        _stack[static_cast<size_t>(slot + 1 + i)] = args[i];
    _top = slot + 1 + nargs;
    bool ok = Call(closure, nargs, slot + 1, outres, raiseerror);
    while (_top > slot)
        _stack[static_cast<size_t>(--_top)].Null();
    return ok;
}

bool CSqVM::Wakeup(const SQObjectPtr& value, SQObjectPtr& outres, bool raiseerror, bool throwerror) {
    if (!_suspended)
        return RaiseError("cannot wake up a thread that is not suspended");
    if (_ss->_nativeDepth >= kMaxNativeDepth)
        return RaiseError("Native stack overflow");
    CNativeDepthGuard depth(_ss);
    _suspended = false;
    SQCallInfo& ci = _callstack.back();
    // Throwing resumes with the error raised where the thread stopped; otherwise the value becomes
    // the result of the suspended call, unless that call had no target register.
    if (throwerror) {
        _lasterror = value;
        _errorReported = false;
    } else if (_suspendTarget != NO_TARGET) {
        _stack[static_cast<size_t>(ci._base + _suspendTarget)] = value;
    }
    // Execution continues down to the frame that was the entry when the thread suspended.
    return ExecuteOutermost(_suspendRootFrame, outres, raiseerror, throwerror, true);
}

bool CSqVM::Resume(CSqGenerator* gen, SQObjectPtr& outres) {
    if (_ss->_nativeDepth >= kMaxNativeDepth)
        return RaiseError("Native stack overflow");
    CNativeDepthGuard depth(_ss);
    size_t frame = _callstack.size();
    // The generator's frame is pushed as a root frame, so its next yield or return ends this
    // Execute with the value in outres.
    if (!ResumeGenerator(gen, NO_TARGET, true))
        return false;
    return ExecuteGuarded(frame, outres, false, false);
}

bool CSqVM::ExecuteOutermost(size_t entryFrame, SQObjectPtr& outres, bool raiseerror, bool startWithError,
                             bool suspendable) {
    // Only the outermost execution sets whether the thread may suspend, and clears it when done
    // unless the thread is suspended, so Wakeup still finds it set.
    bool outer = _execDepth == 0;
    if (outer)
        _suspendable = suspendable;
    bool ok = ExecuteGuarded(entryFrame, outres, raiseerror, startWithError);
    if (outer && !_suspended)
        _suspendable = false;
    return ok;
}

bool CSqVM::ExecuteGuarded(size_t entryFrame, SQObjectPtr& outres, bool raiseerror, bool startWithError) {
    // After an allocation failure Execute restarts with startWithError, which sends the
    // out-of-memory error through the script's traps; once frames have unwound to the entry
    // nothing is left to resume.
    for (;;) {
        try {
            return Execute(entryFrame, outres, raiseerror, startWithError);
        } catch (const std::bad_alloc&) {
            // a script that runs out of memory gets an error where it stands, which it may catch
            _suspended = false;
            RaiseOutOfMemory();
            if (_callstack.size() <= entryFrame)
                return false;
            startWithError = true;
        }
    }
}

bool CSqVM::SpendBudget() {
    CSqSharedState* ss = _ss;
    // The counter is refilled before the hook runs, so a hook that lets the script go on grants a
    // full interval; without a hook it is set too high to run out.
    _budgetLeft = ss->_budgetHook ? ss->_budgetInterval : kNoBudget;
    // A hook that is already running is not entered again.
    if (!ss->_budgetHook || ss->_inBudgetHook)
        return true;
    ss->_inBudgetHook = true;
    _lasterror.Null();
    SQRESULT r = ss->_budgetHook(this);
    ss->_inBudgetHook = false;
    if (SQ_SUCCEEDED(r))
        return true;
    // A hook that fails without raising an error gets a default message.
    if (_lasterror._type == OT_NULL)
        RaiseError("the script ran out of time");
    _errorReported = false;
    // _aborting makes the exception path skip every trap until the host has control again.
    ss->_aborting = true;
    return false;
}

// ---------------------------------------------------------------- the bytecode loop

CSqVM::eCallResult CSqVM::CallSlow(SQObjectPtr callee, SQInteger nargs, SQInteger base, uint16_t target,
                                   SQObjectPtr& res) {
    // Chains of _call metamethods are followed for at most 16 hops: a table whose _call is an
    // instance whose _call is a closure takes three iterations.
    for (int hops = 0; hops < 16; ++hops) {
        switch (callee._type) {
        case OT_CLOSURE: {
            CSqClosure* cl = AsClosure(callee);
            if (cl->Proto()->_generator)
                return SetupGenerator(cl, nargs, base, res) ? eCallResult::DONE : eCallResult::ERROR;
            // The callee goes into the slot below base, so it stays held while its frame runs.
            _stack[static_cast<size_t>(base - 1)] = callee;
            return StartCall(cl, nargs, base, target, false, false) ? eCallResult::FRAME : eCallResult::ERROR;
        }
        case OT_NATIVECLOSURE: {
            bool suspend = false;
            _stack[static_cast<size_t>(base - 1)] = callee;
            bool ok = CallNativeFrom(true, AsNative(callee), nargs, base, res, suspend);
            if (!ok)
                return eCallResult::ERROR;
            return suspend ? eCallResult::SUSPEND : eCallResult::DONE;
        }
        case OT_CLASS: {
            CSqClass* cls = AsClass(callee);
            SQObjectPtr inst(cls->CreateInstance());
            _stack[static_cast<size_t>(base)] = inst;
            SQObjectPtr ctor = cls->_constructor;
            // A script constructor gets a frame marked as constructor, so its RETURN hands back
            // the instance; a native constructor's result is dropped; with no constructor the bare
            // instance is returned, and any other value, a generator function included, is
            // refused.
            if (ctor._type == OT_CLOSURE && !AsClosure(ctor)->Proto()->_generator) {
                _stack[static_cast<size_t>(base - 1)] = ctor;
                return StartCall(AsClosure(ctor), nargs, base, target, false, true) ? eCallResult::FRAME
                                                                                     : eCallResult::ERROR;
            }
            if (ctor._type == OT_NATIVECLOSURE) {
                bool suspend = false;
                _stack[static_cast<size_t>(base - 1)] = ctor;
                SQObjectPtr dummy;
                bool ok = CallNativeFrom(false, AsNative(ctor), nargs, base, dummy, suspend);
                if (!ok)
                    return eCallResult::ERROR;
                res = inst;
                return eCallResult::DONE;
            }
            if (ctor._type != OT_NULL) {
                RaiseError("invalid constructor");
                return eCallResult::ERROR;
            }
            res = inst;
            return eCallResult::DONE;
        }
        case OT_INSTANCE:
        case OT_TABLE:
        case OT_USERDATA: {
            SQObjectPtr mm;
            if (!GetMetaMethodOf(callee, MT_CALL, mm)) {
                RaiseError("attempt to call '%s'", TypeName(callee._type));
                return eCallResult::ERROR;
            }
            if (!EnsureStack(base + nargs + 2)) {
                RaiseError("stack overflow");
                return eCallResult::ERROR;
            }
            // The arguments move up one slot to make room for the called object as the
            // metamethod's first argument.
            for (SQInteger i = nargs; i > 0; --i)
                _stack[static_cast<size_t>(base + i)] = std::move(_stack[static_cast<size_t>(base + i - 1)]);
            _stack[static_cast<size_t>(base)] = callee;
            ++nargs;
            // _top is raised when the shifted arguments reach past it.
            if (_top < base + nargs)
                _top = base + nargs;
            callee = mm;
            continue;
        }
        default:
            RaiseError("attempt to call '%s'", TypeName(callee._type));
            return eCallResult::ERROR;
        }
    }
    RaiseError("attempt to call '%s'", TypeName(callee._type));
    return eCallResult::ERROR;
}

// Two tables from one opcode list using label addresses: the plain one jumps to each handler, the
// hook one sends every opcode through op_HOOK first.
#define SQ_LABEL_ADDR(name) &&op_##name,
#define SQ_HOOK_ADDR(name) &&op_HOOK,

bool CSqVM::Execute(size_t entryFrame, SQObjectPtr& outres, bool raiseerror, bool startWithError) {
    // _execDepth counts nested Executes of this machine; MarkRoots keeps a machine alive while it
    // is above 0.
    struct CExecGuard {
        explicit CExecGuard(CSqVM* v) : _v(v) { ++_v->_execDepth; }
        ~CExecGuard() { --_v->_execDepth; }
        CSqVM* _v;
    } execGuard(this);

    static const void* const kDispatch[] = {SQ_OPCODES(SQ_LABEL_ADDR)};
    static const void* const kHookDispatch[] = {SQ_OPCODES(SQ_HOOK_ADDR)};
    const void* const* disp = kDispatch;
    // The hook table is used only while a hook is set and not running; the choice is made again
    // after native and slow calls.
    if ((_debughook._type != OT_NULL || _nativedebughook) && !_inDebugHook)
        disp = kHookDispatch;

    SQCallInfo* ci;
    const SQInstruction* ip;
    SQObjectPtr* R;
    const SQObjectPtr* K;
    SQInstruction ins;
    uint16_t callTarget;
    int arithOp = 0;
    SQInteger lastLine = -1;

#define LOADFRAME()                                                                                                    \
    do {                                                                                                               \
        ci = &_callstack.back();                                                                                       \
        ip = ci->_ip;                                                                                                  \
        R = _stack.data() + ci->_base;                                                                                 \
        K = ci->_literals;                                                                                             \
    } while (0)
// RELOAD refreshes only ci and R and keeps ip: it follows work that may have moved _stack but left
// this frame current.
#define RELOAD()                                                                                                       \
    do {                                                                                                               \
        ci = &_callstack.back();                                                                                       \
        R = _stack.data() + ci->_base;                                                                                 \
    } while (0)
#define SAVEIP() (ci->_ip = ip)
// Hands `res` to the frame below, or to C++ when the finished frame was entered from there.
#define RETURN_TO_CALLER(root, target, res)                                                                            \
    do {                                                                                                               \
        if (root) {                                                                                                    \
            outres = std::move(res);                                                                                   \
            return true;                                                                                               \
        }                                                                                                              \
        LOADFRAME();                                                                                                   \
        if ((target) != NO_TARGET)                                                                                     \
            R[target] = std::move(res);                                                                                \
        NEXT_SAFE();                                                                                                   \
    } while (0)
// NEXT fetches the instruction into ins, moves ip past it and jumps through the current table.
#define NEXT() goto* disp[(ins = *ip++).op]
// a plain goto runs the destructors of the handler's locals; a computed goto would skip them
#define NEXT_SAFE() goto dispatch
// Loops and calls spend the budget; when it runs out, the host's budget hook decides whether the script goes on.
#define BUDGET_TICK()                                                                                                  \
    do {                                                                                                               \
        if (--_budgetLeft < 0)                                                                                         \
            goto budget;                                                                                               \
    } while (0)
// Only backward jumps spend budget, so each loop iteration costs one tick and straight-line code
// costs none.
#define BACKWARD_TICK(offset)                                                                                          \
    do {                                                                                                               \
        if ((offset) < 0)                                                                                              \
            BUDGET_TICK();                                                                                             \
    } while (0)
// A flag in the instruction picks a constant or a register for operand b, and likewise for c.
#define RKB ((ins.flags & FLAG_KB) ? K[ins.b] : R[ins.b])
#define RKC ((ins.flags & FLAG_KC) ? K[ins.c] : R[ins.c])
// An operation that may run scripts (metamethods) or fail: the frame is saved before it and reloaded after,
// since the stack may have moved; its result `res` goes to R[a].
#define RESULT_TO_A(res, call)                                                                                         \
    do {                                                                                                               \
        SAVEIP();                                                                                                      \
        SQObjectPtr res;                                                                                               \
        if (!(call))                                                                                                   \
            goto exception;                                                                                            \
        RELOAD();                                                                                                      \
        R[ins.a] = std::move(res);                                                                                     \
        NEXT_SAFE();                                                                                                   \
    } while (0)

    LOADFRAME();
    // Set by Wakeup with an error, or by ExecuteGuarded after an allocation failure.
    if (startWithError)
        goto exception;
dispatch:
    NEXT();

op_HOOK: {
    if (!_inDebugHook) {
        CSqFunctionProto* p = ci->_closure->Proto();
        // ip - 1 is the instruction about to run, since NEXT already advanced ip; the hook fires
        // only when the line changes.
        SQInteger line = p->LineAt(static_cast<size_t>(ip - 1 - p->_code.data())).line;
        if (line != lastLine) {
            lastLine = line;
            SAVEIP();
            CallDebugHook('l', *ci, line);
            RELOAD();
        }
    }
    // The real handler is reached through the plain table so that it does not come back here.
    goto* kDispatch[ins.op];
}

op_LOADK:
    R[ins.a] = K[ins.Bx()];
    NEXT();
op_LOADI:
    // Loads the signed immediate.
    R[ins.a].SetInteger(ins.Sbx());
    NEXT();
op_LOADNULL:
    // Clears ins.b registers starting at R[a].
    for (int i = 0; i < ins.b; ++i)
        R[ins.a + i].Null();
    NEXT();
op_LOADBOOL:
    R[ins.a].SetBool(ins.b != 0);
    NEXT();
op_LOADROOT: {
    // The same rule as CurrentRoot, for this frame's closure only.
    const SQObjectPtr& r = ci->_closure->_root;
    if (r._type == OT_WEAKREF && r._unVal.pWeakRef->_obj._type == OT_TABLE)
        R[ins.a] = r._unVal.pWeakRef->_obj;
    else
        R[ins.a] = _roottable;
    NEXT();
}
op_MOVE:
    R[ins.a] = R[ins.b];
    NEXT();
op_GETOUTER:
    // While the outer is open _valptr points into the stack; once closed, at the outer's own
    // value.
    R[ins.a] = *ci->_closure->_outervalues[ins.b]._unVal.pOuter->_valptr;
    NEXT();
op_SETOUTER:
    *ci->_closure->_outervalues[ins.a]._unVal.pOuter->_valptr = R[ins.b];
    NEXT();
op_NEWTABLE:
    // ins.b is the table's size hint.
    R[ins.a] = SQObjectPtr(CSqTable::Create(_ss, ins.b));
    NEXT();
op_NEWARRAY: {
    CSqArray* arr = CSqArray::Create(_ss, 0);
    R[ins.a] = SQObjectPtr(arr); // held before reserving, which may run out of memory
    arr->_values.reserve(ins.b);
    NEXT();
}
op_APPEND:
    AsArray(R[ins.a])->_values.push_back(RKB);
    NEXT();
op_GET: {
    const SQObjectPtr& o = R[ins.b];
    const SQObjectPtr& k = RKC;
    if (ReadFast<true>(o, k, R[ins.a]))
        NEXT();
    // a lookup on `this` falls back on the root table, whichever way the script spelled it
    RESULT_TO_A(res, Get(o, k, res, ins.b == 0 ? GET_ROOT_FALLBACK : 0));
}
op_GETTHIS: {
    const SQObjectPtr& o = R[0];
    const SQObjectPtr& k = K[ins.c];
    // The key is always a constant here, and arrays are left out of the fast read.
    if (ReadFast<false>(o, k, R[ins.a]))
        NEXT();
    RESULT_TO_A(res, Get(o, k, res, GET_ROOT_FALLBACK));
}
op_SET: {
    const SQObjectPtr& o = R[ins.a];
    const SQObjectPtr& k = RKB;
    const SQObjectPtr& v = RKC;
    // Only an existing table key, an in-range array index or an existing instance field is written
    // inline; anything else, new keys included, goes to Set.
    if (o._type == OT_TABLE) {
        if (SQObjectPtr* p = AsTable(o)->Find(k)) {
            *p = v;
            NEXT();
        }
    } else if (o._type == OT_ARRAY && k._type == OT_INTEGER) {
        CSqArray* arr = AsArray(o);
        SQInteger idx = AsInt(k);
        if (idx >= 0 && idx < arr->Size()) {
            arr->_values[static_cast<size_t>(idx)] = v;
            NEXT();
        }
    } else if (o._type == OT_INSTANCE) {
        if (SQObjectPtr* slot = AsInstance(o)->FieldSlot(k)) {
            *slot = v;
            NEXT();
        }
    }
    SAVEIP();
    // Register 0 as target gets the root fallback, as in GET.
    if (!Set(o, k, v, ins.a == 0 ? GET_ROOT_FALLBACK : 0))
        goto exception;
    RELOAD();
    NEXT();
}
op_SETTHIS: {
    const SQObjectPtr& o = R[0];
    const SQObjectPtr& k = K[ins.b];
    const SQObjectPtr& v = RKC;
    if (o._type == OT_TABLE) {
        if (SQObjectPtr* p = AsTable(o)->Find(k)) {
            *p = v;
            NEXT();
        }
    } else if (o._type == OT_INSTANCE) {
        if (SQObjectPtr* slot = AsInstance(o)->FieldSlot(k)) {
            *slot = v;
            NEXT();
        }
    }
    SAVEIP();
    if (!Set(o, k, v, GET_ROOT_FALLBACK))
        goto exception;
    RELOAD();
    NEXT();
}
op_NEWSLOT: {
    const SQObjectPtr& o = R[ins.a];
    const SQObjectPtr& k = RKB;
    const SQObjectPtr& v = RKC;
    // A table without a delegate and a non-null key is written directly; every other case is left
    // to NewSlot.
    if (o._type == OT_TABLE && AsTable(o)->_delegate._type == OT_NULL && k._type != OT_NULL) {
        AsTable(o)->NewSlot(k, v);
        NEXT();
    }
    SAVEIP();
    if (!NewSlot(o, k, v, (ins.flags & FLAG_STATIC) != 0))
        goto exception;
    RELOAD();
    NEXT();
}
op_NEWMEMBER: {
    SAVEIP();
    SQObjectPtr attrs;
    // With FLAG_ATTR the attributes sit in the register after the key.
    if (ins.flags & FLAG_ATTR)
        attrs = R[ins.b + 1];
    if (!NewMember(R[ins.a], R[ins.b], R[ins.c], attrs, (ins.flags & FLAG_STATIC) != 0, false))
        goto exception;
    RELOAD();
    NEXT_SAFE();
}
op_DELETE:
    RESULT_TO_A(res, DeleteSlot(R[ins.b], RKC, res));

// Arithmetic on two numbers inline; anything else goes to Arith (strings, metamethods). `CHECK` may refuse
// an integer pair before `intexpr` runs.
#define ARITH_OP(opchar, CHECK, intexpr, floatexpr)                                                                    \
    {                                                                                                                  \
        const SQObjectPtr& b_ = RKB;                                                                                   \
        const SQObjectPtr& c_ = RKC;                                                                                   \
        if (b_._type == OT_INTEGER && c_._type == OT_INTEGER) {                                                        \
            SQInteger x = AsInt(b_), y = AsInt(c_);                                                                    \
            CHECK;                                                                                                     \
            R[ins.a].SetInteger(intexpr);                                                                              \
            NEXT();                                                                                                    \
        }                                                                                                              \
        if (b_._type & c_._type & SQOBJECT_NUMERIC) {                                                                  \
            SQFloat x = ToFloat(b_), y = ToFloat(c_);                                                                  \
            R[ins.a].SetFloat(floatexpr);                                                                              \
            NEXT();                                                                                                    \
        }                                                                                                              \
        arithOp = opchar;                                                                                              \
        goto arith_slow;                                                                                               \
    }
// Only integer pairs are checked: float division by zero follows IEEE rules and gives an infinity
// or NaN.
#define NONZERO_DIVISOR(message)                                                                                       \
    if (y == 0) {                                                                                                      \
        SAVEIP();                                                                                                      \
        RaiseError(message);                                                                                           \
        goto exception;                                                                                                \
    }
#define ANY_OPERANDS (void)0

// The AND of both types with SQOBJECT_NUMERIC is nonzero only when both are numbers, so an integer
// and a float combine as floats: 1 + 2.5 gives 3.5. Other operands go to Arith.
op_ADD:
    ARITH_OP('+', ANY_OPERANDS, WrapAdd(x, y), x + y)
op_SUB:
    ARITH_OP('-', ANY_OPERANDS, WrapSub(x, y), x - y)
op_MUL:
    ARITH_OP('*', ANY_OPERANDS, WrapMul(x, y), x * y)
// the one quotient that overflows (minimum / -1) wraps; its remainder is 0
op_DIV:
    // Example: INT64_MIN / -1 gives INT64_MIN, and 7 / -1 gives -7 through the same path.
    ARITH_OP('/', NONZERO_DIVISOR("division by zero"), y == -1 ? WrapSub(0, x) : x / y, x / y)
op_MOD:
    // 7 % -1 gives 0 without dividing; fmod keeps the dividend's sign, so -7.5 % 2 gives -1.5.
    ARITH_OP('%', NONZERO_DIVISOR("modulo by zero"), y == -1 ? 0 : x % y, std::fmod(x, y))

#define BITWISE_OP(opchar, expr)                                                                                       \
    {                                                                                                                  \
        const SQObjectPtr& b_ = RKB;                                                                                   \
        const SQObjectPtr& c_ = RKC;                                                                                   \
        if (b_._type == OT_INTEGER && c_._type == OT_INTEGER) {                                                        \
            SQInteger x = AsInt(b_), y = AsInt(c_);                                                                    \
            R[ins.a].SetInteger(expr);                                                                                 \
            NEXT();                                                                                                    \
        }                                                                                                              \
        arithOp = opchar;                                                                                              \
        goto arith_slow;                                                                                               \
    }

op_BAND:
    // Integer pairs only; everything else goes to Arith with the operator character.
    BITWISE_OP('&', x & y)
op_BOR:
    BITWISE_OP('|', x | y)
op_BXOR:
    BITWISE_OP('^', x ^ y)
op_SHL:
    // The shift count uses its low six bits: 1 << 65 gives 2. The shift goes through uint64_t, so
    // bits shifted out are dropped.
    BITWISE_OP('<', static_cast<SQInteger>(static_cast<uint64_t>(x) << (y & 63)))
op_SHR:
    // >> keeps the sign (-8 >> 1 gives -4), while the unsigned shift below brings in zeros.
    BITWISE_OP('>', x >> (y & 63))
op_USHR:
    BITWISE_OP('U', static_cast<SQInteger>(static_cast<uint64_t>(x) >> (y & 63)))

arith_slow:
    // Arith receives the operator character, with '<', '>' and 'U' standing for the three shifts.
    RESULT_TO_A(res, Arith(arithOp, RKB, RKC, res));

op_UNM: {
    const SQObjectPtr& b_ = R[ins.b];
    if (b_._type == OT_INTEGER) {
        // Negating INT64_MIN wraps back to INT64_MIN.
        R[ins.a].SetInteger(WrapSub(0, AsInt(b_)));
        NEXT();
    }
    if (b_._type == OT_FLOAT) {
        R[ins.a].SetFloat(-AsFloat(b_));
        NEXT();
    }
    RESULT_TO_A(res, Negate(b_, res));
}
op_NOT:
    R[ins.a].SetBool(IsFalse(R[ins.b]));
    NEXT();
op_BNOT: {
    const SQObjectPtr& b_ = R[ins.b];
    // ~ works on integers only; no metamethod is tried.
    if (b_._type != OT_INTEGER) {
        SAVEIP();
        RaiseError("attempt to perform a bitwise op on a %s", TypeName(b_._type));
        goto exception;
    }
    R[ins.a].SetInteger(~AsInt(b_));
    NEXT();
}
op_TYPEOF:
    RESULT_TO_A(res, TypeOf(R[ins.b], res));
op_CLONE:
    RESULT_TO_A(res, Clone(R[ins.b], res));
op_EQ:
    R[ins.a].SetBool(IsEqual(RKB, RKC));
    NEXT();
op_NE:
    R[ins.a].SetBool(!IsEqual(RKB, RKC));
    NEXT();

// Orders two values: numbers inline, anything else through Compare (which may call _cmp). `ACTION` is
// given the outcome: SET_A_BOOL stores it, JUMP_IF branches on it.
#define COMPARE_OP(op, ACTION)                                                                                         \
    {                                                                                                                  \
        const SQObjectPtr& b_ = RKB;                                                                                   \
        const SQObjectPtr& c_ = RKC;                                                                                   \
        if (b_._type == OT_INTEGER && c_._type == OT_INTEGER)                                                          \
            ACTION(AsInt(b_) op AsInt(c_));                                                                            \
        SAVEIP();                                                                                                      \
        SQInteger r;                                                                                                   \
        if (!Compare(b_, c_, r))                                                                                       \
            goto exception;                                                                                            \
        RELOAD();                                                                                                      \
        ACTION(r op 0);                                                                                                \
    }
// SET_A_BOOL and JUMP_IF both end in NEXT, so the Compare path of COMPARE_OP runs only for
// operands that are not two integers.
#define SET_A_BOOL(cond)                                                                                               \
    do {                                                                                                               \
        R[ins.a].SetBool(cond);                                                                                        \
        NEXT();                                                                                                        \
    } while (0)
// The offset sits in the word after the instruction, which is skipped either way; ins.a says
// whether the jump is taken on true or on false. With offset 5, ip moves past the offset word and
// 5 more.
#define JUMP_IF(cond)                                                                                                  \
    do {                                                                                                               \
        if ((cond) == (ins.a != 0)) {                                                                                  \
            int32_t off_ = ip->Sbx();                                                                                  \
            ip += off_ + 1;                                                                                            \
            BACKWARD_TICK(off_);                                                                                       \
        } else {                                                                                                       \
            ++ip;                                                                                                      \
        }                                                                                                              \
        NEXT();                                                                                                        \
    } while (0)

op_LT:
    COMPARE_OP(<, SET_A_BOOL)
op_LE:
    COMPARE_OP(<=, SET_A_BOOL)
op_GT:
    COMPARE_OP(>, SET_A_BOOL)
op_GE:
    COMPARE_OP(>=, SET_A_BOOL)
op_CMP3: {
    // Stores Compare's signed result as it is.
    SAVEIP();
    SQInteger r;
    if (!Compare(RKB, RKC, r))
        goto exception;
    RELOAD();
    R[ins.a].SetInteger(r);
    NEXT();
}

op_JEQ:
    JUMP_IF(IsEqual(RKB, RKC));
op_JLT:
    COMPARE_OP(<, JUMP_IF)
op_JLE:
    COMPARE_OP(<=, JUMP_IF)
op_TEST:
    // Jumps when the value's truth equals ins.b: with b = 0 on a false value, with b = 1 on a true
    // one; the offset sits in the next word, as for JUMP_IF.
    if (IsFalse(R[ins.a]) != (ins.b != 0)) {
        int32_t off = ip->Sbx();
        ip += off + 1;
        BACKWARD_TICK(off);
    } else {
        ++ip;
    }
    NEXT();
op_JMP:
    // The offset counts from the instruction after the jump.
    ip += ins.Sbx();
    BACKWARD_TICK(ins.Sbx());
    NEXT();
op_IN:
    R[ins.a].SetBool(Exists(R[ins.c], RKB));
    NEXT();
op_INSTANCEOF: {
    bool r;
    if (!InstanceOf(R[ins.b], R[ins.c], r)) {
        SAVEIP();
        goto exception;
    }
    R[ins.a].SetBool(r);
    NEXT();
}
op_CALL:
    callTarget = ins.c;
    goto do_call;
op_TAILCALL: {
    const SQObjectPtr& callee = R[ins.a];
    // The frame is reused only when nothing needs it after the call: a plain script closure, no
    // traps in the frame, not entered from C++, not a generator or constructor, and no debug hook.
    // Otherwise a normal call stores the result in R[a].
    if (callee._type == OT_CLOSURE && !AsClosure(callee)->Proto()->_generator && ci->_ntraps == 0 && !ci->_root &&
        !ci->_generator && !ci->_ctor && disp == kDispatch) {
        SQInteger base = ci->_base;
        SQInteger oldTop = ci->_top;
        uint16_t target = ci->_target;
        // Closures made in this frame keep the values its locals have now, before the registers
        // are overwritten.
        if (_openouters && _openouters->_idx >= base)
            CloseOuters(base);
        SQInteger src = base + ins.a;
        SQInteger nargs = ins.b;
        // The callee and its arguments move down so the callee lands below base: with a = 4 and b
        // = 2, R[4] goes to base - 1 and R[5], R[6] to R[0], R[1].
        for (SQInteger i = 0; i <= nargs; ++i)
            _stack[static_cast<size_t>(base - 1 + i)] = std::move(_stack[static_cast<size_t>(src + i)]);
        // Registers of the old frame above the arguments are cleared so they keep nothing alive.
        for (SQInteger i = base + nargs; i < oldTop; ++i)
            _stack[static_cast<size_t>(i)].Null();
        CSqClosure* cl = AsClosure(_stack[static_cast<size_t>(base - 1)]);
        // The new frame inherits the popped frame's return target.
        _callstack.pop_back();
        if (!StartCall(cl, nargs, base, target, false, false)) {
            // When StartCall refuses, the moved values are cleared and the error is raised in the
            // caller, whose frame is current again.
            for (SQInteger i = base - 1; i < base + nargs; ++i)
                _stack[static_cast<size_t>(i)].Null();
            _top = _callstack.back()._top;
            LOADFRAME();
            goto exception;
        }
        LOADFRAME();
        // Tail calls spend budget as other calls do, so endless tail recursion still reaches the
        // hook.
        BUDGET_TICK();
        NEXT();
    }
    callTarget = ins.a;
    goto do_call;
}
do_call: {
    SAVEIP();
    SQObjectPtr& callee = R[ins.a];
    SQInteger newbase = ci->_base + ins.a + 1;
    if (callee._type == OT_CLOSURE && !AsClosure(callee)->Proto()->_generator) {
        CSqClosure* cl = AsClosure(callee);
        CSqFunctionProto* p = cl->Proto();
        SQInteger top = newbase + p->_stacksize;
        // The fast path needs exact arguments, no variadics or bound environment, room below the
        // depth limit, registers inside the stack and spare call-stack capacity so the push does
        // not reallocate; anything else goes through StartCall's full set-up and checks.
        if (ins.b == p->_nparams && !p->_varparams && cl->_env._type == OT_NULL &&
            static_cast<SQInteger>(_callstack.size()) < _maxCallDepth && top < static_cast<SQInteger>(_stack.size()) &&
            _callstack.size() < _callstack.capacity()) {
            // the common call: exact arguments, room on both stacks
            PushFrame(cl, p->_code.data(), newbase, top, callTarget);
        } else if (!StartCall(cl, ins.b, newbase, callTarget, false, false)) {
            goto exception;
        }
        LOADFRAME();
        // A call hook fires once the new frame is current.
        if (disp != kDispatch) {
            CallDebugHook('c', *ci, ci->_closure->Proto()->_line);
            RELOAD();
        }
        BUDGET_TICK();
        NEXT();
    }
    SQObjectPtr res;
    eCallResult cr;
    if (callee._type == OT_NATIVECLOSURE) {
        bool suspend = false;
        bool ok = CallNativeFrom(true, AsNative(callee), ins.b, newbase, res, suspend);
        cr = !ok ? eCallResult::ERROR : suspend ? eCallResult::SUSPEND : eCallResult::DONE;
    } else {
        cr = CallSlow(callee, ins.b, newbase, callTarget, res);
    }
    // a native may have set or removed the debug hook
    disp = (_debughook._type != OT_NULL || _nativedebughook) && !_inDebugHook ? kHookDispatch : kDispatch;
    switch (cr) {
    case eCallResult::ERROR:
        goto exception;
    case eCallResult::FRAME:
        LOADFRAME();
        NEXT_SAFE();
    // The machine stops here, remembering which register gets the wake-up value and which frame to
    // run down to, and hands the native's value to the host.
    case eCallResult::SUSPEND:
        RELOAD();
        _suspended = true;
        _suspendTarget = callTarget;
        _suspendRootFrame = entryFrame;
        outres = std::move(res);
        return true;
    case eCallResult::DONE:
        break;
    }
    RELOAD();
    if (callTarget != NO_TARGET)
        R[callTarget] = std::move(res);
    NEXT_SAFE();
}
op_PREPCALL: {
    // `o` is copied because R[a] may be the same register as R[b], and the read below overwrites
    // it before `this` is stored.
    SQObjectPtr o = R[ins.b];
    const SQObjectPtr& k = RKC;
    if (!ReadFast<false>(o, k, R[ins.a])) {
        SAVEIP();
        SQObjectPtr res;
        if (!Get(o, k, res, ins.b == 0 ? GET_ROOT_FALLBACK : 0))
            goto exception;
        RELOAD();
        R[ins.a] = std::move(res);
    }
    // With FLAG_THISCALL the callee's `this` is this frame's `this` instead of the object the
    // function was read from.
    if (ins.flags & FLAG_THISCALL)
        R[ins.a + 1] = R[0];
    else
        R[ins.a + 1] = std::move(o);
    NEXT_SAFE();
}
op_PREPCALLTHIS: {
    const SQObjectPtr& o = R[0];
    const SQObjectPtr& k = K[ins.c];
    // Only a table's own slots are read inline here.
    if (o._type == OT_TABLE) {
        if (SQObjectPtr* p = AsTable(o)->Find(k)) {
            AssignDeref(R[ins.a], *p);
            R[ins.a + 1] = R[0];
            NEXT();
        }
    }
    SAVEIP();
    SQObjectPtr res;
    if (!Get(o, k, res, GET_ROOT_FALLBACK))
        goto exception;
    RELOAD();
    R[ins.a] = std::move(res);
    R[ins.a + 1] = R[0];
    NEXT_SAFE();
}
op_GETBASE:
    R[ins.a] = ci->_closure->_base;
    NEXT();
op_RETURN: {
    SQObjectPtr res;
    // A constructor returns `this` whatever it returns; RETURN with b = 0 gives null.
    if (ci->_ctor)
        res = R[0];
    else if (ins.b)
        res = std::move(R[ins.a]);
    if (disp != kDispatch) {
        SAVEIP();
        CallDebugHook('r', *ci, ci->_closure->Proto()->LineAt(static_cast<size_t>(ip - 1 - ci->_closure->Proto()->_code.data())).line);
        RELOAD();
    }
    // The target is read before PopFrame removes the frame.
    uint16_t target = ci->_target;
    // PopFrame reports whether the frame was entered from C++.
    RETURN_TO_CALLER(PopFrame(), target, res);
}
op_CLOSURE: {
    CSqClosure* parent = ci->_closure;
    CSqFunctionProto* fp = parent->Proto()->_functions[ins.b]._unVal.pFunctionProto;
    // The closure keeps a weak reference to the machine's current root table, or none when the
    // root is not a table.
    CSqWeakRef* root = _roottable._type == OT_TABLE ? AsTable(_roottable)->GetWeakRef(OT_TABLE) : nullptr;
    CSqClosure* cl = CSqClosure::Create(_ss, fp, root);
    SQObjectPtr clo(cl);
    for (size_t i = 0; i < fp->_outervalues.size(); ++i) {
        const SQOuterVarInfo& ov = fp->_outervalues[i];
        switch (ov.kind) {
        // LOCAL shares the open outer on one of this frame's registers; OUTER shares the parent's
        // own outer; VALUE makes a new closed outer holding a copy of a register.
        case SQOuterVarInfo::LOCAL:
            cl->_outervalues[i] = SQObjectPtr(FindOuter(ci->_base + ov.index));
            break;
        case SQOuterVarInfo::OUTER:
            cl->_outervalues[i] = parent->_outervalues[ov.index];
            break;
        case SQOuterVarInfo::VALUE: {
            CSqOuter* o = new CSqOuter(_ss);
            SQObjectPtr oo(o);
            // Values follow the defaults: with two defaults and c = 5, the defaults are R[5] and
            // R[6] and value 0 is R[7].
            o->_value = R[ins.c + fp->_ndefaults + ov.index];
            cl->_outervalues[i] = std::move(oo);
            break;
        }
        }
    }
    for (int32_t j = 0; j < fp->_ndefaults; ++j)
        cl->_defaultparams[static_cast<size_t>(j)] = R[ins.c + j];
    R[ins.a] = std::move(clo);
    NEXT_SAFE();
}
op_CLASS: {
    SAVEIP();
    SQObjectPtr base, attrs, res;
    if (ins.flags & FLAG_BASE)
        base = R[ins.b];
    if (ins.flags & FLAG_ATTR)
        attrs = R[ins.c];
    // Inheriting from anything but a class fails before CreateClass runs.
    if ((ins.flags & FLAG_BASE) && base._type != OT_CLASS) {
        RaiseError("trying to inherit from a %s", TypeName(base._type));
        goto exception;
    }
    if (!CreateClass(base, attrs, res))
        goto exception;
    RELOAD();
    R[ins.a] = std::move(res);
    NEXT_SAFE();
}
op_FOREACH: {
    // The loop uses four registers from a: the container, the iteration state, the key and the
    // value.
    SQObjectPtr& o = R[ins.a];
    if (o._type == OT_ARRAY) {
        CSqArray* arr = AsArray(o);
        // A state that is not yet an integer starts at 0. Example: three elements give keys 0, 1
        // and 2, then state 3 leaves the loop through the jump.
        SQInteger idx = R[ins.a + 1]._type == OT_INTEGER ? AsInt(R[ins.a + 1]) : 0;
        if (idx < 0 || idx >= arr->Size()) {
            ip += ins.Sbx();
            NEXT();
        }
        R[ins.a + 2].SetInteger(idx);
        AssignDeref(R[ins.a + 3], arr->_values[static_cast<size_t>(idx)]);
        R[ins.a + 1].SetInteger(idx + 1);
        NEXT();
    }
    if (o._type == OT_TABLE) {
        SQInteger pos = R[ins.a + 1]._type == OT_INTEGER ? AsInt(R[ins.a + 1]) : 0;
        SQObjectPtr key, val;
        // Next returns the position to continue from, negative at the end.
        SQInteger next = AsTable(o)->Next(pos, key, val);
        if (next < 0) {
            ip += ins.Sbx();
            NEXT_SAFE();
        }
        R[ins.a + 1].SetInteger(next);
        R[ins.a + 2] = std::move(key);
        AssignDeref(R[ins.a + 3], val);
        NEXT_SAFE();
    }
    if (o._type == OT_GENERATOR) {
        CSqGenerator* g = o._unVal.pGenerator;
        if (g->_state == CSqGenerator::DEAD) {
            ip += ins.Sbx();
            NEXT_SAFE();
        }
        // The key of a generator loop is a counter; the generator resumes with its result going to
        // the value register, and the loop goes on inside its frame.
        SQInteger counter = R[ins.a + 1]._type == OT_INTEGER ? AsInt(R[ins.a + 1]) : 0;
        R[ins.a + 2].SetInteger(counter);
        R[ins.a + 1].SetInteger(counter + 1);
        SAVEIP();
        if (!ResumeGenerator(g, static_cast<uint16_t>(ins.a + 3), false))
            goto exception;
        LOADFRAME();
        NEXT_SAFE();
    }
    // Other types go through IterNext, which may run metamethods, so the frame is saved and the
    // values copied first.
    SAVEIP();
    {
        SQObjectPtr container = o;
        SQObjectPtr iter = R[ins.a + 1];
        SQObjectPtr key, val;
        bool done = false;
        if (!IterNext(container, iter, key, val, done))
            goto exception;
        RELOAD();
        if (done) {
            ip += ins.Sbx();
            NEXT_SAFE();
        }
        R[ins.a + 1] = std::move(iter);
        R[ins.a + 2] = std::move(key);
        R[ins.a + 3] = std::move(val);
    }
    NEXT_SAFE();
}
op_POSTFOREACH:
    // A generator that finished instead of yielding leaves the loop here.
    if (R[ins.a]._type == OT_GENERATOR && R[ins.a]._unVal.pGenerator->_state == CSqGenerator::DEAD)
        ip += ins.Sbx();
    NEXT();
op_YIELD: {
    CSqGenerator* g = ci->_generator;
    if (!g) {
        SAVEIP();
        RaiseError("yield outside a generator");
        goto exception;
    }
    SQObjectPtr res;
    if (ins.b)
        res = R[ins.a];
    SQInteger base = ci->_base;
    SQInteger n = ci->_top - base;
    const SQInstruction* code = ci->_closure->Proto()->_code.data();
    // closures made in the generator keep the values its locals have now; the generator goes on with its own
    if (_openouters && _openouters->_idx >= base)
        CloseOuters(base);
    // The frame's registers move into the generator and ip is kept as an offset into the code, so
    // the frame can be resumed anywhere on the stack.
    g->_stack.resize(static_cast<size_t>(n));
    for (SQInteger i = 0; i < n; ++i)
        g->_stack[static_cast<size_t>(i)] = std::move(_stack[static_cast<size_t>(base + i)]);
    g->_pc = static_cast<uint32_t>(ip - code);
    g->_traps.clear();
    // The frame's traps are saved as code offsets and removed from the machine.
    for (size_t i = _traps.size() - ci->_ntraps; i < _traps.size(); ++i)
        g->_traps.push_back({static_cast<uint32_t>(_traps[i]._handler - code), _traps[i]._catchreg});
    _traps.resize(_traps.size() - ci->_ntraps);
    g->_state = CSqGenerator::SUSPENDED;
    bool root = ci->_root;
    uint16_t target = ci->_target;
    _callstack.pop_back();
    _stack[static_cast<size_t>(base - 1)].Null(); // may drop the last reference to g; g is not used after
    // A root generator frame leaves _top at its generator slot, which was just cleared; otherwise
    // _top returns to the caller frame's top.
    _top = root ? base - 1 : _callstack.back()._top;
    RETURN_TO_CALLER(root, target, res);
}
op_RESUME: {
    SAVEIP();
    const SQObjectPtr& g = R[ins.b];
    if (g._type != OT_GENERATOR) {
        RaiseError("trying to resume a '%s',only genenerator can be resumed", TypeName(g._type));
        goto exception;
    }
    // The resumed value will land in R[a].
    if (!ResumeGenerator(g._unVal.pGenerator, ins.a, false))
        goto exception;
    LOADFRAME();
    NEXT();
}
op_THROW:
    SAVEIP();
    RaiseErrorObj(R[ins.a]);
    goto exception;
op_PUSHTRAP:
    // A trap records the handler address, the register for the error and the index of the frame
    // that owns it.
    _traps.push_back({ip + ins.Sbx(), ins.a, _callstack.size() - 1});
    ci->_ntraps++;
    NEXT();
op_POPTRAP:
    // Removes ins.a traps from the end.
    _traps.resize(_traps.size() - ins.a);
    ci->_ntraps -= ins.a;
    NEXT();
op_CLOSE:
    // Closes the outers of registers at and above a, where a block's locals end.
    if (_openouters && _openouters->_idx >= ci->_base + ins.a)
        CloseOuters(ci->_base + ins.a);
    NEXT();

budget:
    // The hook may run script code and move the stack, so the whole frame is loaded again after
    // it.
    SAVEIP();
    if (!SpendBudget())
        goto exception;
    LOADFRAME();
    NEXT_SAFE();

exception: {
    ci = &_callstack.back();
    // ip is stored so the frame records where the error arose.
    ci->_ip = ip;
    SQObjectPtr err = _lasterror;
    // With _notifyallexceptions the handler sees each error once, even one a trap then catches.
    if (_ss->_notifyallexceptions && !_errorReported) {
        CallErrorHandler(err);
        _errorReported = true;
    }
    // Only traps of frames this Execute entered may catch: those below entryFrame belong to a C++
    // caller that expects a failure back. While aborting, no trap catches.
    if (!_traps.empty() && _traps.back()._frame >= entryFrame && !_ss->_aborting) {
        SQTrap trap = _traps.back();
        _traps.pop_back();
        // Frames above the trap's owner are unwound, and outers at or above the catch register are
        // closed before the error is written into it.
        while (_callstack.size() - 1 > trap._frame)
            UnwindFrame();
        ci = &_callstack.back();
        ci->_ntraps--;
        SQInteger catchAbs = ci->_base + trap._catchreg;
        if (_openouters && _openouters->_idx >= catchAbs)
            CloseOuters(catchAbs);
        _top = ci->_top;
        R = _stack.data() + ci->_base;
        K = ci->_literals;
        ip = trap._handler;
        R[trap._catchreg] = std::move(err);
        // A caught error is cleared and no longer counts as reported, so rethrowing it reaches the
        // handler again.
        _lasterror.Null();
        _errorReported = false;
        NEXT_SAFE();
    }
    // Uncaught, the error is reported once if asked, frames unwind to the entry, and the error
    // stays in _lasterror for the caller.
    if (raiseerror && !_errorReported) {
        CallErrorHandler(err);
        _errorReported = true;
    }
    while (_callstack.size() > entryFrame)
        UnwindFrame();
    _lasterror = std::move(err);
    return false;
}

#undef LOADFRAME
#undef RELOAD
#undef SAVEIP
#undef RETURN_TO_CALLER
#undef NEXT
#undef NEXT_SAFE
#undef BUDGET_TICK
#undef BACKWARD_TICK
#undef RKB
#undef RKC
#undef RESULT_TO_A
#undef ARITH_OP
#undef NONZERO_DIVISOR
#undef ANY_OPERANDS
#undef BITWISE_OP
#undef COMPARE_OP
#undef SET_A_BOOL
#undef JUMP_IF
}

} // namespace Squirrel
