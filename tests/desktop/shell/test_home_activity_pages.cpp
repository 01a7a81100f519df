// The main window's Home and Activity pages over the engine's real sync and
// offline databases: what the Home page shows and what its buttons and
// links do, and the Activity page's list, context menu, conflict rows,
// clearing and export, including while sync is paused.
#include "ActivityFilter.h"
#include "ActivityRowTexts.h"
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "JobDialogTestSupport.h"
#include "WindowTestSupport.h"
#include "WxMainDialog.h"
#include "WxResolveConflictDialog.h"

#include <Poco/File.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbook.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace Orvane::Sync;

namespace {

// The fake engine with the answers these pages read set by the test.
class HomePagesEngine : public FakeDesktopEngine {
public:
    // Returned as it stands by getServerStatus below, like the other fields here by their own
    // getters. A test assigns them before the window reads them, with no setter or event in
    // between.
    RecordList serverStatus;
    // Off by default; the tests that add offline rows turn it on before they open the window.
    bool offlineManager = false;
    RecordList timeActive;
    bool documentEditOnly = false;
    // Both rates start at -1, and a test that needs a real rate overwrites it, as the screenshot
    // test does with 512 for uploads.
    long uploadBW = -1;
    long downloadBW = -1;
    std::string dateFormat;

    RecordList getServerStatus() override { return serverStatus; }
    bool isOfflineManagerRunning() override { return offlineManager; }
    RecordList getTimeActiveSettings() override { return timeActive; }
    bool IsDocumentEditOnlyModeSelected() override { return documentEditOnly; }
    // Fixed at true, so the test about active hours varies nothing but the record in timeActive.
    bool IsSyncActiveDuringTACHours() override { return true; }
    long getUploadBW() override { return uploadBW; }
    long getDownloadBW() override { return downloadBW; }
    std::string getDateTimeFormat() override { return dateFormat; }
};

// Answers boxes as the recorder does and lets each conflict dialog run its
// modal loop for real, calling the test's function while it runs.
class PageConflictRun : public ModalDialogRecorder {
public:
    // May be left empty: the dialog is then simply cancelled. A function that is set may end the
    // dialog itself with the result the test wants.
    std::function<void(WxResolveConflictDialog*)> during;
    // Counts conflict dialogs over the object's whole life and is not reset between activations,
    // so a second run is expected to read 2.
    int runs = 0;

protected:
    // wxWidgets calls this hook before a modal dialog starts its loop. A conflict dialog is let
    // through, and whatever else appears gets the recorder's ready answer without being shown.
    int Enter(wxDialog* dialog) override {
        if (auto* conflict = dynamic_cast<WxResolveConflictDialog*>(dialog)) {
            ++runs;
            // The loop has not started yet, so the work is queued with CallAfter and runs from
            // inside it. Calling the test's function directly here would act on a dialog that is
            // not modal yet, where EndModal has nothing to end.
            wxTheApp->CallAfter([this, conflict] {
                if (during)
                    during(conflict);
                // Ends the dialog if the test's function did not, as otherwise the loop would wait
                // for a user forever. The IsModal check keeps EndModal from being called a second
                // time after the function has already used it.
                if (conflict->IsModal())
                    conflict->EndModal(wxID_CANCEL);
            });
            // wxID_NONE tells wxWidgets to go on and show the dialog; another value would become
            // the result of ShowModal with no loop run.
            return wxID_NONE;
        }
        return ModalDialogRecorder::Enter(dialog);
    }
    // The count is taken on the way in, so the end of a dialog needs no work.
    void Exit(wxDialog*) override {}
};

// Gives the labels in menu order, without mnemonic marks or accelerator texts, so that a test can
// compare them with what a user reads.
std::vector<std::string> menuLabels(wxMenu* menu) {
    std::vector<std::string> labels;
    for (wxMenuItem* item : menu->GetMenuItems())
        labels.push_back(item->GetItemLabelText().utf8_string());
    return labels;
}

// Puts the pages engine in place of the base fixture's and drives the window by sending it the
// events its controls would send. Results are read back from the controls, from the activity
// databases or from the engine's list of calls.
class HomeActivityPages : public HubTest {
protected:
    // The base fixture has to be set up first, because the application's engine is replaced
    // afterwards and the hub is then observed. The server URL names the local machine, so a
    // request made by a page stays on it.
    void SetUp() override {
        HubTest::SetUp();
        app().m_engine = &pages;
        pages.serverURL = "http://127.0.0.1:9";
        // Taken from pages, the engine whose databases and folders the window will read, and with
        // no trailing slash: the tests append "/Docs/..." themselves.
        sync = pages.getSyncFolder();
        // Creates the sync folder too if it is not there. The conflict test writes files into
        // Docs, and an ofstream does not create directories.
        Poco::File(sync + "/Docs").createDirectories();
        observe();
    }
    // Edits the first settings record in place, so the list must not be empty. A disablesync of
    // "0" means sync is switched on and the button reads "Pause"; "1" means paused and the button
    // reads "Start".
    void signIn(const std::string& disablesync) {
        RecordMap& record = *pages.settings.front();
        record.set("url", "http://127.0.0.1:9");
        record.set("profile", "alice");
        record.set("disablesync", disablesync);
    }
    // Opens the window through the hub's event, as the application does, and returns once that
    // event was handled. Rows and engine answers the first load should see must be in place before
    // this call. The result can be null, so callers check it.
    WxMainDialog* openMain() {
        postAndWait(SHOW_MAIN_DIALOG, "", 0);
        return app().m_mainDialog;
    }
    // Stores one entry in the sync log. A failed insert is reported but does not stop the test,
    // since a fatal assertion cannot be used in a function that returns a value. The dates passed
    // in put the year first with fixed widths, so their text order is also their time order.
    FSActivityPtr addSync(int type, const std::string& path, const std::string& date,
                          const std::string& message = "Done") {
        FSActivityPtr a = std::make_shared<FSActivity>(0, 2, type, message, path, date, "Local File");
        EXPECT_TRUE(pages.syncDB()->activityAdd(a));
        return a;
    }
    // Stores an entry in the offline log, whose rows the page mixes with those of the sync log.
    // The message is the same for all of them, which gives the sorting test equal keys.
    void addOffline(int type, const std::string& path, const std::string& date) {
        FSActivityPtr a = std::make_shared<FSActivity>(0, 2, type, "Offline job", path, date, "Offline Job");
        EXPECT_TRUE(pages.offlineDB()->activityAdd(a));
    }
    // Counts what the database holds and not what the list shows, so a test can tell entries
    // really cleared from rows that merely left the screen.
    std::size_t syncRows() {
        FSActivityList rows;
        pages.syncDB()->activityCollectionGet(rows, -3);
        pages.syncDB()->activityCollectionGet(rows, -4);
        return rows.size();
    }
    // The same count for the offline log, whose query also takes the sync folder.
    std::size_t offlineRows() {
        FSActivityList rows;
        pages.offlineDB()->activityCollectionGet(rows, sync, -3);
        pages.offlineDB()->activityCollectionGet(rows, sync, -4);
        return rows.size();
    }
    // Sends the click straight to the control's handler and returns when it was handled, with no
    // mouse or focus involved. If the id is unknown, the assertion leaves this helper but not the
    // calling test.
    void clickButton(WxMainDialog* main, int id) {
        wxWindow* control = main->FindWindow(id);
        ASSERT_NE(nullptr, control) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(event);
    }
    // The event goes directly to the window and is matched by its id; no link control is looked
    // up. An id that nothing handles passes silently here, so the tests check what the click
    // changed.
    void clickLink(WxMainDialog* main, int id) {
        wxHyperlinkEvent event(main, id, wxEmptyString);
        main->GetEventHandler()->ProcessEvent(event);
    }
    // Stands for a double click or Enter on a row. The row is a position in the list as now
    // sorted, so it must be looked up again after a reload.
    void activate(WxMainDialog* main, int row) {
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, 20018);
        event.SetEventObject(main->activityList());
        event.m_itemIndex = row;
        main->activityList()->GetEventHandler()->ProcessEvent(event);
    }
    // Gives the first row of that type, or -1 if there is none. The index also fits the list
    // control, which shows the entries in the same order as activityRows.
    int rowOfType(int type) {
        const FSActivityList& rows = WxMainDialog::activityRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->getType() == type)
                return static_cast<int>(i);
        return -1;
    }

    // The application holds a plain pointer to this member. It stays valid through TearDown, which
    // the test framework runs before the fixture is destroyed.
    HomePagesEngine pages;
    std::string sync;
};

