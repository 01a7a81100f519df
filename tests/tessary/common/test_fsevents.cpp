// The event numbers are shared with every front end, which tells events
// apart by number alone: a number that moves makes a front end open the
// wrong window or drop the event. What the engine posts with them is
// checked where it posts (the web-edit tests).
#include "FSEvents.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

TEST(FSEvents, EveryEventKeepsItsNumber) {
    const struct {
        uiEventType type;
        int number;
    } table[] = {
        {CREATE_PROGRESS_DIALOG, 0},
        {UPDATE_PROGRESS_DIALOG, 1},
        {PULSE_PROGRESS_DIALOG, 2},
        {CLOSE_PROGRESS_DIALOG, 3},
        {SHOW_NOTIFICATION, 4},
        {COPY_CLIPBOARD, 5},
        {DEL_CONFIRM, 6},
        {SHOW_2FA_DIALOG, 7},
        {SHOW_AUTHCODE_TIMEOUT_DIALOG, 8},
        {SHOW_FILEBROWSER, 9},
        {START_RT, 10},
        {UPDATE_RT, 11},
        {PULSE_RT, 12},
        {STOP_RT, 13},
        {START_TRANSIT, 14},
        {STOP_TRANSIT, 15},
        {REFRESH_STATS, 16},
        {SETTINGS_CHANGED, 18},
        {RESOLVE_CONFLICT_DIALOG, 19},
        {SHOW_QUICKSHARE_DIALOG, 20},
        {SHOW_SHARING_ADVANCED_DIALOG, 21},
        {SHOW_MAIN_DIALOG, 22},
        {SHOW_CVPROPERTIES_DIALOG, 23},
        {HANDLE_SSO_COOKIE, 24},
        {SHOW_NOTIFICATION_RECENTLOGSWINDOW, 25},
        {LOGIN_BLOCKED, 28},
        {OFFLINE_JOB_STATS, 30},
        {UPLOAD_PROGRESS, 31},
        {DOWNLOAD_PROGRESS, 32},
    };
    for (const auto& e : table)
        EXPECT_EQ(e.number, static_cast<int>(e.type));
}
