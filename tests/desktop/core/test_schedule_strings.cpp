// Schedule strings: composing, showing a stored string, label and back.
#include "ScheduleStrings.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

// Builds the state of the dialog's eight check items. Item 0 is "every day" and items 1 to 7 are
// Sunday to Saturday, so a stored day number is the item index minus one: items({1, 7}) stands for
// days 0 and 6. Indexes must stay within 0 to 7, as they are not checked.
std::array<bool, 8> items(std::initializer_list<int> checked) {
    // The braces set all eight to false; without them the unchecked items would be indeterminate.
    std::array<bool, 8> out{};
    for (int i : checked)
        out[static_cast<std::size_t>(i)] = true;
    return out;
}

// Checking nothing and checking item 0 both give "-1", so a composed string always names a day.
// The To time is written only when withTo is set, and hours, minutes and seconds are padded to two
// digits.
TEST(ScheduleCompose, ChecksAndTimesGiveTheStoredString) {
    struct Case {
        const char* name;
        std::array<bool, 8> checked;
        ScheduleTime from, to;
        bool withTo;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"nothing checked is every day", items({}), {9, 15, 0}, {}, false, "Custom Schedule =-1@09:15:00"},
        {"Sunday and Saturday with a window", items({1, 7}), {22, 0, 0}, {23, 30, 0}, true,
         "Custom Schedule =0,6@22:00:00-23:30:00"},
        {"every day alone", items({0}), {8, 0, 0}, {20, 0, 0}, true, "Custom Schedule =-1@08:00:00-20:00:00"},
        {"weekdays ascending", items({2, 4, 6}), {10, 30, 5}, {}, false, "Custom Schedule =1,3,5@10:30:05"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, composeSchedule(c.checked, c.from, c.to, c.withTo)) << c.name;
}

// Parsing has no failure result: whatever is stored, the dialog gets some state to show. A string
// without days or without "@" falls back to every day.
TEST(ScheduleStoredView, OddStringsFallBackAsTheDialogShowsThem) {
    struct Case {
        const char* stored;
        std::array<bool, 8> checked;
        const char* from;
        const char* to;
    };
    // An hour out of range gives the defaults 08:00:00 for From and 20:00:00 for To, while in
    // "12:99:61" only the minutes and seconds drop to zero. A time needs three pieces: "1:2" gives
    // 00:00:00, but "3:4:5" is read as 03:04:05.
    const std::vector<Case> cases = {
        {"Custom Schedule =2,4@07:05:09-18:00:00", items({3, 5}), "07:05:09", "18:00:00"},
        {"Custom Schedule =@", items({0}), "00:00:00", "00:00:00"},
        {"Custom Schedule =1@25:00:00-30:70:00", items({2}), "08:00:00", "20:00:00"},
        // "-1" beside days checks them all; unknown pieces are ignored.
        {"Custom Schedule =-1,3,9,x@01:02:03-04:05:06", items({0, 4}), "01:02:03", "04:05:06"},
        // A time part without exactly one "-" gives no From and To.
        {"Custom Schedule =0@10:00:00", items({1}), "00:00:00", "00:00:00"},
        {"Custom Schedule =0@1:2-3:4:5", items({1}), "00:00:00", "03:04:05"},
        {"Custom Schedule =0@aa:bb:cc-12:99:61", items({1}), "00:00:00", "12:00:00"},
        {"manual", items({0}), "00:00:00", "00:00:00"},
    };
    for (const Case& c : cases) {
        const StoredScheduleView view = parseStoredSchedule(c.stored);
        EXPECT_EQ(c.checked, view.checked) << c.stored;
        EXPECT_EQ(c.from, view.from.text()) << c.stored;
        EXPECT_EQ(c.to, view.to.text()) << c.stored;
    }
}

