// The game element classes as scripts see them ("Entity", "Physical", "Ped", "Player", "Object",
// "Building", "Dummy" in namespace "rova"), the functions that create elements, spawnPlayer and
// the element lists.

#include "RovaServerManager.h"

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

#include "Engine/NativeBinder.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetMachines.h"

#include <optional>

using namespace Corvane3D;

namespace {

using Manager = PrivateData<CRovaServerManager>;
using ThisEntity = MethodThis<CServerEntity>;
using ThisPhysical = MethodThis<CServerPhysical>;
using ThisPed = MethodThis<CServerPed>;

// A new element of the type from the factory, or null after reporting `failure`.
template <typename T>
Strong<T> NewElement(CNativeState& state, CRovaServerManager* manager, int32_t type, const char* failure)
{
    // The manager's factory picks the class from the element type.
    Strong<CNetObject> element = manager->Create(type);
    // The cast yields null when the factory made something that is not a T, and that case is
    // reported as the failure.
    auto* typed = dynamic_cast<T*>(element.Get());
    if (!typed) {
        // The message goes through "%s" so that text in it is never read as a format.
        state.Error("%s", failure);
        return nullptr;
    }
    return Strong<T>(typed);
}

// createObject and createBuilding: model, position, resource, registration. A full registry
// leaves the element unregistered; it is returned all the same and never reaches a client.
template <int32_t Type>
Strong<CServerEntity> CreatePlacedEntity(CNativeState& state, Manager manager, int32_t model,
                                         std::optional<CVector3D> position, const char* failure)
{
    // Shared by objects and buildings: both pass the entity check and differ only in the type and
    // the failure text.
    Strong<CServerEntity> entity = NewElement<CServerEntity>(state, manager, Type, failure);
    if (!entity)
        return nullptr;
    // Model and position are set before RegisterNetObject, so the element is complete when it is
    // registered.
    entity->SetModelIndex(model);
    entity->SetPosition(position.value_or(CVector3D{}));
    entity->SetResource(state.GetResource());
    manager->RegisterNetObject(entity);
    return entity;
}

Strong<CServerEntity> FunctionCreateObject(CNativeState& state, Manager manager, int32_t model,
                                           std::optional<CVector3D> position)
{
    return CreatePlacedEntity<ELEMENT_OBJECT>(state, manager, model, position, "Failed to create object");
}

Strong<CServerEntity> FunctionCreateBuilding(CNativeState& state, Manager manager, int32_t model,
                                             std::optional<CVector3D> position)
{
    return CreatePlacedEntity<ELEMENT_BUILDING>(state, manager, model, position, "Failed to create building");
}

// A ped in the world raises "OnPedSpawn"; one the full registry refused never entered it.
void Spawned(CServerPed* ped)
{
    if (ped->IsRegistered())
        ped->OnSpawned();
}

Strong<CServerPed> FunctionCreatePed(CNativeState& state, Manager manager, int32_t model,
                                     std::optional<CVector3D> position)
{
    // The game's ped type of peds that scripts make.
    constexpr int32_t ScriptPedType = 21;
    // Follows the same sequence as createObject, but adds the ped type and the spawn event.
    Strong<CServerPed> ped = NewElement<CServerPed>(state, manager, ELEMENT_PED, "Failed to create ped");
    if (!ped)
        return nullptr;
    // Set before registration, like the model and position.
    ped->SetPedType(ScriptPedType);
    ped->SetModelIndex(model);
    ped->SetPosition(position.value_or(CVector3D{}));
    ped->SetResource(state.GetResource());
    manager->RegisterNetObject(ped);
    Spawned(ped);
    return ped;
}

Strong<CServerPed> FunctionCreatePlayer(CNativeState& state, Manager manager, int32_t model,
                                        std::optional<CVector3D> position)
{
    // The check is against CServerPlayer, so only a real player is accepted, and the result is
    // then held through its ped base.
    Strong<CServerPed> player = NewElement<CServerPlayer>(state, manager, ELEMENT_PLAYER, "Failed to create player");
    if (!player)
        return nullptr;
    // Ped type 0 here, where createPed uses the script ped type.
    player->SetPedType(0);
    player->SetPosition(position.value_or(CVector3D{}));
    player->SetModelIndex(model);
    player->SetResource(state.GetResource());
    manager->RegisterNetObject(player);
    Spawned(player);
    return player;
}

Strong<CServerDummy> FunctionCreateDummyElement(CNativeState& state, Manager manager, CVector3D position)
{
    // Unlike the other create functions, the position is required and no model is set.
    Strong<CServerDummy> dummy = NewElement<CServerDummy>(state, manager, ELEMENT_DUMMY, "Failed to create dummy");
    if (!dummy)
        return nullptr;
    dummy->SetPosition(position);
    dummy->SetResource(state.GetResource());
    manager->RegisterNetObject(dummy);
    return dummy;
}

// spawnPlayer(client, position, heading = 0, model = 0, interior = 0, dimension = 0): a new player
// for the client in place of any it had. A client that has joined gets it at once; one still
// joining gets it at the first streaming pass after it is ready.
void FunctionSpawnPlayer(CNativeState& state, Manager manager, CNetMachine* client, CVector3D position,
                         std::optional<float> heading, std::optional<int32_t> model, std::optional<int32_t> interior,
                         std::optional<int32_t> dimension)
{
    // The console is a client entry that can never own a player, so it is refused first.
    if (client->IsConsole()) {
        state.Error("The console cannot have a player");
        return;
    }
    // A departing client's player would outlive it: nothing would ever remove it.
    CNetMachines* machines = manager->GetMachines();
    // The machine list must still hold this very client at its index. A client that left, and
    // whose slot went to a new machine, fails this comparison.
    if (client->IsDeparting() || !machines || machines->GetMachine(client->GetIndex()) != client) {
        state.Error("Client %s has left the server", client->GetName().c_str());
        return;
    }
    // Keeps the client alive for the rest of the call, whatever destroying its old player
    // releases.
    Strong<CNetMachine> heldClient(client);
    if (CBaseObject* previous = client->GetPlayer()) {
        // Keeps the old player alive until the client stops pointing at it, so the client never
        // refers to a freed object between the two calls.
        Strong<CBaseObject> held(previous);
        manager->DestroyObject(previous);
        client->SetPlayer(nullptr);
    }
    // If this fails, the old player is already destroyed and the client is left with none.
    Strong<CServerPlayer> player =
        NewElement<CServerPlayer>(state, manager, ELEMENT_PLAYER, "Failed to create player");
    if (!player)
        return;
    player->SetModelIndexField(model.value_or(0));
    player->SetSyncer(client, true);
    player->SetHeading(heading.value_or(0.0f));
    player->SetPosition(position);
    // The interior is cut to 8 bits: 300 becomes 44 and -1 becomes 255.
    player->SetInteriorField(uint8_t(interior.value_or(0)));
    player->SetDimension(dimension.value_or(0));
    // A refused registration ends here: no create packet is sent, the client keeps no player and
    // no spawn event is raised.
    if (!manager->RegisterNetObject(player))
        return;
    // The client gets the create packet before the player becomes its own and before scripts hear
    // of the spawn.
    manager->SendCreatePacket(client, player);
    client->SetPlayer(player);
    player->OnSpawned();
}

template <int32_t Mask>
Strong<CArgumentArray> FunctionElementsOfType(Manager manager)
{
    // A local copy of the matching elements, so the array is filled from a list that does not
    // change while it is built.
    const std::vector<CNetObject*> elements = manager->GetElementsByType(Mask);
    auto list = MakeStrong<CArgumentArray>(elements.size());
    for (CNetObject* element : elements)
        list->AddObject(element);
    return list;
}

template <int32_t Mask>
int32_t FunctionCountOfType(Manager manager)
{
    // Runs the same query as the list and returns its size as a 32-bit script integer.
    return int32_t(manager->GetElementsByType(Mask).size());
}

// Pairs a list function and a count function with the global names they are registered under.
struct tElementList {
    const char* listName;
    const char* countName;
    Corvane3D::NativeFunction list;
    Corvane3D::NativeFunction count;
};

template <int32_t Mask>
constexpr tElementList ElementList(const char* listName, const char* countName)
{
    // Both natives are instantiated with the same mask, so a list and its count always select the
    // same element type.
    return {listName, countName, BindNative<FunctionElementsOfType<Mask>>, BindNative<FunctionCountOfType<Mask>>};
}

// Each of the 11 entries becomes two global functions that take no arguments.
const tElementList g_ElementLists[] = {
    ElementList<ELEMENT_BLIP>("getBlips", "getBlipCount"),
    ElementList<ELEMENT_BUILDING>("getBuildings", "getBuildingCount"),
    ElementList<ELEMENT_ELEMENT>("getElements", "getElementCount"),
    ElementList<ELEMENT_MARKER>("getMarkers", "getMarkerCount"),
    ElementList<ELEMENT_OBJECT>("getObjects", "getObjectCount"),
    ElementList<ELEMENT_PED>("getPeds", "getPedCount"),
    ElementList<ELEMENT_PHYSICAL>("getPhysicals", "getPhysicalCount"),
    ElementList<ELEMENT_PICKUP>("getPickups", "getPickupCount"),
    ElementList<ELEMENT_PLAYER>("getPlayers", "getPlayerCount"),
    ElementList<ELEMENT_TRAIN>("getTrains", "getTrainCount"),
    ElementList<ELEMENT_VEHICLE>("getVehicles", "getVehicleCount"),
};

void FunctionWarpIntoVehicle(CNativeState& state, ThisPed ped, CNetObject* vehicle, int32_t seat)
{
    // Any element that is not a vehicle is rejected before the ped is moved.
    if (!vehicle->IsType(ELEMENT_VEHICLE)) {
        state.ArgumentError("Vehicle", 0);
        return;
    }
    // The seat is cut to 8 bits: -1 becomes 255 and 256 becomes 0.
    ped->WarpIntoVehicle(vehicle, uint8_t(seat));
}

} // namespace

