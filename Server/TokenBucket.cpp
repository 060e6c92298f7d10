/*
 * Refills a token bucket from the milliseconds since its last reading, never above capacity, and
 * takes one whole token (Unit millionths) when at least one is held.
 */
#include "TokenBucket.h"

#include <algorithm>
#include <cmath>

CTokenBucket::tRate CTokenBucket::tRate::From(double burst, double perSecond)
{
    // From(2, 10) gives a capacity of 2000000 and 10000 per millisecond, each rounded to the
    // nearest integer.
    return {std::llround(burst * Unit), std::llround(perSecond * Unit / 1000.0)};
}

void CTokenBucket::Refill(const tRate& rate, uint64_t nowMs)
{
    if (nowMs <= m_updated)
        return;
    const uint64_t elapsed = nowMs - m_updated;
    m_updated = nowMs;
    if (rate.m_perMillisecond <= 0)
        return;
    // Compared before multiplying, so that a long pause cannot overflow the product.
    const int64_t missing = rate.m_capacity - m_tokens;
    if (elapsed > uint64_t(std::max<int64_t>(missing, 0) / rate.m_perMillisecond))
        m_tokens = rate.m_capacity;
    else
        m_tokens = std::min(rate.m_capacity, m_tokens + int64_t(elapsed) * rate.m_perMillisecond);
}

bool CTokenBucket::TryTake(const tRate& rate, uint64_t nowMs)
{
    Refill(rate, nowMs);
    if (!HasToken())
        return false;
    Take();
    return true;
}
