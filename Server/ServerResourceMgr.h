#pragma once
// The server's resource manager: the base manager with the server's script functions and events,
// tied to the game server. Telling clients about resources comes with the networked layers; its
// hook is marked below. A stopped resource's elements and network handlers go through the
// registries that those layers add to the manager.

#include "Scripting/ResourceMgr.h"

class CBaseServer;

class CServerResourceMgr : public Corvane3D::CResourceMgr {
public:
    // Builds the whole scripting side every server has: tables, defines, the resource functions
    // and the resource events; starts run server scripts.
    CServerResourceMgr(Corvane3D::Context* context, CBaseServer* server);
    ~CServerResourceMgr() override;

    CBaseServer* GetServer() const { return m_pServer; }

    // Clients learn of started resources (message 8 with the client-info record) and stopped ones
    // (message 9 with the name's key) once client joining and the download server exist; until
    // then there is nobody to tell.
    void RefreshResourceState(Corvane3D::CResource* resource) override;
    // Hands the map to the server's element manager.
    bool LoadMap(Corvane3D::CElementChunk* map, Corvane3D::CResource* resource) override;

private:
    CBaseServer* m_pServer;
};
