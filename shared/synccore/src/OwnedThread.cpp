#include "OwnedThread.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <exception>

namespace Orvane {
namespace Util {

OwnedThread::OwnedThread(const std::string& name) : m_thread(name) {}

OwnedThread::~OwnedThread() { join(); }

void OwnedThread::start(Poco::Runnable& target) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running.load(std::memory_order_acquire))
        throw Poco::SystemException("thread already running");
    joinLocked();
    m_target = &target;
    m_running.store(true, std::memory_order_release);
    try {
        m_thread.start(*this);
    } catch (...) {
        m_running.store(false, std::memory_order_release);
        throw;
    }
    m_joinable = true;
}

void OwnedThread::join() {
    // A thread cannot wait for its own end: from the thread itself this
    // returns at once (before the lock, which a joining owner holds) and
    // leaves the join to the owner.
    if (isCurrent())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    joinLocked();
}

void OwnedThread::joinLocked() {
    if (!m_joinable)
        return;
    m_thread.join();
    m_joinable = false;
}

void OwnedThread::run() {
    // A target that throws ends its thread, never the process: what it
    // threw is logged with the thread's name, and the thread ends as if the
    // target had returned.
    try {
        m_target->run();
    } catch (const Poco::Exception& e) {
        logEnd(e.displayText());
    } catch (const std::exception& e) {
        logEnd(e.what());
    } catch (...) {
        logEnd("an unknown exception");
    }
    m_running.store(false, std::memory_order_release);
}

void OwnedThread::logEnd(const std::string& what) {
    try {
        Poco::Logger::root().error("Thread " + m_thread.getName() + " ended by an exception: " + what);
    } catch (...) {
    }
}

} // namespace Util
} // namespace Orvane
