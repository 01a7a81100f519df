// The conflict dialog, opened by the hub for engine event 19 and run for
// real: what it shows, its choices, the open actions, and both resolutions
// on disk and in the activity logs of the engine's databases.
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "JobDialogTestSupport.h"
#include "WindowTestSupport.h"
#include "WxResolveConflictDialog.h"
#include "common/TextFiles.h"

#include <Poco/File.h>

#include <wx/display.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>

#include <utime.h>

using namespace Orvane::Sync;

namespace {

// Answers message boxes as the recorder does, and lets each conflict
// dialog run its modal loop for real, calling the test's function once
// the loop runs; keeps how each run ended, and the size each dialog asked
// for (read as its run begins, before the window manager has had it: the
// size on screen is the window manager's to give).
class ConflictRun : public ModalDialogRecorder {
public:
    // Called from inside the dialog's own modal loop. Left empty, the run is simply cancelled as
    // soon as it starts.
    std::function<void(WxResolveConflictDialog*)> during;
    // Return codes in the order the runs ended. A run that the test's function leaves open is
    // recorded as wxID_CANCEL too, so that value alone does not prove a cancel by the dialog.
    std::vector<int> endings;
    std::vector<std::string> titles;
    std::vector<wxSize> requested;
    int runs = 0;

protected:
    // Sorts dialogs by type. Conflict dialogs are noted and then run for real, while any other
    // dialog goes to the base recorder. That is how a confirmation box opened from within a
    // conflict run still gets its queued answer.
    int Enter(wxDialog* dialog) override {
        if (auto* conflict = dynamic_cast<WxResolveConflictDialog*>(dialog)) {
            ++runs;
            titles.push_back(conflict->GetTitle().utf8_string());
            requested.push_back(conflict->GetSize());
            // The loop has not started yet here, so a direct call would find IsModal() false and
            // EndModal() unusable. CallAfter queues the work until the loop handles events. The
            // lambda holds raw pointers, so both this object and the dialog must live until the
            // run has ended.
            wxTheApp->CallAfter([this, conflict] {
                if (during)
                    during(conflict);
                // Never leave a run open, whatever the test did.
                if (conflict->IsModal())
                    conflict->EndModal(wxID_CANCEL);
            });
            // For wxModalDialogHook, wxID_NONE means "no answer from here", so ShowModal carries
            // on. Any other value would be returned to the caller without showing the dialog.
            return wxID_NONE;
        }
        return ModalDialogRecorder::Enter(dialog);
    }
    // The hook is called here once a modal run has ended, when the code given to EndModal can be
    // read from the dialog. Dialogs of other types leave no entry in endings.
    void Exit(wxDialog* dialog) override {
        if (auto* conflict = dynamic_cast<WxResolveConflictDialog*>(dialog))
            endings.push_back(conflict->GetReturnCode());
    }
};

// Delivers the event straight to the control's handler, so everything it sets off, including a
// message box and its answer, is over when this returns. Answers must therefore be queued before
// the call. If the id is not found, the ASSERT leaves only this helper and the calling test goes
// on.
void click(wxWindow* dialog, int id) {
    wxWindow* control = dialog->FindWindow(id);
    ASSERT_NE(nullptr, control) << id;
    // A hyperlink control reports its click with an event class of its own, so a button event
    // would not reach a handler bound to the link.
    if (dynamic_cast<wxHyperlinkCtrl*>(control)) {
        wxHyperlinkEvent event(control, id, wxEmptyString);
        control->GetEventHandler()->ProcessEvent(event);
        return;
    }
    wxCommandEvent event(wxEVT_BUTTON, id);
    // An event built by hand has no source, and a handler that asks for GetEventObject() would
    // otherwise get null.
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

// Replaces any earlier content and returns the path, so that a file can be written and named in
// one statement. Binary mode keeps the size equal to the string's length, which the tests compare
// with the size shown. The folder must exist already. The stream closes on return, so the bytes
// can be read at once.
std::string put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return path;
}

// Sets the access and the modification time alike. Files written one after another in a test are
// too close in age to tell which is newer, so the copies get fixed times.
void setTime(const std::string& path, std::time_t seconds) {
    struct utimbuf times = {seconds, seconds};
    ::utime(path.c_str(), &times);
}

// Formats in the machine's own time zone, so the expected text holds wherever the test runs. With
// the zone at UTC, 1709370000 gives "2024-03-02 09:00:00".
std::string localText(std::time_t seconds) {
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// Starts each test with Docs/report.docx in the engine's sync folder and no conflict copy or
// activity row of its own. Tests add those with twoCopies() and addRow(), so a test that calls
// neither covers the case without a copy.
class ConflictDialogTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The engine is used from here on, so the base SetUp has to come first.
        sync = engine.getSyncFolder();
        Poco::File(sync + "/Docs").createDirectories();
        file = put(sync + "/Docs/report.docx", "local version");
        observe();
    }
    // Two dated copies, the second one newer, and another file's copy.
    void twoCopies() {
        first = put(sync + "/Docs/report(Conflict_2024-03-01 10-00-00).docx", "first server version");
        second = put(sync + "/Docs/report(Conflict_2024-03-02 09-00-00).docx", "second server version!");
        // This name contains "report(Conflict_" but does not begin with it, so a search for the
        // text anywhere in the name would take it for a copy of report.docx. Its time is not set
        // either, which makes it the youngest of the three and the one such a search would pick.
        other = put(sync + "/Docs/old report(Conflict_1).docx", "another file's copy");
        // In UTC these are 2024-03-01 10:00 and 2024-03-02 09:00, the same moments as in the file
        // names. The order by name and the order by modification time therefore agree.
        setTime(first, 1709287200);
        setTime(second, 1709370000);
    }
    // Writes one row to each of the two databases, so after n calls with the same arguments rows()
    // is expected to give {n, n}. The path is stored as given, which for most callers is the full
    // path on disk.
    void addRow(int type, const std::string& path) {
        FSActivityPtr a = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, static_cast<FSActivity::Type>(type),
                                                       "Conflict", path, "");
        ASSERT_TRUE(engine.syncDB()->activityAdd(a));
        FSActivityPtr b = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, static_cast<FSActivity::Type>(type),
                                                       "Conflict", path, "");
        ASSERT_TRUE(engine.offlineDB()->activityAdd(b));
    }
    // Rows of the type about the path, in the sync and the offline log.
    std::pair<int, int> rows(int type, const std::string& path) {
        // The type is filtered by the queries and the path by the count below, so rows of the same
        // type about other files are left out.
        FSActivityList syncRows, offlineRows;
        engine.syncDB()->activityCollectionGet(syncRows, type);
        engine.offlineDB()->activityCollectionGet(offlineRows, "", type);
        auto count = [&](const FSActivityList& list) {
            return static_cast<int>(std::count_if(list.begin(), list.end(), [&](const FSActivityPtr& r) {
                // A row matches with or without its leading slash: "home/x" counts for "/home/x".
                // The rest must be equal, so a longer path that merely contains this one does not
                // count.
                return r->getFullPath() == path || "/" + r->getFullPath() == path;
            }));
        };
        return {count(syncRows), count(offlineRows)};
    }
    // Looks only at events from index from onwards. Callers take seen.size() just before the
    // action they test, so a refresh posted earlier cannot satisfy the check. It pumps because the
    // event arrives through the event loop.
    bool refreshPosted(std::size_t from) {
        return pumpUntil([&] {
            for (std::size_t i = from; i < seen.size(); ++i)
                if (seen[i].number == REFRESH_STATS)
                    return true;
            return false;
        });
    }
    // A directory listing comes in no fixed order, so the names are sorted to let tests compare
    // the whole list.
    std::vector<std::string> folderNames() {
        std::vector<std::string> names;
        Poco::File(sync + "/Docs").list(names);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string sync, file, first, second, other;
};

