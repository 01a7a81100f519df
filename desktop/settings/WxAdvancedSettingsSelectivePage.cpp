// The Selective Sync page of the advanced settings dialog: the switch that
// limits the sync folder's two-way sync to chosen server folders, and the
// list of those folders, both kept in the sync database ("APP" /
// "LIMITSYNC" and the table LIMITPATHS).
#include "WxAdvancedSettingsDialog.h"

#include "DesktopEngine.h"
#include "SelectiveSyncAddCheck.h"
#include "ServerFeatures.h"
#include "WxRemoteFolderSelector.h"
#include "WxSyncApp.h"

#include <wx/busyinfo.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <algorithm>

using Orvane::Sync::LockArea;

namespace {

const char* const LIMIT_KEY = "APP";
const char* const LIMIT_NAME = "LIMITSYNC";

// Fetched anew on each use. The result is null while there is no engine, so the callers test it
// before they read or write.
Orvane::Sync::FSSyncDBPtr syncDatabase() {
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    return engine != nullptr ? engine->syncDB() : nullptr;
}

} // namespace

bool WxAdvancedSettingsDialog::supportsSelectiveSync(std::string& error) {
    return supportsFeature(Orvane::Sync::ServerFeature::SelectiveSync, error);
}

// Loads the page from the database: the switch first, then the folders into both m_limitedFolders
// and the list box. Without the server feature it returns early, leaving the panel hidden and
// m_limitedFolders as it was.
void WxAdvancedSettingsDialog::updateLimitedFoldersData() {
    if (m_selectivePanel == nullptr)
        return;
    std::string error;
    if (!supportsSelectiveSync(error)) {
        m_selectivePanel->Hide();
        m_selectiveDescription->SetLabel(tr("This feature is not available, please contact your administrator."));
        m_selectivePanel->GetParent()->Layout();
        return;
    }
    m_selectivePanel->Show();
    m_selectiveDescription->SetLabel(tr("Select folders to be synced to this computer"));
    Orvane::Sync::FSSyncDBPtr db = syncDatabase();
    // Only the stored text "1" counts as on. A missing entry falls back to "0", and without a
    // database the switch shows as off too.
    const bool on = db && db->getConfigValue(LIMIT_KEY, LIMIT_NAME, "0") == "1";
    // SetValue sends no checkbox event, so loading the page does not run OnSelectiveSyncChanged,
    // which would clear the sync state.
    checkBox(ID_SELECTIVE_SYNC)->SetValue(on);
    FindWindow(ID_SELECTIVE_ADD)->Enable(on);
    FindWindow(ID_SELECTIVE_REMOVE)->Enable(on);
    auto* list = static_cast<wxListBox*>(FindWindow(ID_SELECTIVE_LIST));
    // Both copies are emptied before the refill, so that calling this again does not double the
    // entries. Paths are held as UTF-8 and converted for display.
    m_limitedFolders.clear();
    list->Clear();
    if (db)
        db->getLimitPaths(m_limitedFolders);
    for (const std::string& path : m_limitedFolders)
        list->Append(wxString::FromUTF8(path));
    m_selectivePanel->GetParent()->Layout();
}

// The box has already flipped when this runs, so each refusal has to set it back by hand. Nothing
// is stored or cleared before the checks have passed.
void WxAdvancedSettingsDialog::OnSelectiveSyncChanged(wxCommandEvent&) {
    wxCheckBox* limit = checkBox(ID_SELECTIVE_SYNC);
    const bool on = limit->GetValue();
    if (refusedByCentralConfig(LockArea::SelectiveSync)) {
        limit->SetValue(!on);
        return;
    }
    // Only switching on asks for the server feature; the limit can be switched off even where the
    // feature is missing.
    if (on) {
        std::string reason;
        if (!supportsSelectiveSync(reason)) {
            limit->SetValue(false);
            wxMessageBox(wxString::FromUTF8(reason), "Error", wxOK | wxICON_ERROR);
            return;
        }
    }
    FindWindow(ID_SELECTIVE_ADD)->Enable(on);
    FindWindow(ID_SELECTIVE_REMOVE)->Enable(on);
    // The new value is written before the engine call below, so that the restarted engine can find
    // it in the database.
    if (Orvane::Sync::FSSyncDBPtr db = syncDatabase())
        db->setConfigValue(LIMIT_KEY, LIMIT_NAME, on ? "1" : "0");
    // The engine starts again on a cleared sync state; the folder list
    // stays for the next time the limit is switched on.
    wxBusyInfo busy(tr("Please wait..."));
    if (Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine())
        engine->removeAllSyncedData();
}

