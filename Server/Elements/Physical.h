#pragma once
// Physicals: entities that move, with a velocity and a turn velocity. Objects are plain
// physicals; peds and vehicles build on them.

#include "Elements/Entity.h"

class CServerPhysical : public CServerEntity {
public:
    explicit CServerPhysical(CRovaServerManager* manager);

    // Sync record: the matrix, Vector3D velocity, Vector3D turn velocity.
    bool ReadSyncPacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteSyncPacket(Corvane3D::CBinaryWriter& writer) override;

    // Stored only: clients learn them from sync records.
    const Corvane3D::CVector3D& GetVelocity() const { return m_velocity; }
    void SetVelocity(const Corvane3D::CVector3D& velocity) { m_velocity = velocity; }
    const Corvane3D::CVector3D& GetTurnVelocity() const { return m_turnVelocity; }
    void SetTurnVelocity(const Corvane3D::CVector3D& velocity) { m_turnVelocity = velocity; }

private:
    Corvane3D::CVector3D m_velocity;
    Corvane3D::CVector3D m_turnVelocity;
};
