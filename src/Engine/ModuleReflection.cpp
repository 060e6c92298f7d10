// Module wrappers of the registration tree (namespaces and classes), the scripting core, the
// define list, and the interface a module registers through.

#include "Engine/ModuleInterfaces.h"

#include "Engine/Context.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"
#include "Scripting/DefineHandlers.h"

#include <cstring>
#include <memory>

namespace Corvane3D {
namespace Interfaces {

namespace {

// Registration ops answer -5 once the thing they register into is gone.
constexpr tResult RESULT_GONE = RESULT_NOT_FOUND;

// Casts the module callback to ModuleNativeFunction and passes the name and mask through
// unchanged. Every function, property accessor, constructor and hook registered in this file is
// built this way.
ScriptFunction ModuleFunction(const char* name, const char* mask, ModuleCallback callback)
{
    return ScriptFunction(name, mask, static_cast<ModuleNativeFunction>(callback));
}

// A property whose accessors are module callbacks; `mask` is "t" for class members.
std::unique_ptr<ReflectedProperty> ModuleProperty(void* privateData, const char* name, uint8_t valueType,
                                                  ModuleCallback getter, ModuleCallback setter, const char* mask)
{
    // Both accessors get an empty name and share one mask. A null setter becomes a
    // default-constructed ScriptFunction instead of a wrapped null callback, so only the getter is
    // certain to hold a module callback.
    return std::make_unique<ReflectedProperty>(privateData, name, valueType, ModuleFunction("", mask, getter),
                                               setter ? ModuleFunction("", mask, setter) : ScriptFunction());
}

// RegisterFunction of a namespace or class wrapper.
template <typename Target>
tResult RegisterCallbackFunction(Target* target, const char* name, const char* mask, ModuleCallback callback,
                               void* privateData)
{
    // The argument checks come before the liveness check. A null name or callback therefore
    // reports RESULT_INVALID_ARGUMENT even when the target has already been detached. One template
    // serves both ReflectedClass and ReflectedNamespace, since it only needs their
    // RegisterFunction.
    if (!name || !callback)
        return RESULT_INVALID_ARGUMENT;
    if (!target)
        return RESULT_GONE;
    // A null mask is passed on as an empty string. A false result from the target's
    // RegisterFunction is the only path to RESULT_CREATE_FAILED.
    if (!target->RegisterFunction(ModuleFunction(name, mask ? mask : "", callback), privateData, false))
        return RESULT_CREATE_FAILED;
    return RESULT_OK;
}

// AddProperty of a namespace or class wrapper.
template <typename Target>
tResult AddCallbackProperty(Target* target, void* privateData, const char* name, uint8_t valueType,
                          ModuleCallback getter, ModuleCallback setter, const char* mask)
{
    // Only the getter is required, and the setter may be null. The wrapper chooses the mask: "t"
    // for class wrappers and "" for namespace wrappers.
    if (!name || !getter)
        return RESULT_INVALID_ARGUMENT;
    if (!target)
        return RESULT_GONE;
    // The property is built as a temporary unique_ptr and handed straight to the target, so the
    // wrapper keeps no pointer to it afterwards.
    if (!target->AddProperty(ModuleProperty(privateData, name, valueType, getter, setter, mask)))
        return RESULT_CREATE_FAILED;
    return RESULT_OK;
}

// One of a class's hooks (clone, move, to-string), named `name` with the mask "t".
using HookSetter = void (ReflectedClass::*)(ScriptFunction, void*);
// The hook setter is a pointer to a member function, so clone, move and toString share one checked
// path. The setters return void, so once the arguments pass, this always reports RESULT_OK.
tResult RegisterClassHook(ReflectedClass* cls, HookSetter setter, const char* name, ModuleCallback callback,
                          void* privateData)
{
    if (!callback)
        return RESULT_INVALID_ARGUMENT;
    if (!cls)
        return RESULT_GONE;
    (cls->*setter)(ModuleFunction(name, "t", callback), privateData);
    return RESULT_OK;
}

} // namespace

// Casts with no type check, so every non-null IReflectedClass passed here must be a
// CReflectedClassImpl made by this layer. A null interface maps to a null class, and IsA and
// NewClass rely on that.
ReflectedClass* GetReflectedClass(IReflectedClass* cls)
{
    return cls ? static_cast<CReflectedClassImpl*>(cls)->GetClass() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// CReflectedClassImpl

CReflectedClassImpl* CReflectedClassImpl::Get(ReflectedClass* cls)
{
    // Shares GetCachedWrapper with the namespace, define-list and scripting wrappers, so each
    // engine object has at most one wrapper cached on it.
    return GetCachedWrapper<CReflectedClassImpl>(cls);
}

// Clears the back-pointer the class keeps to this wrapper, so a later Get builds a new wrapper
// instead of returning one that has been destroyed.
CReflectedClassImpl::~CReflectedClassImpl()
{
    if (m_pClass)
        m_pClass->SetModuleInterface(nullptr);
}

tResult CReflectedClassImpl::GetInterface(const tUUID& id, void** out)
{
    // Answers only IID_IReflectedClass, and no other interface can be queried from a class
    // wrapper.
    return AnswerOnly(IID_IReflectedClass, id, out);
}

const char* CReflectedClassImpl::GetName()
{
    // A detached wrapper answers with an empty string instead of null, so callers can print the
    // name without checking it.
    return m_pClass ? m_pClass->GetName() : "";
}

tResult CReflectedClassImpl::Clear()
{
    // Once the class is gone, the call reports RESULT_GONE and does nothing.
    if (!m_pClass)
        return RESULT_GONE;
    m_pClass->Clear();
    return RESULT_OK;
}

tResult CReflectedClassImpl::IsA(IReflectedClass* other)
{
    // Only a null argument is reported as invalid. If either side's class is gone, or `other`
    // wraps no class, the answer is RESULT_NO instead of an error.
    if (!other)
        return RESULT_INVALID_ARGUMENT;
    const ReflectedClass* target = Interfaces::GetReflectedClass(other);
    return m_pClass && target && m_pClass->IsA(target) ? RESULT_OK : RESULT_NO;
}

tResult CReflectedClassImpl::RegisterConstructor(const char* mask, ModuleCallback callback, void* privateData)
{
    if (!callback)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pClass)
        return RESULT_GONE;
    // The constructor is registered under the class's own name, so a script reaches it by that
    // name. A null mask becomes an empty one.
    m_pClass->RegisterConstructor(ModuleFunction(m_pClass->GetName(), mask ? mask : "", callback), privateData);
    return RESULT_OK;
}

tResult CReflectedClassImpl::RegisterClone(ModuleCallback callback, void* privateData)
{
    // The static_cast fixes the member-function pointer to the HookSetter signature. The hook is
    // registered as "clone" with the mask "t".
    return RegisterClassHook(m_pClass, static_cast<HookSetter>(&ReflectedClass::RegisterClone), "clone", callback,
                             privateData);
}

tResult CReflectedClassImpl::RegisterMove(ModuleCallback callback, void* privateData)
{
    return RegisterClassHook(m_pClass, static_cast<HookSetter>(&ReflectedClass::RegisterMove), "move", callback,
                             privateData);
}

tResult CReflectedClassImpl::RegisterToString(ModuleCallback callback, void* privateData)
{
    return RegisterClassHook(m_pClass, static_cast<HookSetter>(&ReflectedClass::RegisterToString), "toString", callback,
                             privateData);
}

tResult CReflectedClassImpl::RegisterFunction(const char* name, const char* mask, ModuleCallback callback,
                                              void* privateData)
{
    // Class functions take the caller's mask as given, while class properties below always get
    // "t".
    return RegisterCallbackFunction(m_pClass, name, mask, callback, privateData);
}

tResult CReflectedClassImpl::AddProperty(void* privateData, const char* name, uint8_t valueType,
                                         ModuleCallback getter, ModuleCallback setter)
{
    // Class properties are always registered with the mask "t", while the namespace version passes
    // "".
    return AddCallbackProperty(m_pClass, privateData, name, valueType, getter, setter, "t");
}

// ---------------------------------------------------------------------------------------------
// CReflectedNamespaceImpl

CReflectedNamespaceImpl* CReflectedNamespaceImpl::Get(ReflectedNamespace* space)
{
    return GetCachedWrapper<CReflectedNamespaceImpl>(space);
}

CReflectedNamespaceImpl::~CReflectedNamespaceImpl()
{
    if (m_pNamespace)
        m_pNamespace->SetModuleInterface(nullptr);
}

tResult CReflectedNamespaceImpl::GetInterface(const tUUID& id, void** out)
{
    return AnswerOnly(IID_IReflectedNamespace, id, out);
}

tResult CReflectedNamespaceImpl::Clear()
{
    if (!m_pNamespace)
        return RESULT_GONE;
    m_pNamespace->Clear();
    return RESULT_OK;
}

// Looks a child namespace up and never creates one. A missing child gives RESULT_NOT_FOUND and
// leaves *out untouched.
tResult CReflectedNamespaceImpl::GetNamespace(const char* name, IReflectedNamespace** out)
{
    if (!name || !out)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pNamespace)
        return RESULT_GONE;
    ReflectedNamespace* child = m_pNamespace->GetNamespace(name);
    if (!child)
        return RESULT_NOT_FOUND;
    *out = Get(child);
    return RESULT_OK;
}

tResult CReflectedNamespaceImpl::AddNamespace(const char* name, IReflectedNamespace** out)
{
    if (!name || !out)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pNamespace)
        return RESULT_GONE;
    // Unlike GetNamespace, this asks the namespace to create the child. A null result from that is
    // reported with the same RESULT_NOT_FOUND code a failed lookup uses.
    ReflectedNamespace* child = m_pNamespace->AddNamespace(name);
    if (!child)
        return RESULT_NOT_FOUND;
    *out = Get(child);
    return RESULT_OK;
}

