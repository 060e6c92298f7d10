#pragma once
// Dummies: elements with a bare position that never leaves the server. Scripts use them to group
// and place things; clients receive them with the common head only.

#include "Multiplayer/NetObject.h"

class CRovaServerManager;

class CServerDummy : public Corvane3D::CNetObject {
public:
    // Streamed by distance with the server's stream distances of this moment; no syncer, no sync.
    explicit CServerDummy(CRovaServerManager* manager);

    // The own position; nothing is sent.
    bool SetPosition(const Corvane3D::CVector3D& position) override;
    bool GetPosition(Corvane3D::CVector3D& position) const override;

private:
    Corvane3D::CVector3D m_position;
};
