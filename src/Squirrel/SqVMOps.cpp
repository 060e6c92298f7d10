/*
 * Carries out the VM's generic operations on script values: indexing, slot creation and deletion,
 * arithmetic, comparison, text conversion, cloning, class creation, iteration steps and
 * stack-frame queries. Reads go from Get to GetImpl and then GetChain, and writes go from Set to
 * SetChain. Both walk own slots, then delegates, then metamethods, and report a three-way eLookup
 * result. With that result the public calls can tell an absent key (raise an index error, or retry
 * on the root) from an error that has already been raised. Metamethods are found by
 * GetMetaMethodOf and run through CallWith. The shared state _ss supplies metamethod names,
 * default delegates and interned strings.
 */
#include "SqVM.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Squirrel {

namespace {

// Upper bound on a concatenation result, 2^30 = 1073741824 bytes; it is checked after the text has
// been built.
constexpr SQInteger kMaxStringLength = SQInteger(1) << 30;
// Delegate chains are walked recursively; a chain longer than this counts as missing the key.
constexpr int kMaxDelegateDepth = 256;

// %g keeps six significant digits and drops trailing zeros: 3.0 gives "3", 0.1 gives "0.1", 1e20
// gives "1e+20".
std::string FloatText(SQFloat f) {
    char buf[64];
    snprintf(buf, sizeof(buf), "%g", static_cast<double>(f));
    return buf;
}

// A string's character as the language reads it: a signed byte.
SQInteger CharAt(CSqString* s, SQInteger idx) { return static_cast<signed char>(s->Str()[idx]); }

// A numeric index into a string; negative ones count from the end.
bool StringIndex(CSqString* s, const SQObject& key, SQInteger& idx) {
    // Worked case with _len 5: -1 becomes 4 and is accepted; -6 becomes -1 and is rejected, as is
    // 5.
    idx = ToInteger(key);
    if (idx < 0)
        idx += s->_len;
    return idx >= 0 && idx < s->_len;
}

} // namespace

// Finds metamethod mt for o without calling it; false means none is available. Instances ask their
// class, while tables and user data look only in their delegate table.
bool CSqVM::GetMetaMethodOf(const SQObject& o, eMetaMethod mt, SQObjectPtr& mm) {
    switch (o._type) {
    case OT_INSTANCE:
        return AsInstance(o)->Class()->GetMetaMethod(mt, mm);
    case OT_TABLE:
    case OT_USERDATA: {
        // only the delegate itself is asked, not the delegates behind it
        const SQObjectPtr& d = o._type == OT_TABLE ? AsTable(o)->_delegate : o._unVal.pUserData->_delegate;
        // A missing delegate, or one that is not a table, means no metamethod.
        if (d._type != OT_TABLE)
            return false;
        SQObjectPtr* p = AsTable(d)->Find(_ss->_metamethodnames[mt]);
        if (!p)
            return false;
        mm = *p;
        return true;
    }
    default:
        return false;
    }
}

eLookup CSqVM::CallLookupMeta(const SQObjectPtr& mm, const SQObject* args, SQInteger nargs, SQObjectPtr& dest) {
    // Cleared first so that an error left over from an earlier call cannot turn a quiet failure
    // into FAILED.
    _lasterror.Null();
    if (CallWith(mm, args, nargs, dest, false))
        return eLookup::FOUND;
    // a metamethod that throws null (or fails without an error) means "no such key"
    return _lasterror._type == OT_NULL ? eLookup::MISSING : eLookup::FAILED;
}

// Starts a lookup at delegate depth 0.
eLookup CSqVM::GetImpl(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, int flags) {
    return GetChain(self, key, dest, flags, 0);
}