tResult CReflectedNamespaceImpl::RegisterFunction(const char* name, const char* mask, ModuleCallback callback,
                                                  void* privateData)
{
    return RegisterCallbackFunction(m_pNamespace, name, mask, callback, privateData);
}

tResult CReflectedNamespaceImpl::AddProperty(void* privateData, const char* name, uint8_t valueType,
                                             ModuleCallback getter, ModuleCallback setter)
{
    // Namespace properties get an empty mask, unlike the "t" given to class properties.
    return AddCallbackProperty(m_pNamespace, privateData, name, valueType, getter, setter, "");
}

tResult CReflectedNamespaceImpl::NewClass(IReflectedClass** out, const char* name, IReflectedClass* parent)
{
    if (!out || !name)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pNamespace)
        return RESULT_GONE;
    // A null parent passes through GetReflectedClass as null, so the class is created without a
    // parent. A null result from the namespace gives RESULT_CREATE_FAILED.
    ReflectedClass* cls = m_pNamespace->NewClass(name, Interfaces::GetReflectedClass(parent));
    if (!cls)
        return RESULT_CREATE_FAILED;
    *out = CReflectedClassImpl::Get(cls);
    return RESULT_OK;
}

const char* CReflectedNamespaceImpl::GetName()
{
    return m_pNamespace ? m_pNamespace->GetName() : "";
}

