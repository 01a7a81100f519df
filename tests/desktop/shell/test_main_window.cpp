// The main window: how the hub opens it, the progress lines and the Recent
// Log it keeps for the engine's events, its pages, its close box, and the
// program's exit while an advanced-settings dialog runs from it.
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "JobDialogTestSupport.h"
#include "HubWindows.h"
#include "WindowTestSupport.h"
#include "WxMainDialog.h"

#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbook.h>
#include <wx/tooltip.h>

#include <functional>
#include <thread>

using namespace Orvane::Sync;

namespace {

// Destroying a top-level window is deferred in wxWidgets, so a closed one can stay in the list for
// a while. Skipping those being deleted lets the count drop as soon as destruction has begun.
int countMainWindows() {
    int n = 0;
    for (wxWindow* w : wxTopLevelWindows)
        n += dynamic_cast<WxMainDialog*>(w) != nullptr && !w->IsBeingDeleted();
    return n;
}

std::string labelOf(wxStaticText* label) { return label->GetLabel().utf8_string(); }

// A window without a tool tip gives an empty string, so callers can compare the result without a
// null check.
std::string tipOf(wxWindow* window) {
    wxToolTip* tip = window->GetToolTip();
    return tip ? tip->GetTip().utf8_string() : std::string();
}

// The pane's lines; the test runs without time stamps on log lines.
std::vector<std::string> logLines(WxMainDialog* main) {
    std::vector<std::string> lines;
    wxString text = main->recentLog()->GetValue();
    // The '\0' turns off wxSplit's escape character; with the default, a backslash in a log line
    // would be taken as an escape. The empty piece after the final newline is dropped.
    for (const wxString& line : wxSplit(text, '\n', '\0'))
        if (!line.empty())
            lines.push_back(line.utf8_string());
    return lines;
}

// Log lines without time stamps while it lives.
class NoLogTimestamps {
public:
    // The time stamp format is global to wxLog, so the old one is saved here and put back by the
    // destructor for the tests that follow.
    NoLogTimestamps() : m_old(wxLog::GetTimestamp()) { wxLog::DisableTimestamp(); }
    ~NoLogTimestamps() { wxLog::SetTimestamp(m_old); }

private:
    wxString m_old;
};

// Fixture with a server URL set on the engine, which is what makes the hub open the main window; a
// test that clears it gets the login window instead. Events are observed from the start, because
// the tests post them and read them back from seen.
class MainWindowTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        engine.serverURL = "http://127.0.0.1:9";
        observe();
    }
    // Opens the window through the posted event, the way a show request reaches the hub, and
    // returns what the application holds afterwards. That is null if the hub refused, so callers
    // assert on it; a second call returns the existing window.
    WxMainDialog* openMain() {
        postAndWait(SHOW_MAIN_DIALOG, "", 0);
        return app().m_mainDialog;
    }
    // Lives as long as the fixture, because the tests compare whole log lines and a time stamp
    // would break every match.
    NoLogTimestamps m_noTimestamps;
};

// Both ways in, the posted event and the direct call, must end at the login window while no server
// is set. The hub is hidden in between so that the second check proves the second call.
TEST_F(MainWindowTest, ShowRequestWithoutAccountShowsTheLoginWindowAndMakesNoMainWindow) {
    engine.serverURL.clear();
    ASSERT_FALSE(hub->IsShown());
    postAndWait(SHOW_MAIN_DIALOG, "", 0);
    EXPECT_TRUE(hub->IsShown());
    EXPECT_EQ(nullptr, app().m_mainDialog);
    EXPECT_EQ(0, countMainWindows());
    // The tray's Settings entry calls the same opener.
    hub->Hide();
    hub->OnMainDialog();
    EXPECT_TRUE(hub->IsShown());
    EXPECT_EQ(nullptr, app().m_mainDialog);
}

