/*
 * Loads native modules from shared libraries with dlopen, calls each one's RegisterModule with an
 * optional namespace and a module interface, and records the module. Modules whose registration
 * reports an error stay loaded but are marked unregistered, so UnregisterModules calls
 * UnregisterModule only for the others and GetLoadedCount ignores them. Destruction unregisters
 * first and closes the libraries afterwards.
 */
#include "Scripting/NativeModules.h"

#include "Engine/Context.h"
#include "Engine/CorvaneNative.h"
#include "Engine/ModuleInterfaces.h"
#include "Engine/OS.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"

#include <dlfcn.h>

#include <cstring>

namespace Corvane3D {

namespace {

// The text after the last "/" or "\".
std::string ShortName(const char* source)
{
    // Example: "mods\net/chat" gives "chat"; a source with no separator is returned whole.
    const char* name = source;
    for (const char* c = source; *c; ++c) {
        if (*c == '/' || *c == '\\')
            name = c + 1;
    }
    return name;
}

} // namespace

void CNativeModules::tLibraryCloser::operator()(void* library) const
{
    dlclose(library);
}

CNativeModules::~CNativeModules()
{
    // Registered modules are unregistered while their code is still mapped, before any library is
    // closed.
    UnregisterModules();
    // In load order, as they were opened.
    for (tModule& module : m_Modules)
        module.m_library.reset();
}

bool CNativeModules::Load(CScripting* scripting, const char* source)
{
    Context* context = GetContext();
    const std::string name = ShortName(source);
    // A bare name means a library in the server's folder, not one on the system's search path.
    const std::string path = (std::strchr(source, '/') ? "" : "./") + std::string(source) + ".so";
    // RTLD_NOW resolves every symbol at load so an unresolved one fails here; RTLD_LOCAL keeps the
    // module's symbols from other libraries.
    LibraryHandle library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        context->LogWarn("Module %s failed to load!", name.c_str());
        return false;
    }
    auto registerModule =
        reinterpret_cast<Interfaces::RegisterModuleFunction>(OS::LoadFunction(library.get(), "RegisterModule"));
    if (!registerModule) {
        context->LogWarn("'RegisterModule' undefined in module %s!", name.c_str());
        return false;
    }

    tModule module;
    module.m_name = name;
    // MODULE_NAME is a data symbol holding a string pointer; without it, with a null string, or
    // with no scripting, the module registers with a null namespace.
    if (auto* moduleName = static_cast<const char* const*>(OS::LoadFunction(library.get(), "MODULE_NAME"));
        moduleName && *moduleName && scripting)
        module.m_pNamespace = scripting->GetModuleNamespace()->AddNamespace(*moduleName);

    auto* interface = new Interfaces::CModuleInterfaceImpl(scripting);
    module.m_pRegistered = registerModule(module.m_pNamespace, interface);
    const bool failed = interface->HasError();
    // A module that keeps the interface took its own reference.
    interface->Release();
    module.m_library = std::move(library);
    module.m_bRegistered = !failed;
    if (failed) {
        context->LogWarn("Module %s failed to register: %s", name.c_str(), GetError());
        // It stays open: functions it registered before failing must not point into unloaded code.
        m_Modules.push_back(std::move(module));
        return false;
    }
    m_Modules.push_back(std::move(module));
    return true;
}

void CNativeModules::UnregisterModules()
{
    // Runs at most once, whether called directly or from the destructor.
    if (m_bUnregistered)
        return;
    m_bUnregistered = true;
    for (tModule& module : m_Modules) {
        if (!module.m_bRegistered)
            continue;
        auto unregister = reinterpret_cast<Interfaces::UnregisterModuleFunction>(
            OS::LoadFunction(module.m_library.get(), "UnregisterModule"));
        if (unregister)
            unregister(module.m_pRegistered);
    }
}

size_t CNativeModules::GetLoadedCount() const
{
    size_t count = 0;
    for (const tModule& module : m_Modules)
        count += module.m_bRegistered ? 1 : 0;
    return count;
}

} // namespace Corvane3D