TEST_F(HomeActivityPages, WhilePausedReloadsListEachRowOnceNoKeepsAndClearEmptiesBothLogs) {
    // Set before the window opens, so that even the first load happens with sync paused.
    pages.running = false;
    pages.offlineManager = true;
    addSync(1, sync + "/Docs/a.txt", "2026-03-01 10:00:00");
    addSync(5, sync + "/Docs/b.txt", "2026-03-01 11:00:00");
    addOffline(2, sync + "/Net/c.txt", "2026-03-01 12:00:00");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    EXPECT_EQ(3, main->activityList()->GetItemCount());
    // Leaving the page and coming back loads it again. A load that added to the rows already held
    // would show 6 rows instead of 3.
    hub->SelectNotebookPage(WxMainDialog::PAGE_HOME);
    hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    EXPECT_EQ(3, main->activityList()->GetItemCount());
    // Newest first; the offline row relative to the sync folder.
    EXPECT_EQ("Net/c.txt", main->activityList()->GetItemText(0, 3).utf8_string());

    ModalDialogRecorder boxes;
    // The answer is queued before the click, because the box opens and is answered while clickLink
    // is still running.
    boxes.answer({wxID_NO});
    clickLink(main, 20020);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Are you sure you want to clear all the entries?", boxes.seen()[0].text);
    EXPECT_EQ("Confirm Change", boxes.seen()[0].caption);
    EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), boxes.seen()[0].buttons);
    EXPECT_EQ(3, main->activityList()->GetItemCount());
    // After a No, both logs must still hold their entries: two in the sync log and one in the
    // offline log.
    EXPECT_EQ(2u, syncRows());
    EXPECT_EQ(1u, offlineRows());

    boxes.answer({wxID_YES});
    clickLink(main, 20020);
    EXPECT_EQ(0, main->activityList()->GetItemCount());
    // An empty list alone would not prove the clearing, as the next reload would bring back
    // entries still stored.
    EXPECT_EQ(0u, syncRows());
    EXPECT_EQ(0u, offlineRows());
}

