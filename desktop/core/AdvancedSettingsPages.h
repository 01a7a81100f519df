// The pages of the advanced settings dialog and where each sits in its
// notebook. Openers name a page in the numbering of normal mode (0 Network
// Folders, 1 Backup, 2 Selective Sync, 3 Advanced); offline mode has no
// Backup page, so the notebook holds three pages there.
#pragma once

namespace Orvane {
namespace Sync {

enum class SettingsPage { NetworkFolders, Backup, SelectiveSync, Advanced, None };

class AdvancedSettingsPages {
public:
    // The number of notebook pages.
    static int pageCount(bool offline) { return offline ? 3 : 4; }
    // The notebook index shown first for the page an opener asks for. In
    // offline mode 2 and 3 select Selective Sync and Advanced; any other
    // value selects the first page. In normal mode an index outside the
    // notebook also selects the first page.
    static int firstIndex(int page, bool offline);
    // The page at a notebook index; None for an index the notebook lacks.
    static SettingsPage pageAt(int index, bool offline);
};

} // namespace Sync
} // namespace Orvane
