#pragma once
// The game's element manager: the server's manager with the game's script functions and the
// world. The entry point makes it and hands it to the server.

#include "ServerManager.h"
#include "World.h"

#include "Engine/CorvaneReference.h"

class CRovaServer;

class CRovaServerManager : public CServerManager {
public:
    // Registers the game's members of the "Client" class.
    explicit CRovaServerManager(CRovaServer* server);

    CRovaServer* GetGameServer() const { return m_pGameServer; }

    // The game's element factory: a new, unregistered element of the type with the starting
    // flags and stream distances of its class; null for a type the game does not build.
    Corvane3D::Strong<Corvane3D::CNetObject> Create(int32_t type) override;

    CWorld* GetWorld() const { return m_pWorld.Get(); }
    void SetWorld(Corvane3D::Strong<CWorld> world) { m_pWorld = std::move(world); }

private:
    void RegisterFunctions();

    CRovaServer* m_pGameServer;
    Corvane3D::Strong<CWorld> m_pWorld;
};