TEST_F(HomeActivityPages, RowMenusAndADoubleClickedConflictRowSettledWithTheLocalFile) {
    pages.running = true;
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before the window looks for it.
    std::ofstream(sync + "/Docs/report.docx") << "local";
    // The server's copy lies beside the local file, under the same name with the conflict mark and
    // a time put before the extension.
    std::ofstream(sync + "/Docs/report(Conflict_2026-03-01 10-00-00).docx") << "server";
    addSync(1, sync + "/Docs/notes.txt", "2026-03-01 09:00:00");
    FSActivityPtr conflict = addSync(3, sync + "/Docs/report.docx", "2026-03-01 10:00:00", "Conflict");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    ASSERT_EQ(2, main->activityList()->GetItemCount());

    const int conflictRow = rowOfType(3);
    const int downloadRow = rowOfType(1);
    // The menu is handed over to the caller, so the pointer deletes it at the end of the test.
    std::unique_ptr<wxMenu> conflictMenu(main->activityMenu(conflictRow));
    ASSERT_NE(nullptr, conflictMenu);
    EXPECT_EQ((std::vector<std::string>{"Open Location", "Resolve conflict using local file",
                                        "Resolve conflict using server file"}),
              menuLabels(conflictMenu.get()));
    std::unique_ptr<wxMenu> downloadMenu(main->activityMenu(downloadRow));
    EXPECT_EQ((std::vector<std::string>{"Open Location"}), menuLabels(downloadMenu.get()));

    // Cancelled: nothing changes.
    PageConflictRun run;
    // No function is set yet, so the run itself ends the dialog with wxID_CANCEL.
    activate(main, conflictRow);
    EXPECT_EQ(1, run.runs);
    EXPECT_EQ(2, main->activityList()->GetItemCount());

    // Both flags start as the opposite of what is expected below, so the checks fail if the
    // dialog's function never ran.
    bool localChecked = false;
    bool serverChecked = true;
    run.during = [&](WxResolveConflictDialog* dialog) {
        localChecked = dialog->localChoice()->GetValue();
        serverChecked = dialog->serverChoice()->GetValue();
        dialog->EndModal(wxID_OK);
    };
    // The row is looked up afresh. The run count goes on from the cancelled dialog and reaches 2.
    activate(main, rowOfType(3));
    EXPECT_EQ(2, run.runs);
    EXPECT_TRUE(localChecked);
    EXPECT_FALSE(serverChecked);
    // The conflict's own entry went by its item id; the list was reloaded.
    FSActivityList left;
    pages.syncDB()->activityCollectionGet(left, -3);
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(1, left[0]->getType());
    ASSERT_EQ(1, main->activityList()->GetItemCount());
    EXPECT_EQ(sync + "/Docs/notes.txt", main->activityList()->GetItemText(0, 3).utf8_string());
}

