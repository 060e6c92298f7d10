/*
 * Carries the vehicle element's wire formats and seat logic: it packs and unpacks the damage
 * state, reads and writes the create and sync records, and confirms seat references against what
 * each ped reports. Record readers stage fields in locals or a copy and store them only once the
 * whole record was read. Whether a sync record carries the extra flag, extra word and damage state
 * depends on the game id, and the reader and writer check it the same way. Removal takes out or
 * destroys the seated peds first. Colour, lock, engine and repair changes go to clients through
 * SendChange with small payloads.
 */
#include "Elements/Vehicle.h"

#include "RovaServer.h"
#include "RovaServerManager.h"

#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"

#include <cstdlib>
#include <vector>

using namespace Corvane3D;

namespace {

// Damage modes: mode 1 carries every item, mode 2 two of the further states, 0 and 3 nothing.
constexpr uint8_t DamageModeFull = 1;
constexpr uint8_t DamageModePartial = 2;
// Mask for the two-bit items and for the mode in the low two bits of the first byte.
constexpr uint8_t TwoBits = 0x3;

} // namespace

// ---- Damage state ----

bool tVehicleDamage::Write(CBinaryWriter& writer) const
{
    // Only the low two bits choose the mode, so an item value of 5 writes as mode 1.
    const uint8_t mode = items[Mode] & TwoBits;
    bool written;
    if (mode == DamageModeFull) {
        // Full mode fills a 32-bit word: the mode in bits 0–1, six doors at two bits each from bit
        // 2, four lights at one bit each from bit 14, and seven panels at two bits each from bit
        // 18. The four further items make a fifth byte. For example, mode 1 with door 0 at 3 and
        // light 0 at 1 gives 1 | 3 << 2 | 1 << 14 = 0x400D, sent as 0D 40 00 00.
        uint32_t word = mode;
        for (size_t i = 0; i < DoorCount; ++i)
            word |= uint32_t(items[FirstDoor + i] & TwoBits) << (2 * (i + 1));
        for (size_t i = 0; i < LightCount; ++i)
            word |= uint32_t(items[FirstLight + i] & 1) << (14 + i);
        for (size_t i = 0; i < PanelCount; ++i)
            word |= uint32_t(items[FirstPanel + i] & TwoBits) << (18 + 2 * i);
        uint8_t further = 0;
        for (size_t i = 0; i < FurtherCount; ++i)
            further |= uint8_t((items[FirstFurther + i] & TwoBits) << (2 * i));
        // Least significant byte first, whatever the host's order.
        written = writer.WriteUInt8(uint8_t(word)) && writer.WriteUInt8(uint8_t(word >> 8)) &&
                  writer.WriteUInt8(uint8_t(word >> 16)) && writer.WriteUInt8(uint8_t(word >> 24)) &&
                  writer.WriteUInt8(further);
    } else if (mode == DamageModePartial) {
        // Partial mode sends one byte, with the first two further items in bits 2–3 and 4–5;
        // further items 2 and 1 give 2 | 8 | 16 = 26.
        written = writer.WriteUInt8(uint8_t(mode | (items[FirstFurther] & TwoBits) << 2 |
                                            (items[FirstFurther + 1] & TwoBits) << 4));
    } else {
        // Modes 0 and 3 send the mode alone, with no item data.
        written = writer.WriteUInt8(mode);
    }
    if (!written || !writer.WriteUInt8(items[Flags]))
        return false;
    // The pair follows only when bit 0 of the flags is set, and Read applies the same test.
    return (items[Flags] & FlagPair) == 0 || (writer.WriteInt32(pair[0]) && writer.WriteInt32(pair[1]));
}