// Moves the window away from its fresh state, to the Help page and minimised, before asking for it
// again. The second request must restore that same window and return it to page 0.
TEST_F(MainWindowTest, ShowRequestTwiceKeepsOneWindowAndSelectsHome) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    EXPECT_EQ("Settings", main->GetTitle());
    ASSERT_TRUE(pumpUntil([&] { return main->IsShownOnScreen(); }));
    EXPECT_EQ(0, main->pageBook()->GetSelection());
    main->SelectNotebookPage(WxMainDialog::PAGE_HELP);
    EXPECT_EQ(3, main->pageBook()->GetSelection());
    main->Iconize(true);
    // The result is not asserted, so the test goes on even if the window is not reported as
    // minimised within the limit.
    pumpUntil([&] { return main->IsIconized(); }, 5000);
    EXPECT_EQ(main, openMain());
    EXPECT_EQ(1, countMainWindows());
    EXPECT_EQ(0, main->pageBook()->GetSelection());
    EXPECT_TRUE(main->IsShown());
    EXPECT_TRUE(pumpUntil([&] { return !main->IsIconized(); }));
    EXPECT_FALSE(hub->IsShown());
}

TEST_F(MainWindowTest, TheTraySettingsEntryOpensTheMainWindow) {
    // The tray's Settings item calls exactly this.
    hub->OnMainDialog();
    ASSERT_NE(nullptr, app().m_mainDialog);
    EXPECT_TRUE(app().m_mainDialog->IsShown());
    EXPECT_EQ(1, countMainWindows());
    hub->OnMainDialog();
    EXPECT_EQ(1, countMainWindows());
}

// The scan starts when there is no main window to receive it. On opening, the gauge already has
// the range 250, but the line reads "Idle" and the gauge stays hidden until the first update
// arrives.
TEST_F(MainWindowTest, AScanRunningBeforeTheFirstOpeningIsPickedUp) {
    const std::string start = "Scanning Documents";
    postAndWait(START_RT, start, 250);
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(250, main->scanGauge()->GetRange());
    EXPECT_FALSE(main->scanGauge()->IsShown());
    EXPECT_EQ("Idle", labelOf(main->scanLabel()));
    EXPECT_EQ("Idle", labelOf(main->jobLabel()));

    // Three engine threads, one after the other.
    const std::size_t before = seen.size();
    for (int value = 1; value <= 3; ++value) {
        // Joining each thread before starting the next fixes the order of the posts, so the events
        // can be checked as 1, 2, 3. The posts come from other threads, while the window is
        // updated on this one as waitForSeen lets events through.
        std::thread poster([value] { uiPostEvent(UPDATE_RT, "not shown", value, false); });
        poster.join();
    }
    ASSERT_TRUE(waitForSeen(before + 3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(UPDATE_RT, seen[before + i].number);
        EXPECT_EQ(i + 1, seen[before + i].value);
    }
    EXPECT_TRUE(main->scanGauge()->IsShown());
    EXPECT_EQ(3, main->scanGauge()->GetValue());
    // The line is built from the start event's text, and the update's own text is not used. At 28
    // characters it is short enough for label and tool tip to be the same.
    EXPECT_EQ(start + " : 3 / 250", labelOf(main->scanLabel()));
    EXPECT_EQ(start + " : 3 / 250", tipOf(main->scanLabel()));
}

// Labels are cut to 32 bytes plus "...", while the tool tip keeps the full line. The size
// assertions guard the two sample texts, since the cases depend on one being over the limit and
// one exactly on it.
TEST_F(MainWindowTest, ProgressLinesShowShortLabelsAndTheWholeLineInTheToolTip) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    const std::string text40 = "Checking Server for changes: Team Folder";
    ASSERT_EQ(40u, text40.size());
    const std::string text32 = "Checking Server for new changes!";
    ASSERT_EQ(32u, text32.size());
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string scanLabel;
        std::string scanTip;
        bool scanShown;
        std::string jobLabel;
        bool jobShown;
    };
    // Every step builds on the state left by the one before, so order matters. The update after a
    // start makes a line of 32 + 9 = 41 bytes, which is cut even though the start text alone
    // fitted. Stopping forgets text and range, hence "7 / 0" next. A job label is what follows the
    // colon, leading space included, so a name without a colon gives an empty label. Scan and job
    // lines do not disturb each other.
    const Step steps[] = {
        {"start with 40 bytes", [&] { main->startRT(text40, 20); }, text40.substr(0, 32) + "...", text40, true,
         "Idle", false},
        {"start with 32 bytes", [&] { main->startRT(text32, 20); }, text32, text32, true, "Idle", false},
        {"update after a start", [&] { main->updateRT("ignored", 7); }, "Checking Server for new changes!...",
         text32 + " : 7 / 20", true, "Idle", false},
        {"stop", [&] { main->stopRT(); }, "Idle", "Idle", false, "Idle", false},
        {"update after a stop", [&] { main->updateRT("ignored", 7); }, "7 / 0", "7 / 0", true, "Idle", false},
        {"pulse after a stop", [&] { main->pulseRT("Docs/a.txt"); }, "Docs/a.txt", "Docs/a.txt", true, "Idle",
         false},
        {"job start drops the prefix", [&] { main->startProgress("Offline Job: Backup", 10); }, "Docs/a.txt",
         "Docs/a.txt", true, " Backup", true},
        {"job update", [&] { main->updateProgress("ignored", 4); }, "Docs/a.txt", "Docs/a.txt", true,
         " Backup  4 / 10", true},
        {"job pulse", [&] { main->pulseProgress("photo.jpg"); }, "Docs/a.txt", "Docs/a.txt", true,
         " Backup  photo.jpg", true},
        {"job stop", [&] { main->stopProgress(); }, "Docs/a.txt", "Docs/a.txt", true, "Idle", false},
        {"job start without a colon", [&] { main->startProgress("Backup", 10); }, "Docs/a.txt", "Docs/a.txt",
         true, "", true},
    };
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(s.scanLabel, labelOf(main->scanLabel())) << s.name;
        EXPECT_EQ(s.scanTip, tipOf(main->scanLabel())) << s.name;
        EXPECT_EQ(s.scanShown, main->scanGauge()->IsShown()) << s.name;
        EXPECT_EQ(s.jobLabel, labelOf(main->jobLabel())) << s.name;
        EXPECT_EQ(s.jobShown, main->jobGauge()->IsShown()) << s.name;
    }
    // An update with an empty text still moves the gauge.
    main->startRT("scan", 20);
    main->updateRT("", 7);
    EXPECT_EQ(7, main->scanGauge()->GetValue());
}

