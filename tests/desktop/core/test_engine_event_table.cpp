// Which engine event numbers the desktop's hub takes, and in which slot.
#include "EngineEventTable.h"
#include "FSEvents.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Orvane::Sync;

TEST(EngineEventTable, HandledNumbersHaveDistinctSlotsThatMapBack) {
    std::set<int> slots;
    // The numbers 0 to 25 without 17 are 25 numbers, each of which needs a slot of its own.
    for (int n = 0; n <= 25; ++n) {
        if (n == 17)
            continue;
        const int slot = hubEventSlot(n);
        // Fatal, so that a slot out of range is not used in the checks below.
        ASSERT_GE(slot, 0) << n;
        ASSERT_LT(slot, HUB_EVENT_KINDS) << n;
        EXPECT_TRUE(slots.insert(slot).second) << "slot shared by " << n;
        EXPECT_EQ(n, hubEventNumber(slot));
    }
    // The slots are distinct and lie below HUB_EVENT_KINDS, so an equal count means that no slot
    // is left over.
    EXPECT_EQ(static_cast<std::size_t>(HUB_EVENT_KINDS), slots.size());
}

TEST(EngineEventTable, UnhandledNumbersHaveNoSlot) {
    for (int n : {17, 26, 27, 28, 29, 30, 31, 32, -1, 33, 1000})
        EXPECT_EQ(-1, hubEventSlot(n)) << n;
    // The -1 given for an unhandled number can be passed straight back and yields -1 again, not an
    // event.
    EXPECT_EQ(-1, hubEventNumber(-1));
    EXPECT_EQ(-1, hubEventNumber(HUB_EVENT_KINDS));
}

TEST(EngineEventTable, NamesFollowTheEngineNumbers) {
    const struct {
        uiEventType type;
        const char* name;
    } cases[] = {
        {CREATE_PROGRESS_DIALOG, "CREATE_PROGRESS_DIALOG"},
        {SHOW_FILEBROWSER, "SHOW_FILEBROWSER"},
        {START_RT, "START_RT"},
        {STOP_TRANSIT, "STOP_TRANSIT"},
        {REFRESH_STATS, "REFRESH_STATS"},
        {SETTINGS_CHANGED, "SETTINGS_CHANGED"},
        {SHOW_QUICKSHARE_DIALOG, "SHOW_QUICKSHARE_DIALOG"},
        {SHOW_CVPROPERTIES_DIALOG, "SHOW_CVPROPERTIES_DIALOG"},
        {SHOW_NOTIFICATION_RECENTLOGSWINDOW, "SHOW_NOTIFICATION_RECENTLOGSWINDOW"},
    };
    // The name is looked up by slot, not by event number, so the names must keep the order of the
    // slots.
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.name), hubEventName(hubEventSlot(c.type))) << c.type;
}