TEST_F(ConflictDialogTest, EventOpensTheDialogWithTheFileAndItsNewestCopy) {
    twoCopies();
    BrowserRecorder browser;
    ConflictRun run;
    std::vector<std::string> opened;
    // An ASSERT that fails in here returns from the lambda only. ConflictRun then cancels the
    // dialog, and the expectations after the run still execute.
    run.during = [&](WxResolveConflictDialog* dialog) {
        EXPECT_EQ(30000, dialog->GetId());
        EXPECT_EQ("Use Local modified File: report.docx", labelOf(dialog->localChoice()));
        // The local file keeps the time it was written at, so the expected time is read back from
        // disk. "local version" is 13 bytes long.
        EXPECT_EQ("Modified on: " + localText(Poco::File(file).getLastModified().epochTime()) + ", Size: 13 B",
                  labelOf(dialog->localDetails()));
        EXPECT_EQ("Use Remote Server File: report(Conflict_2024-03-02 09-00-00).docx",
                  labelOf(dialog->serverChoice()));
        EXPECT_EQ("Modified on: " + localText(1709370000) + ", Size: 22 B", labelOf(dialog->serverDetails()));
        EXPECT_TRUE(dialog->localChoice()->GetValue());
        EXPECT_FALSE(dialog->serverChoice()->GetValue());
        // On screen, once the window manager has mapped it and the toolkit
        // has sized it: its content fits the size given, and the dialog fits
        // the screen (the exact size and the place are the window
        // manager's).
        ASSERT_TRUE(shownAndSized(dialog));
        EXPECT_TRUE(pumpUntil([&] {
            const wxSize need = dialog->GetSizer()->GetMinSize();
            const wxSize have = dialog->GetClientSize();
            return have.x >= need.x && have.y >= need.y;
        })) << dialog->GetClientSize().x << "x" << dialog->GetClientSize().y;
        const wxRect screen = wxDisplay(dialog).GetGeometry();
        EXPECT_LE(dialog->GetSize().x, screen.width);
        EXPECT_LE(dialog->GetSize().y, screen.height);
        EXPECT_FALSE(snapWhenDrawn(dialog, "conflict-dialog-two-copies").empty());
        // One launch at a time: each is recorded before the next.
        click(dialog, 30003);
        browser.waitForLines(1);
        click(dialog, 30004);
        browser.waitForLines(2);
        click(dialog, 30005);
        // Holds all three launches in order: the local file, the newest copy and the folder. They
        // are compared after the run.
        opened = browser.waitForLines(3);
        // None of the links ends the dialog, so the wxID_CANCEL expected below comes from
        // ConflictRun closing it.
        EXPECT_TRUE(dialog->IsModal());
    };
    // The whole run takes place within this call, so what the lambda stored can be read right
    // after it.
    postAndWait(RESOLVE_CONFLICT_DIALOG, file, 1);
    EXPECT_EQ(1, run.runs);
    EXPECT_EQ(std::vector<std::string>{"Resolve Sync Conflict"}, run.titles);
    // It asked for the opener's size, wider than the opener's 400 pixels
    // only as far as the long copy name needs.
    ASSERT_EQ(1u, run.requested.size());
    EXPECT_LE(400, run.requested[0].x);
    EXPECT_EQ(300, run.requested[0].y);
    EXPECT_EQ(std::vector<int>{wxID_CANCEL}, run.endings);
    EXPECT_EQ((std::vector<std::string>{file, second, sync + "/Docs/"}), opened);
    // Looking changes nothing.
    EXPECT_EQ("local version", testfiles::readText(file));
    // The file, its two copies and the other file's copy.
    EXPECT_EQ(4u, folderNames().size());
    // Conflict dialogs are not passed on to the base recorder, so an empty list here means that no
    // message box came up.
    EXPECT_TRUE(run.seen().empty());
}

