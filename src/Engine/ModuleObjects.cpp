// Module wrappers of engine objects, streams and functions, the record through which an object
// finds its wrappers and its module destructor, and function values implemented by a module.

#include "Engine/ModuleInterfaces.h"

#include "Engine/CRC32Hash.h"
#include "Engine/Context.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/ScriptStream.h"
#include "Engine/Scripting.h"

namespace Corvane3D {
namespace Interfaces {

// Computed once, on the first call; it keys the user-data slot on each engine object where
// CModuleObjectRecord lives.
uint32_t GetModuleEngineId()
{
    static const uint32_t id = CRC32Hash::HashString("native modules", false);
    return id;
}

// What the module interface keeps on an object: its wrappers (at most one of each kind) and the
// one module destructor. The record goes with the object.
class CModuleObjectRecord final : public IUserData {
public:
    // Keeps a plain pointer and takes no reference, because the record lives inside the object's
    // own user data.
    explicit CModuleObjectRecord(CBaseObject* object) : m_pObject(object) {}

    ~CModuleObjectRecord() override
    {
        // Wrappers hold the object alive, so they are left only when the object was destroyed
        // regardless of its count: cut them loose.
        if (m_pObjectWrapper)
            m_pObjectWrapper->Detach();
        if (m_pStreamWrapper)
            m_pStreamWrapper->Detach();
        if (m_pFunctionWrapper)
            m_pFunctionWrapper->Detach();
        if (!m_destructor)
            return;
        // The module sees the object through a wrapper of its own for the call; if the module
        // keeps it, it finds the object gone.
        auto* wrapper = new CBaseObjectImpl(m_pObject, false);
        // The wrapper is made uncached, so it takes no reference on the dying object and is not
        // entered into this record.
        m_destructor(wrapper, m_pDestructorPrivate);
        wrapper->Detach();
        wrapper->Release();
    }

    // Null when the object has no record yet; object itself must not be null.
    static CModuleObjectRecord* Find(const CBaseObject* object)
    {
        return static_cast<CModuleObjectRecord*>(object->GetUserData(GetModuleEngineId()));
    }

    // SetUserData takes ownership, so the raw pointer is saved before the move empties record.
    static CModuleObjectRecord& Obtain(CBaseObject* object)
    {
        if (CModuleObjectRecord* record = Find(object))
            return *record;
        auto record = std::make_unique<CModuleObjectRecord>(object);
        CModuleObjectRecord* raw = record.get();
        object->SetUserData(GetModuleEngineId(), std::move(record));
        return *raw;
    }