TEST_F(HomeActivityPages, OneDirectionFlagServesEveryColumnAndDatesShowWithoutAServerFormat) {
    pages.running = true;
    // The entries go in as b, c, a, an order that neither the dates nor the paths give, so the
    // expected lists cannot come from insertion order.
    addSync(1, sync + "/b.txt", "2026-03-01 10:00:00");
    addSync(2, sync + "/c.txt", "2026-03-01 09:00:00");
    addSync(4, sync + "/a.txt", "2026-03-01 11:00:00");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    wxListCtrl* list = main->activityList();
    // Reads one column from top to bottom out of the control itself, so the checks see what is
    // displayed.
    auto column = [&](int c) {
        std::vector<std::string> cells;
        for (int i = 0; i < list->GetItemCount(); ++i)
            cells.push_back(list->GetItemText(i, c).utf8_string());
        return cells;
    };
    // Sends the event a click on a column header causes; m_col carries the column to sort by.
    auto clickHeader = [&](int c) {
        wxListEvent event(wxEVT_LIST_COL_CLICK, 20018);
        event.SetEventObject(list);
        event.m_col = c;
        list->GetEventHandler()->ProcessEvent(event);
    };
    // Newest first after a load; the engine has no date format yet.
    EXPECT_EQ((std::vector<std::string>{sync + "/a.txt", sync + "/b.txt", sync + "/c.txt"}), column(3));
    // Checks the length and not the exact text: 19 is the length of a full date and time such as
    // "2026-03-01 11:00:00".
    for (const std::string& when : column(0))
        EXPECT_EQ(19u, when.size()) << when;
    EXPECT_EQ((std::vector<std::string>{"Delete", "Download", "Upload"}), column(1));

    // The first click sorts ascending. By path that gives a, b, c, which is also the newest-first
    // order, so nothing appears to move.
    clickHeader(3);
    EXPECT_EQ((std::vector<std::string>{sync + "/a.txt", sync + "/b.txt", sync + "/c.txt"}), column(3));
    // The flag was turned by the click on another column, so this first click on the type column
    // sorts descending. The order follows the type numbers 4, 2, 1 and not the words shown.
    clickHeader(1);
    EXPECT_EQ((std::vector<std::string>{"Delete", "Upload", "Download"}), column(1));
    // The third click turns the flag back to ascending, although the path column was last sorted
    // ascending too. A flag for each column would give c, b, a here.
    clickHeader(3);
    EXPECT_EQ((std::vector<std::string>{sync + "/a.txt", sync + "/b.txt", sync + "/c.txt"}), column(3));
    // Each row's cells moved together.
    EXPECT_EQ((std::vector<std::string>{"Delete", "Download", "Upload"}), column(1));
    // A reload sorts newest first whatever the flag.
    hub->SelectNotebookPage(WxMainDialog::PAGE_HOME);
    hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    EXPECT_EQ((std::vector<std::string>{"Delete", "Download", "Upload"}), column(1));
}

