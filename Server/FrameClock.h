#pragma once
// The frame clock: measured time per frame, clamped and scaled, split into fixed steps.

#include <cstdint>

struct FrameTimeInfo {
    uint32_t m_uiStepCount = 0;
    double m_dFixedStep = 1.0 / 60.0;
    double m_dFrameTime = 0.0;
    double m_dMaximumFrameTime = 0.0625;
    double m_dTimeScale = 1.0;
};

class CFrameClock {
public:
    // Accumulator 0, fixed step 1/60 s, maximum frame time 0.0625 s, scale 1, last counter = now.
    void Reset(uint64_t counterNow);
    // Measures the frame that ends at `counterNow`; a stall counts as the maximum frame time.
    const FrameTimeInfo& Advance(uint64_t counterNow, uint64_t ticksPerSecond);

    const FrameTimeInfo& GetInfo() const { return m_info; }
    double GetAccumulator() const { return m_dAccumulator; }

private:
    double m_dAccumulator = 0.0;
    uint64_t m_ullLastCounter = 0;
    FrameTimeInfo m_info;
};

// When a periodic pass (streaming, sync) runs. Passes keep their cadence: one that runs a few
// milliseconds late does not delay the next, so a pass every `interval` ms runs 1000/interval
// times a second however the frames fall. A schedule more than one interval behind (a stall)
// starts again from now instead of running the missed passes in a burst.
class CPassSchedule {
public:
    // True when a pass is due at `nowMs` (milliseconds, 32-bit wrapping); the pass counts as run.
    bool Due(uint32_t nowMs, uint32_t intervalMs);

private:
    uint32_t m_last = 0;
};

// Where the frame loop reads its performance counter and waits between frames. The server uses
// the machine's; tests hand in readings of their own, so frame times do not depend on load.
class IFrameTimer {
public:
    virtual ~IFrameTimer() = default;
    virtual uint64_t GetCounter() = 0;
    virtual uint64_t GetCounterFrequency() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

class CSystemFrameTimer final : public IFrameTimer {
public:
    uint64_t GetCounter() override;
    uint64_t GetCounterFrequency() override;
    void Sleep(uint32_t milliseconds) override;
};
