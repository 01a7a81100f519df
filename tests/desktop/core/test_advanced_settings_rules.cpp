// The advanced settings dialog's rules that need no window: which notebook
// page an opener's page number selects and which page an index holds, the
// central-management lock decisions, and the sync frequency reader.
#include "AdvancedSettingsPages.h"
#include "CentralManagementLock.h"
#include "SyncFrequencyReader.h"

#include <gtest/gtest.h>

namespace {

using Orvane::Sync::AdvancedSettingsPages;
using Orvane::Sync::CentralManagementLock;
using Orvane::Sync::SettingsPage;
using Orvane::Sync::SyncFrequencyReader;

TEST(AdvancedSettingsPages, OpenerPageSelectsTheNotebookIndexOfEachMode) {
    struct Case {
        int page;
        bool offline;
        int index;
        SettingsPage shown;
    } cases[] = {
        {0, false, 0, SettingsPage::NetworkFolders}, {1, false, 1, SettingsPage::Backup},
        {2, false, 2, SettingsPage::SelectiveSync},  {3, false, 3, SettingsPage::Advanced},
        // Offline mode has no Backup page: page 1 falls back to the first.
        {0, true, 0, SettingsPage::NetworkFolders},  {1, true, 0, SettingsPage::NetworkFolders},
        {2, true, 1, SettingsPage::SelectiveSync},   {3, true, 2, SettingsPage::Advanced},
        {-1, false, 0, SettingsPage::NetworkFolders}, {4, false, 0, SettingsPage::NetworkFolders},
        {7, true, 0, SettingsPage::NetworkFolders},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page) + (c.offline ? " offline" : " normal"));
        const int index = AdvancedSettingsPages::firstIndex(c.page, c.offline);
        EXPECT_EQ(c.index, index);
        EXPECT_EQ(c.shown, AdvancedSettingsPages::pageAt(index, c.offline));
    }
}

TEST(AdvancedSettingsPages, PageChangeRefreshesThePageAtTheIndex) {
    EXPECT_EQ(4, AdvancedSettingsPages::pageCount(false));
    EXPECT_EQ(3, AdvancedSettingsPages::pageCount(true));
    const SettingsPage normal[] = {SettingsPage::NetworkFolders, SettingsPage::Backup, SettingsPage::SelectiveSync,
                                   SettingsPage::Advanced, SettingsPage::None};
    const SettingsPage offline[] = {SettingsPage::NetworkFolders, SettingsPage::SelectiveSync,
                                    SettingsPage::Advanced, SettingsPage::None, SettingsPage::None};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(normal[i], AdvancedSettingsPages::pageAt(i, false)) << i;
        EXPECT_EQ(offline[i], AdvancedSettingsPages::pageAt(i, true)) << i;
    }
    EXPECT_EQ(SettingsPage::None, AdvancedSettingsPages::pageAt(-1, false));
}

TEST(CentralManagementLock, LiveAndSnapshotDecisions) {
    struct Case {
        bool rmcSet;
        bool areaLeftToUser;
        bool locked;
    } live[] = {
        {true, false, true},   // a central configuration governs the area
        {true, true, false},   // the configuration leaves the area to the user
        {false, false, false}, // no central configuration: never locked
        {false, true, false},
    };
    for (const Case& c : live)
        EXPECT_EQ(c.locked, CentralManagementLock::liveLocked(c.rmcSet, c.areaLeftToUser))
            << "rmcSet " << c.rmcSet << " area " << c.areaLeftToUser;
    EXPECT_TRUE(CentralManagementLock::snapshotLocked(true));
    EXPECT_FALSE(CentralManagementLock::snapshotLocked(false));
}

TEST(SyncFrequencyReader, LeadingNumberFromThirtyUpToThirtyTwoBits) {
    struct Case {
        const char* text;
        bool accepted;
        int seconds;
    } cases[] = {
        {"29", false, 0},
        {"30", true, 30},
        {" 45x", true, 45},
        {"+60", true, 60},
        {"abc", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-45", false, 0},
        {"2147483647", true, 2147483647},
        // Beyond 32 bits: refused, never wrapped round into a number that
        // would pass (99999999999 wraps to 1215752191 in 32 bits).
        {"2147483648", false, 0},
        {"4294967326", false, 0}, // 2^32 + 30 wraps to 30
        {"99999999999", false, 0},
        {"999999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const SyncFrequencyReader::Result r = SyncFrequencyReader::read(c.text);
        EXPECT_EQ(c.accepted, r.accepted);
        if (c.accepted) {
            EXPECT_EQ(c.seconds, r.seconds);
        }
    }
}

} // namespace
