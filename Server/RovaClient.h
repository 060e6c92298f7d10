#pragma once
// The game's client: a net machine with the anticheat mark, the trainers flag and what the game's
// own multiplayer match needs (the camera interior byte, the match and the host data).

#include "Multiplayer/NetMachine.h"

#include <array>
#include <cstdint>

class CRovaClient : public Corvane3D::CNetMachine {
public:
    // Host data a client may announce (message 140); the length is one byte.
    static constexpr size_t HostDataCapacity = 256;

    CRovaClient(Corvane3D::CNetObjectMgr* manager, bool trainers);

    // Set once the client's digests of the anticheat files matched; until then nothing else it
    // sends is handled.
    bool IsAnticheatVerified() const override { return m_bAnticheatVerified; }
    void SetAnticheatVerified(bool verified) { m_bAnticheatVerified = verified; }

    bool GetTrainers() const { return m_bTrainers; }
    // Stores the flag and tells the client (message 153) when it changed.
    void SetTrainers(bool trainers);

    // The game client's camera interior: the byte its message 151 reports.
    uint8_t GetStateByte() const { return m_stateByte; }
    void SetStateByte(uint8_t value) { m_stateByte = value; }
    // Stores the interior and tells the client (message 151).
    void SetCameraInterior(uint8_t interior);

    bool IsInMatch() const { return m_bInMatch; }
    void SetInMatch(bool inMatch) { m_bInMatch = inMatch; }
    int32_t GetMatchGameMode() const { return m_matchGameMode; }
    int32_t GetMatchEpisode() const { return m_matchEpisode; }
    void SetMatch(int32_t gameMode, int32_t episode)
    {
        m_matchGameMode = gameMode;
        m_matchEpisode = episode;
    }

    // Store the match and send it to the client: a quick match (135), a session to host (136), or
    // the session of `host` to join (137, with the host's slot).
    void QuickMatch(int32_t gameMode, int32_t episode);
    void HostSession(int32_t gameMode, int32_t episode);
    void JoinSession(const CRovaClient& host);

    bool HasHostData() const { return m_bHasHostData; }
    uint8_t GetHostDataLength() const { return m_hostDataLength; }
    const uint8_t* GetHostData() const { return m_hostData.data(); }
    void ClearHostData()
    {
        m_bHasHostData = false;
        m_hostDataLength = 0;
    }
    void SetHostData(const uint8_t* data, uint8_t length);

private:
    void SendMatch(uint32_t id, int32_t gameMode, int32_t episode);

    bool m_bAnticheatVerified = false;
    bool m_bTrainers;
    uint8_t m_stateByte = 0;
    bool m_bInMatch = false;
    int32_t m_matchGameMode = -1;
    int32_t m_matchEpisode = 0;
    bool m_bHasHostData = false;
    uint8_t m_hostDataLength = 0;
    std::array<uint8_t, HostDataCapacity> m_hostData{};
};
