// The script side of the game's own multiplayer match: the functions that put clients into a
// match (quickMatch, hostSession, joinSession in namespace "rova") and the client's camera
// interior ("cameraInterior" of the "Client" class).

#include "RovaClient.h"
#include "RovaServer.h"
#include "RovaServerManager.h"

#include "Engine/NativeBinder.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ReflectedNamespace.h"

using namespace Corvane3D;

namespace {

using Manager = PrivateData<CRovaServerManager>;

// The game's client behind a script's client value; null, after an error, for anything else.
CRovaClient* GameClient(CNativeState& state, CNetMachine* machine)
{
    auto* client = dynamic_cast<CRovaClient*>(machine);
    if (!client || client->IsConsole()) {
        state.Error("Client %d is not a game client", machine->GetIndex());
        return nullptr;
    }
    return client;
}

// As GameClient, for what is sent to the client or changes its match: a client that has left
// (or is leaving) is refused too.
CRovaClient* PresentGameClient(CNativeState& state, const CRovaServerManager& manager, CNetMachine* machine)
{
    CRovaClient* client = GameClient(state, machine);
    if (!client || !manager.CheckGameClient(state, client, "The console is not a game client"))
        return nullptr;
    return client;
}

// The match functions exist only for the game that has its own multiplayer mode.
CRovaClient* MatchClient(CNativeState& state, Manager manager, CNetMachine* machine)
{
    if (manager->GetGameId() != 5) {
        state.Error("Rova IV specific function.");
        return nullptr;
    }
    return PresentGameClient(state, *manager, machine);
}

void FunctionQuickMatch(CNativeState& state, Manager manager, CNetMachine* machine, int32_t gameMode, int32_t episode)
{
    if (CRovaClient* client = MatchClient(state, manager, machine))
        client->QuickMatch(gameMode, episode);
}

void FunctionHostSession(CNativeState& state, Manager manager, CNetMachine* machine, int32_t gameMode, int32_t episode)
{
    if (CRovaClient* client = MatchClient(state, manager, machine))
        client->HostSession(gameMode, episode);
}

void FunctionJoinSession(CNativeState& state, Manager manager, CNetMachine* machine, CNetMachine* hostMachine)
{
    CRovaClient* client = MatchClient(state, manager, machine);
    if (!client)
        return;
    if (const CRovaClient* host = PresentGameClient(state, *manager, hostMachine))
        client->JoinSession(*host);
}

int32_t GetCameraInterior(CNativeState& state, MethodThis<CNetMachine> self)
{
    const CRovaClient* client = GameClient(state, self);
    return client ? int32_t(client->GetStateByte()) : 0;
}

void SetCameraInterior(CNativeState& state, Manager manager, MethodThis<CNetMachine> self, int32_t interior)
{
    if (CRovaClient* client = PresentGameClient(state, *manager, self))
        client->SetCameraInterior(uint8_t(interior));
}

} // namespace

void CRovaServerManager::RegisterMatchFunctions(ReflectedNamespace* game)
{
    GetClientClass()->AddProperty(this, "cameraInterior", ARGUMENT_INTEGER, BindNative<GetCameraInterior>,
                                  BindNative<SetCameraInterior>);
    game->RegisterFunction("quickMatch", "xii", BindNative<FunctionQuickMatch>, this);
    game->RegisterFunction("hostSession", "xii", BindNative<FunctionHostSession>, this);
    game->RegisterFunction("joinSession", "xx", BindNative<FunctionJoinSession>, this);
}
