#pragma once
// How many query replies a source address gets. A reply can be a hundred times the size of its
// request and UDP sources can be forged, so without a limit the server would be a loudspeaker
// pointed at whoever an attacker names. A browser asks a few times per refresh; more than that
// from one address is answered at a trickle, and all addresses together are capped as well.
//
// Addresses live in a fixed table (two candidate slots per address), so that a flood from
// forged sources costs neither memory nor more than two probes per datagram.

#include "TokenBucket.h"

#include "Network/IPAddress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CQueryRateLimiter {
public:
    struct tLimits {
        double m_burst;
        double m_perSecond;
    };
    // A browser's refresh (a ping and an information request, now and then a retry) passes at once;
    // after that one reply every quarter of a second.
    static constexpr tLimits PerAddress{8.0, 4.0};
    // Every address together: at most about 280 KB/s of the largest replies.
    static constexpr tLimits Overall{400.0, 200.0};
    static constexpr size_t DefaultSlots = 4096;

    CQueryRateLimiter() : CQueryRateLimiter(PerAddress, Overall) {}
    CQueryRateLimiter(tLimits perAddress, tLimits overall, size_t slots = DefaultSlots);

    // True when `address` may have a reply now; it then takes one token from its own bucket and
    // one from the overall bucket. The port does not matter: a host is one source.
    bool TryTake(const Corvane3D::CIPAddress& address, uint64_t nowMs);

private:
    using tKey = std::array<uint8_t, 17>;
    struct tSlot {
        bool m_used = false;
        tKey m_key{};
        CTokenBucket m_bucket;
    };

    static tKey MakeKey(const Corvane3D::CIPAddress& address);
    // The slot that holds `key`, else one that may take it (free, or its address has cooled down
    // completely), else null: then the newcomer waits like a limited address.
    tSlot* FindSlot(const tKey& key, uint64_t nowMs);

    CTokenBucket::tRate m_perAddress;
    CTokenBucket::tRate m_overall;
    CTokenBucket m_overallBucket;
    std::vector<tSlot> m_slots;
};