TEST_F(MainWindowTest, TransferAndNoticeLinesReachTheRecentLogWhichIsTheToolkitsLogTarget) {
    // Stands in as the log target in force before the window opens, so the test can tell that the
    // window takes over and later gives back this very object. The target it displaces is kept in
    // outer.
    wxLogBuffer* before = new wxLogBuffer;
    wxLog* outer = wxLog::SetActiveTarget(before);
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    EXPECT_NE(before, wxLog::GetActiveTarget());

    // For a start, 1 means upload and 0 download; for a stop, 0 is completed, 1 a failed upload, 2
    // a failed download, and 4 a pass summary that writes no line. The notification with value 1
    // leaves no line either, so ten messages give eight lines. The "%" in some texts must come out
    // unchanged and not be read as a format.
    postAndWait(START_TRANSIT, "Zürich 100%.txt", 1);
    postAndWait(START_TRANSIT, "b.txt", 0);
    postAndWait(STOP_TRANSIT, "Zürich 100%.txt", 0);
    postAndWait(STOP_TRANSIT, "c.txt", 1);
    postAndWait(STOP_TRANSIT, "d.txt", 2);
    postAndWait(STOP_TRANSIT, "Pass: 3 files", 4);
    postAndWait(SHOW_NOTIFICATION, "Upload failed: 50% done", 2);
    postAndWait(SHOW_NOTIFICATION, "share link copied", 1);
    postAndWait(SHOW_NOTIFICATION_RECENTLOGSWINDOW, "recent line", 0);
    wxLogMessage("from elsewhere in the program");
    const std::vector<std::string> expected = {
        "Uploading : Zürich 100%.txt", "Downloading : b.txt",         "Completed : Zürich 100%.txt",
        "Uploading failed for : c.txt", "Downloading failed for : d.txt", "Upload failed: 50% done",
        "recent line",                 "from elsewhere in the program"};
    EXPECT_EQ(expected, logLines(main));

    // The close box hides it; reopened, it is the same window with the
    // same log, which went on taking lines while hidden.
    main->Close();
    ASSERT_TRUE(pumpUntil([&] { return !main->IsShown(); }));
    EXPECT_EQ(main, app().m_mainDialog);
    postAndWait(SHOW_NOTIFICATION_RECENTLOGSWINDOW, "while hidden", 0);
    EXPECT_EQ(main, openMain());
    EXPECT_EQ(1, countMainWindows());
    std::vector<std::string> more = expected;
    more.push_back("while hidden");
    EXPECT_EQ(more, logLines(main));
    EXPECT_FALSE(main->scanGauge()->IsShown());

    // Destroyed, it gives the log target back.
    app().m_exiting = true;
    main->Close(true);
    app().m_mainDialog = nullptr;
    ASSERT_TRUE(pumpUntil([] { return countMainWindows() == 0; }));
    app().m_exiting = false;
    EXPECT_EQ(before, wxLog::GetActiveTarget());
    // The outer target goes back in before the buffer is deleted; the other way round, wxLog would
    // hold a pointer to freed memory.
    wxLog::SetActiveTarget(outer);
    delete before;
}

