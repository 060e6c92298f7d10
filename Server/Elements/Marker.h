/*
 * Declares the marker element, with position accessors over its own field and create-record
 * reading and writing. The radius starts at 1 and there is no sync record of its own.
 */
#pragma once
// Markers: spheres of a radius at a bare position.

#include "Multiplayer/NetObject.h"

class CRovaServerManager;

class CServerMarker : public Corvane3D::CNetObject {
public:
    explicit CServerMarker(CRovaServerManager* manager);

    bool SetPosition(const Corvane3D::CVector3D& position) override;
    bool GetPosition(Corvane3D::CVector3D& position) const override;

    bool ReadCreatePacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteCreatePacket(Corvane3D::CBinaryWriter& writer) override;

    float GetRadius() const { return m_radius; }
    void SetRadius(float radius) { m_radius = radius; }

private:
    Corvane3D::CVector3D m_position;
    float m_radius = 1.0f;
};
