/*
 * Runs work on a named std::jthread. Start launches a thread that sets its OS name, counts down
 * the shared m_named and only then runs the body from MakeBody. Start waits on m_named, so the
 * thread is named before Start returns. Join waits for the thread; the destructor of a running
 * thread only requests a stop and detaches.
 */
#include "Engine/Threading.h"

#include <pthread.h>

#include <system_error>

namespace Corvane3D {

Thread::Thread(std::string name) : m_name(std::move(name)) {}

Thread::~Thread()
{
    if (m_running && m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.detach();
    }
}

Thread::Body Thread::MakeBody()
{
    return [this](std::stop_token stop) { return Main(std::move(stop)); };
}

bool Thread::Start()
{
    if (m_running)
        return false;
    // The state is shared with the thread through shared_ptr, so it outlives this object if the
    // thread is detached.
    auto state = std::make_shared<tState>();
    Body body = MakeBody();
    // The kernel keeps 15 characters of a thread's name.
    std::string name = m_name.substr(0, 15);
    try {
        m_thread = std::jthread([state, body = std::move(body), name = std::move(name)](std::stop_token stop) {
            pthread_setname_np(pthread_self(), name.c_str());
            state->m_started.store(true);
            state->m_named.count_down();
            const int result = body ? body(std::move(stop)) : 0;
            state->m_started.store(false);
            return result;
        });
    } catch (const std::system_error&) {
        return false;
    }
    // Only after this wait are m_state and m_running set, so a failed launch leaves both
    // untouched.
    state->m_named.wait();
    m_state = std::move(state);
    m_running = true;
    return true;
}

void Thread::RequestStop()
{
    m_thread.request_stop();
}

bool Thread::Join()
{
    if (!m_running)
        return false;
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    return true;
}

int CThreadCB::Main(std::stop_token stop)
{
    return m_callback ? m_callback(std::move(stop), m_userData) : 0;
}

// Captures the callback and user data by value instead of this.
Thread::Body CThreadCB::MakeBody()
{
    return [callback = m_callback, userData = m_userData](std::stop_token stop) {
        return callback ? callback(std::move(stop), userData) : 0;
    };
}

} // namespace Corvane3D