// Order of search: the object's own slots, then (unless GET_RAW) the delegate chain, then _get,
// then the per-type default delegate. Only FAILED means an error has been raised.
eLookup CSqVM::GetChain(const SQObjectPtr& self, const SQObjectPtr& key, SQObjectPtr& dest, int flags, int depth) {
    bool raw = (flags & GET_RAW) != 0;
    switch (self._type) {
    case OT_TABLE:
        if (SQObjectPtr* p = AsTable(self)->Find(key)) {
            AssignDeref(dest, *p);
            return eLookup::FOUND;
        }
        break;
    case OT_ARRAY:
        // A numeric key is final for arrays: out of range (negative included) is MISSING with no
        // fallback. Non-numeric keys fall through to the default delegate, where array methods
        // would be found.
        if (IsNumeric(key)) {
            SQInteger idx = ToInteger(key);
            CSqArray* a = AsArray(self);
            if (idx >= 0 && idx < a->Size()) {
                AssignDeref(dest, a->_values[static_cast<size_t>(idx)]);
                return eLookup::FOUND;
            }
            return eLookup::MISSING;
        }
        break;
    case OT_STRING:
        // Strings accept negative indices through StringIndex and yield the signed byte as an
        // integer.
        if (IsNumeric(key)) {
            SQInteger idx;
            if (!StringIndex(AsString(self), key, idx))
                return eLookup::MISSING;
            dest = SQObjectPtr::Integer(CharAt(AsString(self), idx));
            return eLookup::FOUND;
        }
        break;
    case OT_INSTANCE: {
        SQObjectPtr v;
        if (AsInstance(self)->Get(key, v)) {
            AssignDeref(dest, v);
            return eLookup::FOUND;
        }
        break;
    }
    case OT_CLASS: {
        SQObjectPtr v;
        if (AsClass(self)->Get(key, v)) {
            AssignDeref(dest, v);
            return eLookup::FOUND;
        }
        break;
    }
    default:
        break;
    }
    // Raw lookups such as `in` stop at the object's own slots.
    if (raw)
        return eLookup::MISSING;
    // delegation: a table or user data asks its delegate (as a whole lookup), then the delegate's _get;
    // an instance asks its class's _get
    bool askGet = false;
    if (self._type == OT_TABLE || self._type == OT_USERDATA) {
        const SQObjectPtr& d = self._type == OT_TABLE ? AsTable(self)->_delegate : self._unVal.pUserData->_delegate;
        // Past kMaxDelegateDepth the delegate is skipped and askGet stays false, so _get is not
        // asked at that level either.
        if (d._type == OT_TABLE && depth < kMaxDelegateDepth) {
            SQObjectPtr found;
            // The recursive lookup passes flags 0, so the delegate's own delegates, _get and
            // default delegate all take part.
            if (GetChain(d, key, found, 0, depth + 1) == eLookup::FOUND) {
                dest = std::move(found);
                return eLookup::FOUND;
            }
            // _get is read from that same delegate by GetMetaMethodOf, so it is only worth asking
            // when a table delegate exists.
            askGet = true;
        }
    } else if (self._type == OT_INSTANCE) {
        askGet = true;
    }
    if (askGet) {
        SQObjectPtr mm;
        if (GetMetaMethodOf(self, MT_GET, mm)) {
            SQObjectPtr args[2] = {self, key};
            // A _get that returns a value or raises a real error ends the lookup. One that throws
            // null gives MISSING and lets the default delegate be tried.
            if (eLookup r = CallLookupMeta(mm, args, 2, dest); r != eLookup::MISSING)
                return r;
        }
    }
    // The default delegate is searched with a plain Find, without its own delegate or metamethods.
    if (const SQObjectPtr* dd = _ss->DefaultDelegate(self._type); dd && dd->_type == OT_TABLE) {
        if (SQObjectPtr* p = AsTable(*dd)->Find(key)) {
            dest = *p;
            return eLookup::FOUND;
        }
    }
    return eLookup::MISSING;
}

bool CSqVM::Get(SQObjectPtr self, SQObjectPtr key, SQObjectPtr& dest, int flags) {
    SQObjectPtr result;
    eLookup r = GetImpl(self, key, result, flags);
    // GET_ROOT_FALLBACK retries a missing key on the current root, except when self is the root,
    // which would repeat the same lookup.
    if (r == eLookup::MISSING && (flags & GET_ROOT_FALLBACK)) {
        SQObjectPtr root = CurrentRoot();
        if (!RawEqual(root, self))
            r = GetImpl(root, key, result, 0);
    }
    if (r == eLookup::FOUND) {
        dest = std::move(result);
        return true;
    }
    // FAILED already carries its error, so no index error is added on top.
    if (r == eLookup::FAILED)
        return false;
    return RaiseIndexError(key);
}