// ---------------------------------------------------------------------------------------------
// CDefineHandlersImpl

CDefineHandlersImpl* CDefineHandlersImpl::Get(CDefineHandlers* defines)
{
    // Same caching scheme as the reflection wrappers: one wrapper per define list.
    return GetCachedWrapper<CDefineHandlersImpl>(defines);
}

CDefineHandlersImpl::~CDefineHandlersImpl()
{
    if (m_pDefines)
        m_pDefines->SetModuleInterface(nullptr);
}

tResult CDefineHandlersImpl::GetInterface(const tUUID& id, void** out)
{
    return AnswerOnly(IID_IDefineHandlers, id, out);
}

// Both Define methods differ only in the value type. int32_t and uint32_t select different Define
// overloads, so the signedness the module chooses reaches the define list.
tResult CDefineHandlersImpl::DefineSigned(const char* name, int32_t value)
{
    if (!name)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pDefines)
        return RESULT_GONE;
    m_pDefines->Define(name, value);
    return RESULT_OK;
}

tResult CDefineHandlersImpl::DefineUnsigned(const char* name, uint32_t value)
{
    if (!name)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pDefines)
        return RESULT_GONE;
    m_pDefines->Define(name, value);
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// CScriptingImpl

CScriptingImpl* CScriptingImpl::Get(CScripting* scripting)
{
    // One cached wrapper per scripting core; CModuleInterfaceImpl gets it through its constructor.
    return GetCachedWrapper<CScriptingImpl>(scripting);
}

