#pragma once
// Watches the outermost run of script code from a thread of its own, for the script engines'
// runaway limits. The engine brackets each outermost run with Begin and End on the main thread;
// the watchdog calls the engine's alarm from its own thread while the run lasts (every poll
// interval, when one is set) and once the run is past its time limit (at once, then every 50 ms
// until the run ends). The alarm only asks the engine to look: the engine then checks, on the main
// thread at its next safe point, whether the run has expired (or whatever else it polls for) and
// stops the script there.

#include "Engine/Threading.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Corvane3D {

class CScriptWatchdog {
public:
    using Alarm = std::function<void()>;

    // `alarm` runs on the watchdog's thread, never with the watchdog's lock held. `pollMs` 0: the
    // alarm runs only for expired runs.
    CScriptWatchdog(const char* threadName, Alarm alarm, uint32_t pollMs = 0);
    ~CScriptWatchdog();
    CScriptWatchdog(const CScriptWatchdog&) = delete;
    CScriptWatchdog& operator=(const CScriptWatchdog&) = delete;

    // An outermost run starts (limit 0: no time limit) and ends; main thread only.
    void Begin(uint32_t limitMs);
    void End();
    // Whether the running run has passed its limit.
    bool HasExpired();

private:
    void Main();

    using Clock = std::chrono::steady_clock;
    Alarm m_Alarm;
    std::chrono::milliseconds m_Poll;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bStop = false;
    bool m_bRunning = false;
    bool m_bLimited = false;
    Clock::time_point m_Deadline;
    Clock::time_point m_NextPoll;
    CThreadCB m_Thread;
};

} // namespace Corvane3D