// Sorts and reloads rewrite the list in place when the row count stays and
// leave alone cells that already show their text: after each one, every
// row still shows all five texts and the item data of its own entry, in
// the order asked.
TEST_F(HomeActivityPages, EveryRowShowsItsOwnEntryAfterEachSortAndReload) {
    pages.running = true;
    pages.offlineManager = true;
    pages.dateFormat = "%Y-%m-%d %H:%M";
    // Repeated types, messages and names, so that many cells keep their
    // text from one order to the next.
    addSync(1, sync + "/Docs/b.txt", "2026-03-01 10:00:00");
    addSync(2, sync + "/Docs/d.txt", "2026-03-02 10:00:00", "Uploaded");
    addSync(1, sync + "/Docs/a.txt", "2026-03-03 10:00:00");
    addSync(5, sync + "/Docs/c.txt", "2026-03-04 10:00:00", "Uploaded");
    addOffline(2, sync + "/Photos/e.jpg", "2026-03-05 10:00:00");
    addOffline(1, sync + "/Photos/f.jpg", "2026-02-28 10:00:00");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    wxListCtrl* list = main->activityList();
    // ChangeValue sets the text without sending a change event, so the search starts from the
    // Enter event alone, as when a user confirms the box.
    auto search = [&](const std::string& text) {
        auto* box = dynamic_cast<wxTextCtrl*>(main->FindWindow(20017));
        ASSERT_NE(nullptr, box);
        box->ChangeValue(wxString::FromUTF8(text));
        wxCommandEvent enter(wxEVT_TEXT_ENTER, 20017);
        main->GetEventHandler()->ProcessEvent(enter);
    };

    // One action with the row count and order it must leave behind. The action runs first, then
    // the whole list is checked.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::size_t rows;
        int column; // the order the rows must be in
        bool ascending;
    };
    // The steps build on each other: each starts from the order the one before left. "same again"
    // asks for an order already in place, and the search takes the list from 6 rows to the 4 under
    // Docs and back, so rows are also removed and added. The lower-case "docs/" must match
    // "/Docs/".
    const Step steps[] = {
        {"load", [] {}, 6, 0, false},
        {"path up", [&] { main->SortItems(3, true); }, 6, 3, true},
        {"path down", [&] { main->SortItems(3, false); }, 6, 3, false},
        {"type up", [&] { main->SortItems(1, true); }, 6, 1, true},
        {"name down", [&] { main->SortItems(4, false); }, 6, 4, false},
        {"message up", [&] { main->SortItems(2, true); }, 6, 2, true},
        {"same again", [&] { main->SortItems(2, true); }, 6, 2, true},
        {"date up", [&] { main->SortItems(0, true); }, 6, 0, true},
        {"reload", [&] { hub->SelectNotebookPage(WxMainDialog::PAGE_HOME);
                         hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY); }, 6, 0, false},
        {"search", [&] { search("docs/"); }, 4, 0, false},
        {"search cleared", [&] { search(""); }, 6, 0, false},
        {"path up again", [&] { main->SortItems(3, true); }, 6, 3, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const FSActivityList& rows = WxMainDialog::activityRows();
        // Fatal, because the loop below indexes both the entries and the control by the same
        // number.
        ASSERT_EQ(step.rows, rows.size());
        ASSERT_EQ(static_cast<int>(rows.size()), list->GetItemCount());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            const FSActivity& a = *rows[i];
            const long row = static_cast<long>(i);
            // The expected texts come from the same ActivityRowTexts functions for the entry at
            // this position. What is tested is that the cell belongs to its entry, not how a date
            // is formatted.
            EXPECT_EQ(ActivityRowTexts::whenText(a.getDate(), pages.dateFormat), list->GetItemText(row, 0).utf8_string());
            EXPECT_EQ(ActivityRowTexts::whatText(a.getType()), list->GetItemText(row, 1).utf8_string());
            EXPECT_EQ(a.getMessage(), list->GetItemText(row, 2).utf8_string());
            EXPECT_EQ(a.getFullPath(), list->GetItemText(row, 3).utf8_string());
            EXPECT_EQ(a.getFriendlyName(), list->GetItemText(row, 4).utf8_string());
            // The item data is the entry's present position, not a lasting id, so a sort that
            // moves entries has to leave it equal to the row number again.
            EXPECT_EQ(static_cast<wxUIntPtr>(i), list->GetItemData(row));
            // The first row has no row above it to be compared with.
            if (i == 0)
                continue;
            const FSActivity& before = *rows[i - 1];
            std::pair<std::string, std::string> keys;
            switch (step.column) {
            case 0:
                // Equal neighbours pass in both directions, here and for the other columns; the
                // order among equal keys is left open.
                EXPECT_TRUE(step.ascending ? before.getDate() <= a.getDate() : before.getDate() >= a.getDate());
                // This continues the loop over the rows, past the text comparison after the
                // switch, for which no keys were filled in.
                continue;
            case 1:
                EXPECT_TRUE(step.ascending ? before.getType() <= a.getType() : before.getType() >= a.getType());
                continue;
            case 2:
                keys = {before.getMessage(), a.getMessage()};
                break;
            case 3:
                keys = {before.getFullPath(), a.getFullPath()};
                break;
            // Stands for column 4, the one sorted column not named above.
            default:
                keys = {before.getFriendlyName(), a.getFriendlyName()};
                break;
            }
            EXPECT_TRUE(step.ascending ? keys.first <= keys.second : keys.first >= keys.second)
                << keys.first << " / " << keys.second;
        }
    }
}

