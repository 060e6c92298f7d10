// halden-load: connects many bots from one process and reports, every second, how many have
// joined, the traffic and the disconnects with their reasons.

#include "BotHost.h"
#include "BotSession.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane3D;
using namespace Corvane3D::Bots;

namespace {

constexpr const char* USAGE =
    "usage: halden-load [options]\n"
    "  --host <address>     server address (127.0.0.1)\n"
    "  --port <n>           game port (22000)\n"
    "  --bots <n>           how many bots (10)\n"
    "  --password <text>    server password\n"
    "  --prefix <name>      nickname prefix; bots are <prefix>1, <prefix>2, ... (LoadBot)\n"
    "  --duration <s>       stop after this many seconds (0: run until interrupted)\n";

volatile std::sig_atomic_t g_stop = 0;

template <typename T>
bool ParseNumber(const char* text, T& value)
{
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end;
}

} // namespace

int main(int argc, char** argv)
{
    std::string address = "127.0.0.1";
    uint16_t port = 22000;
    size_t botCount = 10;
    std::string password;
    std::string prefix = "LoadBot";
    uint32_t duration = 0;
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--help" || option == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (index + 1 >= argc) {
            std::fprintf(stderr, "halden-load: %s needs a value\n%s", option.c_str(), USAGE);
            return 64;
        }
        const char* value = argv[++index];
        bool ok = true;
        if (option == "--host")
            address = value;
        else if (option == "--port")
            ok = ParseNumber(value, port) && port != 0;
        else if (option == "--bots")
            ok = ParseNumber(value, botCount) && botCount > 0 && botCount <= 4000;
        else if (option == "--password")
            password = value;
        else if (option == "--prefix")
            prefix = value;
        else if (option == "--duration")
            ok = ParseNumber(value, duration);
        else {
            std::fprintf(stderr, "halden-load: unknown option %s\n%s", option.c_str(), USAGE);
            return 64;
        }
        if (!ok) {
            std::fprintf(stderr, "halden-load: bad value for %s: %s\n", option.c_str(), value);
            return 64;
        }
    }
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });

    CBotHost host(botCount);
    if (!host.IsValid()) {
        std::fputs("halden-load: cannot create the ENet host\n", stderr);
        return 2;
    }

    std::map<std::string, size_t> disconnects;
    std::vector<std::unique_ptr<CBotSession>> bots;
    for (size_t index = 0; index < botCount; ++index) {
        tSessionSettings settings;
        settings.serverHost = address;
        settings.join.nickname = prefix + std::to_string(index + 1);
        settings.join.password = password;
        settings.download = false;
        auto printer = [&disconnects, nickname = settings.join.nickname](const std::string& line) {
            if (line.rfind("disconnected: ", 0) == 0)
                ++disconnects[line.substr(14)];
            else if (line.rfind("error", 0) == 0 || line.rfind("malformed", 0) == 0)
                std::fprintf(stderr, "%s: %s\n", nickname.c_str(), line.c_str());
        };
        auto bot = std::make_unique<CBotSession>(settings, printer);
        bot->SetQuiet(true);
        ENetPeer* peer = host.Connect(address, port, bot.get());
        if (!peer) {
            std::fprintf(stderr, "halden-load: cannot connect bot %zu\n", index + 1);
            return 2;
        }
        bot->SetPeer(peer);
        bots.push_back(std::move(bot));
    }

    const CBotHost::tHandlers handlers{
        [](ENetPeer* peer) { static_cast<CBotSession*>(peer->data)->OnConnected(); },
        [](ENetPeer* peer, std::span<const uint8_t> data) { static_cast<CBotSession*>(peer->data)->OnReceived(data); },
        [](ENetPeer* peer, uint32_t reason) { static_cast<CBotSession*>(peer->data)->OnDisconnected(reason); },
    };

    using tClock = std::chrono::steady_clock;
    const tClock::time_point start = tClock::now();
    tClock::time_point nextReport = start + std::chrono::seconds(1);
    uint64_t lastSent = 0, lastReceived = 0;
    while (!g_stop) {
        host.Service(5, handlers);
        host.Flush();
        const tClock::time_point now = tClock::now();
        if (now < nextReport)
            continue;
        nextReport += std::chrono::seconds(1);
        size_t joined = 0;
        for (const auto& bot : bots)
            joined += bot->GetState() == eSessionState::READY;
        const uint64_t sent = host.GetBytesSent(), received = host.GetBytesReceived();
        std::string lost;
        for (const auto& [reason, count] : disconnects)
            lost += " " + reason + "=" + std::to_string(count);
        std::printf("t=%llds joined=%zu/%zu bytes_in=%llu/s bytes_out=%llu/s disconnects:%s\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()),
                    joined, bots.size(), static_cast<unsigned long long>(received - lastReceived),
                    static_cast<unsigned long long>(sent - lastSent), lost.empty() ? " none" : lost.c_str());
        std::fflush(stdout);
        lastSent = sent;
        lastReceived = received;
        if (duration && now - start >= std::chrono::seconds(duration))
            break;
    }

    // Leave cleanly, so the server frees every slot at once.
    for (const auto& bot : bots)
        bot->Quit(6);
    host.Flush();
    const tClock::time_point deadline = tClock::now() + std::chrono::seconds(3);
    auto connected = [&bots] {
        size_t count = 0;
        for (const auto& bot : bots)
            count += bot->GetState() != eSessionState::DISCONNECTED;
        return count;
    };
    while (connected() && tClock::now() < deadline)
        host.Service(10, handlers);
    return 0;
}
