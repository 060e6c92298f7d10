#pragma once
// Value representation of the interpreter: tagged values whose heap objects carry an intrusive reference
// count. Objects that can hold references to others are "collectable": they sit in the shared state's list so
// that the cycle collector can find garbage cycles that counting alone never frees.

#include "Squirrel/Squirrel.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Squirrel {

class CSqSharedState;
class CSqGC;

// Memory accounting of a shared state (sq_setmemorylimit). Charging beyond the limit while a script runs
// throws std::bad_alloc, which the machine turns into a catchable "out of memory" error.
void ChargeMemory(CSqSharedState* ss, size_t bytes);
void RefundMemory(CSqSharedState* ss, size_t bytes) noexcept;

// Allocator of the containers whose size scripts control (array elements, table nodes, stacks, blobs).
template <typename T>
struct CSqAllocator {
    using value_type = T;
    explicit CSqAllocator(CSqSharedState* s) noexcept : ss(s) {}
    template <typename U>
    CSqAllocator(const CSqAllocator<U>& o) noexcept : ss(o.ss) {}
    T* allocate(size_t n) {
        ChargeMemory(ss, n * sizeof(T));
        try {
            return std::allocator<T>().allocate(n);
        } catch (...) {
            RefundMemory(ss, n * sizeof(T));
            throw;
        }
    }
    void deallocate(T* p, size_t n) noexcept {
        std::allocator<T>().deallocate(p, n);
        RefundMemory(ss, n * sizeof(T));
    }
    friend bool operator==(const CSqAllocator& a, const CSqAllocator& b) { return a.ss == b.ss; }
    friend bool operator!=(const CSqAllocator& a, const CSqAllocator& b) { return a.ss != b.ss; }
    CSqSharedState* ss;
};

inline bool IsRefCounted(SQObjectType t) { return (t & SQOBJECT_REF_COUNTED) != 0; }

class CSqRefCounted {
public:
    explicit CSqRefCounted(CSqSharedState* ss) : _ss(ss) {}
    CSqRefCounted(const CSqRefCounted&) = delete;
    CSqRefCounted& operator=(const CSqRefCounted&) = delete;
    virtual ~CSqRefCounted();
    // Frees the storage once the count reached zero.
    virtual void Free() { delete this; }
    // The object's single weak reference, made on first request.
    CSqWeakRef* GetWeakRef(SQObjectType type);

    uint32_t _uiRef = 0;
    uint32_t _gcMark = 0;
    CSqWeakRef* _weakref = nullptr;
    CSqSharedState* _ss;
};

// Frees an object whose count reached zero. Nested frees are queued and drained by the outermost call, so
// releasing a long chain of objects never recurses deeply.
void ReleaseZero(CSqRefCounted* p);
// Value copies run on every instruction: they must be inlined even into the large bytecode loop.
#define SQ_HOT __attribute__((always_inline))
SQ_HOT inline void AddRefObj(CSqRefCounted* p) { ++p->_uiRef; }
SQ_HOT inline void ReleaseObj(CSqRefCounted* p) {
    if (--p->_uiRef == 0)
        ReleaseZero(p);
}

