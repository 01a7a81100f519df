// The process-wide bandwidth limiter: one token bucket per direction. A refill
// thread sets each direction's budget once per interval; a transfer reserves
// bytes before it moves them and waits while the budget is empty.
#pragma once

#include "OwnedThread.h"

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Cirvault {

class BandwidthLimiter : public Poco::Runnable {
public:
    // The one limiter of the process, created on first use.
    static BandwidthLimiter* getBWLimiterInstance();

    BandwidthLimiter();
    ~BandwidthLimiter() override;

    BandwidthLimiter(const BandwidthLimiter&) = delete;
    BandwidthLimiter& operator=(const BandwidthLimiter&) = delete;

    // Sets the limits (KiB/s, -1 = unlimited) and starts the refill thread.
    // Safe to call from several threads: the thread is started once, a later
    // call only applies its limits.
    void initBWLimiter(uint8_t interval, int64_t uploadKiB, int64_t downloadKiB);
    bool isInitialized() const { return m_initialized.load(); }

    void setMaxBWLimitForUpload(int64_t kib);
    void setMaxBWLimitForDownload(int64_t kib);
    // Limits in bytes per second, -1 when unlimited.
    int64_t getBWLimitForUpload();
    int64_t getBWLimitForDownload();

    void resetAvlblBW_forUpload();
    void resetAvlblBW_forDownload();

    // Grants up to `wanted` bytes; waits while the budget is empty (wait -1:
    // no time limit; otherwise at most `wait` ms). Returns the grant (0 when
    // woken to an empty budget, `wanted` when the limit is lifted meanwhile),
    // or -1 after a time-out or when the limiter is being destroyed.
    int64_t reserveBW_upload(int64_t wanted, int8_t wait);
    int64_t reserveBW_download(int64_t wanted, int8_t wait);

    // How many transfers are waiting in reserveBW_* for budget right now.
    int waitingForUpload();
    int waitingForDownload();

    void run() override;

private:
    struct Direction {
        const char* reserveName;
        const char* setName;
        const char* word;
        int64_t budget = 0;
        int64_t limit = -1;
        int waiters = 0;
        bool stopping = false;
        Poco::Mutex mutex;
        Poco::Condition condition;
        Direction(const char* reserve, const char* set, const char* w)
            : reserveName(reserve), setName(set), word(w) {}
    };

    void setLimit(Direction& d, int64_t kib);
    int64_t getLimit(Direction& d);
    int waiting(Direction& d);
    void refill(Direction& d);
    int64_t reserve(Direction& d, int64_t wanted, int8_t wait);
    void releaseWaiters(Direction& d);

    Direction m_upload{"reserveBW_upload", "setMaxBWLimitForUpload", "upload"};
    Direction m_download{"reserveBW_download", "setMaxBWLimitForDownload", "download"};
    std::atomic<uint8_t> m_interval{1};
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_stop{false};
    Poco::FastMutex m_startMutex;
    Orvane::Util::OwnedThread m_thread{"CVCbfs"};
};

} // namespace Cirvault