// Assignment only updates keys that already exist. Creating a key is NewSlot's job, so a missing
// table key falls through to delegates and _set.
eLookup CSqVM::SetChain(const SQObjectPtr& self, const SQObjectPtr& key, const SQObjectPtr& val, int flags,
                        int depth) {
    switch (self._type) {
    case OT_TABLE:
        if (SQObjectPtr* p = AsTable(self)->Find(key)) {
            *p = val;
            return eLookup::FOUND;
        }
        break;
    case OT_INSTANCE:
        if (AsInstance(self)->Set(key, val))
            return eLookup::FOUND;
        break;
    case OT_ARRAY: {
        // Arrays never reach delegates or _set: a bad key or an out-of-range index raises at once.
        if (!IsNumeric(key)) {
            RaiseError("indexing %s with %s", TypeName(self._type), TypeName(key._type));
            return eLookup::FAILED;
        }
        SQInteger idx = ToInteger(key);
        CSqArray* a = AsArray(self);
        if (idx >= 0 && idx < a->Size()) {
            a->_values[static_cast<size_t>(idx)] = val;
            return eLookup::FOUND;
        }
        RaiseIndexError(key);
        return eLookup::FAILED;
    }
    // User data has no slots of its own and goes straight to _set.
    case OT_USERDATA:
        break;
    default:
        RaiseError("trying to set '%s'", TypeName(self._type));
        return eLookup::FAILED;
    }
    if (flags & GET_RAW)
        return eLookup::MISSING;
    // a table's delegate takes the assignment when it has the key; then the _set metamethod
    if (self._type == OT_TABLE) {
        const SQObjectPtr& d = AsTable(self)->_delegate;
        // The delegate takes the write only if its chain already has the key. Flags 0 lets the
        // delegate's own _set run, which can also claim the write.
        if (d._type == OT_TABLE && depth < kMaxDelegateDepth && SetChain(d, key, val, 0, depth + 1) == eLookup::FOUND)
            return eLookup::FOUND;
    }
    SQObjectPtr mm;
    // For a table, _set comes from its delegate; for an instance, from its class.
    if (GetMetaMethodOf(self, MT_SET, mm)) {
        SQObjectPtr args[3] = {self, key, val};
        SQObjectPtr dummy;
        return CallLookupMeta(mm, args, 3, dummy);
    }
    return eLookup::MISSING;
}

bool CSqVM::Set(SQObjectPtr self, SQObjectPtr key, SQObjectPtr val, int flags) {
    eLookup r = SetChain(self, key, val, flags, 0);
    if (r == eLookup::MISSING && (flags & GET_ROOT_FALLBACK)) {
        SQObjectPtr root = CurrentRoot();
        // The root fallback writes through the root table's own Set, with no delegates or _set.
        if (!RawEqual(root, self) && root._type == OT_TABLE && AsTable(root)->Set(key, val))
            r = eLookup::FOUND;
    }
    if (r == eLookup::FOUND)
        return true;
    if (r == eLookup::FAILED)
        return false;
    return RaiseIndexError(key);
}

bool CSqVM::NewSlot(SQObjectPtr self, SQObjectPtr key, SQObjectPtr val, bool bstatic) {
    // A null key is refused before any metamethod sees it.
    if (key._type == OT_NULL)
        return RaiseError("null cannot be used as index");
    switch (self._type) {
    case OT_TABLE: {
        CSqTable* t = AsTable(self);
        // _newslot is consulted only for a table that has a delegate and lacks the key; existing
        // keys are overwritten directly.
        if (t->_delegate._type != OT_NULL && !t->Find(key)) {
            SQObjectPtr mm;
            if (GetMetaMethodOf(self, MT_NEWSLOT, mm)) {
                SQObjectPtr args[3] = {self, key, val};
                SQObjectPtr dummy;
                return CallWith(mm, args, 3, dummy, false);
            }
        }
        t->NewSlot(key, val);
        return true;
    }
    case OT_INSTANCE: {
        SQObjectPtr mm;
        // Instances gain slots only through _newslot.
        if (GetMetaMethodOf(self, MT_NEWSLOT, mm)) {
            SQObjectPtr args[3] = {self, key, val};
            SQObjectPtr dummy;
            return CallWith(mm, args, 3, dummy, false);
        }
        return RaiseError("class instances do not support the new slot operator");
    }
    case OT_CLASS:
        return ClassNewSlot(AsClass(self), key, val, bstatic);
    default:
        return RaiseError("indexing %s with %s", TypeName(self._type), TypeName(key._type));
    }
}