class SQObjectPtr : public SQObject {
public:
    SQObjectPtr() {
        _type = OT_NULL;
        _unVal.raw = 0;
    }
    SQ_HOT SQObjectPtr(const SQObjectPtr& o) : SQObject(o) {
        if (IsRefCounted(_type))
            AddRefObj(_unVal.pRefCounted);
    }
    SQObjectPtr(const SQObject& o) : SQObject(o) {
        if (IsRefCounted(_type))
            AddRefObj(_unVal.pRefCounted);
    }
    SQ_HOT SQObjectPtr(SQObjectPtr&& o) noexcept : SQObject(o) {
        o._type = OT_NULL;
        o._unVal.raw = 0;
    }
    // Typed constructors for heap objects.
    SQObjectPtr(SQObjectType t, CSqRefCounted* p) {
        _type = t;
        _unVal.raw = 0;
        _unVal.pRefCounted = p;
        AddRefObj(p);
    }
    explicit SQObjectPtr(CSqTable* p);
    explicit SQObjectPtr(CSqArray* p);
    explicit SQObjectPtr(CSqClosure* p);
    explicit SQObjectPtr(CSqNativeClosure* p);
    explicit SQObjectPtr(CSqString* p);
    explicit SQObjectPtr(CSqGenerator* p);
    explicit SQObjectPtr(CSqUserData* p);
    explicit SQObjectPtr(CSqFunctionProto* p);
    explicit SQObjectPtr(CSqVM* p);
    explicit SQObjectPtr(CSqClass* p);
    explicit SQObjectPtr(CSqInstance* p);
    explicit SQObjectPtr(CSqWeakRef* p);
    explicit SQObjectPtr(CSqOuter* p);

    static SQObjectPtr Integer(SQInteger i) {
        SQObjectPtr o;
        o._type = OT_INTEGER;
        o._unVal.nInteger = i;
        return o;
    }
    static SQObjectPtr Float(SQFloat f) {
        SQObjectPtr o;
        o._type = OT_FLOAT;
        o._unVal.fFloat = f;
        return o;
    }
    static SQObjectPtr Bool(bool b) {
        SQObjectPtr o;
        o._type = OT_BOOL;
        o._unVal.nInteger = b ? 1 : 0;
        return o;
    }
    static SQObjectPtr UserPointer(SQUserPointer p) {
        SQObjectPtr o;
        o._type = OT_USERPOINTER;
        o._unVal.pUserPointer = p;
        return o;
    }

    SQ_HOT ~SQObjectPtr() {
        if (IsRefCounted(_type))
            ReleaseObj(_unVal.pRefCounted);
    }

    SQ_HOT SQObjectPtr& operator=(const SQObjectPtr& o) { return Assign(o); }
    SQ_HOT SQObjectPtr& operator=(const SQObject& o) { return Assign(o); }
    SQ_HOT SQObjectPtr& operator=(SQObjectPtr&& o) noexcept {
        if (this != &o) {
            SQObjectType tOld = _type;
            SQObjectValue vOld = _unVal;
            _type = o._type;
            _unVal = o._unVal;
            o._type = OT_NULL;
            o._unVal.raw = 0;
            if (IsRefCounted(tOld))
                ReleaseObj(vOld.pRefCounted);
        }
        return *this;
    }
    SQ_HOT SQObjectPtr& Assign(const SQObject& o) {
        SQObjectType tOld = _type;
        SQObjectValue vOld = _unVal;
        _type = o._type;
        _unVal = o._unVal;
        if (IsRefCounted(_type))
            AddRefObj(_unVal.pRefCounted);
        if (IsRefCounted(tOld))
            ReleaseObj(vOld.pRefCounted);
        return *this;
    }
    SQ_HOT void Null() {
        SQObjectType tOld = _type;
        SQObjectValue vOld = _unVal;
        _type = OT_NULL;
        _unVal.raw = 0;
        if (IsRefCounted(tOld))
            ReleaseObj(vOld.pRefCounted);
    }
    SQ_HOT void SetInteger(SQInteger i) {
        if (IsRefCounted(_type)) {
            CSqRefCounted* old = _unVal.pRefCounted;
            _type = OT_INTEGER;
            _unVal.nInteger = i;
            ReleaseObj(old);
        } else {
            _type = OT_INTEGER;
            _unVal.nInteger = i;
        }
    }
    SQ_HOT void SetFloat(SQFloat f) {
        if (IsRefCounted(_type)) {
            CSqRefCounted* old = _unVal.pRefCounted;
            _type = OT_FLOAT;
            _unVal.raw = 0;
            _unVal.fFloat = f;
            ReleaseObj(old);
        } else {
            _type = OT_FLOAT;
            _unVal.raw = 0;
            _unVal.fFloat = f;
        }
    }
    SQ_HOT void SetBool(bool b) {
        if (IsRefCounted(_type)) {
            CSqRefCounted* old = _unVal.pRefCounted;
            _type = OT_BOOL;
            _unVal.nInteger = b ? 1 : 0;
            ReleaseObj(old);
        } else {
            _type = OT_BOOL;
            _unVal.nInteger = b ? 1 : 0;
        }
    }
};

