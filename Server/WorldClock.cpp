/*
 * Implements the game clock's arithmetic. The setters normalise any integer by floor division, and
 * each one carries its overflow into the next larger unit through that unit's setter, from
 * milliminutes up to days. Process turns real seconds into milliminutes through the minute
 * duration and carries upward with unsigned division.
 */
#include "WorldClock.h"

#include "Engine/Assert.h"

#include <cmath>

namespace {

// C++ division truncates toward zero, so it is corrected down by one when signs differ and there
// is a remainder: -1/24 gives 0, and then -1.
int64_t FloorDiv(int64_t value, int64_t divisor)
{
    int64_t quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0)))
        --quotient;
    return quotient;
}

int64_t FloorMod(int64_t value, int64_t divisor)
{
    // FloorMod(-1, 24) = -1 - (-1 * 24) = 23, always in 0..divisor-1 for a positive divisor.
    return value - FloorDiv(value, divisor) * divisor;
}

} // namespace

bool CGameClock::IsValidMinuteDuration(double seconds)
{
    return std::isfinite(seconds) && seconds > 0.0 && seconds <= MaxMinuteDuration;
}

double CGameClock::GetSecond() const
{
    // Uses the truncated milliminutes: 500 gives 0.5 * 60 = 30 seconds.
    return double(GetMilliminutes()) / 1000.0 * 60.0;
}

void CGameClock::SetHour(int64_t hour)
{
    m_hour = uint8_t(FloorMod(hour, 24));
    // Hour 25 gives hour 1 and day + 1. Hour -1 gives 23 and day - 1.
    m_day = int32_t(int64_t(m_day) + FloorDiv(hour, 24));
}

void CGameClock::SetMinute(int64_t minute)
{
    m_minute = uint8_t(FloorMod(minute, 60));
    // At 00:xx, minute -1 gives minute 59 and SetHour(-1), so 23:59 of the day before.
    SetHour(int64_t(m_hour) + FloorDiv(minute, 60));
}

void CGameClock::SetMilliminutes(int64_t milliminutes)
{
    m_milliminutes = double(FloorMod(milliminutes, 1000));
    SetMinute(int64_t(m_minute) + FloorDiv(milliminutes, 1000));
}

void CGameClock::SetSecond(double seconds)
{
    // 90 seconds give 1500 milliminutes, which SetMilliminutes turns into one more minute and 500
    // left over.
    const double milliminutes = std::trunc(seconds / 60.0 * 1000.0);
    // Beyond the range of the integer the value has no meaning as a time of day; clamp rather than
    // convert out of range.
    constexpr double limit = 9.0e15;
    // A NaN or infinite value becomes 0, which clears the fraction and keeps the minute.
    SetMilliminutes(std::isfinite(milliminutes) ? int64_t(std::fmax(-limit, std::fmin(limit, milliminutes))) : 0);
}

bool CGameClock::SetMinuteDuration(double seconds)
{
    if (!IsValidMinuteDuration(seconds))
        return false;
    m_minuteDuration = seconds;
    return true;
}

void CGameClock::Process(double fDeltaTime)
{
    CORVANE_ASSERT(fDeltaTime >= 0.0);
    // With a two-second minute, a frame of 0.5 s adds 250 milliminutes.
    m_milliminutes += fDeltaTime / m_minuteDuration * 1000.0;
    // A negative step can leave the milliminutes below zero; they carry no minutes then.
    const uint64_t whole = m_milliminutes > 0.0 ? uint64_t(m_milliminutes) : 0;
    // At minute 59 with 1250 milliminutes, minutes reaches 60, which leaves minute 0, one more
    // hour and 250 milliminutes.
    const uint64_t minutes = whole / 1000 + m_minute;
    m_milliminutes = std::fmod(m_milliminutes, 1000.0);
    if (m_milliminutes < 0.0)
        m_milliminutes = 0.0;
    m_minute = uint8_t(minutes % 60);
    const uint64_t hours = minutes / 60 + m_hour;
    m_day = int32_t(int64_t(m_day) + int64_t(hours / 24));
    m_hour = uint8_t(hours % 24);
}
