/*
 * Runs a background thread that calls an alarm callback while a script run is armed: at each poll
 * interval, and again and again once the run's time limit has passed. Begin arms a run with its
 * deadline and wakes the thread, End disarms it, and HasExpired answers from the same state. All
 * state is shared under one mutex and condition variable. Main sleeps on the condition variable
 * while nothing is armed. The destructor sets the stop flag, wakes the thread and joins it.
 */
#include "Engine/ScriptWatchdog.h"

#include "Engine/Context.h"

#include <algorithm>

namespace Corvane3D {

namespace {

// How often an expired run is reported again while it has not yet reached a check.
constexpr std::chrono::milliseconds kRepeat(50);

} // namespace

CScriptWatchdog::CScriptWatchdog(const char* threadName, Alarm alarm, uint32_t pollMs)
    : m_Alarm(std::move(alarm)), m_Poll(pollMs), m_Thread(threadName, [this](std::stop_token, void*) {
          Main();
          return 0;
      })
{
    Context* context = GetContext();
    if (!m_Thread.Start() && context)
        context->LogError("Script limits are not enforced: the %s thread cannot be started", threadName);
}

CScriptWatchdog::~CScriptWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
    }
    m_Wake.notify_all();
    m_Thread.Join();
}

void CScriptWatchdog::Begin(uint32_t limitMs)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // With no limit and no polling the thread would have nothing to do, so the run is not
        // armed.
        if (limitMs == 0 && m_Poll.count() == 0)
            return;
        const Clock::time_point now = Clock::now();
        m_bRunning = true;
        m_bLimited = limitMs != 0;
        m_Deadline = now + std::chrono::milliseconds(limitMs);
        m_NextPoll = now + m_Poll;
    }
    m_Wake.notify_all();
}

void CScriptWatchdog::End()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bRunning = false;
}

bool CScriptWatchdog::HasExpired()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bRunning && m_bLimited && Clock::now() >= m_Deadline;
}

void CScriptWatchdog::Main()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_bStop) {
        if (!m_bRunning) {
            m_Wake.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        const bool expired = m_bLimited && now >= m_Deadline;
        const bool pollDue = m_Poll.count() > 0 && now >= m_NextPoll;
        if (!expired && !pollDue) {
            // Sleeps until the deadline or the next poll, whichever comes first; a notify from
            // Begin or the destructor cuts the wait short.
            Clock::time_point next = m_bLimited ? m_Deadline : Clock::time_point::max();
            if (m_Poll.count() > 0)
                next = std::min(next, m_NextPoll);
            m_Wake.wait_until(lock, next);
            continue;
        }
        if (pollDue)
            m_NextPoll = now + m_Poll;
        // The engine may take locks of its own that its main thread holds while it asks here.
        lock.unlock();
        m_Alarm();
        lock.lock();
        // Once expired, the alarm repeats every kRepeat until End clears m_bRunning or the
        // watchdog stops.
        if (expired)
            m_Wake.wait_for(lock, kRepeat);
    }
}

} // namespace Corvane3D