TEST_F(ConflictDialogTest, EventOpensADialogOfTheOpenersSize) {
    // A one-letter name keeps the labels short, so the file names do not widen the dialog as the
    // long copy name may do in the test above. Having no extension, its copy carries the conflict
    // mark at the very end.
    const std::string shortFile = put(sync + "/a", "a");
    put(sync + "/a(Conflict_1)", "server a");
    ConflictRun run;
    wxSize least;
    std::string serverLabel;
    run.during = [&](WxResolveConflictDialog* dialog) {
        least = dialog->GetMinSize();
        serverLabel = labelOf(dialog->serverChoice());
    };
    postAndWait(RESOLVE_CONFLICT_DIALOG, shortFile, 1);
    EXPECT_EQ(std::vector<std::string>{"Resolve Sync Conflict"}, run.titles);
    // It asks for the opener's size; wider only when the theme's buttons
    // need it.
    ASSERT_EQ(1u, run.requested.size());
    // A minimum width of 380 would give 400 here, and one of 415 would give 415. The next line
    // caps how far the theme may push it: the width must stay below 440.
    EXPECT_EQ(wxSize(std::max(400, least.x), 300), run.requested[0]);
    EXPECT_GT(440, run.requested[0].x);
    EXPECT_EQ("Use Remote Server File: a(Conflict_1)", serverLabel);
}

