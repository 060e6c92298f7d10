// halden-load: connects many bots from one process and reports, every second, how many have
// joined, the traffic and the disconnects with their reasons.

#include "BotHost.h"
#include "BotSession.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Corvane3D;
using namespace Corvane3D::Bots;

namespace {

// Printed for --help and after every argument error; the defaults in parentheses match the initial
// values set in main.
constexpr const char* USAGE =
    "usage: halden-load [options]\n"
    "  --host <address>     server address (127.0.0.1)\n"
    "  --port <n>           game port (22000)\n"
    "  --bots <n>           how many bots (10)\n"
    "  --password <text>    server password\n"
    "  --prefix <name>      nickname prefix; bots are <prefix>1, <prefix>2, ... (LoadBot)\n"
    "  --duration <s>       stop after this many seconds (0: run until interrupted)\n"
    "  --area <m>           bots start and walk in a square of this side around the origin (50)\n"
    "  --speed <m/s>        walking speed (5)\n"
    "  --chat <rate>        chance per second that a bot says something (0)\n"
    "  --rejoin <rate>      chance per second that a bot leaves and joins again (0)\n"
    "Each joined bot sends its player's sync every sync interval the server names, with a\n"
    "timestamp in the player state; the relay latency is measured from it.\n";

// Set by the SIGINT and SIGTERM handlers and polled by the main loop, so an interrupt ends the run
// through the same quit sequence as a finished duration.
volatile std::sig_atomic_t g_stop = 0;

using tClock = std::chrono::steady_clock;

// The player state carries the send time (microseconds of the steady clock) and a marker, so a
// received record of another bot's player tells its relay latency.
constexpr uint32_t STAMP_MARKER = 0x4C4F4144;

// How long a bot that left on purpose stays away before it connects again.
constexpr std::chrono::seconds REJOIN_PAUSE{1};

// Writes the marker into bytes 0–3 and the steady-clock time in microseconds into bytes 4–11, so
// the state must hold at least 12 bytes; host byte order is enough because the only reader is
// LatencyMicros in this same process.
void Stamp(tPlayerState& state, tClock::time_point now)
{
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    std::memcpy(state.data(), &STAMP_MARKER, 4);
    std::memcpy(state.data() + 4, &micros, 8);
}

// Reads back what Stamp wrote and gives the stamp's age; a state whose first four bytes are not
// the marker yields nothing. Sender and receiver share this process's steady clock, so the
// difference is the time from send to relayed receipt.
std::optional<int64_t> LatencyMicros(const tPlayerState& state, tClock::time_point now)
{
    uint32_t marker;
    int64_t sent;
    std::memcpy(&marker, state.data(), 4);
    std::memcpy(&sent, state.data() + 4, 8);
    if (marker != STAMP_MARKER)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() - sent;
}

// Picks the element at index floor(fraction × size), capped at the last, as if the values were
// sorted; with 10 values, 0.5 gives index 5 and 0.99 gives index 9. nth_element reorders the
// vector in place, and the caller clears it after each report. An empty vector reports 0.
int64_t Percentile(std::vector<int64_t>& values, double fraction)
{
    if (values.empty())
        return 0;
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

// A bot walks towards a random point of the area, then picks the next.
struct tWalker {
    // The point this walker is heading for; it is replaced by a fresh random point whenever it is
    // reached.
    CVector3D target;
    uint32_t seed;

    // Linear congruential step on the seed; the top 24 bits divided by 2^24 give a value in [0,
    // 1). From seed 1 the seed becomes 1015568748, whose top 24 bits are 3967065, giving about
    // 0.236.
    float Next()
    {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    }
    // x and y fall in [-area/2, area/2) and z is 0; area 50 gives coordinates between -25 and 25.
    CVector3D RandomPoint(float area)
    {
        const float x = (Next() - 0.5f) * area;
        return CVector3D{x, (Next() - 0.5f) * area, 0.0f};
    }
    // Moves the position by distance along the straight line to the target. A target within reach
    // is snapped onto and replaced, which also avoids dividing by a zero length. From (0,0)
    // towards (3,4) with distance 1, length is 5 and the position becomes (0.6,0.8).
    void Step(CVector3D& position, float area, float distance)
    {
        CVector3D towards = target - position;
        const float length = std::sqrt(towards.DotProduct(towards));
        if (length <= distance) {
            position = target;
            target = RandomPoint(area);
            return;
        }
        position = position + towards * (distance / length);
    }
};

// Accepts only text that from_chars consumes entirely, so empty text, trailing characters, a minus
// sign on an unsigned type and values out of range of T all fail.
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
    float area = 50.0f;
    float speed = 5.0f;
    double chatRate = 0.0;
    double rejoinRate = 0.0;
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--help" || option == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Every option except --help takes the next argument as its value, so this check runs
        // before that argument is consumed.
        if (index + 1 >= argc) {
            std::fprintf(stderr, "halden-load: %s needs a value\n%s", option.c_str(), USAGE);
            return 64;
        }
        const char* value = argv[++index];
        bool ok = true;
        // Besides parsing, values are range-checked: port not 0, 1 to 4000 bots, non-negative area
        // and speed, and chat and rejoin rates between 0 and 1.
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
        else if (option == "--area")
            ok = ParseNumber(value, area) && area >= 0;
        else if (option == "--speed")
            ok = ParseNumber(value, speed) && speed >= 0;
        else if (option == "--chat")
            ok = ParseNumber(value, chatRate) && chatRate >= 0 && chatRate <= 1;
        else if (option == "--rejoin")
            ok = ParseNumber(value, rejoinRate) && rejoinRate >= 0 && rejoinRate <= 1;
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

    // Disconnects keyed by the reason text, accumulated over the whole run; the map prints the
    // reasons in sorted order.
    std::map<std::string, size_t> disconnects;
    uint64_t syncReceived = 0;
    std::vector<int64_t> latencies;
    std::vector<std::unique_ptr<CBotSession>> bots(botCount);
    // A bot that leaves on purpose waits a moment once its connection has ended, then connects
    // again until it is joined. The server may still resend the end of the old connection to the
    // same ENet slot, and ENet takes it for the new attempt while that is connecting: such an
    // attempt is retried, not counted as a disconnect.
    enum class eRejoin { NONE, LEAVING, WAITING, CONNECTING };
    // Per-bot rejoin state. NONE counts a disconnect, LEAVING marks a sent Quit, WAITING holds
    // until rejoinAt, and CONNECTING is a new attempt that is not yet ready.
    std::vector<eRejoin> rejoining(botCount, eRejoin::NONE);
    std::vector<tClock::time_point> rejoinAt(botCount);
    uint64_t rejoins = 0, rejoinRetries = 0, chats = 0;
    // Builds a fresh session with downloads off and stores it in bots only when the host returns a
    // peer. On a rejoin this replaces the previous session; on failure the old one stays in place.
    auto connect = [&](size_t index) {
        tSessionSettings settings;
        settings.serverHost = address;
        settings.join.nickname = prefix + std::to_string(index + 1);
        settings.join.password = password;
        settings.download = false;
        auto printer = [&disconnects, &rejoining, &rejoinAt, &rejoinRetries, index,
                        nickname = settings.join.nickname](const std::string& line) {
            // "disconnected: " is 14 characters long, so substr(14) is the reason alone. While any
            // rejoin state is set, the disconnect is not counted. It schedules the next attempt
            // one pause later, and it counts as a retry if it ends a CONNECTING attempt.
            if (line.rfind("disconnected: ", 0) == 0) {
                if (rejoining[index] == eRejoin::NONE) {
                    ++disconnects[line.substr(14)];
                    return;
                }
                rejoinRetries += rejoining[index] == eRejoin::CONNECTING;
                rejoining[index] = eRejoin::WAITING;
                rejoinAt[index] = tClock::now() + REJOIN_PAUSE;
            } else if (line.rfind("error", 0) == 0 || line.rfind("malformed", 0) == 0) {
                std::fprintf(stderr, "%s: %s\n", nickname.c_str(), line.c_str());
            }
        };
        auto bot = std::make_unique<CBotSession>(settings, printer);
        bot->SetQuiet(true);
        // Every relayed record counts towards sync_received. Only player records that parse and
        // carry the marker add a latency sample.
        bot->SetSyncHandler([&syncReceived, &latencies, game = settings.join.game](const tSyncRecord& record) {
            ++syncReceived;
            if (record.type != ELEMENT_TYPE_PLAYER)
                return;
            if (auto sync = ReadPlayerSync(record.fields, game)) {
                if (auto latency = LatencyMicros(sync->state, tClock::now()))
                    latencies.push_back(*latency);
            }
        });
        // The handlers below read this session pointer back from peer->data.
        ENetPeer* peer = host.Connect(address, port, bot.get());
        if (!peer)
            return false;
        bot->SetPeer(peer);
        bots[index] = std::move(bot);
        return true;
    };
    for (size_t index = 0; index < botCount; ++index) {
        if (!connect(index)) {
            std::fprintf(stderr, "halden-load: cannot connect bot %zu\n", index + 1);
            return 2;
        }
    }

    const CBotHost::tHandlers handlers{
        [](ENetPeer* peer) { static_cast<CBotSession*>(peer->data)->OnConnected(); },
        [](ENetPeer* peer, std::span<const uint8_t> data) { static_cast<CBotSession*>(peer->data)->OnReceived(data); },
        [](ENetPeer* peer, uint32_t reason) { static_cast<CBotSession*>(peer->data)->OnDisconnected(reason); },
    };

    std::vector<tWalker> walkers(bots.size());
    for (size_t index = 0; index < walkers.size(); ++index) {
        // Distinct fixed seeds give each bot its own path and draws, repeated identically from run
        // to run.
        walkers[index].seed = uint32_t(index * 7919 + 1);
        walkers[index].target = walkers[index].RandomPoint(area);
    }
    uint64_t syncSent = 0, lastSyncSent = 0, lastSyncReceived = 0;
    tClock::time_point lastWalk = tClock::now();
    const tClock::time_point start = tClock::now();
    tClock::time_point nextReport = start + std::chrono::seconds(1);
    uint64_t lastSent = 0, lastReceived = 0;
    while (!g_stop) {
        host.Service(1, handlers);
        const tClock::time_point now = tClock::now();
        // Distance covered since the previous iteration; at 5 m/s, 20 ms gives 0.1 m.
        const float walked = speed * std::chrono::duration<float>(now - lastWalk).count();
        lastWalk = now;
        for (size_t index = 0; index < bots.size(); ++index) {
            CBotSession& bot = *bots[index];
            // A disconnected bot reconnects only while it waits on a rejoin whose pause has
            // passed; a failed connect pushes the attempt one more pause later. Bots lost without
            // a rejoin stay disconnected.
            if (bot.GetState() == eSessionState::DISCONNECTED) {
                if (rejoining[index] == eRejoin::WAITING && now >= rejoinAt[index]) {
                    rejoining[index] = eRejoin::CONNECTING;
                    if (!connect(index)) {
                        rejoining[index] = eRejoin::WAITING;
                        rejoinAt[index] = now + REJOIN_PAUSE;
                    }
                }
                continue;
            }
            if (bot.GetState() != eSessionState::READY || bot.GetPlayerId() < 0 || !bot.GetAcceptance())
                continue;
            // Reaching readiness ends the rejoin, so a later disconnect of this bot is counted
            // again.
            if (rejoining[index] == eRejoin::CONNECTING)
                rejoining[index] = eRejoin::NONE;
            // A sync interval of 0 is raised to 1 ms, so a bot sends at most once per millisecond
            // rather than on every iteration.
            const auto interval = std::chrono::milliseconds(std::max<uint16_t>(bot.GetAcceptance()->syncInterval, 1));
            tPlayerSync& sync = bot.GetSync();
            // A bot starts at a random point of the area, so that the bots are spread from the
            // first second, not only once they have walked away from the spawn.
            if (bot.GetLastSync() == tClock::time_point{})
                sync.position = walkers[index].RandomPoint(area);
            walkers[index].Step(sync.position, area, walked);
            // The default lastSync makes this check pass at once, so a bot syncs as soon as it is
            // ready.
            if (now - bot.GetLastSync() < interval)
                continue;
            Stamp(sync.state, now);
            syncSent += bot.SendSync();
        }
        host.Flush();
        if (now < nextReport)
            continue;
        // The next deadline advances from the previous one, not from now, so reports stay on whole
        // seconds after start even when an iteration runs late.
        nextReport += std::chrono::seconds(1);
        for (size_t index = 0; index < bots.size(); ++index) {
            CBotSession& bot = *bots[index];
            if (bot.GetState() != eSessionState::READY)
                continue;
            // Each ready bot draws once per report for chat and once for rejoin, so each rate is a
            // chance per second. The draws share the generator that picks walk targets.
            if (walkers[index].Next() < chatRate && bot.Say("chat from bot " + std::to_string(index + 1)))
                ++chats;
            // A bot is marked as leaving only when its Quit was sent; its disconnect then moves it
            // to WAITING instead of being counted.
            if (walkers[index].Next() < rejoinRate && bot.Quit(6)) {
                rejoining[index] = eRejoin::LEAVING;
                ++rejoins;
            }
        }
        size_t joined = 0;
        for (const auto& bot : bots)
            joined += bot->GetState() == eSessionState::READY;
        const uint64_t sent = host.GetBytesSent(), received = host.GetBytesReceived();
        std::string lost;
        for (const auto& [reason, count] : disconnects)
            lost += " " + reason + "=" + std::to_string(count);
        const int64_t p50 = Percentile(latencies, 0.5), p99 = Percentile(latencies, 0.99);
        // Rates are the change since the previous report, about one second apart; bytes_in is what
        // was received and bytes_out what was sent.
        std::printf("t=%llds joined=%zu/%zu sync_sent=%llu/s sync_received=%llu/s latency_p50=%.1fms latency_p99=%.1fms "
                    "bytes_in=%llu/s bytes_out=%llu/s chats=%llu rejoins=%llu rejoin_retries=%llu disconnects:%s\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()),
                    joined, bots.size(), static_cast<unsigned long long>(syncSent - lastSyncSent),
                    static_cast<unsigned long long>(syncReceived - lastSyncReceived), double(p50) / 1000.0,
                    double(p99) / 1000.0, static_cast<unsigned long long>(received - lastReceived),
                    static_cast<unsigned long long>(sent - lastSent), static_cast<unsigned long long>(chats),
                    static_cast<unsigned long long>(rejoins), static_cast<unsigned long long>(rejoinRetries),
                    lost.empty() ? " none" : lost.c_str());
        latencies.clear();
        lastSyncSent = syncSent;
        lastSyncReceived = syncReceived;
        std::fflush(stdout);
        lastSent = sent;
        lastReceived = received;
        // A duration of 0 never ends the loop; otherwise the run stops at the first report at or
        // after it.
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
    // Services the host until every session has seen its disconnect or three seconds have passed.
    while (connected() && tClock::now() < deadline)
        host.Service(10, handlers);
    return 0;
}