CScriptingImpl::~CScriptingImpl()
{
    if (m_pScripting)
        m_pScripting->SetModuleInterface(nullptr);
}

tResult CScriptingImpl::GetInterface(const tUUID& id, void** out)
{
    return AnswerOnly(IID_IScripting, id, out);
}

tResult CScriptingImpl::GetGlobal(IReflectedNamespace** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pScripting)
        return RESULT_GONE;
    *out = CReflectedNamespaceImpl::Get(m_pScripting->GetGlobal());
    return RESULT_OK;
}

// A detached wrapper makes this a no-op that still reports RESULT_OK.
tResult CScriptingImpl::CollectGarbage()
{
    if (m_pScripting)
        m_pScripting->CollectGarbage();
    return RESULT_OK;
}

tResult CScriptingImpl::GetDefineHandlers(IDefineHandlers** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    // A detached wrapper and a core with no define list both end in RESULT_GONE.
    CDefineHandlers* defines = m_pScripting ? m_pScripting->GetDefineHandlers() : nullptr;
    if (!defines)
        return RESULT_GONE;
    *out = CDefineHandlersImpl::Get(defines);
    return RESULT_OK;
}

// ---------------------------------------------------------------------------------------------
// CModuleInterfaceImpl

CModuleInterfaceImpl::CModuleInterfaceImpl(CScripting* scripting) : m_pScripting(CScriptingImpl::Get(scripting))
{
}

// Releases the two wrappers this interface holds: the module namespace taken by SetInternalName,
// and the scripting wrapper taken at construction.
CModuleInterfaceImpl::~CModuleInterfaceImpl()
{
    if (m_pNamespace)
        m_pNamespace->Release();
    if (m_pScripting)
        m_pScripting->Release();
}

// Null until SetInternalName has succeeded. GetNamespace uses this to tell whether the module has
// registered.
ReflectedNamespace* CModuleInterfaceImpl::GetModuleNamespace() const
{
    return m_pNamespace ? m_pNamespace->GetNamespace() : nullptr;
}

tResult CModuleInterfaceImpl::GetInterface(const tUUID& id, void** out)
{
    return AnswerOnly(IID_IModuleInterface, id, out);
}

// Reports version 1.1. If either pointer is null, neither is written.
tResult CModuleInterfaceImpl::GetAPIVersion(int32_t* major, int32_t* minor)
{
    if (!major || !minor)
        return RESULT_INVALID_ARGUMENT;
    *major = 1;
    *minor = 1;
    return RESULT_OK;
}

// Only the two interface IDs below can be created. Any other ID gives RESULT_NOT_FOUND with *out
// untouched.
tResult CModuleInterfaceImpl::CreateInstance(const tUUID& id, void** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    // A new factory is allocated on each call rather than cached.
    if (id == IID_IArgumentFactory) {
        *out = static_cast<IArgumentFactory*>(new CArgumentFactoryImpl());
        return RESULT_OK;
    }
    if (id == IID_IBaseObject) {
        // A plain object with no class, held only by the wrapper handed out.
        auto object = MakeStrong<CBaseObject>();
        *out = static_cast<IBaseObject*>(CBaseObjectImpl::Get(object.Get()));
        return RESULT_OK;
    }
    return RESULT_NOT_FOUND;
}