// Creates a class member. When that fails, the message depends on _locked: a locked class reports
// modification, otherwise the key is taken to exist already.
bool CSqVM::ClassNewSlot(CSqClass* c, const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
    if (c->NewSlot(key, val, bstatic))
        return true;
    if (c->_locked)
        return RaiseError("trying to modify a class that has already been instantiated");
    return RaiseError("the property '%s' already exists", KeyText(key).c_str());
}

bool CSqVM::NewMember(SQObjectPtr cls, SQObjectPtr key, SQObjectPtr val, SQObjectPtr attrs, bool bstatic,
                      bool raw) {
    if (cls._type != OT_CLASS)
        return RaiseError("object must be a class");
    CSqClass* c = AsClass(cls);
    SQObjectPtr mm;
    // _newmember receives (class, key, value, attributes, static flag). Passing raw bypasses it,
    // and the null-key check below applies only on the direct path.
    if (!raw && c->GetMetaMethod(MT_NEWMEMBER, mm)) {
        SQObjectPtr args[5] = {cls, key, val, attrs, SQObjectPtr::Bool(bstatic)};
        SQObjectPtr dummy;
        return CallWith(mm, args, 5, dummy, false);
    }
    if (key._type == OT_NULL)
        return RaiseError("null cannot be used as index");
    if (!ClassNewSlot(c, key, val, bstatic))
        return false;
    // Attributes are attached only after the slot exists.
    if (attrs._type != OT_NULL)
        c->SetAttributes(key, attrs);
    return true;
}

bool CSqVM::DeleteSlot(SQObjectPtr self, SQObjectPtr key, SQObjectPtr& res) {
    switch (self._type) {
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA: {
        // a _delslot metamethod handles every deletion, present keys included
        SQObjectPtr mm;
        if (GetMetaMethodOf(self, MT_DELSLOT, mm)) {
            SQObjectPtr args[2] = {self, key};
            return CallWith(mm, args, 2, res, false);
        }
        // Without _delslot, only tables can lose a slot; res receives the removed value.
        if (self._type != OT_TABLE)
            return RaiseError("cannot delete a slot from %s", TypeName(self._type));
        SQObjectPtr removed;
        if (!AsTable(self)->Remove(key, &removed))
            return RaiseIndexError(key);
        res = std::move(removed);
        return true;
    }
    default:
        return RaiseError("attempt to delete a slot from a %s", TypeName(self._type));
    }
}

bool CSqVM::Exists(const SQObjectPtr& self, const SQObjectPtr& key) {
    // `in` looks at the object's own slots only: no delegates, metamethods or default delegates
    SQObjectPtr dummy;
    // GET_RAW still applies string and array index rules, so `"abc"` has index -1.
    return GetImpl(self, key, dummy, GET_RAW) == eLookup::FOUND;
}

