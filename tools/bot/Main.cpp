// halden-bot: a headless game client. It joins a server under a nickname, prints what the
// server sends, and takes commands from its standard input or from a script file.

#include "BotHost.h"
#include "BotScript.h"
#include "BotSession.h"

#include "Multiplayer/DisconnectReason.h"

#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace Corvane3D;
using namespace Corvane3D::Bots;

namespace {

// The defaults shown for port, nickname and timeout match the initial values set in main.
constexpr const char* USAGE =
    "usage: halden-bot [options]\n"
    "  --host <address>       server address (127.0.0.1)\n"
    "  --port <n>             game port (22000)\n"
    "  --nick <name>          nickname (Bot)\n"
    "  --password <text>      server password\n"
    "  --game <id>            game id (1)\n"
    "  --version <a.b.c.d>    client version (1.0.0.0)\n"
    "  --anticheat <folder>   answer the anticheat request with the digests of these files\n"
    "  --downloads <folder>   keep downloaded client files here\n"
    "  --no-downloads         do not fetch client files\n"
    "  --script <file>        read commands from a file instead of the standard input\n"
    "  --timeout <ms>         how long `expect` waits (10000)\n"
    "commands: say <text> | cmd <name> [args] | event <name> [values...] | move <x> <y> <z> |\n"
    "          dim <n> | wait <ms> | expect <regex> | quit\n";

// Exit codes.
constexpr int EXIT_QUIT = 0;
// Returned when a script line fails, whatever way the connection then ends.
constexpr int EXIT_SCRIPT_FAILED = 1;
// Also returned when the ENet host cannot be made, the address does not resolve, the server does
// not end the connection within QUIT_TIMEOUT_MS of a quit, or the connection ends without a
// graceful quit.
constexpr int EXIT_DISCONNECTED = 2;
// Returned for unknown options, missing or bad values, and an unreadable script file.
constexpr int EXIT_USAGE = 64;

// Used as both the minimum and the maximum ENet peer timeout, in milliseconds.
constexpr uint32_t CONNECT_TIMEOUT_MS = 10000;
// How long after quit the bot waits for the server to end the connection before it resets the
// peer.
constexpr uint32_t QUIT_TIMEOUT_MS = 5000;

// from_chars must consume the whole text, so "12x", an empty string, a minus sign on an unsigned
// type, or an out-of-range value such as 70000 for a uint16_t port all fail.
template <typename T>
bool ParseNumber(const char* text, T& value)
{
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end;
}

// Needs exactly four dot-separated integers: "1.2.3" fails at its third part, which has no dot
// after it yet is not the last; "1.2.3.4.5" fails because a dot follows the fourth part; an empty
// piece, as in "1..2.3.4", does not parse.
bool ParseVersion(const char* text, int32_t (&version)[4])
{
    std::string_view rest(text);
    for (int part = 0; part < 4; ++part) {
        size_t dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), version[part]);
        if (ec != std::errc() || ptr != piece.data() + piece.size())
            return false;
        if ((dot == std::string_view::npos) != (part == 3))
            return false;
        // After the fourth part, rest becomes empty; substr(dot + 1) drops the dot itself.
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    }
    return true;
}

// Lines from a script file, or from the standard input as they arrive (without blocking).
class CLineSource {
public:
    // Reads the whole file at once and marks the end, so Next never polls the standard input when
    // a script is given.
    bool OpenScript(const std::string& path)
    {
        std::ifstream file(path);
        if (!file)
            return false;
        m_script = true;
        for (std::string line; std::getline(file, line);)
            m_lines.push_back(line);
        m_end = true;
        return true;
    }

    // The next line, or nothing for now; `ended` when no more will come.
    bool Next(std::string& line, bool& ended)
    {
        // Only interactive input is polled, and it is not read again once it has ended.
        if (!m_script && !m_end)
            ReadInput();
        ended = false;
        if (m_next < m_lines.size()) {
            line = m_lines[m_next++];
            // Drops the carriage return left by CRLF line endings.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        // ended is true only when every buffered line has been handed out and no more input can
        // come.
        ended = m_end;
        return false;
    }

private:
    void ReadInput()
    {
        // A zero poll timeout returns at once, so reading never blocks the network loop; the loop
        // keeps reading for as long as input is ready.
        pollfd descriptor{STDIN_FILENO, POLLIN, 0};
        while (poll(&descriptor, 1, 0) > 0) {
            char buffer[4096];
            const ssize_t count = read(STDIN_FILENO, buffer, sizeof(buffer));
            // End of input or a read error ends the input, but a last line without a newline is
            // still kept.
            if (count <= 0) {
                if (!m_partial.empty())
                    m_lines.push_back(std::move(m_partial));
                m_end = true;
                return;
            }
            m_partial.append(buffer, size_t(count));
            size_t newline;
            // Complete lines move to m_lines, and whatever follows the last newline waits in
            // m_partial for more input.
            while ((newline = m_partial.find('\n')) != std::string::npos) {
                m_lines.push_back(m_partial.substr(0, newline));
                m_partial.erase(0, newline + 1);
            }
        }
    }

    bool m_script = false;
    bool m_end = false;
    std::vector<std::string> m_lines;
    size_t m_next = 0;
    std::string m_partial;
};

} // namespace

