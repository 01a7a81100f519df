// Bandwidth windows of the engine on a test clock: which limit applies at a
// given local time and weekday, the time comparison, the bandwidth keys of
// the settings file, and how the limits reach the process-wide limiter.
#include "EngineTestSupport.h"
#include "FakeClock.h"

#include "BandwidthLimiter.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using Cirvault::BandwidthLimiter;

namespace {

BandwidthLimiter& limiter() { return *BandwidthLimiter::getBWLimiterInstance(); }

const char* const INIT_LINE = "initBWLimiter: User Set BW for upload";
const char* const SET_UPLOAD_LINE = "setMaxBWLimitForUpload: Reset BW";
const char* const SET_DOWNLOAD_LINE = "setMaxBWLimitForDownload: Reset BW";

} // namespace

class EngineBandwidth : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_clock = std::make_shared<workertest::FakeClock>();
        // Monday 1 January 2024, noon.
        m_clock->setLocal(2024, 1, 1, 12, 0, 0);
        FSAppRunner::setClock(m_clock);
    }

    void TearDown() override {
        m_engine.reset();
        // The limiter lives as long as the process: later tests must not be
        // paced by this one's limits.
        if (limiter().isInitialized()) {
            limiter().setMaxBWLimitForUpload(-1);
            limiter().setMaxBWLimitForDownload(-1);
        }
        EngineFixture::TearDown();
    }

    // The engine with its time-control thread stopped, so that only the
    // test evaluates.
    void start() {
        m_engine = construct(true);
        m_engine->shutdownTimeControlThread();
    }

    long uploadAt(int day, int hour, int minute, int second) {
        m_clock->setLocal(2024, 1, day, hour, minute, second);
        return m_engine->getUploadBW();
    }

    std::shared_ptr<workertest::FakeClock> m_clock;
    std::unique_ptr<FSAppRunner> m_engine;
};

TEST(EngineCompareTime, Table) {
    struct Case {
        const char* what;
        const char* a;
        const char* b;
        bool lt;
        bool gt;
    } cases[] = {
        {"earlier", "09:00:00", "12:00:00", true, false},
        {"later", "12:00:00", "09:00:00", false, true},
        {"equal", "10:00:00", "10:00:00", false, false},
        {"minutes decide", "10:01:00", "10:02:00", true, false},
        {"seconds decide", "10:00:02", "10:00:01", false, true},
        {"two fields count as midnight", "10:00", "00:00:00", false, false},
        {"empty counts as midnight", "", "00:00:01", true, false},
        {"leading blank and sign", " +9:00:00", "08:59:59", false, true},
        {"digits stop at a letter", "9x:00:00", "09:00:00", false, false},
        {"no digits read as 0", "ab:cd:ef", "00:00:00", false, false},
        {"further fields ignored", "10:00:00:99", "10:00:00", false, false},
        {"no range test", "25:00:00", "24:59:59", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.lt, FSAppRunner::compareTime(c.a, c.b, "LT"));
        EXPECT_EQ(c.gt, FSAppRunner::compareTime(c.a, c.b, "GT"));
        EXPECT_FALSE(FSAppRunner::compareTime(c.a, c.b, "EQ"));
    }
}

// The window is open strictly after its start and strictly before its end.
TEST_F(EngineBandwidth, AlternativeUploadLimitAppliesInsideTheWindowOnly) {
    start();
    m_engine->setBWData(500, 700, 100, -1, "09:00:00", "17:00:00", -1);
    struct Case {
        int hour, minute, second;
        long upload;
    } cases[] = {
        {12, 0, 0, 100}, {9, 0, 0, 500}, {9, 0, 1, 100}, {16, 59, 59, 100}, {17, 0, 0, 500}, {20, 0, 0, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second));
        EXPECT_EQ(c.upload, uploadAt(1, c.hour, c.minute, c.second));
        // The download direction has no alternative limit of its own.
        EXPECT_EQ(700, m_engine->getDownloadBW());
    }
}