// Pins the limit from both sides: 23999 letters and a newline make exactly 24000 characters and
// are kept, while one more character empties the pane at the next written line.
TEST_F(MainWindowTest, TheRecentLogIsEmptiedAbove24000Characters) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    // 24000 characters, the last one ending the line.
    const wxString full = wxString(wxT('x'), 23999) + "\n";
    main->recentLog()->SetValue(full);
    main->showNotification("kept");
    EXPECT_TRUE(main->recentLog()->GetValue().StartsWith(full));
    EXPECT_EQ("kept", logLines(main).back());

    main->recentLog()->SetValue(full + "x");
    main->startTransit("a.txt", 1);
    // Clearing leaves a notice of its own, and the line that triggered it comes after that notice,
    // so it is not lost.
    EXPECT_EQ((std::vector<std::string>{"Clearing log as log size exceeded max...", "Uploading : a.txt"}),
              logLines(main));

    // A pass summary writes nothing, and does not clear either.
    main->recentLog()->SetValue(full + "x");
    main->stopTransit("Pass: 3 files", 4);
    EXPECT_EQ(full + "x", main->recentLog()->GetValue());

    // The Clear link and a settings change empty it without a line.
    wxHyperlinkEvent click(main, 10017, wxEmptyString);
    main->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(main->recentLog()->IsEmpty());
    main->showNotification("line");
    postAndWait(SETTINGS_CHANGED, "", 0);
    EXPECT_TRUE(main->recentLog()->IsEmpty());
}

