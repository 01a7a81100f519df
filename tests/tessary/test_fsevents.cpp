/*
 * Checks that what is handed to uiPostEvent reaches the recording front end unchanged and in
 * order. One test posts a table of events from a single thread and compares the recording with it
 * row by row. The other posts from eight threads at once and checks the total and the order within
 * each thread. Both read the same recorded list, so the fixture empties it before and after each
 * test.
 */
#include "FSEvents.h"
#include "RecordingFrontEnd.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Sync;

namespace {

// One row of the table. The number is kept apart from the enumerator so that the numeric value
// itself is pinned.
struct Expected {
    uiEventType type;
    int number;
    std::string text;
    int value;
};

class FSEventsTest : public ::testing::Test {
protected:
    void SetUp() override { testfe::clearPostedEvents(); }
    void TearDown() override { testfe::clearPostedEvents(); }
};

} // namespace

// The numbers are written as literals, and 17, 26, 27 and 29 have no row. An enumerator inserted
// or removed in the middle would shift the later ones and fail here.
TEST_F(FSEventsTest, EveryEventArrivesWithItsNumberTextAndValue) {
    // One posting per event, with the text and value its posters send.
    const std::vector<Expected> table = {
        {CREATE_PROGRESS_DIALOG, 0, "Checking for changes", 100},
        {UPDATE_PROGRESS_DIALOG, 1, "Downloading a.txt", 3},
        {PULSE_PROGRESS_DIALOG, 2, "/EXTERNAL/n/docs", 0},
        {CLOSE_PROGRESS_DIALOG, 3, "Completed", 100},
        {SHOW_NOTIFICATION, 4, "Upload failed: quota exceeded", 2},
        {COPY_CLIPBOARD, 5, "https://files.example.test/s/abc", 0},
        {DEL_CONFIRM, 6, "", 250},
        {SHOW_2FA_DIALOG, 7, "", 0},
        {SHOW_AUTHCODE_TIMEOUT_DIALOG, 8, "", 0},
        {SHOW_FILEBROWSER, 9, "", 0},
        {START_RT, 10, "Scanning Directories", 100},
        {UPDATE_RT, 11, "Uploading Changes", 7},
        {PULSE_RT, 12, "Getting Changes from the server", 0},
        {STOP_RT, 13, "", 0},
        {START_TRANSIT, 14, "Résumé.pdf", 1},
        {STOP_TRANSIT, 15, "2 changed 1 uploaded ", 4},
        {REFRESH_STATS, 16, "", 0},
        {SETTINGS_CHANGED, 18, "", 0},
        {RESOLVE_CONFLICT_DIALOG, 19, "My Files/a (conflict).txt", 1},
        {SHOW_QUICKSHARE_DIALOG, 20, "/user7/docs", 1},
        {SHOW_SHARING_ADVANCED_DIALOG, 21, "advanced show", 0},
        {SHOW_MAIN_DIALOG, 22, "", 0},
        {SHOW_CVPROPERTIES_DIALOG, 23, "/user7/docs/a.txt", 1},
        {HANDLE_SSO_COOKIE, 24, "session=abc; path=/", 1},
        {SHOW_NOTIFICATION_RECENTLOGSWINDOW, 25, "Deleted Remote File Object:/user7/a.txt", 0},
        {LOGIN_BLOCKED, 28, "Wipe", 1},
        {OFFLINE_JOB_STATS, 30,
         "<resp><stats><path>/EXTERNAL/n</path><lastrun>2021-03-04 05:06:07</lastrun>"
         "<lastruntimetaken>00:00:03</lastruntimetaken><operation>0</operation>\n</stats></resp>",
         0},
        {UPLOAD_PROGRESS, 31, "a.txt 40%", 0},
        {DOWNLOAD_PROGRESS, 32, "b.txt:55#SPEED:1.5 MB/s", 0},
    };

    for (const Expected& e : table) {
        // The poster's text dies right after the call.
        std::string text = e.text;
        uiPostEvent(e.type, text, e.value, false);
        // Overwrites the text with '#' at the same length, so "Completed" becomes nine of them.
        // Had the event kept a pointer to the caller's buffer and not a copy, the text comparison
        // below would fail.
        text.assign(text.size(), '#');
    }

    std::vector<testfe::PostedEvent> got = testfe::postedEvents();
    // Must stop the test on a mismatch, since the loop below indexes got by the table's positions.
    ASSERT_EQ(got.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].number);
        EXPECT_EQ(static_cast<int>(table[i].type), table[i].number);
        EXPECT_EQ(got[i].type, table[i].number);
        EXPECT_EQ(got[i].text, table[i].text);
        EXPECT_EQ(got[i].value, table[i].value);
        EXPECT_FALSE(got[i].flag);
    }
}

TEST_F(FSEventsTest, PostsFromManyThreadsAllArrive) {
    const int threads = 8;
    const int perThread = 250;
    std::vector<std::thread> posters;
    // t is captured by value because the loop changes it while the threads run. perThread needs no
    // capture, being a constant known at compile time.
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                uiPostEvent(UPDATE_RT, "poster " + std::to_string(t) + " item " + std::to_string(i), i,
                            false);
        });
    // All posters must have finished before the recording is read, or the count of 8 * 250 = 2000
    // could fall short.
    for (std::thread& p : posters)
        p.join();

    std::vector<testfe::PostedEvent> got = testfe::postedEvents();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(threads * perThread));
    // The item number expected next from each poster. Threads may interleave freely, so an event
    // is compared only with its own poster's counter. With the total fixed at 2000, unbroken
    // sequences leave no room for a lost or repeated event.
    std::vector<int> nextOf(threads, 0);
    for (const testfe::PostedEvent& e : got) {
        ASSERT_EQ(e.type, UPDATE_RT);
        // Skips the seven characters of "poster "; stoi then stops at the next space, so "poster 3
        // item 17" gives 3.
        int t = std::stoi(e.text.substr(7));
        // Each poster's events keep their order.
        EXPECT_EQ(e.text, "poster " + std::to_string(t) + " item " + std::to_string(nextOf[t]));
        EXPECT_EQ(e.value, nextOf[t]);
        ++nextOf[t];
    }
}