int main(int argc, char** argv)
{
    tSessionSettings settings;
    settings.join.nickname = "Bot";
    uint16_t port = 22000;
    std::string scriptPath;
    uint32_t expectTimeout = 10000;

    // --help and --no-downloads stand alone; every other option takes the next argument as its
    // value.
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        if (option == "--help" || option == "-h") {
            std::fputs(USAGE, stdout);
            return EXIT_QUIT;
        }
        if (option == "--no-downloads") {
            settings.download = false;
            continue;
        }
        if (index + 1 >= argc) {
            std::fprintf(stderr, "halden-bot: %s needs a value\n%s", option.c_str(), USAGE);
            return EXIT_USAGE;
        }
        const char* value = argv[++index];
        bool ok = true;
        // A port of 0 is refused even though it parses.
        if (option == "--host")
            settings.serverHost = value;
        else if (option == "--port")
            ok = ParseNumber(value, port) && port != 0;
        else if (option == "--nick")
            settings.join.nickname = value;
        else if (option == "--password")
            settings.join.password = value;
        else if (option == "--game")
            ok = ParseNumber(value, settings.join.game);
        else if (option == "--version")
            ok = ParseVersion(value, settings.join.version);
        else if (option == "--anticheat")
            settings.anticheatFolder = value;
        else if (option == "--downloads")
            settings.downloadFolder = value;
        else if (option == "--script")
            scriptPath = value;
        else if (option == "--timeout")
            ok = ParseNumber(value, expectTimeout);
        else {
            std::fprintf(stderr, "halden-bot: unknown option %s\n%s", option.c_str(), USAGE);
            return EXIT_USAGE;
        }
        if (!ok) {
            std::fprintf(stderr, "halden-bot: bad value for %s: %s\n", option.c_str(), value);
            return EXIT_USAGE;
        }
    }

    CLineSource source;
    if (!scriptPath.empty() && !source.OpenScript(scriptPath)) {
        std::fprintf(stderr, "halden-bot: cannot read %s\n", scriptPath.c_str());
        return EXIT_USAGE;
    }

    CLineLog log;
    auto printer = [&log](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        log.Add(line);
    };

    CBotHost host(1);
    if (!host.IsValid()) {
        std::fputs("halden-bot: cannot create the ENet host\n", stderr);
        return EXIT_DISCONNECTED;
    }
    const std::string address = settings.serverHost;
    CBotSession session(settings, printer);
    // A null peer is reported as a failure to resolve the address.
    ENetPeer* peer = host.Connect(address, port);
    if (!peer) {
        std::fprintf(stderr, "halden-bot: cannot resolve %s\n", address.c_str());
        return EXIT_DISCONNECTED;
    }
    session.SetPeer(peer);
    // Connection attempts end in a timeout on their own, but a user wants to know sooner.
    enet_peer_timeout(peer, 0, CONNECT_TIMEOUT_MS, CONNECT_TIMEOUT_MS);

    // Routes the host's connect, receive and disconnect events to the session.
    const CBotHost::tHandlers handlers{
        [&](ENetPeer*) { session.OnConnected(); },
        [&](ENetPeer*, std::span<const uint8_t> data) { session.OnReceived(data); },
        [&](ENetPeer*, uint32_t reason) { session.OnDisconnected(reason); },
    };

    CBotScript script(session, log, std::chrono::milliseconds(expectTimeout));
    // The line being run: it is kept across passes while Step returns WAITING, so the same command
    // is retried, and it is reset once the step completes.
    std::optional<std::string> current;
    bool quitting = false;
    bool failed = false;
    CBotScript::tClock::time_point quitDeadline;

    // Each pass services the host, ticks the session, then runs lines until one has to wait.
    while (session.GetState() != eSessionState::DISCONNECTED) {
        host.Service(10, handlers);
        // A disconnect seen while servicing ends the loop before the session is ticked or another
        // line runs.
        if (session.GetState() == eSessionState::DISCONNECTED)
            break;
        session.Tick(CBotScript::tClock::now());
        // After quit no more lines run; the loop only waits for the server to close the
        // connection, and once the deadline passes it resets the peer and exits.
        if (quitting) {
            if (CBotScript::tClock::now() >= quitDeadline) {
                printer("error: the server did not end the connection after quit");
                enet_peer_reset(peer);
                return EXIT_DISCONNECTED;
            }
            continue;
        }
        // Runs as many lines as can finish without waiting in a single pass.
        while (!quitting) {
            bool ended = false;
            std::string line;
            if (!current && source.Next(line, ended))
                current = line;
            // With no line ready, wait if the input has not ended; otherwise run a quit, so the
            // end of a script or of the standard input ends the session.
            if (!current) {
                if (!ended)
                    break;
                line = "quit";
                current = line;
            }
            std::string error;
            const CBotScript::eStep step = script.Step(*current, error);
            if (step == CBotScript::eStep::WAITING)
                break;
            if (step == CBotScript::eStep::FAILED) {
                printer("error: " + error);
                // A script stops at its first failure; a user at the keyboard tries again.
                failed = !scriptPath.empty();
            }
            if (step == CBotScript::eStep::QUIT || failed) {
                quitting = true;
                quitDeadline = CBotScript::tClock::now() + std::chrono::milliseconds(QUIT_TIMEOUT_MS);
                // Before the join there is nothing to quit from: leave at the transport.
                if (session.GetState() == eSessionState::READY)
                    session.Quit(DISCONNECT_GRACEFUL);
                else
                    enet_peer_disconnect(peer, DISCONNECT_GRACEFUL);
            }
            // Clears the line once its step is done, whatever the outcome, so the next pass
            // fetches a new one.
            current.reset();
        }
        // Flushes the host once this pass's lines have run, before servicing again.
        host.Flush();
    }

    // A failed script exits with EXIT_SCRIPT_FAILED however the connection ended.
    if (failed)
        return EXIT_SCRIPT_FAILED;
    const std::optional<uint32_t> reason = session.GetDisconnectReason();
    // Success needs both a quit by the bot and a recorded reason of DISCONNECT_GRACEFUL; any other
    // ending gives EXIT_DISCONNECTED.
    return quitting && reason == DISCONNECT_GRACEFUL ? EXIT_QUIT : EXIT_DISCONNECTED;
}
