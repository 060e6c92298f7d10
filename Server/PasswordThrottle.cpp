/*
 * Limits password checks with two token buckets, one for the whole server and one per address,
 * both refilled lazily from the caller's clock in milliseconds. TryTake asks the overall bucket
 * first, then the address's bucket, and takes from both only when both have a token. When the
 * address table is full, buckets that have filled up again are dropped to make room.
 */
#include "PasswordThrottle.h"

// The overall bucket is created with time 0, so its first refill counts from 0 to the first nowMs.
CPasswordThrottle::CPasswordThrottle(tLimits perAddress, tLimits overall)
    : m_perAddress(ToRate(perAddress)), m_overall(ToRate(overall)), m_overallBucket(m_overall, 0)
{
}

// Refills each remembered bucket to nowMs before testing it, so a bucket that only looks low
// because it has not been refilled lately is still dropped.
void CPasswordThrottle::ForgetFullBuckets(uint64_t nowMs)
{
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        it->second.Refill(m_perAddress, nowMs);
        if (it->second.IsFull(m_perAddress))
            it = m_addresses.erase(it);
        else
            ++it;
    }
}

bool CPasswordThrottle::TryTake(const std::string& address, uint64_t nowMs)
{
    m_overallBucket.Refill(m_overall, nowMs);
    // Nothing is taken when the overall bucket is empty, so a refused attempt costs neither
    // bucket.
    if (!m_overallBucket.HasToken())
        return false;

    auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        if (m_addresses.size() >= MaxTrackedAddresses)
            ForgetFullBuckets(nowMs);
        // Every remembered address is still cooling down: the table stays bounded and the
        // newcomer waits like everyone else.
        if (m_addresses.size() >= MaxTrackedAddresses)
            return false;
        found = m_addresses.emplace(address, CTokenBucket(m_perAddress, nowMs)).first;
    } else {
        found->second.Refill(m_perAddress, nowMs);
    }
    if (!found->second.HasToken())
        return false;
    // Both takes happen only after both buckets have shown a token.
    found->second.Take();
    m_overallBucket.Take();
    return true;
}