    CBaseObject* m_pObject;
    // The cached wrappers are not owned here: each wrapper sets its field when built and clears it
    // when destroyed.
    CBaseObjectImpl* m_pObjectWrapper = nullptr;
    CStreamImpl* m_pStreamWrapper = nullptr;
    CFunctionImpl* m_pFunctionWrapper = nullptr;
    // One per object; AddDestructor refuses a second, whichever wrapper asks.
    ModuleDestructor m_destructor = nullptr;
    void* m_pDestructorPrivate = nullptr;
};

// ---------------------------------------------------------------------------------------------
// CBaseObjectImpl

CBaseObjectImpl::CBaseObjectImpl(CBaseObject* object, bool cached) : m_pObject(object), m_bCached(cached)
{
    // Uncached wrappers neither hold the object nor appear in its record.
    if (!m_bCached)
        return;
    // A cached wrapper keeps the object alive and becomes the one that Get hands out.
    m_pObject->AddRef();
    CModuleObjectRecord::Obtain(m_pObject).m_pObjectWrapper = this;
}

CBaseObjectImpl::~CBaseObjectImpl()
{
    if (!m_bCached || !m_pObject)
        return;
    // The back pointer is cleared before Release, because Release may destroy the object and its
    // record with it; the record's destructor would otherwise detach this half-destroyed wrapper.
    if (CModuleObjectRecord* record = CModuleObjectRecord::Find(m_pObject))
        record->m_pObjectWrapper = nullptr;
    m_pObject->Release();
}

// Always returns an added reference: either the cached wrapper after AddRef, or a new wrapper
// whose creation reference belongs to the caller. Repeated calls therefore share one cached
// wrapper per object.
CBaseObjectImpl* CBaseObjectImpl::Get(CBaseObject* object)
{
    if (!object)
        return nullptr;
    if (CModuleObjectRecord* record = CModuleObjectRecord::Find(object); record && record->m_pObjectWrapper) {
        record->m_pObjectWrapper->AddRef();
        return record->m_pObjectWrapper;
    }
    return new CBaseObjectImpl(object, true);
}

// A stream is offered only when the object is an open CScriptStream; it comes back as an added
// reference to the stream's own wrapper.
tResult CBaseObjectImpl::GetInterface(const tUUID& id, void** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    if (id == IID_IBaseObject)
        return AnswerSelf(out);
    if (id == IID_IStream) {
        auto* scriptStream = dynamic_cast<CScriptStream*>(m_pObject);
        if (!scriptStream || scriptStream->IsClosed())
            return RESULT_NOT_FOUND;
        *out = static_cast<IStream*>(CStreamImpl::Get(scriptStream->GetStream()));
        return RESULT_OK;
    }
    return RESULT_NOT_FOUND;
}

tResult CBaseObjectImpl::SetPrivate(void* data)
{
    if (!m_pObject)
        return RESULT_NOT_FOUND;
    m_pObject->SetPrivate(data);
    return RESULT_OK;
}

void* CBaseObjectImpl::GetPrivate()
{
    return m_pObject ? m_pObject->GetPrivate() : nullptr;
}

// RESULT_NO also covers a detached wrapper or an object without a class.
tResult CBaseObjectImpl::IsA(IReflectedClass* cls)
{
    if (!cls)
        return RESULT_INVALID_ARGUMENT;
    const ReflectedClass* target = Interfaces::GetReflectedClass(cls);
    const ReflectedClass* own = m_pObject ? m_pObject->GetReflectedClass() : nullptr;
    return own && target && own->IsA(target) ? RESULT_OK : RESULT_NO;
}

// The callback runs from the record's destructor, when the object drops its user data. A second
// callback, from any wrapper, gives RESULT_NOT_SUPPORTED.
tResult CBaseObjectImpl::AddDestructor(ModuleDestructor callback, void* privateData)
{
    if (!callback)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pObject)
        return RESULT_NOT_FOUND;
    CModuleObjectRecord& record = CModuleObjectRecord::Obtain(m_pObject);
    if (record.m_destructor)
        return RESULT_NOT_SUPPORTED;
    record.m_destructor = callback;
    record.m_pDestructorPrivate = privateData;
    return RESULT_OK;
}

tResult CBaseObjectImpl::AssignClass(IReflectedClass* cls)
{
    if (!cls)
        return RESULT_INVALID_ARGUMENT;
    ReflectedClass* target = Interfaces::GetReflectedClass(cls);
    if (!m_pObject || !target)
        return RESULT_NOT_FOUND;
    m_pObject->SetReflectedClass(target);
    return RESULT_OK;
}

// Reports RESULT_OK with a null out when the object has no class or the wrapper is detached.
tResult CBaseObjectImpl::GetReflectedClass(IReflectedClass** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    ReflectedClass* cls = m_pObject ? m_pObject->GetReflectedClass() : nullptr;
    *out = cls ? CReflectedClassImpl::Get(cls) : nullptr;
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// CStreamImpl

CStreamImpl::CStreamImpl(Stream* stream) : m_pStream(stream)
{
    // Stream wrappers are always cached: each holds a reference and fills the stream field of the
    // same record that object wrappers use.
    m_pStream->AddRef();
    CModuleObjectRecord::Obtain(m_pStream).m_pStreamWrapper = this;
}

CStreamImpl::~CStreamImpl()
{
    if (!m_pStream)
        return;
    // Cleared before Release for the same reason as in the object wrapper.
    if (CModuleObjectRecord* record = CModuleObjectRecord::Find(m_pStream))
        record->m_pStreamWrapper = nullptr;
    m_pStream->Release();
}

CStreamImpl* CStreamImpl::Get(Stream* stream)
{
    if (!stream)
        return nullptr;
    // The same reuse rule as in CBaseObjectImpl::Get applies.
    if (CModuleObjectRecord* record = CModuleObjectRecord::Find(stream); record && record->m_pStreamWrapper) {
        record->m_pStreamWrapper->AddRef();
        return record->m_pStreamWrapper;
    }
    return new CStreamImpl(stream);
}

tResult CStreamImpl::GetInterface(const tUUID& id, void** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    if (id == IID_IStream)
        return AnswerSelf(out);
    // From a stream wrapper a module can reach the object wrapper of the same stream, as an added
    // reference.
    if (id == IID_IBaseObject && m_pStream) {
        *out = static_cast<IBaseObject*>(CBaseObjectImpl::Get(m_pStream));
        return RESULT_OK;
    }
    return RESULT_NOT_FOUND;
}

// ---------------------------------------------------------------------------------------------
// CFunctionImpl

CFunctionImpl::CFunctionImpl(CFunction* function) : m_pFunction(function)
{
    // Like stream wrappers, function wrappers are always cached and hold their function.
    m_pFunction->AddRef();
    CModuleObjectRecord::Obtain(m_pFunction).m_pFunctionWrapper = this;
}

CFunctionImpl::~CFunctionImpl()
{
    if (!m_pFunction)
        return;
    if (CModuleObjectRecord* record = CModuleObjectRecord::Find(m_pFunction))
        record->m_pFunctionWrapper = nullptr;
    m_pFunction->Release();
}

CFunctionImpl* CFunctionImpl::Get(CFunction* function)
{
    if (!function)
        return nullptr;
    if (CModuleObjectRecord* record = CModuleObjectRecord::Find(function); record && record->m_pFunctionWrapper) {
        record->m_pFunctionWrapper->AddRef();
        return record->m_pFunctionWrapper;
    }
    return new CFunctionImpl(function);
}

tResult CFunctionImpl::GetInterface(const tUUID& id, void** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    if (id == IID_IFunction)
        return AnswerSelf(out);
    if (id == IID_IBaseObject && m_pFunction) {
        *out = static_cast<IBaseObject*>(CBaseObjectImpl::Get(m_pFunction));
        return RESULT_OK;
    }
    return RESULT_NOT_FOUND;
}

// Null arguments mean an empty list, and null results tell the function that no values are wanted.
// On failure, results is left untouched.
tResult CFunctionImpl::Call(IArray* arguments, IArray* results)
{
    if (!m_pFunction)
        return RESULT_FAILED;
    // The function may drop the last other reference to itself while it runs.
    Strong<CFunction> keep(m_pFunction);
    const CArgumentArray empty;
    const CArgumentArray& list = arguments ? *static_cast<CArrayImpl*>(arguments)->GetArray() : empty;
    CReturnValue returned;
    if (!keep->Call(list, results ? &returned : nullptr))
        return RESULT_FAILED;
    if (results)
        returned.Move(*static_cast<CArrayImpl*>(results)->GetArray());
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// CInlineFunction

CInlineFunction::CInlineFunction(CScriptingImpl* scripting, ModuleCallback callback, void* privateData)
    : m_pScripting(scripting), m_callback(callback), m_pPrivate(privateData)
{
    // Holds the scripting object for its whole life; the destructor releases it.
    m_pScripting->AddRef();
    // The function class is set only when the scripting core is present.
    if (CScripting* core = m_pScripting->GetScripting())
        SetReflectedClass(core->GetFunctionClass());
}

CInlineFunction::~CInlineFunction()
{
    m_pScripting->Release();
}

bool CInlineFunction::Call(const CArgumentArray& arguments, CReturnValue* results)
{
    // The callback gets its own copy of the arguments, and the call's state the scripting core,
    // so that the natives it calls through the state find the registration tree.
    Strong<CArgument> copy = arguments.Clone();
    const auto* list = static_cast<const CArgumentArray*>(copy.Get());
    CNativeState state(m_pScripting->GetScripting(), nullptr, list);
    // The global error text is cleared so that, after the call, it reflects only this call.
    g_szError[0] = '\0';
    const int count = list ? int(list->GetArrayCount()) : 0;
    const bool succeeded = CallModuleNative(m_callback, "Function", &state, count, m_pPrivate);
    // An error recorded on the state is copied to the global error text, but only on failure.
    if (!succeeded && state.HasError())
        SetError("%s", state.GetError());
    // Results are moved out only when the call succeeded and the caller wants them.
    if (succeeded && results)
        state.GetReturnValue().Move(*results);
    state.SetThis(nullptr);
    return succeeded;
}

} // namespace Interfaces
} // namespace Corvane3D
