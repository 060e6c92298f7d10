/*
 * Gives the game's element manager its script side and its element factory. It adds the "trainers"
 * property to the client class, registers the "rova" namespace and its functions, and builds new
 * elements from a fixed table of types. It also checks whether a client is still present and
 * whether entities stand near a position. The hosting settings are read from the server on every
 * call, so changes made after a parse are seen.
 */
#include "RovaServerManager.h"

#include "RovaClient.h"
#include "RovaServer.h"

#include "Elements/Blip.h"
#include "Elements/Building.h"
#include "Elements/Marker.h"
#include "Elements/Pickup.h"
#include "Elements/Dummy.h"
#include "Elements/Object.h"
#include "Elements/Ped.h"
#include "Elements/Player.h"
#include "Elements/Train.h"
#include "Elements/Vehicle.h"

#include "Engine/CorvaneNative.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetMachines.h"

using namespace Corvane3D;

namespace {

// The private data is the manager itself, passed as this when the property is registered below.
CRovaServerManager* Manager(void* privateData)
{
    return static_cast<CRovaServerManager*>(privateData);
}

bool GetTrainers(CNativeState* state, int, void* privateData)
{
    CRovaClient* client;
    // Fails the native when its this value is not an object of the client class.
    if (!state->GetThis(Manager(privateData)->GetClientClass(), client))
        return false;
    state->ReturnBoolean(client->GetTrainers());
    return true;
}

bool SetTrainers(CNativeState* state, int, void* privateData)
{
    CRovaClient* client;
    bool trainers = false;
    // A wrong this, or a first argument that is not a boolean, fails the call and leaves the flag
    // unchanged.
    if (!state->GetThis(Manager(privateData)->GetClientClass(), client) || !state->CheckBoolean(0, trainers))
        return false;
    client->SetTrainers(trainers);
    return true;
}

template <typename T>
Strong<CNetObject> Build(CRovaServerManager* manager)
{
    return MakeStrong<T>(manager);
}

// The element types the factory builds.
struct tElementFactory {
    int32_t type;
    Strong<CNetObject> (*build)(CRovaServerManager* manager);
};

constexpr tElementFactory g_ElementFactories[] = {
    {ELEMENT_PED, Build<CServerPed>},
    {ELEMENT_PLAYER, Build<CServerPlayer>},
    {ELEMENT_VEHICLE, Build<CServerVehicle>},
    {ELEMENT_TRAIN, Build<CServerTrain>},
    {ELEMENT_OBJECT, Build<CServerObject>},
    {ELEMENT_BUILDING, Build<CServerBuilding>},
    {ELEMENT_DUMMY, Build<CServerDummy>},
    {ELEMENT_BLIP, Build<CServerBlip>},
    {ELEMENT_PICKUP, Build<CServerPickup>},
    {ELEMENT_MARKER, Build<CServerMarker>},
};

} // namespace

CRovaServerManager::CRovaServerManager(CRovaServer* server)
    : CServerManager(server), m_pGameServer(server), m_peer2Peer(*this)
{
    RegisterFunctions();
}

void CRovaServerManager::RegisterFunctions()
{
    GetClientClass()->AddProperty(this, "trainers", ARGUMENT_BOOLEAN, GetTrainers, SetTrainers);
    ReflectedNamespace* game = GetScripting()->GetGlobal()->AddNamespace("rova");
    game->SetAlias("game");
    RegisterElementClasses(game);
    RegisterElementFunctions(game);
    RegisterWorldFunctions(game);
    RegisterMatchFunctions(game);
}

Strong<CNetObject> CRovaServerManager::Create(int32_t type)
{
    // A linear search over the ten entries. ELEMENT_ENTITY, ELEMENT_ELEMENT and any unknown type
    // fall through to null.
    for (const tElementFactory& factory : g_ElementFactories) {
        if (factory.type == type)
            return factory.build(this);
    }
    return nullptr;
}

bool CRovaServerManager::CheckGameClient(CNativeState& state, CNetMachine* client, const char* consoleError) const
{
    if (client->IsConsole())
        return state.Error("%s", consoleError);
    // A client that has left keeps its object while scripts hold it, but no slot and no peer:
    // whatever a native made or sent for it would go nowhere or outlive it.
    CNetMachines* machines = GetMachines();
    // Comparing the slot's occupant with this object catches a client whose index has already been
    // given to a newcomer.
    if (client->IsDeparting() || !client->GetPeer() || !machines || machines->GetMachine(client->GetIndex()) != client)
        return state.Error("Client %s has left the server", client->GetName().c_str());
    return true;
}

bool CRovaServerManager::IsAnythingBlocking(const CVector3D& position) const
{
    for (const CNetObject* element : GetElementsByType(ELEMENT_ENTITY)) {
        float distance = 0.0f;
        // Entities whose distance cannot be measured are skipped. The test is strict, so an entity
        // at exactly 10.0 does not block and one at 9.99 does.
        if (element->GetDistanceTo(position, distance) && distance < BlockingDistance)
            return true;
    }
    return false;
}

int CRovaServerManager::GetGameId() const
{
    return m_pGameServer->GetSettings().m_gameId;
}

float CRovaServerManager::GetStreamInDistance() const
{
    return m_pGameServer->GetSettings().m_streamInDistance;
}

float CRovaServerManager::GetStreamOutDistance() const
{
    return m_pGameServer->GetSettings().m_streamOutDistance;
}
