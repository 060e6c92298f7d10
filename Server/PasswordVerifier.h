#pragma once
// Password checks off the game loop. One check is a bcrypt at cost 10, tens of milliseconds of
// processor time: run on the main thread, a few of them would stall every player. Checks go to
// one worker thread ("PasswordCheck", started with the first check) and their answers come back
// to the main thread when it pumps, in the order they finished.

#include "Engine/Password.h"
#include "Engine/Threading.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CPasswordVerifier {
public:
    // Runs on the main thread, inside Pump, with the check's result.
    using Done = std::function<void(bool matches)>;

    // At most `maxPending` checks wait or run at once; more are refused, not queued.
    explicit CPasswordVerifier(size_t maxPending);
    // Waits for a check that is running (one bcrypt at most); checks still waiting are dropped
    // and their callbacks never run.
    ~CPasswordVerifier();
    CPasswordVerifier(const CPasswordVerifier&) = delete;
    CPasswordVerifier& operator=(const CPasswordVerifier&) = delete;

    // Queues a check of `password` against `stored` (both copied). False when `maxPending` checks
    // are in hand already or the worker cannot start; `done` is then never called.
    bool Submit(std::string password, const Corvane3D::CStoredPassword& stored, Done done);
    // Main thread: calls `done` for every finished check; the number called.
    size_t Pump();
    // Checks submitted whose callbacks have not run yet.
    size_t GetPendingCount() const { return m_pending; }

private:
    struct tJob {
        std::string m_password;
        Corvane3D::CStoredPassword m_stored;
        Done m_done;
        bool m_matches = false;
    };
    // Shared with the worker's body, so that the body never touches a destroyed verifier.
    struct tShared {
        std::mutex m_mutex;
        std::condition_variable_any m_wake;
        std::deque<tJob> m_waiting;
    };

    bool StartWorker();
    static int Work(const std::shared_ptr<tShared>& shared,
                    const std::shared_ptr<Corvane3D::CPumpedEventLoop<tJob>>& finished, std::stop_token stop);

    size_t m_maxPending;
    size_t m_pending = 0;
    std::shared_ptr<tShared> m_shared;
    std::shared_ptr<Corvane3D::CPumpedEventLoop<tJob>> m_finished;
    std::unique_ptr<Corvane3D::CThreadCB> m_worker;
};
