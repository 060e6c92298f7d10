#pragma once
// Players: the peds that stand for connected clients. A player belongs to one client at a time
// (the client's player) and stays created on the client that syncs it at any distance.

#include "Elements/Ped.h"

#include <array>

class CServerPlayer : public CServerPed {
public:
    explicit CServerPlayer(CRovaServerManager* manager);

    // Sync record: the ped's, then for games without the entity block the player state: UInt16
    // word, 48 bytes, UInt32 value, UInt8 switch, UInt16 count. A whole record from a player in
    // the driver's seat hands the vehicle to the player's syncer, unless the vehicle's syncer is
    // forced.
    bool ReadSyncPacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteSyncPacket(Corvane3D::CBinaryWriter& writer) override;
    // Also tells the clients that have the player (message 180).
    bool SetPosition(const Corvane3D::CVector3D& position) override;

    // Relayed as the player's syncer sent it; the server gives it no meaning.
    struct tPlayerState {
        uint16_t word = 0;
        std::array<uint8_t, 48> bytes{};
        uint32_t value = 0;
        bool switched = true;
        uint16_t count = 4;

        bool operator==(const tPlayerState&) const = default;
    };
    const tPlayerState& GetPlayerState() const { return m_playerState; }

private:
    static bool ReadPlayerState(Corvane3D::CBinaryReader& reader, tPlayerState& state);
    bool WritePlayerState(Corvane3D::CBinaryWriter& writer) const;
    void TakeOverDrivenVehicle();

    tPlayerState m_playerState;
};
