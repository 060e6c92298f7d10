// Drives the server's packet path with a script of transport events: peers connect and leave,
// and send messages (with a correct header, or as raw bytes) that go through the header check and
// the message table to their handlers, exactly as from the network. A recording sender stands in
// for the socket. After every event the client slots must still add up.
//
// Input: one setup byte (bit 0 anticheat files, bit 1 join password, bit 2 duplicate names,
// bits 3-4 maximum players - 1), then events until the input ends:
//   0 peer                      connect
//   1 peer reason               disconnect with that reason
//   2 peer id length body...    message `id` with the header, `length` bytes of body
//   3 peer length bytes...      raw bytes as received, header or not
// A peer byte names one of eight peers; peer 8 is one whose address cannot be looked up.

#include "RovaServer.h"
#include "ServerStartup.h"

#include "Engine/Context.h"
#include "Engine/FileSystem.h"
#include "Engine/MD5Hash.h"
#include "Engine/Stream.h"
#include "Multiplayer/NetMachines.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

constexpr uint64_t PeerCount = 9;
constexpr uint64_t UnknownPeer = 9;

// What the server sends is dropped; only the look-ups answer.
class CDiscardingSender : public INetSender {
public:
    bool SendPacket(NetPeer, const Packet& packet, ePacketPriority, ePacketFlags, uint8_t) override
    {
        return packet.GetSize() >= PACKET_HEADER_SIZE;
    }
    bool SendPacketToPeers(std::span<const NetPeer>, const Packet& packet, ePacketPriority, ePacketFlags,
                           uint8_t) override
    {
        return packet.GetSize() >= PACKET_HEADER_SIZE;
    }
    void DisconnectPeer(NetPeer, uint32_t) override {}
    bool GetPeerIP(NetPeer peer, CIPAddress& address) override
    {
        if (peer.id == UnknownPeer)
            return false;
        address.SetIPv4(htonl(0x7F000000u + uint32_t(peer.id)), uint16_t(40000 + peer.id));
        return true;
    }
    uint32_t GetLastPing(NetPeer) override { return 10; }
};

// Two small game files for the anticheat list, held in memory.
class CMemoryFiles : public CVirtualFileMgr {
public:
    Strong<Stream> Open(const char* path, bool writable) override
    {
        const std::string* text = Find(path);
        if (!text || writable)
            return nullptr;
        return MakeStrong<CMemoryStream>(text->data(), text->size());
    }
    Strong<Stream> Create(const char*) override { return nullptr; }
    bool Exists(const char* path, bool file, bool) override { return file && Find(path); }
    bool Enumerate(const char*, CFileMgr::tEnumerateCallback, void*) override { return true; }

private:
    const std::string* Find(const char* path) const
    {
        static const std::string handling = "mass 1500\n";
        static const std::string weapons(300, 'w');
        if (std::strcmp(path, "/handling.cfg") == 0)
            return &handling;
        if (std::strcmp(path, "/weapon.dat") == 0)
            return &weapons;
        return nullptr;
    }
};

// The slots and the player count agree, every client sits where its index says, and no two
// clients share a connection.
void CheckSlots(CRovaServer& server)
{
    size_t players = 0;
    std::set<uint64_t> peers;
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        CNetMachine* client = server.GetMachines().GetMachine(index);
        if (!client)
            continue;
        if (client->GetIndex() != index)
            std::abort();
        if (client->IsConsole())
            continue;
        ++players;
        if (!client->GetPeer() || !peers.insert(client->GetPeer().id).second)
            std::abort();
    }
    if (players != server.GetPlayerCount())
        std::abort();
}

class CInput {
public:
    CInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_position >= m_size; }
    uint8_t Byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    std::vector<uint8_t> Bytes(size_t count)
    {
        count = std::min(count, m_size - std::min(m_position, m_size));
        std::vector<uint8_t> bytes(m_data + m_position, m_data + m_position + count);
        m_position += count;
        return bytes;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

void Run(CInput& input)
{
    Context context;
    context.SetConsole(nullptr);
    auto files = std::make_unique<CFileSystem>();
    files->Mount(std::make_unique<CMemoryFiles>());
    context.SetFileSystem(std::move(files));
    GGlobal.m_pContext = &context;

    CDiscardingSender sender;
    auto server = std::make_unique<CRovaServer>(sender);
    AttachGameManager(*server);
    server->CreateConsoleClient();

    const uint8_t setup = input.Byte();
    if (setup & 1) {
        server->AddFileToAnticheat("data/handling.cfg", "handling.cfg");
        server->AddFileToAnticheat("data/weapon.dat", "weapon.dat");
    }
    if (setup & 2)
        server->GetSettings().m_password = CStoredPassword::Make("secret", 4);
    server->GetSettings().m_duplicateNames = (setup & 4) != 0;
    server->GetSettings().m_maxPlayers = 1 + ((setup >> 3) & 3);

    CNetServerCompatibilityShim& network = server->GetNetwork();
    while (!input.Empty()) {
        const uint8_t op = input.Byte() % 4;
        const NetPeer peer{1 + input.Byte() % PeerCount};
        switch (op) {
        case 0:
            network.OnConnect(peer);
            break;
        case 1:
            network.OnDisconnect(peer, input.Byte());
            break;
        case 2: {
            Packet message(input.Byte());
            const std::vector<uint8_t> body = input.Bytes(input.Byte());
            message.Write(body.data(), body.size());
            // An exact-size heap copy: any read past the message is a sanitizer report.
            std::vector<uint8_t> copy(message.GetData(), message.GetData() + message.GetSize());
            network.PacketEvent(peer, copy.data(), copy.size());
            break;
        }
        default: {
            const std::vector<uint8_t> bytes = input.Bytes(input.Byte());
            network.PacketEvent(peer, bytes.data(), bytes.size());
            break;
        }
        }
        CheckSlots(*server);
    }
    for (uint64_t id = 1; id <= PeerCount; ++id)
        network.OnDisconnect(NetPeer{id}, 0);
    CheckSlots(*server);
    if (server->GetPlayerCount() != 0)
        std::abort();
    server.reset();
    GGlobal.m_pContext = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CInput input(data, size);
    Run(input);
    return 0;
}
