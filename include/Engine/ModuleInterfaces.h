#pragma once
// The server's side of the native module SDK (HaldenModule.h): one wrapper class per interface.
//
// Each engine object that modules can see has at most one wrapper at a time, found again through
// the object (its module cache field, or the object's module record). Wrappers of counted engine
// objects (values, objects, streams, functions) hold one reference to them; wrappers of
// namespaces, classes, the scripting core and the define list hold a plain pointer that the
// object clears when it goes. Every operation on a wrapper whose object is gone answers
// "not available" instead of touching freed memory.

#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneNative.h"
#include "Engine/Function.h"
#include "Engine/ModuleWrapperLink.h"
#include "HaldenModule.h"

#include <cstdint>

namespace Corvane3D {

class CDefineHandlers;
class CScripting;
class ReflectedClass;
class ReflectedNamespace;
class Stream;

namespace Interfaces {

// The engine id under which an object keeps its module record (wrappers and module destructor).
uint32_t GetModuleEngineId();

// The wrapper cached in `target` (a namespace, a class, the core or the define list) with one
// more reference, or a new one that is cached there; null for null.
template <typename Wrapper, typename Target>
Wrapper* GetCachedWrapper(Target* target)
{
    if (!target)
        return nullptr;
    if (auto* cached = static_cast<Wrapper*>(target->GetModuleInterface())) {
        cached->AddRef();
        return cached;
    }
    auto* wrapper = new Wrapper(target);
    target->SetModuleInterface(wrapper);
    return wrapper;
}

// Reference counting shared by every wrapper: plain counts, starting at 1; the wrapper is freed
// when its count reaches 0.
template <typename Derived, typename Interface>
class CUnknownImpl : public Interface {
public:
    int32_t AddRef() override { return ++m_count; }
    int32_t Release() override
    {
        const int32_t count = --m_count;
        if (count == 0)
            delete static_cast<Derived*>(this);
        return count;
    }

protected:
    // Stores `self` in `out` with one more reference.
    tResult AnswerSelf(void** out)
    {
        AddRef();
        *out = static_cast<Interface*>(this);
        return RESULT_OK;
    }
    // GetInterface of a wrapper that answers only its own identifier.
    tResult AnswerOnly(const tUUID& own, const tUUID& id, void** out)
    {
        if (!out)
            return RESULT_INVALID_ARGUMENT;
        return id == own ? AnswerSelf(out) : RESULT_NOT_FOUND;
    }

private:
    int32_t m_count = 1;
};

class CArrayImpl;
class CDictionaryImpl;

class CArgumentImpl final : public CUnknownImpl<CArgumentImpl, IArgument> {
public:
    // The value's wrapper with one more reference (made when missing); null for null.
    static CArgumentImpl* Get(CArgument* value);

    CArgument* GetValue() const { return m_value.Get(); }

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult Clone(IArgument** out) override;
    uint8_t GetType() override;
    const char* GetTypeName() override;
    bool IsNull() override;
    bool IsBoolean() override;
    bool IsString() override;
    bool IsObject() override;
    bool IsVector2D() override;
    bool IsVector3D() override;
    bool IsVector4D() override;
    bool IsMatrix4x4() override;
    bool IsNumber() override;
    bool IsArray() override;
    bool IsDictionary() override;
    bool IsFunction() override;
    tResult ToBoolean() override;
    tResult ToString(const char** text, size_t* length) override;
    tResult ToObject(IBaseObject** out, IReflectedClass* cls) override;
    tResult ToVector2D(float* x, float* y) override;
    tResult ToVector3D(float* x, float* y, float* z) override;
    tResult ToVector4D(float* x, float* y, float* z, float* w) override;
    tResult ToMatrix4x4(float* matrix16) override;
    tResult ToInt32(int32_t* out) override;
    tResult ToUInt32(uint32_t* out) override;
    tResult ToInt64(int64_t* out) override;
    tResult ToUInt64(uint64_t* out) override;
    tResult ToSingle(float* out) override;
    tResult ToDouble(double* out) override;
    tResult ToFunction(IFunction** out) override;
    tResult ToStream(IStream** out) override;

private:
    friend class CUnknownImpl<CArgumentImpl, IArgument>;
    friend class CArrayImpl;
    friend class CDictionaryImpl;
    explicit CArgumentImpl(CArgument* value);
    ~CArgumentImpl();
    template <typename T>
    tResult ToNumberOut(T* out);

