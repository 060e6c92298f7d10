#include "Dummy.h"

using namespace Corvane3D;

CServerDummy::CServerDummy(CNetObjectMgr* manager, float streamInDistance, float streamOutDistance)
    : CNetObject(manager)
{
    SetType(ELEMENT_DUMMY);
    SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    SetNetFlag(NETOBJECT_SEND_SYNC, false);
    SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    SetStreamInDistance(streamInDistance);
    SetStreamOutDistance(streamOutDistance);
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
