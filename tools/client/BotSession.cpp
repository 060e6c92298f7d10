/*
 * Follows one bot's connection through the protocol and prints what the server sends. The host
 * reports connection, disconnection and received datagrams; OnConnected sends the join request and
 * moves the state to JOINING. HandleMessage parses each body with the BotProtocol readers. The
 * client list received while JOINING answers the anticheat request and moves the state to READY,
 * and the local-player message supplies the id that sync needs. Tick gathers finished resource
 * downloads and resends the player's sync every interval the server named on acceptance. Say,
 * Command, TriggerEvent and Move send only in READY.
 */
#include "BotSession.h"

#include "BotDownloader.h"
#include "BotHost.h"

#include "Engine/CorvaneStream.h"
#include "Engine/MD5Hash.h"
#include "Multiplayer/DisconnectReason.h"
#include "Multiplayer/MessageIds.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace Corvane3D::Bots {

namespace {

std::string FormatColour(uint32_t colour)
{
    // "%08X" of a uint32 is at most eight digits plus the terminator, so 16 bytes always fit;
    // 0xFF00FF prints "00FF00FF".
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", colour);
    return text;
}

// The MD5 of a local file, or of nothing when it cannot be read or its path leaves the folder.
CMD5Hash::Digest DigestOfFile(const std::string& folder, const std::string& path)
{
    CMD5Hash md5;
    // An empty folder or an uncontained path skips the read and still yields a digest, that of
    // zero bytes.
    if (!folder.empty() && IsContainedPath(path)) {
        std::ifstream file(std::filesystem::path(folder) / path, std::ios::binary);
        char buffer[65536];
        // The final short read sets failbit but still has a nonzero gcount, so the tail is hashed
        // before the loop ends.
        while (file) {
            file.read(buffer, sizeof(buffer));
            md5.Update(buffer, size_t(file.gcount()));
        }
    }
    return md5.Final();
}

} // namespace

CBotSession::CBotSession(tSessionSettings settings, tPrinter printer)
    : m_settings(std::move(settings)), m_printer(std::move(printer))
{
}

void CBotSession::Print(const std::string& line) const
{
    if (m_printer)
        m_printer(line);
}

void CBotSession::OnConnected()
{
    // The state becomes JOINING even when the request cannot be built; then nothing is sent.
    m_state = eSessionState::JOINING;
    Packet packet(MESSAGE_JOIN_REQUEST);
    if (!WriteJoinRequest(packet, m_settings.join)) {
        Print("error: the join request cannot be built (nickname too long?)");
        return;
    }
    if (!m_quiet)
        Print("connected, joining as " + m_settings.join.nickname);
    Send(packet);
}

void CBotSession::OnDisconnected(uint32_t reason)
{
    m_state = eSessionState::DISCONNECTED;
    m_disconnectReason = reason;
    // Clearing the peer makes every later Send answer false.
    m_peer = nullptr;
    Print("disconnected: " + DisconnectReasonName(reason));
}

void CBotSession::OnReceived(std::span<const uint8_t> data)
{
    std::optional<tMessage> message = SplitMessage(data);
    if (!message) {
        Print("malformed: " + std::to_string(data.size()) + " bytes without a message header");
        return;
    }
    HandleMessage(message->id, message->body);
}

