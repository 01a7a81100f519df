// Counts the loopback requests that are running so that stopping the server
// can wait for them: a request enters before its handler touches the engine
// and leaves when the handler is deleted, on every way out. Once closed, no
// request enters any more.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace Orvane {
namespace Sync {

class FSWebRequestGate {
public:
    // False once closed; otherwise counts the request in.
    bool enter();
    void leave();
    // Refuses new requests and returns when none is running. onWait is
    // called (outside the lock) with the number still running when there
    // are any.
    void close(const std::function<void(int)>& onWait);
    int running() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
    bool m_closed = false;
};

} // namespace Sync
} // namespace Orvane
