#pragma once
// The native modules the server loaded: their libraries, the namespaces made for them and the
// values their registrations returned.
//
// Lifetime: UnregisterModules runs while the scripting core still exists (each module's
// "UnregisterModule" may release what it holds); the libraries themselves are closed only when
// this list is destroyed, which its owner arranges after the scripting core and every script
// engine are gone, so that no destructor or function value of a module runs in unloaded code.

#include <memory>
#include <string>
#include <vector>

namespace Corvane3D {

class CScripting;
class ReflectedNamespace;

class CNativeModules {
public:
    CNativeModules() = default;
    ~CNativeModules();
    CNativeModules(const CNativeModules&) = delete;
    CNativeModules& operator=(const CNativeModules&) = delete;

    // Loads the library `source` + ".so" and registers it with the scripting core, logging each
    // refusal with the module's short name. True when the module is loaded and registered.
    bool Load(CScripting* scripting, const char* source);

    // Calls every registered module's "UnregisterModule", once, in load order.
    void UnregisterModules();

    size_t GetLoadedCount() const;

private:
    struct tLibraryCloser {
        void operator()(void* library) const;
    };
    using LibraryHandle = std::unique_ptr<void, tLibraryCloser>;

    struct tModule {
        std::string m_name;
        LibraryHandle m_library;
        // Null when the library exports no "MODULE_NAME".
        ReflectedNamespace* m_pNamespace = nullptr;
        void* m_pRegistered = nullptr;
        // A module whose registration failed stays loaded, since its callbacks may already be
        // registered, but is never unregistered.
        bool m_bRegistered = false;
    };

    std::vector<tModule> m_Modules;
    bool m_bUnregistered = false;
};

} // namespace Corvane3D
