#pragma once
// The server's resource manager: the base manager with the server's script functions and events,
// tied to the game server, and the network handlers that clients' network events reach. Telling
// clients about resources comes with the networked layers; its hook is marked below. A stopped
// resource's elements go through the registries that those layers add to the manager.

#include "Scripting/NetworkHandlers.h"
#include "Scripting/ResourceMgr.h"

#include <memory>

class CBaseServer;

class CServerResourceMgr : public Corvane3D::CResourceMgr {
public:
    // Builds the whole scripting side every server has: tables, defines, the resource functions
    // and the resource events; starts run server scripts. Key binds and network handlers pass the
    // client to their callbacks.
    CServerResourceMgr(Corvane3D::Context* context, CBaseServer* server);
    ~CServerResourceMgr() override;

    CBaseServer* GetServer() const { return m_pServer; }
    Corvane3D::CNetworkHandlers* GetNetworkHandlers() const { return m_pNetworkHandlers.get(); }

    // Clients learn of started resources (message 8 with the client-info record) and stopped ones
    // (message 9 with the name's key) once client joining and the download server exist; until
    // then there is nobody to tell.
    void RefreshResourceState(Corvane3D::CResource* resource) override;

private:
    CBaseServer* m_pServer;
    std::unique_ptr<Corvane3D::CNetworkHandlers> m_pNetworkHandlers;
};
