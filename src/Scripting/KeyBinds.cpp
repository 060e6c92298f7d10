/*
 * Keeps script key binds in lists keyed by key code and runs the matching ones when a key event
 * arrives. Removal is two-phase: RemoveWhere only marks binds and compacts at once when no walk is
 * in progress, otherwise FinishedIterating later drops the marked ones while keeping the
 * survivors' order. ProcessKeyEvent wraps the input in a CKeyEvent, walks the key's list newest
 * first and calls each matching bind. That bind passes the event, and in server mode the source
 * object, to its script function under a resource call scope.
 */
#include "Scripting/KeyBinds.h"

#include "Engine/Scripting.h"

#include <algorithm>

namespace Corvane3D {

CKeyEvent::CKeyEvent(CKeyBinds* owner, int32_t scanCode, int32_t keyCode, uint16_t modifiers, int32_t repeat,
                     bool down)
    : m_iScanCode(scanCode), m_iKeyCode(keyCode), m_uiModifiers(modifiers), m_iRepeat(repeat), m_bDown(down)
{
    if (owner)
        SetReflectedClass(owner->GetKeyEventClass());
}

bool CKeyBind::Matches(bool down, int32_t repeat) const
{
    // A repeated event (repeat above zero) reaches only binds made with repeats; e.g. repeat 3 on
    // a non-repeating KEYSTATE_DOWN bind gives false before the state is looked at.
    if (repeat > 0 && !m_bRepeats)
        return false;
    switch (m_iKeyState) {
    case KEYSTATE_BOTH: return true;
    case KEYSTATE_DOWN: return down;
    case KEYSTATE_UP: return !down;
    // Any other key state value never matches.
    default: return false;
    }
}

void CScriptKeyBind::Execute(CBaseObject* source, CKeyEvent* event)
{
    if (!m_pFunction)
        return;
    CKeyBinds* owner = GetOwner();
    CArgumentArray list(2);
    list.AddObject(event);
    // The source becomes a second argument only in server mode; otherwise the callback gets the
    // event alone.
    if (owner && owner->IsServerMode())
        list.AddObject(source);
    // Held for the call: the callback may unbind its own key or stop its resource.
    Strong<CFunction> function = m_pFunction;
    CResourceCallScope scope(owner ? owner->GetCallObserver() : nullptr, GetResource());
    function->Call(list, nullptr);
}

CKeyBinds::CKeyBinds(CScripting* scripting) : m_pScripting(scripting)
{
    RegisterFunctions();
}

CKeyBinds::~CKeyBinds()
{
    RemoveAll();
}

bool CKeyBinds::AddKeyBind(Strong<CKeyBind> bind, CResource* resource)
{
    if (!bind)
        return false;
    // The owner is set before the bind is filed so Execute can reach the call observer and the
    // server mode flag.
    bind->m_pOwner = this;
    Admit(bind->m_Entry, resource);
    m_Binds[bind->m_uiKeyCode].push_back(std::move(bind));
    return true;
}

template <typename Predicate>
size_t CKeyBinds::RemoveWhere(Predicate matches)
{
    size_t removed = 0;
    for (auto& [keyCode, binds] : m_Binds) {
        for (const Strong<CKeyBind>& bind : binds) {
            // Counted only when MarkRemoved reports a change, so a bind already marked is not
            // counted twice.
            if (matches(*bind) && MarkRemoved(bind->m_Entry))
                ++removed;
        }
    }
    if (removed == 0)
        return 0;
    m_bHasMarked = true;
    // While a walk is in progress the marked binds stay in place, keeping the walk's indices
    // valid; the flag lets a later FinishedIterating compact them.
    if (!IsIterating())
        FinishedIterating();
    return removed;
}

size_t CKeyBinds::UnbindKey(uint32_t keyCode, CResource* resource, bool anyResource)
{
    return RemoveWhere([keyCode, resource, anyResource](const CKeyBind& bind) {
        return bind.m_uiKeyCode == keyCode && (anyResource || bind.GetResource() == resource);
    });
}

size_t CKeyBinds::RemoveHandlers(CResource* resource)
{
    return RemoveWhere([resource](const CKeyBind& bind) { return bind.GetResource() == resource; });
}

void CKeyBinds::RemoveAll()
{
    RemoveWhere([](const CKeyBind&) { return true; });
}

void CKeyBinds::FinishedIterating()
{
    if (!m_bHasMarked)
        return;
    m_bHasMarked = false;
    // Released only once every list is consistent.
    std::vector<Strong<CKeyBind>> dropped;
    for (auto it = m_Binds.begin(); it != m_Binds.end();) {
        auto& binds = it->second;
        // stable_partition keeps the live binds in their order of adding, which the newest-first
        // walk relies on.
        auto firstRemoved = std::stable_partition(binds.begin(), binds.end(),
                                                  [](const Strong<CKeyBind>& bind) { return !bind->IsRemoved(); });
        std::move(firstRemoved, binds.end(), std::back_inserter(dropped));
        binds.erase(firstRemoved, binds.end());
        // A key whose list is left empty is erased from the map, so ProcessKeyEvent finds no entry
        // for it.
        it = binds.empty() ? m_Binds.erase(it) : std::next(it);
    }
}

bool CKeyBinds::ProcessKeyEvent(CBaseObject* source, int32_t scanCode, int32_t keyCode, uint16_t modifiers,
                                int32_t repeat, bool down)
{
    const uint32_t key = uint32_t(keyCode);
    // No entry means no bind for this key, and no event object is built.
    auto found = m_Binds.find(key);
    if (found == m_Binds.end())
        return false;
    auto event = MakeStrong<CKeyEvent>(this, scanCode, keyCode, modifiers, repeat, down);
    // The client stays valid for every callback, whatever the first one does to it.
    Strong<CBaseObject> holdSource(source);
    CWalk walk(*this);
    bool ran = false;
    // Newest first. Binds made during the walk are appended (past the starting point) and removed
    // ones only marked, so the indices below stay those of the binds the walk began with; the list
    // is looked up again each step because binds of other keys may move it.
    for (size_t i = found->second.size(); i-- > 0;) {
        auto current = m_Binds.find(key);
        if (current == m_Binds.end() || i >= current->second.size())
            break;
        Strong<CKeyBind> bind = current->second[i];
        // Binds the walk does not reach, and binds whose state or repeat rule rejects the event,
        // are skipped without counting as run.
        if (!walk.Reaches(bind->m_Entry) || !bind->Matches(down, repeat))
            continue;
        ran = true;
        bind->Execute(source, event);
    }
    return ran;
}

size_t CKeyBinds::GetBindCount() const
{
    size_t count = 0;
    for (const auto& [keyCode, binds] : m_Binds) {
        // Marked binds still waiting to be compacted are not counted.
        count += size_t(
            std::count_if(binds.begin(), binds.end(), [](const Strong<CKeyBind>& bind) { return !bind->IsRemoved(); }));
    }
    return count;
}

} // namespace Corvane3D
