// The base library (global functions every machine starts with) and the default delegates of each type.

#include "SqLibUtil.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace Squirrel {

// Registers each entry up to the one whose name is null into the table or class that must be on
// top of the stack. For each entry, pushing the name and then a new native closure puts the target
// at -3. The parameter check and the name go onto the closure at the top. sq_newslot then takes
// the name and closure off, which leaves the target on top for the next entry.
void RegisterNatives(HSQUIRRELVM v, const SQRegFunction* funcs) {
    for (const SQRegFunction* f = funcs; f->name; ++f) {
        sq_pushstring(v, f->name, -1);
        sq_newclosure(v, f->f, 0);
        sq_setparamscheck(v, f->nparamscheck, f->typemask);
        sq_setnativeclosurename(v, -1, f->name);
        sq_newslot(v, -3, SQFalse);
    }
}

// Leaves a new class on the stack with the natives as its members. The tag is the address of
// typetag, not the character it holds, so each distinct char object gives a distinct tag.
void PushLibraryClass(HSQUIRRELVM v, const char& typetag, const SQRegFunction* methods) {
    sq_newclass(v, SQFalse);
    sq_settypetag(v, -1, const_cast<char*>(&typetag));
    RegisterNatives(v, methods);
}

// Formats with printf rules into a 512-byte buffer, so a longer message is cut to 511 bytes. It
// then raises the message and returns what sq_throwerror returns, so a native can return this
// call's result at once.
SQInteger ThrowError(HSQUIRRELVM v, const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    return sq_throwerror(v, buf);
}

namespace {

// ---------------------------------------------------------------- global functions

SQInteger base_seterrorhandler(HSQUIRRELVM v) {
    // Only closures, native closures and null are stored. An argument of any other type leaves the
    // handler as it was and raises no error.
    const SQObjectPtr& h = Arg(v, 2);
    if (h._type == OT_CLOSURE || h._type == OT_NATIVECLOSURE || h._type == OT_NULL)
        v->_errorhandler = h;
    return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v) {
    // Same rule as for the error handler: a value of any other type leaves the hook unchanged.
    const SQObjectPtr& h = Arg(v, 2);
    if (h._type == OT_CLOSURE || h._type == OT_NATIVECLOSURE || h._type == OT_NULL)
        v->_debughook = h;
    return 0;
}

SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
    // Any value that is not false turns debug info on in the shared state, so the setting covers
    // every thread that shares it.
    v->_ss->_debuginfo = !IsFalse(Arg(v, 2));
    return 0;
}

// Locals of a call level as the debugger names them: captured outer variables first, then the locals alive
// at the level's instruction, innermost first.
void AddLocals(CSqTable* locals, CSqVM* target, const SQCallInfo& ci) {
    CSqClosure* cl = ci._closure;
    CSqFunctionProto* p = cl->Proto();
    // Outer values are paired with the prototype's names by index, and the loop stops at the
    // shorter of the two lists.
    for (size_t i = 0; i < p->_outervalues.size() && i < cl->_outervalues.size(); ++i)
        locals->NewSlot(p->_outervalues[i].name, *cl->_outervalues[i]._unVal.pOuter->_valptr);
    // pc is the instruction the level is at. A local counts as alive when its range [startpc,
    // endpc) holds pc: a local with range 4 to 9 shows at pc 4 through 8 but not at 9.
    size_t pc = ci.Pc();
    // Walks the infos from last to first, which gives the innermost-first order. Each value is
    // read from the frame's stack slot at base plus the local's register.
    for (size_t i = p->_localvarinfos.size(); i-- > 0;) {
        const SQLocalVarInfo& lv = p->_localvarinfos[i];
        if (lv.startpc <= pc && pc < lv.endpc && !IsHiddenLocal(lv.name))
            locals->NewSlot(lv.name, target->_stack[static_cast<size_t>(ci._base + lv.reg)]);
    }
}

// Pushes a table with func, src, line and locals for call level `level` of target, which may be a
// different thread from v. When StackInfos finds no such level, nothing is pushed and the call
// returns no value.
SQInteger PushStackInfos(HSQUIRRELVM v, CSqVM* target, SQInteger level) {
    SQStackInfos si;
    if (!target->StackInfos(level, si))
        return 0;
    CSqSharedState* ss = v->_ss;
    CSqTable* t = CSqTable::Create(ss, 0);
    // tobj and lobj hold references to the new tables while further strings and tables are made.
    SQObjectPtr tobj(t);
    // A missing function name or source reads as "unknown".
    t->NewSlot(ss->Str("func"), ss->Str(si.funcname ? si.funcname : "unknown"));
    t->NewSlot(ss->Str("src"), ss->Str(si.source ? si.source : "unknown"));
    t->NewSlot(ss->Str("line"), SQObjectPtr::Integer(si.line));
    CSqTable* locals = CSqTable::Create(ss, 0);
    SQObjectPtr lobj(locals);
    const SQCallInfo& ci = *target->FrameAt(level);
    // Only script closures have locals; a native level gets an empty locals table.
    if (ci._closure)
        AddLocals(locals, target, ci);
    t->NewSlot(ss->Str("locals"), lobj);
    return PushResult(v, std::move(tobj));
}

// Reports on the calling thread itself; thread_getstackinfos does the same for another thread.
SQInteger base_getstackinfos(HSQUIRRELVM v) { return PushStackInfos(v, v, ToInteger(Arg(v, 2))); }

SQInteger base_getroottable(HSQUIRRELVM v) { return PushResult(v, v->_roottable); }

SQInteger base_setroottable(HSQUIRRELVM v) {
    // The previous root table is returned so a script can restore it. Null is accepted as well as
    // a table.
    SQObjectPtr old = v->_roottable;
    const SQObjectPtr& t = Arg(v, 2);
    if (t._type != OT_TABLE && t._type != OT_NULL)
        return sq_throwerror(v, "invalid type");
    v->_roottable = t;
    return PushResult(v, std::move(old));
}

SQInteger base_getconsttable(HSQUIRRELVM v) { return PushResult(v, v->_ss->_consts); }

SQInteger base_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr old = v->_ss->_consts;
    const SQObjectPtr& t = Arg(v, 2);
    // Unlike setroottable, null is refused here, so the constants always stay a table.
    if (t._type != OT_TABLE)
        return sq_throwerror(v, "invalid type");
    v->_ss->_consts = t;
    return PushResult(v, std::move(old));
}

SQInteger base_assert(HSQUIRRELVM v) {
    // A true first argument returns no value. Otherwise the optional second argument, turned to
    // text, is the message. When that argument cannot be turned to text, the fixed message is used
    // instead.
    if (!IsFalse(Arg(v, 2)))
        return 0;
    if (ArgCount(v) > 2) {
        SQObjectPtr msg;
        if (v->ToString(Arg(v, 3), msg))
            return sq_throwerror(v, StrOf(msg));
    }
    return sq_throwerror(v, "assertion failed");
}

// The text form of the argument through the host's print or error function.
SQInteger PrintWith(HSQUIRRELVM v, SQPRINTFUNCTION out) {
    SQObjectPtr s;
    // A failed conversion returns the error it raised. With no host function set, the text is made
    // but nothing is printed, and the call still succeeds.
    if (!v->ToString(Arg(v, 2), s))
        return SQ_ERROR;
    if (out)
        out(v, "%s", StrOf(s));
    return 0;
}
SQInteger base_print(HSQUIRRELVM v) { return PrintWith(v, v->_ss->_printfunc); }
SQInteger base_error(HSQUIRRELVM v) { return PrintWith(v, v->_ss->_errorfunc); }

