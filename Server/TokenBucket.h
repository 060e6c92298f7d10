#pragma once
// A token bucket, the one rate limit every throttle of the server is made of. The rate lives
// apart from the bucket, so that a table of many buckets stores only the two counters each.

#include <cstdint>

class CTokenBucket {
public:
    // Tokens are counted in millionths, so that refills add up exactly.
    static constexpr int64_t Unit = 1000000;

    struct tRate {
        int64_t m_capacity = 0;
        int64_t m_perMillisecond = 0;

        // `burst` tokens at most, `perSecond` won back each second.
        static tRate From(double burst, double perSecond);
    };

    CTokenBucket() = default;
    // A full bucket.
    CTokenBucket(const tRate& rate, uint64_t nowMs) : m_tokens(rate.m_capacity), m_updated(nowMs) {}

    // Adds what the time since the last refill gave back; a reading from before it gives nothing.
    void Refill(const tRate& rate, uint64_t nowMs);
    bool HasToken() const { return m_tokens >= Unit; }
    void Take() { m_tokens -= Unit; }
    // Refills, then takes one token when there is one.
    bool TryTake(const tRate& rate, uint64_t nowMs);
    bool IsFull(const tRate& rate) const { return m_tokens >= rate.m_capacity; }

private:
    int64_t m_tokens = 0;
    uint64_t m_updated = 0;
};
