/*
 * Gives scripts add, remove, query and run access to the server's command table. Adding or
 * removing by name goes through IsScriptHandlerOf, so built-in commands can never be replaced or
 * removed from script. Each handler is stored with the calling resource, and the caller's resource
 * also decides privilege when a console line is run.
 */
#include "Scripting/CommandHandlers.h"

#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"

#include <optional>

namespace Corvane3D {

namespace {

using Table = PrivateData<CCommandHandlers>;

// Scripts may only replace or remove script handlers: the server's own commands have no
// resource, and a caller without one must not be able to take "quit" or "stop" over.
bool IsScriptHandlerOf(const CCommandHandler* handler, CResource* resource, bool anyResource)
{
    // Built-in handlers fail this cast and are never eligible; script handlers must also belong to
    // the given resource unless anyResource is set.
    if (!dynamic_cast<const CScriptCommandHandler*>(handler))
        return false;
    return anyResource || handler->GetResource() == resource;
}

bool FunctionAddCommandHandler(CNativeState& state, Table table, const char* name, CFunction* function,
                               std::optional<bool> replace)
{
    CResource* resource = state.GetResource();
    if (CCommandHandler* existing = table->GetCommandHandler(name)) {
        // Worked case: resource A owns "kick"; if resource B calls addCommandHandler("kick", f,
        // true), the owner check fails and the call returns false, and without the replace flag it
        // fails for A as well.
        if (!replace.value_or(false) || !IsScriptHandlerOf(existing, resource, false))
            return false;
        table->RemoveCommandHandler(name);
    }
    return table->AddCommandHandler(MakeStrong<CScriptCommandHandler>(function), name, resource);
}

bool FunctionRemoveCommandHandler(CNativeState& state, Table table, const char* name)
{
    CResource* resource = state.GetResource();
    CCommandHandler* existing = table->GetCommandHandler(name);
    // A caller with no resource may remove any script handler, though still no built-in one.
    const bool removable = existing && IsScriptHandlerOf(existing, resource, resource == nullptr);
    return removable && table->RemoveCommandHandler(name);
}

bool FunctionConsoleCommand(CNativeState& state, Table table, const char* line)
{
    // Privilege is judged from the calling resource.
    return table->ConsoleCommand(line, table->IsPrivileged(state.GetResource()));
}

} // namespace

void CCommandHandlers::RegisterFunctions()
{
    ReflectedNamespace* global = m_pScripting->GetGlobal();
    // Mask "sc|b": name, callback, then the optional replace flag.
    global->RegisterFunction("addCommandHandler", "sc|b", BindNative<FunctionAddCommandHandler>, this);
    global->RegisterFunction("removeCommandHandler", "s", BindNative<FunctionRemoveCommandHandler>, this);
    global->RegisterFunction("hasCommandHandler", "s",
                             BindNative<[](Table table, const char* name) { return table->HasCommandHandler(name); }>,
                             this);
    global->RegisterFunction("consoleCommand", "s", BindNative<FunctionConsoleCommand>, this);
}

} // namespace Corvane3D
