/*
 * Reads and writes a physical's sync record: matrix, velocity and turn velocity, then the base net
 * object's fields.
 */
#include "Elements/Physical.h"

#include "RovaServerManager.h"

#include "Engine/CorvaneStream.h"

using namespace Corvane3D;

CServerPhysical::CServerPhysical(CRovaServerManager* manager) : CServerEntity(manager)
{
    // Derived constructors run later and set their own type and class over these.
    SetType(ELEMENT_PHYSICAL);
    if (manager)
        SetReflectedClass(manager->GetElementClasses().physical);
}

bool CServerPhysical::ReadSyncPacket(CBinaryReader& reader)
{
    // Read into locals and stored only after the base fields were read too, so a short record
    // changes nothing.
    CMatrix4x4 matrix;
    CVector3D velocity;
    CVector3D turnVelocity;
    if (!ReadMatrix(reader, matrix) || !reader.ReadVector3D(velocity) || !reader.ReadVector3D(turnVelocity) ||
        !CNetObject::ReadSyncPacket(reader))
        return false;
    SetMatrix(matrix);
    m_velocity = velocity;
    m_turnVelocity = turnVelocity;
    return true;
}

bool CServerPhysical::WriteSyncPacket(CBinaryWriter& writer)
{
    return WriteMatrix(writer, GetMatrix()) && writer.WriteVector3D(m_velocity) && writer.WriteVector3D(m_turnVelocity) &&
           CNetObject::WriteSyncPacket(writer);
}
