#include "RovaServerManager.h"

#include "RovaClient.h"
#include "RovaServer.h"
#include "Elements/Dummy.h"

#include "Engine/CorvaneNative.h"
#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"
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

// A dummy at the position, owned by the calling resource and registered; null when it cannot be.
CNetObject* FunctionCreateDummyElement(CNativeState& state, PrivateData<CRovaServerManager> manager, CVector3D position)
{
    Strong<CNetObject> dummy = manager->Create(ELEMENT_DUMMY);
    if (!dummy)
        return nullptr;
    dummy->SetPosition(position);
    dummy->SetResource(state.GetResource());
    if (!manager->RegisterNetObject(dummy))
        return nullptr;
    return dummy.Get();
}

} // namespace

CRovaServerManager::CRovaServerManager(CRovaServer* server) : CServerManager(server), m_pGameServer(server)
{
    RegisterFunctions();
}

Strong<CNetObject> CRovaServerManager::Create(int32_t type)
{
    const CServerSettings& settings = m_pGameServer->GetSettings();
    switch (type) {
    case ELEMENT_DUMMY:
        return MakeStrong<CServerDummy>(this, settings.m_streamInDistance, settings.m_streamOutDistance);
    default:
        return nullptr;
    }
}

void CRovaServerManager::RegisterFunctions()
{
    GetClientClass()->AddProperty(this, "trainers", ARGUMENT_BOOLEAN, GetTrainers, SetTrainers);

    ReflectedNamespace* game = GetScripting()->GetGlobal()->AddNamespace("rova");
    if (!game->GetAlias())
        game->SetAlias("game");
    game->RegisterFunction("createDummyElement", "v", BindNative<FunctionCreateDummyElement>, this);
}
