// The black-box test client (tests/blackbox/halden_client.py) against the real transport and shim,
// so that later black-box suites start from a client known to speak the server's framing.

#include "Network/NetServerCompatibilityShim.h"

#include "Engine/CorvaneStream.h"
#include "Engine/Stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane3D;

namespace {

// 42: answers with a message that has no header, an unrelated message 50, then 43 echoing the body.
// 44: disconnects with the UInt32 in the body. 1: decodes the join request field by field. Other
// ids are ignored.
class CEchoServer : public INetPlayerEvents {
public:
    // Every connection is accepted; disconnects need no bookkeeping because the test reads the
    // disconnect reason from the client's printed output.
    bool OnPlayerConnect(NetPeer) override { return true; }
    void OnPlayerDisconnect(NetPeer, uint32_t) override {}

    void ProcessPacket(NetPeer peer, uint32_t id, CBinaryReader& reader) override
    {
        // Ignoring any other id keeps the ids list down to these three, so other traffic cannot
        // change the test's check of it.
        if (id != 1 && id != 42 && id != 44)
            return;
        ids.push_back(id);
        if (id == 42) {
            // This packet is built without an id and holds only four bytes; the test expects the
            // client to list it under malformed.
            Packet junk;
            junk.Write("junk", 4);
            network.SendPacket(peer, junk, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
            // An empty message 50 that the client should list as skipped while it waits for 43.
            network.SendPacket(peer, Packet(50), PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
            Packet echo(43);
            // Copies whatever is left after the id, so the echo carries the u32, the string and
            // the 10,240-byte tail exactly as the client wrote them.
            std::vector<uint8_t> bytes(reader.GetRemaining());
            reader.Read(bytes.data(), bytes.size());
            echo.Write(bytes.data(), bytes.size());
            network.SendPacket(peer, echo, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 1);
        } else if (id == 44) {
            uint32_t reason = 0;
            // If the read fails, reason stays 0 and the peer is still disconnected.
            reader.ReadUInt32(reason);
            network.DisconnectPeer(peer, reason);
        } else if (id == 1) {
            int32_t version[4] = {};
            uint16_t nameLength = 0;
            // The reads follow the order the client's join writes: network version, four int32
            // version numbers, password, a u16 nickname length, the nickname bytes and the game
            // byte; complete stays false if any read fails.
            join.complete = reader.ReadUInt32(join.networkVersion) && reader.ReadInt32(version, 4) &&
                            reader.ReadString(join.password) && reader.ReadUInt16(nameLength);
            // Resizing first lets the raw nickname bytes land directly in the string; if the
            // length read failed, nameLength is still 0.
            join.nickname.resize(nameLength);
            join.complete = join.complete && reader.Read(join.nickname.data(), nameLength) &&
                            reader.ReadUInt8(join.game) && reader.GetRemaining() == 0;
            join.clientVersion.assign(version, version + 4);
        }
    }

    struct {
        bool complete = false;
        // Starting at 99 means the test's expected value of 0 can only come from an actual read.
        uint32_t networkVersion = 99;
        std::vector<int32_t> clientVersion;
        std::string password;
        std::string nickname;
        uint8_t game = 0;
    } join;
    std::vector<uint32_t> ids;
    // Declared last so it is built after join and ids and destroyed before them; the shim reports
    // events back to this object.
    CNetServerCompatibilityShim network{*this, nullptr};
};

// The script joins, sends id 42 on channel 1 with a 10,240-byte tail (256 byte values repeated 40
// times), checks the 43 echo, sends a six-byte raw message, asks for disconnect reason 13 and
// prints what the client collected.
const char* const ClientScript = R"(
import sys
from halden_client import Client, Reader, Writer

with Client(int(sys.argv[1])) as client:
    client.join("Tester", password="pw", game=2, client_version=(1, 2, 3, 4))
    large = bytes(range(256)) * 40
    client.send(42, Writer().u32(7).string("hi").raw(large).data(), channel=1)
    reader = Reader(client.expect(43))
    assert (reader.u32(), reader.string(), reader.raw(reader.remaining)) == (7, "hi", large)
    client.send_raw(bytes.fromhex("023452542a00"))
    client.send(44, Writer().u32(13).data())
    print("reason", client.wait_disconnect())
    print("malformed", client.malformed, "skipped", client.skipped)
)";

bool PythonHasENet()
{
    // system returns 0 only when the interpreter ran and the import succeeded; all output is
    // discarded.
    return std::system(HALDEN_PYTHON " -c 'import enet' >/dev/null 2>&1") == 0;
}

TEST(BlackBoxClient, SpeaksTheServersFramingJoinRequestAndDisconnectReasons)
{
    if (!PythonHasENet())
        GTEST_SKIP() << HALDEN_PYTHON " cannot import enet (python3-enet)";

    CEchoServer server;
    // Port 0 lets the transport pick a free port, which is read back with GetPort for the script's
    // argument.
    ASSERT_TRUE(server.network.InitAsServer(0, "127.0.0.1", false));
    // The process id in the file name keeps concurrent test runs from sharing one script file.
    const std::string scriptPath = testing::TempDir() + "halden_client_check_" + std::to_string(getpid()) + ".py";
    std::ofstream(scriptPath) << ClientScript;

    // PYTHONPATH lets the script import halden_client, and 2>&1 puts tracebacks into the output
    // shown when the status check fails.
    const std::string command = std::string("PYTHONPATH=" HALDEN_BLACKBOX_DIR " PYTHONDONTWRITEBYTECODE=1 ") +
                                HALDEN_PYTHON + " " + scriptPath + " " +
                                std::to_string(server.network.GetTransport()->GetPort()) + " 2>&1";
    std::atomic<bool> finished{false};
    std::string output;
    int status = -1;
    // popen blocks until the script exits, so the client runs on its own thread while this thread
    // keeps the server serviced.
    std::thread client([&] {
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char chunk[256];
            while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
                output.append(chunk, n);
            status = pclose(pipe);
        }
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The 60-second deadline bounds only the pump loop; join below still waits for the script to
    // exit.
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        server.network.UpdateNetwork();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Joining first makes the thread's writes to output and status visible before they are read.
    client.join();
    std::remove(scriptPath.c_str());

    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, "reason 13\nmalformed [b'junk'] skipped [(50, b'')]\n");
    EXPECT_EQ(server.ids, (std::vector<uint32_t>{1, 42, 44})) << "the 6-byte message is dropped";
    EXPECT_TRUE(server.join.complete);
    EXPECT_EQ(server.join.networkVersion, 0u);
    EXPECT_EQ(server.join.clientVersion, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(server.join.password, "pw");
    EXPECT_EQ(server.join.nickname, "Tester");
    EXPECT_EQ(server.join.game, 2);
}

} // namespace
