#include "RovaServerManager.h"

#include "RovaClient.h"
#include "RovaServer.h"

#include "Engine/CorvaneNative.h"
#include "Engine/ReflectedClass.h"

using namespace Corvane3D;

namespace {

CRovaServerManager* Manager(void* privateData)
{
    return static_cast<CRovaServerManager*>(privateData);
}

bool GetTrainers(CNativeState* state, int, void* privateData)
{
    CRovaClient* client;
    if (!state->GetThis(Manager(privateData)->GetClientClass(), client))
        return false;
    state->ReturnBoolean(client->GetTrainers());
    return true;
}

bool SetTrainers(CNativeState* state, int, void* privateData)
{
    CRovaClient* client;
    bool trainers = false;
    if (!state->GetThis(Manager(privateData)->GetClientClass(), client) || !state->CheckBoolean(0, trainers))
        return false;
    client->SetTrainers(trainers);
    return true;
}

} // namespace

CRovaServerManager::CRovaServerManager(CRovaServer* server) : CServerManager(server), m_pGameServer(server)
{
    RegisterFunctions();
}

void CRovaServerManager::RegisterFunctions()
{
    GetClientClass()->AddProperty(this, "trainers", ARGUMENT_BOOLEAN, GetTrainers, SetTrainers);
}