TEST(ScheduleLabel, LabelsAndLabelsBack) {
    struct Case {
        const char* schedule;
        const char* label;
    };
    // An unknown day gives an empty name but keeps its comma, so "9,1" becomes ",Mon". Without "@"
    // neither days nor time are used.
    const std::vector<Case> toLabel = {
        {"Custom Schedule =1,3,5@10:30:00", "Mon,Wed,Fri @10:30:00"},
        {"Custom Schedule =-1@08:00:00-20:00:00", "Everyday @08:00:00-20:00:00"},
        {"Custom Schedule =-1,3@12:00:00", "Everyday,Wed @12:00:00"},
        {"Custom Schedule =9,1@12:00:00", ",Mon @12:00:00"},
        {"Custom Schedule =@", " @"},
        {"Custom Schedule =4", " @"},
    };
    for (const Case& c : toLabel)
        EXPECT_EQ(c.label, scheduleLabel(c.schedule)) << c.schedule;

    // The way back is not a mirror of the odd cases above. A label without " @" gives the empty
    // schedule "Custom Schedule =@", unknown day names are dropped, and a full name such as
    // "Thursday" is understood.
    const std::vector<Case> back = {
        {"Custom Schedule =1,3,5@10:30:00", "Mon,Wed,Fri @10:30:00"},
        {"Custom Schedule =-1@08:00:00-20:00:00", "Everyday @08:00:00-20:00:00"},
        {"Custom Schedule =@", "Mon,Wed 10:30:00"},
        {"Custom Schedule =4@09:00:00", "xx,Thursday @09:00:00"},
    };
    for (const Case& c : back)
        EXPECT_EQ(c.schedule, scheduleFromLabel(c.label)) << c.label;
}

// Covers "-1" and each non-empty set of weekdays in ascending order, combined with four time
// parts.
TEST(ScheduleLabel, EveryStringOfTheGrammarComesBackFromItsLabel) {
    const std::vector<std::string> times = {"@00:00:00", "@23:59:59", "@08:00:00-20:00:00", "@07:05:09-07:05:09"};
    std::vector<std::string> dayLists = {"-1"};
    // Each bit of the mask is one day: 42 has bits 1, 3 and 5 set and gives "1,3,5". Starting at 1
    // leaves out the empty list.
    for (int mask = 1; mask < 128; ++mask) {
        std::string days;
        for (int day = 0; day < 7; ++day) {
            if (mask & (1 << day))
                days += (days.empty() ? "" : ",") + std::to_string(day);
        }
        dayLists.push_back(days);
    }
    int checked = 0;
    for (const std::string& days : dayLists) {
        for (const std::string& time : times) {
            const std::string schedule = "Custom Schedule =" + days + time;
            // Stops at the first mismatch instead of reporting up to 512 of them.
            ASSERT_EQ(schedule, scheduleFromLabel(scheduleLabel(schedule))) << scheduleLabel(schedule);
            ++checked;
        }
    }
    // 127 day sets plus "-1" make 128 lists; the count catches loops that silently skip some.
    EXPECT_EQ(128 * 4, checked);
}

TEST(ScheduleChoice, EntriesGiveTheirCodes) {
    // The last fixed entry has no code of its own and gives an empty string, so callers must treat
    // that as "ask for a schedule". A custom label is turned back into its stored string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Manual", "manual"},
        {"Every 30 mins", "30m"},
        {"Every hour", "1h"},
        {"Every 2 hours", "2h"},
        {"Every 4 hours", "4h"},
        {"Every 8 hours", "8h"},
        {"Every 24 hours", "24h"},
        {"Automatically (Beta)", "realtime"},
        {"Choose a different schedule", ""},
        {"Mon,Fri @06:00:00", "Custom Schedule =1,5@06:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, scheduleCodeForEntry(c.first)) << c.first;
    // The flag adds one entry; without it the list still ends with the choice of a different
    // schedule.
    EXPECT_EQ(9u, scheduleChoiceEntries(true).size());
    EXPECT_EQ(8u, scheduleChoiceEntries(false).size());
    EXPECT_EQ("Choose a different schedule", scheduleChoiceEntries(false).back());
}

} // namespace
