/*
 * Paces transfers by letting them draw bytes from a budget kept for each direction. The refill
 * thread in run() sets both budgets once per interval, and reserve() takes from them or waits on
 * the direction's condition while one is empty. Budget, limit and waiter count are touched only
 * under the direction's mutex. Wake-ups form a chain: a refill under a limit wakes one waiter, and
 * a grant that leaves bytes over wakes the next. Under a limit, nothing refills a spent budget on
 * its own until initBWLimiter has started the thread.
 */
#include "BandwidthLimiter.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/SingletonHolder.h>

namespace Cirvault {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("CVCbfs"); }

} // namespace

BandwidthLimiter* BandwidthLimiter::getBWLimiterInstance() {
    static Poco::SingletonHolder<BandwidthLimiter> m_bwLimiter;
    return m_bwLimiter.get();
}

BandwidthLimiter::BandwidthLimiter() = default;

BandwidthLimiter::~BandwidthLimiter() {
    logger().trace("~BandwidthLimiterStopping BandwidthLimiter thread");
    // Waiting transfers must leave before the mutexes and conditions go.
    // They are told first, so that the last refill of the stopping thread
    // cannot hand one of them a slice and send it back for another wait.
    releaseWaiters(m_upload);
    releaseWaiters(m_download);
    {
        Poco::FastMutex::ScopedLock lock(m_startMutex);
        // Set before the wake-up, so the refill loop finds it once its sleep is cut short; holding
        // m_startMutex keeps initBWLimiter from starting the thread in between.
        m_stop = true;
        m_thread.wakeUp();
        m_thread.join();
    }
}

// Polls until no waiter is left. The mutex is released for each pause, because a woken waiter
// needs it to leave its wait and lower the count.
void BandwidthLimiter::releaseWaiters(Direction& d) {
    for (;;) {
        {
            Poco::Mutex::ScopedLock lock(d.mutex);
            d.stopping = true;
            if (d.waiters == 0)
                return;
            d.condition.broadcast();
        }
        Poco::Thread::sleep(1);
    }
}

void BandwidthLimiter::initBWLimiter(uint8_t interval, int64_t uploadKiB, int64_t downloadKiB) {
    Poco::FastMutex::ScopedLock startLock(m_startMutex);
    // An interval of 0 would make the refill thread spin.
    m_interval = interval == 0 ? 1 : interval;
    const std::pair<Direction*, int64_t> settings[] = {{&m_upload, uploadKiB}, {&m_download, downloadKiB}};
    for (const auto& setting : settings) {
        Direction& d = *setting.first;
        const int64_t kib = setting.second;
        if (kib != -1) {
            Poco::Mutex::ScopedLock lock(d.mutex);
            d.limit = kib * 1024;
            // The first budget is there at once, without waiting for a refill: 100 KiB/s with an
            // interval of 2 gives a limit of 102400 and a budget of 204800 bytes.
            d.budget = m_interval * d.limit;
        }
        logger().trace(std::string("initBWLimiter: User Set BW for ") + d.word + " = " + std::to_string(kib) + "KB");
    }
    m_initialized = true;
    if (!m_thread.isRunning() && !m_stop)
        m_thread.start(*this);
}

// Leaves the budget alone, so a changed limit sets the amount handed out from the next refill on.
void BandwidthLimiter::setLimit(Direction& d, int64_t kib) {
    Poco::Mutex::ScopedLock lock(d.mutex);
    d.limit = kib == -1 ? -1 : kib * 1024;
    logger().trace(std::string(d.setName) + ": Reset BW for " + d.word + " to  " + std::to_string(kib) + "KB");
    // Lifting the limit releases every waiting transfer at once.
    if (d.limit == -1)
        d.condition.broadcast();
}

void BandwidthLimiter::setMaxBWLimitForUpload(int64_t kib) { setLimit(m_upload, kib); }
void BandwidthLimiter::setMaxBWLimitForDownload(int64_t kib) { setLimit(m_download, kib); }

int64_t BandwidthLimiter::getLimit(Direction& d) {
    Poco::Mutex::ScopedLock lock(d.mutex);
    return d.limit;
}

int BandwidthLimiter::waiting(Direction& d) {
    Poco::Mutex::ScopedLock lock(d.mutex);
    return d.waiters;
}

int BandwidthLimiter::waitingForUpload() { return waiting(m_upload); }
int BandwidthLimiter::waitingForDownload() { return waiting(m_download); }

int64_t BandwidthLimiter::getBWLimitForUpload() { return getLimit(m_upload); }
int64_t BandwidthLimiter::getBWLimitForDownload() { return getLimit(m_download); }

void BandwidthLimiter::refill(Direction& d) {
    Poco::Mutex::ScopedLock lock(d.mutex);
    // Unspent bytes are not carried over, so idle intervals cannot add up to a burst.
    d.budget = 0;
    if (d.limit != -1) {
        d.budget = m_interval * d.limit;
        d.condition.signal();
    } else {
        d.condition.broadcast();
    }
}

void BandwidthLimiter::resetAvlblBW_forUpload() { refill(m_upload); }
void BandwidthLimiter::resetAvlblBW_forDownload() { refill(m_download); }

// With a budget of 204800, a request for 150000 is granted whole and leaves 54800; a second one
// for 150000 gets just those 54800, and a third has to wait. Callers must therefore expect a
// smaller grant and ask again.
int64_t BandwidthLimiter::reserve(Direction& d, int64_t wanted, int8_t wait) {
    int64_t grant = 0;
    {
        Poco::Mutex::ScopedLock lock(d.mutex);
        if (d.stopping)
            return -1;
        if (d.budget == 0 && d.limit != -1) {
            ++d.waiters;
            bool woken = true;
            // A wait of 0 counts as timed out at once; a positive one is at most 127 ms, the range
            // of int8_t.
            if (wait == -1)
                d.condition.wait(d.mutex);
            else
                woken = wait > 0 && d.condition.tryWait(d.mutex, wait);
            // The mutex is held again here, so releaseWaiters sees the lower count only after this
            // thread has let go of it.
            --d.waiters;
            if (d.stopping)
                return -1;
            if (!woken) {
                logger().trace(std::string(d.reserveName) +
                               " Error: Timeout occured - no bandwidth was available before timeout"
                               ", Exception Details - " +
                               Poco::TimeoutException().displayText());
                return -1;
            }
        }
        if (d.limit == -1) {
            // The limit was lifted: nothing to pace any more.
            grant = wanted;
        } else if (d.budget > wanted) {
            d.budget -= wanted;
            logger().trace(std::string(d.reserveName) + " : signalling other thread(s) that BW is available");
            d.condition.signal();
            grant = wanted;
        } else {
            grant = d.budget;
            d.budget = 0;
        }
    }
    logger().trace(std::string(d.reserveName) + ": " + std::to_string(grant) + " bytes returned ");
    return grant;
}

int64_t BandwidthLimiter::reserveBW_upload(int64_t wanted, int8_t wait) { return reserve(m_upload, wanted, wait); }
int64_t BandwidthLimiter::reserveBW_download(int64_t wanted, int8_t wait) {
    return reserve(m_download, wanted, wait);
}

void BandwidthLimiter::run() {
    logger().trace("runStarting BandwidthLimiter thread");
    while (true) {
        // This sleep can be interrupted by wakeUp(), so the destructor need not sit out an
        // interval. The interval is read anew each round.
        Poco::Thread::trySleep(static_cast<long>(m_interval) * 1000);
        refill(m_upload);
        refill(m_download);
        if (m_stop)
            break;
    }
    logger().trace("run: BandwidthLimiter worker thread exited");
}

} // namespace Cirvault