bool tVehicleDamage::Read(CBinaryReader& reader)
{
    // Works on a copy that is assigned back only at the end.
    tVehicleDamage read = *this;
    uint8_t first = 0;
    if (!reader.ReadUInt8(first))
        return false;
    const uint8_t mode = first & TwoBits;
    read.items[Mode] = mode;
    if (mode == DamageModeFull) {
        uint8_t rest[4] = {};
        if (!reader.ReadUInt8(rest, 4))
            return false;
        // The first byte is the word's lowest byte, so the mode bits and the door bits in it come
        // back as they were written.
        const uint32_t word = uint32_t(first) | uint32_t(rest[0]) << 8 | uint32_t(rest[1]) << 16 | uint32_t(rest[2]) << 24;
        for (size_t i = 0; i < DoorCount; ++i)
            read.items[FirstDoor + i] = uint8_t(word >> (2 * (i + 1))) & TwoBits;
        for (size_t i = 0; i < LightCount; ++i)
            read.items[FirstLight + i] = uint8_t(word >> (14 + i)) & 1;
        for (size_t i = 0; i < PanelCount; ++i)
            read.items[FirstPanel + i] = uint8_t(word >> (18 + 2 * i)) & TwoBits;
        for (size_t i = 0; i < FurtherCount; ++i)
            read.items[FirstFurther + i] = uint8_t(rest[3] >> (2 * i)) & TwoBits;
    } else if (mode == DamageModePartial) {
        read.items[FirstFurther] = (first >> 2) & TwoBits;
        read.items[FirstFurther + 1] = (first >> 4) & TwoBits;
    }
    if (!reader.ReadUInt8(read.items[Flags]))
        return false;
    if ((read.items[Flags] & FlagPair) != 0 && !reader.ReadInt32(read.pair.data(), read.pair.size()))
        return false;
    *this = read;
    return true;
}

// ---- Vehicle ----

CServerVehicle::CServerVehicle(CRovaServerManager* manager) : CServerPhysical(manager)
{
    // Overwrites the type and class that the physical's constructor set.
    SetType(ELEMENT_VEHICLE);
    if (manager)
        SetReflectedClass(manager->GetElementClasses().vehicle);
}

bool CServerVehicle::ReadVehicleCreateFields(CBinaryReader& reader, tVehicleCreate& fields)
{
    uint32_t flags = 0;
    if (!ReadEntityCreateFields(reader, fields.entity) || !reader.ReadUInt32(flags) ||
        !reader.ReadUInt8(fields.lockedStatus))
        return false;
    // A status no script could set is no status a client may bring either.
    if (fields.lockedStatus > HighestLockedStatus)
        return false;
    // Bits beyond the three known ones are ignored.
    fields.strongGrip = (flags & CreateFlagStrongGrip) != 0;
    fields.rgbMode = (flags & CreateFlagRGB) != 0;
    fields.engine = (flags & CreateFlagEngine) != 0;
    // Only the colour set named by the mode is in the record; the other set in fields keeps its
    // default.
    if (fields.rgbMode)
        return reader.ReadUInt32(fields.rgbColours.data(), fields.rgbColours.size());
    return reader.ReadUInt8(fields.colours.data(), fields.colours.size());
}

void CServerVehicle::ApplyVehicleCreateFields(const tVehicleCreate& fields)
{
    ApplyEntityCreateFields(fields.entity);
    m_strongGrip = fields.strongGrip;
    m_rgbMode = fields.rgbMode;
    m_engine = fields.engine;
    m_lockedStatus = fields.lockedStatus;
    // The vehicle's other colour set is left as it was.
    if (fields.rgbMode)
        m_rgbColours = fields.rgbColours;
    else
        m_colours = fields.colours;
}

bool CServerVehicle::ReadCreatePacket(CBinaryReader& reader)
{
    tVehicleCreate fields;
    // Fields go into a local and are stored only once all were read; the train uses the same two
    // helpers with its own bytes after them.
    if (!ReadVehicleCreateFields(reader, fields))
        return false;
    ApplyVehicleCreateFields(fields);
    return true;
}

bool CServerVehicle::WriteCreatePacket(CBinaryWriter& writer)
{
    uint32_t flags = 0;
    if (m_strongGrip)
        flags |= CreateFlagStrongGrip;
    if (m_rgbMode)
        flags |= CreateFlagRGB;
    if (m_engine)
        flags |= CreateFlagEngine;
    if (!CServerEntity::WriteCreatePacket(writer) || !writer.WriteUInt32(flags) || !writer.WriteUInt8(m_lockedStatus))
        return false;
    if (m_rgbMode)
        return writer.WriteUInt32(m_rgbColours.data(), m_rgbColours.size());
    return writer.WriteUInt8(m_colours.data(), m_colours.size());
}