TEST_F(HomeActivityPages, ExportWritesTheListedRowsAndSaysWhere) {
    pages.running = true;
    // The format contains a comma, so a date written with it would split into two fields if it
    // were not quoted.
    pages.dateFormat = "%b %d, %Y %h:%M %A";
    // Commas in both path and message and quotes in the message: the characters that break a line
    // of comma-separated values.
    addSync(2, sync + "/Docs/a, b.txt", "2026-03-01 10:00:00", "Uploaded \"a, b\"");
    // A path that starts with an equals sign would be taken as a formula by a spreadsheet, so the
    // export has to put an apostrophe before it.
    addSync(5, "=cmd", "2026-03-01 11:00:00", "Failed");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);

    const std::string path = pages.folder() + "/exported.csv";
    ModalDialogRecorder boxes;
    boxes.answer({wxID_OK, path});
    clickLink(main, 20021);
    // First the file chooser, answered with the path, then the box that reports where the export
    // went.
    ASSERT_EQ(2u, boxes.seen().size());
    EXPECT_EQ("file", boxes.seen()[0].kind);
    EXPECT_EQ("Choose Export Path", boxes.seen()[0].text);
    EXPECT_EQ("Activity exported to " + path, boxes.seen()[1].text);
    EXPECT_EQ("Export Complete", boxes.seen()[1].caption);

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One line for each entry and no heading line.
    ASSERT_EQ(2u, lines.size());
    // Newest first, as listed; every field quoted, the formula guarded.
    EXPECT_NE(std::string::npos, lines[0].find(",\"5\",\"'=cmd\",\"Failed\""));
    // Quotes inside a field are doubled, so Uploaded "a, b" ends in three quotes: two for the last
    // inner one and one that closes the field.
    EXPECT_NE(std::string::npos, lines[1].find(",\"2\",\"" + sync + "/Docs/a, b.txt\",\"Uploaded \"\"a, b\"\"\""));
    // The searches above start at the comma after the first field, so the opening quote of the
    // line is checked separately.
    EXPECT_EQ('"', lines[0].front());
}

TEST_F(HomeActivityPages, PauseWithActiveHoursSetShowsOnlyTheWarningBox) {
    signIn("0");
    pages.running = true;
    pages.timeActive.push_back(std::make_shared<RecordMap>(RecordMap{{"timeactivecontrolsset", "1"}}));
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    // Forgets the calls made while the window opened, so those found below can come only from the
    // click.
    pages.clearCalls();
    ModalDialogRecorder boxes;
    clickButton(main, 10001);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Time Active Controls are enabled. \n Please disable the same and then Start/Pause Sync.",
              boxes.seen()[0].text);
    EXPECT_EQ("Warning", boxes.seen()[0].caption);
    EXPECT_EQ(static_cast<long>(wxICON_WARNING), boxes.seen()[0].icon);
    // The warning replaces the action: the switch is not stored, the engine is not shut down and
    // the button keeps its label.
    EXPECT_FALSE(pages.called("setSettings"));
    EXPECT_FALSE(pages.called("shutdown:true"));
    EXPECT_EQ("Pause", labelOf(main->pauseButton()));
}

