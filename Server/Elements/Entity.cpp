/*
 * Entities keep orientation and position in one matrix, plus model, interior and local-entity kind
 * as create fields. Create records are read in two steps, ReadEntityCreateFields then
 * ApplyEntityCreateFields, so subclasses such as peds can read their own fields before anything is
 * stored. Sync records carry the matrix ahead of the common sync fields. Model and interior
 * changes reach clients through SendChange, while the matrix, position, rotation and heading
 * setters send nothing. tRelayBlock reads, compares and writes the opaque game bytes.
 */
#include "Elements/Entity.h"

#include "RovaServerManager.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Network/Packet.h"

#include <cmath>
#include <cstring>
#include <numbers>

using namespace Corvane3D;

bool tRelayBlock::operator==(const tRelayBlock& other) const
{
    if (length != other.length)
        return false;
    // Equal lengths are needed. Bytes are compared only when the block holds some, so two blocks
    // with the same oversized length compare equal without looking at bytes.
    return !HoldsBytes() || std::memcmp(bytes.data(), other.bytes.data(), length) == 0;
}

CServerEntity::CServerEntity(CRovaServerManager* manager) : CNetObject(manager)
{
    SetType(ELEMENT_ENTITY);
    SetNetFlag(NETOBJECT_FIND_SYNCER, true);
    SetNetFlag(NETOBJECT_SEND_SYNC, true);
    SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    if (manager) {
        SetStreamInDistance(manager->GetStreamInDistance());
        SetStreamOutDistance(manager->GetStreamOutDistance());
        SetReflectedClass(manager->GetElementClasses().entity);
    }
}

CRovaServerManager* CServerEntity::GetGameManager() const
{
    // Every game element is built with the game manager.
    return static_cast<CRovaServerManager*>(GetManager());
}

int CServerEntity::GetGameId() const
{
    const CRovaServerManager* manager = GetGameManager();
    // Without a manager the game id is 0, which never equals GAME_ID_WITH_ENTITY_BLOCK.
    return manager ? manager->GetGameId() : 0;
}

bool tRelayBlock::Read(CBinaryReader& reader)
{
    uint16_t declared = 0;
    if (!reader.ReadUInt16(declared))
        return false;
    // Example: a declared 2000 is stored as is and reads no bytes, and 0 reads none either; 12
    // reads twelve bytes into the array.
    length = declared;
    return !HoldsBytes() || reader.ReadUInt8(bytes.data(), length);
}

bool tRelayBlock::Write(CBinaryWriter& writer) const
{
    // A zero or oversized length goes out as 0, so at most Capacity bytes are ever written.
    if (!HoldsBytes())
        return writer.WriteUInt16(0);
    return writer.WriteUInt16(length) && writer.WriteUInt8(bytes.data(), length);
}

bool CServerEntity::ReadEntityCreateFields(CBinaryReader& reader, tEntityCreate& fields)
{
    // CNetObject stores the common head as it reads it; the three entity fields land only in
    // `fields`.
    return CNetObject::ReadCreatePacket(reader) && reader.ReadInt32(fields.model) &&
           reader.ReadUInt8(fields.interior) && reader.ReadUInt8(fields.localEntityKind);
}

void CServerEntity::ApplyEntityCreateFields(const tEntityCreate& fields)
{
    m_modelIndex = fields.model;
    m_interior = fields.interior;
    m_localEntityKind = fields.localEntityKind;
}

bool CServerEntity::ReadCreatePacket(CBinaryReader& reader)
{
    tEntityCreate fields;
    if (!ReadEntityCreateFields(reader, fields))
        return false;
    ApplyEntityCreateFields(fields);
    return true;
}

bool CServerEntity::WriteCreatePacket(CBinaryWriter& writer)
{
    return CNetObject::WriteCreatePacket(writer) && writer.WriteInt32(m_modelIndex) && writer.WriteUInt8(m_interior) &&
           writer.WriteUInt8(m_localEntityKind);
}

bool CServerEntity::ReadMatrix(CBinaryReader& reader, CMatrix4x4& matrix)
{
    return reader.ReadSingle(matrix.m, 16);
}

bool CServerEntity::WriteMatrix(CBinaryWriter& writer, const CMatrix4x4& matrix)
{
    return writer.WriteSingle(matrix.m, 16);
}

bool CServerEntity::ReadSyncPacket(CBinaryReader& reader)
{
    CMatrix4x4 matrix;
    // The matrix comes before the common sync fields and is stored only when both were read.
    if (!ReadMatrix(reader, matrix) || !CNetObject::ReadSyncPacket(reader))
        return false;
    m_matrix = matrix;
    return true;
}

