/*
 * Runs the game family's server on top of the base server. It reads the game's configuration keys,
 * fills the anticheat file list and the vehicle colour table, and builds each new client with its
 * trainers flag. The world, the peer-to-peer system and per-client element creation all go through
 * the manager. None of them acts until a CRovaServerManager with a world is attached.
 */
#include "RovaServer.h"

#include "GameDefines.h"
#include "RovaServerManager.h"
#include "World.h"

#include "Engine/Context.h"
#include "Engine/CorvaneNative.h"
#include "Engine/CorvaneStream.h"
#include "Engine/FileSystem.h"
#include "Engine/ReflectedClass.h"

#include <cmath>
#include <cstdlib>

using namespace Corvane3D;

// Both constructors fill the message table before any client can connect, so the anticheat gate is
// in place from the start.
CRovaServer::CRovaServer()
{
    RegisterMessageHandlers();
}

CRovaServer::CRovaServer(INetSender& sender) : CBaseServer(sender)
{
    RegisterMessageHandlers();
}

CRovaServer::~CRovaServer()
{
    // Resource stops run script handlers that may call the game's natives: they must run while
    // this part of the server still exists.
    ReleaseGame();
}

void CRovaServer::ManageElements(CNetMachine* client)
{
    CServerManager* manager = GetManager();
    // The joined check is repeated after the vehicle step. If the client is no longer joined by
    // then, no further elements are made and nothing is deleted for it.
    if (!manager || !client->IsJoined())
        return;
    manager->CreateObjectsAsNeeded(client, ELEMENT_VEHICLE);
    if (!client->IsJoined())
        return;
    manager->CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
    manager->DeleteFarAwayStuff(client);
}

Strong<CNetMachine> CRovaServer::NewMachine(CNetObjectMgr* manager)
{
    // The "trainers" console variable, read as a decimal number, decides the starting flag.
    bool trainers = true;
    // With no such variable the flag stays true. Otherwise "0" or a text that does not start with
    // digits gives false, and "1" or "25" gives true.
    if (const CVarSystem::tCVar* cvar = GetCVars().Find("trainers"))
        trainers = std::strtol(cvar->m_value.c_str(), nullptr, 10) != 0;
    return MakeStrong<CRovaClient>(manager, trainers);
}

const char* CRovaServer::GetVehicleColoursFile(int gameId)
{
    switch (gameId) {
    case 1: return "/vehiclecolours.conf";
    case 2: return "/vehiclecolours_vc.conf";
    case 3: return "/vehiclecolours_sa.conf";
    case 5: return "/vehiclecolours_iv.conf";
    default: return nullptr;
    }
}

bool CRovaServer::AddFileToAnticheat(const char* path, const char* source)
{
    Say(LOG_INFO, "Adding anticheat file %s. Game path: %s", source, path);
    if (!source || !*source) {
        Say(LOG_WARN, "An anticheat file path is blank.");
        return false;
    }
    CFileSystem* fileSystem = GetContext() ? GetContext()->GetFileSystem() : nullptr;
    // A missing context or file system is treated the same as a file that cannot be opened.
    Strong<Stream> file = fileSystem ? fileSystem->Open(source, false) : nullptr;
    if (!file) {
        Say(LOG_WARN, "Failed to read anticheat file %s.", source);
        return false;
    }
    CMD5Hash md5;
    uint8_t piece[1024];
    // The file is hashed in 1024-byte pieces until Read returns 0. The list is not deduplicated,
    // so a path added twice is asked for twice.
    for (size_t read; (read = file->Read(piece, sizeof piece)) > 0;)
        md5.Update(piece, read);
    m_anticheatFiles.push_back({path, source, md5.Final()});
    return true;
}

