#pragma once
// The game world's state that belongs to no element: the game clock, the weather, the world timer
// and the bridge. The game's element manager owns it; the game server advances it every frame,
// sends all of it to each client that joins and resends clock, timer and weather every ten
// seconds.

#include "WorldClock.h"

#include "Engine/BaseObject.h"

#include <cstdint>

namespace Corvane3D {
class CNetMachine;
}

class CRovaServerManager;
class CRovaServer;

class CWorld : public Corvane3D::CBaseObject {
public:
    static constexpr double ResendPeriod = 10.0;

    explicit CWorld(CRovaServerManager* manager);

    CRovaServerManager* GetManager() const { return m_pManager; }

    CGameClock& GetClock() { return m_clock; }
    const CGameClock& GetClock() const { return m_clock; }

    uint8_t GetWeather() const { return m_weather; }
    bool IsWeatherForced() const { return m_weatherForced; }
    // Stores the weather; it reaches every client at the next frame.
    void SetWeather(uint8_t weather, bool forced);

    uint64_t GetTimer() const { return m_timer; }
    uint64_t GetBridgeState() const { return m_bridgeState; }
    bool IsBridgeEnabled() const { return m_bridgeState != 0; }
    // On, the state takes the timer's value (1 while the timer reads 0); off, 0. Sent at once.
    void SetSSVBridgeEnabled(bool enabled);

    // False for a duration the clock refuses; otherwise message 130 goes to every client at once.
    bool SetMinuteDuration(double seconds);

    // To one client, in this order: minute duration, clock, weather (forced), timer, bridge.
    void SyncClient(Corvane3D::CNetMachine* client);
    void SyncMinuteDuration(Corvane3D::CNetMachine* client);
    void SyncClock(Corvane3D::CNetMachine* client);
    void SyncWeather(Corvane3D::CNetMachine* client, bool forced);
    void SyncTimer(Corvane3D::CNetMachine* client);
    void SyncSSVBridge(Corvane3D::CNetMachine* client);

    // To every client of the server's game (the bridge: of game id 1).
    void SyncMinuteDuration();
    void SyncClock();
    void SyncWeather(bool forced);
    void SyncTimer();
    void SyncSSVBridge();

    // Once per frame with the frame time in seconds.
    void Process(double deltaTime);

private:
    CRovaServer* GetServer() const;
    void CheckClientGame(Corvane3D::CNetMachine* client) const;
    template <typename Send>
    void ForEachClient(int gameId, Send send);

    CRovaServerManager* m_pManager;
    uint8_t m_weather = 0;
    bool m_weatherForced = false;
    bool m_weatherChanged = false;
    CGameClock m_clock;
    uint32_t m_lastTick;
    uint64_t m_timer = 0;
    uint64_t m_bridgeState = 1;
    double m_resendAccumulator = 0.0;
};
