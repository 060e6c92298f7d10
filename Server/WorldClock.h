#pragma once
// The game clock: a day count, hour, minute and thousandths of a minute, advanced by real time at
// a configurable number of real seconds per game minute. Setters take any integer and carry it
// into the larger units with floor division, so -1 hours is 23:00 of the day before.

#include <cstdint>

class CGameClock {
public:
    // Minute durations outside this range are refused: zero, negative, infinite or NaN ones would
    // stop or break the clock, and larger ones no longer fit message 130's milliseconds.
    static constexpr double MaxMinuteDuration = 4294967.0;
    static bool IsValidMinuteDuration(double seconds);

    int32_t GetDay() const { return m_day; }
    uint8_t GetHour() const { return m_hour; }
    uint8_t GetMinute() const { return m_minute; }
    double GetMilliminutesExact() const { return m_milliminutes; }
    // Truncated toward zero.
    uint32_t GetMilliminutes() const { return uint32_t(m_milliminutes); }
    double GetSecond() const;

    void SetDay(int64_t day) { m_day = int32_t(day); }
    void SetHour(int64_t hour);
    void SetMinute(int64_t minute);
    void SetMilliminutes(int64_t milliminutes);
    void SetSecond(double seconds);

    double GetMinuteDuration() const { return m_minuteDuration; }
    // False (and nothing changed) for a duration IsValidMinuteDuration refuses.
    bool SetMinuteDuration(double seconds);

    bool IsChanged() const { return m_changed; }
    void SetChanged(bool changed) { m_changed = changed; }

    // Advances the clock by this many real seconds.
    void Process(double deltaTime);

private:
    int32_t m_day = 0;
    uint8_t m_hour = 0;
    uint8_t m_minute = 0;
    double m_milliminutes = 0.0;
    double m_minuteDuration = 1.0;
    bool m_changed = false;
};
