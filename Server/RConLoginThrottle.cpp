/*
 * Tracks failed remote-console logins per address in a bounded map. OnFailure counts a failure and
 * sets the time until which GetWait reports a remaining wait; WaitAfter turns the count into a
 * doubling delay, and MakeRoom evicts records when the table is full.
 */
#include "RConLoginThrottle.h"

#include <algorithm>

uint64_t CRConLoginThrottle::WaitAfter(uint32_t failures)
{
    if (failures < FreeFailures)
        return 0;
    // 2^6 seconds is past the cap already; the shift never grows beyond that.
    const uint32_t doublings = std::min<uint32_t>(failures - FreeFailures, 6);
    // Failures 3 gives 1000 ms, 4 gives 2000, 8 gives 32000, and 9 or more gives 60000.
    return std::min(MaxWaitMs, FirstWaitMs << doublings);
}

uint64_t CRConLoginThrottle::GetWait(const std::string& address, uint64_t nowMs) const
{
    auto found = m_addresses.find(address);
    if (found == m_addresses.end() || nowMs >= found->second.m_waitUntil)
        return 0;
    return found->second.m_waitUntil - nowMs;
}

void CRConLoginThrottle::MakeRoom(uint64_t nowMs)
{
    // Stale records go first; the record that failed longest ago is evicted only if the table is
    // still full. The unsigned difference needs nowMs to be no earlier than any stored
    // m_lastFailure.
    std::erase_if(m_addresses,
                  [nowMs](const auto& entry) { return nowMs - entry.second.m_lastFailure >= ForgetAfterMs; });
    if (m_addresses.size() < MaxTrackedAddresses)
        return;
    auto oldest = std::min_element(m_addresses.begin(), m_addresses.end(), [](const auto& a, const auto& b) {
        return a.second.m_lastFailure < b.second.m_lastFailure;
    });
    m_addresses.erase(oldest);
}

void CRConLoginThrottle::OnFailure(const std::string& address, uint64_t nowMs)
{
    auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        if (m_addresses.size() >= MaxTrackedAddresses)
            MakeRoom(nowMs);
        found = m_addresses.emplace(address, tRecord()).first;
    } else if (nowMs - found->second.m_lastFailure >= ForgetAfterMs) {
        found->second = tRecord();
    }
    tRecord& record = found->second;
    ++record.m_failures;
    record.m_lastFailure = nowMs;
    record.m_waitUntil = nowMs + WaitAfter(record.m_failures);
}