void CRovaServerManager::RegisterElementClasses(ReflectedNamespace* game)
{
    CScripting* scripting = GetScripting();
    // Natives taking clients and elements by their C++ types check them against these classes.
    if (!scripting->GetNativeClass<CNetMachine>())
        scripting->SetNativeClass<CNetMachine>(GetClientClass());
    // Both are set only when no class is set yet, so a client or element class registered earlier
    // is kept.
    if (!scripting->GetNativeClass<CNetObject>())
        scripting->SetNativeClass<CNetObject>(GetElementClass());

    // Parents are made before children: Entity under the element class, Physical under Entity, Ped
    // and then Player under Physical, Vehicle and then Train under Physical, Object under Physical
    // and Building under Entity. Blip, Pickup, Marker and Dummy sit directly under the element
    // class.
    ReflectedClass* entity = m_classes.entity = game->NewClass("Entity", GetElementClass());
    ReflectedClass* physical = m_classes.physical = game->NewClass("Physical", entity);
    ReflectedClass* ped = m_classes.ped = game->NewClass("Ped", physical);
    m_classes.player = game->NewClass("Player", ped);
    m_classes.vehicle = game->NewClass("Vehicle", physical);
    m_classes.train = game->NewClass("Train", m_classes.vehicle);
    m_classes.object = game->NewClass("Object", physical);
    m_classes.building = game->NewClass("Building", entity);
    m_classes.blip = game->NewClass("Blip", GetElementClass());
    m_classes.pickup = game->NewClass("Pickup", GetElementClass());
    m_classes.marker = game->NewClass("Marker", GetElementClass());
    m_classes.dummy = game->NewClass("Dummy", GetElementClass());
    // These mappings are set unconditionally, unlike the two above, so natives typed by these C++
    // classes check their arguments against these script classes.
    scripting->SetNativeClass<CServerEntity>(entity);
    scripting->SetNativeClass<CServerPhysical>(physical);
    scripting->SetNativeClass<CServerPed>(ped);
    scripting->SetNativeClass<CServerPlayer>(m_classes.player);
    scripting->SetNativeClass<CServerVehicle>(m_classes.vehicle);
    scripting->SetNativeClass<CServerTrain>(m_classes.train);
    scripting->SetNativeClass<CServerObject>(m_classes.object);
    scripting->SetNativeClass<CServerBuilding>(m_classes.building);
    scripting->SetNativeClass<CServerDummy>(m_classes.dummy);
    scripting->SetNativeClass<CServerBlip>(m_classes.blip);
    scripting->SetNativeClass<CServerPickup>(m_classes.pickup);
    scripting->SetNativeClass<CServerMarker>(m_classes.marker);

    // Each property gets a bound getter and, where one is given, a setter that receives the
    // element as its this.
    entity->AddProperty(this, "modelIndex", ARGUMENT_INTEGER,
                        BindNative<[](ThisEntity self) { return self->GetModelIndex(); }>,
                        BindNative<[](ThisEntity self, int32_t model) { self->SetModelIndex(model); }>);
    // Scripts read the interior back as an integer, but writes are cut to 8 bits: 260 is stored as
    // 4.
    entity->AddProperty(this, "interior", ARGUMENT_INTEGER,
                        BindNative<[](ThisEntity self) { return int32_t(self->GetInterior()); }>,
                        BindNative<[](ThisEntity self, int32_t interior) { self->SetInterior(uint8_t(interior)); }>);
    entity->AddProperty(this, "matrix", ARGUMENT_MATRIX4X4, BindNative<[](ThisEntity self) { return self->GetMatrix(); }>,
                        BindNative<[](ThisEntity self, CMatrix4x4 matrix) { self->SetMatrix(matrix); }>);
    entity->AddProperty(this, "heading", ARGUMENT_FLOAT, BindNative<[](ThisEntity self) { return self->GetHeading(); }>,
                        BindNative<[](ThisEntity self, float heading) { self->SetHeading(heading); }>);

    physical->AddProperty(this, "velocity", ARGUMENT_VECTOR3D,
                          BindNative<[](ThisPhysical self) { return self->GetVelocity(); }>,
                          BindNative<[](ThisPhysical self, CVector3D velocity) { self->SetVelocity(velocity); }>);
    physical->AddProperty(this, "turnVelocity", ARGUMENT_VECTOR3D,
                          BindNative<[](ThisPhysical self) { return self->GetTurnVelocity(); }>,
                          BindNative<[](ThisPhysical self, CVector3D velocity) { self->SetTurnVelocity(velocity); }>);

    // "skin" reads and writes the same model index as the entity's "modelIndex".
    ped->AddProperty(this, "skin", ARGUMENT_INTEGER, BindNative<[](ThisPed self) { return self->GetModelIndex(); }>,
                     BindNative<[](ThisPed self, int32_t model) { self->SetModelIndex(model); }>);
    // This and the ped properties after it have only a getter here.
    ped->AddProperty(this, "vehicle", ARGUMENT_NETOBJECT, BindNative<[](ThisPed self) { return self->GetVehicle(); }>);
    ped->AddProperty(this, "seat", ARGUMENT_INTEGER, BindNative<[](ThisPed self) { return self->GetSeatInVehicle(); }>);
    ped->AddProperty(this, "health", ARGUMENT_FLOAT, BindNative<[](ThisPed self) { return self->GetHealth(); }>);
    ped->AddProperty(this, "armour", ARGUMENT_FLOAT, BindNative<[](ThisPed self) { return self->GetArmour(); }>);
    ped->AddProperty(this, "weapon", ARGUMENT_INTEGER,
                     BindNative<[](ThisPed self) { return int32_t(self->GetWeapon()); }>);
    ped->AddProperty(this, "weaponAmmunition", ARGUMENT_INTEGER,
                     BindNative<[](ThisPed self) { return int32_t(self->GetAmmunition()); }>);
    ped->AddProperty(this, "weaponClipAmmunition", ARGUMENT_INTEGER,
                     BindNative<[](ThisPed self) { return int32_t(self->GetClipAmmunition()); }>);
    ped->AddProperty(this, "weaponState", ARGUMENT_INTEGER,
                     BindNative<[](ThisPed self) { return int32_t(self->GetWeaponState()); }>);
    ped->AddProperty(this, "isEnteringVehicle", ARGUMENT_BOOLEAN,
                     BindNative<[](ThisPed self) { return self->IsEnteringVehicle(); }>);
    ped->AddProperty(this, "isExitingVehicle", ARGUMENT_BOOLEAN,
                     BindNative<[](ThisPed self) { return self->IsExitingVehicle(); }>);
    // The letters line up with the native's arguments (this, the vehicle and the seat). Letters
    // after a '|', as in giveWeapon below, are the optional ones.
    ped->RegisterFunction("warpIntoVehicle", "txi", BindNative<FunctionWarpIntoVehicle>, this);
    // Removing a ped is warping it with a null vehicle and seat 0.
    ped->RegisterFunction("removeFromVehicle", "t",
                          BindNative<[](ThisPed self) { self->WarpIntoVehicle(nullptr, 0); }>, this);
    // The weapon is made current only when the script passes true.
    ped->RegisterFunction("giveWeapon", "tii|b",
                          BindNative<[](ThisPed self, int32_t weapon, int32_t ammunition, std::optional<bool> current) {
                              self->GiveWeapon(weapon, ammunition, current.value_or(false));
                          }>,
                          this);
    RegisterVehicleClasses();
}