bool CSqVM::Arith(int op, SQObjectPtr a, SQObjectPtr b, SQObjectPtr& res) {
    // '<' is left shift, '>' arithmetic right shift and 'U' logical right shift; these and &, |, ^
    // accept only two integers.
    bool bitwise = op == '&' || op == '|' || op == '^' || op == '<' || op == '>' || op == 'U';
    if (a._type == OT_INTEGER && b._type == OT_INTEGER) {
        // +, - and * run on uint64_t so results wrap modulo 2^64, e.g. 9223372036854775807 + 1
        // gives -9223372036854775808.
        uint64_t x = static_cast<uint64_t>(AsInt(a)), y = static_cast<uint64_t>(AsInt(b));
        SQInteger sx = AsInt(a), sy = AsInt(b);
        switch (op) {
        case '+': res = SQObjectPtr::Integer(static_cast<SQInteger>(x + y)); return true;
        case '-': res = SQObjectPtr::Integer(static_cast<SQInteger>(x - y)); return true;
        case '*': res = SQObjectPtr::Integer(static_cast<SQInteger>(x * y)); return true;
        case '/':
            if (sy == 0)
                return RaiseError("division by zero");
            // Division by -1 is done as 0 - x, so the minimum integer divided by -1 wraps to
            // itself. Other quotients truncate toward zero: -7 / 2 is -3.
            res = SQObjectPtr::Integer(sy == -1 ? static_cast<SQInteger>(0 - x) : sx / sy);
            return true;
        case '%':
            if (sy == 0)
                return RaiseError("modulo by zero");
            // Any integer modulo -1 is 0. Otherwise the sign follows the dividend: -7 % 2 is -1.
            res = SQObjectPtr::Integer(sy == -1 ? 0 : sx % sy);
            return true;
        case '&': res = SQObjectPtr::Integer(sx & sy); return true;
        case '|': res = SQObjectPtr::Integer(sx | sy); return true;
        case '^': res = SQObjectPtr::Integer(sx ^ sy); return true;
        // The shift count is masked to 0..63, so shifting by 65 shifts by 1. The left shift is
        // done unsigned.
        case '<': res = SQObjectPtr::Integer(static_cast<SQInteger>(x << (sy & 63))); return true;
        case '>': res = SQObjectPtr::Integer(sx >> (sy & 63)); return true;
        case 'U': res = SQObjectPtr::Integer(static_cast<SQInteger>(x >> (sy & 63))); return true;
        default: break;
        }
    }
    // Reached by bitwise ops whenever an operand is not an integer, floats included.
    if (bitwise)
        return RaiseError("bitwise op between '%s' and '%s'", TypeName(a._type), TypeName(b._type));
    // Mixed or float operands are computed as floats: 1 + 0.5 gives 1.5. Float division by zero
    // gives infinity or NaN, not an error.
    if (IsNumeric(a) && IsNumeric(b)) {
        SQFloat x = ToFloat(a), y = ToFloat(b);
        switch (op) {
        case '+': res = SQObjectPtr::Float(x + y); return true;
        case '-': res = SQObjectPtr::Float(x - y); return true;
        case '*': res = SQObjectPtr::Float(x * y); return true;
        case '/': res = SQObjectPtr::Float(x / y); return true;
        case '%': res = SQObjectPtr::Float(std::fmod(x, y)); return true;
        default: break;
        }
    }
    // Either side being a string makes + a concatenation: "a" + 1 gives "a1", and 1.5 + "x" gives
    // "1.5x". Other operands go through _tostring.
    if (op == '+' && (a._type == OT_STRING || b._type == OT_STRING)) {
        // numbers and other plain values are written straight into the result: only the result is interned
        std::string s;
        if (!AppendText(a, s) || !AppendText(b, s))
            return false;
        if (static_cast<SQInteger>(s.size()) > kMaxStringLength)
            return RaiseError("string too long");
        res = _ss->Str(s);
        return true;
    }
    eMetaMethod mt;
    switch (op) {
    case '+': mt = MT_ADD; break;
    case '-': mt = MT_SUB; break;
    case '*': mt = MT_MUL; break;
    case '/': mt = MT_DIV; break;
    case '%': mt = MT_MODULO; break;
    default: return RaiseError("invalid arith op");
    }
    SQObjectPtr mm;
    // Only the left operand's metamethod is tried.
    if (GetMetaMethodOf(a, mt, mm)) {
        SQObjectPtr args[2] = {a, b};
        return CallWith(mm, args, 2, res, false);
    }
    return RaiseError("arith op %c on between '%s' and '%s'", op, TypeName(a._type), TypeName(b._type));
}

bool CSqVM::Negate(SQObjectPtr a, SQObjectPtr& res) {
    if (a._type == OT_INTEGER) {
        // Negation wraps through uint64_t, so the minimum integer negates to itself.
        res = SQObjectPtr::Integer(static_cast<SQInteger>(0 - static_cast<uint64_t>(AsInt(a))));
        return true;
    }
    if (a._type == OT_FLOAT) {
        res = SQObjectPtr::Float(-AsFloat(a));
        return true;
    }
    SQObjectPtr mm;
    if (GetMetaMethodOf(a, MT_UNM, mm)) {
        SQObjectPtr args[1] = {a};
        return CallWith(mm, args, 1, res, false);
    }
    return RaiseError("attempt to negate a %s", TypeName(a._type));
}

