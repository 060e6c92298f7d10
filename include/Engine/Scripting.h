#pragma once
// The scripting core: the registration tree rooted at the namespace "global", the table of
// script engines and the define list.

#include "Engine/CorvaneNative.h"
#include "Engine/ModuleWrapperLink.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/ScriptingVM.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Corvane3D {

class CDefineHandlers;
class IResourceCallObserver;

class CScripting {
public:
    static constexpr size_t MaxEngines = 16;

    // Builds the root namespace "global" with "reflection" and "module", the class "Function" and
    // the core natives: the reflection functions, the built-in functions and namespaces, and the
    // classes "Stream", "TextReader", "Matrix4x4", "Vec2" and "Vec3".
    CScripting();
    // Clears the tree (engines free their class records), lets every engine collect, then
    // destroys the engines in table order.
    ~CScripting();
    CScripting(const CScripting&) = delete;
    CScripting& operator=(const CScripting&) = delete;

    // Appends an engine. A duplicate id or a seventeenth engine is refused (logged, false) and
    // the engine is destroyed.
    bool AddVM(uint32_t engineId, std::unique_ptr<CScriptingVM> engine);
    CScriptingVM* GetVM(uint32_t engineId) const;
    // By the CRC-32 of the engine name (CScriptingVM::GetEngineId).
    CScriptingVM* GetVM(const char* engineName) const;
    size_t GetVMCount() const { return m_VMCount; }

    // Asks every engine, in table order, to define the tree's classes; false at the first failure.
    bool DefineAllClasses();
    void CollectGarbage();
    // Hands the scripts' memory limit (bytes, 0: none) to every engine.
    void SetMemoryLimit(size_t bytes);

    ReflectedNamespace* GetGlobal() const { return m_pGlobal.get(); }
    ReflectedNamespace* GetReflectionNamespace() const { return m_pReflection; }
    ReflectedNamespace* GetModuleNamespace() const { return m_pModule; }
    ReflectedClass* GetFunctionClass() const { return m_pFunctionClass; }
    ReflectedClass* GetTextReaderClass() const { return m_pTextReaderClass; }

    // The reflected class whose objects are of the native type T, for natives that take or give
    // a T by its C++ type (see BindNative). Null when none was set.
    template <typename T>
    void SetNativeClass(ReflectedClass* cls)
    {
        m_NativeClasses[&NativeTypeKey<T>] = cls;
    }
    template <typename T>
    ReflectedClass* GetNativeClass() const
    {
        auto found = m_NativeClasses.find(&NativeTypeKey<T>);
        return found == m_NativeClasses.end() ? nullptr : found->second;
    }
    void SetTextReaderClass(ReflectedClass* cls) { m_pTextReaderClass = cls; }

    // The define list is owned by the resource manager, which installs it here.
    CDefineHandlers* GetDefineHandlers() const { return m_pDefineHandlers; }
    void SetDefineHandlers(CDefineHandlers* defines) { m_pDefineHandlers = defines; }

    // Told when an engine runs a resource's code on its own account (promise jobs), as the handler
    // tables tell it of their calls; the resource manager installs itself. Null without one.
    IResourceCallObserver* GetCallObserver() const { return m_pCallObserver; }
    void SetCallObserver(IResourceCallObserver* observer) { m_pCallObserver = observer; }

    bool IsShuttingDown() const { return m_bShuttingDown; }

    // The namespaces "sdl" and "platform" (facts about the platform; made by the constructor).
    void RegisterSDLFunctions();

    // The module interface's wrapper of the core; told when the core goes.
    IModuleWrapperLink* GetModuleInterface() const { return m_pModuleInterface; }
    void SetModuleInterface(IModuleWrapperLink* wrapper) { m_pModuleInterface = wrapper; }

private:
    // One address per native type, the same in every unit of the program.
    template <typename T>
    static inline const char NativeTypeKey = 0;

    void RegisterReflectionFunctions();

    struct VMEntry {
        uint32_t engineId = 0;
        std::unique_ptr<CScriptingVM> engine;
    };

    bool m_bShuttingDown = false;
    IModuleWrapperLink* m_pModuleInterface = nullptr;
    size_t m_VMCount = 0;
    std::array<VMEntry, MaxEngines> m_VMs;
    std::unique_ptr<ReflectedNamespace> m_pGlobal;
    ReflectedNamespace* m_pReflection = nullptr;
    ReflectedNamespace* m_pModule = nullptr;
    ReflectedClass* m_pFunctionClass = nullptr;
    ReflectedClass* m_pTextReaderClass = nullptr;
    CDefineHandlers* m_pDefineHandlers = nullptr;
    IResourceCallObserver* m_pCallObserver = nullptr;
    std::unordered_map<const void*, ReflectedClass*> m_NativeClasses;
};

} // namespace Corvane3D
