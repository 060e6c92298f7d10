/*
 * Turns raw performance counter readings into clamped, scaled frame times split into fixed steps,
 * and decides when periodic passes are due on a wrapping millisecond clock. Reset sets the reading
 * that the next Advance measures from, and each Advance moves it on. The leftover fraction of a
 * step stays in the accumulator for later frames. The system timer passes each call on to the OS
 * layer.
 */
#include "FrameClock.h"

#include "Engine/OS.h"

#include <algorithm>
#include <cmath>

void CFrameClock::Reset(uint64_t counterNow)
{
    m_dAccumulator = 0.0;
    m_info = FrameTimeInfo{};
    m_ullLastCounter = counterNow;
}

const FrameTimeInfo& CFrameClock::Advance(uint64_t counterNow, uint64_t ticksPerSecond)
{
    // Unsigned subtraction keeps a counter that wrapped correct. A zero frequency gives a
    // zero-length frame instead of dividing by zero.
    const double elapsed = ticksPerSecond ? double(counterNow - m_ullLastCounter) / double(ticksPerSecond) : 0.0;
    m_ullLastCounter = counterNow;
    // A 0.1 s stall is cut to 0.0625 s and then scaled: at scale 0.5 that is 0.03125 s.
    m_info.m_dFrameTime = std::min(elapsed, m_info.m_dMaximumFrameTime) * m_info.m_dTimeScale;
    const double sum = m_dAccumulator + m_info.m_dFrameTime;
    // Accumulator 0.01 plus frame 0.03 gives 0.04, and 0.04 / (1/60) = 2.4, so 2 steps run and
    // 0.04 - 2/60 ≈ 0.0067 s carries over.
    const double steps = std::floor(sum / m_info.m_dFixedStep);
    m_info.m_uiStepCount = uint32_t(steps);
    m_dAccumulator = sum - steps * m_info.m_dFixedStep;
    return m_info;
}

bool CPassSchedule::Due(uint32_t nowMs, uint32_t intervalMs)
{
    const uint32_t since = Corvane3D::OS::TicksSince(nowMs, m_last);
    if (since < intervalMs)
        return false;
    // With interval 100 and last 1000, now 1130 gives since 130, below 200, so last becomes 1100
    // and the cadence holds. Now 1250 gives since 250, so last resets to 1250. The 64-bit doubling
    // keeps large intervals from overflowing.
    m_last = since < 2 * uint64_t(intervalMs) ? m_last + intervalMs : nowMs;
    return true;
}

uint64_t CSystemFrameTimer::GetCounter()
{
    return Corvane3D::OS::GetPerformanceCounter();
}

uint64_t CSystemFrameTimer::GetCounterFrequency()
{
    // The frequency is known once the time base has picked its clock.
    Corvane3D::OS::Initialise();
    return Corvane3D::g_ullTicksFrequency;
}

void CSystemFrameTimer::Sleep(uint32_t milliseconds)
{
    Corvane3D::OS::SleepMilliseconds(milliseconds);
}