// ---- accessors ----
inline SQInteger AsInt(const SQObject& o) { return o._unVal.nInteger; }
inline SQFloat AsFloat(const SQObject& o) { return o._unVal.fFloat; }
inline bool IsNumeric(const SQObject& o) { return (o._type & SQOBJECT_NUMERIC) != 0; }
inline bool IsNull(const SQObject& o) { return o._type == OT_NULL; }
inline SQFloat ToFloat(const SQObject& o) {
    return o._type == OT_INTEGER ? static_cast<SQFloat>(o._unVal.nInteger) : o._unVal.fFloat;
}
// Float to integer without undefined behaviour, with the result the language has on its processors: NaN and
// values out of range give the smallest integer.
inline SQInteger FloatToInt(SQFloat f) {
    if (!(f < 9.2233720368547758e18f && f >= -9.2233720368547758e18f))
        return INT64_MIN;
    return static_cast<SQInteger>(f);
}
// Double to float without undefined behaviour: values beyond the float range become infinities.
inline SQFloat DoubleToFloat(double d) {
    if (d > 3.4028234663852886e38)
        return __builtin_inff();
    if (d < -3.4028234663852886e38)
        return -__builtin_inff();
    return static_cast<SQFloat>(d);
}
inline SQInteger ToInteger(const SQObject& o) {
    return o._type == OT_INTEGER ? o._unVal.nInteger : FloatToInt(o._unVal.fFloat);
}
inline bool IsFalse(const SQObject& o) {
    if (!(o._type & SQOBJECT_CANBEFALSE))
        return false;
    if (o._type == OT_FLOAT)
        return o._unVal.fFloat == 0.0f;
    return o._unVal.nInteger == 0; // null, integer and bool keep zero in the same place
}
inline bool RawEqual(const SQObject& a, const SQObject& b) {
    return a._type == b._type && a._unVal.raw == b._unVal.raw;
}

const char* TypeName(SQObjectType t);
const char* RawTypeName(SQUnsignedInteger32 rawtype);

// The string hash scripts rely on for the order in which tables are iterated: the length as seed, then at
// most about 32 characters from the start (a character counts with its sign, as a 16-bit value).
inline SQHash LanguageStringHash(const char* s, size_t len) {
    SQHash h = static_cast<SQHash>(len);
    size_t step = (len >> 5) | 1;
    for (size_t l = len; l >= step; l -= step)
        h = h ^ ((h << 5) + (h >> 2) + static_cast<uint16_t>(static_cast<signed char>(*s++)));
    return h;
}
class CSqString final : public CSqRefCounted {
public:
    // Interned: equal texts share one object, so string equality is pointer equality.
    static CSqString* Create(CSqSharedState* ss, const char* s, SQInteger len);
    void Free() override;
    const char* Str() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view View() const { return {Str(), static_cast<size_t>(_len)}; }

    // The language's own string hash, which places the string in tables: made when a table first needs it,
    // since most strings never become keys.
    SQ_HOT SQHash LanguageHash() {
        // 0 stands for "not made yet"; the rare text whose hash is 0 just makes it each time
        if (__builtin_expect(_sqhash == 0, 0))
            _sqhash = LanguageStringHash(Str(), static_cast<size_t>(_len));
        return _sqhash;
    }

