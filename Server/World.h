#pragma once
// The game world's state that belongs to no element: the game clock, the weather, the world timer
// and the bridge. The entry point makes it and hands it to the game's element manager, which owns
// it; its state and the messages that carry it come with the world-state work.

#include "Engine/BaseObject.h"

class CRovaServerManager;

class CWorld : public Corvane3D::CBaseObject {
public:
    explicit CWorld(CRovaServerManager* manager) : m_pManager(manager) {}

    CRovaServerManager* GetManager() const { return m_pManager; }

private:
    CRovaServerManager* m_pManager;
};