TEST_F(ConflictDialogTest, KeepingTheLocalFileAnsweredNoStaysAndYesEndsWithOk) {
    // No conflict copy at all: keeping the local file still succeeds.
    addRow(3, file);
    // A second identical row on purpose: resolving has to clear every row of this type about the
    // file, not just the first one found.
    addRow(3, file);
    // The same file under another type, which must survive the resolution.
    addRow(1, file);
    // The same type about another file, which must survive as well.
    addRow(3, sync + "/Docs/other.docx");
    ConflictRun run;
    bool stayedAfterNo = false;
    std::pair<int, int> rowsAfterNo;
    std::size_t seenBeforeYes = 0;
    run.during = [&](WxResolveConflictDialog* dialog) {
        EXPECT_EQ("Use Remote Server File: Conflict File Not Found", labelOf(dialog->serverChoice()));
        EXPECT_EQ("", labelOf(dialog->serverDetails()));
        // Queued before the click, because the confirmation box opens and is answered while
        // click() is still running.
        run.answer({wxID_NO, ""});
        click(dialog, wxID_OK);
        stayedAfterNo = dialog->IsModal();
        rowsAfterNo = rows(3, file);
        run.answer({wxID_YES, ""});
        // Taken after the declined attempt, so the refresh looked for at the end can only stem
        // from the confirmed one.
        seenBeforeYes = seen.size();
        click(dialog, wxID_OK);
    };
    postAndWait(RESOLVE_CONFLICT_DIALOG, file, 1);
    EXPECT_TRUE(stayedAfterNo);
    EXPECT_EQ(std::make_pair(2, 2), rowsAfterNo);
    EXPECT_EQ(std::vector<int>{wxID_OK}, run.endings);
    // One question per click and nothing else: the missing copy raises no error box when the local
    // file is kept.
    ASSERT_EQ(2u, run.seen().size());
    for (const auto& box : run.seen()) {
        EXPECT_EQ("Confirm Change?", box.caption);
        EXPECT_EQ("Resolve conflict using your local file?", box.text);
        EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), box.buttons);
    }
    EXPECT_EQ(std::make_pair(0, 0), rows(3, file));
    EXPECT_EQ(std::make_pair(1, 1), rows(1, file));
    EXPECT_EQ(std::make_pair(1, 1), rows(3, sync + "/Docs/other.docx"));
    EXPECT_TRUE(refreshPosted(seenBeforeYes));
    EXPECT_EQ("local version", testfiles::readText(file));
}

TEST_F(ConflictDialogTest, ACopyThatCannotBeRemovedShowsTheErrorAndKeepsTheRows) {
    put(sync + "/Docs/report(Conflict_1).docx", "server");
    // A folder with a copy's name and a file inside stands in for a copy that is in use: a plain,
    // non-recursive delete fails on a folder that is not empty.
    Poco::File(sync + "/Docs/report(Conflict_2).docx").createDirectory();
    put(sync + "/Docs/report(Conflict_2).docx/inside.txt", "x");
    addRow(3, file);
    ConflictRun run;
    bool stayed = false;
    run.during = [&](WxResolveConflictDialog* dialog) {
        // Only the confirmation has an answer queued. The error box that follows it comes up
        // within the same click.
        run.answer({wxID_YES, ""});
        click(dialog, wxID_OK);
        stayed = dialog->IsModal();
    };
    postAndWait(RESOLVE_CONFLICT_DIALOG, file, 1);
    EXPECT_TRUE(stayed);
    // The click did not end the dialog. This is ConflictRun's own cancel after the lambda
    // returned.
    EXPECT_EQ(std::vector<int>{wxID_CANCEL}, run.endings);
    ASSERT_EQ(2u, run.seen().size());
    EXPECT_EQ("Error", run.seen()[1].caption);
    EXPECT_EQ("Failed to remove all conflict files. Check if they are in use.", run.seen()[1].text);
    EXPECT_EQ(wxICON_ERROR, run.seen()[1].icon);
    EXPECT_EQ(std::make_pair(1, 1), rows(3, file));
    // Only the copy that resists is checked. Whether the plain copy, report(Conflict_1), is
    // already gone after the failure is left open.
    EXPECT_TRUE(Poco::File(sync + "/Docs/report(Conflict_2).docx").exists());
}