bool CSqVM::Compare(SQObjectPtr a, SQObjectPtr b, SQInteger& res) {
    SQObjectType ta = a._type, tb = b._type;
    if (ta == tb) {
        // Identical bits mean equal before any type rule, and this also covers the same object.
        if (a._unVal.raw == b._unVal.raw) {
            res = 0;
            return true;
        }
        switch (ta) {
        case OT_STRING:
            res = CompareText(AsString(a), AsString(b));
            return true;
        case OT_INTEGER:
            // Equal integers were caught above, so only -1 or 1 remains.
            res = AsInt(a) < AsInt(b) ? -1 : 1;
            return true;
        case OT_FLOAT:
            res = AsFloat(a) < AsFloat(b) ? -1 : 1;
            return true;
        case OT_TABLE:
        case OT_USERDATA:
        case OT_INSTANCE: {
            SQObjectPtr mm;
            // _cmp must return an integer, which becomes the result as is.
            if (GetMetaMethodOf(a, MT_CMP, mm)) {
                SQObjectPtr args[2] = {a, b};
                SQObjectPtr r;
                if (!CallWith(mm, args, 2, r, false))
                    return false;
                if (r._type != OT_INTEGER)
                    return RaiseError("_cmp must return an integer");
                res = AsInt(r);
                return true;
            }
            break;
        }
        default:
            break;
        }
        // values without an order of their own compare by identity
        res = a._unVal.raw < b._unVal.raw ? -1 : 1;
        return true;
    }
    // Mixed integer and float compare as floats: 1 against 1.0 gives 0.
    if (IsNumeric(a) && IsNumeric(b)) {
        SQFloat x = ToFloat(a), y = ToFloat(b);
        res = x == y ? 0 : x < y ? -1 : 1;
        return true;
    }
    // A null sorts before any value of another type, and any value after a null.
    if (ta == OT_NULL) {
        res = -1;
        return true;
    }
    if (tb == OT_NULL) {
        res = 1;
        return true;
    }
    return RaiseError("comparison between '%s' and '%s'", KeyText(a).c_str(), KeyText(b).c_str());
}

// Returns 0 for equal texts, a negative value when a sorts first and a positive value otherwise.
SQInteger CompareText(CSqString* a, CSqString* b) {
    // as C compares texts: up to the first zero byte, the difference of the first bytes that differ
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a->Str());
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b->Str());
    // Bytes are read unsigned, so 0x80 sorts after 'z'. Worked cases: "abc" vs "abd" gives 'c' -
    // 'd' = -1, and "ab" vs "abc" gives 0 - 'c' = -99. Bytes after an embedded zero are never
    // seen.
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<SQInteger>(*x) - static_cast<SQInteger>(*y);
}

// The text form of a value that needs no metamethod; false for the values that may have one.
bool PlainText(const SQObject& o, std::string& out) {
    char buf[64];
    switch (o._type) {
    case OT_STRING: out.append(AsString(o)->View()); return true;
    case OT_NULL: out.append("null"); return true;
    case OT_INTEGER: {
        // to_chars writes base 10 without locale, e.g. -42 gives "-42".
        auto r = std::to_chars(buf, buf + sizeof(buf), AsInt(o));
        out.append(buf, r.ptr);
        return true;
    }
    case OT_FLOAT: out.append(FloatText(AsFloat(o))); return true;
    case OT_BOOL: out.append(AsInt(o) ? "true" : "false"); return true;
    case OT_TABLE:
    case OT_INSTANCE:
    // These may define _tostring, so the caller decides.
    case OT_USERDATA: return false;
    default:
        // Other types such as arrays and closures print as their type name and address in
        // parentheses.
        snprintf(buf, sizeof(buf), "(%s : %p)", TypeName(o._type), o._unVal.pUserPointer);
        out.append(buf);
        return true;
    }
}

// Appends o's text to out; false only when a _tostring call fails.
bool CSqVM::AppendText(const SQObject& o, std::string& out) {
    if (PlainText(o, out))
        return true;
    SQObjectPtr text;
    // ToString always yields a string here, whether from _tostring or PrintableValue.
    if (!ToString(SQObjectPtr(o), text))
        return false;
    out.append(AsString(text)->View());
    return true;
}

// Builds text without metamethods; tables, instances and user data get the same name-and-address
// form as other reference types.
SQObjectPtr CSqVM::PrintableValue(const SQObject& o) {
    if (o._type == OT_STRING)
        return SQObjectPtr(o);
    std::string text;
    if (!PlainText(o, text)) {
        char buf[64];
        snprintf(buf, sizeof(buf), "(%s : %p)", TypeName(o._type), o._unVal.pUserPointer);
        text = buf;
    }
    return _ss->Str(text);
}

