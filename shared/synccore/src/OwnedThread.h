// Threads that their owner starts and joins for good.
//
// OwnedThread is a named Poco::Thread with the bookkeeping Poco's lacks:
// join() may be called again, or without a start, and the destructor joins.
// Once join() has returned, the thread has left its runnable and its own
// exit, so the runnable may be destroyed. Poco's isRunning() is an unordered
// read of a member the ending thread clears; isRunning() here is an atomic
// flag, safe to read from any thread.
//
// OwnedActivity runs one method of an object on an OwnedThread, again and
// again, with a stop request, in the manner of Poco::Activity. Poco's
// activity clears its running flag before it signals its end, and its wait()
// returns at once when the flag is clear: an owner that destroys it after
// wait() can free it under the ending thread. Here wait() and the destructor
// join the thread.
//
// start(), join(), wait() and the destructors belong to the owner, from any
// of its threads, never from the started thread itself.
#pragma once

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <atomic>
#include <mutex>
#include <string>

namespace Orvane {
namespace Util {

class OwnedThread : private Poco::Runnable {
public:
    explicit OwnedThread(const std::string& name);
    // Joins the thread.
    ~OwnedThread() override;
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Runs target.run() on the thread; an exception that leaves it is
    // logged (on the root logger, with the thread's name) and ends the
    // thread as a return would. A thread of an earlier start is
    // joined first; throws Poco::SystemException while that one still runs
    // its target, or when no thread can be made.
    void start(Poco::Runnable& target);
    // Waits until the thread has ended; returns at once when it was never
    // started or has been joined already (and, doing nothing, when called
    // from the thread itself).
    void join();
    // From start() until the target has returned.
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    // Whether the calling thread is this one.
    bool isCurrent() const { return Poco::Thread::current() == &m_thread; }
    std::string name() const { return m_thread.getName(); }
    // Ends a Poco::Thread::trySleep of the thread early.
    void wakeUp() { m_thread.wakeUp(); }

private:
    void run() override;
    void joinLocked();
    void logEnd(const std::string& what);

    Poco::Thread m_thread;
    Poco::Runnable* m_target = nullptr;
    std::atomic<bool> m_running{false};
    // Guards m_joinable and the starts and joins of m_thread.
    std::mutex m_mutex;
    bool m_joinable = false;
};

template <class C>
class OwnedActivity : private Poco::Runnable {
public:
    using Method = void (C::*)();

    OwnedActivity(C* owner, Method method, const std::string& name)
        : m_owner(owner), m_method(method), m_thread(name) {}
    // Asks the method to stop and joins the thread.
    ~OwnedActivity() override {
        stop();
        wait();
    }
    OwnedActivity(const OwnedActivity&) = delete;
    OwnedActivity& operator=(const OwnedActivity&) = delete;

    // Runs the method on the thread unless it runs already; clears the stop
    // request.
    void start() {
        std::lock_guard<std::mutex> lock(m_startMutex);
        if (m_thread.isRunning())
            return;
        m_stopped = false;
        m_thread.start(*this);
    }
    // Asks the method to stop: isStopped() turns true.
    void stop() { m_stopped = true; }
    // Waits until the thread has ended (at once when it never started).
    void wait() { m_thread.join(); }
    bool isStopped() const { return m_stopped; }
    // From start() until the method has returned.
    bool isRunning() const { return m_thread.isRunning(); }

private:
    void run() override { (m_owner->*m_method)(); }

    C* m_owner;
    Method m_method;
    std::atomic<bool> m_stopped{true};
    std::mutex m_startMutex;
    OwnedThread m_thread;
};

} // namespace Util
} // namespace Orvane
