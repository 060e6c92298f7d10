/*
 * Implements the shared parts of the value model: reference counting with queued frees, weak
 * references, the string interning table, the list of collectable objects, the chained scatter
 * table, and the array, user data, closure, class and instance objects. Every counted object dies
 * through ReleaseZero, and for collectables the CSqCollectable destructor unlinks it from the
 * shared state's list. Strings are interned in a bucket table keyed by a strong hash, while tables
 * place keys by the language hash. Tables, arrays and strings charge their storage to the shared
 * state's memory account, so allocations can throw std::bad_alloc. Table and class code orders its
 * steps so that a failed allocation leaves the object usable.
 */
#include "SqVM.h"

#include <algorithm>
#include <new>

namespace Squirrel {

// ---------------------------------------------------------------- counting

CSqRefCounted::~CSqRefCounted() {
    // Objects deleted without passing through ReleaseZero, such as one freed by a unique_ptr when
    // its creation fails, still leave their weak reference pointing at null.
    if (_weakref) {
        _weakref->_obj._type = OT_NULL;
        _weakref->_obj._unVal.raw = 0;
        _weakref = nullptr;
    }
}

// The weak reference is made lazily and does not count its target. The stored type lets a later
// read rebuild a typed value from the bare pointer.
CSqWeakRef* CSqRefCounted::GetWeakRef(SQObjectType type) {
    if (!_weakref) {
        _weakref = new CSqWeakRef(_ss);
        _weakref->_obj._type = type;
        _weakref->_obj._unVal.pRefCounted = this;
    }
    return _weakref;
}

// While the target is still alive, this unlinks it so it never points at a freed weak reference;
// its next GetWeakRef makes a new one.
CSqWeakRef::~CSqWeakRef() {
    if (_obj._type != OT_NULL)
        _obj._unVal.pRefCounted->_weakref = nullptr;
}

// Worked case: freeing a table that holds the only reference to an array. The table's Free
// releases the array, and ReleaseZero sees _freeing set and queues it. The outer loop frees the
// array once the table is gone, so the C++ stack stays one level deep however long the chain is.
void ReleaseZero(CSqRefCounted* p) {
    // A dying object is no longer reachable through its weak reference, even while it waits in the queue.
    if (p->_weakref) {
        p->_weakref->_obj._type = OT_NULL;
        p->_weakref->_obj._unVal.raw = 0;
        p->_weakref = nullptr;
    }
    // The shared state is read first because Free destroys p.
    CSqSharedState* ss = p->_ss;
    if (ss->_freeing) {
        ss->_pendingFree.push_back(p);
        return;
    }
    ss->_freeing = true;
    p->Free();
    while (!ss->_pendingFree.empty()) {
        CSqRefCounted* q = ss->_pendingFree.back();
        ss->_pendingFree.pop_back();
        q->Free();
    }
    ss->_freeing = false;
}

SQObjectPtr::SQObjectPtr(CSqTable* p) : SQObjectPtr(OT_TABLE, p) {}
SQObjectPtr::SQObjectPtr(CSqArray* p) : SQObjectPtr(OT_ARRAY, p) {}
SQObjectPtr::SQObjectPtr(CSqClosure* p) : SQObjectPtr(OT_CLOSURE, p) {}
SQObjectPtr::SQObjectPtr(CSqNativeClosure* p) : SQObjectPtr(OT_NATIVECLOSURE, p) {}
SQObjectPtr::SQObjectPtr(CSqString* p) : SQObjectPtr(OT_STRING, p) {}
SQObjectPtr::SQObjectPtr(CSqGenerator* p) : SQObjectPtr(OT_GENERATOR, p) {}
SQObjectPtr::SQObjectPtr(CSqUserData* p) : SQObjectPtr(OT_USERDATA, p) {}
SQObjectPtr::SQObjectPtr(CSqFunctionProto* p) : SQObjectPtr(OT_FUNCPROTO, p) {}
SQObjectPtr::SQObjectPtr(CSqVM* p) : SQObjectPtr(OT_THREAD, p) {}
SQObjectPtr::SQObjectPtr(CSqClass* p) : SQObjectPtr(OT_CLASS, p) {}
SQObjectPtr::SQObjectPtr(CSqInstance* p) : SQObjectPtr(OT_INSTANCE, p) {}
SQObjectPtr::SQObjectPtr(CSqWeakRef* p) : SQObjectPtr(OT_WEAKREF, p) {}
SQObjectPtr::SQObjectPtr(CSqOuter* p) : SQObjectPtr(OT_OUTER, p) {}

// Closures, native closures and function prototypes all report "function", and user pointers
// report "userdata", like user data.
const char* RawTypeName(SQUnsignedInteger32 rawtype) {
    switch (rawtype) {
    case _RT_NULL: return "null";
    case _RT_INTEGER: return "integer";
    case _RT_FLOAT: return "float";
    case _RT_BOOL: return "bool";
    case _RT_STRING: return "string";
    case _RT_TABLE: return "table";
    case _RT_ARRAY: return "array";
    case _RT_USERDATA: return "userdata";
    case _RT_CLOSURE: return "function";
    case _RT_NATIVECLOSURE: return "function";
    case _RT_GENERATOR: return "generator";
    case _RT_USERPOINTER: return "userdata";
    case _RT_THREAD: return "thread";
    case _RT_FUNCPROTO: return "function";
    case _RT_CLASS: return "class";
    case _RT_INSTANCE: return "instance";
    case _RT_WEAKREF: return "weakref";
    case _RT_OUTER: return "outer";
    default: return "unknown";
    }
}

// sq_rawtype removes the flag bits, leaving the raw type that the switch above tests.
const char* TypeName(SQObjectType t) { return RawTypeName(sq_rawtype(t)); }

// ---------------------------------------------------------------- strings

SQHash HashString(const char* s, size_t len) {
    // A multiply-xor loop over the bytes, seeded with the length. MixHash then spreads the bits,
    // because buckets are chosen with a power-of-two mask.
    uint64_t h = 1469598103934665603ULL ^ len;
    if (len <= 256) {
        for (size_t i = 0; i < len; ++i)
            h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ULL;
    } else {
        // long texts: a sample of the body plus both ends, so building big strings stays linear
        size_t step = len / 128;
        for (size_t i = 0; i < len; i += step)
            h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ULL;
        for (size_t i = 0; i < 32; ++i) {
            h = (h ^ static_cast<unsigned char>(s[i])) * 1099511628211ULL;
            h = (h ^ static_cast<unsigned char>(s[len - 1 - i])) * 1099511628211ULL;
        }
    }
    return MixHash(h);
}

// The bucket count must stay a power of two because Add, Remove and Resize index with size - 1 as
// a mask. Resize only ever doubles it.
CSqStringTable::CSqStringTable() { _buckets.assign(256, nullptr); }

CSqStringTable::~CSqStringTable() = default;

CSqString* CSqStringTable::Add(CSqSharedState* ss, const char* s, SQInteger len) {
    // A negative length is stored as an empty string.
    if (len < 0)
        len = 0;
    size_t n = static_cast<size_t>(len);
    SQHash h = HashString(s, n);
    size_t idx = h & (_buckets.size() - 1);
    // A match needs the same strong hash, the same length and the same bytes. For empty texts
    // memcmp is skipped.
    for (CSqString* p = _buckets[idx]; p; p = p->_next)
        if (p->_hash == h && static_cast<size_t>(p->_len) == n && (n == 0 || std::memcmp(p->Str(), s, n) == 0))
            return p;
    // The charge comes before the allocation and is refunded if operator new throws. The text,
    // with a terminating zero, is placed right after the object, where Str() reads it.
    ChargeMemory(ss, sizeof(CSqString) + n + 1);
    void* mem;
    try {
        mem = ::operator new(sizeof(CSqString) + n + 1);
    } catch (...) {
        RefundMemory(ss, sizeof(CSqString) + n + 1);
        throw;
    }
    CSqString* str = new (mem) CSqString(ss);
    char* data = reinterpret_cast<char*>(str + 1);
    if (n)
        std::memcpy(data, s, n);
    data[n] = 0;
    str->_len = len;
    str->_hash = h;
    str->_next = _buckets[idx];
    _buckets[idx] = str;
    // Buckets double once there are more strings than buckets: the 257th string grows 256 buckets
    // to 512.
    if (++_count > _buckets.size())
        Resize(_buckets.size() * 2);
    return str;
}

// Strings are unlinked by pointer identity. A string not found in its bucket leaves the count
// unchanged.
void CSqStringTable::Remove(CSqString* s) {
    size_t idx = s->_hash & (_buckets.size() - 1);
    CSqString** pp = &_buckets[idx];
    while (*pp) {
        if (*pp == s) {
            *pp = s->_next;
            --_count;
            return;
        }
        pp = &(*pp)->_next;
    }
}

// Each string is relinked at the head of its new bucket, which reverses chain order; lookups
// compare every entry, so order does not matter.
void CSqStringTable::Resize(size_t n) {
    std::vector<CSqString*> nb(n, nullptr);
    for (CSqString* head : _buckets) {
        while (head) {
            CSqString* next = head->_next;
            size_t idx = head->_hash & (n - 1);
            head->_next = nb[idx];
            nb[idx] = head;
            head = next;
        }
    }
    _buckets.swap(nb);
}

CSqString* CSqString::Create(CSqSharedState* ss, const char* s, SQInteger len) {
    return ss->_strings.Add(ss, s, len);
}

// The shared state and the byte count are taken before the destructor runs, because the members
// are gone afterwards. Destroying explicitly and then calling operator delete pairs with the
// placement new in Add.
void CSqString::Free() {
    CSqSharedState* ss = _ss;
    size_t bytes = sizeof(CSqString) + static_cast<size_t>(_len) + 1;
    ss->_strings.Remove(this);
    this->~CSqString();
    ::operator delete(this);
    RefundMemory(ss, bytes);
}

// ---------------------------------------------------------------- collectables

CSqCollectable::CSqCollectable(CSqSharedState* ss) : CSqRefCounted(ss) {
    // Each new collectable becomes the head of the doubly linked list, so the destructor can
    // unlink it in constant time.
    ChargeMemory(ss, kCollectableCharge); // first: a refused object is never linked
    _gcNext = ss->_gcHead;
    if (_gcNext)
        _gcNext->_gcPrev = this;
    ss->_gcHead = this;
}

// With no predecessor the object is the head, so the shared state's head moves to its successor.
CSqCollectable::~CSqCollectable() {
    RefundMemory(_ss, kCollectableCharge);
    if (_gcPrev)
        _gcPrev->_gcNext = _gcNext;
    else
        _ss->_gcHead = _gcNext;
    if (_gcNext)
        _gcNext->_gcPrev = _gcPrev;
}

// Only these types are walked. Numbers, strings, weak references and any other type are left
// alone.
void CSqGC::MarkObject(const SQObject& o) {
    switch (o._type) {
    case OT_TABLE: MarkCollectable(o._unVal.pTable); break;
    case OT_ARRAY: MarkCollectable(o._unVal.pArray); break;
    case OT_USERDATA: MarkCollectable(o._unVal.pUserData); break;
    case OT_CLOSURE: MarkCollectable(o._unVal.pClosure); break;
    case OT_NATIVECLOSURE: MarkCollectable(o._unVal.pNativeClosure); break;
    case OT_GENERATOR: MarkCollectable(o._unVal.pGenerator); break;
    case OT_THREAD: MarkCollectable(o._unVal.pThread); break;
    case OT_CLASS: MarkCollectable(o._unVal.pClass); break;
    case OT_INSTANCE: MarkCollectable(o._unVal.pInstance); break;
    case OT_OUTER: MarkCollectable(o._unVal.pOuter); break;
    default: break;
    }
}

// ---------------------------------------------------------------- tables

namespace {
// The size hint is capped at 2^20 nodes, so a large requested size cannot force one huge
// allocation up front.
constexpr size_t kMinTableNodes = 4;
constexpr size_t kMaxTableHint = size_t(1) << 20;
} // namespace

CSqTable::CSqTable(CSqSharedState* ss, size_t nodes) : CSqCollectable(ss), _nodes(CSqAllocator<Node>(ss)) {
    _nodes.resize(nodes);
    _mask = nodes - 1;
    _firstfree = nodes - 1;
}

// Rounds the hint up to a power of two for the mask: a hint of 5 gives 8 nodes, and 0 or a
// negative hint gives 4.
CSqTable* CSqTable::Create(CSqSharedState* ss, SQInteger ninitial) {
    size_t size = kMinTableNodes;
    size_t want = ninitial > 0 ? std::min(static_cast<size_t>(ninitial), kMaxTableHint) : 0;
    while (want > size)
        size <<= 1;
    return new CSqTable(ss, size);
}

// Grows at three quarters full: 8 nodes with 6 used gives 16. Shrinks at a quarter or less, above
// the minimum: 16 nodes with 4 used gives 8. Otherwise force keeps the size, so the rehash only
// rebuilds chains, and without force 0 means no change.
size_t CSqTable::RehashSize(bool force) const {
    size_t oldsize = std::max(_nodes.size(), kMinTableNodes);
    size_t n = static_cast<size_t>(_used);
    if (n >= oldsize - oldsize / 4)
        return oldsize * 2;
    if (n <= oldsize / 4 && oldsize > kMinTableNodes)
        return oldsize / 2;
    return force ? oldsize : 0;
}

// A usable free node has a null key and no chain link, which is the same test Insert's
// free-pointer loop applies. Nodes emptied by Remove keep their link, so they do not count.
bool CSqTable::InsertNeedsRehash(size_t mp) const {
    // the insertion fills either the free main position or the free node; another free node at or below
    // the free pointer must remain
    size_t filled = _nodes[mp].key._type == OT_NULL ? mp : _firstfree;
    for (size_t i = _firstfree + 1; i-- > 0;) {
        const Node& n = _nodes[i];
        if (i != filled && n.key._type == OT_NULL && n.next < 0)
            return false;
    }
    return true;
}

void CSqTable::Insert(const SQObject& key, const SQObject& val, NodeVector* spare) {
    // If the main position is taken and its occupant belongs elsewhere, the occupant moves to the
    // free node and the new key takes its place. Otherwise the new key goes to the free node,
    // chained after its main position. Example with mask 3: A sits at its main position 1, and B,
    // also hashing to 1, goes to free node 3, with node 1 linking to 3.
    size_t mpi = HashKey(key) & _mask;
    Node* mp = &_nodes[mpi];
    if (mp->key._type != OT_NULL) {
        size_t ni = _firstfree;
        Node* n = &_nodes[ni];
        size_t othi = HashKey(mp->key) & _mask;
        bool moved = false;
        // The occupant moves only when the free node lies below the main position and the
        // occupant's own main position differs.
        if (mpi > ni && othi != mpi) {
            // the entry in the way is not in its own main position: it moves to the free node
            size_t prev = othi;
            while (_nodes[prev].next >= 0 && static_cast<size_t>(_nodes[prev].next) != mpi)
                prev = static_cast<size_t>(_nodes[prev].next);
            // If the walk from the occupant's main position never reaches mpi, nothing moves and
            // the new key is chained instead.
            if (_nodes[prev].next >= 0) {
                _nodes[prev].next = static_cast<int32_t>(ni);
                n->key = std::move(mp->key);
                n->val = std::move(mp->val);
                n->next = mp->next;
                mp->next = -1;
                moved = true;
            }
        }
        if (!moved) {
            n->next = mp->next;
            mp->next = static_cast<int32_t>(ni);
            mp = n;
        }
    }
    // The key is placed before the search for the next free node, so the node just filled is never
    // chosen. If no free node remains, the table rehashes, and the new key, still without its
    // value, moves along with the rest.
    mp->key = key;
    for (;;) {
        const Node& ff = _nodes[_firstfree];
        if (ff.key._type == OT_NULL && ff.next < 0) {
            mp->val = val;
            ++_used;
            return;
        }
        if (_firstfree == 0)
            break;
        --_firstfree;
    }
    // no free node left: every entry, the new key among them, moves to a new node array
    NodeVector fresh{CSqAllocator<Node>(_ss)};
    if (spare)
        fresh.swap(*spare);
    else
        fresh.resize(RehashSize(true));
    // Copies are taken because key and val may refer into _nodes, which RehashInto replaces. Find
    // then stores the value under the reinserted key.
    SQObjectPtr k(key), v(val);
    RehashInto(std::move(fresh));
    if (SQObjectPtr* p = Find(k))
        *p = v;
}

// The old nodes stay alive in old until every entry has been reinserted. _used is rebuilt by the
// Insert calls.
void CSqTable::RehashInto(NodeVector&& fresh) {
    NodeVector old(std::move(_nodes));
    _nodes = std::move(fresh);
    _mask = _nodes.size() - 1;
    _firstfree = _nodes.size() - 1;
    _used = 0;
    for (Node& n : old)
        if (n.key._type != OT_NULL)
            Insert(n.key, n.val, nullptr);
}

// Null keys are ignored, because a null key marks a free node.
void CSqTable::NewSlot(const SQObject& key, const SQObject& val) {
    if (key._type == OT_NULL)
        return;
    if (SQObjectPtr* p = Find(key)) {
        *p = val;
        return;
    }
    // key and value may live in this table's nodes, which a rehash moves
    SQObjectPtr k(key), v(val);
    // Fast path: a free node remains, so the insertion cannot need a rehash.
    if (!InsertNeedsRehash(HashKey(k) & _mask)) {
        Insert(k, v, nullptr);
        return;
    }
    // the nodes are allocated before anything changes, so that running out of memory leaves the table intact
    NodeVector spare{CSqAllocator<Node>(_ss)};
    spare.resize(RehashSize(true));
    // Insert swaps the preallocated spare in only when it runs out of free nodes.
    Insert(k, v, &spare);
}

// RehashSize(false) returns 0 unless the table has crossed a threshold, so most removals allocate
// nothing.
void CSqTable::TryShrink() {
    size_t size = RehashSize(false);
    if (size == 0)
        return;
    try {
        NodeVector fresh{CSqAllocator<Node>(_ss)};
        fresh.resize(size);
        RehashInto(std::move(fresh));
    } catch (const std::bad_alloc&) {
        // a table that cannot shrink keeps working at its size
    }
}

// An emptied node keeps its link and so is skipped by the free-node search until a rehash clears
// it.
bool CSqTable::Remove(const SQObject& key, SQObjectPtr* removed) {
    Node* n = FindNode(key);
    if (!n)
        return false;
    // the chain link stays: other entries may be reached through this node
    SQObjectPtr oldKey = std::move(n->key);
    SQObjectPtr oldVal = std::move(n->val);
    --_used;
    if (removed)
        *removed = oldVal;
    TryShrink();
    return true; // the removed key and value are released here, with the table consistent again
}

// The returned position is the index plus one. Example with entries in nodes 1 and 3: Next(0)
// yields node 1 and returns 2, Next(2) yields node 3 and returns 4, and Next(4) returns -1. An
// insertion or shrinking removal between calls can rehash and reorder the nodes.
SQInteger CSqTable::Next(SQInteger pos, SQObjectPtr& key, SQObjectPtr& val) const {
    for (size_t i = pos < 0 ? 0 : static_cast<size_t>(pos); i < _nodes.size(); ++i) {
        if (_nodes[i].key._type != OT_NULL) {
            key = _nodes[i].key;
            val = _nodes[i].val;
            return static_cast<SQInteger>(i + 1);
        }
    }
    return -1;
}

// Clear halves the node count, down to the minimum of 4, rather than keeping it. If that
// allocation fails, the table is emptied in place at its current size.
void CSqTable::Clear() {
    size_t size = _nodes.size() > kMinTableNodes ? _nodes.size() / 2 : kMinTableNodes;
    NodeVector fresh{CSqAllocator<Node>(_ss)};
    try {
        fresh.resize(size);
    } catch (const std::bad_alloc&) {
        EmptyInPlace();
        return;
    }
    NodeVector old(std::move(_nodes));
    _nodes = std::move(fresh);
    _mask = _nodes.size() - 1;
    _firstfree = _nodes.size() - 1;
    _used = 0;
    // `old` dies here, after the table is consistent again
}

// Nodes, links and the free pointer are copied as they are, so the clone iterates in the same
// order. The constructor sets the same mask from the same size.
CSqTable* CSqTable::Clone() {
    CSqTable* t = new CSqTable(_ss, _nodes.size());
    for (size_t i = 0; i < _nodes.size(); ++i) {
        t->_nodes[i].key = _nodes[i].key;
        t->_nodes[i].val = _nodes[i].val;
        t->_nodes[i].next = _nodes[i].next;
    }
    t->_firstfree = _firstfree;
    t->_used = _used;
    t->_delegate = _delegate;
    return t;
}

// Walks the delegate chain of d. Example: with a's delegate b, calling b.SetDelegate(a) reaches b
// from a and is refused. A null d clears the delegate.
bool CSqTable::SetDelegate(CSqTable* d) {
    for (CSqTable* p = d; p; p = p->_delegate._type == OT_TABLE ? AsTable(p->_delegate) : nullptr)
        if (p == this)
            return false;
    if (d)
        _delegate = SQObjectPtr(d);
    else
        _delegate.Null();
    return true;
}

// Free nodes are walked too; their null keys and values mark nothing.
void CSqTable::Mark(CSqGC& gc) {
    for (auto& n : _nodes) {
        gc.MarkObject(n.key);
        gc.MarkObject(n.val);
    }
    gc.MarkObject(_delegate);
}

// Each key and value is released at the end of its own iteration, after its node has been cleared.
// The free pointer is reset to the top node.
void CSqTable::EmptyInPlace() {
    for (auto& n : _nodes) {
        SQObjectPtr k = std::move(n.key);
        SQObjectPtr v = std::move(n.val);
        n.next = -1;
    }
    _used = 0;
    _firstfree = _nodes.size() - 1;
}

void CSqTable::Finalize() {
    // in place, without allocating: collection must not fail for want of memory
    EmptyInPlace();
    _delegate.Null();
}

// ---------------------------------------------------------------- arrays and user data

CSqArray* CSqArray::Create(CSqSharedState* ss, SQInteger size) {
    // The unique_ptr deletes the array if resize throws, and the CSqCollectable destructor then
    // unlinks it and refunds its charge.
    std::unique_ptr<CSqArray> a(new CSqArray(ss)); // freed if filling it runs out of memory
    if (size > 0)
        a->_values.resize(static_cast<size_t>(size));
    return a.release();
}

void CSqArray::Mark(CSqGC& gc) {
    for (auto& v : _values)
        gc.MarkObject(v);
}

CSqUserData* CSqUserData::Create(CSqSharedState* ss, SQInteger size) {
    std::unique_ptr<CSqUserData> u(new CSqUserData(ss));
    u->_size = size;
    // The size is rounded up to whole max_align_t cells: 20 bytes with 16-byte cells gives 2. A
    // size of 0 still gets one cell, so Data() is never null.
    size_t cells = (static_cast<size_t>(size) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    u->_data = std::make_unique<std::max_align_t[]>(cells ? cells : 1);
    return u.release();
}

// The hook sees the data and its size before the _data member is destroyed after this body.
CSqUserData::~CSqUserData() {
    if (_hook)
        _hook(_data.get(), _size);
}

void CSqUserData::Mark(CSqGC& gc) { gc.MarkObject(_delegate); }

// ---------------------------------------------------------------- functions

CSqClosure* CSqClosure::Create(CSqSharedState* ss, CSqFunctionProto* proto, CSqWeakRef* root) {
    // Outer value and default parameter slots are sized from the prototype and start null.
    std::unique_ptr<CSqClosure> c(new CSqClosure(ss));
    c->_function = SQObjectPtr(proto);
    c->_outervalues.resize(proto->_outervalues.size());
    c->_defaultparams.resize(static_cast<size_t>(proto->_ndefaults));
    if (root)
        c->_root = SQObjectPtr(root);
    return c.release();
}

CSqClosure* CSqClosure::Clone() {
    std::unique_ptr<CSqClosure> c(new CSqClosure(_ss));
    c->_function = _function;
    c->_outervalues = _outervalues;
    c->_defaultparams = _defaultparams;
    c->_env = _env;
    c->_root = _root;
    c->_base = _base;
    return c.release();
}

void CSqClosure::Mark(CSqGC& gc) {
    for (auto& o : _outervalues)
        gc.MarkObject(o);
    for (auto& d : _defaultparams)
        gc.MarkObject(d);
    gc.MarkObject(_base);
}

void CSqClosure::Finalize() {
    // sizes stay, so that a finalised closure that is still called indexes valid (null) slots
    for (auto& d : _defaultparams)
        d.Null();
    _base.Null();
}

CSqNativeClosure* CSqNativeClosure::Create(CSqSharedState* ss, SQFUNCTION func, SQInteger nouters) {
    std::unique_ptr<CSqNativeClosure> c(new CSqNativeClosure(ss));
    c->_function = func;
    c->_outervalues.resize(static_cast<size_t>(nouters));
    return c.release();
}

CSqNativeClosure* CSqNativeClosure::Clone() {
    std::unique_ptr<CSqNativeClosure> c(new CSqNativeClosure(_ss));
    c->_function = _function;
    c->_outervalues = _outervalues;
    c->_typecheck = _typecheck;
    c->_nparamscheck = _nparamscheck;
    c->_name = _name;
    c->_env = _env;
    return c.release();
}

void CSqNativeClosure::Mark(CSqGC& gc) {
    for (auto& o : _outervalues)
        gc.MarkObject(o);
}

void CSqNativeClosure::Finalize() {
    for (auto& o : _outervalues)
        o.Null();
}

CSqGenerator::CSqGenerator(CSqSharedState* ss, CSqClosure* closure) : CSqCollectable(ss) {
    _closure = SQObjectPtr(closure);
}

void CSqGenerator::Mark(CSqGC& gc) {
    gc.MarkObject(_closure);
    for (auto& v : _stack)
        gc.MarkObject(v);
}

// ---------------------------------------------------------------- classes

CSqClass* CSqClass::Create(CSqSharedState* ss, CSqClass* base) {
    // A derived class starts as a copy of its base. The member table is cloned so new members do
    // not reach the base, and the copied vectors keep the cloned member indexes valid.
    std::unique_ptr<CSqClass> c(new CSqClass(ss));
    if (base) {
        c->_base = SQObjectPtr(base);
        c->_members = SQObjectPtr(AsTable(base->_members)->Clone());
        c->_defaultvalues = base->_defaultvalues;
        c->_methods = base->_methods;
        for (int i = 0; i < MT_LAST; ++i)
            c->_metamethods[i] = base->_metamethods[i];
        c->_constructor = base->_constructor;
        c->_hook = base->_hook;
        c->_udsize = base->_udsize;
    } else {
        c->_members = SQObjectPtr(CSqTable::Create(ss, 0));
    }
    return c.release();
}

CSqClass::~CSqClass() = default;

// Returns false when a field is added to a locked class, or when a member index lies past its
// vector.
bool CSqClass::NewSlot(const SQObjectPtr& key, const SQObjectPtr& val, bool bstatic) {
    bool isFunction = val._type == OT_CLOSURE || val._type == OT_NATIVECLOSURE;
    bool isMethod = isFunction || bstatic;
    // once instantiated, a class still takes methods and static members, but no more fields
    if (_locked && !isMethod)
        return false;
    CSqTable* members = AsTable(_members);
    SQObjectPtr ref;
    bool exists = members->Get(key, ref);
    // Member entries hold the vector index shifted left by two, with the kind flag in the low
    // bits: the third field is stored as (2 << 2) | MEMBER_FIELD.
    if (exists && MemberIsField(AsInt(ref))) {
        // a field keeps being a field: this changes its default value
        size_t idx = static_cast<size_t>(MemberIndex(AsInt(ref)));
        if (idx >= _defaultvalues.size())
            return false;
        _defaultvalues[idx].val = val;
        return true;
    }
    if (!isMethod) {
        _defaultvalues.push_back({val, SQObjectPtr()});
        members->NewSlot(key, SQObjectPtr::Integer(static_cast<SQInteger>((_defaultvalues.size() - 1) << 2) | MEMBER_FIELD));
        return true;
    }
    // A function whose name appears in the shared metamethod map goes into its _metamethods slot
    // and never into _members.
    if (isFunction && key._type == OT_STRING) {
        // metamethods live apart from the members: they are not reachable as members
        SQObjectPtr mt;
        if (AsTable(_ss->_metamethodsmap)->Get(key, mt)) {
            _metamethods[AsInt(mt)] = val;
            return true;
        }
    }
    SQObjectPtr theval = val;
    // The base class's own closure is left untouched. The copy's _base is this class's base.
    if (Base() && val._type == OT_CLOSURE) {
        // a method of a derived class is a copy that knows the base class
        CSqClosure* copy = AsClosure(val)->Clone();
        theval = SQObjectPtr(copy);
        copy->_base = _base;
    }
    bool isConstructor = RawEqual(key, _ss->_constructorname);
    if (exists) {
        size_t idx = static_cast<size_t>(MemberIndex(AsInt(ref)));
        if (idx >= _methods.size())
            return false;
        _methods[idx].val = theval;
    } else {
        _methods.push_back({theval, SQObjectPtr()});
        members->NewSlot(key, SQObjectPtr::Integer(static_cast<SQInteger>((_methods.size() - 1) << 2) | MEMBER_METHOD));
    }
    if (isConstructor)
        _constructor = theval;
    return true;
}

// The bounds check returns null for entries whose index lies past the vector, for example after
// Finalize has emptied the vectors.
SQClassMember* CSqClass::FindMember(const SQObject& key) {
    SQObjectPtr* ref = MemberRef(key);
    if (!ref)
        return nullptr;
    size_t idx = static_cast<size_t>(MemberIndex(AsInt(*ref)));
    auto& vec = MemberIsField(AsInt(*ref)) ? _defaultvalues : _methods;
    return idx < vec.size() ? &vec[idx] : nullptr;
}

bool CSqClass::Get(const SQObject& key, SQObjectPtr& val) {
    SQClassMember* m = FindMember(key);
    if (!m)
        return false;
    val = m->val;
    return true;
}

// A null key addresses the class's own attributes rather than a member's.
bool CSqClass::GetAttributes(const SQObject& key, SQObjectPtr& out) {
    if (key._type == OT_NULL) {
        out = _attributes;
        return true;
    }
    SQClassMember* m = FindMember(key);
    if (!m)
        return false;
    out = m->attrs;
    return true;
}

bool CSqClass::SetAttributes(const SQObject& key, const SQObjectPtr& val) {
    if (key._type == OT_NULL) {
        _attributes = val;
        return true;
    }
    SQClassMember* m = FindMember(key);
    if (!m)
        return false;
    m->attrs = val;
    return true;
}

// The walk starts at this class, so a class counts as derived from itself.
bool CSqClass::IsDerivedFrom(const CSqClass* other) const {
    for (const CSqClass* c = this; c; c = c->Base())
        if (c == other)
            return true;
    return false;
}

// The walk stops at the first class already locked. Locking always climbs to the root, so the
// bases of a locked class are locked too.
void CSqClass::Lock() {
    for (CSqClass* c = this; c && !c->_locked; c = c->Base())
        c->_locked = true;
}

// Each instance gets its own copy of every field default. User data memory is zeroed by
// make_unique, and the user pointer points into it.
CSqInstance* CSqClass::CreateInstance() {
    Lock();
    std::unique_ptr<CSqInstance> inst(new CSqInstance(_ss));
    inst->_class = SQObjectPtr(this);
    inst->_values.reserve(_defaultvalues.size());
    for (auto& d : _defaultvalues)
        inst->_values.push_back(d.val);
    inst->_hook = _hook;
    if (_udsize > 0) {
        size_t cells = (static_cast<size_t>(_udsize) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        inst->_udmem = std::make_unique<std::max_align_t[]>(cells);
        inst->_udsize = _udsize;
        inst->_userpointer = inst->_udmem.get();
    }
    return inst.release();
}

void CSqClass::Mark(CSqGC& gc) {
    gc.MarkObject(_base);
    gc.MarkObject(_members);
    for (auto& m : _defaultvalues) {
        gc.MarkObject(m.val);
        gc.MarkObject(m.attrs);
    }
    for (auto& m : _methods) {
        gc.MarkObject(m.val);
        gc.MarkObject(m.attrs);
    }
    for (auto& m : _metamethods)
        gc.MarkObject(m);
    gc.MarkObject(_attributes);
    gc.MarkObject(_constructor);
}

void CSqClass::Finalize() {
    _base.Null();
    if (_members._type == OT_TABLE)
        AsTable(_members)->Finalize(); // in place: collection must not allocate
    std::vector<SQClassMember>().swap(_defaultvalues);
    std::vector<SQClassMember>().swap(_methods);
    for (auto& m : _metamethods)
        m.Null();
    _attributes.Null();
    _constructor.Null();
}

CSqInstance::~CSqInstance() {
    // the hook runs exactly once, when the instance's storage goes away
    if (_hook)
        _hook(_userpointer, _udsize);
}

bool CSqInstance::Get(const SQObject& key, SQObjectPtr& val) {
    bool field;
    SQObjectPtr* slot = MemberSlot(key, field);
    if (!slot)
        return false;
    val = *slot;
    return true;
}

// Only field slots can be assigned; FieldSlot gives no slot for methods.
bool CSqInstance::Set(const SQObject& key, const SQObject& val) {
    SQObjectPtr* slot = FieldSlot(key);
    if (!slot)
        return false;
    *slot = val;
    return true;
}

bool CSqInstance::InstanceOf(const CSqClass* c) const { return Class()->IsDerivedFrom(c); }

// CreateInstance supplies defaults, locking and fresh user data memory; only the field values are
// copied, up to the shorter of the two vectors.
CSqInstance* CSqInstance::Clone() {
    CSqInstance* inst = Class()->CreateInstance();
    for (size_t i = 0; i < inst->_values.size() && i < _values.size(); ++i)
        inst->_values[i] = _values[i];
    return inst;
}

void CSqInstance::Mark(CSqGC& gc) {
    gc.MarkObject(_class);
    for (auto& v : _values)
        gc.MarkObject(v);
}

// The class reference stays, so a finalised instance still reports its class.
void CSqInstance::Finalize() {
    for (auto& v : _values)
        v.Null();
}

} // namespace Squirrel
