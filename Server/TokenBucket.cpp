#include "TokenBucket.h"

#include <algorithm>
#include <cmath>

CTokenBucket::CTokenBucket(tLimits limits, uint64_t nowMs)
    : m_capacity(std::llround(limits.m_burst * Unit)),
      m_perMillisecond(std::llround(limits.m_perSecond * Unit / 1000.0)),
      m_tokens(m_capacity),
      m_updated(nowMs)
{
}

void CTokenBucket::Refill(uint64_t nowMs)
{
    // A reading from before the last one gives nothing back.
    if (nowMs <= m_updated)
        return;
    const uint64_t elapsed = nowMs - m_updated;
    m_updated = nowMs;
    if (m_perMillisecond <= 0)
        return;
    // Compared before multiplying, so that a long pause cannot overflow the product.
    const int64_t missing = m_capacity - m_tokens;
    if (elapsed > uint64_t(missing / m_perMillisecond))
        m_tokens = m_capacity;
    else
        m_tokens = std::min(m_capacity, m_tokens + int64_t(elapsed) * m_perMillisecond);
}

bool CTokenBucket::HasToken(uint64_t nowMs)
{
    Refill(nowMs);
    return m_tokens >= Unit;
}

void CTokenBucket::Take()
{
    if (m_tokens >= Unit)
        m_tokens -= Unit;
}

bool CTokenBucket::TryTake(uint64_t nowMs)
{
    if (!HasToken(nowMs))
        return false;
    Take();
    return true;
}

bool CTokenBucket::IsFull(uint64_t nowMs)
{
    Refill(nowMs);
    return m_tokens >= m_capacity;
}

void CTokenBucket::Reset(uint64_t nowMs)
{
    m_tokens = m_capacity;
    m_updated = nowMs;
}