bool CSqVM::ToString(SQObjectPtr o, SQObjectPtr& res) {
    if (o._type == OT_STRING) {
        res = std::move(o);
        return true;
    }
    SQObjectPtr mm;
    if ((o._type == OT_INSTANCE || o._type == OT_TABLE || o._type == OT_USERDATA) &&
        GetMetaMethodOf(o, MT_TOSTRING, mm)) {
        SQObjectPtr args[1] = {o};
        SQObjectPtr r;
        if (!CallWith(mm, args, 1, r, false))
            return false;
        // A _tostring result that is not a string is dropped in favour of the plain form.
        if (r._type == OT_STRING) {
            res = std::move(r);
            return true;
        }
    }
    res = PrintableValue(o);
    return true;
}

bool CSqVM::TypeOf(SQObjectPtr o, SQObjectPtr& res) {
    SQObjectPtr mm;
    if ((o._type == OT_INSTANCE || o._type == OT_TABLE || o._type == OT_USERDATA) &&
        GetMetaMethodOf(o, MT_TYPEOF, mm)) {
        SQObjectPtr args[1] = {o};
        // The _typeof result is passed back without a type check.
        return CallWith(mm, args, 1, res, false);
    }
    res = _ss->Str(TypeName(o._type));
    return true;
}

bool CSqVM::Clone(SQObjectPtr o, SQObjectPtr& res) {
    switch (o._type) {
    case OT_TABLE:
    case OT_INSTANCE: {
        // the copy keeps the delegate or class, whose _cloned hears of it
        SQObjectPtr copy = o._type == OT_TABLE ? SQObjectPtr(AsTable(o)->Clone()) : SQObjectPtr(AsInstance(o)->Clone());
        SQObjectPtr mm;
        if (GetMetaMethodOf(copy, MT_CLONED, mm)) {
            SQObjectPtr args[2] = {copy, o};
            SQObjectPtr dummy;
            // If _cloned fails, the copy is discarded and res is left unchanged.
            if (!CallWith(mm, args, 2, dummy, false))
                return false;
        }
        res = std::move(copy);
        return true;
    }
    case OT_ARRAY: {
        CSqArray* a = CSqArray::Create(_ss, 0);
        SQObjectPtr copy(a);
        // The new array is given the source's values, so both hold the same elements.
        a->_values = AsArray(o)->_values;
        res = std::move(copy);
        return true;
    }
    default:
        return RaiseError("cloning a %s", TypeName(o._type));
    }
}

bool CSqVM::InstanceOf(const SQObjectPtr& inst, const SQObjectPtr& cls, bool& res) {
    if (cls._type != OT_CLASS)
        return RaiseError("cannot apply instanceof between a %s and a %s", TypeName(cls._type), TypeName(inst._type));
    // A non-instance on the left gives false rather than an error; only the right side must be a
    // class.
    res = inst._type == OT_INSTANCE && AsInstance(inst)->InstanceOf(AsClass(cls));
    return true;
}

// Equality without metamethods: 1 == 1.0 is true through the float conversion.
bool CSqVM::IsEqual(const SQObject& a, const SQObject& b) {
    if (a._type == b._type) {
        // Floats compare by value, so NaN is unequal to itself and 0.0 equals -0.0. Other
        // same-type values compare by raw bits, which means identity for references.
        if (a._type == OT_FLOAT)
            return a._unVal.fFloat == b._unVal.fFloat;
        return a._unVal.raw == b._unVal.raw;
    }
    if (IsNumeric(a) && IsNumeric(b))
        return ToFloat(a) == ToFloat(b);
    return false;
}

bool CSqVM::CreateClass(SQObjectPtr base, SQObjectPtr attrs, SQObjectPtr& res) {
    // A null base makes a root class; anything else that is not a class is refused.
    if (base._type != OT_NULL && base._type != OT_CLASS)
        return RaiseError("trying to inherit from a %s", TypeName(base._type));
    CSqClass* cls = CSqClass::Create(_ss, base._type == OT_CLASS ? AsClass(base) : nullptr);
    SQObjectPtr c(cls);
    cls->_attributes = attrs;
    if (base._type == OT_CLASS) {
        SQObjectPtr mm;
        // The base's _inherited sees (new class, attributes). If it fails, the new class is
        // dropped and res is left unchanged.
        if (AsClass(base)->GetMetaMethod(MT_INHERITED, mm)) {
            SQObjectPtr args[2] = {c, attrs};
            SQObjectPtr dummy;
            if (!CallWith(mm, args, 2, dummy, false))
                return false;
        }
    }
    res = std::move(c);
    return true;
}