bool CRovaServer::ParseGameConfig(CServerConfiguration& config)
{
    if (!CBaseServer::ParseGameConfig(config))
        return false;
    Context* context = GetContext();
    CServerSettings& s = GetSettings();

    s.m_syncLocalEntities = config.GetBoolValue("synclocalentities", s.m_syncLocalEntities);

    // Each "file" child of "anticheat" adds one entry. An entry that fails only logs its warning
    // and does not fail the parse.
    CServerConfiguration::ForEachAttributePair(config.GetElement("anticheat"), "file", "Anticheat file", "path", "src",
                                               [this](const char* path, const char* source) {
                                                   AddFileToAnticheat(path, source);
                                               });
    ProcessGameHeader(*GetResourceMgr()->GetDefineHandlers(), context->GetFileSystem(), s.m_gameId);

    s.m_pickupStreamInDistance = config.GetRealValue("pickupstreamindistance", s.m_pickupStreamInDistance);
    s.m_pickupStreamOutDistance = config.GetRealValue("pickupstreamoutdistance", s.m_pickupStreamOutDistance);
    s.m_timeSync = config.GetBoolValue("timesync", s.m_timeSync);
    s.m_weatherSync = config.GetBoolValue("weathersync", s.m_weatherSync);
    const bool iv = s.m_gameId == 5;
    // Native multiplayer is off for every game id except 5, whatever the key says; for 5 it
    // defaults to on.
    s.m_ivNativeMultiplayer = iv && config.GetBoolValue("iv_nativemultiplayer", true);
    s.m_ivGameMode = int(config.GetIntegerValue("iv_gamemode", s.m_ivGameMode));
    s.m_ivEpisode = int(config.GetIntegerValue("iv_episode", s.m_ivEpisode));

    // The table is cleared first, so no colours from an earlier parse survive a failed open. A
    // game id without a table fails the whole parse after the settings above are already set.
    m_vehicleColours.Clear();
    const char* coloursFile = GetVehicleColoursFile(s.m_gameId);
    Strong<Stream> colours;
    if (coloursFile && context->GetFileSystem())
        colours = context->GetFileSystem()->Open(coloursFile, false);
    if (!colours) {
        context->LogError("Failed to load vehicle colours!");
        return false;
    }
    m_vehicleColours.Load(colours);

    // Game id 5 defaults to a minute duration of 2.0 and the others to 1.0. An invalid value such
    // as 0 keeps the default with a warning, and a missing key keeps it silently.
    const float defaultMinute = iv ? 2.0f : 1.0f;
    s.m_minuteDuration = defaultMinute;
    if (config.GetText("minuteduration")) {
        const float minute = config.GetRealValue("minuteduration", defaultMinute);
        // A game minute of no time (or NaN) would stop or break the game clock.
        if (CGameClock::IsValidMinuteDuration(minute))
            s.m_minuteDuration = minute;
        else
            context->LogWarn("The minuteduration must be a number greater than 0, using %g!", double(defaultMinute));
    }
    // Without an attached world the duration is only stored in the settings.
    if (CWorld* world = GetWorld())
        world->GetClock().SetMinuteDuration(s.m_minuteDuration);
    return true;
}

CWorld* CRovaServer::GetWorld() const
{
    // Null when no manager is set, when the manager is of another class, or when it has no world
    // yet.
    auto* manager = dynamic_cast<CRovaServerManager*>(GetManager());
    return manager ? manager->GetWorld() : nullptr;
}

void CRovaServer::OnPlayerJoined(CNetMachine* client)
{
    if (CWorld* world = GetWorld())
        world->SyncClient(client);
}

void CRovaServer::OfferMessage(const tNetMessage& message, CBinaryReader& body)
{
    if (auto* manager = dynamic_cast<CRovaServerManager*>(GetManager()))
        manager->GetPeer2PeerSystem().ProcessPacket(message, body);
}

void CRovaServer::OnProcess(const FrameTimeInfo& frame)
{
    if (CWorld* world = GetWorld())
        world->Process(frame.m_dFrameTime);
    CBaseServer::OnProcess(frame);
}
