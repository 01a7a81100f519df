// The overlay-state cache on a test clock: lifetime from the add, reads that
// do not extend it, replacement, and expired entries dropped as adds go on.
#include "FSStatusCache.h"

#include <gtest/gtest.h>

using Orvane::Sync::FSStatusCache;

namespace {

class StatusCache : public ::testing::Test {
protected:
    void SetUp() override { m_cache.setClock([this] { return m_now; }); }
    std::string read(const std::string& key) {
        std::string value;
        return m_cache.get(key, value) ? value : "<miss>";
    }
    std::int64_t m_now = 0;
    FSStatusCache m_cache{10000};
};

TEST_F(StatusCache, EntriesLiveTheirLifetimeFromTheAdd) {
    m_cache.add("/a", "ok");
    m_now = 9999;
    EXPECT_EQ("ok", read("/a"));
    m_now = 10000;
    EXPECT_EQ("<miss>", read("/a"));
    EXPECT_EQ(0u, m_cache.size());
}

TEST_F(StatusCache, AddingAgainReplacesAndRestartsTheLifetime) {
    m_cache.add("/a", "ok");
    m_now = 6000;
    m_cache.add("/a", "modified");
    m_now = 12000; // past the first add's lifetime, within the second's
    m_cache.add("/b", "ok"); // drops what has expired: not "/a"
    EXPECT_EQ("modified", read("/a"));
    m_now = 16000;
    EXPECT_EQ("<miss>", read("/a"));
    m_cache.remove("/b");
    EXPECT_EQ("<miss>", read("/b"));
}

TEST_F(StatusCache, AFloodOfDistinctPathsHoldsOneLifetimesWorth) {
    for (int i = 0; i < 50000; ++i) {
        m_now = i; // one add per millisecond
        m_cache.add("/p" + std::to_string(i), "none");
    }
    EXPECT_EQ(10000u, m_cache.size());
}

} // namespace