bool CServerVehicle::ReadSyncPacket(CBinaryReader& reader)
{
    CMatrix4x4 matrix;
    CVector3D velocity;
    CVector3D turnVelocity;
    uint32_t flags = 0;
    float health = 0.0f;
    std::array<float, 3> reals{};
    if (!ReadMatrix(reader, matrix) || !reader.ReadVector3D(velocity) || !reader.ReadVector3D(turnVelocity) ||
        !reader.ReadUInt32(flags) || !reader.ReadSingle(health) || !reader.ReadSingle(reals.data(), reals.size()))
        return false;
    // The game with the entity block has no extra flag, extra word or damage state in its records,
    // and the writer checks the game id the same way.
    const bool full = GetGameId() != GAME_ID_WITH_ENTITY_BLOCK;
    uint8_t extraFlag = 0;
    uint32_t extraWord = 0;
    // Damage is read onto a copy of the current state, so items its mode does not carry keep their
    // values.
    tVehicleDamage damage = m_damage;
    if (full && (!reader.ReadUInt8(extraFlag) || !reader.ReadUInt32(extraWord) || !damage.Read(reader)))
        return false;
    // Nothing is stored until the base net object's fields were read as well, so a short record
    // changes nothing.
    if (!CNetObject::ReadSyncPacket(reader))
        return false;
    SetMatrix(matrix);
    SetVelocity(velocity);
    SetTurnVelocity(turnVelocity);
    m_vehicleFlag = (flags & SyncFlagVehicle) != 0;
    m_health = health;
    m_reals = reals;
    if (full) {
        // Any non-zero byte counts as set.
        m_extraFlag = extraFlag != 0;
        m_extraWord = extraWord;
        m_damage = damage;
    }
    return true;
}

bool CServerVehicle::WriteSyncPacket(CBinaryWriter& writer)
{
    if (!WriteMatrix(writer, GetMatrix()) || !writer.WriteVector3D(GetVelocity()) ||
        !writer.WriteVector3D(GetTurnVelocity()) || !writer.WriteUInt32(m_vehicleFlag ? SyncFlagVehicle : 0) ||
        !writer.WriteSingle(m_health) || !writer.WriteSingle(m_reals.data(), m_reals.size()))
        return false;
    if (GetGameId() != GAME_ID_WITH_ENTITY_BLOCK &&
        (!writer.WriteUInt8(m_extraFlag ? 1 : 0) || !writer.WriteUInt32(m_extraWord) || !m_damage.Write(writer)))
        return false;
    return CNetObject::WriteSyncPacket(writer);
}

bool CServerVehicle::CanSendSync() const
{
    return HasOccupant() && CServerPhysical::CanSendSync();
}

bool CServerVehicle::CanSendSync(const CNetMachine* machine) const
{
    return HasOccupant() && CServerPhysical::CanSendSync(machine);
}

CServerPed* CServerVehicle::GetOccupantReference(uint8_t seat) const
{
    // Seats outside the array give null rather than indexing past it.
    return seat < SeatCount ? m_occupants[seat].Get() : nullptr;
}

void CServerVehicle::SetOccupantReference(uint8_t seat, CServerPed* ped)
{
    // An out-of-range seat is ignored.
    if (seat < SeatCount)
        m_occupants[seat] = ped;
}

CServerPed* CServerVehicle::GetOccupant(int32_t seat) const
{
    if (seat < 0 || seat >= int32_t(SeatCount))
        return nullptr;
    CServerPed* ped = m_occupants[size_t(seat)].Get();
    // The reference stays as the ped's last sync left it; only the ped's own word counts.
    if (!ped || IsLocal() || ped->GetVehicleId() != GetId() || ped->GetSeat() != seat)
        return nullptr;
    return ped;
}

bool CServerVehicle::HasOccupant() const
{
    // Stops at the first seat with a confirmed occupant.
    for (int32_t seat = 0; seat < int32_t(SeatCount); ++seat) {
        if (GetOccupant(seat))
            return true;
    }
    return false;
}

