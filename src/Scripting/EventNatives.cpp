/*
 * Exposes the event system to scripts: an Event class and a CancellableEvent class derived from
 * it, plus global functions that declare event types, attach, detach and bind script handlers, and
 * trigger events. Every handler is stored with the calling resource, so removing or unbinding
 * touches only that resource's handlers. Most natives go through BindNative, while unbind and
 * trigger read their arguments from the native state by hand.
 */
#include "Scripting/EventHandlers.h"

#include "Engine/Context.h"
#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"

#include <optional>

namespace Corvane3D::EventHandlers {

namespace {

// Recovers the table from the private data passed as this at registration, for the natives that do
// not use BindNative.
CEventHandlers* Table(void* privateData)
{
    return static_cast<CEventHandlers*>(privateData);
}

using EventTable = PrivateData<CEventHandlers>;

bool FunctionAddEvent(EventTable table, const char* name, std::optional<int32_t> argumentCount)
{
    // Any negative count means "not declared"; it must not turn into a huge requirement.
    const int32_t declared = argumentCount.value_or(CEventType::NoArgumentCount);
    // An existing type is left unchanged, so a second addEvent with another count keeps the first
    // one; the result says whether the type exists afterwards.
    if (!table->GetEventType(name))
        table->CreateEventType(name, nullptr, declared < 0 ? CEventType::NoArgumentCount : declared, true);
    return table->GetEventType(name) != nullptr;
}

bool FunctionAddEventHandler(CNativeState& state, EventTable table, const char* name, CFunction* function)
{
    CEventType* type = table->GetEventType(name);
    if (!type) {
        if (Context* context = GetContext())
            context->LogWarn("AddEventHandler: Event '%s' doesn't exist", name);
        return false;
    }
    return type->AddHandler(MakeStrong<CScriptEventHandler>(function), state.GetResource());
}

bool FunctionRemoveEventHandler(CNativeState& state, EventTable table, const char* name)
{
    CEventType* type = table->GetEventType(name);
    // True only when at least one handler of the calling resource was removed.
    return type && type->RemoveHandlers(state.GetResource()) > 0;
}

// Bound to nothing, the handler would run for every occurrence: the source must be an object.
bool FunctionBindEventHandler(CNativeState& state, EventTable table, const char* name, CBaseObject* source,
                              CFunction* function)
{
    CEventType* type = table->GetEventType(name);
    if (!type)
        return state.Error("Event '%s' doesn't exist", name);
    if (!type->IsBindable())
        return state.Error("Event '%s' is not bindable", name);
    // The handler keeps the source, so it is tied to that object.
    return type->AddHandler(MakeStrong<CScriptEventHandler>(function, source), state.GetResource());
}

bool FunctionUnbindEventHandler(CNativeState* state, int, void* privateData)
{
    const char* name = nullptr;
    CBaseObject* source = nullptr;
    // Returns false when either argument is missing or of the wrong kind.
    if (!state->CheckString(0, name) || !state->CheckReferenceable(1, source))
        return false;
    CEventType* type = Table(privateData)->GetEventType(name);
    // An unknown event yields false rather than a script error.
    state->ReturnBoolean(type && type->RemoveHandlersWithSource(source, state->GetResource()) > 0);
    return true;
}

bool FunctionTriggerEvent(CNativeState* state, int, void* privateData)
{
    const char* name = nullptr;
    if (!state->CheckString(0, name))
        return false;
    if (const CArgument* second = state->GetArgument(1)) {
        // The second argument may be absent or null; any other non-object value fails as argument
        // 1.
        if (!second->IsNull() && !second->IsObject())
            return state->ArgumentError("Instance", 1);
    }
    CEventType* type = Table(privateData)->GetEventType(name);
    if (!type)
        return state->Error("Event '%s' doesn't exist", name);
    const size_t count = state->GetArgumentCount();
    // Everything from index 2 on is forwarded; triggerEvent("e", obj, 1, "a") has 4 arguments,
    // which gives 2 event arguments.
    CArgumentArray arguments(count > 2 ? count - 2 : 0);
    for (size_t i = 2; i < count; ++i)
        arguments.Add(state->GetArgument(i));
    bool prevented = false;
    type->Trigger(arguments, prevented);
    // Returns whether a handler prevented the default.
    state->ReturnBoolean(prevented);
    return true;
}

} // namespace

void CEventHandlers::RegisterFunctions()
{
    ReflectedNamespace* global = m_pScripting->GetGlobal();

    m_pEventClass = global->NewClass("Event");
    m_pScripting->SetNativeClass<CEvent>(m_pEventClass);
    m_pEventClass->AddProperty(this, "name", ARGUMENT_STRING,
                               BindNative<[](MethodThis<CEvent> event) { return event->GetType()->GetName(); }>);
    m_pEventClass->AddProperty(
        this, "description", ARGUMENT_STRING,
        BindNative<[](MethodThis<CEvent> event) { return event->GetType()->GetDescription(); }>);

    // Derived from Event, so it keeps the name and description properties.
    m_pCancellableEventClass = global->NewClass("CancellableEvent", m_pEventClass);
    m_pScripting->SetNativeClass<CCancellableEvent>(m_pCancellableEventClass);
    m_pCancellableEventClass->RegisterFunction(
        "preventDefault", "t", BindNative<[](MethodThis<CCancellableEvent> event) { event->PreventDefault(); }>, this);
    m_pCancellableEventClass->RegisterFunction(
        "isDefaultPrevented", "t",
        BindNative<[](MethodThis<CCancellableEvent> event) { return event->IsDefaultPrevented(); }>, this);

    global->RegisterFunction("addEvent", "s|i", BindNative<FunctionAddEvent>, this);
    global->RegisterFunction("addEventHandler", "sf", BindNative<FunctionAddEventHandler>, this);
    global->RegisterFunction("removeEventHandler", "s", BindNative<FunctionRemoveEventHandler>, this);
    global->RegisterFunction("bindEventHandler", "sxf", BindNative<FunctionBindEventHandler>, this);
    // These two are registered as raw natives that read their own arguments.
    global->RegisterFunction("unbindEventHandler", "sx", FunctionUnbindEventHandler, this);
    global->RegisterFunction("triggerEvent", "s|x*", FunctionTriggerEvent, this);
}

} // namespace Corvane3D::EventHandlers
