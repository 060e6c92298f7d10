#pragma once
// Locks, polled flags, named threads and the producer-to-main-thread queue.

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Corvane3D {

// A recursive lock: the owning thread may take it again without blocking.
class CLockable {
public:
    CLockable() = default;
    CLockable(const CLockable&) = delete;
    CLockable& operator=(const CLockable&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    // Lets std::lock_guard and std::unique_lock hold a CLockable.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    std::recursive_mutex m_mutex;
};

using CLockGuard = std::lock_guard<CLockable>;

// A flag that one thread raises and others poll. Manual-reset unless SetAutoReset(true). Every
// operation is a single lock-free atomic step, so any thread (and a signal handler) may use it.
class Signalable {
public:
    Signalable() = default;
    Signalable(const Signalable&) = delete;
    Signalable& operator=(const Signalable&) = delete;

    void Signal() noexcept { m_signalled.store(true); }
    // Safe inside a POSIX signal handler.
    void SignalFromHandler() noexcept { Signal(); }

    // Reads the flag, clearing it when the auto-reset mark is set.
    bool Poll() noexcept { return m_autoReset.load() ? m_signalled.exchange(false) : m_signalled.load(); }
    // Reads the flag without clearing it.
    bool IsSignalled() const noexcept { return m_signalled.load(); }
    void Reset() noexcept { m_signalled.store(false); }

    void SetAutoReset(bool autoReset) noexcept { m_autoReset.store(autoReset); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

    std::atomic<bool> m_signalled{false};
    std::atomic<bool> m_autoReset{false};
};

// A named thread. Its body receives a stop token, which RequestStop raises; the body polls it.
// The new thread gives itself its name before the body starts, and Start returns only after that,
// so the body and everyone who saw Start return see the name.
class Thread {
public:
    using Body = std::function<int(std::stop_token)>;

    explicit Thread(std::string name);
    // A thread still running is asked to stop and left to finish on its own: destruction never
    // waits. Only a body from MakeBody that owns what it uses may be left running this way.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread; false when it already runs or cannot be created.
    bool Start();
    // Raises the body's stop token.
    void RequestStop();
    // Waits for the body to end and clears the running mark. False when not running.
    bool Join();

    bool IsRunning() const { return m_running; }
    // True while the body runs.
    bool HasStarted() const { return m_state && m_state->m_started.load(); }
    const std::string& GetName() const { return m_name; }

protected:
    virtual int Main(std::stop_token stop) = 0;
    // What the new thread runs; the default runs Main on this object. A thread that may be
    // destroyed while it runs returns a body that holds everything it touches instead.
    virtual Body MakeBody();

private:
    // Shared with the running body, so a body left running never touches the destroyed object.
    struct tState {
        std::atomic<bool> m_started{false};
        std::latch m_named{1};
    };

    std::string m_name;
    std::shared_ptr<tState> m_state;
    std::jthread m_thread;
    bool m_running = false;
};

// A thread whose body is a callback, given the stop token and the user data.
class CThreadCB : public Thread {
public:
    using Callback = std::function<int(std::stop_token, void*)>;
    CThreadCB(std::string name, Callback callback, void* userData = nullptr)
        : Thread(std::move(name)), m_callback(std::move(callback)), m_userData(userData)
    {
    }

protected:
    int Main(std::stop_token stop) override;
    // The body holds its own copy of the callback, so the thread may outlive this object.
    Body MakeBody() override;

private:
    Callback m_callback;
    void* m_userData;
};

// Hands items from producer threads to the main thread, in posting order.
template <typename Item>
class CPumpedEventLoop {
public:
    void Post(Item item)
    {
        {
            std::lock_guard<CLockable> guard(m_lock);
            m_pending.push_back(std::move(item));
        }
        m_ready.Signal();
    }

    // Runs on the consumer: moves the pending items out under the lock and handles them
    // outside it, so a handler may post again without deadlock.
    template <typename Handler>
    size_t Pump(Handler&& handler)
    {
        if (!m_ready.IsSignalled())
            return 0;
        std::vector<Item> working;
        {
            std::lock_guard<CLockable> guard(m_lock);
            working.swap(m_pending);
            m_ready.Reset();
        }
        for (Item& item : working)
            handler(item);
        return working.size();
    }

    void Clear()
    {
        std::lock_guard<CLockable> guard(m_lock);
        m_pending.clear();
        m_ready.Reset();
    }

    bool HasItems() { return m_ready.IsSignalled(); }

private:
    CLockable m_lock;
    Signalable m_ready;
    std::vector<Item> m_pending;
};

} // namespace Corvane3D
