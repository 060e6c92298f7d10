// The game's messages. Until a client's digests of the anticheat files match, nothing else it
// sends is handled: every other entry of the table needs the anticheat check passed.

#include "RovaServer.h"

#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/DisconnectReason.h"
#include "Multiplayer/MessageIds.h"

#include <cstring>

using namespace Corvane3D;

void CRovaServer::RegisterMessageHandlers()
{
    // Only a client whose check is still open gets here, and every such client is a CRovaClient:
    // machines of other classes have no check to pass. Once verified, further digests are dropped.
    GetMessageHandlers().Register(MESSAGE_ANTICHEAT, eMessageGate::AWAITING_ANTICHEAT,
                                  [this](const tNetMessage& message, CBinaryReader& body) {
                                      HandleAnticheatDigests(static_cast<CRovaClient*>(message.client), body);
                                  });
    RegisterVehicleMessageHandlers();
}

void CRovaServer::OnPlayerAccepted(CNetMachine* client)
{
    Packet packet(MESSAGE_ANTICHEAT);
    CBinaryWriter writer(&packet);
    writer.WriteUInt32(uint32_t(m_anticheatFiles.size()));
    for (const tAnticheatFile& file : m_anticheatFiles)
        writer.WriteString(file.m_path);
    client->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CRovaServer::HandleAnticheatDigests(CRovaClient* client, CBinaryReader& reader)
{
    const std::string address = client->GetAddress().ToString(false);
    if (address.empty()) {
        DisconnectClient(client, DISCONNECT_FAILED);
        return;
    }
    uint32_t count = 0;
    if (!reader.ReadUInt32(count) || count != m_anticheatFiles.size()) {
        Say(LOG_WARN, "CONNECT: %s revoked connection [CRC CHECK FAILED]", address.c_str());
        DisconnectClient(client, DISCONNECT_ANTICHEAT);
        return;
    }
    for (const tAnticheatFile& file : m_anticheatFiles) {
        // A digest cut short counts as a mismatch of the file it belongs to.
        CMD5Hash::Digest digest{};
        if (!reader.Read(digest.data(), digest.size()) ||
            std::memcmp(digest.data(), file.m_digest.data(), digest.size()) != 0) {
            Say(LOG_WARN, "CONNECT: %s revoked connection [CRC CHECK FAILED - %s]", address.c_str(),
                file.m_path.c_str());
            DisconnectClient(client, DISCONNECT_ANTICHEAT);
            return;
        }
    }
    client->SetAnticheatVerified(true);
}