bool CServerEntity::WriteSyncPacket(CBinaryWriter& writer)
{
    return WriteMatrix(writer, m_matrix) && CNetObject::WriteSyncPacket(writer);
}

bool CServerEntity::SetPosition(const CVector3D& position)
{
    m_matrix.SetTranslation(position);
    return true;
}

bool CServerEntity::GetPosition(CVector3D& position) const
{
    position = m_matrix.GetTranslation();
    return true;
}

bool CServerEntity::SetRotation(const CVector3D& rotation)
{
    // The translation is saved and put back around SetRotate, so the position stays whatever
    // SetRotate does to the fourth row.
    const CVector3D position = m_matrix.GetTranslation();
    m_matrix.SetRotate(rotation);
    m_matrix.SetTranslation(position);
    return true;
}

bool CServerEntity::GetRotation(CVector3D& rotation) const
{
    rotation = AnglesOf(m_matrix);
    return true;
}

CVector3D CServerEntity::AnglesOf(const CMatrix4x4& matrix)
{
    const float m11 = matrix.m[0], m12 = matrix.m[1], m13 = matrix.m[2];
    const float m21 = matrix.m[4], m22 = matrix.m[5], m23 = matrix.m[6];
    const float m31 = matrix.m[8], m32 = matrix.m[9], m33 = matrix.m[10];
    float x, y, z, w;
    // The rotation rows become a quaternion, and each branch divides by whichever of w, x, y or z
    // is largest, keeping s away from zero. Example: the identity has trace 3, so s = 2, w = 1 and
    // x = y = z = 0, giving angles (0, 0, 0).
    const float trace = m11 + m22 + m33;
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f);
        const float k = 0.5f / s;
        w = s / 2.0f;
        x = (m23 - m32) * k;
        y = (m31 - m13) * k;
        z = (m12 - m21) * k;
    } else if (m11 >= m22 && m11 >= m33) {
        const float s = std::sqrt(1.0f + m11 - m22 - m33);
        const float k = 0.5f / s;
        x = s / 2.0f;
        y = (m12 + m21) * k;
        z = (m13 + m31) * k;
        w = (m23 - m32) * k;
    } else if (m22 > m33) {
        const float s = std::sqrt(1.0f + m22 - m11 - m33);
        const float k = 0.5f / s;
        y = s / 2.0f;
        x = (m21 + m12) * k;
        z = (m32 + m23) * k;
        w = (m31 - m13) * k;
    } else {
        const float s = std::sqrt(1.0f + m33 - m11 - m22);
        const float k = 0.5f / s;
        z = s / 2.0f;
        x = (m31 + m13) * k;
        y = (m32 + m23) * k;
        w = (m12 - m21) * k;
    }
    CVector3D angles;
    angles.x = std::atan2(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y));
    const float v = 2.0f * (w * y - z * x);
    // Rounding can push v just past ±1, where asin is undefined; the angle is then pi/2 with v's
    // sign.
    angles.y = std::fabs(v) >= 1.0f ? std::copysign(std::numbers::pi_v<float> / 2.0f, v) : std::asin(v);
    angles.z = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
    return angles;
}

void CServerEntity::SetHeading(float heading)
{
    const CVector3D position = m_matrix.GetTranslation();
    m_matrix.SetRotateZ(heading);
    m_matrix.SetTranslation(position);
}

float CServerEntity::GetHeading() const
{
    // Only the first row's first two entries are used, so any pitch or roll in the matrix is
    // ignored.
    return std::atan2(m_matrix.m[1], m_matrix.m[0]);
}

void CServerEntity::SendChange(uint32_t id, const std::function<void(CBinaryWriter&)>& fields)
{
    // Callers store the field before calling, so an unregistered entity still keeps the new value
    // and writes it in its create record.
    if (!IsRegistered() || !GetManager())
        return;
    Packet packet(id);
    CBinaryWriter writer(&packet);
    // The element id always leads, so every change message starts with the Int32 id.
    writer.WriteInt32(GetId());
    fields(writer);
    GetManager()->SendObjectRelatedPacket(packet, this);
}

void CServerEntity::SetModelIndex(int32_t model)
{
    m_modelIndex = model;
    // SendChange runs the lambda before returning, so capturing `model` by reference is enough.
    SendChange(MESSAGE_ELEMENT_MODEL, [&](CBinaryWriter& writer) { writer.WriteInt32(model); });
}

void CServerEntity::SetInterior(uint8_t interior)
{
    m_interior = interior;
    SendChange(MESSAGE_ELEMENT_INTERIOR, [&](CBinaryWriter& writer) { writer.WriteUInt8(interior); });
}
