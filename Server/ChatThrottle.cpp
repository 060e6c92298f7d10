/*
 * Each client slot owns a token bucket and a drop count: Take spends from the bucket for one line,
 * and a run of refused lines forms an episode that the first accepted line after the quiet time
 * closes and reports. Reset gives a joining client's slot a new bucket and a clear episode.
 */
#include "ChatThrottle.h"

CChatThrottle::CChatThrottle(tLimits limits, uint64_t episodeQuietMs)
    : m_rate(CTokenBucket::tRate::From(limits.m_burst, limits.m_perSecond)), m_episodeQuietMs(episodeQuietMs)
{
    for (tSlot& slot : m_slots)
        slot.m_bucket = CTokenBucket(m_rate, 0);
}

CChatThrottle::tVerdict CChatThrottle::Take(int32_t slot, uint64_t nowMs)
{
    tVerdict verdict;
    if (slot < 0 || size_t(slot) >= SlotCount) {
        verdict.m_allowed = true;
        return verdict;
    }
    tSlot& state = m_slots[size_t(slot)];
    if (state.m_bucket.TryTake(m_rate, nowMs)) {
        verdict.m_allowed = true;
        // The first check stops the unsigned subtraction from wrapping if time goes back. Example:
        // last drop at 10000 ms; with 5000 ms of quiet, a line at 15000 ms ends the episode.
        if (state.m_inEpisode && nowMs >= state.m_lastDrop && nowMs - state.m_lastDrop >= m_episodeQuietMs) {
            verdict.m_episodeDropped = state.m_dropped;
            state.m_inEpisode = false;
            state.m_dropped = 0;
        }
        return verdict;
    }
    verdict.m_episodeStarted = !state.m_inEpisode;
    state.m_inEpisode = true;
    state.m_lastDrop = nowMs;
    ++state.m_dropped;
    return verdict;
}

void CChatThrottle::Reset(int32_t slot, uint64_t nowMs)
{
    if (slot < 0 || size_t(slot) >= SlotCount)
        return;
    m_slots[size_t(slot)] = tSlot{CTokenBucket(m_rate, nowMs)};
}
