#pragma once
// Buildings: entities that never move by themselves. Like objects they get no syncer and send no
// sync unless a script changes their flags.

#include "Elements/Entity.h"

class CServerBuilding : public CServerEntity {
public:
    explicit CServerBuilding(CRovaServerManager* manager);
};
