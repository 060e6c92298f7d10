#pragma once
// A token bucket: a sender may do `burst` things back to back and wins back `perSecond` of them
// every second. Time is given by the caller in milliseconds, so the bucket is a pure counter.

#include <cstdint>

class CTokenBucket {
public:
    struct tLimits {
        // Tokens the bucket holds when full.
        double m_burst;
        // Tokens won back per second.
        double m_perSecond;
    };

    // Full at `nowMs`.
    explicit CTokenBucket(tLimits limits, uint64_t nowMs = 0);

    // Takes one token when there is one at `nowMs`; a refused attempt takes nothing.
    bool TryTake(uint64_t nowMs);
    // Whether a token is there at `nowMs`, without taking it.
    bool HasToken(uint64_t nowMs);
    // Takes a token that HasToken reported at the same time.
    void Take();
    // Whether the bucket has filled up again by `nowMs`.
    bool IsFull(uint64_t nowMs);
    void Refill(uint64_t nowMs);
    // Full again at `nowMs`.
    void Reset(uint64_t nowMs);

private:
    // Tokens are counted in millionths, so that refills add up exactly.
    static constexpr int64_t Unit = 1000000;

    int64_t m_capacity;
    int64_t m_perMillisecond;
    int64_t m_tokens;
    uint64_t m_updated;
};