// The refresh counts are running totals for the window's lifetime. Activity goes to 1 on the first
// step and to 2 when it is selected again at the end; Settings goes to 1 on the third step; Home
// and Help stay at 0.
TEST_F(MainWindowTest, ActivityAndSettingsRunTheirRefreshHomeAndHelpNone) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(pumpUntil([&] { return main->IsShownOnScreen(); }));
    struct Step {
        int page;
        const char* screenshot;
        int activity;
        int settings;
    };
    const Step steps[] = {
        {1, "main-window-activity", 1, 0},
        {0, "main-window-home", 1, 0},
        {2, "main-window-settings", 1, 1},
        {3, "main-window-help", 1, 1},
        {1, nullptr, 2, 1},
    };
    for (const auto& s : steps) {
        // Through the hub, as the show-UI request and the tray do.
        hub->SelectNotebookPage(s.page);
        EXPECT_EQ(s.page, main->pageBook()->GetSelection()) << s.page;
        EXPECT_EQ(s.activity, main->pageRefreshes(WxMainDialog::PAGE_ACTIVITY)) << s.page;
        EXPECT_EQ(s.settings, main->pageRefreshes(WxMainDialog::PAGE_SETTINGS)) << s.page;
        EXPECT_EQ(0, main->pageRefreshes(WxMainDialog::PAGE_HOME)) << s.page;
        EXPECT_EQ(0, main->pageRefreshes(WxMainDialog::PAGE_HELP)) << s.page;
        // The last step has no screenshot, since it returns to the Activity page to check its
        // second refresh.
        if (s.screenshot) {
            // The Home page is given a running scan, a running job and some log lines first, so
            // that its picture shows both gauges in use.
            if (s.page == 0) {
                main->startRT("Checking Server for changes", 20);
                main->updateRT("", 7);
                main->startProgress("Offline Job: Backup Photos", 10);
                main->pulseProgress("IMG_0042.jpg");
                main->startTransit("report.docx", 1);
                main->stopTransit("report.docx", 0);
                main->showNotification("Sync folder is up to date");
                pumpUntil([&] { return main->scanGauge()->IsShownOnScreen() && main->jobGauge()->IsShownOnScreen(); });
            }
            pumpUntil([&] { return main->pageBook()->GetPage(s.page)->IsShownOnScreen(); });
            EXPECT_FALSE(snapWhenDrawn(main, s.screenshot).empty()) << s.screenshot;
        }
    }
}

// Lets an advanced-settings dialog run its modal loop for real and calls
// the test's function once the loop runs.
class AdvancedRunHook : public wxModalDialogHook {
public:
    explicit AdvancedRunHook(std::function<void(WxAdvancedSettingsDialog*)> onRun) : m_onRun(std::move(onRun)) {
        Register();
    }
    ~AdvancedRunHook() override { Unregister(); }
    int runs = 0;

protected:
    // wxWidgets calls this before a modal dialog is shown. Returning wxID_NONE lets the dialog
    // run; another value would become ShowModal's result without showing it. Dialogs of other
    // types pass through uncounted.
    int Enter(wxDialog* dialog) override {
        if (auto* advanced = dynamic_cast<WxAdvancedSettingsDialog*>(dialog)) {
            ++runs;
            // Deferred with CallAfter because the modal loop has not started yet; the call is
            // handled once that loop processes events. It captures this, so the hook must outlive
            // the dialog's run.
            wxTheApp->CallAfter([this, advanced] { m_onRun(advanced); });
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    std::function<void(WxAdvancedSettingsDialog*)> m_onRun;
};

// Asks the program to exit from inside the dialog's modal loop, the awkward moment because
// runAdvancedSettings is still on the stack and returns into the main window. The checks after it
// run only if the exit ended the dialog.
TEST_F(MainWindowTest, ExitWhileAnAdvancedSettingsDialogRunsClosesItFirst) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    bool heldWhileRunning = false;
    AdvancedRunHook hook([&](WxAdvancedSettingsDialog* dialog) {
        // Compared inside the run, because the main window is expected to hold the dialog just as
        // long as the run lasts.
        heldWhileRunning = main->openAdvancedDialog() == dialog;
        app().ProcessExit();
    });
    main->runAdvancedSettings(3);
    EXPECT_EQ(1, hook.runs);
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_EQ(nullptr, app().m_mainDialog);
    // The main window went once the run had returned, the hub with it.
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
    // The hub was destroyed along with the other top-level windows, so the fixture must not keep a
    // pointer to it.
    hub = nullptr;
}

// The counterpart without an exit: the dialog ends normally, the main window lets go of it and
// itself stays open as the only one.
TEST_F(MainWindowTest, AnAdvancedSettingsRunEndsWithoutExit) {
    WxMainDialog* main = openMain();
    ASSERT_NE(nullptr, main);
    AdvancedRunHook hook([](WxAdvancedSettingsDialog* dialog) { dialog->EndModal(wxID_OK); });
    main->runAdvancedSettings(0);
    EXPECT_EQ(nullptr, main->openAdvancedDialog());
    EXPECT_EQ(main, app().m_mainDialog);
    EXPECT_EQ(1, countMainWindows());
}

} // namespace
