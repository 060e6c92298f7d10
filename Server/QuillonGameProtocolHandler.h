#pragma once
// The query protocol's end of the game port: datagrams beginning FF FF, offered on whichever
// thread services the socket, answered from a snapshot that the main loop refreshes once per frame.
// It is all the network thread ever reaches of the server, so it holds its own copy of what a
// reply needs, behind its own lock.

#include "Engine/Threading.h"
#include "Network/NetServerEvents.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CQuillonGameProtocolHandler final : public Corvane3D::INetDatagramHandler {
public:
    // Texts are kept to this many characters, lists to this many entries.
    static constexpr size_t MaxText = 255;
    static constexpr size_t MaxEntries = 256;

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

    bool ReceiveDatagram(Corvane3D::INetSocket& socket) override;
    // FF FF datagrams offered so far, from any thread.
    uint64_t GetDatagramCount() const { return m_datagramCount.load(std::memory_order_relaxed); }

private:
    // Builds and sends the reply; true when the datagram was the protocol's.
    bool Answer(Corvane3D::INetSocket& socket, const tSnapshot& snapshot) const;

    mutable Corvane3D::CLockable m_lock;
    // Guarded by m_lock.
    tSnapshot m_current;
    // Main thread only.
    tSnapshot m_next;
    std::atomic<uint64_t> m_datagramCount{0};
};