TEST_F(ConflictDialogTest, TakingTheServersVersionMovesTheNewestCopyOverTheFile) {
    twoCopies();
    addRow(3, file);
    ConflictRun run;
    std::size_t seenBefore = 0;
    run.during = [&](WxResolveConflictDialog* dialog) {
        // SetValue() sends no radio button event, so the dialog has to read the button's state
        // when OK is pressed.
        dialog->serverChoice()->SetValue(true);
        // Declined first: nothing changes.
        run.answer({wxID_NO, ""});
        click(dialog, wxID_OK);
        EXPECT_TRUE(dialog->IsModal());
        EXPECT_EQ("local version", testfiles::readText(file));
        run.answer({wxID_YES, ""});
        seenBefore = seen.size();
        click(dialog, wxID_OK);
    };
    postAndWait(RESOLVE_CONFLICT_DIALOG, file, 1);
    EXPECT_EQ(std::vector<int>{wxID_OK}, run.endings);
    ASSERT_EQ(2u, run.seen().size());
    EXPECT_EQ("Confirm?", run.seen()[1].caption);
    // The question names the copy by its full path, and it is the newer of the two.
    EXPECT_EQ("Resolve conflict using the file\r\n" + second, run.seen()[1].text);
    EXPECT_EQ("second server version!", testfiles::readText(file));
    // Four names have become two: the newest copy was moved onto report.docx, the older one was
    // removed, and the copy belonging to "old report" was left alone.
    EXPECT_EQ((std::vector<std::string>{"old report(Conflict_1).docx", "report.docx"}), folderNames());
    EXPECT_EQ(std::make_pair(0, 0), rows(3, file));
    EXPECT_TRUE(refreshPosted(seenBefore));
}

TEST_F(ConflictDialogTest, ThePreselectedChoiceAndTheTextsFollowTheActivity) {
    twoCopies();
    put(sync + "/README", "readme");
    // The first three fields are the input and the rest what is expected. localDetails says only
    // whether the line under the local file has any text, as the time in it varies.
    struct Case {
        const char* name;
        std::string path;
        bool preferServer;
        std::string localLabel;
        bool localDetails;
        std::string serverLabel;
    };
    // The relative path must lead to the same texts as the full one. For the missing file the
    // label still shows the name, taken from the path, while its details stay empty.
    const Case cases[] = {
        {"local preselected", file, false, "Use Local modified File: report.docx", true,
         "Use Remote Server File: report(Conflict_2024-03-02 09-00-00).docx"},
        {"server preselected", file, true, "Use Local modified File: report.docx", true,
         "Use Remote Server File: report(Conflict_2024-03-02 09-00-00).docx"},
        {"relative to the sync folder", "Docs/report.docx", true, "Use Local modified File: report.docx", true,
         "Use Remote Server File: report(Conflict_2024-03-02 09-00-00).docx"},
        {"no copy", sync + "/README", false, "Use Local modified File: README", true,
         "Use Remote Server File: Conflict File Not Found"},
        {"missing file", sync + "/Docs/gone.txt", false, "Use Local modified File: gone.txt", false,
         "Use Remote Server File: Conflict File Not Found"},
    };
    for (const auto& c : cases) {
        auto activity = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT,
                                                     "Conflict", c.path, "");
        // The dialog is created but never run, so the texts and the selection checked here are
        // those in place once the constructor returns.
        auto* dialog = new WxResolveConflictDialog(hub, activity, c.preferServer, 30000, "Resolve Sync Conflict",
                                                   wxDefaultPosition, wxSize(400, 300),
                                                   wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL);
        EXPECT_EQ(c.preferServer, dialog->serverChoice()->GetValue()) << c.name;
        EXPECT_EQ(!c.preferServer, dialog->localChoice()->GetValue()) << c.name;
        EXPECT_EQ(c.localLabel, labelOf(dialog->localChoice())) << c.name;
        EXPECT_EQ(c.localDetails, !labelOf(dialog->localDetails()).empty()) << c.name;
        EXPECT_EQ(c.serverLabel, labelOf(dialog->serverChoice())) << c.name;
        // A top-level window is destroyed through Destroy(), which puts off the deletion until its
        // pending events are done; a plain delete would not wait for them.
        dialog->Destroy();
    }
}