void CBotSession::HandleMessage(uint32_t id, std::span<const uint8_t> body)
{
    // Built before the switch so each case can report the same text; `return Print(...)` works
    // because Print returns void.
    const std::string malformed = "malformed: message " + std::to_string(id) + " (" + std::to_string(body.size()) + " bytes)";
    switch (id) {
    case MESSAGE_ANTICHEAT: {
        auto files = ReadAnticheatFiles(body);
        if (!files)
            return Print(malformed);
        // Kept until the client list arrives, when AnswerAnticheat digests these paths; a later
        // message replaces the list.
        m_anticheatFiles = std::move(*files);
        return;
    }
    case MESSAGE_CONSOLE_VARIABLES: {
        auto variables = ReadConsoleVariables(body);
        if (!variables)
            return Print(malformed);
        if (!m_quiet) {
            for (const auto& [name, value] : *variables)
                Print("cvar " + name + " = " + value);
        }
        return;
    }
    case MESSAGE_JOIN_ACCEPTED: {
        // Assigned even when parsing fails, so a malformed acceptance clears an earlier one, stops
        // Tick's sync and leaves DownloadBase on port 0.
        m_accepted = ReadJoinAccepted(body);
        if (!m_accepted)
            return Print(malformed);
        if (!m_quiet)
            Print("joined: slot " + std::to_string(m_accepted->slot) + ", sync interval " +
                  std::to_string(m_accepted->syncInterval) + " ms");
        return;
    }
    case MESSAGE_GAME_MODE:
    case MESSAGE_SERVER_NAME: {
        auto text = ReadText(body);
        if (!text)
            return Print(malformed);
        if (!m_quiet)
            Print(std::string(id == MESSAGE_GAME_MODE ? "game mode: " : "server name: ") + *text);
        return;
    }
    case MESSAGE_CLIENT_LIST: {
        auto list = ReadClientList(body);
        if (!list)
            return Print(malformed);
        if (!m_quiet) {
            for (const tClientRecord& client : list->second)
                Print("client " + std::to_string(client.slot) + ": " + client.name);
        }
        // The list closes the acceptance: answer the anticheat request, then become ready.
        if (m_state == eSessionState::JOINING) {
            AnswerAnticheat();
            Send(Packet(MESSAGE_CLIENT_READY));
            m_state = eSessionState::READY;
            Print("ready");
        }
        return;
    }
    case MESSAGE_CLIENT_ADDED: {
        auto client = ReadClientAdded(body);
        if (!client)
            return Print(malformed);
        if (!m_quiet)
            Print("client joined: " + std::to_string(client->slot) + ": " + client->name);
        return;
    }
    case MESSAGE_CLIENT_REMOVED: {
        auto slot = ReadClientRemoved(body);
        if (!slot)
            return Print(malformed);
        if (!m_quiet)
            Print("client left: " + std::to_string(*slot));
        return;
    }
    case MESSAGE_RESOURCE_LIST: {
        auto resources = ReadResourceList(body);
        if (!resources)
            return Print(malformed);
        return HandleResources(*resources);
    }
    case MESSAGE_RESOURCE_STATE: {
        auto key = ReadResourceStopped(body);
        if (!key)
            return Print(malformed);
        if (!m_quiet)
            Print("resource stopped: " + FormatColour(*key));
        return;
    }
    case MESSAGE_CHAT: {
        auto chat = ReadChat(body);
        if (!chat)
            return Print(malformed);
        if (!m_quiet)
            Print("chat: " + chat->text + " [" + FormatColour(chat->colour) + "]");
        return;
    }
    case MESSAGE_NETWORK_EVENT: {
        auto event = ReadNetworkEvent(body);
        if (!event)
            return Print(malformed);
        if (!m_quiet)
            Print("event " + event->name + "(" + FormatArguments(*event->arguments) + ")");
        return;
    }
    case MESSAGE_LOCAL_PLAYER: {
        CMemoryStream stream(body.data(), body.size());
        int32_t player;
        // The body must be exactly one Int32; trailing bytes make it malformed.
        if (!CBinaryReader(&stream).ReadInt32(player) || stream.GetRemaining() != 0)
            return Print(malformed);
        // A non-negative id lets Tick send sync and lets `move` run.
        m_playerId = player;
        if (!m_quiet)
            Print("local player: element#" + std::to_string(player));
        return;
    }
    case MESSAGE_CREATE_ELEMENTS: {
        auto elements = ReadCreateElements(body, m_settings.join.game);
        if (!elements)
            return Print(malformed);
        if (m_quiet)
            return;
        for (const tElementRecord& element : *elements) {
            std::string line = std::string("created: ") + ElementTypeName(element.type) + " element#" +
                               std::to_string(element.id) + " type " + std::to_string(element.type);
            if (element.position)
                line += " at " + FormatVector(*element.position);
            line += " dimension " + std::to_string(element.dimension) + " syncer " + std::to_string(element.syncer);
            if (!element.name.empty())
                line += " name " + element.name;
            Print(line);
        }
        return;
    }
    case MESSAGE_DELETE_ELEMENTS: {
        auto ids = ReadElementIds(body);
        if (!ids)
            return Print(malformed);
        for (int32_t element : *ids) {
            // Deleting the bot's own player stops sync and `move` until a new local-player message
            // arrives.
            if (element == m_playerId)
                m_playerId = -1;
            if (!m_quiet)
                Print("deleted: element#" + std::to_string(element));
        }
        return;
    }
    case MESSAGE_ELEMENT_SYNC: {
        auto records = ReadSyncRecords(body);
        if (!records)
            return Print(malformed);
        // The records are views into the body, so a handler must copy anything it keeps past its
        // call.
        if (m_syncHandler) {
            for (const tSyncRecord& record : *records)
                m_syncHandler(record);
        }
        return;
    }
    // Received and ignored silently, even when not quiet.
    case MESSAGE_CLIENT_PLAYER:
        return;
    case MESSAGE_JOIN_COMPLETE:
        if (!m_quiet)
            Print("join complete");
        return;
    default:
        if (!m_quiet)
            Print("message " + std::to_string(id) + " (" + std::to_string(body.size()) + " bytes)");
        return;
    }
}

void CBotSession::AnswerAnticheat()
{
    std::vector<std::array<uint8_t, 16>> digests;
    digests.reserve(m_anticheatFiles.size());
    for (const std::string& path : m_anticheatFiles)
        digests.push_back(DigestOfFile(m_settings.anticheatFolder, path));
    Packet packet(MESSAGE_ANTICHEAT);
    if (WriteAnticheatDigests(packet, digests))
        Send(packet);
}