// Advances one step. iter holds an integer position for built-in types, and anything else, such as
// the initial null, starts at 0. done reports the end without an error.
bool CSqVM::IterNext(const SQObjectPtr& obj, SQObjectPtr& iter, SQObjectPtr& key, SQObjectPtr& val, bool& done) {
    done = false;
    SQInteger pos = iter._type == OT_INTEGER ? AsInt(iter) : 0;
    switch (obj._type) {
    case OT_ARRAY: {
        CSqArray* a = AsArray(obj);
        if (pos < 0 || pos >= a->Size()) {
            done = true;
            return true;
        }
        key = SQObjectPtr::Integer(pos);
        AssignDeref(val, a->_values[static_cast<size_t>(pos)]);
        iter = SQObjectPtr::Integer(pos + 1);
        return true;
    }
    case OT_STRING: {
        CSqString* s = AsString(obj);
        if (pos < 0 || pos >= s->_len) {
            done = true;
            return true;
        }
        key = SQObjectPtr::Integer(pos);
        val = SQObjectPtr::Integer(CharAt(s, pos));
        iter = SQObjectPtr::Integer(pos + 1);
        return true;
    }
    case OT_TABLE: {
        SQObjectPtr v;
        // Next returns the position to resume from, or a negative value when no slots remain.
        SQInteger next = AsTable(obj)->Next(pos, key, v);
        if (next < 0) {
            done = true;
            return true;
        }
        AssignDeref(val, v);
        iter = SQObjectPtr::Integer(next);
        return true;
    }
    case OT_CLASS: {
        CSqClass* c = AsClass(obj);
        SQObjectPtr ref;
        // Walks the class's member table for keys, then reads each value through the class's Get.
        SQInteger next = AsTable(c->_members)->Next(pos, key, ref);
        if (next < 0) {
            done = true;
            return true;
        }
        SQObjectPtr v;
        c->Get(key, v);
        AssignDeref(val, v);
        iter = SQObjectPtr::Integer(next);
        return true;
    }
    case OT_INSTANCE:
    case OT_USERDATA: {
        // these iterate only through their _nexti metamethod, which names the next key
        SQObjectPtr mm;
        if (!GetMetaMethodOf(obj, MT_NEXTI, mm)) {
            // User data without a delegate reports that it cannot be iterated; any other missing
            // _nexti is reported as a failure.
            if (obj._type == OT_USERDATA && obj._unVal.pUserData->_delegate._type == OT_NULL)
                return RaiseError("cannot iterate %s", TypeName(obj._type));
            return RaiseError("_nexti failed");
        }
        SQObjectPtr args[2] = {obj, iter};
        SQObjectPtr next;
        if (!CallWith(mm, args, 2, next, false))
            return false;
        // _nexti is called with (object, previous key), and its result becomes both the next
        // iterator and the key; null ends the loop.
        iter = next;
        if (next._type == OT_NULL) {
            done = true;
            return true;
        }
        SQObjectPtr v;
        // The value is read with a full lookup, so delegates and _get count, and the key must
        // resolve.
        if (GetImpl(obj, next, v, 0) != eLookup::FOUND)
            return RaiseError("_nexti returned an invalid idx");
        key = std::move(next);
        val = std::move(v);
        return true;
    }
    default:
        return RaiseError("cannot iterate %s", TypeName(obj._type));
    }
}

bool CSqVM::StackInfos(SQInteger level, SQStackInfos& si) {
    // A level with no frame gives false.
    const SQCallInfo* frame = FrameAt(level);
    if (!frame)
        return false;
    const SQCallInfo& ci = *frame;
    si.funcname = nullptr;
    si.source = nullptr;
    // Defaults stay in place for frames that are neither script nor native: no name or source,
    // line and column -1.
    si.line = -1;
    si.column = -1;
    if (ci._closure) {
        CSqFunctionProto* p = ci._closure->Proto();
        si.funcname = p->_name._type == OT_STRING ? StrOf(p->_name) : nullptr;
        si.source = p->_sourcename._type == OT_STRING ? StrOf(p->_sourcename) : nullptr;
        // Line and column come from the prototype's line table at the frame's current pc.
        const SQLineInfo& li = p->LineAt(ci.Pc());
        si.line = li.line;
        si.column = li.column;
    } else if (ci._native) {
        si.funcname = ci._native->_name._type == OT_STRING ? StrOf(ci._native->_name) : nullptr;
        si.source = "NATIVE";
    }
    return true;
}

} // namespace Squirrel
