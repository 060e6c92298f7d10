/*
 * Creates an object: a physical with the object type and class, with syncer search and sync
 * sending switched off.
 */
#include "Elements/Object.h"

#include "RovaServerManager.h"

using namespace Corvane3D;

CServerObject::CServerObject(CRovaServerManager* manager) : CServerPhysical(manager)
{
    SetType(ELEMENT_OBJECT);
    SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    SetNetFlag(NETOBJECT_SEND_SYNC, false);
    if (manager)
        SetReflectedClass(manager->GetElementClasses().object);
}
