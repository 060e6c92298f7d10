#pragma once
// The game server of the game family: the game's own settings and per-frame work.

#include "BaseServer.h"
#include "RovaClient.h"
#include "VehicleColours.h"

#include "Engine/MD5Hash.h"

#include <string>
#include <vector>

class CWorld;

class CRovaServer : public CBaseServer {
public:
    struct tAnticheatFile {
        std::string m_path;
        std::string m_source;
        Corvane3D::CMD5Hash::Digest m_digest{};
    };

    CRovaServer();
    // Without a socket; see CBaseServer.
    explicit CRovaServer(Corvane3D::INetSender& sender);
    ~CRovaServer() override;

    // The game family's keys, after the base's: synclocalentities, the anticheat files, pickup
    // distances, time and weather sync, the native multiplayer keys, the vehicle colour table of
    // the game and the minute duration.
    bool ParseGameConfig(CServerConfiguration& config) override;

    // A game file whose digest clients must report before anything else they send is handled.
    // False (after a warning) when the source cannot be read; the file is then not asked for.
    bool AddFileToAnticheat(const char* path, const char* source);
    const std::vector<tAnticheatFile>& GetAnticheatFiles() const { return m_anticheatFiles; }

    CVehicleColours& GetVehicleColours() { return m_vehicleColours; }

    // The vehicle colour table of a game id; null for games without one.
    static const char* GetVehicleColoursFile(int gameId);

    // The world of the game's element manager; null before the manager is attached.
    CWorld* GetWorld() const;

protected:
    Corvane3D::Strong<Corvane3D::CNetMachine> NewMachine(Corvane3D::CNetObjectMgr* manager) override;
    // Vehicles first, in a message of their own: a ped in a vehicle exists only where its vehicle
    // is created. Then, if the client is still joined, everything else and the removals.
    void ManageElements(Corvane3D::CNetMachine* client) override;
    // Asks the new client for the digests of the anticheat files (message 149).
    void OnPlayerAccepted(Corvane3D::CNetMachine* client) override;
    // Sends the world state to the client that has just joined.
    void OnPlayerJoined(Corvane3D::CNetMachine* client) override;
    // The manager's peer-to-peer system sees every message that passed the gate first.
    void OfferMessage(const Corvane3D::tNetMessage& message, Corvane3D::CBinaryReader& body) override;
    // Advances the world (and sends its changes) before the script event.
    void OnProcess(const FrameTimeInfo& frame) override;

private:
    // The game's messages in the server's table: the anticheat digests and the game family's
    // messages.
    void RegisterMessageHandlers();
    // Deaths, falls, jumps, crouches, the relayed ped actions and collected pickups (PedPackets).
    void RegisterPedMessageHandlers();
    // The game's own multiplayer match, the camera interior byte and the game's network events
    // (NativeMatchPackets).
    void RegisterNativeMatchMessageHandlers();
    void HandleAnticheatDigests(CRovaClient* client, Corvane3D::CBinaryReader& body);
    // Messages 106, 120 and 121 (VehiclePackets): each acts only for the element's syncer.
    void RegisterVehicleMessageHandlers();
    void HandleVehicleEntry(Corvane3D::CNetMachine* client, Corvane3D::CBinaryReader& body);
    void HandleVehicleEngine(Corvane3D::CNetMachine* client, Corvane3D::CBinaryReader& body);
    void HandleVehicleSwitch(Corvane3D::CNetMachine* client, Corvane3D::CBinaryReader& body);

    CVehicleColours m_vehicleColours;
    std::vector<tAnticheatFile> m_anticheatFiles;
};