    Strong<CArgument> m_value;
    // The array or dictionary wrapper of the same value, which keeps this wrapper alive.
    IUnknown* m_pContainer = nullptr;
};

class CArrayImpl final : public CUnknownImpl<CArrayImpl, IArray> {
public:
    static CArrayImpl* Get(CArgumentArray* array);

    CArgumentArray* GetArray() const;

    tResult GetInterface(const tUUID& id, void** out) override;
    uint32_t GetCount() override;
    tResult GetAt(uint32_t index, IArgument** out) override;
    tResult Clear() override;
    tResult Resize(uint32_t count) override;
    tResult Insert(IArgument* value) override;
    tResult Move(IArray* target) override;

private:
    friend class CUnknownImpl<CArrayImpl, IArray>;
    explicit CArrayImpl(CArgumentImpl* argument) : m_pArgument(argument) {}
    ~CArrayImpl();

    // Held with one reference.
    CArgumentImpl* m_pArgument;
};

class CDictionaryImpl final : public CUnknownImpl<CDictionaryImpl, IDictionary> {
public:
    static CDictionaryImpl* Get(CArgumentMap* map);

    CArgumentMap* GetMap() const;

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult Clear() override;
    tResult Resize(uint32_t count) override;
    tResult Remove(const char* key) override;
    tResult Get(const char* key, IArgument** out) override;
    tResult Set(const char* key, IArgument* value) override;

private:
    friend class CUnknownImpl<CDictionaryImpl, IDictionary>;
    explicit CDictionaryImpl(CArgumentImpl* argument) : m_pArgument(argument) {}
    ~CDictionaryImpl();

    CArgumentImpl* m_pArgument;
};

class CModuleObjectRecord;

class CBaseObjectImpl final : public CUnknownImpl<CBaseObjectImpl, IBaseObject> {
public:
    static CBaseObjectImpl* Get(CBaseObject* object);

    // Null once the object is gone.
    CBaseObject* GetObject() const { return m_pObject; }

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult SetPrivate(void* data) override;
    void* GetPrivate() override;
    tResult IsA(IReflectedClass* cls) override;
    tResult AddDestructor(ModuleDestructor callback, void* privateData) override;
    tResult AssignClass(IReflectedClass* cls) override;
    tResult GetReflectedClass(IReflectedClass** out) override;

private:
    friend class CUnknownImpl<CBaseObjectImpl, IBaseObject>;
    friend class CModuleObjectRecord;
    // `cached` wrappers are the object's own and hold a reference; the wrapper a module
    // destructor receives is neither.
    CBaseObjectImpl(CBaseObject* object, bool cached);
    ~CBaseObjectImpl();
    // The object is going: forget it without touching it again.
    void Detach() { m_pObject = nullptr; }

    CBaseObject* m_pObject;
    bool m_bCached;
};

class CStreamImpl final : public CUnknownImpl<CStreamImpl, IStream> {
public:
    static CStreamImpl* Get(Stream* stream);

    Stream* GetStream() const { return m_pStream; }

    tResult GetInterface(const tUUID& id, void** out) override;

private:
    friend class CUnknownImpl<CStreamImpl, IStream>;
    friend class CModuleObjectRecord;
    explicit CStreamImpl(Stream* stream);
    ~CStreamImpl();
    void Detach() { m_pStream = nullptr; }