TEST_F(EngineBandwidth, AlternativeDownloadLimitUsesTheSameWindow) {
    start();
    m_engine->setBWData(-1, 300, -1, 50, "09:00:00", "17:00:00", -1);
    m_clock->setLocal(2024, 1, 1, 12, 0, 0);
    EXPECT_EQ(50, m_engine->getDownloadBW());
    EXPECT_EQ(-1, m_engine->getUploadBW());
    m_clock->setLocal(2024, 1, 1, 18, 0, 0);
    EXPECT_EQ(300, m_engine->getDownloadBW());
}

// 1 January 2024 is a Monday, so 3 January is a Wednesday.
TEST_F(EngineBandwidth, WeekdayThreeAppliesOnWednesdaysOnly) {
    start();
    m_engine->setBWData(500, -1, 100, -1, "09:00:00", "17:00:00", 3);
    for (int day = 1; day <= 7; ++day) {
        SCOPED_TRACE("January " + std::to_string(day));
        EXPECT_EQ(day == 3 ? 100 : 500, uploadAt(day, 12, 0, 0));
    }
    // On the Wednesday, still only inside the window.
    EXPECT_EQ(500, uploadAt(3, 8, 0, 0));
}

TEST_F(EngineBandwidth, SettingsThatNeverOpenTheWindowLeaveTheGlobalLimitAllDay) {
    start();
    struct Case {
        const char* what;
        long alternative;
        const char* from;
        const char* to;
    } cases[] = {
        {"alternative 0", 0, "09:00:00", "17:00:00"},
        {"alternative -1", -1, "09:00:00", "17:00:00"},
        {"empty window times", 100, "", ""},
        {"window across midnight", 100, "22:00:00", "06:00:00"},
        {"window of no length", 100, "10:00:00", "10:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_engine->setBWData(500, -1, c.alternative, -1, c.from, c.to, -1);
        for (int hour : {0, 3, 9, 10, 12, 17, 22, 23})
            for (int minute : {0, 30})
                EXPECT_EQ(500, uploadAt(1, hour, minute, 0)) << hour << ":" << minute;
    }
}

// A window time of two fields counts as 00:00:00, so 10:00 to 12:00:00 is
// open already in the early morning.
TEST_F(EngineBandwidth, WindowTimeWithTwoFieldsCountsAsMidnight) {
    start();
    m_engine->setBWData(500, -1, 100, -1, "10:00", "12:00:00", -1);
    EXPECT_EQ(100, uploadAt(1, 5, 0, 0));
    EXPECT_EQ(100, uploadAt(1, 10, 30, 0));
    EXPECT_EQ(500, uploadAt(1, 12, 30, 0));
    // As an end, it closes the window before it opens.
    m_engine->setBWData(500, -1, 100, -1, "09:00:00", "10:00", -1);
    EXPECT_EQ(500, uploadAt(1, 9, 30, 0));
}

TEST_F(EngineBandwidth, NoLimitsAtAllGiveMinusOne) {
    start();
    EXPECT_EQ(-1, m_engine->getUploadBW());
    EXPECT_EQ(-1, m_engine->getDownloadBW());
}

// Runs first in its own process under CTest; in a run of the whole program
// another test may have initialised the process-wide limiter already.
TEST_F(EngineBandwidth, NoBandwidthKeysLeaveTheLimiterUninitialised) {
    if (limiter().isInitialized())
        GTEST_SKIP() << "the process-wide limiter was initialised by an earlier test";
    testsrv::LogCapture log("CVCbfs");
    start();
    m_engine->initBWLimiter();
    m_engine->resetBandwidthLimiter();
    EXPECT_FALSE(limiter().isInitialized());
    EXPECT_FALSE(log.contains("runStarting BandwidthLimiter thread"));
    EXPECT_FALSE(log.contains(INIT_LINE));
}

TEST_F(EngineBandwidth, SettingsAppliedFromSeveralThreadsAtOnceInitialiseTheLimiterOnce) {
    if (limiter().isInitialized())
        GTEST_SKIP() << "the process-wide limiter was initialised by an earlier test";
    start();
    testsrv::LogCapture log("CVCbfs");
    const int THREADS = 8;
    std::mutex mutex;
    std::condition_variable go;
    int ready = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++ready == THREADS)
                    go.notify_all();
                else
                    go.wait(lock, [&] { return ready == THREADS; });
            }
            m_engine->setBWData(100, 200, -1, -1, "", "", -1);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(limiter().isInitialized());
    EXPECT_EQ(1u, log.count(INIT_LINE));
    EXPECT_EQ(100 * 1024, limiter().getBWLimitForUpload());
    EXPECT_EQ(200 * 1024, limiter().getBWLimitForDownload());
}

