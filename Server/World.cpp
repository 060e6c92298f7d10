/*
 * Holds the world state that belongs to no element and pushes it to clients as reliable,
 * low-priority packets. Each per-client Sync method builds a single message. The argument-less
 * versions pass it through ForEachClient to every connected player of the server's game. Process
 * adds real ticks to the timer and advances the clock. It sends flagged clock and weather changes
 * on the same frame, and every ResendPeriod it flags both again and resends the timer. The bridge
 * state and the minute duration go out as soon as they are set.
 */
#include "World.h"

#include "RovaServer.h"
#include "RovaServerManager.h"

#include "Engine/Assert.h"
#include "Engine/CorvaneStream.h"
#include "Engine/OS.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetMachine.h"

#include <algorithm>

using namespace Corvane3D;

namespace {

// Reliable delivery means a lost update is resent rather than waiting for the next periodic
// resend.
void Send(CNetMachine* client, Packet& packet)
{
    client->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

} // namespace

// Starting m_lastTick here means the first Process adds only the ticks since construction to the
// timer. A minute duration from the settings that the clock refuses leaves the clock's default of
// one second.
CWorld::CWorld(CRovaServerManager* manager) : m_pManager(manager), m_lastTick(OS::GetTicks())
{
    if (CRovaServer* server = GetServer())
        m_clock.SetMinuteDuration(server->GetSettings().m_minuteDuration);
}

CRovaServer* CWorld::GetServer() const
{
    return m_pManager ? m_pManager->GetGameServer() : nullptr;
}

// Reports only: the caller's packet is still sent. Without a server there is nothing to compare
// against.
void CWorld::CheckClientGame(CNetMachine* client) const
{
    CRovaServer* server = GetServer();
    if (server && client->GetGame() != server->GetSettings().m_gameId)
        ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "pClient->m_GameId == m_pManager->m_pServer->m_GameId");
}

template <typename SendTo>
void CWorld::ForEachClient(int gameId, SendTo send)
{
    CRovaServer* server = GetServer();
    if (!server)
        return;
    // The slot table bounds the loop whatever maxplayers says.
    const int32_t slots = std::clamp<int32_t>(server->GetSettings().m_maxPlayers, 0, int32_t(CNetMachines::SlotCount));
    for (int32_t index = 0; index < slots; ++index) {
        CNetMachine* client = server->GetMachines().GetMachine(index);
        // Skips empty slots, the console, machines without a peer and clients of another game.
        if (client && !client->IsConsole() && client->GetPeer() && client->GetGame() == gameId)
            send(client);
    }
}

void CWorld::SetWeather(uint8_t weather, bool forced)
{
    m_weather = weather;
    m_weatherForced = forced;
    m_weatherChanged = true;
}

void CWorld::SetSSVBridgeEnabled(bool enabled)
{
    // For example, a timer of 5000 makes the state 5000. While the timer is 0 the state becomes 1,
    // so IsBridgeEnabled still reads true.
    m_bridgeState = enabled ? (m_timer != 0 ? m_timer : 1) : 0;
    SyncSSVBridge();
}

bool CWorld::SetMinuteDuration(double seconds)
{
    // A refused duration changes nothing and sends nothing.
    if (!m_clock.SetMinuteDuration(seconds))
        return false;
    SyncMinuteDuration();
    return true;
}

void CWorld::SyncClient(CNetMachine* client)
{
    SyncMinuteDuration(client);
    SyncClock(client);
    // Passes forced as true, so a joining client gets the flag set even when the stored weather
    // was not forced.
    SyncWeather(client, true);
    SyncTimer(client);
    SyncSSVBridge(client);
}

void CWorld::SyncMinuteDuration(CNetMachine* client)
{
    CheckClientGame(client);
    Packet packet(MESSAGE_MINUTE_DURATION);
    // Seconds become milliseconds, e.g. 1.5 becomes 1500. MaxMinuteDuration keeps the product
    // within 32 bits.
    CBinaryWriter(&packet).WriteUInt32(uint32_t(m_clock.GetMinuteDuration() * 1000.0));
    Send(client, packet);
}

