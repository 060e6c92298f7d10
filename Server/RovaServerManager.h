#pragma once
// The game's element manager: the server's manager with the game's element classes, their
// factory and script functions, and the world. The entry point makes it and hands it to the
// server.

#include "Peer2PeerSystem.h"
#include "ServerManager.h"
#include "World.h"

#include "Engine/CorvaneReference.h"

namespace Corvane3D {
class CNativeState;
class CNetMachine;
class ReflectedClass;
class ReflectedNamespace;
} // namespace Corvane3D

class CRovaServer;

class CRovaServerManager : public CServerManager {
public:
    // The scripting classes of the game elements, in namespace "rova" (alias "game").
    struct tElementClasses {
        Corvane3D::ReflectedClass* entity = nullptr;
        Corvane3D::ReflectedClass* physical = nullptr;
        Corvane3D::ReflectedClass* ped = nullptr;
        Corvane3D::ReflectedClass* player = nullptr;
        Corvane3D::ReflectedClass* vehicle = nullptr;
        Corvane3D::ReflectedClass* train = nullptr;
        Corvane3D::ReflectedClass* object = nullptr;
        Corvane3D::ReflectedClass* building = nullptr;
        Corvane3D::ReflectedClass* dummy = nullptr;
        Corvane3D::ReflectedClass* blip = nullptr;
        Corvane3D::ReflectedClass* pickup = nullptr;
        Corvane3D::ReflectedClass* marker = nullptr;
        Corvane3D::ReflectedClass* carGenerator = nullptr;
    };

    // Registers the game's element classes and script functions and its members of the "Client"
    // class.
    explicit CRovaServerManager(CRovaServer* server);

    CRovaServer* GetGameServer() const { return m_pGameServer; }

    CWorld* GetWorld() const { return m_pWorld.Get(); }
    void SetWorld(Corvane3D::Strong<CWorld> world) { m_pWorld = std::move(world); }

    // A new, unregistered element of exactly that type (ped, player, vehicle, train, object,
    // building, dummy, blip, pickup, marker); null for any other type, the abstract entity and physical included. The caller fills it,
    // gives it its resource and registers it.
    Corvane3D::Strong<Corvane3D::CNetObject> Create(int32_t type) override;

    const tElementClasses& GetElementClasses() const { return m_classes; }

    // Builds the "vehicle" and "pickup" children of a resource map's root (names without regard to
    // case; everything else is ignored) as elements of the resource. True whatever was built: a
    // child that cannot be registered is dropped.
    bool LoadMap(Corvane3D::CElementChunk* map, Corvane3D::CResource* resource) override;

    // For natives that act on a game client: false, with the error reported, for the console
    // (`consoleError`) and for a client that has left or is leaving.
    bool CheckGameClient(Corvane3D::CNativeState& state, Corvane3D::CNetMachine* client,
                         const char* consoleError) const;

    // Adoption of the entities that clients make (messages 111 and 116).
    CPeer2PeerSystem& GetPeer2PeerSystem() { return m_peer2Peer; }

    // Within this distance of an entity a client's vehicle of local kind 1 or 3 is not adopted.
    static constexpr float BlockingDistance = 10.0f;
    // Whether a registered entity stands strictly closer than BlockingDistance to the position.
    bool IsAnythingBlocking(const Corvane3D::CVector3D& position) const;

    // What the server hosts, as elements need it when they are built and written.
    int GetGameId() const;
    float GetStreamInDistance() const;
    float GetStreamOutDistance() const;

private:
    void RegisterFunctions();
    // The element classes and their members (GameElementNatives).
    void RegisterElementClasses(Corvane3D::ReflectedNamespace* game);
    // spawnPlayer, the creating functions and the element lists (GameElementNatives).
    void RegisterElementFunctions(Corvane3D::ReflectedNamespace* game);
    // The weather, the bridge, the clock ("rova.time") and the camera fade (WorldNatives).
    void RegisterWorldFunctions(Corvane3D::ReflectedNamespace* game);
    // The "Vehicle" and "Train" members (VehicleNatives).
    void RegisterVehicleClasses();
    // createVehicle (VehicleNatives).
    void RegisterVehicleFunctions(Corvane3D::ReflectedNamespace* game);
    // createBlip, createBlipAttachedTo, createPickup and createSphere (MapElementNatives).
    void RegisterMapElementFunctions(Corvane3D::ReflectedNamespace* game);
    // quickMatch, hostSession, joinSession and the client's cameraInterior (MatchNatives).
    void RegisterMatchFunctions(Corvane3D::ReflectedNamespace* game);

    CRovaServer* m_pGameServer;
    Corvane3D::Strong<CWorld> m_pWorld;
    tElementClasses m_classes;
    CPeer2PeerSystem m_peer2Peer;
};