    SQInteger _len = 0;
    SQHash _hash = 0; // strong hash of the interning table
    CSqString* _next = nullptr;

private:
    friend class CSqStringTable;
    explicit CSqString(CSqSharedState* ss) : CSqRefCounted(ss) {}
    SQHash _sqhash = 0;
    ~CSqString() override = default;
};
inline CSqString* AsString(const SQObject& o) { return o._unVal.pString; }
inline const char* StrOf(const SQObject& o) { return o._unVal.pString->Str(); }

class CSqWeakRef final : public CSqRefCounted {
public:
    explicit CSqWeakRef(CSqSharedState* ss) : CSqRefCounted(ss) { _obj._type = OT_NULL; _obj._unVal.raw = 0; }
    ~CSqWeakRef() override;
    SQObject _obj; // not counted; nulled when the target dies
};

// What one collectable object counts for in the memory accounting, besides the containers it owns.
constexpr size_t kCollectableCharge = 64;

class CSqCollectable : public CSqRefCounted {
public:
    explicit CSqCollectable(CSqSharedState* ss);
    ~CSqCollectable() override;
    // Marks every object this one refers to.
    virtual void Mark(CSqGC& gc) = 0;
    // Drops every reference this object holds, so that a garbage cycle falls apart.
    virtual void Finalize() = 0;
    virtual SQObjectType GcType() const = 0;

    CSqCollectable* _gcNext = nullptr;
    CSqCollectable* _gcPrev = nullptr;
};

// Marking walks an explicit stack so that deep structures cannot overflow the C++ stack.
class CSqGC {
public:
    explicit CSqGC(uint32_t mark) : _mark(mark) {}
    void MarkObject(const SQObject& o);
    void MarkCollectable(CSqCollectable* c) {
        if (c && c->_gcMark != _mark) {
            c->_gcMark = _mark;
            _pending.push_back(c);
        }
    }
    void Drain() {
        while (!_pending.empty()) {
            CSqCollectable* c = _pending.back();
            _pending.pop_back();
            c->Mark(*this);
        }
    }
    uint32_t _mark;

private:
    std::vector<CSqCollectable*> _pending;
};

inline SQHash MixHash(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}
// Where a key goes in a table: numbers by their (integer) value, strings by their language hash, objects by
// their address.
SQ_HOT inline SQHash HashKey(const SQObject& k) {
    if (__builtin_expect(k._type == OT_STRING, 1)) // member and global names: the common case
        return k._unVal.pString->LanguageHash();
    switch (k._type) {
    case OT_INTEGER:
    case OT_BOOL: return static_cast<SQHash>(k._unVal.nInteger);
    case OT_FLOAT: return static_cast<SQHash>(FloatToInt(k._unVal.fFloat));
    default: return static_cast<SQHash>(reinterpret_cast<uintptr_t>(k._unVal.pRefCounted) >> 3);
    }
}

// ---------------------------------------------------------------- tables
// A chained scatter table with a moving free pointer (Brent's variation): every node holds one entry and a
// link to the next node of its collision chain. Iteration walks the nodes in index order, so the order in
// which a table is iterated follows from its keys and its insertion history exactly as scripts expect.
class CSqTable final : public CSqCollectable {
public:
    struct Node {
        SQObjectPtr key; // null: the node is free
        SQObjectPtr val;
        int32_t next = -1;
    };
    using NodeVector = std::vector<Node, CSqAllocator<Node>>;

    static CSqTable* Create(CSqSharedState* ss, SQInteger ninitial);
    void Mark(CSqGC& gc) override;
    SQObjectType GcType() const override { return OT_TABLE; }
    void Finalize() override;