// Checks both that the wrapper exists and that it still points at a live core.
tResult CModuleInterfaceImpl::GetScripting(IScripting** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    if (!m_pScripting || !m_pScripting->GetScripting())
        return RESULT_GONE;
    // Adds a reference before handing the pointer out, because this interface keeps its own
    // reference and releases it in the destructor.
    m_pScripting->AddRef();
    *out = m_pScripting;
    return RESULT_OK;
}

tResult CModuleInterfaceImpl::GetNamespace(IReflectedNamespace** out)
{
    if (!out)
        return RESULT_INVALID_ARGUMENT;
    // Before SetInternalName, *out is nulled and the error text is set. RESULT_FAILED is returned
    // instead of RESULT_GONE, so the module can read the reason through GetError.
    ReflectedNamespace* space = GetModuleNamespace();
    if (!space) {
        *out = nullptr;
        SetError("Module not registered");
        return RESULT_FAILED;
    }
    *out = CReflectedNamespaceImpl::Get(space);
    return RESULT_OK;
}

// Registration can succeed only once per interface. The module's namespace is created as a child
// of the core's module namespace under `name`.
tResult CModuleInterfaceImpl::SetInternalName(const char* name)
{
    if (!name)
        return RESULT_INVALID_ARGUMENT;
    // A second call is refused even with a different name, so the first namespace stays the
    // module's only one.
    if (m_pNamespace) {
        SetError("Module already registered");
        return RESULT_FAILED;
    }
    CScripting* scripting = m_pScripting ? m_pScripting->GetScripting() : nullptr;
    ReflectedNamespace* parent = scripting ? scripting->GetModuleNamespace() : nullptr;
    // A missing link in the chain from scripting wrapper to core to parent to child gives
    // RESULT_GONE. In that case m_pNamespace stays null, so a later call may try again.
    ReflectedNamespace* space = parent ? parent->AddNamespace(name) : nullptr;
    if (!space)
        return RESULT_GONE;
    m_pNamespace = CReflectedNamespaceImpl::Get(space);
    return RESULT_OK;
}

tResult CModuleInterfaceImpl::Log(int32_t level, const char* text)
{
    if (!text)
        return RESULT_INVALID_ARGUMENT;
    // The accepted levels run from 0 to LOG_CRITICAL inclusive. Anything outside that range is
    // rejected before logging.
    if (level < 0 || level > LOG_CRITICAL)
        return RESULT_OUT_OF_RANGE;
    // The text goes through "%s", so percent signs in module text are printed as they are instead
    // of being read as format directives. Without a context the message is dropped, but the call
    // still reports success.
    if (Context* context = Corvane3D::GetContext())
        context->LogMessage(level, "%s", text);
    return RESULT_OK;
}

// Null text is stored as an empty string. m_bError records that this interface has reported an
// error.
tResult CModuleInterfaceImpl::SetError(const char* text)
{
    Corvane3D::SetError("%s", text ? text : "");
    m_bError = true;
    return 1;
}

// The buffer is static, so every interface and every call share it. Each call overwrites the text
// that an earlier call returned.
const char* CModuleInterfaceImpl::GetError()
{
    // A copy, so that what the module reads stays put while later failures overwrite the text.
    static char copy[ErrorTextSize];
    // Copies a fixed ErrorTextSize bytes, so the engine's error buffer must be at least that long.
    std::memcpy(copy, Corvane3D::GetError(), ErrorTextSize);
    // Forces a terminator, so the copy ends in a NUL even if the source filled every byte.
    copy[ErrorTextSize - 1] = '\0';
    return copy;
}

} // namespace Interfaces
} // namespace Corvane3D
