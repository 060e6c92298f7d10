/*
 * Runs the services every machine of one shared state uses: memory charging, the seeded random
 * generator, the host's reference counts and cycle collection. FindGarbage clears dead stack slots
 * of each thread, marks from MarkRoots with a fresh mark value and returns every unmarked object
 * whose _uiRef is above zero. CollectGarbage finalises that list, while ResurrectUnreachable hands
 * it back in an array. FinalizeAll sets _closing first, which stops AddRef, CollectGarbage and
 * ResurrectUnreachable, then drops the roots and finalises what is left in up to eight rounds.
 */
#include "SqVM.h"

#include <algorithm>
#include <new>

namespace Squirrel {

void RegisterBaseLibrary(CSqVM* v);
void CreateDefaultDelegates(CSqVM* v);

namespace {
// Entry i is the name of metamethod i: Init maps each name to its index, so the order here decides
// which name selects which metamethod.
const char* const kMetaMethodNames[MT_LAST] = {
    "_add",     "_sub",    "_mul",  "_div",    "_unm",    "_modulo", "_set",      "_get",       "_typeof",
    "_nexti",   "_cmp",    "_call", "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited",
};
// Finalises a set of objects; each is held while any of them finalises, so that none is freed while
// another still refers to it.
void FinalizeEach(const std::vector<CSqCollectable*>& objects) {
    for (CSqCollectable* c : objects)
        AddRefObj(c);
    for (CSqCollectable* c : objects)
        c->Finalize();
    for (CSqCollectable* c : objects)
        ReleaseObj(c);
}
} // namespace

// The room left is the limit minus what is used, clamped at zero because the host's pushes may
// take the total past the limit: with a limit of 1000 and 1200 used, any positive charge made
// while a script runs throws bad_alloc. A charge that is not refused is added in full.
void ChargeMemory(CSqSharedState* ss, size_t bytes) {
    // only scripts are refused: the host's own pushes between calls always succeed
    if (ss->_memLimit != 0 && ss->_nativeDepth > 0 && bytes > ss->_memLimit - std::min(ss->_memUsed, ss->_memLimit))
        throw std::bad_alloc();
    ss->_memUsed += bytes;
}

void RefundMemory(CSqSharedState* ss, size_t bytes) noexcept {
    // A refund never takes the count below zero, so an unmatched refund leaves 0 instead of
    // wrapping.
    ss->_memUsed -= std::min(bytes, ss->_memUsed);
}

void CSqRandom::Seed(uint32_t seed) {
    // A zero seed is replaced by 1, since multiplying 0 by 16807 would keep every word at 0.
    int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
    _state[0] = word;
    for (int i = 1; i < 31; ++i) {
        // 16807 * word mod (2^31 - 1) without overflow
        int64_t hi = word / 127773;
        int64_t lo = word % 127773;
        int64_t next = 16807 * lo - 2836 * hi;
        if (next < 0)
            next += 2147483647;
        word = static_cast<int32_t>(next);
        _state[i] = word;
    }
    // The two taps start three words apart, and the first 310 outputs (ten passes over the 31
    // words) are thrown away before any caller sees a number.
    _front = 3;
    _rear = 0;
    for (int i = 0; i < 310; ++i)
        Next();
}

int32_t CSqRandom::Next() {
    // Each output adds the rear word into the front one with 32-bit wrap-around, then both
    // positions move on around the 31 words; dropping the low bit keeps results within 0..kMax.
    uint32_t sum = static_cast<uint32_t>(_state[_front]) + static_cast<uint32_t>(_state[_rear]);
    _state[_front] = static_cast<int32_t>(sum);
    _front = (_front + 1) % 31;
    _rear = (_rear + 1) % 31;
    return static_cast<int32_t>(sum >> 1);
}

CSqSharedState::CSqSharedState() = default;

CSqSharedState::~CSqSharedState() = default;

void CSqSharedState::Init(CSqVM* mainvm) {
    _mainvm = SQObjectPtr(mainvm);
    _registry = SQObjectPtr(CSqTable::Create(this, 0));
    _consts = SQObjectPtr(CSqTable::Create(this, 0));
    _metamethodsmap = SQObjectPtr(CSqTable::Create(this, MT_LAST));
    for (int i = 0; i < MT_LAST; ++i) {
        _metamethodnames[i] = Str(kMetaMethodNames[i]);
        AsTable(_metamethodsmap)->NewSlot(_metamethodnames[i], SQObjectPtr::Integer(i));
    }
    _constructorname = Str("constructor");
    _outOfMemory = Str("out of memory");
}

void CSqSharedState::MarkRoots(CSqGC& gc, CSqVM* current) {
    gc.MarkObject(_mainvm);
    gc.MarkObject(_registry);
    gc.MarkObject(_consts);
    gc.MarkObject(_metamethodsmap);
    for (const SQObjectPtr* d : {&_table_default_delegate, &_array_default_delegate, &_string_default_delegate,
                                 &_number_default_delegate, &_generator_default_delegate,
                                 &_closure_default_delegate, &_thread_default_delegate, &_class_default_delegate,
                                 &_instance_default_delegate, &_weakref_default_delegate})
        gc.MarkObject(*d);
    // Objects the host holds through AddRef are roots for as long as their entry exists.
    for (auto& [ptr, entry] : _refs)
        gc.MarkObject(entry.obj);
    if (current)
        gc.MarkCollectable(current);
    // machines that are running hold C++ frames: they and everything on their stacks stay alive
    for (CSqCollectable* c = _gcHead; c; c = c->_gcNext) {
        if (c->GcType() == OT_THREAD && static_cast<CSqVM*>(c)->_execDepth > 0)
            gc.MarkCollectable(c);
    }
}

std::vector<CSqCollectable*> CSqSharedState::FindGarbage(CSqVM* current) {
    // Dead slots are cleared first so temporaries left on a thread's stack do not keep garbage
    // reachable.
    for (CSqCollectable* c = _gcHead; c; c = c->_gcNext)
        if (c->GcType() == OT_THREAD)
            static_cast<CSqVM*>(c)->ClearDeadSlots();
    // The mark value changes every pass, so marks left from an earlier pass count as unmarked; on
    // wrap-around it skips 0 and restarts at 1.
    if (++_gcMark == 0)
        _gcMark = 1;
    CSqGC gc(_gcMark);
    MarkRoots(gc, current);
    gc.Drain();
    std::vector<CSqCollectable*> garbage;
    // Unmarked objects whose _uiRef is zero are left out of the list.
    for (CSqCollectable* c = _gcHead; c; c = c->_gcNext)
        if (c->_gcMark != _gcMark && c->_uiRef > 0)
            garbage.push_back(c);
    return garbage;
}

SQInteger CSqSharedState::CollectGarbage(CSqVM* current) {
    // No collection runs while frees are deferred or the state closes; 0 is reported.
    if (_freeing || _closing)
        return 0;
    std::vector<CSqCollectable*> garbage = FindGarbage(current);
    FinalizeEach(garbage);
    return static_cast<SQInteger>(garbage.size());
}

SQObjectPtr CSqSharedState::ResurrectUnreachable(CSqVM* current) {
    if (_freeing || _closing)
        return SQObjectPtr();
    std::vector<CSqCollectable*> garbage = FindGarbage(current);
    if (garbage.empty())
        return SQObjectPtr();
    // The unreachable objects are not finalised here: the returned array holds a reference to
    // each, except those of type null or outer, which are skipped. Nothing unreachable gives null
    // instead of an empty array.
    CSqArray* arr = CSqArray::Create(this, 0);
    SQObjectPtr result(arr);
    for (CSqCollectable* c : garbage) {
        SQObjectType t = c->GcType();
        if (t == OT_NULL || t == OT_OUTER)
            continue;
        arr->_values.push_back(SQObjectPtr(t, c));
    }
    return result;
}

const SQObjectPtr* CSqSharedState::DefaultDelegate(SQObjectType t) const {
    switch (t) {
    case OT_TABLE: return &_table_default_delegate;
    case OT_ARRAY: return &_array_default_delegate;
    case OT_STRING: return &_string_default_delegate;
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: return &_number_default_delegate;
    case OT_GENERATOR: return &_generator_default_delegate;
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return &_closure_default_delegate;
    case OT_THREAD: return &_thread_default_delegate;
    case OT_CLASS: return &_class_default_delegate;
    case OT_INSTANCE: return &_instance_default_delegate;
    case OT_WEAKREF: return &_weakref_default_delegate;
    default: return nullptr;
    }
}

void CSqSharedState::FinalizeAll() {
    // Setting _closing first makes AddRef ignore new host references and turns collection requests
    // into no-ops for the rest of the close.
    _closing = true;
    // the main machine stays allocated until the very end: release hooks may still name it
    SQObjectPtr keepMain = _mainvm;
    _refs.clear();
    _registry.Null();
    _consts.Null();
    for (SQObjectPtr* d : {&_table_default_delegate, &_array_default_delegate, &_string_default_delegate,
                           &_number_default_delegate, &_generator_default_delegate, &_closure_default_delegate,
                           &_thread_default_delegate, &_class_default_delegate, &_instance_default_delegate,
                           &_weakref_default_delegate})
        d->Null();
    _mainvm.Null();
    // several rounds: a release hook may create objects while the state closes
    for (int round = 0; round < 8 && _gcHead; ++round) {
        std::vector<CSqCollectable*> all;
        for (CSqCollectable* c = _gcHead; c; c = c->_gcNext)
            if (c->_uiRef > 0)
                all.push_back(c);
        FinalizeEach(all);
    }
    keepMain.Null();
    // The metamethod names and the other interned texts are nulled only after the rounds, so they
    // stay set for anything those rounds run.
    _metamethodsmap.Null();
    for (auto& n : _metamethodnames)
        n.Null();
    _constructorname.Null();
    _outOfMemory.Null();
}

void CSqSharedState::AddRef(const SQObject& o) {
    if (!IsRefCounted(o._type) || _closing)
        return;
    // Entries are keyed by the object's pointer, so adding one object twice shares an entry: the
    // first add stores a reference, each add counts one.
    SQRefEntry& e = _refs[o._unVal.pRefCounted];
    if (e.count == 0)
        e.obj = o;
    ++e.count;
}

bool CSqSharedState::Release(const SQObject& o) {
    if (!IsRefCounted(o._type))
        return true;
    auto it = _refs.find(o._unVal.pRefCounted);
    if (it == _refs.end())
        return false;
    if (--it->second.count == 0) {
        // The entry's reference is moved out before the erase and dropped only when the function
        // returns, so the object's last release runs after the map no longer holds the entry. True
        // comes back only when the count reaches zero; an object without an entry gives false.
        SQObjectPtr obj = std::move(it->second.obj);
        _refs.erase(it);
        return true;
    }
    return false;
}

SQUnsignedInteger CSqSharedState::RefCountOf(const SQObject& o) const {
    if (!IsRefCounted(o._type))
        return 0;
    auto it = _refs.find(o._unVal.pRefCounted);
    return it == _refs.end() ? 0 : it->second.count;
}

} // namespace Squirrel