    SQ_HOT SQObjectPtr* Find(const SQObject& key) {
        Node* n = FindNode(key);
        return n ? &n->val : nullptr;
    }
    bool Get(const SQObject& key, SQObjectPtr& val) {
        if (SQObjectPtr* p = Find(key)) {
            val = *p;
            return true;
        }
        return false;
    }
    bool Set(const SQObject& key, const SQObject& val) {
        if (SQObjectPtr* p = Find(key)) {
            *p = val;
            return true;
        }
        return false;
    }
    // Adds or replaces; the key must not be null.
    void NewSlot(const SQObject& key, const SQObject& val);
    bool Remove(const SQObject& key, SQObjectPtr* removed);
    // Iteration in node order. Returns the position after the entry found, or -1 at the end.
    SQInteger Next(SQInteger pos, SQObjectPtr& key, SQObjectPtr& val) const;
    SQInteger Count() const { return _used; }
    void Clear();
    CSqTable* Clone();
    bool SetDelegate(CSqTable* d); // refuses a delegate chain that leads back to this table

    SQObjectPtr _delegate; // a table or null

private:
    CSqTable(CSqSharedState* ss, size_t nodes);
    SQ_HOT Node* FindNode(const SQObject& key) {
        SQHash h;
        if (__builtin_expect(key._type == OT_STRING, 1)) {
            h = key._unVal.pString->LanguageHash();
        } else {
            if (key._type == OT_NULL)
                return nullptr; // free nodes have null keys: null is never a key
            h = HashKey(key);
        }
        Node* n = &_nodes[h & _mask];
        for (;;) {
            if (RawEqual(n->key, key))
                return n;
            if (n->next < 0)
                return nullptr;
            n = &_nodes[static_cast<size_t>(n->next)];
        }
    }
    // Inserts a key that is not present. `spare` holds nodes for the rehash the insertion may need.
    void Insert(const SQObject& key, const SQObject& val, NodeVector* spare);
    // Whether inserting a missing key (main position `mp`) runs out of free nodes.
    bool InsertNeedsRehash(size_t mp) const;
    // The node count a rehash moves to; 0 when the table keeps its nodes.
    size_t RehashSize(bool force) const;
    void RehashInto(NodeVector&& fresh);
    // Shrinks after removals when the allocation succeeds; a table that cannot shrink stays as it is.
    void TryShrink();
    void EmptyInPlace();

    NodeVector _nodes;
    size_t _mask = 0;
    SQInteger _used = 0;
    size_t _firstfree = 0;
};
inline CSqTable* AsTable(const SQObject& o) { return o._unVal.pTable; }

// ---------------------------------------------------------------- arrays
using SQValueVector = std::vector<SQObjectPtr, CSqAllocator<SQObjectPtr>>;

class CSqArray final : public CSqCollectable {
public:
    static CSqArray* Create(CSqSharedState* ss, SQInteger size);
    void Mark(CSqGC& gc) override;
    SQObjectType GcType() const override { return OT_ARRAY; }
    void Finalize() override { SQValueVector(CSqAllocator<SQObjectPtr>(_ss)).swap(_values); }
    SQInteger Size() const { return static_cast<SQInteger>(_values.size()); }
    SQValueVector _values;

private:
    explicit CSqArray(CSqSharedState* ss) : CSqCollectable(ss), _values(CSqAllocator<SQObjectPtr>(ss)) {}
};
inline CSqArray* AsArray(const SQObject& o) { return o._unVal.pArray; }

// ---------------------------------------------------------------- user data
class CSqUserData final : public CSqCollectable {
public:
    static CSqUserData* Create(CSqSharedState* ss, SQInteger size);
    ~CSqUserData() override;
    void Mark(CSqGC& gc) override;
    SQObjectType GcType() const override { return OT_USERDATA; }
    void Finalize() override { _delegate.Null(); }
    SQUserPointer Data() { return _data.get(); }

    SQObjectPtr _delegate;
    SQInteger _size = 0;
    SQRELEASEHOOK _hook = nullptr;
    SQUserPointer _typetag = nullptr;

private:
    explicit CSqUserData(CSqSharedState* ss) : CSqCollectable(ss) {}
    std::unique_ptr<std::max_align_t[]> _data;
};

} // namespace Squirrel
