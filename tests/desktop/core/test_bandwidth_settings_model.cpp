// The bandwidth dialog's model: what it shows for stored values, the checks
// of its save, and a round trip of the values through the engine object's
// settings file in a temporary home.
#include "BandwidthSettingsModel.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Orvane::Sync::BandwidthLimitRow;
using Orvane::Sync::BandwidthSaveCheck;
using Orvane::Sync::BandwidthSaveOutcome;
using Orvane::Sync::BandwidthSettingsModel;
using Orvane::Sync::BandwidthValues;
using Orvane::Sync::BandwidthView;
using Orvane::Sync::ScheduleTime;

// Builds stored values in the order global upload, global download, alternative upload,
// alternative download, then window and day. A limit of -1 means off. The four limits have the
// same type, so the compiler does not notice when two of them are swapped.
BandwidthValues stored(long gu, long gd, long au, long ad, const std::string& from, const std::string& to, int day) {
    BandwidthValues v;
    v.globalUpload = gu;
    v.globalDownload = gd;
    v.altUpload = au;
    v.altDownload = ad;
    v.altFrom = from;
    v.altTo = to;
    v.altDay = day;
    return v;
}

// Builds the four limit rows in the same order as stored(): global upload and download, then
// alternative upload and download. Pass at most four pairs, since the index is not checked. With
// fewer, the remaining rows keep their default state.
std::array<BandwidthLimitRow, 4> rows(std::initializer_list<std::pair<bool, long>> limits) {
    std::array<BandwidthLimitRow, 4> out;
    std::size_t i = 0;
    for (const auto& l : limits) {
        out[i].checked = l.first;
        out[i].value = l.second;
        ++i;
    }
    return out;
}

TEST(BandwidthSettingsModel, LoadingShowsTheStoredValues) {
    struct Case {
        const char* name;
        BandwidthValues stored;
        std::array<bool, 4> checked;
        bool windowEnabled;
        std::string from, to;
        // One alternative limit is enough to enable the window, while a global limit alone does
        // not. Of the unreadable times, "25:00:00" has an hour out of range and "12:30" lacks the
        // seconds. Each picker then keeps its own default, 08:00:00 or 20:00:00, and the window
        // stays enabled.
        int dayItem;
    } cases[] = {
        {"nothing stored", BandwidthValues(), {false, false, false, false}, false, "08:00:00", "20:00:00", 0},
        {"global upload 500", stored(500, -1, -1, -1, "", "", -1), {true, false, false, false}, false, "08:00:00",
         "20:00:00", 0},
        // A window is not shown while both alternative limits are off.
        {"window without alternative limit", stored(-1, -1, -1, -1, "09:00:00", "10:00:00", 3),
         {false, false, false, false}, false, "08:00:00", "20:00:00", 0},
        {"day 0 is Sunday, the last item", stored(-1, -1, 100, -1, "09:15:00", "17:45:30", 0),
         {false, false, true, false}, true, "09:15:00", "17:45:30", 7},
        {"days 1 to 6 keep their position", stored(-1, -1, -1, 200, "09:00:00", "10:00:00", 4),
         {false, false, false, true}, true, "09:00:00", "10:00:00", 4},
        {"every day", stored(-1, -1, 1, 2, "09:00:00", "10:00:00", -1), {false, false, true, true}, true,
         "09:00:00", "10:00:00", 0},
        {"unknown day", stored(-1, -1, 1, 2, "09:00:00", "10:00:00", 9), {false, false, true, true}, true,
         "09:00:00", "10:00:00", 0},
        // The hour after midnight is a time of day like any other.
        {"window from 00:30:00", stored(-1, -1, 100, -1, "00:30:00", "06:00:00", -1), {false, false, true, false},
         true, "00:30:00", "06:00:00", 0},
        {"window to 00:45:10", stored(-1, -1, 100, -1, "00:00:00", "00:45:10", -1), {false, false, true, false},
         true, "00:00:00", "00:45:10", 0},
        {"unreadable times keep the pickers", stored(-1, -1, 100, -1, "25:00:00", "12:30", -1),
         {false, false, true, false}, true, "08:00:00", "20:00:00", 0},
        {"letters keep the pickers", stored(-1, -1, 100, -1, "ab:00:00", "12:x0:00", -1),
         {false, false, true, false}, true, "08:00:00", "20:00:00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BandwidthView view = BandwidthSettingsModel::load(c.stored);
        // Puts the stored limits in row order, so that index i means the same limit here, in the
        // view and in the expected checks.
        const long values[4] = {c.stored.globalUpload, c.stored.globalDownload, c.stored.altUpload,
                                c.stored.altDownload};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(c.checked[i], view.limits[i].checked) << i;
            // The row carries the stored number even when it is unchecked, so a limit that is off
            // is expected as -1 and not as 0 or an empty value.
            EXPECT_EQ(values[i], view.limits[i].value) << i;
        }
        EXPECT_EQ(c.windowEnabled, view.windowEnabled);
        EXPECT_EQ(c.from, view.from.text());
        EXPECT_EQ(c.to, view.to.text());
        EXPECT_EQ(c.dayItem, view.dayItem);
    }
}

