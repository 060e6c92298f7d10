#pragma once
// Peds: physicals with health, armour, a weapon and a place in a vehicle. Players are the peds
// that stand for connected clients.

#include "Elements/Physical.h"

// Where a ped stands with the vehicle its vehicle id names. Sync records may bring any other
// value, which is stored as it comes.
enum eVehicleEnteringState : uint8_t {
    VEHICLE_ENTERING_STATE_NONE = 0,
    // 1 and 2 are both entering as far as scripts are concerned.
    VEHICLE_ENTERING_STATE_ENTERING = 1,
    VEHICLE_ENTERING_STATE_ENTERING_SEAT = 2,
    VEHICLE_ENTERING_STATE_IN_VEHICLE = 3,
    VEHICLE_ENTERING_STATE_EXITING = 4,
};

class CServerPed : public CServerPhysical {
public:
    // A seat number above this names no seat.
    static constexpr uint8_t HighestSeat = 8;

    explicit CServerPed(CRovaServerManager* manager);

    // Create record: the entity's fields, then Int32 ped type.
    bool ReadCreatePacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteCreatePacket(Corvane3D::CBinaryWriter& writer) override;
    // Sync record: reference, position, vector, velocity, current heading, heading, health,
    // entering state, vehicle id, seat, weapon; then for the game with the entity block its
    // length and bytes, for the others ammunition, clip ammunition, weapon state, armour, ped
    // byte and the ped block behind a flag. The matrix is rebuilt from the current heading and
    // the position; a whole record also updates the seat reference of the vehicle it names.
    bool ReadSyncPacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteSyncPacket(Corvane3D::CBinaryWriter& writer) override;
    // A ped whose vehicle id names another element that is a vehicle exists exactly where that
    // vehicle is created; otherwise the element rule applies.
    bool CanExistForMachine(const Corvane3D::CNetMachine* machine) const override;
    // Registration: the seat reference that a sync record read before it named is taken now.
    void OnCreated() override;

    // Also sets the current heading and the heading.
    void SetHeading(float heading) override;
    // The heading field, which need not match the matrix.
    float GetHeading() const override;

    // Stores the state, and with a vehicle its id and the seat (without one the vehicle id
    // becomes -1 and the seat stays; with one the vehicle's seat refers to the ped at once), then
    // tells the clients that have the ped (message 101).
    // The ped's syncer first gets every vehicle it lacks, so that the message never names a
    // vehicle it does not have.
    void SetVehicleEnteringState(Corvane3D::CNetObject* vehicle, uint8_t seat, uint8_t state);
    // With a vehicle: in it at that seat (state 3). Without: out of any (state 0, seat 0).
    void WarpIntoVehicle(Corvane3D::CNetObject* vehicle, uint8_t seat);
    // Tells the clients that have the ped (message 129); with `makeCurrent` the weapon and its
    // ammunition (each cut to 16 bits) become the ped's current ones.
    void GiveWeapon(int32_t weapon, int32_t ammunition, bool makeCurrent);
    // Raises "OnPedSpawn" with the ped: every way into the world calls it after registration.
    void OnSpawned();

    // The vehicle the ped sits in: state 3 and a vehicle id that names another element that is a
    // vehicle; null otherwise.
    Corvane3D::CNetObject* GetVehicle() const;
    // The seat field while in a vehicle (state 3 and a vehicle id), else -1.
    int32_t GetSeatInVehicle() const;
    bool IsEnteringVehicle() const;
    bool IsExitingVehicle() const;

    int32_t GetPedType() const { return m_pedType; }
    void SetPedType(int32_t type) { m_pedType = type; }
    float GetCurrentHeading() const { return m_currentHeading; }
    float GetHealth() const { return m_health; }
    void SetHealth(float health) { m_health = health; }
    float GetArmour() const { return m_armour; }
    void SetArmour(float armour) { m_armour = armour; }
    uint8_t GetPedByte() const { return m_pedByte; }
    uint8_t GetVehicleEnteringState() const { return m_vehicleEnteringState; }
    int32_t GetVehicleId() const { return m_vehicleId; }
    uint8_t GetSeat() const { return m_seat; }
    uint16_t GetWeapon() const { return m_weapon; }
    uint16_t GetAmmunition() const { return m_ammunition; }
    uint16_t GetClipAmmunition() const { return m_clipAmmunition; }
    uint8_t GetWeaponState() const { return m_weaponState; }
    bool IsDead() const { return m_dead != 0; }
    void SetDead(bool dead) { m_dead = dead ? 1 : 0; }
    const tRelayBlock& GetPedBlock() const { return m_pedBlock; }

protected:
    // One ped sync record as read, applied only once the whole record was there.
    struct tPedSync {
        int32_t reference = -1;
        Corvane3D::CVector3D position;
        Corvane3D::CVector3D vector;
        Corvane3D::CVector3D velocity;
        float currentHeading = 0.0f;
        float heading = 0.0f;
        float health = 0.0f;
        uint8_t enteringState = 0;
        int32_t vehicleId = -1;
        uint8_t seat = 0;
        uint16_t weapon = 0;
        uint16_t ammunition = 0;
        uint16_t clipAmmunition = 0;
        uint8_t weaponState = 0;
        float armour = 0.0f;
        uint8_t pedByte = 0;
        // The entity block with the game that has one; otherwise the ped block, when flagged.
        bool hasBlock = false;
        tRelayBlock block;
    };

    bool ReadPedSync(Corvane3D::CBinaryReader& reader, tPedSync& sync) const;
    void ApplyPedSync(const tPedSync& sync);
    bool WritePedSync(Corvane3D::CBinaryWriter& writer) const;
    // The element the vehicle id names, when it is a vehicle other than this ped; null otherwise.
    Corvane3D::CNetObject* GetVehicleElement() const;

private:
    // The named vehicle's reference for the ped's seat becomes this ped (seats 0 to 8). Only a
    // registered ped takes a seat: one still being read (an adoption) may yet be dropped.
    void UpdateSeatReference();

    int32_t m_pedType = 0;
    float m_currentHeading = 0.0f;
    float m_heading = 0.0f;
    float m_health = 100.0f;
    float m_armour = 0.0f;
    uint8_t m_pedByte = 0;
    uint8_t m_vehicleEnteringState = VEHICLE_ENTERING_STATE_NONE;
    int32_t m_vehicleId = -1;
    uint8_t m_seat = 0;
    uint16_t m_weapon = 0;
    uint16_t m_ammunition = 0;
    uint16_t m_clipAmmunition = 0;
    uint8_t m_weaponState = 0;
    uint8_t m_dead = 0;
    tRelayBlock m_pedBlock;
};