// The limiter follows the window as time passes, and is called only for a
// direction whose limit changed.
TEST_F(EngineBandwidth, LimiterFollowsTheWindowAndIsCalledOnlyOnAChange) {
    start();
    m_engine->setBWData(500, 300, 100, -1, "09:00:00", "17:00:00", -1);
    EXPECT_EQ(100 * 1024, limiter().getBWLimitForUpload());
    EXPECT_EQ(300 * 1024, limiter().getBWLimitForDownload());

    testsrv::LogCapture log("CVCbfs");
    m_engine->resetBandwidthLimiter();
    EXPECT_EQ(0u, log.count(SET_UPLOAD_LINE));
    EXPECT_EQ(0u, log.count(SET_DOWNLOAD_LINE));

    m_clock->setLocal(2024, 1, 1, 20, 0, 0);
    m_engine->resetBandwidthLimiter();
    EXPECT_EQ(500 * 1024, limiter().getBWLimitForUpload());
    EXPECT_EQ(1u, log.count(SET_UPLOAD_LINE));
    EXPECT_EQ(0u, log.count(SET_DOWNLOAD_LINE));

    // Back to no limits: the limiter passes everything, and a further
    // evaluation finds nothing to change.
    m_engine->setBWData(-1, -1, -1, -1, "", "", -1);
    EXPECT_EQ(-1, limiter().getBWLimitForUpload());
    EXPECT_EQ(-1, limiter().getBWLimitForDownload());
    log.clear();
    m_engine->resetBandwidthLimiter();
    EXPECT_EQ(0u, log.count(SET_UPLOAD_LINE));
    EXPECT_EQ(0u, log.count(SET_DOWNLOAD_LINE));
}

TEST_F(EngineBandwidth, SaveWritesTheSevenKeysWithTheirTypesAndKeepsTheOtherKeys) {
    Orvane::Data::VariantRow row;
    row["language"] = Orvane::Data::VariantField(std::string("german"));
    row["maxthreads"] = Orvane::Data::VariantField(static_cast<int32_t>(3));
    writeConfig(row);
    start();

    m_engine->saveBWData(500, 700, 100, 50, "09:00:00", "17:00:00", 3);

    Orvane::Data::VariantRow saved;
    ASSERT_TRUE(saved.read(configPath()));
    EXPECT_EQ(500, saved["globalbwforupload"].getInt64());
    EXPECT_EQ(700, saved["globalbwfordownload"].getInt64());
    EXPECT_EQ(100, saved["altbwforupload"].getInt64());
    EXPECT_EQ(50, saved["altbwfordownload"].getInt64());
    EXPECT_EQ("09:00:00", saved["altbwfromtime"].getString());
    EXPECT_EQ("17:00:00", saved["altbwtotime"].getString());
    EXPECT_EQ(3, saved["altbwschedule_dayofweek"].getInt());
    EXPECT_EQ("german", saved["language"].getString());
    EXPECT_EQ(3, saved["maxthreads"].getInt());

    // Applied at once, and read back the same.
    const BandwidthControlParams p = m_engine->getBWParams();
    EXPECT_EQ(500, p.globalUpload);
    EXPECT_EQ(3, p.altDayOfWeek);
    long gu, gd, au, ad;
    std::string from, to;
    int day;
    m_engine->getBWData(gu, gd, au, ad, from, to, day);
    EXPECT_EQ(500, gu);
    EXPECT_EQ(700, gd);
    EXPECT_EQ(100, au);
    EXPECT_EQ(50, ad);
    EXPECT_EQ("09:00:00", from);
    EXPECT_EQ("17:00:00", to);
    EXPECT_EQ(3, day);
}

