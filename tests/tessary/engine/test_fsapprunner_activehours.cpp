// Active hours of the engine on a test clock and a real sync database: the
// schedule switches sync (CONFIG config/disablesync) on inside its window on
// its days and off otherwise, restarting the workers only on a change; what
// it switched off comes back on once active hours are off; the time-control
// thread evaluates at start and at every interval.
#include "common/EventLimit.h"
#include "EngineTestSupport.h"
#include "FakeClock.h"
#include "RecordingFrontEnd.h"

#include "FSEvents.h"

#include <Poco/Event.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace Orvane::Sync;
using enginetest::EngineFixture;

namespace {

// After the "=" come the days, after the "@" the window. Monday is 1 and Saturday 6, so this text
// covers Monday to Friday between 08:00:00 and 18:00:00.
const std::string WEEKDAYS = "Custom Schedule =1,2,3,4,5@08:00:00-18:00:00";

// Counts since the last clearPostedEvents(), so the figure is cumulative within a test. The tests
// read it as the trace of a worker restart.
int refreshCount() {
    int n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == REFRESH_STATS ? 1 : 0;
    return n;
}

// Days of January 2024 by weekday: the 1st is a Monday.
const int SUNDAY = 7;
// These are dates for at(), not day numbers of a schedule. The two agree from Monday to Saturday,
// but SUNDAY is 7 as a date, while the schedule table below matches Sunday through an empty day
// field.
const int MONDAY = 1;
const int SATURDAY = 6;

} // namespace

// Drives the engine by hand: a test writes settings straight into the sync database, moves the
// fake clock with at(), calls checkTimeActiveHours() and then reads back the stored "disablesync"
// and the number of refresh events.
class EngineActiveHours : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        m_clock = std::make_shared<workertest::FakeClock>();
        m_clock->setLocal(2024, 1, MONDAY, 9, 0, 0);
        // Installed before any engine is constructed, so an engine's first evaluation already sees
        // the test's time. Monday 09:00 lies inside the WEEKDAYS window.
        FSAppRunner::setClock(m_clock);
        testfe::clearPostedEvents();
    }

    void TearDown() override {
        // The hooks capture locals of the test body, which are gone by now, so the hook is removed
        // before the engine shuts down and can post again. The base TearDown comes last because it
        // takes away the clock and the home folder the engine uses.
        testfe::setPostHook(nullptr);
        m_engine.reset();
        testfe::clearPostedEvents();
        EngineFixture::TearDown();
    }

    // The engine with its time-control thread stopped, so that only the
    // test evaluates.
    void start() {
        m_engine = construct(true);
        // Construction starts the thread, which may evaluate before it is stopped here; clearing
        // the events afterwards makes the counts of a test start from zero.
        m_engine->shutdownTimeControlThread();
        testfe::clearPostedEvents();
    }

    void setConfig(const std::string& name, const std::string& value) {
        m_engine->m_syncDB->setConfigValue("config", name, value);
    }
    // An unset value and a stored empty one both read as "".
    std::string config(const std::string& name) { return m_engine->m_syncDB->getConfigValue("config", name, ""); }

    // Stores the settings without evaluating them; they take effect at the next
    // checkTimeActiveHours(). Passing "0" or "" for on leaves active hours off.
    void schedule(const std::string& text, const std::string& on = "1") {
        setConfig("timeactivecontrolsset", on);
        setConfig("activesyncschedule", text);
    }

    void at(int day, int hour, int minute, int second) { m_clock->setLocal(2024, 1, day, hour, minute, second); }

    std::shared_ptr<workertest::FakeClock> m_clock;
    std::unique_ptr<FSAppRunner> m_engine;
};

