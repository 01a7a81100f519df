// synccon's lines on offline jobs: a job that does not run on its folder and
// its running again, a run's counts and a job folder put back from a
// backup, each printed as the engine tells it (once), escaped; the engine's
// other offline notices stay off the console.
#include "SyncconNotices.h"

#include "FOOfflineFolderGuard.h"
#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Orvane::Sync;
using synccon::SyncNotices;

TEST(SyncNoticesOffline, EachOfflineJobNoticeIsOneEscapedLine) {
    const std::string held = std::string(OFFLINE_JOB_HELD_NOTICE) + "its folder /media/usb/Photos is missing.";
    const std::string back = std::string(OFFLINE_JOB_BACK_NOTICE) + "/media/usb/Photos is back; the job runs.";
    const std::string done = jobDoneNotice("/media/usb/Photos/", 2, 3, 1, 1);
    const std::string putBack = std::string(OFFLINE_JOB_PUT_BACK_NOTICE) + "/home/u/Net holds older times";
    const std::string controlled = std::string(OFFLINE_JOB_HELD_NOTICE) + "its folder /home/u/a\nb\x1b[2J is missing.";

    std::ostringstream out;
    SyncNotices notices(out);
    notices.onEvent(SHOW_NOTIFICATION, held, 2);
    notices.onEvent(SHOW_NOTIFICATION, back, 0);
    notices.onEvent(SHOW_NOTIFICATION, done, 0);
    notices.onEvent(SHOW_NOTIFICATION, putBack, 0);
    notices.onEvent(SHOW_NOTIFICATION, controlled, 2);
    // What the desktop shows of a run (its summary) is not a console line.
    notices.onEvent(SHOW_NOTIFICATION, "Completed Folder: Photos; Time taken : 1 secs;  3 files downloaded", 0);

    const std::vector<std::string> lines = testfiles::lines(out.str());
    ASSERT_EQ(5u, lines.size()) << out.str();
    EXPECT_EQ(held, lines[0]);
    EXPECT_EQ(back, lines[1]);
    EXPECT_EQ("Offline job run: /media/usb/Photos: 2 sent, 3 fetched, 1 deleted on the server, 1 conflict copies.",
              lines[2]);
    EXPECT_EQ(putBack, lines[3]);
    EXPECT_EQ(std::string::npos, lines[4].find('\x1b')) << lines[4];
    EXPECT_NE(std::string::npos, lines[4].find("/home/u/a")) << lines[4];
}

TEST(SyncNoticesOffline, ARunThatChangedNothingHasNoCountsLine) {
    EXPECT_EQ("", jobDoneNotice("/home/u/Net", 0, 0, 0, 0));
    EXPECT_NE("", jobDoneNotice("/home/u/Net", 0, 0, 0, 1));
}