    Stream* m_pStream;
};

class CFunctionImpl final : public CUnknownImpl<CFunctionImpl, IFunction> {
public:
    static CFunctionImpl* Get(CFunction* function);

    CFunction* GetFunction() const { return m_pFunction; }

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult Call(IArray* arguments, IArray* results) override;

private:
    friend class CUnknownImpl<CFunctionImpl, IFunction>;
    friend class CModuleObjectRecord;
    explicit CFunctionImpl(CFunction* function);
    ~CFunctionImpl();
    void Detach() { m_pFunction = nullptr; }

    CFunction* m_pFunction;
};

class CScriptingImpl;

// A function value whose calls run a module callback.
class CInlineFunction final : public CFunction {
public:
    CInlineFunction(CScriptingImpl* scripting, ModuleCallback callback, void* privateData);

    bool Call(const CArgumentArray& arguments, CReturnValue* results) override;

protected:
    ~CInlineFunction() override;

private:
    // Held with one reference; gives the calls their scripting core while it exists.
    CScriptingImpl* m_pScripting;
    ModuleCallback m_callback;
    void* m_pPrivate;
};

class CReflectedClassImpl final : public CUnknownImpl<CReflectedClassImpl, IReflectedClass>,
                                  public IModuleWrapperLink {
public:
    // Made through GetCachedWrapper.
    explicit CReflectedClassImpl(ReflectedClass* cls) : m_pClass(cls) {}
    static CReflectedClassImpl* Get(ReflectedClass* cls);

    ReflectedClass* GetClass() const { return m_pClass; }

    tResult GetInterface(const tUUID& id, void** out) override;
    const char* GetName() override;
    tResult Clear() override;
    tResult IsA(IReflectedClass* other) override;
    tResult RegisterConstructor(const char* mask, ModuleCallback callback, void* privateData) override;
    tResult RegisterClone(ModuleCallback callback, void* privateData) override;
    tResult RegisterMove(ModuleCallback callback, void* privateData) override;
    tResult RegisterToString(ModuleCallback callback, void* privateData) override;
    tResult RegisterFunction(const char* name, const char* mask, ModuleCallback callback,
                             void* privateData) override;
    tResult AddProperty(void* privateData, const char* name, uint8_t valueType, ModuleCallback getter,
                        ModuleCallback setter) override;

    void OnTargetDestroyed() override { m_pClass = nullptr; }

private:
    friend class CUnknownImpl<CReflectedClassImpl, IReflectedClass>;
    ~CReflectedClassImpl();

    ReflectedClass* m_pClass;
};

// The class behind a module's class wrapper; null for a null or dead wrapper.
ReflectedClass* GetReflectedClass(IReflectedClass* cls);

class CReflectedNamespaceImpl final : public CUnknownImpl<CReflectedNamespaceImpl, IReflectedNamespace>,
                                      public IModuleWrapperLink {
public:
    // Made through GetCachedWrapper.
    explicit CReflectedNamespaceImpl(ReflectedNamespace* space) : m_pNamespace(space) {}
    static CReflectedNamespaceImpl* Get(ReflectedNamespace* space);

    ReflectedNamespace* GetNamespace() const { return m_pNamespace; }

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult Clear() override;
    tResult GetNamespace(const char* name, IReflectedNamespace** out) override;
    tResult AddNamespace(const char* name, IReflectedNamespace** out) override;
    tResult RegisterFunction(const char* name, const char* mask, ModuleCallback callback,
                             void* privateData) override;
    tResult AddProperty(void* privateData, const char* name, uint8_t valueType, ModuleCallback getter,
                        ModuleCallback setter) override;
    tResult NewClass(IReflectedClass** out, const char* name, IReflectedClass* parent) override;
    const char* GetName() override;

    void OnTargetDestroyed() override { m_pNamespace = nullptr; }

private:
    friend class CUnknownImpl<CReflectedNamespaceImpl, IReflectedNamespace>;
    ~CReflectedNamespaceImpl();

    ReflectedNamespace* m_pNamespace;
};

class CDefineHandlersImpl final : public CUnknownImpl<CDefineHandlersImpl, IDefineHandlers>,
                                  public IModuleWrapperLink {
public:
    // Made through GetCachedWrapper.
    explicit CDefineHandlersImpl(CDefineHandlers* defines) : m_pDefines(defines) {}
    static CDefineHandlersImpl* Get(CDefineHandlers* defines);

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult DefineSigned(const char* name, int32_t value) override;
    tResult DefineUnsigned(const char* name, uint32_t value) override;

    void OnTargetDestroyed() override { m_pDefines = nullptr; }

private:
    friend class CUnknownImpl<CDefineHandlersImpl, IDefineHandlers>;
    ~CDefineHandlersImpl();

    CDefineHandlers* m_pDefines;
};

class CScriptingImpl final : public CUnknownImpl<CScriptingImpl, IScripting>, public IModuleWrapperLink {
public:
    // Made through GetCachedWrapper.
    explicit CScriptingImpl(CScripting* scripting) : m_pScripting(scripting) {}
    static CScriptingImpl* Get(CScripting* scripting);