TEST_F(EngineActiveHours, ScheduleTable) {
    start();
    // The minute rows pick 10:30 to tell two readings apart: 10:75 taken as 10:00 has already
    // started, while carried over to 11:15 it would not have. Across midnight, with 22:00 to
    // 06:00, 23:00 is past the end and 03:00 is before the start, so neither time lies between the
    // two and sync stays off.
    struct Case {
        const char* what;
        std::string schedule;
        int day, hour, minute, second;
        bool syncOn;
    } cases[] = {
        {"Monday inside the window", WEEKDAYS, MONDAY, 9, 0, 0, true},
        {"Saturday is not listed", WEEKDAYS, SATURDAY, 9, 0, 0, false},
        {"the end itself is outside", WEEKDAYS, MONDAY, 18, 0, 0, false},
        {"the start itself is outside", WEEKDAYS, MONDAY, 8, 0, 0, false},
        {"just after the start", WEEKDAYS, MONDAY, 8, 0, 1, true},
        {"empty days text means every day", "Custom Schedule =@08:00:00-18:00:00", SATURDAY, 9, 0, 0, true},
        {"days -1 means every day", "Custom Schedule =-1@08:00:00-18:00:00", SUNDAY, 9, 0, 0, true},
        {"an empty day field is Sunday", "Custom Schedule =1,,2@08:00:00-18:00:00", SUNDAY, 9, 0, 0, true},
        {"Sunday not listed", "Custom Schedule =1,2@08:00:00-18:00:00", SUNDAY, 9, 0, 0, false},
        {"one time only keeps sync off", "Custom Schedule =1@08:00:00", MONDAY, 9, 0, 0, false},
        {"one time only, every day", "Custom Schedule =-1@08:00:00", SATURDAY, 0, 0, 30, false},
        {"empty schedule keeps sync off", "", MONDAY, 9, 0, 0, false},
        {"end 24:00:00 becomes 20:00:00 (before)", "Custom Schedule =1@08:00:00-24:00:00", MONDAY, 19, 59, 59, true},
        {"end 24:00:00 becomes 20:00:00 (after)", "Custom Schedule =1@08:00:00-24:00:00", MONDAY, 20, 0, 1, false},
        {"start 25:00:00 becomes 08:00:00 (before)", "Custom Schedule =1@25:00:00-18:00:00", MONDAY, 7, 59, 59, false},
        {"start 25:00:00 becomes 08:00:00 (after)", "Custom Schedule =1@25:00:00-18:00:00", MONDAY, 8, 0, 1, true},
        {"minute 75 becomes 0", "Custom Schedule =1@10:75:00-18:00:00", MONDAY, 10, 30, 0, true},
        {"minute 60 becomes 0", "Custom Schedule =1@10:60:00-18:00:00", MONDAY, 10, 30, 0, true},
        {"window across midnight, late", "Custom Schedule =-1@22:00:00-06:00:00", MONDAY, 23, 0, 0, false},
        {"window across midnight, early", "Custom Schedule =-1@22:00:00-06:00:00", MONDAY, 3, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        schedule(c.schedule);
        // Start from the opposite value, so that each case is a change.
        setConfig("disablesync", c.syncOn ? "1" : "0");
        testfe::clearPostedEvents();
        at(c.day, c.hour, c.minute, c.second);
        m_engine->checkTimeActiveHours();
        // The stored setting has the opposite sense of syncOn: "0" means sync runs.
        EXPECT_EQ(c.syncOn ? "0" : "1", config("disablesync"));
        EXPECT_EQ(c.syncOn, m_engine->IsSyncActiveDuringTACHours());
        EXPECT_EQ(1, refreshCount());
    }
}

// The event count is never cleared here, so the expected values add up: 0 while the stored value
// is already right, 1 after Saturday switches sync off, still 1 on a repeated check, 2 once sync
// is back.
TEST_F(EngineActiveHours, WorkersRestartOnlyWhenTheValueChanges) {
    start();
    schedule(WEEKDAYS);
    setConfig("disablesync", "0");
    at(MONDAY, 9, 0, 0);
    m_engine->checkTimeActiveHours();
    EXPECT_EQ("0", config("disablesync"));
    EXPECT_EQ(0, refreshCount());

    at(SATURDAY, 9, 0, 0);
    m_engine->checkTimeActiveHours();
    EXPECT_EQ("1", config("disablesync"));
    EXPECT_EQ(1, refreshCount());
    m_engine->checkTimeActiveHours();
    EXPECT_EQ(1, refreshCount());

    // 8 January, again a Monday, so the clock moves forward instead of back to the first date.
    at(MONDAY + 7, 9, 0, 0);
    m_engine->checkTimeActiveHours();
    EXPECT_EQ("0", config("disablesync"));
    EXPECT_EQ(2, refreshCount());
}

TEST_F(EngineActiveHours, OffOrDocumentEditOnlyChangesNothing) {
    start();
    // Saturday is outside WEEKDAYS, so a schedule that was enforced would store "1" and report
    // inactive hours. The rows starting at "0" would show that at once.
    at(SATURDAY, 9, 0, 0);
    struct Case {
        const char* what;
        const char* on;
        const char* documentEditOnly;
        const char* disableSync;
    } cases[] = {
        {"off, sync on", "0", "0", "0"},
        {"off, the user's sync off", "0", "0", "1"},
        {"no setting at all", "", "0", "1"},
        {"document-edit-only mode", "1", "1", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        schedule(WEEKDAYS, c.on);
        setConfig("documenteditonly", c.documentEditOnly);
        setConfig("disablesync", c.disableSync);
        testfe::clearPostedEvents();
        m_engine->checkTimeActiveHours();
        EXPECT_EQ(c.disableSync, config("disablesync"));
        // True even in the rows where "disablesync" is "1": the flag tells whether active hours
        // permit sync, not whether the user has it switched on.
        EXPECT_TRUE(m_engine->IsSyncActiveDuringTACHours());
        EXPECT_EQ(0, refreshCount());
    }
}

// Switching active hours off (in a dialog, or by a pushed configuration)
// after they switched sync off brings sync back: the console has no start
// command that would.
TEST_F(EngineActiveHours, TurningThemOffUndoesTheirOwnSwitchingOff) {
    start();
    schedule(WEEKDAYS);
    setConfig("disablesync", "0");
    at(SATURDAY, 9, 0, 0);
    m_engine->checkTimeActiveHours();
    ASSERT_EQ("1", config("disablesync"));
    EXPECT_FALSE(m_engine->IsSyncActiveDuringTACHours());

    setConfig("timeactivecontrolsset", "0");
    testfe::clearPostedEvents();
    m_engine->checkTimeActiveHours();
    // The clock still stands on Saturday, so sync returns because the hours are off, not because
    // the window has opened.
    EXPECT_EQ("0", config("disablesync"));
    EXPECT_EQ(1, refreshCount());
    EXPECT_TRUE(m_engine->IsSyncActiveDuringTACHours());

    // Done once: the user's later "1" stays.
    setConfig("disablesync", "1");
    m_engine->checkTimeActiveHours();
    EXPECT_EQ("1", config("disablesync"));
}

// Here "disablesync" is "1" before the schedule is first evaluated. Saturday asks for the same
// value, so active hours change nothing and have nothing of their own to undo later; the refresh
// count of 0 shows it.
TEST_F(EngineActiveHours, TurningThemOffKeepsTheUsersSwitchingOff) {
    start();
    schedule(WEEKDAYS);
    setConfig("disablesync", "1");
    at(SATURDAY, 9, 0, 0);
    m_engine->checkTimeActiveHours();
    ASSERT_EQ("1", config("disablesync"));
    EXPECT_EQ(0, refreshCount());

    setConfig("timeactivecontrolsset", "0");
    m_engine->checkTimeActiveHours();
    EXPECT_EQ("1", config("disablesync"));
    EXPECT_EQ(0, refreshCount());
}

// While document-edit-only mode is selected, active hours leave even their
// own "1" alone; once it is left, turning them off brings sync back.
TEST_F(EngineActiveHours, DocumentEditOnlyModeHoldsBackTheUndo) {
    start();
    schedule(WEEKDAYS);
    setConfig("disablesync", "0");
    at(SATURDAY, 9, 0, 0);
    m_engine->checkTimeActiveHours();
    ASSERT_EQ("1", config("disablesync"));

    setConfig("timeactivecontrolsset", "0");
    setConfig("documenteditonly", "1");
    // This check must leave the "1" in place and also keep the knowledge that active hours wrote
    // it, or the check after leaving the mode could not bring sync back.
    m_engine->checkTimeActiveHours();
    EXPECT_EQ("1", config("disablesync"));

    setConfig("documenteditonly", "0");
    m_engine->checkTimeActiveHours();
    EXPECT_EQ("0", config("disablesync"));
}

// The flag is decided before the workers restart, and reading it does not
// wait for the restart to end.
TEST_F(EngineActiveHours, ReadingTheFlagDoesNotWaitForTheRestart) {
    start();
    schedule(WEEKDAYS);
    setConfig("disablesync", "0");
    at(SATURDAY, 9, 0, 0);
    std::future<bool> seen;
    bool hooked = false;
    // The hook runs inside checkTimeActiveHours(), at the moment the refresh event is posted. If
    // the reader had to wait for the restart, wait_for would run out and fail the test instead of
    // hanging it, since the restart goes on once the hook returns.
    testfe::setPostHook([&](const testfe::PostedEvent& e) {
        if (e.type != REFRESH_STATS || hooked)
            return;
        // Set before the reader starts, so a further refresh event does not replace the future.
        hooked = true;
        // Still inside the restart: another thread reads the flag.
        seen = std::async(std::launch::async, [this] { return m_engine->IsSyncActiveDuringTACHours(); });
        // A bound only against a hang; the read itself takes no time.
        EXPECT_EQ(std::future_status::ready, seen.wait_for(EVENT_LIMIT));
    });
    m_engine->checkTimeActiveHours();
    testfe::setPostHook(nullptr);
    // Must stop the test when no event came: seen would then have no shared state, and get() on it
    // is undefined.
    ASSERT_TRUE(hooked);
    EXPECT_FALSE(seen.get());
}

// The thread evaluates as soon as it starts and again at every interval.
TEST_F(EngineActiveHours, TimeControlThreadEvaluatesAtStartAndEveryInterval) {
    // The settings are stored by a first engine on the same data folder.
    start();
    // Day 6 is Saturday, so Monday 09:00 is outside the window and Saturday 09:00 inside it.
    schedule("Custom Schedule =6@08:00:00-18:00:00");
    setConfig("disablesync", "0");
    // Closes the first engine before the second opens the same data folder, and before the hook is
    // set, so its shutdown cannot signal the event.
    m_engine.reset();

    // Auto-reset: a successful wait consumes the signal, so the second wait needs a new refresh
    // event.
    Poco::Event changed(Poco::Event::EVENT_AUTORESET);
    testfe::setPostHook([&](const testfe::PostedEvent& e) {
        if (e.type == REFRESH_STATS)
            changed.set();
    });
    FSAppRunner::setTimeControlInterval(10);
    at(MONDAY, 9, 0, 0);
    // Uses construct() and not start(), which would stop the thread under test. The first
    // evaluation finds "0" on a Monday and changes it to "1", which posts the event awaited next.
    m_engine = construct(true);
    ASSERT_TRUE(changed.tryWait(EVENT_LIMIT_MS));
    EXPECT_EQ("1", config("disablesync"));

    // Nothing but the clock changes here, so the second event can come only from the thread
    // evaluating again by itself.
    at(SATURDAY, 9, 0, 0);
    ASSERT_TRUE(changed.tryWait(EVENT_LIMIT_MS));
    EXPECT_EQ("0", config("disablesync"));
    // Stops the thread while the Poco event captured by the hook still exists; the hook itself is
    // removed only in TearDown.
    m_engine->shutdownTimeControlThread();
}

TEST_F(EngineActiveHours, SettingsAreStoredWithARestartAndNotEvaluated) {
    start();
    setConfig("disablesync", "0");
    at(SATURDAY, 9, 0, 0);
    RecordList settings{Cirvault::makeRecord()};
    settings[0]->set("timeactivecontrolsset", "1");
    settings[0]->set("activesyncschedule", WEEKDAYS);
    // Saturday is outside the stored schedule, yet "disablesync" stays "0" below: storing restarts
    // the workers once and leaves the decision to the next evaluation.
    m_engine->setTimeActiveSettings(settings);
    EXPECT_EQ("1", config("timeactivecontrolsset"));
    EXPECT_EQ(WEEKDAYS, config("activesyncschedule"));
    EXPECT_EQ("0", config("disablesync"));
    EXPECT_EQ(1, refreshCount());

    const RecordList read = m_engine->getTimeActiveSettings();
    ASSERT_EQ(1u, read.size());
    EXPECT_EQ("1", read[0]->get("timeactivecontrolsset"));
    EXPECT_EQ(WEEKDAYS, read[0]->get("activesyncschedule"));
}

TEST_F(EngineActiveHours, AdministratorDefaultsFillUnsetSettingsOnly) {
    // Set before start() because the defaults are applied during construction. Days and times
    // arrive as two values and are joined into one schedule text: "1,2,3" and "07:00:00-19:00:00"
    // give "Custom Schedule =1,2,3@07:00:00-19:00:00".
    FSAppRunner::setAdminDefaultsSource([] {
        return FSAppRunner::AdminDefaults{{"timeactivecontrolsset", "1"},
                                          {"activesync_daysofweek", "1,2,3"},
                                          {"activesync_timeofday", "07:00:00-19:00:00"}};
    });
    start();
    EXPECT_EQ("1", config("timeactivecontrolsset"));
    EXPECT_EQ("Custom Schedule =1,2,3@07:00:00-19:00:00", config("activesyncschedule"));

    setConfig("timeactivecontrolsset", "0");
    setConfig("activesyncschedule", WEEKDAYS);
    // Needed because start() constructs the new engine before the assignment releases the old one;
    // without the reset two engines would share the data folder. The stored "0" counts as set, so
    // the default "1" must not replace it.
    m_engine.reset();
    start();
    EXPECT_EQ("0", config("timeactivecontrolsset"));
    EXPECT_EQ(WEEKDAYS, config("activesyncschedule"));
}

TEST_F(EngineActiveHours, DocumentEditOnlyModeIsStored) {
    start();
    EXPECT_FALSE(m_engine->IsDocumentEditOnlyModeSelected());
    m_engine->setDocumentEditOnlyMode("1");
    EXPECT_TRUE(m_engine->IsDocumentEditOnlyModeSelected());
    EXPECT_EQ("1", config("documenteditonly"));
}

TEST(EngineDayOfTheWeek, Labels) {
    const char* const labels[] = {"Every Sunday",   "Every Monday", "Every Tuesday", "Every Wednesday",
                                  "Every Thursday", "Every Friday", "Every Saturday"};
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(labels[day], getDayOfTheWeek(day));
    // Numbers outside 0 to 6 give "Everyday" on either side, which fits the schedule's use of -1
    // for all days.
    EXPECT_EQ("Everyday", getDayOfTheWeek(7));
    EXPECT_EQ("Everyday", getDayOfTheWeek(-1));
}
