// Drives the remote console's sessions with a script of WebSocket events, as the WebSocket server
// reports them: connections open and close and send frames of any content, binary or text. A
// recording stand-in takes what the console sends; every message it sends must carry the header.
//
// Input: events until the input ends:
//   0 connection                open (connections 0 to 7; 6 and 7 share an address)
//   1 connection flags length bytes...   a message (flags bit 0: binary), `length` bytes
//   2 connection                close
//   3                           a frame of the game loop (password answers wait for it)
//   4 connection                log in with the right password
// The right password is "fuzz", kept at the cheapest bcrypt cost.

#include "RConServer.h"

#include "Engine/Context.h"
#include "Engine/Scripting.h"
#include "Network/Packet.h"
#include "Scripting/CommandHandlers.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane3D;

namespace {

class CFuzzConnections : public IRConConnections {
public:
    bool SendBinary(RConConnectionId connection, const uint8_t* data, size_t size) override
    {
        uint32_t magic = 0;
        if (size < PACKET_HEADER_SIZE || (std::memcpy(&magic, data, 4), magic != PACKET_HEADER_MAGIC))
            std::abort();
        return open.count(connection) > 0;
    }
    size_t GetQueuedBytes(RConConnectionId) override { return 0; }
    void Close(RConConnectionId connection, uint16_t) override { closing.insert(connection); }

    std::set<RConConnectionId> open;
    std::set<RConConnectionId> closing;
};

struct tWorld {
    tWorld() : commands(&scripting)
    {
        context.SetConsole(nullptr);
        GGlobal.m_pContext = &context;
        commands.AddCommandHandler(MakeStrong<CNativeCommandHandler>(
                                       [](const char*, const char* arguments, CNetMachine*, Logger* logger) {
                                           logger->LogFormatted(LOG_INFO, "%s", arguments ? arguments : "");
                                       }),
                                   "echo");
        commands.SetUnhandledHandler(MakeStrong<CUnhandledCommandHandler>());
        password = CStoredPassword::Make("fuzz", CStoredPassword::MinimumCost);
    }
    ~tWorld() { GGlobal.m_pContext = nullptr; }

    Context context;
    CScripting scripting;
    CCommandHandlers commands;
    CStoredPassword password;
};

tWorld& World()
{
    static tWorld world;
    return world;
}

std::vector<uint8_t> LoginFrame()
{
    return {0x86, 0x02, 0x34, 0x52, 0x54, 0x02, 0x00, 0x00, 0x00, 4, 'f', 'u', 'z', 'z'};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tWorld& world = World();
    CFuzzConnections connections;
    CRConServer rcon(&world.commands, world.password);
    rcon.SetConnections(&connections);
    rcon.SetResourceLister([] { return std::vector<CRConServer::tResource>{{"one", 1}, {"two", 0}}; });

    size_t at = 0;
    auto next = [&](uint8_t& value) {
        if (at >= size)
            return false;
        value = data[at++];
        return true;
    };
    auto open = [&](uint8_t which) {
        const RConConnectionId id = which % 8;
        if (connections.open.count(id))
            return;
        uint16_t status = 0;
        const std::string address = id >= 6 ? "10.0.0.6" : "10.0.0." + std::to_string(id);
        if (rcon.OnOpen(id, address, status))
            connections.open.insert(id);
    };
    uint8_t op = 0;
    uint8_t which = 0;
    while (next(op)) {
        switch (op % 5) {
        case 0:
            if (next(which))
                open(which);
            break;
        case 1: {
            uint8_t flags = 0;
            uint8_t length = 0;
            if (!next(which) || !next(flags) || !next(length))
                break;
            const size_t count = std::min<size_t>(length, size - at);
            if (connections.open.count(which % 8))
                rcon.OnMessage(which % 8, data + at, count, flags & 1);
            at += count;
            break;
        }
        case 2:
            if (next(which) && connections.open.erase(which % 8))
                rcon.OnClose(which % 8);
            break;
        case 3:
            rcon.Process();
            break;
        case 4: {
            if (!next(which) || !connections.open.count(which % 8))
                break;
            const std::vector<uint8_t> login = LoginFrame();
            rcon.OnMessage(which % 8, login.data(), login.size(), true);
            // Waits for the answer, as later frames would.
            for (int i = 0; i < 2000 && rcon.GetPendingChecks() > 0; ++i) {
                rcon.Process();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            break;
        }
        }
    }
    rcon.Process();
    return 0;
}
