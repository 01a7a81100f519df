#include "BandwidthLimiter.h"
#include "common/EventLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using Cirvault::BandwidthLimiter;
using namespace std::chrono_literals;

namespace {

// Interval of 100 s: no refill happens during a test unless it calls one.
constexpr uint8_t kSlowInterval = 100;
// How long a waiter that the test's own step releases (a refill, a lifted
// limit, the limiter's end) may take to return: generous for a busy machine,
// yet well short of the next timed refill, so that a waiter that only that
// refill would release does not pass.
constexpr auto kReleased = 60s;

// Runs a reservation on another thread.
std::future<int64_t> reserveDownloadAsync(BandwidthLimiter& limiter, int64_t wanted, int8_t wait = -1) {
    return std::async(std::launch::async, [&limiter, wanted, wait] { return limiter.reserveBW_download(wanted, wait); });
}

bool finishesWithin(std::future<int64_t>& f, std::chrono::milliseconds d) {
    return f.wait_for(d) == std::future_status::ready;
}

// Waits until `count` transfers wait in the limiter, so that what the test
// does next meets them inside reserve() and not before it.
bool waitersReach(const std::function<int()>& waiting, int count) {
    const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (waiting() < count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return waiting() == count;
}

bool downloadWaitersReach(BandwidthLimiter& limiter, int count) {
    return waitersReach([&limiter] { return limiter.waitingForDownload(); }, count);
}

} // namespace

TEST(BandwidthLimiter, NewLimiterIsUnlimited) {
    BandwidthLimiter limiter;
    EXPECT_FALSE(limiter.isInitialized());
    EXPECT_EQ(-1, limiter.getBWLimitForUpload());
    EXPECT_EQ(-1, limiter.getBWLimitForDownload());
    // Unlimited: a reservation never waits.
    EXPECT_EQ(5000, limiter.reserveBW_upload(5000, -1));
}

TEST(BandwidthLimiter, BudgetsAndGrants) {
    BandwidthLimiter limiter;
    limiter.initBWLimiter(1, -1, 100);
    EXPECT_TRUE(limiter.isInitialized());
    EXPECT_EQ(-1, limiter.getBWLimitForUpload());
    EXPECT_EQ(102400, limiter.getBWLimitForDownload());

    // The first interval's budget is there at once.
    EXPECT_EQ(1000, limiter.reserveBW_download(1000, 0));
    EXPECT_EQ(101400, limiter.reserveBW_download(200000, 0));
    // Empty now: a timed reservation gives up with -1.
    EXPECT_EQ(-1, limiter.reserveBW_download(10, 20));
    EXPECT_EQ(-1, limiter.reserveBW_download(10, 0));

    limiter.resetAvlblBW_forDownload();
    EXPECT_EQ(102400, limiter.reserveBW_download(102400, 0)) << "exactly the budget";
    EXPECT_EQ(-1, limiter.reserveBW_download(1, 0));

    // A new limit applies from the next refill; the current budget stays.
    limiter.resetAvlblBW_forDownload();
    limiter.setMaxBWLimitForDownload(10);
    EXPECT_EQ(10240, limiter.getBWLimitForDownload());
    EXPECT_EQ(50000, limiter.reserveBW_download(50000, 0));
    limiter.resetAvlblBW_forDownload();
    EXPECT_EQ(10240, limiter.reserveBW_download(50000, 0));
}

TEST(BandwidthLimiter, RefillWakesWaiterAndLeftoverWakesTheNext) {
    BandwidthLimiter limiter;
    limiter.initBWLimiter(kSlowInterval, 1, -1);
    ASSERT_EQ(kSlowInterval * 1024, limiter.reserveBW_upload(1 << 30, 0));
    auto first = std::async(std::launch::async, [&] { return limiter.reserveBW_upload(100, -1); });
    auto second = std::async(std::launch::async, [&] { return limiter.reserveBW_upload(100, -1); });
    ASSERT_TRUE(waitersReach([&] { return limiter.waitingForUpload(); }, 2));
    EXPECT_FALSE(finishesWithin(first, 0ms));
    EXPECT_FALSE(finishesWithin(second, 0ms));
    // One refill wakes one waiter; its leftover wakes the other.
    limiter.resetAvlblBW_forUpload();
    ASSERT_TRUE(first.wait_for(kReleased) == std::future_status::ready);
    ASSERT_TRUE(second.wait_for(kReleased) == std::future_status::ready);
    EXPECT_EQ(100, first.get());
    EXPECT_EQ(100, second.get());
}

TEST(BandwidthLimiter, LimitOfZeroGrantsNothingWithoutFailing) {
    BandwidthLimiter limiter;
    limiter.initBWLimiter(kSlowInterval, -1, 0);
    auto waiter = reserveDownloadAsync(limiter, 100);
    ASSERT_TRUE(downloadWaitersReach(limiter, 1));
    EXPECT_FALSE(finishesWithin(waiter, 0ms));
    limiter.resetAvlblBW_forDownload();
    ASSERT_TRUE(finishesWithin(waiter, kReleased));
    EXPECT_EQ(0, waiter.get());
}

TEST(BandwidthLimiter, LiftingTheLimitReleasesEveryWaiter) {
    BandwidthLimiter limiter;
    limiter.initBWLimiter(kSlowInterval, -1, 1);
    limiter.reserveBW_download(1 << 30, 0);
    std::vector<std::future<int64_t>> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.push_back(reserveDownloadAsync(limiter, 4096));
    ASSERT_TRUE(downloadWaitersReach(limiter, 4));
    limiter.setMaxBWLimitForDownload(-1);
    for (auto& w : waiters) {
        ASSERT_TRUE(finishesWithin(w, kReleased));
        EXPECT_EQ(4096, w.get());
    }
}

TEST(BandwidthLimiter, DestroyingReleasesWaitersAndStopsTheThread) {
    auto limiter = std::make_unique<BandwidthLimiter>();
    limiter->initBWLimiter(kSlowInterval, 1, 1);
    limiter->reserveBW_download(1 << 30, 0);
    auto waiter = reserveDownloadAsync(*limiter, 10);
    ASSERT_TRUE(downloadWaitersReach(*limiter, 1));
    auto destroy = std::async(std::launch::async, [&] { limiter.reset(); });
    // The refill thread sleeps 100 s; destruction must not wait for it.
    ASSERT_TRUE(destroy.wait_for(kReleased) == std::future_status::ready);
    ASSERT_TRUE(finishesWithin(waiter, kReleased));
    // Waiters are told before the refill thread's last refill: the waiter
    // is not handed a slice to come back from, it gets -1.
    EXPECT_EQ(-1, waiter.get());

    // With no refill to come, a waiter is told there is no bandwidth.
    auto idle = std::make_unique<BandwidthLimiter>();
    idle->setMaxBWLimitForDownload(1);
    auto idleWaiter = reserveDownloadAsync(*idle, 10);
    ASSERT_TRUE(downloadWaitersReach(*idle, 1));
    EXPECT_FALSE(finishesWithin(idleWaiter, 0ms));
    idle.reset();
    ASSERT_TRUE(finishesWithin(idleWaiter, kReleased));
    EXPECT_EQ(-1, idleWaiter.get());
}

TEST(BandwidthLimiter, ConcurrentStartUpStartsOneThread) {
    BandwidthLimiter limiter;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { limiter.initBWLimiter(1, 10, 20); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(10240, limiter.getBWLimitForUpload());
    EXPECT_EQ(20480, limiter.getBWLimitForDownload());
}

TEST(BandwidthLimiter, RefillThreadRefillsEachInterval) {
    BandwidthLimiter limiter;
    limiter.initBWLimiter(1, -1, 1);
    limiter.reserveBW_download(1 << 30, 0);
    // The next grant comes from the refill thread, about a second later.
    auto waiter = reserveDownloadAsync(limiter, 512);
    ASSERT_TRUE(finishesWithin(waiter, EVENT_LIMIT));
    EXPECT_EQ(512, waiter.get());
}

TEST(BandwidthLimiter, OneInstancePerProcess) {
    EXPECT_EQ(BandwidthLimiter::getBWLimiterInstance(), BandwidthLimiter::getBWLimiterInstance());
}
