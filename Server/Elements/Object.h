#pragma once
// Objects: physicals placed by scripts. They get no syncer by themselves and send no sync unless
// a script changes their flags.

#include "Elements/Physical.h"

class CServerObject : public CServerPhysical {
public:
    explicit CServerObject(CRovaServerManager* manager);
};
