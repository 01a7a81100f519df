// The Activity page: the activity log of the sync and offline databases in
// one list, with a filter by kind, a search by path, sorting by any column,
// a details pane, opening a row's folder, settling a conflict row, clearing
// both logs and exporting the listed rows.
#include "WxMainDialog.h"

#include "ActivityComparators.h"
#include "ActivityExport.h"
#include "ActivityFilter.h"
#include "ActivityLog.h"
#include "ActivityRowTexts.h"
#include "DesktopEngine.h"
#include "FSUtil.h"
#include "MainWindowParts.h"
#include "UtilPath.h"
#include "WxResolveConflictDialog.h"
#include "MainWindowHost.h"

#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <unordered_map>
#include <vector>

using namespace Orvane::Sync;

namespace {

// Space beside a cell's text: the list's padding on both sides of the text.
const int WHEN_MARGIN = 16;
const int ID_FILTER = 20016;
const int ID_SEARCH = 20017;
const int ID_LIST = 20018;
const int ID_TITLE = 20019;
const int ID_CLEAR = 20020;
const int ID_EXPORT = 20021;
const int ID_DETAILS = 15004;
const int ID_MENU_OPEN = 25001;
const int ID_MENU_SERVER = 25002;
const int ID_MENU_LOCAL = 25003;

// The rows of the list in display order: list row i shows element i.
FSActivityList gMActivities;
// The row last selected or right-clicked; the menu actions check it.
int gMSelectedIndex = 0;

// The five texts the list shows of each row, in the order of gMActivities:
// made once per load (again when the date format changes), so that a sort
// only rearranges them.
struct RowCells {
    wxString cell[5];
};
std::vector<RowCells> gMRowCells;
std::string gMCellsFormat;


wxHyperlinkCtrl* pageLink(wxWindow* parent, int id, const char* label) {
    auto* l = new wxHyperlinkCtrl(parent, id, MainWindowHost::translate(label), wxEmptyString);
    const wxColour blue("#0000FF");
    l->SetNormalColour(blue);
    l->SetHoverColour(blue);
    l->SetVisitedColour(blue);
    return l;
}

bool validRow(int row) { return row >= 0 && static_cast<std::size_t>(row) < gMActivities.size(); }

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

const FSActivityList& WxMainDialog::activityRows() { return gMActivities; }

void WxMainDialog::BuildActivity(wxPanel* page, wxBoxSizer* sizer) {
    wxBoxSizer* header = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(header, 0, wxEXPAND | wxALL, 5);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    header->Add(controls, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* title = new wxStaticText(page, ID_TITLE, MainWindowHost::translate("Activity Log"));
    title->SetForegroundColour(wxColour(128, 128, 128));
    title->SetFont(wxFont(14, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Tahoma"));
    title->InvalidateBestSize();
    controls->Add(title, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    controls->Add(new wxStaticText(page, wxID_STATIC, MainWindowHost::translate("Filter")), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxArrayString entries;
    for (int entry = 0; entry < ActivityFilter::COUNT; ++entry)
        entries.Add(MainWindowHost::translate(ActivityFilter::entryText(entry)));
    m_activityFilter = new wxChoice(page, ID_FILTER, wxDefaultPosition, wxDefaultSize, entries);
    m_activityFilter->SetSelection(ActivityFilter::ALL);
    controls->Add(m_activityFilter, 0, wxEXPAND | wxALL, 5);
    controls->Add(new wxStaticText(page, wxID_STATIC, MainWindowHost::translate("Search")), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, 5);
    controls->Add(new wxTextCtrl(page, ID_SEARCH, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_PROCESS_ENTER),
                  0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    header->Add(pageLink(page, ID_CLEAR, "Clear"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    header->Add(pageLink(page, ID_EXPORT, "Export"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_ignoredCountLabel = new wxStaticText(page, wxID_ANY, "280000 Files ignored (3000.08 GB)", wxDefaultPosition,
                                           wxDefaultSize, wxST_NO_AUTORESIZE);
    sizer->Add(m_ignoredCountLabel, 0, wxALL, 10);

    m_activityList = new wxListCtrl(page, ID_LIST, wxDefaultPosition, wxSize(500, 300), wxLC_REPORT);
    const std::pair<const char*, int> columns[] = {
        {"When", 120}, {"What", 90}, {"Details", 310}, {"Path", 310}, {"Who", 100}};
    for (int i = 0; i < 5; ++i)
        m_activityList->InsertColumn(i, MainWindowHost::translate(columns[i].first), wxLIST_FORMAT_LEFT,
                                     columns[i].second);
    sizer->Add(m_activityList, 6, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    m_activityDetails = new wxTextCtrl(page, ID_DETAILS, wxEmptyString, wxDefaultPosition, wxSize(-1, 10),
                                       wxTE_MULTILINE | wxTE_READONLY);
    sizer->Add(m_activityDetails, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    Bind(wxEVT_CHOICE, &WxMainDialog::OnActivityType, this, ID_FILTER);
    Bind(wxEVT_TEXT_ENTER, &WxMainDialog::OnSearchActivity, this, ID_SEARCH);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnClearActivity, this, ID_CLEAR);
    Bind(wxEVT_HYPERLINK, &WxMainDialog::OnExportActivity, this, ID_EXPORT);
    Bind(wxEVT_LIST_COL_CLICK, &WxMainDialog::OnColClick, this, ID_LIST);
    Bind(wxEVT_LIST_ITEM_SELECTED, &WxMainDialog::OnLeftClick, this, ID_LIST);
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &WxMainDialog::OnRightClick, this, ID_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &WxMainDialog::OnActivated, this, ID_LIST);
    Bind(wxEVT_MENU, &WxMainDialog::OnOpen, this, ID_MENU_OPEN);
    Bind(wxEVT_MENU, &WxMainDialog::OnResolveConflictServer, this, ID_MENU_SERVER);
    Bind(wxEVT_MENU, &WxMainDialog::OnResolveConflictLocal, this, ID_MENU_LOCAL);

    loadActivity(wxString());
}

void WxMainDialog::loadActivity(const wxString& search) {
    const int entry = m_activityFilter->GetSelection();
    DesktopEngine* engine = hostEngine();

    std::string line;
    if (engine != nullptr && (entry == ActivityFilter::SKIPPED_MY_FILES || entry == ActivityFilter::SKIPPED_ROOT)) {
        if (FSSyncDBPtr syncDB = engine->syncDB())
            line = ActivityFilter::ignoredLine(entry, syncDB->getIgnoredFileCount(false),
                                               syncDB->getTotalIgnoredFilesSize(), syncDB->getIgnoredFileCount(true));
    }
    m_ignoredCountLabel->SetLabelText(fromUtf8(line));
    m_ignoredCountLabel->Show(!line.empty());

    // Both logs are read whenever the engine exists: while sync is paused
    // the list still shows (once) what both databases hold.
    if (engine != nullptr)
        ActivityLog::of(engine).load(ActivityFilter::queryType(entry), search.utf8_string(), gMActivities);
    else
        ActivityLog::narrow(gMActivities, search.utf8_string());
    gMRowCells.clear();

    SortItems(0, false);
    m_pages[PAGE_ACTIVITY]->Layout();
}

namespace {

void makeCells(const std::string& format) {
    wxString what[12];
    for (int type = 0; type < 12; ++type)
        what[type] = MainWindowHost::translate(ActivityRowTexts::whatText(type));
    gMRowCells.assign(gMActivities.size(), RowCells());
    for (std::size_t i = 0; i < gMActivities.size(); ++i) {
        const FSActivity& a = *gMActivities[i];
        RowCells& cells = gMRowCells[i];
        cells.cell[0] = fromUtf8(ActivityRowTexts::whenText(a.getDate(), format));
        const int type = a.getType();
        cells.cell[1] = type >= 0 && type < 12 ? what[type] : what[0];
        cells.cell[2] = fromUtf8(ActivityRowTexts::shown(a.getMessage()));
        cells.cell[3] = fromUtf8(ActivityRowTexts::shown(a.getFullPath()));
        cells.cell[4] = fromUtf8(ActivityRowTexts::shown(a.getFriendlyName()));
    }
    gMCellsFormat = format;
}

// Sorts the rows and their texts together.
void sortRows(int column, bool ascending) {
    FSActivityList byIndex = gMActivities;
    sortActivities(byIndex, column, ascending);
    // sortActivities sorts the pointers; their new places give the order.
    std::unordered_map<const FSActivity*, std::size_t> place;
    place.reserve(gMActivities.size());
    for (std::size_t i = 0; i < gMActivities.size(); ++i)
        place.emplace(gMActivities[i].get(), i);
    std::vector<RowCells> cells(gMRowCells.size());
    for (std::size_t i = 0; i < byIndex.size(); ++i)
        cells[i] = std::move(gMRowCells[place[byIndex[i].get()]]);
    gMActivities.swap(byIndex);
    gMRowCells.swap(cells);
}

} // namespace

void WxMainDialog::SortItems(int column, bool ascending) {
    m_activityDetails->Clear();
    DesktopEngine* engine = hostEngine();
    const std::string format = engine != nullptr ? engine->getDateTimeFormat() : std::string();
    if (gMRowCells.size() != gMActivities.size() || format != gMCellsFormat)
        makeCells(format);
    if (column >= 0 && column <= 4)
        sortRows(column, ascending);

    // Every row is written again. When the list already has as many rows,
    // they are overwritten in place (none selected), which the user cannot
    // tell from emptying and refilling the list, and which is cheaper. Each
    // write of a cell measures its text on a drawing context, so a cell that
    // already shows its text, and item data that already is the row's
    // index, are left as they are: after a sort the "What" and "Who"
    // columns mostly keep their texts.
    const long count = static_cast<long>(gMActivities.size());
    m_activityList->Freeze();
    if (m_activityList->GetItemCount() == count) {
        if (count > 0)
            m_activityList->SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        for (long row = 0; row < count; ++row) {
            const RowCells& cells = gMRowCells[row];
            for (int c = 0; c < 5; ++c)
                if (m_activityList->GetItemText(row, c) != cells.cell[c])
                    m_activityList->SetItem(row, c, cells.cell[c]);
            if (m_activityList->GetItemData(row) != static_cast<wxUIntPtr>(row))
                m_activityList->SetItemData(row, row);
        }
    } else {
        m_activityList->DeleteAllItems();
        for (long row = 0; row < count; ++row) {
            const RowCells& cells = gMRowCells[row];
            m_activityList->InsertItem(row, cells.cell[0]);
            for (int c = 1; c < 5; ++c)
                m_activityList->SetItem(row, c, cells.cell[c]);
            m_activityList->SetItemData(row, row);
        }
    }
    // The "When" column is as wide as its time, which the date-time format
    // decides: every row has the same format, so the first row's time
    // tells (one measure, whatever the number of rows).
    if (count > 0) {
        const int needed = m_activityList->GetTextExtent(gMRowCells[0].cell[0]).GetWidth() + WHEN_MARGIN;
        if (m_activityList->GetColumnWidth(0) < needed)
            m_activityList->SetColumnWidth(0, needed);
    }
    m_activityList->Thaw();
}

void WxMainDialog::OnActivityType(wxCommandEvent&) {
    m_activityDetails->Clear();
    loadActivity(wxString());
}

void WxMainDialog::OnSearchActivity(wxCommandEvent&) {
    auto* box = dynamic_cast<wxTextCtrl*>(FindWindow(ID_SEARCH));
    loadActivity(box != nullptr ? box->GetValue() : wxString());
}

void WxMainDialog::OnColClick(wxListEvent& event) {
    // One direction for all columns: each click on any header turns it.
    static bool asc = false;
    asc = !asc;
    SortItems(event.GetColumn(), asc);
}

void WxMainDialog::OnLeftClick(wxListEvent& event) {
    if (hostEngine() == nullptr)
        return;
    gMSelectedIndex = static_cast<int>(event.GetIndex());
    if (!validRow(gMSelectedIndex))
        return;
    m_activityDetails->SetValue(fromUtf8(ActivityRowTexts::details(*gMActivities[gMSelectedIndex])));
}

wxMenu* WxMainDialog::activityMenu(int row) {
    if (!validRow(row))
        return nullptr;
    auto* menu = new wxMenu;
    menu->Append(ID_MENU_OPEN, MainWindowHost::translate("Open Location"));
    if (gMActivities[row]->getType() == FSActivity::TYPE_CONFLICT) {
        menu->Append(ID_MENU_LOCAL, MainWindowHost::translate("Resolve conflict using local file"));
        menu->Append(ID_MENU_SERVER, MainWindowHost::translate("Resolve conflict using server file"));
    }
    return menu;
}

void WxMainDialog::OnRightClick(wxListEvent& event) {
    if (hostEngine() == nullptr || gMActivities.empty())
        return;
    gMSelectedIndex = static_cast<int>(event.GetIndex());
    wxMenu* menu = activityMenu(gMSelectedIndex);
    if (menu == nullptr)
        return;
    PopupMenu(menu, ScreenToClient(wxGetMousePosition()));
    delete menu;
}

void WxMainDialog::openRowLocation(int row) {
    try {
        DesktopEngine* engine = hostEngine();
        const std::string real =
            getRealPathM(gMActivities[row]->getFullPath(), engine ? engine->getSyncFolder() : std::string());
        if (isFolder(real)) {
            Orvane::Util::launchDefaultBrowser(real);
            return;
        }
        std::string name;
        std::string parent;
        Orvane::Util::splitFolder(real, name, parent);
        Orvane::Util::launchDefaultBrowser(parent);
    } catch (...) {
        // Nothing to open; no message.
    }
}

void WxMainDialog::OnOpen(wxCommandEvent&) {
    if (!validRow(gMSelectedIndex))
        return;
    if (MainWindowHost* app = MainWindowHost::instance())
        app->MoveDialogsToBackground();
    openRowLocation(gMSelectedIndex);
}

void WxMainDialog::OnActivated(wxListEvent& event) {
    if (hostEngine() == nullptr || gMActivities.empty())
        return;
    const int row = static_cast<int>(event.GetIndex());
    if (!validRow(row))
        return;
    if (gMActivities[row]->getType() == FSActivity::TYPE_CONFLICT)
        resolveConflict(row, false);
    else
        openRowLocation(row);
}

void WxMainDialog::resolveConflict(int row, bool preferServer) {
    // The row's entry, held across the dialog's run: engine events may
    // reload the list meanwhile.
    FSActivityPtr activity = gMActivities[row];
    auto* dialog = new WxResolveConflictDialog(this, activity, preferServer, 30000,
                                               wxGetTranslation("Resolve Sync Conflict"), wxDefaultPosition,
                                               wxSize(400, 300),
                                               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    if (dialog->ShowModal() == wxID_OK) {
        if (DesktopEngine* engine = hostEngine())
            if (FSSyncDBPtr syncDB = engine->syncDB())
                syncDB->activityDelete(activity->getItemId());
        loadActivity(wxString());
    }
    dialog->Destroy();
}

void WxMainDialog::OnResolveConflictServer(wxCommandEvent&) {
    if (hostEngine() == nullptr || gMActivities.empty() || !validRow(gMSelectedIndex))
        return;
    resolveConflict(gMSelectedIndex, true);
}

void WxMainDialog::OnResolveConflictLocal(wxCommandEvent&) {
    if (hostEngine() == nullptr || gMActivities.empty() || !validRow(gMSelectedIndex))
        return;
    resolveConflict(gMSelectedIndex, false);
}

void WxMainDialog::OnClearActivity(wxHyperlinkEvent&) {
    if (wxMessageBox(MainWindowHost::translate("Are you sure you want to clear all the entries?"),
                     MainWindowHost::translate("Confirm Change"), wxYES_NO | wxICON_QUESTION) != wxYES)
        return;
    // Both logs, whether or not the workers run: the user asked for all.
    if (DesktopEngine* engine = hostEngine()) {
        gMActivities.clear();
        gMRowCells.clear();
        ActivityLog::of(engine).clearAll();
    }
    loadActivity(wxString());
    refreshStats();
}

void WxMainDialog::OnExportActivity(wxHyperlinkEvent&) {
    wxFileDialog chooser(this, MainWindowHost::translate("Choose Export Path"), wxEmptyString, "activity.csv",
                         wxEmptyString, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() != wxID_OK)
        return;
    const std::string path = chooser.GetPath().utf8_string();
    DesktopEngine* engine = hostEngine();
    const std::string format = engine != nullptr ? engine->getDateTimeFormat() : std::string();
    if (!ActivityExport::write(path, gMActivities, format))
        return;
    wxMessageBox(MainWindowHost::translate("Activity exported to ") + fromUtf8(path),
                 MainWindowHost::translate("Export Complete"), wxOK);
}
