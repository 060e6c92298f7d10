#pragma once
// How often an address may try the remote-console password. The first few mistakes cost
// nothing; after that each failure doubles the wait before the next try from that address, up
// to one minute, so guessing gets nowhere while an operator who mistyped is never locked out for
// long. Waiting attempts are refused without a check and do not add to the count.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class CRConLoginThrottle {
public:
    // Failures in a row that an address may make before it has to wait.
    static constexpr uint32_t FreeFailures = 3;
    static constexpr uint64_t FirstWaitMs = 1000;
    static constexpr uint64_t MaxWaitMs = 60000;
    // An address that has not failed for this long starts afresh.
    static constexpr uint64_t ForgetAfterMs = 10 * 60 * 1000;
    static constexpr size_t MaxTrackedAddresses = 4096;

    // 0 when `address` may try now, otherwise the milliseconds it still has to wait.
    uint64_t GetWait(const std::string& address, uint64_t nowMs) const;
    // A wrong password from `address`: counts it and sets the wait that follows.
    void OnFailure(const std::string& address, uint64_t nowMs);
    // A right one: the address starts afresh.
    void OnSuccess(const std::string& address) { m_addresses.erase(address); }

    // The wait after `failures` failures in a row.
    static uint64_t WaitAfter(uint32_t failures);
    size_t GetTrackedCount() const { return m_addresses.size(); }

private:
    struct tRecord {
        uint32_t m_failures = 0;
        uint64_t m_lastFailure = 0;
        uint64_t m_waitUntil = 0;
    };
    // Keeps the table bounded: forgets stale records, else the one that failed longest ago.
    void MakeRoom(uint64_t nowMs);

    std::unordered_map<std::string, tRecord> m_addresses;
};
