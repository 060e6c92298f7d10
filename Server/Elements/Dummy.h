#pragma once
// A dummy: an element with a bare position that never leaves the server. Scripts use dummies to
// hold data and to stand for places; clients get it with its common create record only.

#include "Multiplayer/NetObject.h"

class CRovaServerManager;

class CServerDummy : public Corvane3D::CNetObject {
public:
    // Streams by distance with the server's distances; no syncer, no sync.
    CServerDummy(Corvane3D::CNetObjectMgr* manager, float streamInDistance, float streamOutDistance);

    bool SetPosition(const Corvane3D::CVector3D& position) override;
    bool GetPosition(Corvane3D::CVector3D& position) const override;

private:
    Corvane3D::CVector3D m_position;
};