TEST_F(ConflictDialogTest, WithoutACopyTheServerSideTellsSoAndChangesNothing) {
    auto activity = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_CONFLICT, "Conflict",
                                                 file, "");
    // The server side is preselected although there is no copy, and the two handlers are then
    // called directly, without a modal run.
    auto* dialog = new WxResolveConflictDialog(hub, activity, true, 30000, "Resolve Sync Conflict", wxDefaultPosition,
                                               wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL);
    ModalDialogRecorder recorder;
    // False means not resolved. The first box recorded is already the failure notice, so no
    // confirmation was asked for beforehand.
    EXPECT_FALSE(dialog->OnResolveServer());
    wxHyperlinkEvent link(dialog, 30004, wxEmptyString);
    dialog->OnOpenServer(link);
    ASSERT_EQ(2u, recorder.seen().size());
    EXPECT_EQ("Failed to find server conflict files to replace local file", recorder.seen()[0].text);
    EXPECT_EQ("Error", recorder.seen()[0].caption);
    EXPECT_EQ(wxICON_INFORMATION, recorder.seen()[0].icon);
    EXPECT_EQ("Latest Conflict File not found", recorder.seen()[1].text);
    EXPECT_EQ(std::vector<std::string>{"OK"}, recorder.seen()[1].buttons);
    EXPECT_EQ("local version", testfiles::readText(file));
    dialog->Destroy();
}

TEST_F(ConflictDialogTest, ARequestOutsideTheSyncFolderOpensNothing) {
    // The sync folder's path with a "2" added: a bare comparison of prefixes would take this
    // neighbour for a part of the sync folder.
    const std::string beside = sync + "2";
    const std::string outside = engine.folder() + "/outside";
    Poco::File(beside).createDirectories();
    Poco::File(outside).createDirectories();
    for (const std::string& folder : {beside, outside}) {
        // Both folders get a real file with a real copy, so a request let through would have
        // something to show and to resolve.
        put(folder + "/x.docx", "theirs");
        put(folder + "/x(Conflict_1).docx", "their copy");
    }
    LogCapture log("Sync");
    ConflictRun run;
    // The third path begins with the sync folder's path as text but climbs out through "..", and
    // the last is relative and climbs out as well. Both have to be resolved before they can be
    // judged.
    for (const std::string& path : {beside + "/x.docx", outside + "/x.docx", sync + "/../outside/x.docx",
                                    std::string("../outside/x.docx")}) {
        postAndWait(RESOLVE_CONFLICT_DIALOG, path, 1);
        // The log line carries the path just as it was requested, not a resolved form of it.
        EXPECT_TRUE(log.contains("OnResolveConflictDialog path is not in the sync folder, dropped: " + path)) << path;
    }
    EXPECT_EQ(0, run.runs);
    EXPECT_TRUE(run.seen().empty());
    for (const std::string& folder : {beside, outside})
        EXPECT_EQ("their copy", testfiles::readText(folder + "/x(Conflict_1).docx"));
}

} // namespace

namespace {

TEST_F(ConflictDialogTest, ExitDuringAConflictRunEndsTheRunAndClosesEveryWindow) {
    ConflictRun run;
    // The exit is requested from inside the modal loop, while the hub's handler for the event is
    // still on the stack.
    run.during = [this](WxResolveConflictDialog*) { app().ProcessExit(); };
    postAndWait(RESOLVE_CONFLICT_DIALOG, file, 1);
    EXPECT_EQ(std::vector<int>{wxID_CANCEL}, run.endings);
    // The hub went once the run had returned, and the dialog with it.
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
    // The hub was deleted with the other windows, so the fixture must not keep a pointer to it.
    hub = nullptr;
    EXPECT_EQ("local version", testfiles::readText(file));
}

} // namespace