    // Null once the core is gone.
    CScripting* GetScripting() const { return m_pScripting; }

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult GetGlobal(IReflectedNamespace** out) override;
    tResult CollectGarbage() override;
    tResult GetDefineHandlers(IDefineHandlers** out) override;

    void OnTargetDestroyed() override { m_pScripting = nullptr; }

private:
    friend class CUnknownImpl<CScriptingImpl, IScripting>;
    ~CScriptingImpl();

    CScripting* m_pScripting;
};

class CArgumentFactoryImpl final : public CUnknownImpl<CArgumentFactoryImpl, IArgumentFactory> {
public:
    CArgumentFactoryImpl() = default;

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult CreateNull(IArgument** out) override;
    tResult CreateBoolean(IArgument** out, bool value) override;
    tResult CreateString(IArgument** out, const char* text, size_t length) override;
    tResult CreateStringZ(IArgument** out, const char* text) override;
    tResult CreateObject(IArgument** out, IBaseObject* object) override;
    tResult CreateVector2D(IArgument** out, float x, float y) override;
    tResult CreateVector3D(IArgument** out, float x, float y, float z) override;
    tResult CreateVector4D(IArgument** out, float x, float y, float z, float w) override;
    tResult CreateMatrix4x4(IArgument** out, const float* matrix16) override;
    tResult CreateInt32(IArgument** out, int32_t value) override;
    tResult CreateUInt32(IArgument** out, uint32_t value) override;
    tResult CreateInt64(IArgument** out, int64_t value) override;
    tResult CreateUInt64(IArgument** out, uint64_t value) override;
    tResult CreateSingle(IArgument** out, float value) override;
    tResult CreateDouble(IArgument** out, double value) override;
    tResult CreateArray(IArgument** out) override;
    tResult CreateDictionary(IArgument** out) override;
    tResult CreateUndefined(IArgument** out) override;
    tResult CreateFunction(IArgument** out, IScripting* scripting, ModuleCallback callback,
                           void* privateData) override;

private:
    friend class CUnknownImpl<CArgumentFactoryImpl, IArgumentFactory>;
    ~CArgumentFactoryImpl() = default;
};

// The module-facing view of one native call. It is valid only during the call: afterwards every
// operation fails, so a module that keeps it cannot reach a finished call.
class CNativeStateImpl final : public CUnknownImpl<CNativeStateImpl, INativeState> {
public:
    explicit CNativeStateImpl(CNativeState* state) : m_pState(state) {}

    void Detach() { m_pState = nullptr; }
    // The call this view belongs to; null once it is over.
    CNativeState* GetState() const { return m_pState; }