SQInteger base_compilestring(HSQUIRRELVM v) {
    const SQObjectPtr& src = Arg(v, 2);
    // This buffer name is used when no string name is given; a non-string second argument is
    // ignored.
    std::string name = "unnamedbuffer";
    if (ArgCount(v) > 2 && Arg(v, 3)._type == OT_STRING)
        name = StrOf(Arg(v, 3));
    // The source is copied into a std::string whose data and size are passed, so the compiler
    // reads exactly the string's bytes.
    std::string text(AsString(src)->View());
    // On success the compiled closure is left on the stack and returned. On failure the compiler's
    // error stands.
    if (SQ_FAILED(sq_compilebuffer(v, text.data(), static_cast<SQInteger>(text.size()), name.c_str(), SQFalse)))
        return SQ_ERROR;
    return 1;
}

SQInteger base_newthread(HSQUIRRELVM v) {
    // The function is copied before sq_newthread pushes the new thread onto v. It then becomes the
    // first value on the new thread's stack, which is the slot thread_call requires to hold a
    // function. 1024 is the stack size the thread starts with.
    SQObjectPtr fn = Arg(v, 2);
    HSQUIRRELVM t = sq_newthread(v, 1024);
    t->Push(fn);
    return 1;
}

SQInteger base_suspend(HSQUIRRELVM v) { return sq_suspendvm(v); }

SQInteger base_array(HSQUIRRELVM v) {
    SQInteger size = ToInteger(Arg(v, 2));
    if (size < 0)
        return sq_throwerror(v, "negative size");
    // Sizes above kMaxScriptAllocation are refused before anything is allocated.
    if (size > kMaxScriptAllocation)
        return sq_throwerror(v, "size too big");
    CSqArray* a = CSqArray::Create(v->_ss, size);
    SQObjectPtr obj(a);
    // With a third argument every slot gets that value: array(3, 0) gives [0, 0, 0].
    if (ArgCount(v) > 2) {
        for (auto& e : a->_values)
            e = Arg(v, 3);
    }
    return PushResult(v, std::move(obj));
}

SQInteger base_type(HSQUIRRELVM v) { return PushResult(v, v->_ss->Str(TypeName(Arg(v, 2)._type))); }

SQInteger base_callee(HSQUIRRELVM v) {
    // level 0 is this native; the caller is one below it
    if (v->_callstack.size() < 2)
        return sq_throwerror(v, "no closure in the calls stack");
    // A script caller yields its closure and a native caller its native closure. A level with
    // neither returns no value.
    const SQCallInfo& ci = v->_callstack[v->_callstack.size() - 2];
    if (ci._closure)
        return PushResult(v, SQObjectPtr(ci._closure));
    if (ci._native)
        return PushResult(v, SQObjectPtr(ci._native));
    return 0;
}

SQInteger base_dummy(HSQUIRRELVM) { return 0; }

// Returns the count that sq_collectgarbage reports, as an integer.
SQInteger base_collectgarbage(HSQUIRRELVM v) { return PushResult(v, SQObjectPtr::Integer(sq_collectgarbage(v))); }

SQInteger base_resurrectunreachable(HSQUIRRELVM v) {
    // Returns whatever sq_resurrectunreachable leaves on top of the stack.
    sq_resurrectunreachable(v);
    return 1;
}

