/*
 * Declares the pickup element, a net object with its own position, model, type and value; the
 * value has no setter and is set only by a create record.
 */
#pragma once
// Pickups: collectable game models at a bare position, streamed with the pickup distances.

#include "Multiplayer/NetObject.h"

class CRovaServerManager;

class CServerPickup : public Corvane3D::CNetObject {
public:
    explicit CServerPickup(CRovaServerManager* manager);

    bool SetPosition(const Corvane3D::CVector3D& position) override;
    bool GetPosition(Corvane3D::CVector3D& position) const override;

    bool ReadCreatePacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteCreatePacket(Corvane3D::CBinaryWriter& writer) override;

    int32_t GetPickupModel() const { return m_model; }
    void SetPickupModel(int32_t model) { m_model = model; }
    uint8_t GetPickupType() const { return m_pickupType; }
    void SetPickupType(uint8_t type) { m_pickupType = type; }
    int32_t GetPickupValue() const { return m_value; }

private:
    Corvane3D::CVector3D m_position;
    int32_t m_model = 0;
    // Type 2 until SetPickupType or a create record sets another.
    uint8_t m_pickupType = 2;
    int32_t m_value = 0;
};
