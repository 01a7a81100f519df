/*
 * Translates between the page numbers openers use and the notebook's positions in each mode.
 * firstIndex() gives the position to select and pageAt() names the page at a position; both must
 * agree with pageCount() on how many pages exist.
 */
#include "AdvancedSettingsPages.h"

namespace Orvane {
namespace Sync {

int AdvancedSettingsPages::firstIndex(int page, bool offline) {
    if (offline) {
        // Without Backup the later pages move up by one: 2 becomes 1 and 3 becomes 2.
        if (page == 2)
            return 1;
        if (page == 3)
            return 2;
        return 0;
    }
    return page >= 0 && page < pageCount(false) ? page : 0;
}

SettingsPage AdvancedSettingsPages::pageAt(int index, bool offline) {
    // Each array must hold as many pages as pageCount() returns for its mode, since that count is
    // the only bounds check.
    static const SettingsPage normal[] = {SettingsPage::NetworkFolders, SettingsPage::Backup,
                                          SettingsPage::SelectiveSync, SettingsPage::Advanced};
    static const SettingsPage offlinePages[] = {SettingsPage::NetworkFolders, SettingsPage::SelectiveSync,
                                                SettingsPage::Advanced};
    if (index < 0 || index >= pageCount(offline))
        return SettingsPage::None;
    return offline ? offlinePages[index] : normal[index];
}

} // namespace Sync
} // namespace Orvane
