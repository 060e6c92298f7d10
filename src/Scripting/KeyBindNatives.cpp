/*
 * Exposes key binding to scripts: a KeyEvent class whose methods and properties forward to the
 * wrapped CKeyEvent, and global functions that add or remove binds in the CKeyBinds table passed
 * as private data. Each bind and each removal is tied to the resource of the calling native state,
 * so calls made with a known resource touch only that resource's binds.
 */
#include "Scripting/KeyBinds.h"

#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"

#include <optional>

namespace Corvane3D {

namespace {

using Table = PrivateData<CKeyBinds>;

bool FunctionBindKey(CNativeState& state, Table table, uint32_t keyCode, int32_t keyState, CFunction* function,
                     std::optional<bool> repeats)
{
    // The repeat flag defaults to false when the optional last argument is absent, so such a bind
    // ignores events whose repeat count is above zero.
    return table->AddKeyBind(MakeStrong<CScriptKeyBind>(keyCode, keyState, repeats.value_or(false), function),
                             state.GetResource());
}

bool FunctionUnbindKey(CNativeState& state, Table table, uint32_t keyCode)
{
    CResource* resource = state.GetResource();
    // With no resource the key is unbound for every resource; true means at least one bind was
    // newly marked removed.
    return table->UnbindKey(keyCode, resource, resource == nullptr) > 0;
}

void FunctionUnbindAllKeys(CNativeState& state, Table table)
{
    table->RemoveHandlers(state.GetResource());
}

using Event = MethodThis<CKeyEvent>;

} // namespace

void CKeyBinds::RegisterFunctions()
{
    ReflectedNamespace* global = m_pScripting->GetGlobal();

    // The class is kept on the table so each CKeyEvent built with this owner gets it as its
    // reflected class.
    m_pKeyEventClass = global->NewClass("KeyEvent");
    m_pScripting->SetNativeClass<CKeyEvent>(m_pKeyEventClass);
    ReflectedClass* event = m_pKeyEventClass;
    event->RegisterFunction("preventDefault", "t", BindNative<[](Event self) { self->PreventDefault(); }>, this);
    event->RegisterFunction("isDefaultPrevented", "t",
                            BindNative<[](Event self) { return self->IsDefaultPrevented(); }>, this);
    event->AddProperty(this, "keyCode", ARGUMENT_INTEGER, BindNative<[](Event self) { return self->GetKeyCode(); }>);
    event->AddProperty(this, "scanCode", ARGUMENT_INTEGER,
                       BindNative<[](Event self) { return self->GetScanCode(); }>);
    event->AddProperty(this, "mod", ARGUMENT_INTEGER,
                       BindNative<[](Event self) { return int32_t(self->GetModifiers()); }>);
    event->AddProperty(this, "repeat", ARGUMENT_INTEGER, BindNative<[](Event self) { return self->GetRepeat(); }>);
    // Scripts written for this server compare it with 0 and 1: it stays a number.
    event->AddProperty(this, "down", ARGUMENT_BOOLEAN,
                       BindNative<[](Event self) { return int32_t(self->IsDown() ? 1 : 0); }>);

    global->RegisterFunction("bindKey", "iic|b", BindNative<FunctionBindKey>, this);
    global->RegisterFunction("unbindKey", "i", BindNative<FunctionUnbindKey>, this);
    global->RegisterFunction("unbindAllKeys", "", BindNative<FunctionUnbindAllKeys>, this);
}

} // namespace Corvane3D
