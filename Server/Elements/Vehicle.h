#pragma once
// Vehicles: physicals that peds sit in. A vehicle keeps its health, colours, lock, engine and
// damage state and refers to the peds in its nine seats; it is synced by whoever syncs its driver.
// Trains (Train.h) build on it.

#include "Elements/Physical.h"
#include "Elements/VehicleSeats.h"

#include "Elements/Ped.h"

#include "Engine/CorvaneReference.h"

#include <array>
#include <cstdint>


// The vehicle's damage state: one byte per item, packed on the wire by the damage mode in byte 0.
struct tVehicleDamage {
    static constexpr size_t Size = 23;
    // Byte offsets of the items.
    static constexpr size_t Mode = 0;
    static constexpr size_t FirstDoor = 1;
    static constexpr size_t DoorCount = 6;
    static constexpr size_t FirstLight = 7;
    static constexpr size_t LightCount = 4;
    static constexpr size_t FirstPanel = 11;
    static constexpr size_t PanelCount = 7;
    static constexpr size_t FirstFurther = 18;
    static constexpr size_t FurtherCount = 4;
    static constexpr size_t Flags = 22;
    // Bit 0 of the flags: the damage pair follows them.
    static constexpr uint8_t FlagPair = 1 << 0;

    std::array<uint8_t, Size> items{};
    std::array<int32_t, 2> pair{};

    bool operator==(const tVehicleDamage&) const = default;

    // The packed block, the flags byte and, when flagged, the pair.
    bool Write(Corvane3D::CBinaryWriter& writer) const;
    // The same fields; the items the mode does not carry keep their values, and every item is
    // masked to its width. Nothing changes unless the whole of it was there.
    bool Read(Corvane3D::CBinaryReader& reader);
};

class CServerVehicle : public CServerPhysical, public IVehicleSeats {
public:
    static constexpr float FullHealth = 1000.0f;
    static constexpr uint8_t HighestLockedStatus = 6;
    // Statuses above this read as locked.
    static constexpr uint8_t UnlockedStatus = 1;
    static constexpr uint8_t LockedStatus = 2;

    explicit CServerVehicle(CRovaServerManager* manager);

    // Create record: the entity's fields, then UInt32 flags (bit 0 strong grip, bit 1 RGB mode,
    // bit 2 engine), UInt8 locked status, and four UInt32 RGB colours or four UInt8 palette
    // colours by the mode. A locked status above 6 refuses the record.
    bool ReadCreatePacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteCreatePacket(Corvane3D::CBinaryWriter& writer) override;
    // Sync record: the physical's fields, UInt32 flag word (bit 0 the vehicle flag), Single health,
    // three Singles; then, except for the game with the entity block, UInt8 extra flag, UInt32
    // extra word and the damage state.
    bool ReadSyncPacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteSyncPacket(Corvane3D::CBinaryWriter& writer) override;
    // An empty vehicle sends no sync: it rests on clients as last synced.
    bool CanSendSync() const override;
    bool CanSendSync(const Corvane3D::CNetMachine* machine) const override;
    // Takes out (message 101) the players and resource peds sitting in it and destroys the other
    // peds sitting in it, then leaves the registry as every element does.
    void Remove() override;
    // Also picks random colours for the model; nothing tells clients about the colours.
    void SetModelIndex(int32_t model) override;

    // IVehicleSeats.
    CServerPed* GetOccupantReference(uint8_t seat) const override;
    void SetOccupantReference(uint8_t seat, CServerPed* ped) override;
    // The ped in the seat, trusted only when the ped itself says it sits in this vehicle in that
    // seat; null for seats outside 0 to 8.
    CServerPed* GetOccupant(int32_t seat) const;
    bool HasOccupant() const;

    // One of the model's colour combinations from the game's colour table; warns and changes
    // nothing when the model has none.
    void RandomiseColours();
    // Tells the clients that have the vehicle its colours (message 117).
    void ApplyColourChanges();
    // Health back to full (message 118); the damage stays.
    void Fix();
    // Stores a different status and sends it (message 119).
    void SetDoorsLocked(uint8_t status);
    // Stores a different engine state and sends it (message 120).
    void SetEngine(bool on);

    float GetHealth() const { return m_health; }
    void SetHealth(float health) { m_health = health; }
    const std::array<float, 3>& GetVehicleReals() const { return m_reals; }
    bool GetVehicleFlag() const { return m_vehicleFlag; }
    bool GetStrongGrip() const { return m_strongGrip; }
    void SetStrongGrip(bool strongGrip) { m_strongGrip = strongGrip; }
    bool GetEngine() const { return m_engine; }
    uint8_t GetVehicleSwitch() const { return m_vehicleSwitch; }
    void SetVehicleSwitch(uint8_t value) { m_vehicleSwitch = value; }
    uint8_t GetLockedStatus() const { return m_lockedStatus; }
    bool IsLocked() const { return m_lockedStatus > UnlockedStatus; }

    bool IsRGBMode() const { return m_rgbMode; }
    // Palette colours 0 to 3 (the scripts' colour1 to colour4).
    uint8_t GetColour(size_t index) const { return index < 4 ? m_colours[index] : 0; }
    const std::array<uint8_t, 4>& GetColours() const { return m_colours; }
    const std::array<uint32_t, 4>& GetRGBColours() const { return m_rgbColours; }
    // Store the colours and the mode they make; nothing is sent.
    void SetColours(const std::array<uint8_t, 4>& colours);
    void SetRGBColours(const std::array<uint32_t, 4>& colours);

    bool GetExtraFlag() const { return m_extraFlag; }
    uint32_t GetExtraWord() const { return m_extraWord; }
    const tVehicleDamage& GetDamage() const { return m_damage; }

protected:
    // The vehicle's create fields, read after the entity's and stored by the caller once its own
    // fields were read too.
    struct tVehicleCreate {
        tEntityCreate entity;
        bool strongGrip = false;
        bool rgbMode = false;
        bool engine = false;
        uint8_t lockedStatus = UnlockedStatus;
        std::array<uint8_t, 4> colours{};
        std::array<uint32_t, 4> rgbColours{};
    };
    bool ReadVehicleCreateFields(Corvane3D::CBinaryReader& reader, tVehicleCreate& fields);
    void ApplyVehicleCreateFields(const tVehicleCreate& fields);

private:
    // Flag bits of the create record.
    static constexpr uint32_t CreateFlagStrongGrip = 1 << 0;
    static constexpr uint32_t CreateFlagRGB = 1 << 1;
    static constexpr uint32_t CreateFlagEngine = 1 << 2;
    static constexpr uint32_t SyncFlagVehicle = 1 << 0;

    float m_health = FullHealth;
    std::array<float, 3> m_reals{};
    bool m_vehicleFlag = false;
    bool m_strongGrip = false;
    bool m_engine = false;
    uint8_t m_vehicleSwitch = 0;
    std::array<uint8_t, 4> m_colours{};
    bool m_rgbMode = false;
    std::array<uint32_t, 4> m_rgbColours{};
    uint8_t m_lockedStatus = UnlockedStatus;
    bool m_extraFlag = false;
    uint32_t m_extraWord = 0;
    tVehicleDamage m_damage;
    // Weak: a seat does not keep its ped alive.
    std::array<Corvane3D::Weak<CServerPed>, SeatCount> m_occupants;
};
