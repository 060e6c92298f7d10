#pragma once
// Key binds: script functions called when a client reports a key event for their key code. A bind
// fires on key up, key down or both, and for repeated key events only when it asks for them; the
// binds of one key run newest first. On the server each callback receives the event and the
// client that pressed the key.

#include "Engine/CorvaneNative.h"
#include "Scripting/HandlerTable.h"
#include "Scripting/ResourceRegistry.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Corvane3D {

class CKeyBinds;
class CScripting;
class ReflectedClass;

enum eKeyState : int32_t {
    KEYSTATE_UP = 0,
    KEYSTATE_DOWN = 1,
    KEYSTATE_BOTH = 2,
};

// One key event as callbacks see it (class "KeyEvent").
class CKeyEvent : public CBaseObject {
public:
    CKeyEvent(CKeyBinds* owner, int32_t scanCode, int32_t keyCode, uint16_t modifiers, int32_t repeat, bool down);

    int32_t GetScanCode() const { return m_iScanCode; }
    int32_t GetKeyCode() const { return m_iKeyCode; }
    uint16_t GetModifiers() const { return m_uiModifiers; }
    int32_t GetRepeat() const { return m_iRepeat; }
    bool IsDown() const { return m_bDown; }
    // Scripts may mark the event; the server does not read the mark.
    void PreventDefault() { m_bPrevented = true; }
    bool IsDefaultPrevented() const { return m_bPrevented; }

private:
    bool m_bPrevented = false;
    int32_t m_iScanCode;
    int32_t m_iKeyCode;
    uint16_t m_uiModifiers;
    int32_t m_iRepeat;
    bool m_bDown;
};

class CKeyBind : public CRefCounted {
public:
    // `source` is the client that pressed the key (null when there is none).
    virtual void Execute(CBaseObject* source, CKeyEvent* event) = 0;

    CKeyBinds* GetOwner() const { return m_pOwner; }
    uint32_t GetKeyCode() const { return m_uiKeyCode; }
    int32_t GetKeyState() const { return m_iKeyState; }
    bool AcceptsRepeats() const { return m_bRepeats; }
    CResource* GetResource() const { return m_Entry.GetResource(); }
    bool IsRemoved() const { return m_Entry.IsRemoved(); }
    // Whether an event with this direction and repeat count fires the bind; key states other
    // than up, down and both never fire.
    bool Matches(bool down, int32_t repeat) const;

protected:
    CKeyBind(uint32_t keyCode, int32_t keyState, bool repeats)
        : m_uiKeyCode(keyCode), m_iKeyState(keyState), m_bRepeats(repeats)
    {
    }

private:
    friend class CKeyBinds;

    CKeyBinds* m_pOwner = nullptr;
    uint32_t m_uiKeyCode;
    int32_t m_iKeyState;
    bool m_bRepeats;
    CHandlerEntry m_Entry;
};

// Calls a script function with (event[, client]).
class CScriptKeyBind : public CKeyBind {
public:
    CScriptKeyBind(uint32_t keyCode, int32_t keyState, bool repeats, CFunction* function)
        : CKeyBind(keyCode, keyState, repeats), m_pFunction(function)
    {
    }

    void Execute(CBaseObject* source, CKeyEvent* event) override;
    CFunction* GetFunction() const { return m_pFunction.Get(); }

private:
    Strong<CFunction> m_pFunction;
};

class CKeyBinds : public CHandlerTable, public IResourceRegistry {
public:
    // Registers the class "KeyEvent" and the natives "bindKey", "unbindKey" and "unbindAllKeys"
    // in the core's root namespace.
    explicit CKeyBinds(CScripting* scripting);
    ~CKeyBinds() override;

    // With the flag, callbacks receive the client after the event (the server sets it).
    void SetServerMode(bool serverMode) { m_bServerMode = serverMode; }
    bool IsServerMode() const { return m_bServerMode; }

    // Adds a bind owned by `resource`; it runs before the binds its key already has.
    bool AddKeyBind(Strong<CKeyBind> bind, CResource* resource);
    // The binds of the key that `resource` made, or those of every resource with `anyResource`;
    // returns how many.
    size_t UnbindKey(uint32_t keyCode, CResource* resource, bool anyResource);
    // Every bind whose resource is `resource` (null matches binds made without one).
    size_t RemoveHandlers(CResource* resource);
    size_t RemoveEverythingOf(CResource* resource) override { return resource ? RemoveHandlers(resource) : 0; }
    // Every bind, at shutdown.
    void RemoveAll();

    // Runs the binds of the event's key code that match it, newest first, with `source` as the
    // client; true when one ran.
    bool ProcessKeyEvent(CBaseObject* source, int32_t scanCode, int32_t keyCode, uint16_t modifiers, int32_t repeat,
                         bool down);

    // Binds not yet removed.
    size_t GetBindCount() const;
    ReflectedClass* GetKeyEventClass() const { return m_pKeyEventClass; }
    CScripting* GetScripting() const { return m_pScripting; }

private:
    void RegisterFunctions();
    template <typename Predicate>
    size_t RemoveWhere(Predicate matches);
    void FinishedIterating() override;

    CScripting* m_pScripting;
    // Per key code in the order the binds were made; a dispatch walks each list backwards.
    std::unordered_map<uint32_t, std::vector<Strong<CKeyBind>>> m_Binds;
    ReflectedClass* m_pKeyEventClass = nullptr;
    bool m_bServerMode = false;
    bool m_bHasMarked = false;
};

} // namespace Corvane3D