void CWorld::SyncClock(CNetMachine* client)
{
    CheckClientGame(client);
    CRovaServer* server = GetServer();
    // With time sync off no clock message is sent. Without a server it is still sent.
    if (server && !server->GetSettings().m_timeSync)
        return;
    Packet packet(MESSAGE_WORLD_CLOCK);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(m_clock.GetHour());
    writer.WriteUInt8(m_clock.GetMinute());
    // The truncated milliminutes lie in 0..999, so they fit 16 bits.
    writer.WriteUInt16(uint16_t(m_clock.GetMilliminutes()));
    Send(client, packet);
}

void CWorld::SyncWeather(CNetMachine* client, bool forced)
{
    CheckClientGame(client);
    CRovaServer* server = GetServer();
    if (server && !server->GetSettings().m_weatherSync)
        return;
    Packet packet(MESSAGE_WORLD_WEATHER);
    CBinaryWriter writer(&packet);
    writer.WriteUInt8(forced ? 1 : 0);
    writer.WriteUInt8(m_weather);
    Send(client, packet);
}

void CWorld::SyncTimer(CNetMachine* client)
{
    CheckClientGame(client);
    Packet packet(MESSAGE_WORLD_TIMER);
    CBinaryWriter(&packet).WriteUInt64(m_timer);
    Send(client, packet);
}

void CWorld::SyncSSVBridge(CNetMachine* client)
{
    // Only the first game has the bridge.
    if (client->GetGame() != 1)
        return;
    Packet packet(MESSAGE_WORLD_BRIDGE);
    CBinaryWriter(&packet).WriteUInt64(m_bridgeState);
    Send(client, packet);
}

void CWorld::SyncMinuteDuration()
{
    if (CRovaServer* server = GetServer())
        ForEachClient(server->GetSettings().m_gameId, [this](CNetMachine* client) { SyncMinuteDuration(client); });
}

void CWorld::SyncClock()
{
    if (CRovaServer* server = GetServer())
        ForEachClient(server->GetSettings().m_gameId, [this](CNetMachine* client) { SyncClock(client); });
}

void CWorld::SyncWeather(bool forced)
{
    if (CRovaServer* server = GetServer())
        ForEachClient(server->GetSettings().m_gameId, [this, forced](CNetMachine* client) { SyncWeather(client, forced); });
}

void CWorld::SyncTimer()
{
    if (CRovaServer* server = GetServer())
        ForEachClient(server->GetSettings().m_gameId, [this](CNetMachine* client) { SyncTimer(client); });
}

void CWorld::SyncSSVBridge()
{
    // Targets game id 1 directly instead of the server's own game id, yet ForEachClient still
    // needs a server to reach any client.
    ForEachClient(1, [this](CNetMachine* client) { SyncSSVBridge(client); });
}

void CWorld::Process(double deltaTime)
{
    const uint32_t now = OS::GetTicks();
    // Unsigned subtraction survives the 32-bit tick counter wrapping: a last tick of 0xFFFFFFF0
    // and a current tick of 0x10 give 0x20.
    m_timer += uint32_t(now - m_lastTick);
    m_lastTick = now;
    m_resendAccumulator += deltaTime;
    m_clock.Process(deltaTime);

    // Flags weather and clock for the resend below. With maxplayers at 0 or less, the clock flag
    // is cleared instead and only the weather flag stays (with no slots to reach).
    if (m_resendAccumulator > ResendPeriod) {
        m_weatherChanged = true;
        m_clock.SetChanged(true);
        CRovaServer* server = GetServer();
        if (server && server->GetSettings().m_maxPlayers > 0)
            SyncTimer();
        else
            m_clock.SetChanged(false);
        // Reset rather than reduced, so time beyond the period is not carried into the next one.
        m_resendAccumulator = 0.0;
    }
    // Raised by the script setters as well as by the periodic resend above.
    if (m_clock.IsChanged()) {
        SyncClock();
        m_clock.SetChanged(false);
    }
    if (m_weatherChanged) {
        SyncWeather(m_weatherForced);
        m_weatherChanged = false;
    }
}