void CServerVehicle::Remove()
{
    CNetObjectMgr* manager = GetManager();
    // A local vehicle, or one with no manager, goes straight to the base removal.
    if (manager && !IsLocal()) {
        // Held: a destroy handler may destroy other peds of the list.
        std::vector<Strong<CServerPed>> seated;
        // Peds in any entering state other than fully in the vehicle are left alone.
        for (CNetObject* element : manager->GetElementsByType(ELEMENT_PED)) {
            auto* ped = dynamic_cast<CServerPed*>(element);
            if (ped && ped->GetVehicleId() == GetId() &&
                ped->GetVehicleEnteringState() == VEHICLE_ENTERING_STATE_IN_VEHICLE)
                seated.emplace_back(ped);
        }
        for (const Strong<CServerPed>& ped : seated) {
            // Skips peds that were unregistered or began deleting after the list was built, such
            // as through an earlier destroy's handler.
            if (!ped->IsRegistered() || ped->IsDeleting())
                continue;
            // A ped that a client made and nobody else answers for goes with its vehicle.
            if (ped->IsType(ELEMENT_PLAYER) || ped->GetResource())
                ped->SetVehicleEnteringState(nullptr, 0, VEHICLE_ENTERING_STATE_NONE);
            else
                manager->DestroyObject(ped, true, false);
        }
    }
    CServerPhysical::Remove();
}

void CServerVehicle::SetModelIndex(int32_t model)
{
    CServerPhysical::SetModelIndex(model);
    // Runs after the base call so that the colours are looked up for the new model.
    RandomiseColours();
}

void CServerVehicle::RandomiseColours()
{
    CRovaServerManager* manager = GetGameManager();
    CRovaServer* server = manager ? manager->GetGameServer() : nullptr;
    const CVehicleColours::tDefinitions* definitions =
        server ? &server->GetVehicleColours().FindDefinitions(uint32_t(GetModelIndex())) : nullptr;
    // Also reached with no manager or no server, which warns in the same way.
    if (!definitions || definitions->empty()) {
        Say(LOG_WARN, "Cannot randomise car colour %d!", GetModelIndex());
        return;
    }
    // Two draws, so that the pick reaches past RAND_MAX on tables that long.
    const uint32_t n = 2u * uint32_t(std::rand()) + uint32_t(std::rand()) % 2u;
    const CVehicleColourDefinition& definition = (*definitions)[n % definitions->size()];
    if (definition.m_bRGB) {
        SetRGBColours({uint32_t(definition.m_iColours[0]), uint32_t(definition.m_iColours[1]),
                       uint32_t(definition.m_iColours[2]), uint32_t(definition.m_iColours[3])});
    } else {
        // Palette values are cut to their low byte.
        SetColours({uint8_t(definition.m_iColours[0]), uint8_t(definition.m_iColours[1]),
                    uint8_t(definition.m_iColours[2]), uint8_t(definition.m_iColours[3])});
    }
}

void CServerVehicle::SetColours(const std::array<uint8_t, 4>& colours)
{
    m_colours = colours;
    m_rgbMode = false;
}

void CServerVehicle::SetRGBColours(const std::array<uint32_t, 4>& colours)
{
    m_rgbColours = colours;
    m_rgbMode = true;
}

void CServerVehicle::ApplyColourChanges()
{
    // Payload: a UInt8 mode, 1 for RGB, then four UInt32 or four UInt8 colours.
    SendChange(MESSAGE_VEHICLE_COLOURS, [&](CBinaryWriter& writer) {
        writer.WriteUInt8(m_rgbMode ? 1 : 0);
        if (m_rgbMode)
            writer.WriteUInt32(m_rgbColours.data(), m_rgbColours.size());
        else
            writer.WriteUInt8(m_colours.data(), m_colours.size());
    });
}

void CServerVehicle::Fix()
{
    m_health = FullHealth;
    // The message has an empty payload.
    SendChange(MESSAGE_VEHICLE_FIX, [](CBinaryWriter&) {});
}

void CServerVehicle::SetDoorsLocked(uint8_t status)
{
    // An unchanged status sends nothing.
    if (status == m_lockedStatus)
        return;
    m_lockedStatus = status;
    SendChange(MESSAGE_VEHICLE_LOCK, [&](CBinaryWriter& writer) { writer.WriteUInt8(status); });
}

void CServerVehicle::SetEngine(bool on)
{
    // As with the lock, an unchanged state sends nothing.
    if (on == m_engine)
        return;
    m_engine = on;
    SendChange(MESSAGE_VEHICLE_ENGINE, [&](CBinaryWriter& writer) { writer.WriteUInt8(on ? 1 : 0); });
}
