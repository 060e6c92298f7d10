/*
 * Runs password checks on one worker thread and hands their answers back to the main thread.
 * Submit queues a job under the shared mutex and wakes the worker. Work verifies the job outside
 * the lock, wipes the password and posts the job to the finished loop. Pump drains that loop on
 * the main thread, lowering the pending count and calling each callback. The worker captures the
 * shared state and the loop by shared pointer, not the verifier.
 */
#include "PasswordVerifier.h"

#include <openssl/crypto.h>

#include <utility>

using namespace Corvane3D;

namespace {

// The typed text is not kept in memory longer than the check needs it.
void Wipe(std::string& text)
{
    if (!text.empty())
        OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

} // namespace

// A maxPending of 0 becomes 1, so at least one check can ever be in hand.
CPasswordVerifier::CPasswordVerifier(size_t maxPending)
    : m_maxPending(maxPending ? maxPending : 1), m_shared(std::make_shared<tShared>()),
      m_finished(std::make_shared<CPumpedEventLoop<tJob>>())
{
}

CPasswordVerifier::~CPasswordVerifier()
{
    // Without a worker, Submit never queued anything, so there is nothing to wipe or stop.
    if (!m_worker)
        return;
    {
        // The queue is wiped and cleared under the lock before the stop request, so the worker
        // cannot take a waiting job after this point.
        std::lock_guard<std::mutex> guard(m_shared->m_mutex);
        for (tJob& job : m_shared->m_waiting)
            Wipe(job.m_password);
        m_shared->m_waiting.clear();
    }
    m_worker->RequestStop();
    m_worker->Join();
}

bool CPasswordVerifier::StartWorker()
{
    if (m_worker)
        return true;
    auto worker = std::make_unique<CThreadCB>(
        "PasswordCheck", [shared = m_shared, finished = m_finished](std::stop_token stop, void*) {
            return Work(shared, finished, std::move(stop));
        });
    if (!worker->Start())
        return false;
    m_worker = std::move(worker);
    return true;
}

int CPasswordVerifier::Work(const std::shared_ptr<tShared>& shared,
                            const std::shared_ptr<CPumpedEventLoop<tJob>>& finished, std::stop_token stop)
{
    for (;;) {
        tJob job;
        {
            std::unique_lock<std::mutex> lock(shared->m_mutex);
            // Returns false only when a stop was requested and the queue is empty, which ends the
            // thread.
            if (!shared->m_wake.wait(lock, stop, [&shared] { return !shared->m_waiting.empty(); }))
                return 0;
            job = std::move(shared->m_waiting.front());
            shared->m_waiting.pop_front();
        }
        // The bcrypt runs outside the lock, so Submit is never blocked behind a check.
        job.m_matches = VerifyPassword(job.m_password.c_str(), job.m_stored);
        Wipe(job.m_password);
        finished->Post(std::move(job));
    }
}

bool CPasswordVerifier::Submit(std::string password, const CStoredPassword& stored, Done done)
{
    // A refused password is wiped as well, and its callback is dropped with it.
    if (m_pending >= m_maxPending || !StartWorker()) {
        Wipe(password);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_shared->m_mutex);
        m_shared->m_waiting.push_back(tJob{std::move(password), stored, std::move(done)});
    }
    m_shared->m_wake.notify_one();
    // The count covers jobs that are waiting, running, or finished but not yet pumped, so all of
    // them count towards maxPending.
    ++m_pending;
    return true;
}

size_t CPasswordVerifier::Pump()
{
    return m_finished->Pump([this](tJob& job) {
        // The count drops before the callback runs, so a callback can submit a new check at the
        // limit.
        --m_pending;
        if (job.m_done)
            job.m_done(job.m_matches);
    });
}
