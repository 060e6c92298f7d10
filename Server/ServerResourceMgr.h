#pragma once
// The server's resource manager: the base manager with the server's script functions and events,
// tied to the game server, and the network handlers that clients' network events reach. It tells
// clients that are ready which resources run, and which start and stop. A stopped resource's
// elements and network handlers go through the registries that the networked layers add to the
// manager.

#include "Scripting/NetworkHandlers.h"
#include "Scripting/ResourceMgr.h"

#include <memory>

class CBaseServer;

namespace Corvane3D {
class CNetMachine;
}

class CServerResourceMgr : public Corvane3D::CResourceMgr {
public:
    // Builds the whole scripting side every server has: tables, defines, the resource functions
    // and the resource events; starts run server scripts. Key binds and network handlers pass the
    // client to their callbacks.
    CServerResourceMgr(Corvane3D::Context* context, CBaseServer* server);
    ~CServerResourceMgr() override;

    CBaseServer* GetServer() const { return m_pServer; }
    Corvane3D::CNetworkHandlers* GetNetworkHandlers() const { return m_pNetworkHandlers.get(); }

    // Message 8 with the resource's record when it runs, message 9 with its name's key when it
    // does not, to every client that is ready. Clients that become ready later get the whole list
    // instead (SendResourceList).
    void RefreshResourceState(Corvane3D::CResource* resource) override;
    // Hands the map to the server's element manager.
    bool LoadMap(Corvane3D::CElementChunk* map, Corvane3D::CResource* resource) override;

    // Message 8 with every running resource that offers clients scripts or files.
    void SendResourceList(Corvane3D::CNetMachine* client);

private:
    CBaseServer* m_pServer;
    std::unique_ptr<Corvane3D::CNetworkHandlers> m_pNetworkHandlers;
};