TEST(BandwidthSettingsModel, SavingChecksInTheDialogsOrder) {
    // Used in this order they form a valid window, so those cases test the limits alone. The
    // window cases swap them or use one of them twice.
    const ScheduleTime eight{8, 0, 0}, twenty{20, 0, 0};
    struct Case {
        const char* name;
        std::array<BandwidthLimitRow, 4> limits;
        ScheduleTime from, to;
        BandwidthSaveOutcome outcome;
        bool note;
        std::array<long, 4> values;
    } cases[] = {
        {"global upload 500", rows({{true, 500}, {false, -1}, {false, -1}, {false, -1}}), eight, twenty,
         BandwidthSaveOutcome::Store, true, {500, -1, -1, -1}},
        {"all four set", rows({{true, 1}, {true, 2}, {true, 3}, {true, 1000000}}), eight, twenty,
         BandwidthSaveOutcome::Store, false, {1, 2, 3, 1000000}},
        {"a checked 0 is refused", rows({{true, 0}, {false, -1}, {false, -1}, {false, -1}}), eight, twenty,
         BandwidthSaveOutcome::ZeroLimit, false, {}},
        {"0 after a -1 is refused too", rows({{false, -1}, {true, 7}, {true, 0}, {false, -1}}), eight, twenty,
         BandwidthSaveOutcome::ZeroLimit, false, {}},
        {"an unchecked 0 is stored as -1", rows({{false, 0}, {true, 5}, {true, 6}, {true, 7}}), eight, twenty,
         BandwidthSaveOutcome::Store, true, {-1, 5, 6, 7}},
        {"a checked -1 is stored after the note", rows({{true, -1}, {true, 5}, {true, 6}, {true, 7}}), eight,
         twenty, BandwidthSaveOutcome::Store, true, {-1, 5, 6, 7}},
        // The window is checked even with both alternative limits off.
        {"From after To", rows({{true, 5}, {false, -1}, {false, -1}, {false, -1}}), twenty, eight,
         BandwidthSaveOutcome::FromNotBeforeTo, false, {}},
        {"From equal to To", rows({{false, -1}, {false, -1}, {false, -1}, {false, -1}}), eight, eight,
         BandwidthSaveOutcome::FromNotBeforeTo, false, {}},
        {"From one second before To", rows({{true, 5}, {true, 5}, {true, 5}, {true, 5}}), ScheduleTime{9, 59, 59},
         ScheduleTime{10, 0, 0}, BandwidthSaveOutcome::Store, false, {5, 5, 5, 5}},
        {"the window check comes before the zero check", rows({{true, 0}, {true, 0}, {true, 0}, {true, 0}}),
         twenty, eight, BandwidthSaveOutcome::FromNotBeforeTo, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BandwidthSaveCheck check = BandwidthSettingsModel::checkSave(c.limits, c.from, c.to, "Every day");
        EXPECT_EQ(c.outcome, check.outcome);
        // A refused save is judged by its outcome alone, so nothing here fixes what the note and
        // the values hold in that case.
        if (c.outcome != BandwidthSaveOutcome::Store)
            continue;
        EXPECT_EQ(c.note, check.noteUnlimited);
        EXPECT_EQ(c.values[0], check.values.globalUpload);
        EXPECT_EQ(c.values[1], check.values.globalDownload);
        EXPECT_EQ(c.values[2], check.values.altUpload);
        EXPECT_EQ(c.values[3], check.values.altDownload);
        // The check hands the times on as text, in the form the settings store: 8, 0, 0 becomes
        // "08:00:00".
        EXPECT_EQ(c.from.text(), check.values.altFrom);
        EXPECT_EQ(c.to.text(), check.values.altTo);
    }
}

TEST(BandwidthSettingsModel, EachDayTextAndTypedTextStoreTheirDay) {
    const std::vector<std::string> items = BandwidthSettingsModel::dayItems();
    ASSERT_EQ(8u, items.size());
    // The day each item stores, by position. The first item, every day, is -1, items 1 to 6 store
    // their own position, and the last, Sunday, stores 0. Position and day therefore differ at
    // both ends of the list.
    const int days[8] = {-1, 1, 2, 3, 4, 5, 6, 0};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(days[i], BandwidthSettingsModel::dayForText(items[i])) << items[i];
        // The item a stored day selects is the item that stores it again.
        BandwidthValues v = stored(-1, -1, 10, -1, "09:00:00", "10:00:00", days[i]);
        // The alternative upload limit of 10 in these values is needed. With both alternative
        // limits off, load() selects item 0 whatever day is stored, and the check would fail for
        // every other item.
        EXPECT_EQ(static_cast<int>(i), BandwidthSettingsModel::load(v).dayItem) << items[i];
    }
    // The text has to match an item exactly. Another case, a space at the end or a missing "Every"
    // all count as unknown and store -1, the same as every day.
    for (const char* typed : {"", "Sunday", "every sunday", "Every Sunday ", "Every Funday", "0"})
        EXPECT_EQ(-1, BandwidthSettingsModel::dayForText(typed)) << typed;
}

