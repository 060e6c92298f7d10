#pragma once
// Finding the element a client's message names. Ids come from the network: an id below 0, of no
// element, of an element of another type or on its way out names nothing.

#include "Multiplayer/NetObject.h"
#include "Multiplayer/NetObjectMgr.h"

#include <cstdint>

// The registered element with that id when it has every bit of `type` (0: any); null otherwise.
inline Corvane3D::CNetObject* FindLiveElement(const Corvane3D::CNetObjectMgr* manager, int32_t id, int32_t type = 0)
{
    Corvane3D::CNetObject* element = manager && id >= 0 ? manager->GetElement(id) : nullptr;
    if (!element || !element->IsRegistered() || element->IsDeleting() || !element->IsType(type))
        return nullptr;
    return element;
}

// The same, only when `sender` syncs it: clients speak only for the elements they sync.
inline Corvane3D::CNetObject* FindElementSyncedBy(const Corvane3D::CNetObjectMgr* manager, int32_t id, int32_t type,
                                                  const Corvane3D::CNetMachine* sender)
{
    Corvane3D::CNetObject* element = FindLiveElement(manager, id, type);
    return element && element->GetSyncer() == sender ? element : nullptr;
}