TEST_F(EngineBandwidth, SaveWithoutASettingsFileCreatesOne) {
    start();
    Poco::File(configPath()).remove();
    testsrv::LogCapture log("Sync");
    m_engine->saveBWData(10, -1, -1, -1, "", "", -1);
    EXPECT_TRUE(log.contains("Unable to read syncclientconfig.xml, creating one", Poco::Message::PRIO_DEBUG));
    Orvane::Data::VariantRow saved;
    ASSERT_TRUE(saved.read(configPath()));
    EXPECT_EQ(7u, saved.getNumFields());
    EXPECT_EQ(10, saved["globalbwforupload"].getInt64());
}

// Stored limits take effect at construction, before any transfer.
TEST_F(EngineBandwidth, ConstructionAppliesTheStoredSettings) {
    Orvane::Data::VariantRow row;
    row["globalbwforupload"] = Orvane::Data::VariantField(static_cast<int64_t>(500));
    row["altbwforupload"] = Orvane::Data::VariantField(static_cast<int64_t>(100));
    row["altbwfromtime"] = Orvane::Data::VariantField(std::string("09:00:00"));
    row["altbwtotime"] = Orvane::Data::VariantField(std::string("17:00:00"));
    writeConfig(row);
    start();
    const BandwidthControlParams p = m_engine->getBWParams();
    EXPECT_EQ(500, p.globalUpload);
    EXPECT_EQ(-1, p.globalDownload);
    EXPECT_EQ(100, p.altUpload);
    EXPECT_EQ(-1, p.altDayOfWeek);
    EXPECT_EQ(100, m_engine->getUploadBW());
    EXPECT_EQ(100 * 1024, limiter().getBWLimitForUpload());
}

// A hand-edited key of another type counts as missing and is logged; the
// engine is built and its time control runs all the same.
TEST_F(EngineBandwidth, KeyOfAnotherTypeCountsAsMissing) {
    Orvane::Data::VariantRow row;
    row["globalbwforupload"] = Orvane::Data::VariantField(std::string("500"));
    row["globalbwfordownload"] = Orvane::Data::VariantField(static_cast<int64_t>(700));
    row["altbwschedule_dayofweek"] = Orvane::Data::VariantField(static_cast<int64_t>(3));
    row["altbwfromtime"] = Orvane::Data::VariantField(static_cast<int32_t>(9));
    writeConfig(row);
    testsrv::LogCapture log("Sync");
    m_engine = construct(true);
    EXPECT_TRUE(log.contains("globalbwforupload", Poco::Message::PRIO_WARNING));
    EXPECT_TRUE(log.contains("altbwschedule_dayofweek", Poco::Message::PRIO_WARNING));
    EXPECT_TRUE(log.contains("altbwfromtime", Poco::Message::PRIO_WARNING));

    long gu, gd, au, ad;
    std::string from, to;
    int day;
    m_engine->getBWData(gu, gd, au, ad, from, to, day);
    EXPECT_EQ(-1, gu);
    EXPECT_EQ(700, gd);
    EXPECT_EQ(-1, day);
    EXPECT_EQ("", from);
    EXPECT_EQ(700, m_engine->getBWParams().globalDownload);
    m_engine->shutdownTimeControlThread();
}
