#pragma once
// Blips: map markers on the clients' radar. A blip attached to an element takes its parent's
// position, streams with it and is synced only while detached.

#include "Multiplayer/NetObject.h"

class CRovaServerManager;

class CServerBlip : public Corvane3D::CNetObject {
public:
    static constexpr uint8_t FlagFirstSwitch = 1;
    static constexpr uint8_t FlagSecondSwitch = 2;
    static constexpr uint8_t FlagIcon = 4;

    explicit CServerBlip(CRovaServerManager* manager);

    bool SetPosition(const Corvane3D::CVector3D& position) override;
    // The parent's position while attached to an element that has one; the own one otherwise.
    bool GetPosition(Corvane3D::CVector3D& position) const override;

    bool ReadCreatePacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteCreatePacket(Corvane3D::CBinaryWriter& writer) override;
    bool ReadSyncPacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteSyncPacket(Corvane3D::CBinaryWriter& writer) override;

    uint8_t GetBlipFlags() const { return m_flags; }
    void SetBlipFlags(uint8_t flags) { m_flags = flags; }
    uint8_t GetBlipSize() const { return m_size; }
    void SetBlipSize(uint8_t size) { m_size = size; }
    uint32_t GetBlipValue() const { return m_value; }
    void SetBlipValue(uint32_t value) { m_value = value; }
    // A non-zero icon becomes the value with the icon flag; icon 0 makes the colour the value.
    void SetIconOrColour(int32_t icon, int32_t colour);

private:
    Corvane3D::CVector3D m_position;
    uint8_t m_flags = FlagFirstSwitch;
    uint8_t m_size = 3;
    uint32_t m_value = 0x00FF00FF;
};
