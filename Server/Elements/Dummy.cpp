/*
 * Creates a dummy that streams by distance but has no syncer and sends no sync. Its position lives
 * only in the field that its two accessors share.
 */
#include "Elements/Dummy.h"

#include "RovaServerManager.h"

using namespace Corvane3D;

CServerDummy::CServerDummy(CRovaServerManager* manager) : CNetObject(manager)
{
    SetType(ELEMENT_DUMMY);
    SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    SetNetFlag(NETOBJECT_SEND_SYNC, false);
    SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    if (manager) {
        SetStreamInDistance(manager->GetStreamInDistance());
        SetStreamOutDistance(manager->GetStreamOutDistance());
        SetReflectedClass(manager->GetElementClasses().dummy);
    }
}

bool CServerDummy::SetPosition(const CVector3D& position)
{
    m_position = position;
    return true;
}

bool CServerDummy::GetPosition(CVector3D& position) const
{
    position = m_position;
    return true;
}