void WxAdvancedSettingsDialog::OnSelectiveSyncFolderListItemSelected(wxCommandEvent&) {}

void WxAdvancedSettingsDialog::OnSelectiveSyncFolderAdded(wxCommandEvent&) {
    if (refusedByCentralConfig(LockArea::SelectiveSync))
        return;
    auto* selector = new WxRemoteFolderSelector("SYNCABLE", this, 21402, wxGetTranslation("Select Remote Folder"),
                                                wxDefaultPosition, wxSize(600, 400),
                                                wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    std::string chosen;
    if (selector->ShowModal() == wxID_OK)
        chosen = selector->getSelectedPath();
    // A dialog made with new is freed through Destroy, after the path has been copied out.
    // Cancelling leaves chosen empty, which ends the handler with nothing changed.
    selector->Destroy();
    if (chosen.empty())
        return;
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    const Orvane::Sync::SelectiveAddRefusal refusal = Orvane::Sync::SelectiveSyncAddCheck::check(
        chosen, m_limitedFolders, engine != nullptr ? engine->getBackupPath() : std::string());
    if (refusal != Orvane::Sync::SelectiveAddRefusal::None) {
        wxMessageBox(tr(Orvane::Sync::SelectiveSyncAddCheck::message(refusal)), tr("Warning"), wxOK | wxICON_ERROR);
        return;
    }
    wxBusyInfo busy(tr("Please wait..."));
    static_cast<wxListBox*>(FindWindow(ID_SELECTIVE_LIST))->Append(wxString::FromUTF8(chosen));
    m_limitedFolders.push_back(chosen);
    if (Orvane::Sync::FSSyncDBPtr db = syncDatabase()) {
        // The table is rewritten as a whole from m_limitedFolders: with two folders listed and a
        // third chosen, it is cleared and three are written.
        db->clearAllLimitPaths();
        db->addLimitPaths(m_limitedFolders);
    }
}

void WxAdvancedSettingsDialog::OnSelectiveSyncFolderRemoved(wxCommandEvent&) {
    if (refusedByCentralConfig(LockArea::SelectiveSync))
        return;
    wxBusyInfo busy(tr("Please wait..."));
    auto* list = static_cast<wxListBox*>(FindWindow(ID_SELECTIVE_LIST));
    const int selected = list->GetSelection();
    if (selected == wxNOT_FOUND)
        return;
    // Read before the entry is deleted, since the vector and later the engine need the path. The
    // conversion back to UTF-8 undoes FromUTF8, so the text can be matched with the vector's
    // entry.
    const std::string path = list->GetString(static_cast<unsigned>(selected)).utf8_string();
    auto found = std::find(m_limitedFolders.begin(), m_limitedFolders.end(), path);
    if (found != m_limitedFolders.end())
        m_limitedFolders.erase(found);
    list->Delete(static_cast<unsigned>(selected));
    // The table loses the folder before the engine restarts, so that the
    // restarted worker does not sync it again.
    Orvane::Sync::FSSyncDBPtr db = syncDatabase();
    if (db) {
        db->clearAllLimitPaths();
        db->addLimitPaths(m_limitedFolders);
    }
    if (Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine())
        engine->removeLimitFolder(path);
    if (db)
        db->updateStats();
    postEvent(Orvane::Sync::REFRESH_STATS, "", 0);
}
