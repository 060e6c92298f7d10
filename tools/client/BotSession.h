#pragma once
// One bot's connection: it joins under a nickname, answers the anticheat request, becomes
// ready, fetches the client files that running resources name, and reports everything the
// server sends as readable lines.

#include "BotDownloader.h"
#include "BotProtocol.h"

#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Corvane3D::Bots {

struct tSessionSettings {
    tJoinOptions join;
    // Where the files named by the anticheat request are read; empty answers every file with
    // the digest of nothing.
    std::string anticheatFolder;
    // Fetch the client files of running resources and check them.
    bool download = true;
    // Where fetched files are kept (<folder>/<resource>/<path>); empty keeps none.
    std::string downloadFolder;
    // The server's address, for downloads when the server names no address of its own.
    std::string serverHost = "127.0.0.1";
};

enum class eSessionState {
    CONNECTING,
    JOINING,
    READY,
    DISCONNECTED,
};

class CBotSession {
public:
    using tPrinter = std::function<void(const std::string&)>;

    CBotSession(tSessionSettings settings, tPrinter printer);

    void SetPeer(ENetPeer* peer) { m_peer = peer; }
    ENetPeer* GetPeer() const { return m_peer; }
    eSessionState GetState() const { return m_state; }
    const std::optional<tJoinAccepted>& GetAcceptance() const { return m_accepted; }
    std::optional<uint32_t> GetDisconnectReason() const { return m_disconnectReason; }
    // Prints every received message, or only the lifecycle (for many bots).
    void SetQuiet(bool quiet) { m_quiet = quiet; }

    void OnConnected();
    void OnReceived(std::span<const uint8_t> data);
    void OnDisconnected(uint32_t reason);

    // Sends after joining; false (with a printed reason) when the bot is not joined or the
    // message cannot be built.
    bool Say(std::string_view text);
    bool Command(std::string_view name, std::string_view arguments);
    bool TriggerEvent(std::string_view name, const CArgumentArray& arguments);
    bool Quit(int32_t reason);
    // Sends a finished message (header included) on a channel.
    bool Send(const Packet& packet, uint8_t channel = 0, bool reliable = true);

    // The bot's own player, once the server has named it (message 5); -1 before.
    int32_t GetPlayerId() const { return m_playerId; }
    tPlayerSync& GetSync() { return m_sync; }
    // Moves the player and sends its sync at once; false before the player exists.
    bool Move(const CVector3D& position);
    // Reports the client files fetched since the last call, and sends the player's sync when a
    // sync interval has passed since the last one.
    void Tick(std::chrono::steady_clock::time_point now);
    bool SendSync();
    std::chrono::steady_clock::time_point GetLastSync() const { return m_lastSync; }
    // Called for every sync record the server relays.
    void SetSyncHandler(std::function<void(const tSyncRecord&)> handler) { m_syncHandler = std::move(handler); }

    size_t GetFilesDownloaded() const { return m_filesDownloaded; }
    size_t GetDownloadFailures() const { return m_downloadFailures; }
    // Client files announced and not yet reported.
    size_t GetDownloadsOutstanding() const { return m_downloads.GetOutstanding(); }

private:
    void Print(const std::string& line) const;
    void HandleMessage(uint32_t id, std::span<const uint8_t> body);
    void AnswerAnticheat();
    void HandleResources(const std::vector<tResourceInfo>& resources);
    void CollectDownloads();
    std::string DownloadBase() const;

    tSessionSettings m_settings;
    tPrinter m_printer;
    ENetPeer* m_peer = nullptr;
    eSessionState m_state = eSessionState::CONNECTING;
    bool m_quiet = false;
    std::vector<std::string> m_anticheatFiles;
    std::optional<tJoinAccepted> m_accepted;
    std::optional<uint32_t> m_disconnectReason;
    int32_t m_playerId = -1;
    tPlayerSync m_sync;
    std::chrono::steady_clock::time_point m_lastSync;
    std::function<void(const tSyncRecord&)> m_syncHandler;
    size_t m_filesDownloaded = 0;
    size_t m_downloadFailures = 0;
    CDownloadQueue m_downloads;
};

} // namespace Corvane3D::Bots
