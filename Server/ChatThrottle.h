#pragma once
// How fast one client may chat and send commands. Each accepted chat line is logged and sent to
// every client, so a client that sends thousands of them would flood the log and everybody's
// screen and cost the main loop work for nothing. A client may send 40 lines back to back and 20
// per second after that; lines beyond are dropped. A run of drops is one episode: the server warns
// when it begins and says how many lines went once the client has kept to the rate for a while.

#include "TokenBucket.h"

#include <array>
#include <cstddef>
#include <cstdint>

class CChatThrottle {
public:
    struct tLimits {
        // Lines that may come back to back.
        double m_burst;
        // Lines won back per second.
        double m_perSecond;
    };
    static constexpr tLimits Limits{40.0, 20.0};
    // An episode ends with the first line let through this long after the last drop.
    static constexpr uint64_t EpisodeQuietMs = 5000;
    static constexpr size_t SlotCount = 256;

    struct tVerdict {
        bool m_allowed = false;
        // This line was the first one dropped in a new episode.
        bool m_episodeStarted = false;
        // Set on the line that ends an episode: how many lines that episode dropped.
        uint32_t m_episodeDropped = 0;
    };

    explicit CChatThrottle(tLimits limits = Limits, uint64_t episodeQuietMs = EpisodeQuietMs);

    // One line from the client in `slot` at `nowMs`. Slots outside the table are never throttled.
    tVerdict Take(int32_t slot, uint64_t nowMs);
    // A new client in `slot` starts with a full bucket and no episode.
    void Reset(int32_t slot, uint64_t nowMs);

private:
    struct tSlot {
        CTokenBucket m_bucket;
        uint64_t m_lastDrop = 0;
        uint32_t m_dropped = 0;
        bool m_inEpisode = false;
    };

    CTokenBucket::tRate m_rate;
    uint64_t m_episodeQuietMs;
    std::array<tSlot, SlotCount> m_slots;
};
