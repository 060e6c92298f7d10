/*
 * Keeps a marker's position and radius in fields. Both reach clients only through the create
 * record, after the common head, because sync sending is off and SetPosition sends nothing.
 */
#include "Elements/Marker.h"

#include "RovaServerManager.h"

#include "Engine/CorvaneStream.h"

using namespace Corvane3D;

CServerMarker::CServerMarker(CRovaServerManager* manager) : CNetObject(manager)
{
    SetType(ELEMENT_MARKER);
    SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    SetNetFlag(NETOBJECT_SEND_SYNC, false);
    SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    if (manager) {
        SetStreamInDistance(manager->GetStreamInDistance());
        SetStreamOutDistance(manager->GetStreamOutDistance());
        SetReflectedClass(manager->GetElementClasses().marker);
    }
}

bool CServerMarker::SetPosition(const CVector3D& position)
{
    m_position = position;
    return true;
}

bool CServerMarker::GetPosition(CVector3D& position) const
{
    position = m_position;
    return true;
}

bool CServerMarker::ReadCreatePacket(CBinaryReader& reader)
{
    CVector3D position;
    float radius = 0.0f;
    // Position and radius are stored only when both were read, so a short record keeps the old
    // ones.
    if (!CNetObject::ReadCreatePacket(reader) || !reader.ReadVector3D(position) || !reader.ReadSingle(radius))
        return false;
    m_position = position;
    m_radius = radius;
    return true;
}

bool CServerMarker::WriteCreatePacket(CBinaryWriter& writer)
{
    return CNetObject::WriteCreatePacket(writer) && writer.WriteVector3D(m_position) && writer.WriteSingle(m_radius);
}