class BandwidthRoundTrip : public enginetest::EngineFixture {};

TEST_F(BandwidthRoundTrip, SavedValuesLoadAsTheyWereShown) {
    auto engine = construct(true);
    BandwidthValues nothing;
    engine->getBWData(nothing.globalUpload, nothing.globalDownload, nothing.altUpload, nothing.altDownload,
                      nothing.altFrom, nothing.altTo, nothing.altDay);
    // Read before the first save, so this fixes what an engine without stored bandwidth settings
    // returns: the same values as a default BandwidthValues.
    EXPECT_EQ(BandwidthValues(), nothing);

    const std::vector<std::string> items = BandwidthSettingsModel::dayItems();
    // All passes save into the same engine, each over the values of the one before. The order
    // helps: "typed" has to store -1 right after items[3] stored 3, so a save that left the old
    // day in place would be noticed.
    for (const std::string& dayText : {items[7], items[0], items[3], std::string("typed")}) {
        SCOPED_TRACE(dayText);
        // The limits mix set values with one that is off, so -1 has to survive the settings file
        // as well. The window starts in the hour after midnight and ends at the last second of the
        // day.
        const BandwidthSaveCheck check = BandwidthSettingsModel::checkSave(
            rows({{true, 500}, {false, -1}, {true, 64}, {true, 128}}), ScheduleTime{0, 30, 0},
            ScheduleTime{23, 59, 59}, dayText);
        ASSERT_EQ(BandwidthSaveOutcome::Store, check.outcome);
        const BandwidthValues& v = check.values;
        engine->saveBWData(v.globalUpload, v.globalDownload, v.altUpload, v.altDownload, v.altFrom, v.altTo,
                           v.altDay);
        BandwidthValues back;
        engine->getBWData(back.globalUpload, back.globalDownload, back.altUpload, back.altDownload, back.altFrom,
                          back.altTo, back.altDay);
        EXPECT_EQ(v, back);
        EXPECT_EQ("00:30:00", back.altFrom);
        // Loaded again, the dialog shows what was saved, so the next save
        // stores the same window and day.
        const BandwidthView view = BandwidthSettingsModel::load(back);
        EXPECT_EQ("00:30:00", view.from.text());
        EXPECT_EQ("23:59:59", view.to.text());
        // A text that is no item is stored as -1, so the dialog comes back with the first item
        // instead of the typed text.
        EXPECT_EQ(dayText == "typed" ? items[0] : dayText, items[static_cast<std::size_t>(view.dayItem)]);
        // Saves what the view shows without any change, as a user would who opens the dialog and
        // confirms it. The values must come out the same, or each opening would alter the settings
        // a little.
        const BandwidthSaveCheck again = BandwidthSettingsModel::checkSave(
            view.limits, view.from, view.to, items[static_cast<std::size_t>(view.dayItem)]);
        EXPECT_EQ(v, again.values);
    }
}

} // namespace
