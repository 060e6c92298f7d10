#pragma once
// The query protocol's end of the game port: datagrams beginning FF FF, offered on whichever
// thread services the socket, answered from a snapshot that the main loop refreshes once per frame.
// It is all the network thread ever reaches of the server, so it holds its own copy of what a
// reply needs, behind its own lock.

#include "QueryRateLimiter.h"

#include "Engine/Threading.h"
#include "Network/NetServerEvents.h"
#include "Network/Packet.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class CQuillonGameProtocolHandler final : public Corvane3D::INetDatagramHandler {
public:
    CQuillonGameProtocolHandler();

    // Texts are kept to this many characters, lists to this many entries.
    static constexpr size_t MaxText = 255;
    static constexpr size_t MaxEntries = 256;
    // What the information section calls the product.
    static constexpr const char* ProductName = "Halden Online";
    // Below any path's MTU, so that a reply is never fragmented: players and rules that would
    // cross it are left out, and the counts say how many were written.
    static constexpr size_t MaxReplySize = 1400;

    // Request and reply types, sections and fields.
    enum eQueryType : uint8_t {
        QUERY_INFORMATION = 1,
    };
    enum eSection : uint8_t {
        SECTION_INFORMATION = 1 << 0,
        SECTION_PLAYERS = 1 << 1,
        SECTION_RESERVED = 1 << 2,
        SECTION_RULES = 1 << 3,
    };
    enum eInfoField : uint8_t {
        INFO_PRODUCT = 1 << 0,
        INFO_SERVER_KIND = 1 << 1,
        INFO_SERVER_NAME = 1 << 2,
        INFO_GAME_MODE = 1 << 3,
        INFO_MAP_NAME = 1 << 4,
        INFO_PLAYER_COUNT = 1 << 5,
        INFO_MAX_PLAYERS = 1 << 6,
    };
    enum ePlayerField : uint8_t {
        PLAYER_SLOT = 1 << 0,
        PLAYER_NAME = 1 << 1,
        // Announces one more request byte, which is read and ignored.
        PLAYER_RESERVED = 1 << 6,
    };
    enum eServerKind : uint8_t {
        SERVER_KIND_OPEN = 4,
        SERVER_KIND_PASSWORDED = 5,
    };

    // What a request asks for; fields that its type and sections do not call for stay 0.
    struct tRequest {
        uint8_t m_type = 0;
        uint8_t m_sections = 0;
        uint8_t m_infoFields = 0;
        uint8_t m_playerFields = 0;
    };

    struct tPlayer {
        uint8_t m_slot = 0;
        std::string m_name;
    };

    // What a reply may tell, as of the end of one frame.
    struct tSnapshot {
        bool m_answerQueries = true;
        uint8_t m_game = 0;
        bool m_hasPassword = false;
        std::string m_serverName;
        std::string m_gameMode;
        std::string m_mapName;
        uint8_t m_playerCount = 0;
        uint8_t m_maxPlayers = 0;
        std::vector<tPlayer> m_players;
        std::vector<std::pair<std::string, std::string>> m_rules;
    };

    // Main thread: the snapshot that the next Publish makes current. It is filled outside the
    // lock and keeps its storage from frame to frame.
    tSnapshot& GetNextSnapshot() { return m_next; }
    // Main thread: the filled snapshot becomes the one replies are built from, in one swap under
    // the query lock, so a reply never mixes two frames and the lock is never held to copy.
    void Publish();

    // Any thread: runs `read` on the current snapshot under the query lock.
    template <typename Read>
    void ReadSnapshot(Read&& read) const
    {
        Corvane3D::CLockGuard guard(m_lock);
        read(static_cast<const tSnapshot&>(m_current));
    }

    // Consumes every datagram that begins FF FF; answers the well-formed requests while queries
    // are on and the sender is within its rate.
    bool ReceiveDatagram(Corvane3D::INetSocket& socket) override;
    // FF FF datagrams offered so far, from any thread.
    uint64_t GetDatagramCount() const { return m_datagramCount.load(std::memory_order_relaxed); }
    // Requests that went unanswered because their sender was over its rate.
    uint64_t GetLimitedCount() const { return m_limitedCount.load(std::memory_order_relaxed); }

    // Reads a request from its first byte; false for anything malformed, which gets no answer.
    static bool ParseRequest(Corvane3D::CBinaryReader& reader, tRequest& request);
    // The whole reply to `request`, at most MaxReplySize bytes.
    static void BuildReply(const tRequest& request, const tSnapshot& snapshot, Corvane3D::Packet& reply);

    // For tests: other limits, and the clock the limits run on.
    void SetRateLimits(CQueryRateLimiter::tLimits perAddress, CQueryRateLimiter::tLimits overall);
    using Clock = std::function<uint64_t()>;
    void SetClock(Clock clock) { m_clock = std::move(clock); }

private:
    // The request after its first two bytes.
    static bool ParseRequestBody(Corvane3D::CBinaryReader& reader, tRequest& request);

    mutable Corvane3D::CLockable m_lock;
    // Guarded by m_lock.
    tSnapshot m_current;
    bool m_published = false;
    CQueryRateLimiter m_limiter;
    Clock m_clock;
    // Main thread only.
    tSnapshot m_next;
    std::atomic<uint64_t> m_datagramCount{0};
    std::atomic<uint64_t> m_limitedCount{0};
};