    tResult GetInterface(const tUUID& id, void** out) override;
    bool SetError(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    tResult GetArgument(int32_t index, IArgument** out) override;
    bool CheckBoolean(int32_t index, bool* out) override;
    bool CheckInt32(int32_t index, int32_t* out) override;
    bool CheckUInt32(int32_t index, uint32_t* out) override;
    bool CheckInt64(int32_t index, int64_t* out) override;
    bool CheckUInt64(int32_t index, uint64_t* out) override;
    bool CheckSingle(int32_t index, float* out) override;
    bool CheckDouble(int32_t index, double* out) override;
    const char* CheckString(int32_t index, size_t* length) override;
    bool CheckVector2D(int32_t index, float* x, float* y) override;
    bool CheckVector3D(int32_t index, float* x, float* y, float* z) override;
    bool CheckMatrix4x4(int32_t index, float* matrix16) override;
    bool CheckVector4D(int32_t index, float* x, float* y, float* z, float* w) override;
    bool CheckStream(int32_t index, IStream** out) override;
    bool CheckClass(IReflectedClass* cls, int32_t index, bool allowNull, IBaseObject** out) override;
    bool CheckObject(int32_t index, IBaseObject** out) override;
    bool CheckFunction(int32_t index, IFunction** out) override;
    bool CheckThis(IBaseObject** out, IReflectedClass* cls) override;
    tResult GetThis(IBaseObject** out, IReflectedClass* cls) override;
    tResult Return(IArgument* value) override;
    tResult ReturnNull() override;
    tResult ReturnUndefined() override;
    tResult ReturnBoolean(bool value) override;
    tResult ReturnString(const char* text, size_t length) override;
    tResult ReturnStringZ(const char* text) override;
    tResult ReturnInt32(int32_t value) override;
    tResult ReturnUInt32(uint32_t value) override;
    tResult ReturnInt64(int64_t value) override;
    tResult ReturnUInt64(uint64_t value) override;
    tResult ReturnSingle(float value) override;
    tResult ReturnDouble(double value) override;
    tResult ReturnVector2D(float x, float y) override;
    tResult ReturnVector3D(float x, float y, float z) override;
    tResult ReturnVector4D(float x, float y, float z, float w) override;
    tResult ReturnMatrix4x4(const float* matrix16) override;
    tResult ReturnObject(IBaseObject* object) override;
    tResult ReturnStream(IStream* stream) override;

private:
    friend class CUnknownImpl<CNativeStateImpl, INativeState>;
    ~CNativeStateImpl() = default;
    // 0 when a value may still be returned; -7 after one (or once the call is over).
    tResult CanReturn() const;
    template <typename T>
    bool CheckNumberOut(int32_t index, T* out);

    CNativeState* m_pState;
};

// One per module registration.
class CModuleInterfaceImpl final : public CUnknownImpl<CModuleInterfaceImpl, IModuleInterface> {
public:
    explicit CModuleInterfaceImpl(CScripting* scripting);

    // Whether an error was reported through this interface (the registration then failed).
    bool HasError() const { return m_bError; }
    // The namespace SetInternalName made; null before.
    ReflectedNamespace* GetModuleNamespace() const;

    tResult GetInterface(const tUUID& id, void** out) override;
    tResult GetAPIVersion(int32_t* major, int32_t* minor) override;
    tResult CreateInstance(const tUUID& id, void** out) override;
    tResult GetScripting(IScripting** out) override;
    tResult GetNamespace(IReflectedNamespace** out) override;
    tResult SetInternalName(const char* name) override;
    tResult Log(int32_t level, const char* text) override;
    tResult SetError(const char* text) override;
    const char* GetError() override;

private:
    friend class CUnknownImpl<CModuleInterfaceImpl, IModuleInterface>;
    ~CModuleInterfaceImpl();

    // Both held with one reference.
    CScriptingImpl* m_pScripting;
    CReflectedNamespaceImpl* m_pNamespace = nullptr;
    bool m_bError = false;
};

} // namespace Interfaces
} // namespace Corvane3D
