// When offline jobs are due by their schedules: one table judged at times the
// test sets, in a time zone the test sets, and the manager's check that goes
// on past jobs whose stored times cannot be read.
#include "FOOfflineFilesManager.h"
#include "FakeClock.h"
#include "FOSchedule.h"

#include "LogCapture.h"
#include "OfflineJobTestSupport.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace Orvane::Sync;

namespace {

// Sets the process's time zone for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// The zone of these tests: three hours ahead of UTC, no daylight saving.
const char* const ZONE = "XYZ-3";
const Poco::Timestamp::TimeDiff HOUR = 3600LL * 1000000;
const Poco::Timestamp::TimeDiff MINUTE = 60LL * 1000000;
const Poco::Timestamp::TimeDiff SECOND = 1000000;

// A local time of ZONE as an instant.
Poco::Timestamp localAt(int year, int month, int day, int hour, int minute, int second) {
    return Poco::DateTime(year, month, day, hour, minute, second).timestamp() - 3 * HOUR;
}

std::string utcText(const Poco::Timestamp& t) {
    return Poco::DateTimeFormatter::format(t, "%Y-%m-%d %H:%M:%S");
}

struct ScheduleCase {
    const char* description;
    const char* schedule;
    // Time of the last run before "now"; -1: never ran.
    Poco::Timestamp::TimeDiff ranAgo;
    // "now" as a local time on a date of March 2026 (10th Tuesday,
    // 11th Wednesday, 12th Thursday).
    int day, hour, minute, second;
    bool due;
};

const ScheduleCase CASES[] = {
    {"30m not after 30:59", "30m", 30 * MINUTE + 59 * SECOND, 10, 12, 0, 0, false},
    {"30m at 31:00", "30m", 31 * MINUTE, 10, 12, 0, 0, true},
    {"1h not after 1:59", "1h", HOUR + 59 * MINUTE + 59 * SECOND, 10, 12, 0, 0, false},
    {"1h at 2 h", "1h", 2 * HOUR, 10, 12, 0, 0, true},
    {"24h not after 24:59", "24h", 24 * HOUR + 59 * MINUTE, 10, 12, 0, 0, false},
    {"24h at 25 h", "24h", 25 * HOUR, 10, 12, 0, 0, true},
    {"unknown text waits 1001 h (not 1000:59)", "12h", 1000 * HOUR + 59 * MINUTE, 10, 12, 0, 0, false},
    {"unknown text at 1001 h", "12h", 1001 * HOUR, 10, 12, 0, 0, true},
    {"manual never, not even unrun", "manual", -1, 10, 12, 0, 0, false},
    {"manual never", "manual", 5000 * HOUR, 10, 12, 0, 0, false},
    {"realtime never, not even unrun", "realtime", -1, 10, 12, 0, 0, false},
    {"never run: at once", "8h", -1, 10, 12, 0, 0, true},
    {"custom, no days: not before 08:00:00", "Custom Schedule =@08:00:00", -1, 11, 7, 59, 59, false},
    {"custom, no days: at 08:00:00", "Custom Schedule =@08:00:00", -1, 11, 8, 0, 0, true},
    {"custom, no days: at 08:15:59", "Custom Schedule =@08:00:00", -1, 11, 8, 15, 59, true},
    {"custom, no days: not at 08:16:00", "Custom Schedule =@08:00:00", -1, 11, 8, 16, 0, false},
    {"custom, every day (-1) with an end time", "Custom Schedule =-1@08:00:00-09:00:00", -1, 12, 8, 5, 0, true},
    {"custom 2,4 without time: Tuesday 20:00:00", "Custom Schedule =2,4@", -1, 10, 20, 0, 0, true},
    {"custom 2,4 without time: Tuesday 20:15:59", "Custom Schedule =2,4@", -1, 10, 20, 15, 59, true},
    {"custom 2,4 without time: not Tuesday 20:16:00", "Custom Schedule =2,4@", -1, 10, 20, 16, 0, false},
    {"custom 2,4 without time: not Tuesday 19:59:59", "Custom Schedule =2,4@", -1, 10, 19, 59, 59, false},
    {"custom 2,4 without time: Thursday 20:05", "Custom Schedule =2,4@", -1, 12, 20, 5, 0, true},
    {"custom 2,4 without time: not Wednesday", "Custom Schedule =2,4@", -1, 11, 20, 5, 0, false},
    {"custom: not when run 10 minutes ago", "Custom Schedule =@08:00:00", 10 * MINUTE, 11, 8, 10, 0, false},
    {"custom: due when run 16 minutes ago", "Custom Schedule =@08:00:00", 16 * MINUTE, 11, 8, 10, 0, true},
    {"custom: not when the last run lies ahead", "Custom Schedule =@08:00:00", -HOUR, 11, 8, 10, 0, false},
};

TEST(OfflineSchedule, JudgedAtTheGivenTimeInTheLocalZone) {
    TimeZone zone(ZONE);
    for (const ScheduleCase& c : CASES) {
        SCOPED_TRACE(c.description);
        const Poco::Timestamp now = localAt(2026, 3, c.day, c.hour, c.minute, c.second);
        FOOfflineJobData job("/alice/R", "/tmp/l", FOOfflineJobData::SYNC_REMOTE_TO_LOCAL, true, c.schedule,
                             c.ranAgo == -1 ? "" : utcText(now - c.ranAgo), "", false, false);
        const ScheduleVerdict verdict = judgeSchedule(job, now);
        EXPECT_EQ(c.due, verdict.due);
        EXPECT_EQ(c.due, !verdict.reason.empty());
    }
}

TEST(OfflineSchedule, UnreadableTimesRaiseForTheirJob) {
    TimeZone zone(ZONE);
    const Poco::Timestamp now = localAt(2026, 3, 10, 12, 0, 0);
    FOOfflineJobData garbage("/alice/R", "/tmp/a", 2, true, "1h", "garbage", "", false, false);
    EXPECT_THROW(judgeSchedule(garbage, now), Poco::Exception);
    FOOfflineJobData badTime("/alice/R", "/tmp/b", 2, true, "Custom Schedule =@25:99:00", "", "", false, false);
    EXPECT_THROW(judgeSchedule(badTime, now), Poco::Exception);
}

class OfflineScheduleCheck : public offlinejobtest::OfflineJobFixture {};

// Sorted by oldest last run, the unreadable time comes first and the bad
// custom time (older run) second; the due job after them is still queued.
TEST_F(OfflineScheduleCheck, BadJobsDoNotKeepLaterJobsFromBeingJudged) {
    TimeZone zone(ZONE);
    server().makeFolder("/alice/Due");
    FOOfflineJobData garbage("/alice/G", local("g"), 2, true, "1h", "garbage", "", false, false);
    FOOfflineJobData badTime("/alice/T", local("t"), 2, true, "Custom Schedule =@25:99:00", "1999-01-01 00:00:00",
                             "", false, false);
    FOOfflineJobData due("/alice/Due", local("due"), 2, true, "1h", "2000-01-01 00:00:00", "", false, false);
    for (FOOfflineJobData* job : {&garbage, &badTime, &due})
        ASSERT_TRUE(db->FOAddJobRecord(job));

    testsrv::LogCapture syncLog("Sync");
    const Poco::Timestamp now = localAt(2026, 3, 10, 12, 0, 0);
    auto clock = std::make_shared<workertest::FakeClock>();
    clock->set(now);
    FOOfflineFilesManager manager("", m_dir.path(), settings, db, clock);
    manager.checkScheduledJobs();

    EXPECT_EQ(1u, syncLog.count("Adding Job to Queue as it's been "));
    EXPECT_TRUE(syncLog.contains("cannot judge the schedule of " + local("g")));
    EXPECT_TRUE(syncLog.contains("cannot judge the schedule of " + local("t")));
    // The due job really ran: its last run is stored.
    EXPECT_TRUE(offlinejobtest::waitFor([&] { return storedLastRun(local("due")) != "2000-01-01 00:00:00"; }));
}

} // namespace
