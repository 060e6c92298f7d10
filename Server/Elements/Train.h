#pragma once
// Trains: vehicles that run on a track. On the track their sync is a position along it and a
// speed; derailed, it is a physical's.

#include "Elements/Vehicle.h"

class CServerTrain : public CServerVehicle {
public:
    // Flag byte bits.
    static constexpr uint8_t FlagTrain = 1 << 0;
    static constexpr uint8_t FlagDerailed = 1 << 1;
    static constexpr uint8_t FlagHeadlights = 1 << 2;
    static constexpr uint8_t FlagTaillights = 1 << 3;

    // On track 0 with its lights on; exists for every client of its dimension at any distance.
    explicit CServerTrain(CRovaServerManager* manager);

    // Create record: the vehicle's, then UInt8 flag byte, UInt8 track.
    bool ReadCreatePacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteCreatePacket(Corvane3D::CBinaryWriter& writer) override;
    // Sync record: UInt8 flag byte, then the physical's fields when derailed, else Single track
    // position and Single speed. Reading takes only the derailed bit from the flag byte.
    bool ReadSyncPacket(Corvane3D::CBinaryReader& reader) override;
    bool WriteSyncPacket(Corvane3D::CBinaryWriter& writer) override;

    uint8_t GetFlagByte() const;

    uint8_t GetTrack() const { return m_track; }
    void SetTrack(uint8_t track) { m_track = track; }
    bool GetTrainFlag() const { return m_trainFlag; }
    bool IsDerailed() const { return m_derailed; }
    void SetDerailed(bool derailed) { m_derailed = derailed; }
    bool GetHeadlights() const { return m_headlights; }
    void SetHeadlights(bool on) { m_headlights = on; }
    bool GetTaillights() const { return m_taillights; }
    void SetTaillights(bool on) { m_taillights = on; }
    float GetTrackPosition() const { return m_trackPosition; }
    void SetTrackPosition(float position) { m_trackPosition = position; }
    float GetSpeed() const { return m_speed; }
    void SetSpeed(float speed) { m_speed = speed; }

private:
    uint8_t m_track = 0;
    bool m_trainFlag = false;
    bool m_derailed = false;
    bool m_headlights = true;
    bool m_taillights = true;
    float m_trackPosition = 0.0f;
    float m_speed = 0.0f;
};