TEST_F(HomeActivityPages, PauseAndStartActOnTheStoredSwitchTheButtonShows) {
    struct Step {
        const char* name;
        bool workerRunning;
        std::string stored;
        std::string label;
        std::string storedAfter;
        std::string labelAfter;
        // Whether shutdown:true must be among the engine's calls: it is for both pauses and not
        // for a start.
        bool shutdownFirst;
    };
    // The window is shared by the steps, but stored and workerRunning are set anew for each. The
    // last step has to end paused, because the checks after the loop read the page in that state.
    const Step steps[] = {
        {"pause a running sync", true, "0", "Pause", "1", "Start", true},
        {"start a paused sync", false, "1", "Start", "0", "Pause", false},
        // The worker stopped without the switch (refused credentials): the
        // button reads "Pause" and pauses; it never starts sync.
        {"pause a stopped worker", false, "0", "Pause", "1", "Start", true},
    };
    signIn("0");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        pages.settings.front()->set("disablesync", s.stored);
        pages.running = s.workerRunning;
        // The record was changed behind the window's back, so the button has to be refreshed
        // before its label is compared.
        main->refreshStats();
        EXPECT_EQ(s.label, labelOf(main->pauseButton()));
        pages.clearCalls();
        clickButton(main, 10001);
        EXPECT_EQ(s.storedAfter, pages.settings.front()->get("disablesync"));
        EXPECT_TRUE(pages.called("setSettings"));
        EXPECT_EQ(s.shutdownFirst, pages.called("shutdown:true"));
        EXPECT_EQ(s.labelAfter, labelOf(main->pauseButton()));
    }
    // Paused now: the page says so.
    EXPECT_EQ("Sync is Disabled", labelOf(main->statusText()));
    // With sync switched off, a manual sync must not be offered either.
    EXPECT_FALSE(main->syncNowButton()->IsEnabled());
    EXPECT_EQ("WARNING: Sync is disabled, nothing will be synced", labelOf(main->warningLine()));
}

TEST_F(HomeActivityPages, SyncNowPostsTheNoticeAndAsksTheEngineForBothKindsOfSync) {
    signIn("0");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    pages.clearCalls();
    // Opening the window already put an event into seen, so the notice is looked for at the index
    // after those recorded so far.
    const std::size_t before = seen.size();
    clickButton(main, 10002);
    // The notice travels through the event queue and is not there yet when the click returns.
    ASSERT_TRUE(waitForSeen(before + 1));
    EXPECT_EQ(SHOW_NOTIFICATION, seen[before].number);
    EXPECT_EQ("Manual Sync Queued...", seen[before].text);
    EXPECT_EQ(0, seen[before].value);
    EXPECT_TRUE(pages.called("checkForFSChanges"));
    EXPECT_TRUE(pages.called("runAllOfflineJobs"));
}

TEST_F(HomeActivityPages, TheViewLinksShowErrorsAndSkippedOnTheActivityPage) {
    signIn("0");
    pages.running = false;
    pages.offlineManager = true;
    addSync(1, sync + "/Docs/a.txt", "2026-03-01 10:00:00");
    // Three errors here and two in the offline log make the 5 expected below; the finished
    // download of type 1 counts for neither number.
    for (int type : {3, 5, 6})
        addSync(type, sync + "/Docs/e" + std::to_string(type), "2026-03-01 10:00:00");
    for (int type : {3, 5})
        addOffline(type, sync + "/Net/e" + std::to_string(type), "2026-03-01 10:00:00");
    // One skipped entry in each log, which makes the 2 expected for the skipped count.
    addSync(7, sync + "/Docs/~lock", "2026-03-01 10:00:00");
    addOffline(10, sync + "/stray.txt", "2026-03-01 10:00:00");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    // The counts read both logs while sync is paused.
    EXPECT_EQ("5", main->homeTexts().errorsCount);
    EXPECT_EQ("2", main->homeTexts().skippedCount);

    // The link has to do three things: turn to the Activity page, set the filter and load the
    // matching rows of both logs.
    clickLink(main, 10015);
    EXPECT_EQ(WxMainDialog::PAGE_ACTIVITY, main->pageBook()->GetSelection());
    EXPECT_EQ(ActivityFilter::ERRORS, main->activityFilter()->GetSelection());
    EXPECT_EQ(5, main->activityList()->GetItemCount());
    // The Activity page is already in front now, so the filter and the list have to change without
    // a page change.
    clickLink(main, 10019);
    EXPECT_EQ(ActivityFilter::SKIPPED_ALL, main->activityFilter()->GetSelection());
    EXPECT_EQ(2, main->activityList()->GetItemCount());
    EXPECT_FALSE(main->ignoredCountLabel()->IsShown());
}

TEST_F(HomeActivityPages, PicturesInTheDataFolderReplaceTheDefaults) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    auto writePng = [&](const std::string& name, int width, int height) {
        wxImage image(width, height);
        image.SetRGB(wxRect(0, 0, width, height), 200, 40, 40);
        ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(pages.getDataDirectory() + "/" + name), wxBITMAP_TYPE_PNG));
    };
    // The two sizes share no number, so pictures put in each other's place would be noticed.
    writePng("login.png", 41, 17);
    writePng("profile.png", 23, 29);
    // Not signed in: the defaults stay.
    postAndWait(SETTINGS_CHANGED, "", 0);
    EXPECT_NE(41, main->loginPicture()->GetBitmap().GetWidth());
    // Signing in only edits the record; the window takes up the pictures when the next
    // SETTINGS_CHANGED is handled.
    signIn("0");
    postAndWait(SETTINGS_CHANGED, "", 0);
    EXPECT_EQ(wxSize(41, 17), main->loginPicture()->GetBitmap().GetSize());
    EXPECT_EQ(wxSize(23, 29), main->profilePicture()->GetBitmap().GetSize());
}