std::string CBotSession::DownloadBase() const
{
    // A non-empty httpUrl from the acceptance wins; otherwise the server host and the accepted
    // HTTP port form the base.
    std::string base = m_accepted ? m_accepted->httpUrl : std::string();
    if (base.empty()) {
        const uint16_t port = m_accepted ? m_accepted->httpPort : 0;
        base = "http://" + m_settings.serverHost + ":" + std::to_string(port);
    }
    // All trailing slashes go, so a base ending in "//" loses both.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

void CBotSession::HandleResources(const std::vector<tResourceInfo>& resources)
{
    for (const tResourceInfo& resource : resources) {
        if (!m_quiet)
            Print("resource started: " + resource.name + " (" + std::to_string(resource.scripts.size()) + " scripts, " +
                  std::to_string(resource.files.size()) + " files)");
        if (!m_settings.download)
            continue;
        // One job per file, each with its own base; the target stays empty unless a download
        // folder is set and both the resource name and file path pass IsContainedPath.
        for (const tResourceFile& file : resource.files) {
            CDownloadQueue::tJob job{DownloadBase(), resource.name, file, {}};
            if (!m_settings.downloadFolder.empty() && IsContainedPath(resource.name) && IsContainedPath(file.path))
                job.target = (std::filesystem::path(m_settings.downloadFolder) / resource.name / file.path).string();
            m_downloads.Add(std::move(job));
        }
    }
}

void CBotSession::CollectDownloads()
{
    // Each finished job is counted once, as a failure or as a downloaded file.
    for (CDownloadQueue::tFinished& finished : m_downloads.TakeFinished()) {
        const std::string name = finished.job.resource + "/" + finished.job.file.path;
        if (!finished.result.ok) {
            ++m_downloadFailures;
            Print("download failed: " + name + ": " + finished.result.error);
            continue;
        }
        ++m_filesDownloaded;
        if (!m_quiet)
            Print("downloaded: " + name + " (" + std::to_string(finished.result.size) + " bytes)");
    }
}

bool CBotSession::Send(const Packet& packet, uint8_t channel, bool reliable)
{
    if (!m_peer)
        return false;
    return SendBytes(m_peer, std::span(packet.GetData(), packet.GetSize()), channel, reliable);
}

bool CBotSession::SendSync()
{
    Packet packet(MESSAGE_ELEMENT_SYNC);
    // The packet is built only when READY with a known player; otherwise nothing changes and false
    // is returned.
    if (m_state != eSessionState::READY || m_playerId < 0 || !WritePlayerSync(packet, m_playerId, m_sync, m_settings.join.game))
        return false;
    // The time is stamped before sending, so a failed send still waits a full interval before Tick
    // retries.
    m_lastSync = std::chrono::steady_clock::now();
    // Sync travels unreliably on its own channel, as the game client sends it.
    return Send(packet, 1, false);
}

bool CBotSession::Move(const CVector3D& position)
{
    // The position is kept even if this send fails, so later Tick syncs carry it.
    m_sync.position = position;
    return SendSync();
}

void CBotSession::Tick(std::chrono::steady_clock::time_point now)
{
    CollectDownloads();
    // A missing acceptance, an interval of 0 or no player id disables periodic sync; downloads are
    // still collected above.
    if (!m_accepted || m_accepted->syncInterval == 0 || m_playerId < 0)
        return;
    // With an interval of 100, a sync goes out on the first tick at least 100 ms after the last
    // one.
    if (now - m_lastSync >= std::chrono::milliseconds(m_accepted->syncInterval))
        SendSync();
}

bool CBotSession::Say(std::string_view text)
{
    Packet packet(MESSAGE_CHAT);
    // The && chain stops at the first false, so no body is written outside READY.
    return m_state == eSessionState::READY && WriteChat(packet, text) && Send(packet);
}

bool CBotSession::Command(std::string_view name, std::string_view arguments)
{
    Packet packet(MESSAGE_COMMAND);
    return m_state == eSessionState::READY && WriteCommand(packet, name, arguments) && Send(packet);
}

bool CBotSession::TriggerEvent(std::string_view name, const CArgumentArray& arguments)
{
    Packet packet(MESSAGE_NETWORK_EVENT);
    return m_state == eSessionState::READY && WriteNetworkEvent(packet, name, arguments) && Send(packet);
}

bool CBotSession::Quit(int32_t reason)
{
    Packet packet(MESSAGE_QUIT);
    // Unlike the other sends, quitting is allowed while still JOINING.
    return m_state != eSessionState::DISCONNECTED && WriteQuit(packet, reason) && Send(packet);
}

} // namespace Corvane3D::Bots
