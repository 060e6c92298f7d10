#pragma once
// The server's resource manager: the base manager with the server's script functions and events,
// tied to the game server. It tells clients that are ready which resources run, and which start
// and stop. A stopped resource's elements and network handlers go through the registries that
// the networked layers add to the manager.

#include "Scripting/ResourceMgr.h"

class CBaseServer;

namespace Corvane3D {
class CNetMachine;
}

class CServerResourceMgr : public Corvane3D::CResourceMgr {
public:
    // Builds the whole scripting side every server has: tables, defines, the resource functions
    // and the resource events; starts run server scripts.
    CServerResourceMgr(Corvane3D::Context* context, CBaseServer* server);
    ~CServerResourceMgr() override;

    CBaseServer* GetServer() const { return m_pServer; }

    // Message 8 with the resource's record when it runs, message 9 with its name's key when it
    // does not, to every client that is ready. Clients that become ready later get the whole list
    // instead (SendResourceList).
    void RefreshResourceState(Corvane3D::CResource* resource) override;

    // Message 8 with every running resource that offers clients scripts or files.
    void SendResourceList(Corvane3D::CNetMachine* client);

private:
    CBaseServer* m_pServer;
};
