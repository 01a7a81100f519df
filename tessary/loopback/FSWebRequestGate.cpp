/*
 * The count and the closed flag change under one mutex, so a request is either counted before
 * close reads the count or refused.
 */
#include "FSWebRequestGate.h"

namespace Orvane {
namespace Sync {

bool FSWebRequestGate::enter() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    ++m_running;
    return true;
}

// Call once per enter that returned true; a refused request was never counted.
void FSWebRequestGate::leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_running == 0)
        m_idle.notify_all();
}

void FSWebRequestGate::close(const std::function<void(int)>& onWait) {
    int running = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        running = m_running;
    }
    if (running > 0 && onWait)
        onWait(running);
    std::unique_lock<std::mutex> lock(m_mutex);
    // If the last request left during onWait, the predicate already holds and this returns at
    // once.
    m_idle.wait(lock, [this] { return m_running == 0; });
}

int FSWebRequestGate::running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

} // namespace Sync
} // namespace Orvane
