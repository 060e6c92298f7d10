/*
 * Creates a building: an entity with the building type and class, no syncer search and no sync
 * sending, still streamed by distance.
 */
#include "Elements/Building.h"

#include "RovaServerManager.h"

using namespace Corvane3D;

CServerBuilding::CServerBuilding(CRovaServerManager* manager) : CServerEntity(manager)
{
    SetType(ELEMENT_BUILDING);
    SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    SetNetFlag(NETOBJECT_SEND_SYNC, false);
    if (manager)
        SetReflectedClass(manager->GetElementClasses().building);
}