TEST_F(HomeActivityPages, ScreenshotsOfBothPagesWithRealisticData) {
    signIn("0");
    pages.running = true;
    pages.offlineManager = true;
    pages.uploadBW = 512;
    pages.dateFormat = "%b %d, %Y %h:%M %A";
    pages.serverStatus.push_back(
        std::make_shared<RecordMap>(RecordMap{{"storageusage", "3.42 GB"}, {"sizelimit", "50 GB"}}));
    // One job lies inside the sync folder and one outside it. FOAddJobRecord is handed their
    // addresses, and both objects live until the test ends.
    FOOfflineJobData network("/EXTERNAL/Projects", sync + "/Projects", 0, true, "realtime", "", "", false, false);
    FOOfflineJobData backup("/alice/Backup", "/home/alice/Pictures", 1, true, "daily", "", "", false, false);
    pages.offlineDB()->FOAddJobRecord(&network);
    pages.offlineDB()->FOAddJobRecord(&backup);
    addSync(1, sync + "/Docs/Quarterly report.docx", "2026-03-02 09:14:00", "Downloaded");
    addSync(2, sync + "/Docs/Budget 2026.xlsx", "2026-03-02 09:20:00", "Uploaded");
    addSync(3, sync + "/Docs/Meeting notes.txt", "2026-03-02 10:02:00", "Conflict copy made");
    addSync(4, sync + "/Docs/old draft.docx", "2026-03-02 10:30:00", "Deleted on the server");
    addSync(5, sync + "/Docs/a?b.txt", "2026-03-02 11:00:00", "ZELK-50021-Bad characters in file name");
    addOffline(2, sync + "/Projects/plan.pdf", "2026-03-02 11:30:00");
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(pumpUntil([&] { return main->IsShownOnScreen(); }));
    main->showNotification("Manual Sync Queued...");
    // A transfer started and stopped again leaves the page as it looks after a finished one.
    main->startTransit("Budget 2026.xlsx", 1);
    main->stopTransit("Budget 2026.xlsx", 0);
    pumpUntil([&] { return main->pageBook()->GetPage(0)->IsShownOnScreen(); });
    EXPECT_FALSE(snapWhenDrawn(main, "main-window-home-page", main->pageBook()->GetPage(0)).empty());

    hub->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    // Five entries from the sync log and one from the offline log.
    ASSERT_EQ(6, main->activityList()->GetItemCount());
    const int bad = rowOfType(5);
    // This marks the row for the picture. The selection event is sent by hand below, so filling
    // the details does not depend on the toolkit sending one.
    main->activityList()->SetItemState(bad, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, 20018);
    selected.SetEventObject(main->activityList());
    selected.m_itemIndex = bad;
    main->activityList()->GetEventHandler()->ProcessEvent(selected);
    // The phrase is not part of the stored message, so finding it shows that the details add a
    // longer explanation to the entry's own text.
    EXPECT_NE(std::string::npos, main->activityDetails()->GetValue().utf8_string().find("6) Files that are in use"));
    // The "When" column shows the whole time of every row.
    for (int row = 0; row < main->activityList()->GetItemCount(); ++row) {
        const wxString when = main->activityList()->GetItemText(row, 0);
        // The column must be more than 8 pixels wider than the text, which leaves room for the
        // cell's margins.
        EXPECT_GT(main->activityList()->GetColumnWidth(0), main->activityList()->GetTextExtent(when).GetWidth() + 8)
            << when;
    }
    // A lower limit that holds however short the dates come out.
    EXPECT_GE(main->activityList()->GetColumnWidth(0), 120);
    pumpUntil([&] { return main->pageBook()->GetPage(1)->IsShownOnScreen(); });
    EXPECT_FALSE(snapWhenDrawn(main, "main-window-activity-page", main->pageBook()->GetPage(1)).empty());
}

} // namespace

