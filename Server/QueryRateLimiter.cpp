/*
 * Decides, per source address, whether a query reply may go out, using one token bucket per
 * address held in a fixed table of slots plus one bucket shared by all addresses. TryTake checks
 * the shared bucket, turns the address into a key with MakeKey, finds or claims that key's slot
 * with FindSlot, and spends the shared token only once the address's own token was taken.
 */
#include "QueryRateLimiter.h"

#include <cstring>
#include <random>

using namespace Corvane3D;

namespace {

// FNV-1a over the key, started from a per-process seed so that nobody can pick addresses that
// land on someone else's slots.
uint64_t HashKey(const uint8_t* bytes, size_t length, uint64_t seed)
{
    uint64_t hash = 14695981039346656037ull ^ seed;
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

uint64_t ProcessSeed()
{
    static const uint64_t seed = [] {
        std::random_device device;
        return (uint64_t(device()) << 32) ^ device();
    }();
    return seed;
}

} // namespace

CQueryRateLimiter::CQueryRateLimiter(tLimits perAddress, tLimits overall, size_t slots)
    : m_perAddress(CTokenBucket::tRate::From(perAddress.m_burst, perAddress.m_perSecond)),
      m_overall(CTokenBucket::tRate::From(overall.m_burst, overall.m_perSecond)), m_overallBucket(m_overall, 0),
      m_slots(slots ? slots : 1)
{
}

// The key is the IP version byte followed by the address bytes; an IPv4 address fills bytes 1 to 4
// and leaves the rest zero, and the version byte keeps it apart from an IPv6 address whose first
// bytes match.
CQueryRateLimiter::tKey CQueryRateLimiter::MakeKey(const CIPAddress& address)
{
    tKey key{};
    key[0] = uint8_t(address.GetIPVersion());
    if (address.IsIPv6())
        std::memcpy(&key[1], &address.m_address.v6.address, 16);
    else
        std::memcpy(&key[1], &address.m_address.v4, 4);
    return key;
}

CQueryRateLimiter::tSlot* CQueryRateLimiter::FindSlot(const tKey& key, uint64_t nowMs)
{
    const uint64_t hash = HashKey(key.data(), key.size(), ProcessSeed());
    // The two candidates come from the low and the high half of the hash; with a single slot both
    // are the same one.
    tSlot* candidates[2] = {&m_slots[hash % m_slots.size()], &m_slots[(hash >> 32) * 2654435761u % m_slots.size()]};
    for (tSlot* slot : candidates) {
        if (slot->m_used && slot->m_key == key)
            return slot;
    }
    // A used slot is only handed to a newcomer once its bucket has refilled completely, so an
    // address that is still limited keeps its slot and its debt.
    for (tSlot* slot : candidates) {
        if (slot->m_used) {
            slot->m_bucket.Refill(m_perAddress, nowMs);
            if (!slot->m_bucket.IsFull(m_perAddress))
                continue;
        }
        slot->m_used = true;
        slot->m_key = key;
        slot->m_bucket = CTokenBucket(m_perAddress, nowMs);
        return slot;
    }
    return nullptr;
}

bool CQueryRateLimiter::TryTake(const CIPAddress& address, uint64_t nowMs)
{
    // The shared bucket is only checked here and spent below, so a request refused by its
    // address's own bucket costs the overall budget nothing.
    m_overallBucket.Refill(m_overall, nowMs);
    if (!m_overallBucket.HasToken())
        return false;
    tSlot* slot = FindSlot(MakeKey(address), nowMs);
    if (!slot || !slot->m_bucket.TryTake(m_perAddress, nowMs))
        return false;
    m_overallBucket.Take();
    return true;
}