// Each entry holds a name, a function, a parameter check and a type mask. A positive check
// requires exactly that many arguments counting `this`, a negative one requires at least its
// absolute value, and 0 checks nothing. The mask gives one type letter per argument, with '.' for
// any. The all-null entry ends the list for RegisterNatives.
const SQRegFunction kBaseFuncs[] = {
    {"seterrorhandler", base_seterrorhandler, 2, nullptr},
    {"setdebughook", base_setdebughook, 2, nullptr},
    {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
    {"getstackinfos", base_getstackinfos, 2, ".n"},
    {"getroottable", base_getroottable, 1, nullptr},
    {"setroottable", base_setroottable, 2, nullptr},
    {"getconsttable", base_getconsttable, 1, nullptr},
    {"setconsttable", base_setconsttable, 2, nullptr},
    {"assert", base_assert, -2, nullptr},
    {"print", base_print, 2, nullptr},
    {"error", base_error, 2, nullptr},
    {"compilestring", base_compilestring, -2, ".ss"},
    {"newthread", base_newthread, 2, ".c"},
    {"suspend", base_suspend, -1, nullptr},
    {"array", base_array, -2, ".n"},
    {"type", base_type, 2, nullptr},
    {"callee", base_callee, 0, nullptr},
    {"dummy", base_dummy, 0, nullptr},
    {"collectgarbage", base_collectgarbage, 0, nullptr},
    {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- shared delegate entries

SQInteger default_weakref(HSQUIRRELVM v) {
    // Pushes a weak reference to `this` and returns it.
    sq_weakref(v, 1);
    return 1;
}

SQInteger default_tostring(HSQUIRRELVM v) {
    // A failed conversion passes its error on; otherwise the text that sq_tostring pushes is
    // returned.
    if (SQ_FAILED(sq_tostring(v, 1)))
        return SQ_ERROR;
    return 1;
}

// sq_getsize gives the count for `this`, returned as an integer.
SQInteger default_len(HSQUIRRELVM v) { return PushResult(v, SQObjectPtr::Integer(sq_getsize(v, 1))); }

// rawget, rawset and rawin of tables, classes and instances: own slots only.
SQInteger container_rawget(HSQUIRRELVM v) {
    SQObjectPtr res;
    // Any result other than FOUND is reported as a missing index.
    if (v->GetImpl(Arg(v, 1), Arg(v, 2), res, GET_RAW) != eLookup::FOUND)
        return sq_throwerror(v, "the index doesn't exist");
    return PushResult(v, std::move(res));
}

SQInteger container_rawset(HSQUIRRELVM v) {
    // The key and value are pushed on top for sq_rawset, which takes them off. `this` is then
    // pushed so the call returns the container and calls can be chained.
    sq_push(v, 2);
    sq_push(v, 3);
    if (SQ_FAILED(sq_rawset(v, 1)))
        return SQ_ERROR;
    sq_push(v, 1);
    return 1;
}

SQInteger container_rawin(HSQUIRRELVM v) {
    SQObjectPtr res;
    eLookup r = v->GetImpl(Arg(v, 1), Arg(v, 2), res, GET_RAW);
    // Any lookup result other than FOUND gives false, never an error.
    return PushResult(v, SQObjectPtr::Bool(r == eLookup::FOUND));
}

SQInteger obj_clear(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_clear(v, 1)))
        return SQ_ERROR;
    // Returns the cleared object itself.
    sq_push(v, 1);
    return 1;
}

// The start and end arguments of slice, tolower and toupper: a missing start is 0, a missing end the
// length; negative ones count from the end. False with the error raised when they do not fit.
bool SliceArgs(HSQUIRRELVM v, SQInteger len, SQInteger& start, SQInteger& end) {
    // With len 5: slice(-3) gives start 2 and end 5, and slice(1, -1) gives 1 and 4. slice(4, 2)
    // raises "wrong indexes", and slice(0, 7) raises "slice out of range". A non-numeric start
    // reads as 0, and a given but non-numeric end also reads as 0.
    SQInteger n = ArgCount(v);
    start = n > 1 && IsNumeric(Arg(v, 2)) ? ToInteger(Arg(v, 2)) : 0;
    end = n > 2 ? (IsNumeric(Arg(v, 3)) ? ToInteger(Arg(v, 3)) : 0) : len;
    if (start < 0)
        start += len;
    if (end < 0)
        end += len;
    // Checked after the negatives are adjusted. A start still below zero after adding len, such as
    // -7 with len 5, ends as out of range unless end is smaller.
    if (end < start) {
        sq_throwerror(v, "wrong indexes");
        return false;
    }
    if (end > len || start < 0) {
        sq_throwerror(v, "slice out of range");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- numbers

SQInteger default_tofloat(HSQUIRRELVM v);
SQInteger default_tointeger(HSQUIRRELVM v);

SQInteger number_tochar(HSQUIRRELVM v) {
    const SQObjectPtr& o = Arg(v, 1);
    // A bool becomes 0 or 1. The integer is cut to one char, so only its low 8 bits matter. The
    // result is a one-character string, which may be a zero byte.
    char c = static_cast<char>(o._type == OT_BOOL ? AsInt(o) : ToInteger(o));
    return PushResult(v, v->_ss->Str(std::string_view(&c, 1)));
}

// The delegate shared by integers and floats; its tointeger, tofloat and tochar also accept bools.
const SQRegFunction kNumberDelegate[] = {
    {"tointeger", default_tointeger, 1, "n|b"},
    {"tofloat", default_tofloat, 1, "n|b"},
    {"tostring", default_tostring, 1, "."},
    {"tochar", number_tochar, 1, "n|b"},
    {"weakref", default_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- strings

// Reads the number at the start of a text as C's conversion functions do (leading blanks, a sign, as many
// digits as fit; the rest is ignored): a float when the text holds a '.' (or, below base 14, an exponent
// letter), an integer in `base` otherwise. False when no number starts the text.
bool TextToNumber(const char* s, int base, SQObjectPtr& res) {
    bool isfloat = false;
    // Scans the whole text, not only the leading number, so "12 and 3.5" is read as a float and
    // gives 12.0. For base 14 and up an 'e' is not taken as an exponent.
    for (const char* e = s; *e; ++e) {
        if (*e == '.' || (base <= 13 && (*e == 'e' || *e == 'E'))) {
            isfloat = true;
            break;
        }
    }
    char* end = nullptr;
    errno = 0;
    if (isfloat) {
        double d = std::strtod(s, &end);
        // end equal to s means no characters were read, which is the only failure reported.
        if (end == s)
            return false;
        // The double is narrowed to the engine's float type through DoubleToFloat.
        res = SQObjectPtr::Float(DoubleToFloat(d));
    } else {
        long long i = std::strtoll(s, &end, base);
        if (end == s)
            return false;
        res = SQObjectPtr::Integer(i);
    }
    return true;
}

SQInteger default_tointeger(HSQUIRRELVM v) {
    const SQObjectPtr& o = Arg(v, 1);
    SQInteger base = 10;
    // A second argument sets the base used for strings; integers, floats and bools ignore it.
    if (ArgCount(v) > 1)
        sq_getinteger(v, 2, &base);
    switch (o._type) {
    case OT_STRING: {
        SQObjectPtr num;
        int b = base >= 0 && base <= 36 ? static_cast<int>(base) : 1; // strtol refuses base 1
        // Text holding a '.' is read as a float and then made an integer by ToInteger, whatever
        // the base. With base 0 strtoll takes the base from the prefix, so "0x1f" gives 31.
        if (!TextToNumber(StrOf(o), b, num))
            return sq_throwerror(v, "cannot convert the string");
        return PushResult(v, SQObjectPtr::Integer(ToInteger(num)));
    }
    case OT_INTEGER:
    case OT_FLOAT: return PushResult(v, SQObjectPtr::Integer(ToInteger(o)));
    case OT_BOOL: return PushResult(v, SQObjectPtr::Integer(AsInt(o) ? 1 : 0));
    // Types other than strings, numbers and bools give an empty value rather than an error.
    default: return PushResult(v, SQObjectPtr());
    }
}

SQInteger default_tofloat(HSQUIRRELVM v) {
    const SQObjectPtr& o = Arg(v, 1);
    switch (o._type) {
    case OT_STRING: {
        SQObjectPtr num;
        // Always base 10, so "0x10" reads only the leading 0 and gives 0.0.
        if (!TextToNumber(StrOf(o), 10, num))
            return sq_throwerror(v, "cannot convert the string");
        return PushResult(v, SQObjectPtr::Float(ToFloat(num)));
    }
    case OT_INTEGER:
    case OT_FLOAT: return PushResult(v, SQObjectPtr::Float(ToFloat(o)));
    case OT_BOOL: return PushResult(v, SQObjectPtr::Float(AsInt(o) ? 1.0f : 0.0f));
    default: return PushResult(v, SQObjectPtr());
    }
}

SQInteger string_slice(HSQUIRRELVM v) {
    CSqString* s = AsString(Arg(v, 1));
    SQInteger start, end;
    if (!SliceArgs(v, s->_len, start, end))
        return SQ_ERROR;
    // SliceArgs has ensured 0 <= start <= end <= len, so substr stays inside the string.
    return PushResult(v, v->_ss->Str(s->View().substr(static_cast<size_t>(start), static_cast<size_t>(end - start))));
}

SQInteger string_find(HSQUIRRELVM v) {
    CSqString* s = AsString(Arg(v, 1));
    SQInteger start = 0;
    if (ArgCount(v) > 2)
        sq_getinteger(v, 3, &start);
    // A start outside the string returns no value, and so does a failed search. A match gives its
    // byte offset from the string's beginning, not from start.
    if (start < 0 || start >= s->_len)
        return 0;
    // as C searches texts: both end at their first zero byte
    const char* found = std::strstr(s->Str() + start, StrOf(Arg(v, 2)));
    if (!found)
        return 0;
    return PushResult(v, SQObjectPtr::Integer(static_cast<SQInteger>(found - s->Str())));
}

SQInteger string_case(HSQUIRRELVM v, int (*convert)(int)) {
    CSqString* s = AsString(Arg(v, 1));
    SQInteger start, end;
    if (!SliceArgs(v, s->_len, start, end))
        return SQ_ERROR;
    // The whole string is copied and only [start, end) is changed: "abcd".toupper(1, 3) gives
    // "aBCd".
    std::string text(s->View());
    for (SQInteger i = start; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
        text[static_cast<size_t>(i)] = static_cast<char>(convert(c));
    }
    return PushResult(v, v->_ss->Str(text));
}
SQInteger string_tolower(HSQUIRRELVM v) {
    // Only ASCII letters change, whatever the C locale; bytes above 127 pass through unchanged.
    return string_case(v, [](int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
}
SQInteger string_toupper(HSQUIRRELVM v) {
    return string_case(v, [](int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; });
}

const SQRegFunction kStringDelegate[] = {
    {"len", default_len, 1, "s"},
    {"tointeger", default_tointeger, -1, "sn"},
    {"tofloat", default_tofloat, 1, "s"},
    {"tostring", default_tostring, 1, "."},
    {"slice", string_slice, -1, "s n  n"},
    {"find", string_find, -2, "s s n"},
    {"tolower", string_tolower, -1, "s n n"},
    {"toupper", string_toupper, -1, "s n n"},
    {"weakref", default_weakref, 1, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- tables

SQInteger table_rawdelete(HSQUIRRELVM v) {
    // The key is pushed for sq_rawdeleteslot, which with SQTrue pushes the removed value; that
    // value is returned.
    sq_push(v, 2);
    if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue)))
        return SQ_ERROR;
    return 1;
}

SQInteger table_setdelegate(HSQUIRRELVM v) {
    // The new delegate, a table or null as the mask allows, is pushed for sq_setdelegate, and
    // `this` is returned.
    sq_push(v, 2);
    if (SQ_FAILED(sq_setdelegate(v, 1)))
        return SQ_ERROR;
    sq_push(v, 1);
    return 1;
}

SQInteger table_getdelegate(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getdelegate(v, 1)) ? 1 : SQ_ERROR; }

// Calls fn(key, value) with the table as `this` for every entry; `use` gets each result. The walk follows
// the node positions, so entries the callback adds or removes are seen or skipped as they fall.
template <typename F>
bool ForEachEntry(HSQUIRRELVM v, F use) {
    // The copies keep the table and the function referenced for the whole walk.
    SQObjectPtr self = Arg(v, 1);
    SQObjectPtr fn = Arg(v, 2);
    SQObjectPtr key, val;
    // Next(0) starts the walk, and each call returns the position to pass next; a value below 0
    // ends it.
    for (SQInteger pos = AsTable(self)->Next(0, key, val); pos >= 0; pos = AsTable(self)->Next(pos, key, val)) {
        // The callback gets the table as `this`, then the key and the value. The value is taken
        // through AssignDeref before the call, and that copy is what `use` receives.
        SQObjectPtr args[3] = {self, key, SQObjectPtr()};
        AssignDeref(args[2], val);
        SQObjectPtr res;
        // A failing callback stops the walk at once and its error stands.
        if (!v->CallWith(fn, args, 3, res, false))
            return false;
        use(key, args[2], res);
    }
    return true;
}

SQInteger table_filter(HSQUIRRELVM v) {
    CSqTable* result = CSqTable::Create(v->_ss, 0);
    SQObjectPtr robj(result);
    v->Push(robj); // keeps the result reachable while callbacks run
    bool ok = ForEachEntry(v, [&](const SQObjectPtr& key, const SQObjectPtr& val, const SQObjectPtr& keep) {
        if (!IsFalse(keep))
            result->NewSlot(key, val);
    });
    // Returning 1 hands back the result table pushed before the walk.
    return ok ? 1 : SQ_ERROR;
}

SQInteger table_map(HSQUIRRELVM v) {
    CSqArray* result = CSqArray::Create(v->_ss, 0);
    SQObjectPtr robj(result);
    v->Push(robj);
    bool ok = ForEachEntry(v, [&](const SQObjectPtr&, const SQObjectPtr&, const SQObjectPtr& mapped) {
        // Each result is appended in walk order, one per entry, whatever its value.
        result->_values.push_back(mapped);
    });
    return ok ? 1 : SQ_ERROR;
}

SQInteger table_keys_values(HSQUIRRELVM v, bool keys) {
    CSqTable* t = AsTable(Arg(v, 1));
    CSqArray* a = CSqArray::Create(v->_ss, 0);
    SQObjectPtr aobj(a);
    // Count() only sizes the reservation; the loop appends one item per entry visited.
    a->_values.reserve(static_cast<size_t>(t->Count()));
    SQObjectPtr key, val;
    for (SQInteger pos = t->Next(0, key, val); pos >= 0; pos = t->Next(pos, key, val)) {
        if (keys) {
            a->_values.push_back(key);
        } else {
            SQObjectPtr item;
            AssignDeref(item, val);
            a->_values.push_back(std::move(item));
        }
    }
    return PushResult(v, std::move(aobj));
}
SQInteger table_keys(HSQUIRRELVM v) { return table_keys_values(v, true); }
SQInteger table_values(HSQUIRRELVM v) { return table_keys_values(v, false); }

const SQRegFunction kTableDelegate[] = {
    {"len", default_len, 1, "t"},
    {"rawget", container_rawget, 2, "t"},
    {"rawset", container_rawset, 3, "t"},
    {"rawdelete", table_rawdelete, 2, "t"},
    {"rawin", container_rawin, 2, "t"},
    {"weakref", default_weakref, 1, nullptr},
    {"tostring", default_tostring, 1, "."},
    {"clear", obj_clear, 1, "."},
    {"setdelegate", table_setdelegate, 2, ".t|o"},
    {"getdelegate", table_getdelegate, 1, "."},
    {"filter", table_filter, 2, "tc"},
    {"map", table_map, 2, "tc"},
    {"keys", table_keys, 1, "t"},
    {"values", table_values, 1, "t"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- arrays

CSqArray* SelfArray(HSQUIRRELVM v) { return AsArray(Arg(v, 1)); }

// Pushes `this` so a method returns its receiver and calls can be chained.
SQInteger ReturnSelf(HSQUIRRELVM v) {
    sq_push(v, 1);
    return 1;
}

SQInteger array_append(HSQUIRRELVM v) {
    // Appends a copy of the value; "push" is registered to this same function.
    SelfArray(v)->_values.push_back(Arg(v, 2));
    return ReturnSelf(v);
}

SQInteger array_extend(HSQUIRRELVM v) {
    SQObjectPtr other = Arg(v, 2);
    auto& dst = SelfArray(v)->_values;
    size_t n = AsArray(other)->_values.size(); // the array may extend itself
    dst.reserve(dst.size() + n);
    for (size_t i = 0; i < n; ++i)
        dst.push_back(AsArray(other)->_values[i]);
    return ReturnSelf(v);
}

// sq_arraypop with SQTrue pushes the removed last item, which is returned.
SQInteger array_pop(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR; }

SQInteger array_top(HSQUIRRELVM v) {
    auto& vals = SelfArray(v)->_values;
    if (vals.empty())
        return sq_throwerror(v, "top() on a empty array");
    return PushResult(v, vals.back());
}

SQInteger array_insert(HSQUIRRELVM v) {
    auto& vals = SelfArray(v)->_values;
    SQInteger idx = ToInteger(Arg(v, 2));
    // An index equal to the length is allowed and appends: insert(3, x) on three items adds a
    // fourth.
    if (idx < 0 || idx > static_cast<SQInteger>(vals.size()))
        return sq_throwerror(v, "index out of range");
    vals.insert(vals.begin() + idx, Arg(v, 3));
    return ReturnSelf(v);
}

SQInteger array_remove(HSQUIRRELVM v) {
    auto& vals = SelfArray(v)->_values;
    SQInteger idx = ToInteger(Arg(v, 2));
    // Unlike insert, an index equal to the length is out of range here.
    if (idx < 0 || idx >= static_cast<SQInteger>(vals.size()))
        return sq_throwerror(v, "idx out of range");
    SQObjectPtr removed;
    // The item is copied before erase shifts the later items down.
    AssignDeref(removed, vals[static_cast<size_t>(idx)]);
    vals.erase(vals.begin() + idx);
    return PushResult(v, std::move(removed));
}

SQInteger array_resize(HSQUIRRELVM v) {
    SQInteger size = ToInteger(Arg(v, 2));
    if (size < 0)
        return sq_throwerror(v, "resizing to negative length");
    if (size > kMaxScriptAllocation)
        return sq_throwerror(v, "size too big");
    auto& vals = SelfArray(v)->_values;
    size_t old = vals.size();
    // Shrinking drops the tail. Growing adds default-constructed slots, which the third argument
    // fills when given: [1].resize(3, 0) gives [1, 0, 0].
    vals.resize(static_cast<size_t>(size));
    if (ArgCount(v) > 2)
        for (size_t i = old; i < vals.size(); ++i)
            vals[i] = Arg(v, 3);
    return ReturnSelf(v);
}

SQInteger array_reverse(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_arrayreverse(v, 1)))
        return SQ_ERROR;
    return ReturnSelf(v);
}

// One comparison of the sort: the script's function (called with the root table as `this`) or the
// language's own order. False with the error raised.
bool SortCompare(HSQUIRRELVM v, const SQObjectPtr& self, size_t expected, const SQObjectPtr& cmp,
                 const SQObjectPtr& a, const SQObjectPtr& b, SQInteger& ret) {
    // Without a compare function the language's own comparison is used, and its failure raises its
    // own error.
    if (cmp._type == OT_NULL)
        return v->Compare(a, b, ret);
    // The script function gets the root table as `this`, then a and b.
    SQObjectPtr args[3] = {v->_roottable, a, b};
    SQObjectPtr r;
    if (!v->CallWith(cmp, args, 3, r, false)) {
        // A failure that left no string error gets this fixed message instead.
        if (v->_lasterror._type != OT_STRING)
            v->RaiseError("compare func failed");
        return false;
    }
    // A number is made an integer by ToInteger, and a bool gives its integer value. Any other
    // result is an error.
    if (IsNumeric(r))
        ret = ToInteger(r);
    else if (r._type == OT_BOOL)
        ret = AsInt(r);
    else
        return v->RaiseError("numeric value expected as return value of the compare function");
    // The length is checked after every script call, because the sort keeps indices into the
    // array. Any change in length stops the sort with an error.
    if (AsArray(self)->_values.size() != expected)
        return v->RaiseError("array resized during sort operation");
    return true;
}

// A heap sort in place, with the sift-down whose root's children are 2i and 2i+1: the order it leaves
// equal elements in is part of what scripts see.
bool SiftDown(HSQUIRRELVM v, const SQObjectPtr& self, size_t n, const SQObjectPtr& cmp, size_t root, size_t bottom) {
    auto& vals = AsArray(self)->_values;
    for (;;) {
        // Children are at 2i and 2i+1, and bottom is the last index in the heap. Root 0's first
        // child is index 0 itself.
        size_t child = root * 2;
        if (child > bottom)
            return true;
        size_t maxChild = child;
        SQInteger ret;
        if (child != bottom) {
            SQObjectPtr a = vals[child], b = vals[child + 1];
            if (!SortCompare(v, self, n, cmp, a, b, ret))
                return false;
            // With two children the larger one by the compare function is chosen; a result of 0
            // picks the right one.
            maxChild = ret > 0 ? child : child + 1;
        }
        // Elements are copied before each call because the compare function may change the array.
        // A result of 0 or more means the root already holds its place.
        SQObjectPtr a = vals[root], b = vals[maxChild];
        if (!SortCompare(v, self, n, cmp, a, b, ret))
            return false;
        if (ret >= 0)
            return true;
        // Reached only for root 0, whose first child is itself: the element compared below itself,
        // and swapping it with itself could never end the loop.
        if (root == maxChild)
            return v->RaiseError("inconsistent compare function");
        std::swap(vals[root], vals[maxChild]);
        root = maxChild;
    }
}

SQInteger array_sort(HSQUIRRELVM v) {
    SQObjectPtr self = Arg(v, 1);
    SQObjectPtr cmp = ArgCount(v) > 1 ? Arg(v, 2) : SQObjectPtr();
    size_t n = AsArray(self)->_values.size();
    if (n > 1) {
        // Builds the heap from index n/2 down to 0; n = 5 visits 2, 1 and 0.
        for (size_t i = n / 2 + 1; i-- > 0;)
            if (!SiftDown(v, self, n, cmp, i, n - 1))
                return SQ_ERROR;
        // Moves the largest item to the end one at a time, shrinking the heap's bottom each round.
        // The array ends in ascending order by the compare result.
        for (size_t i = n - 1; i >= 1; --i) {
            std::swap(AsArray(self)->_values[0], AsArray(self)->_values[i]);
            if (!SiftDown(v, self, n, cmp, 0, i - 1))
                return SQ_ERROR;
        }
    }
    return ReturnSelf(v);
}

SQInteger array_slice(HSQUIRRELVM v) {
    auto& vals = SelfArray(v)->_values;
    SQInteger start, end;
    if (!SliceArgs(v, static_cast<SQInteger>(vals.size()), start, end))
        return SQ_ERROR;
    CSqArray* a = CSqArray::Create(v->_ss, 0);
    SQObjectPtr aobj(a);
    // SliceArgs has ensured 0 <= start <= end <= length, so every index read below is valid.
    a->_values.reserve(static_cast<size_t>(end - start));
    for (SQInteger i = start; i < end; ++i) {
        SQObjectPtr item;
        AssignDeref(item, vals[static_cast<size_t>(i)]);
        a->_values.push_back(std::move(item));
    }
    return PushResult(v, std::move(aobj));
}

// How many arguments map and apply give their function: the item, then the index and the array when the
// function declares parameters for them.
SQInteger MapArgCount(const SQObjectPtr& fn) {
    // A closure's count is its declared parameters plus one when it takes variable arguments. A
    // native's count is its parameter check when positive, and 4 otherwise.
    if (fn._type == OT_CLOSURE) {
        CSqFunctionProto* p = AsClosure(fn)->Proto();
        return p->_nparams + (p->_varparams ? 1 : 0);
    }
    SQInteger check = AsNative(fn)->_nparamscheck;
    return check > 0 ? check : 4;
}

// fn(item [, index [, array]]) with the array as `this` for every element of the array at index 1; `use`
// gets each result. Each step reads the array anew, since the function may change it.
template <typename F>
bool MapElements(HSQUIRRELVM v, F use) {
    SQObjectPtr self = Arg(v, 1);
    SQObjectPtr fn = Arg(v, 2);
    // The count is capped at 4 here and raised to at least 2 at the call. With 2, fn gets `this`
    // and the item; 3 adds the index and 4 adds the array again. A native with check -1 gets all
    // four.
    SQInteger nargs = std::min<SQInteger>(MapArgCount(fn), 4);
    // size is fixed at the start, so items that fn appends are not visited. An index no longer
    // present passes an empty item.
    size_t size = AsArray(self)->_values.size();
    for (size_t i = 0; i < size; ++i) {
        auto& vals = AsArray(self)->_values;
        SQObjectPtr args[4] = {self, SQObjectPtr(), SQObjectPtr::Integer(static_cast<SQInteger>(i)), self};
        if (i < vals.size())
            AssignDeref(args[1], vals[i]);
        SQObjectPtr res;
        if (!v->CallWith(fn, args, std::max<SQInteger>(nargs, 2), res, false))
            return false;
        use(i, res);
    }
    return true;
}

SQInteger array_map(HSQUIRRELVM v) {
    CSqArray* out = CSqArray::Create(v->_ss, 0);
    SQObjectPtr outobj(out);
    v->Push(outobj);
    // The reservation matches the length at the start; one result is appended per index visited.
    out->_values.reserve(SelfArray(v)->_values.size());
    bool ok = MapElements(v, [&](size_t, SQObjectPtr& res) { out->_values.push_back(std::move(res)); });
    return ok ? 1 : SQ_ERROR;
}

SQInteger array_apply(HSQUIRRELVM v) {
    SQObjectPtr self = Arg(v, 1);
    bool ok = MapElements(v, [&](size_t i, SQObjectPtr& res) {
        // A result is written back only when index i still exists after fn ran.
        auto& vals = AsArray(self)->_values;
        if (i < vals.size())
            vals[i] = std::move(res);
    });
    return ok ? ReturnSelf(v) : SQ_ERROR;
}

SQInteger array_reduce(HSQUIRRELVM v) {
    SQObjectPtr fn = Arg(v, 2);
    SQObjectPtr self = Arg(v, 1);
    size_t start = 0;
    SQObjectPtr acc;
    // With an initial value the fold starts at index 0. Without one, the first item is the
    // starting value and the fold begins at index 1, and an empty array returns no value. [1, 2,
    // 3].reduce(f) calls f(1, 2) and then f(result, 3).
    if (ArgCount(v) > 2) {
        acc = Arg(v, 3);
    } else {
        if (AsArray(self)->_values.empty())
            return 0;
        AssignDeref(acc, AsArray(self)->_values[0]);
        start = 1;
    }
    // The length is re-read each round, so items that fn appends are folded in too.
    for (size_t i = start; i < AsArray(self)->_values.size(); ++i) {
        SQObjectPtr args[3] = {self, acc, SQObjectPtr()};
        AssignDeref(args[2], AsArray(self)->_values[i]);
        SQObjectPtr res;
        if (!v->CallWith(fn, args, 3, res, false))
            return SQ_ERROR;
        acc = std::move(res);
    }
    return PushResult(v, std::move(acc));
}

SQInteger array_filter(HSQUIRRELVM v) {
    SQObjectPtr self = Arg(v, 1);
    SQObjectPtr fn = Arg(v, 2);
    CSqArray* out = CSqArray::Create(v->_ss, 0);
    SQObjectPtr outobj(out);
    v->Push(outobj);
    // As in map, the length is fixed at the start, and an index no longer present passes an empty
    // item.
    size_t size = AsArray(self)->_values.size();
    for (size_t i = 0; i < size; ++i) {
        SQObjectPtr item;
        if (i < AsArray(self)->_values.size())
            AssignDeref(item, AsArray(self)->_values[i]);
        // Unlike map, the function gets the index before the item.
        SQObjectPtr args[3] = {self, SQObjectPtr::Integer(static_cast<SQInteger>(i)), item};
        SQObjectPtr res;
        if (!v->CallWith(fn, args, 3, res, false))
            return SQ_ERROR;
        // Kept items are the copies taken before the call, not whatever the array holds
        // afterwards.
        if (!IsFalse(res))
            out->_values.push_back(item);
    }
    return 1;
}

SQInteger array_find(HSQUIRRELVM v) {
    auto& vals = SelfArray(v)->_values;
    const SQObjectPtr& what = Arg(v, 2);
    for (size_t i = 0; i < vals.size(); ++i) {
        SQObjectPtr item;
        AssignDeref(item, vals[i]);
        // Items are compared with IsEqual from index 0 on; with no match, no value is returned.
        if (CSqVM::IsEqual(item, what))
            return PushResult(v, SQObjectPtr::Integer(static_cast<SQInteger>(i)));
    }
    return 0;
}

const SQRegFunction kArrayDelegate[] = {
    {"len", default_len, 1, "a"},
    {"append", array_append, 2, "a"},
    {"extend", array_extend, 2, "aa"},
    {"push", array_append, 2, "a"},
    {"pop", array_pop, 1, "a"},
    {"top", array_top, 1, "a"},
    {"insert", array_insert, 3, "an"},
    {"remove", array_remove, 2, "an"},
    {"resize", array_resize, -2, "an"},
    {"reverse", array_reverse, 1, "a"},
    {"sort", array_sort, -1, "ac"},
    {"slice", array_slice, -1, "ann"},
    {"weakref", default_weakref, 1, nullptr},
    {"tostring", default_tostring, 1, "."},
    {"clear", obj_clear, 1, "."},
    {"map", array_map, 2, "ac"},
    {"apply", array_apply, 2, "ac"},
    {"reduce", array_reduce, -2, "ac."},
    {"filter", array_filter, 2, "ac"},
    {"find", array_find, 2, "a."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- functions

// Calls the function that is `this` (index 1) with the values from index `first` on, the first of them its
// `this`; raises errors through the error handler when `raise`.
SQInteger CallSelf(HSQUIRRELVM v, const SQObject* args, SQInteger nargs, bool raise) {
    SQObjectPtr fn = Arg(v, 1);
    // slot is the current top. The function is pushed there and its arguments after it, so the
    // frame handed to Call begins at slot + 1 with the `this` value. EnsureStack makes room for
    // all of them plus one.
    SQInteger slot = v->_top;
    if (!v->EnsureStack(slot + 1 + nargs + 1))
        return sq_throwerror(v, "stack overflow");
    v->Push(fn);
    for (SQInteger i = 0; i < nargs; ++i)
        v->Push(args[i]);
    SQObjectPtr res;
    bool ok = v->Call(fn, nargs, slot + 1, res, raise);
    // Everything pushed since slot is popped whether or not the call succeeded. The result is
    // pushed only on success.
    v->Pop(v->_top - slot);
    if (!ok)
        return SQ_ERROR;
    return PushResult(v, std::move(res));
}

SQInteger closure_call_impl(HSQUIRRELVM v, bool raise) {
    SQInteger n = ArgCount(v);
    // The arguments from index 2 on are copied into a vector before CallSelf pushes onto the
    // stack. f.call(o, 1) gives [o, 1], so nargs is 2 and o is the `this`.
    std::vector<SQObjectPtr> args;
    for (SQInteger i = 2; i <= n; ++i)
        args.push_back(Arg(v, i));
    return CallSelf(v, args.data(), static_cast<SQInteger>(args.size()), raise);
}
SQInteger closure_call(HSQUIRRELVM v) { return closure_call_impl(v, true); }
SQInteger closure_pcall(HSQUIRRELVM v) { return closure_call_impl(v, false); }

SQInteger closure_acall_impl(HSQUIRRELVM v, bool raise) {
    const SQValueVector& src = AsArray(Arg(v, 2))->_values;
    // The array's items are copied, so the first item becomes the `this`, and later changes to the
    // array do not touch the arguments.
    std::vector<SQObjectPtr> args(src.begin(), src.end());
    return CallSelf(v, args.data(), static_cast<SQInteger>(args.size()), raise);
}
SQInteger closure_acall(HSQUIRRELVM v) { return closure_acall_impl(v, true); }
SQInteger closure_pacall(HSQUIRRELVM v) { return closure_acall_impl(v, false); }

SQInteger closure_bindenv(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_bindenv(v, 1)) ? 1 : SQ_ERROR; }

SQInteger closure_setroot(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_setclosureroot(v, 1)))
        return SQ_ERROR;
    return ReturnSelf(v);
}

SQInteger closure_getroot(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getclosureroot(v, 1)) ? 1 : SQ_ERROR; }

SQInteger closure_getinfos(HSQUIRRELVM v) {
    const SQObjectPtr& o = Arg(v, 1);
    CSqSharedState* ss = v->_ss;
    CSqTable* t = CSqTable::Create(ss, 4);
    SQObjectPtr tobj(t);
    // The "c" mask lets both closures and native closures through, so everything that is not a
    // script closure is read as a native.
    if (o._type == OT_CLOSURE) {
        CSqClosure* c = AsClosure(o);
        CSqFunctionProto* p = c->Proto();
        // the parameters as declared, "vargv" included, and "..." for a function with variable arguments
        CSqArray* params = CSqArray::Create(ss, 0);
        SQObjectPtr pobj(params);
        // The declared parameters are copied as the prototype stores them, and "vargv" and "..."
        // are added for variable arguments.
        params->_values.assign(p->_parameters.begin(), p->_parameters.end());
        if (p->_varparams) {
            params->_values.push_back(ss->Str("vargv"));
            params->_values.push_back(ss->Str("..."));
        }
        CSqArray* defs = CSqArray::Create(ss, 0);
        SQObjectPtr dobj(defs);
        // These are the default parameter values held by this closure object.
        defs->_values.assign(c->_defaultparams.begin(), c->_defaultparams.end());
        t->NewSlot(ss->Str("native"), SQObjectPtr::Bool(false));
        t->NewSlot(ss->Str("name"), p->_name);
        t->NewSlot(ss->Str("src"), p->_sourcename);
        t->NewSlot(ss->Str("parameters"), pobj);
        t->NewSlot(ss->Str("varargs"), SQObjectPtr::Bool(p->_varparams));
        t->NewSlot(ss->Str("defparams"), dobj);
    } else {
        CSqNativeClosure* nc = AsNative(o);
        t->NewSlot(ss->Str("native"), SQObjectPtr::Bool(true));
        t->NewSlot(ss->Str("name"), nc->_name);
        t->NewSlot(ss->Str("paramscheck"), SQObjectPtr::Integer(nc->_nparamscheck));
        SQObjectPtr cobj;
        // typecheck is null when the native has no type mask. Otherwise it holds one integer per
        // mask entry, with an all-ones entry shown as -1.
        if (!nc->_typecheck.empty()) {
            CSqArray* checks = CSqArray::Create(ss, 0);
            cobj = SQObjectPtr(checks);
            for (auto m : nc->_typecheck)
                checks->_values.push_back(SQObjectPtr::Integer(m == 0xFFFFFFFFu ? -1 : static_cast<SQInteger>(m)));
        }
        t->NewSlot(ss->Str("typecheck"), cobj);
    }
    return PushResult(v, std::move(tobj));
}

const SQRegFunction kClosureDelegate[] = {
    {"call", closure_call, -1, "c"},
    {"pcall", closure_pcall, -1, "c"},
    {"acall", closure_acall, 2, "ca"},
    {"pacall", closure_pacall, 2, "ca"},
    {"weakref", default_weakref, 1, nullptr},
    {"tostring", default_tostring, 1, "."},
    {"bindenv", closure_bindenv, 2, "c x|y|t"},
    {"getinfos", closure_getinfos, 1, "c"},
    {"getroot", closure_getroot, 1, "c"},
    {"setroot", closure_setroot, 2, "ct"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- generators

SQInteger generator_getstatus(HSQUIRRELVM v) {
    CSqGenerator* g = Arg(v, 1)._unVal.pGenerator;
    // Any state other than suspended and running reads as "dead".
    const char* s = g->_state == CSqGenerator::SUSPENDED ? "suspended"
                    : g->_state == CSqGenerator::RUNNING ? "running"
                                                          : "dead";
    return PushResult(v, v->_ss->Str(s));
}

const SQRegFunction kGeneratorDelegate[] = {
    {"getstatus", generator_getstatus, 1, "g"},
    {"weakref", default_weakref, 1, nullptr},
    {"tostring", default_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- threads

// A thread's error was already reported by its own handler; the caller sees it once more only as a value.
SQInteger PropagateThreadError(HSQUIRRELVM v, CSqVM* t) {
    v->_lasterror = t->_lasterror;
    v->_errorReported = t->_errorReported;
    // Returns SQ_ERROR so the native fails with the thread's own error value.
    return SQ_ERROR;
}

SQInteger thread_call(HSQUIRRELVM v) {
    SQObjectPtr self = Arg(v, 1);
    CSqVM* t = AsThread(self);
    // Only an idle thread can be called, and its first stack slot must hold the function that
    // newthread put there.
    if (t->State() != SQ_VMSTATE_IDLE)
        return sq_throwerror(v, "wakeup/call: the thread is not idle");
    if (t->_top < 1 || (t->_stack[0]._type != OT_CLOSURE && t->_stack[0]._type != OT_NATIVECLOSURE))
        return sq_throwerror(v, "the thread has no function to call");
    SQInteger n = ArgCount(v);
    // Everything above the function is dropped, then the root table goes in as `this`, followed by
    // the arguments. n counts them: t.call(1, 2) has n = 3, the root table and two values, called
    // from slot 1.
    t->Pop(t->_top - 1);
    t->Push(t->_roottable);
    for (SQInteger i = 2; i <= n; ++i)
        t->Push(Arg(v, i));
    SQObjectPtr fn = t->_stack[0];
    SQObjectPtr res;
    if (!t->Call(fn, n, 1, res, true, true))
        return PropagateThreadError(v, t);
    return PushResult(v, std::move(res));
}

SQInteger thread_wakeup_impl(HSQUIRRELVM v, bool throwerror) {
    SQObjectPtr self = Arg(v, 1);
    CSqVM* t = AsThread(self);
    // Only a suspended thread can be woken; the other states each get their own message.
    if (t->State() != SQ_VMSTATE_SUSPENDED)
        return sq_throwerror(v, t->State() == SQ_VMSTATE_IDLE ? "cannot wakeup a idle thread"
                                                              : "cannot wakeup a running thread");
    // Without a value argument the thread is woken with an empty value.
    SQObjectPtr value = ArgCount(v) > 1 ? Arg(v, 2) : SQObjectPtr();
    // wakeupthrow(error, rethrow = true): without rethrow, an error the thread does not catch stays there
    bool rethrow = !(throwerror && ArgCount(v) > 2 && IsFalse(Arg(v, 3)));
    SQObjectPtr res;
    if (!t->Wakeup(value, res, true, throwerror))
        return rethrow ? PropagateThreadError(v, t) : 0;
    return PushResult(v, std::move(res));
}
SQInteger thread_wakeup(HSQUIRRELVM v) { return thread_wakeup_impl(v, false); }
SQInteger thread_wakeupthrow(HSQUIRRELVM v) { return thread_wakeup_impl(v, true); }

SQInteger thread_getstatus(HSQUIRRELVM v) {
    SQInteger s = AsThread(Arg(v, 1))->State();
    // Any state other than idle and running reads as "suspended".
    return PushResult(v, v->_ss->Str(s == SQ_VMSTATE_IDLE      ? "idle"
                                     : s == SQ_VMSTATE_RUNNING ? "running"
                                                               : "suspended"));
}

SQInteger thread_getstackinfos(HSQUIRRELVM v) {
    SQObjectPtr self = Arg(v, 1);
    // Gives the same report as getstackinfos, but for the levels of another thread.
    return PushStackInfos(v, AsThread(self), ToInteger(Arg(v, 2)));
}

const SQRegFunction kThreadDelegate[] = {
    {"call", thread_call, -1, "v"},
    {"wakeup", thread_wakeup, -1, "v"},
    {"wakeupthrow", thread_wakeupthrow, -2, "v.b"},
    {"getstatus", thread_getstatus, 1, "v"},
    {"weakref", default_weakref, 1, nullptr},
    {"getstackinfos", thread_getstackinfos, 2, "vn"},
    {"tostring", default_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- classes and instances

SQInteger class_getattributes(HSQUIRRELVM v) {
    SQObjectPtr attrs;
    // A key that GetAttributes does not accept gives "wrong index".
    if (!AsClass(Arg(v, 1))->GetAttributes(Arg(v, 2), attrs))
        return sq_throwerror(v, "wrong index");
    return PushResult(v, std::move(attrs));
}

SQInteger class_setattributes(HSQUIRRELVM v) {
    SQObjectPtr old;
    CSqClass* c = AsClass(Arg(v, 1));
    // The old attributes are read first, both to check the key and to return them.
    if (!c->GetAttributes(Arg(v, 2), old) || !c->SetAttributes(Arg(v, 2), Arg(v, 3)))
        return sq_throwerror(v, "wrong index");
    return PushResult(v, std::move(old));
}

SQInteger class_instance(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_createinstance(v, 1)) ? 1 : SQ_ERROR; }

SQInteger class_getbase(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getbase(v, 1)) ? 1 : SQ_ERROR; }

SQInteger class_newmember_impl(HSQUIRRELVM v, bool raw) {
    SQInteger n = ArgCount(v);
    // The arguments are the class, the key and the value, then optional attributes and a static
    // flag. A missing flag means not static, and raw is passed to NewMember as given.
    SQObjectPtr attrs = n > 3 ? Arg(v, 4) : SQObjectPtr();
    bool bstatic = n > 4 && !IsFalse(Arg(v, 5));
    if (!v->NewMember(Arg(v, 1), Arg(v, 2), Arg(v, 3), attrs, bstatic, raw))
        return SQ_ERROR;
    // Returns the class so calls can be chained.
    return ReturnSelf(v);
}
SQInteger class_newmember(HSQUIRRELVM v) { return class_newmember_impl(v, false); }
SQInteger class_rawnewmember(HSQUIRRELVM v) { return class_newmember_impl(v, true); }

const SQRegFunction kClassDelegate[] = {
    {"getattributes", class_getattributes, 2, "y."},
    {"setattributes", class_setattributes, 3, "y.."},
    {"rawget", container_rawget, 2, "y"},
    {"rawset", container_rawset, 3, "y"},
    {"rawin", container_rawin, 2, "y"},
    {"weakref", default_weakref, 1, nullptr},
    {"tostring", default_tostring, 1, "."},
    {"instance", class_instance, 1, "y"},
    {"getbase", class_getbase, 1, "y"},
    {"newmember", class_newmember, -3, "y"},
    {"rawnewmember", class_rawnewmember, -3, "y"},
    {nullptr, nullptr, 0, nullptr},
};

SQInteger instance_getclass(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getclass(v, 1)) ? 1 : SQ_ERROR; }

const SQRegFunction kInstanceDelegate[] = {
    {"getclass", instance_getclass, 1, "x"},
    {"rawget", container_rawget, 2, "x"},
    {"rawset", container_rawset, 3, "x"},
    {"rawin", container_rawin, 2, "x"},
    {"weakref", default_weakref, 1, nullptr},
    {"tostring", default_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr},
};

SQInteger weakref_ref(HSQUIRRELVM v) { return SQ_SUCCEEDED(sq_getweakrefval(v, 1)) ? 1 : SQ_ERROR; }

const SQRegFunction kWeakRefDelegate[] = {
    {"ref", weakref_ref, 1, "r"},
    {"weakref", default_weakref, 1, nullptr},
    {"tostring", default_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr},
};

SQObjectPtr MakeDelegate(CSqVM* v, const SQRegFunction* funcs) {
    // The table is built on the stack, copied out and popped, so the stack ends as it began.
    sq_newtable(v);
    RegisterNatives(v, funcs);
    SQObjectPtr t = v->Top();
    v->Pop();
    return t;
}

} // namespace

bool IsHiddenLocal(const SQObject& name) {
    // A name counts as hidden when it is a string of at least two bytes starting with "@@".
    // AddLocals leaves such names out of the debugger's locals.
    return name._type == OT_STRING && AsString(name)->_len >= 2 && StrOf(name)[0] == '@' && StrOf(name)[1] == '@';
}

void CreateDefaultDelegates(CSqVM* v) {
    // Builds one table per type and stores it in the shared state, so every thread sharing it uses
    // the same delegates. Each call builds fresh tables and replaces any stored before.
    CSqSharedState* ss = v->_ss;
    ss->_table_default_delegate = MakeDelegate(v, kTableDelegate);
    ss->_array_default_delegate = MakeDelegate(v, kArrayDelegate);
    ss->_string_default_delegate = MakeDelegate(v, kStringDelegate);
    ss->_number_default_delegate = MakeDelegate(v, kNumberDelegate);
    ss->_generator_default_delegate = MakeDelegate(v, kGeneratorDelegate);
    ss->_closure_default_delegate = MakeDelegate(v, kClosureDelegate);
    ss->_thread_default_delegate = MakeDelegate(v, kThreadDelegate);
    ss->_class_default_delegate = MakeDelegate(v, kClassDelegate);
    ss->_instance_default_delegate = MakeDelegate(v, kInstanceDelegate);
    ss->_weakref_default_delegate = MakeDelegate(v, kWeakRefDelegate);
}

void RegisterBaseLibrary(CSqVM* v) {
    // The functions go into the root table, which is pushed for RegisterNatives and popped at the
    // end. Constants for the sizes of the char, integer and float types are added alongside them.
    sq_pushroottable(v);
    RegisterNatives(v, kBaseFuncs);
    SetSlot(v, "_versionnumber_", SQObjectPtr::Integer(sq_getversion()));
    SetSlot(v, "_version_", v->_ss->Str("Squirrel 3.2 stable"));
    SetSlot(v, "_charsize_", SQObjectPtr::Integer(static_cast<SQInteger>(sizeof(SQChar))));
    SetSlot(v, "_intsize_", SQObjectPtr::Integer(static_cast<SQInteger>(sizeof(SQInteger))));
    SetSlot(v, "_floatsize_", SQObjectPtr::Integer(static_cast<SQInteger>(sizeof(SQFloat))));
    sq_pop(v, 1);
}

} // namespace Squirrel
