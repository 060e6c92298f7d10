#pragma once
// The server's element manager: the engine manager with the server behind it, so that
// disconnecting a client runs the server's departure handling.

#include "Multiplayer/NetObjectMgr.h"

namespace Corvane3D {
class CElementChunk;
}

class CBaseServer;

class CServerManager : public Corvane3D::CNetObjectMgr {
public:
    // Becomes a registry of the server's resource manager: a stopping resource's elements go.
    explicit CServerManager(CBaseServer* server);
    ~CServerManager() override;

    CBaseServer* GetServer() const { return m_pServer; }

    void DisconnectMachine(Corvane3D::CNetMachine* machine, uint32_t reason) override;

    // Builds the elements of a starting resource's map; the base has none to build.
    virtual bool LoadMap(Corvane3D::CElementChunk* map, Corvane3D::CResource* resource)
    {
        (void)map;
        (void)resource;
        return true;
    }

private:
    CBaseServer* m_pServer;
};
