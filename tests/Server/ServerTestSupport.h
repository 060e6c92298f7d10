#pragma once
// Shared by the server tests: a game server on a recording transport, with helpers that connect
// peers, send them through the message handlers, join clients and watch the events scripts see.

#include "Multiplayer/MultiplayerTestSupport.h"

#include "RovaServer.h"
#include "ServerStartup.h"

#include "Engine/LambdaFunction.h"
#include "Engine/MD5Hash.h"
#include "Scripting/EventHandlers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ServerTest {

using namespace MultiplayerTest;

using Sent = CRecordingSender::Sent;

// Counter readings the test controls: time passes only while the loop waits or when the test
// says so, however busy the machine is.
struct CSteppedFrameTimer : IFrameTimer {
    static constexpr uint64_t Frequency = 1000000;

    uint64_t GetCounter() override { return now; }
    uint64_t GetCounterFrequency() override { return Frequency; }
    void Sleep(uint32_t milliseconds) override
    {
        waits.push_back(milliseconds);
        Pass(milliseconds);
    }
    void Pass(uint32_t milliseconds) { now += uint64_t(milliseconds) * Frequency / 1000; }

    uint64_t now = 5 * Frequency;
    std::vector<uint32_t> waits;
};

struct LogLine {
    int level;
    std::string text;
};

struct tJoin {
    std::string nickname = "Ann";
    std::string password;
    uint8_t game = 1;
    uint32_t version[4] = {1, 0, 0, 0};
    uint32_t networkVersion = 0;
    // Set to send these bytes as the nickname instead, with their own length.
    std::optional<std::string> rawName;
    std::optional<uint16_t> nameLength;
};

inline Bytes JoinRequest(const tJoin& join)
{
    Packet body;
    CBinaryWriter writer(&body);
    writer.WriteUInt32(join.networkVersion);
    writer.WriteUInt32(join.version, 4);
    writer.WriteString(join.password);
    const std::string& name = join.rawName ? *join.rawName : join.nickname;
    writer.WriteUInt16(join.nameLength ? *join.nameLength : uint16_t(name.size()));
    writer.Write(name.data(), name.size());
    writer.WriteUInt8(join.game);
    return Bytes(body.GetData(), body.GetData() + body.GetSize());
}

inline Bytes Digests(const std::vector<CMD5Hash::Digest>& digests)
{
    Packet body;
    CBinaryWriter writer(&body);
    writer.WriteUInt32(uint32_t(digests.size()));
    for (const CMD5Hash::Digest& digest : digests)
        writer.Write(digest.data(), digest.size());
    return Bytes(body.GetData(), body.GetData() + body.GetSize());
}

struct ConnectionFixture : ::testing::Test, ILogListener {
    ConnectionFixture()
    {
        context.SetConsole(nullptr);
        context.AddLogListener(this);
        GGlobal.m_pContext = &context;
        Reset();
    }
    ~ConnectionFixture() override
    {
        server.reset();
        GGlobal.m_pContext = nullptr;
    }

    // A fresh server with the console client, as after start-up.
    void Reset()
    {
        server.reset();
        sender.sent.clear();
        sender.disconnected.clear();
        lines.clear();
        server = std::make_unique<CRovaServer>(sender);
        AddScriptEngines(*server);
        AttachGameManager(*server);
        server->CreateConsoleClient();
    }

    void OnLogLine(int level, const char* text) override { lines.push_back({level, text}); }
    bool Logged(int level, const std::string& text) const
    {
        for (const LogLine& line : lines) {
            if (line.level == level && line.text == text)
                return true;
        }
        return false;
    }

    NetPeer Connect()
    {
        const NetPeer peer{++lastPeer};
        server->GetNetwork().OnConnect(peer);
        return peer;
    }
    void Send(NetPeer peer, uint32_t id, const Bytes& body = {})
    {
        Packet message(id);
        message.Write(body.data(), body.size());
        // A heap copy of exactly the message's size: a read past its end is a sanitizer report.
        auto copy = std::make_unique<uint8_t[]>(message.GetSize());
        std::copy(message.GetData(), message.GetData() + message.GetSize(), copy.get());
        server->GetNetwork().PacketEvent(peer, copy.get(), message.GetSize());
    }
    NetPeer Join(const tJoin& join)
    {
        const NetPeer peer = Connect();
        Send(peer, 1, JoinRequest(join));
        return peer;
    }
    NetPeer Join(const std::string& nickname)
    {
        tJoin join;
        join.nickname = nickname;
        return Join(join);
    }
    // Joined, verified (no anticheat files) and ready.
    NetPeer JoinReady(const std::string& nickname)
    {
        const NetPeer peer = Join(nickname);
        Send(peer, 149, Digests({}));
        Send(peer, 3);
        return peer;
    }
    CNetMachine* ClientOf(NetPeer peer) { return server->GetMachines().GetMachineFromPeer(peer); }
    std::optional<uint32_t> DisconnectReasonOf(NetPeer peer) const
    {
        for (const auto& [who, reason] : sender.disconnected) {
            if (who == peer)
                return reason;
        }
        return std::nullopt;
    }

    // Records the arguments every raise of an event passes after the event object.
    std::vector<Strong<CArgumentArray>>& Watch(const char* event)
    {
        auto& seen = watched[event];
        seen.clear();
        auto handler = MakeStrong<CLambdaFunction>([&seen](const CArgumentArray& arguments, CReturnValue*) {
            auto copy = MakeStrong<CArgumentArray>();
            for (size_t i = 1; i < arguments.GetArrayCount(); ++i)
                copy->Add(arguments.GetAt(i));
            seen.push_back(copy);
            return true;
        });
        AddHandler(event, handler);
        return seen;
    }
    void AddHandler(const char* event, Strong<CLambdaFunction> handler)
    {
        server->GetEventHandlers()->GetEventType(event)->AddHandler(
            MakeStrong<EventHandlers::CScriptEventHandler>(handler.Get()), nullptr);
    }

    Context context;
    CRecordingSender sender;
    std::unique_ptr<CRovaServer> server;
    std::vector<LogLine> lines;
    std::map<std::string, std::vector<Strong<CArgumentArray>>> watched;
    uint64_t lastPeer = 0;
};

} // namespace ServerTest