void CRovaServerManager::RegisterElementFunctions(ReflectedNamespace* game)
{
    // spawnPlayer and the element lists go into the global namespace, and the create functions go
    // into the game namespace.
    ReflectedNamespace* global = GetScripting()->GetGlobal();
    // The client and the position are required. Heading, model, interior and dimension are
    // optional and default to 0.
    global->RegisterFunction("spawnPlayer", "xv|fiii", BindNative<FunctionSpawnPlayer>, this);
    for (const tElementList& entry : g_ElementLists) {
        global->RegisterFunction(entry.listName, "", entry.list, this);
        global->RegisterFunction(entry.countName, "", entry.count, this);
    }
    // In this order: the vehicle's function goes first, the blip, pickup and marker ones after
    // the building's.
    RegisterVehicleFunctions(game);
    game->RegisterFunction("createPed", "i|v", BindNative<FunctionCreatePed>, this);
    game->RegisterFunction("createPlayer", "i|v", BindNative<FunctionCreatePlayer>, this);
    game->RegisterFunction("createObject", "i|v", BindNative<FunctionCreateObject>, this);
    game->RegisterFunction("createBuilding", "i|v", BindNative<FunctionCreateBuilding>, this);
    RegisterMapElementFunctions(game);
    // Takes a position with no '|', so scripts must always pass one.
    game->RegisterFunction("createDummyElement", "v", BindNative<FunctionCreateDummyElement>, this);
}
