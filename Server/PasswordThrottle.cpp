#include "PasswordThrottle.h"

CPasswordThrottle::CPasswordThrottle(tLimits perAddress, tLimits overall)
    : m_perAddress(perAddress), m_overallBucket(overall)
{
}

void CPasswordThrottle::ForgetFullBuckets(uint64_t nowMs)
{
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        if (it->second.IsFull(nowMs))
            it = m_addresses.erase(it);
        else
            ++it;
    }
}

bool CPasswordThrottle::TryTake(const std::string& address, uint64_t nowMs)
{
    if (!m_overallBucket.HasToken(nowMs))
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
    }
    if (!found->second.TryTake(nowMs))
        return false;
    m_overallBucket.Take();
    return true;
}
