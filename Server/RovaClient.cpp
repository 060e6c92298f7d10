/*
 * Keeps the game client's match, trainers and camera state on the server and tells the client each
 * change as a reliable, low-priority packet. Each setter stores the value first, then builds and
 * sends the message; SetTrainers sends only on a real change, while SetCameraInterior always
 * sends. JoinSession copies the host's stored match before sending it with the host's index, so
 * HostSession or QuickMatch should have run on the host first.
 */
#include "RovaClient.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"

#include <algorithm>
#include <cstring>

using namespace Corvane3D;

CRovaClient::CRovaClient(CNetObjectMgr* manager, bool trainers) : CNetMachine(manager), m_bTrainers(trainers) {}

void CRovaClient::SetTrainers(bool trainers)
{
    // Repeating the current value sends nothing.
    if (trainers == m_bTrainers)
        return;
    m_bTrainers = trainers;
    Packet packet(MESSAGE_TRAINERS);
    CBinaryWriter(&packet).WriteUInt8(trainers ? 1 : 0);
    SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CRovaClient::SetCameraInterior(uint8_t interior)
{
    m_stateByte = interior;
    Packet packet(MESSAGE_STATE_BYTE);
    CBinaryWriter(&packet).WriteUInt8(interior);
    SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CRovaClient::SendMatch(uint32_t id, int32_t gameMode, int32_t episode)
{
    SetMatch(gameMode, episode);
    Packet packet(id);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(gameMode);
    writer.WriteInt32(episode);
    SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CRovaClient::QuickMatch(int32_t gameMode, int32_t episode)
{
    SendMatch(MESSAGE_QUICK_MATCH, gameMode, episode);
}

void CRovaClient::HostSession(int32_t gameMode, int32_t episode)
{
    SendMatch(MESSAGE_HOST_SESSION, gameMode, episode);
}

void CRovaClient::JoinSession(const CRovaClient& host)
{
    // The joiner's match becomes the host's, and the host's index goes last in the message.
    SetMatch(host.m_matchGameMode, host.m_matchEpisode);
    Packet packet(MESSAGE_JOIN_SESSION);
    CBinaryWriter writer(&packet);
    writer.WriteInt32(m_matchGameMode);
    writer.WriteInt32(m_matchEpisode);
    writer.WriteInt32(host.GetIndex());
    SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CRovaClient::SetHostData(const uint8_t* data, uint8_t length)
{
    // A length byte cannot exceed the capacity; the copy is bounded by both all the same.
    const size_t count = std::min<size_t>(length, m_hostData.size());
    if (count > 0)
        std::memcpy(m_hostData.data(), data, count);
    // At most 255 here, so the length byte stays exact; data with length zero still marks host
    // data as present.
    m_hostDataLength = uint8_t(count);
    m_bHasHostData = true;
}
