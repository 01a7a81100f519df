// The browser window's transfer jobs on a real engine object against the test
// server: the commands that queue them, the pump and its pool, drag and drop,
// jobs that cannot start, and the exit while transfers run.
#include "BrowserStore.h"
#include "BrowserTestSupport.h"
#include "DNDFile.h"
#include "ShareModel.h"
#include "WindowTestSupport.h"
#include "XmlReply.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <wx/aui/auibook.h>
#include <wx/dirdlg.h>
#include <wx/image.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/splitter.h>
#include <wx/weakref.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iostream>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Orvane::Sync;

namespace {

// Drives the browser window's queue of downloads and uploads through its menu commands and drop
// target, and judges the result by the queue rows, the log, the server's store and the local
// files. A dialog hook answers the choosers and questions, so its answers must be queued before
// the command that asks. Commands only queue jobs; the tests then pump events until the window's
// pump has started them and their rows leave the queue or turn to failed. Server faults and
// replaced routes hold transfers open or break them, to make short-lived states visible.
struct QueueRow {
    std::string status;
    std::string name;
    std::string key;
    bool operator==(const QueueRow& o) const { return status == o.status && name == o.name && key == o.key; }
};

// Lets a failed comparison print the rows in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const QueueRow& r) {
    return out << "[" << r.status << "|" << r.name << "|" << r.key << "]";
}

// Reads columns 0, 1 and 2 as status, name and key, top row first, so comparing whole vectors also
// checks the order of the rows.
std::vector<QueueRow> queueRows(CloudBrowser* b) {
    std::vector<QueueRow> out;
    wxListCtrl* q = b->queueList();
    for (int i = 0; i < q->GetItemCount(); ++i)
        out.push_back({q->GetItemText(i, 0).utf8_string(), q->GetItemText(i, 1).utf8_string(),
                       q->GetItemText(i, 2).utf8_string()});
    return out;
}

// Gives the topmost row of this key. A missing row and a row with a blank status both come back
// empty, so compare with a real status text.
std::string statusOf(CloudBrowser* b, const std::string& key) {
    for (const QueueRow& r : queueRows(b)) {
        if (r.key == key)
            return r.status;
    }
    return std::string();
}

// Finds the text anywhere in the log and does not tell how often it occurs; logCount() is used
// where a line must appear just once.
bool logHas(CloudBrowser* b, const std::string& part) {
    return b->logControl()->GetValue().utf8_string().find(part) != std::string::npos;
}

// Answers the window's choosers and questions as the test says, without
// showing them: folder choosers with a path, file choosers with a path,
// message boxes with a code; records what was asked.
class TransferDialogHook : public wxModalDialogHook {
public:
    // The hook answers dialogs from construction to destruction, so it has to be in scope before a
    // command opens one.
    TransferDialogHook() { Register(); }
    ~TransferDialogHook() override { Unregister(); }

    // Each chooser or box takes one answer from the front of its own queue. With the queue empty
    // the dialog is cancelled, so a chooser the test did not provide for gets no path.
    std::deque<std::string> folders;
    std::deque<std::string> files;
    std::deque<int> answers;
    std::vector<std::string> questions;

protected:
    // Any result but wxID_NONE keeps the dialog from being shown and becomes what its caller gets
    // from ShowModal(). The path therefore has to be in the dialog before this returns.
    int Enter(wxDialog* dialog) override {
        if (auto* folder = dynamic_cast<wxDirDialog*>(dialog)) {
            if (folders.empty())
                return wxID_CANCEL;
            // The qualified name bypasses virtual dispatch: the base class's setter runs, not an
            // override in the platform's dialog.
            folder->wxDirDialogBase::SetPath(wxString::FromUTF8(folders.front()));
            folders.pop_front();
            return wxID_OK;
        }
        if (auto* file = dynamic_cast<wxFileDialog*>(dialog)) {
            if (files.empty())
                return wxID_CANCEL;
            const wxString path = wxString::FromUTF8(files.front());
            files.pop_front();
            file->SetPath(path);
            // The toolkit's chooser takes the folder in the background and
            // then selects the file; a dialog for several files answers its
            // list only (a decomposed name never shows as the one path).
            pumpUntil([&] {
                wxArrayString paths;
                file->GetPaths(paths);
                return file->GetPath() == path || (paths.size() == 1 && paths[0] == path);
            });
            // The outcome of the wait is not looked at: if the chooser never reports the path, the
            // caller still gets OK with whatever the dialog holds then.
            return wxID_OK;
        }
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            // Caption and text are joined with "|" so that one comparison checks both. The
            // question is recorded before an answer is looked for, so a cancelled one counts too.
            questions.push_back(box->GetCaption().utf8_string() + "|" + box->GetMessage().utf8_string());
            if (answers.empty())
                return wxID_CANCEL;
            const int code = answers.front();
            answers.pop_front();
            return code;
        }
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// Replaces older content and writes the bytes unchanged. The stream closes on return, so the file
// is complete before a command can pick it up.
void writeLocal(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened reads as an empty string, so a match with non-empty content also
// shows that the file exists.
std::string readLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whole seconds; fractions of the file's time are dropped.
std::int64_t epochOf(const std::string& path) { return Poco::File(path).getLastModified().epochTime(); }

class BrowserTransferJobs : public BrowserWindowFixture {
protected:
    // A window showing the folder.
    CloudBrowser* openAt(const std::string& folder) {
        // An empty folder name leaves the window where open() put it. If the folder is not reached
        // in time the test is marked failed, but the window is still returned and the caller goes
        // on.
        CloudBrowser* b = open();
        if (!folder.empty()) {
            enterPath(b, folder);
            EXPECT_TRUE(pumpUntil([&] { return b->currentPath() == folder; }));
        }
        return b;
    }
    // Selects exactly the rows of these names.
    static void selectRows(CloudBrowser* b, const std::vector<std::string>& names) {
        wxListCtrl* list = b->fileList();
        for (int i = 0; i < list->GetItemCount(); ++i) {
            const std::string name = list->GetItemText(i, 0).utf8_string();
            const bool on = std::find(names.begin(), names.end(), name) != names.end();
            // The mask limits the change to the selection bit, and a state of 0 clears it. Without
            // the clearing, rows chosen for an earlier command would be transferred again. Names
            // not in the list are passed over silently.
            list->SetItemState(i, on ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        }
    }
    // Also true before a new job's row has appeared, so a wait on it alone could end too early.
    // The tests first see the rows, or pair it with a file that must have arrived.
    bool queueEmpty(CloudBrowser* b) { return b->queueList()->GetItemCount() == 0; }
    // Counts requests in the server's journal, not finished files: it can reach three while all
    // rows are still queued.
    int downloadsArrived() { return static_cast<int>(server().journalFor("/core/downloadfile").size()); }
};


TEST_F(BrowserTransferJobs, DownloadQueuesRowsInListOrderAndRunsAtMostThreeStartingOnePerTick) {
    const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt", "d.txt"};
    // Each file gets its own old time, one second apart, so a local copy with the present time or
    // a neighbour's time is noticed below.
    for (std::size_t i = 0; i < names.size(); ++i) {
        server().writeFile("/alice/Many/" + names[i], "content " + names[i]);
        Poco::File(server().storePath("/alice/Many/" + names[i]))
            .setLastModified(Poco::Timestamp::fromEpochTime(1500000000 + static_cast<std::time_t>(i)));
    }
    CloudBrowser* b = openAt("/alice/Many");
    const std::string target = m_dir.file("target");
    Poco::File(target).createDirectories();
    TransferDialogHook hook;
    hook.folders.push_back(target);
    // Holds each answer back long enough for three downloads to be seen under way with the fourth
    // still waiting.
    server().setFault("/core/downloadfile", testsrv::Fault::delay(8000));

    selectRows(b, names);
    command(b, CloudBrowser::ID_DOWNLOAD);
    ASSERT_TRUE(pumpUntil([&] { return queueRows(b).size() == 4; }));
    // Waiting and running jobs both read "Starting Download", so the rows cannot tell them apart;
    // jobsWaiting() does that further down.
    std::vector<QueueRow> expected;
    for (const std::string& n : names)
        expected.push_back({"Starting Download", n, "/alice/Many/" + n});
    EXPECT_EQ(expected, queueRows(b));

    // Each tick starts at most one job; three run, the fourth waits.
    int lastTicks = b->jobPumpTicks();
    int lastWaiting = b->jobsWaiting();
    bool atMostOnePerTick = true;
    ASSERT_TRUE(pumpUntil([&] {
        // Several ticks may pass between two looks, so the drop in waiting jobs is compared with
        // the ticks gone by. From tick 5 to 7, waiting going from 4 to 2 passes (2 <= 2), but 4 to
        // 1 fails (3 <= 2). Once false, the flag stays false.
        if (b->jobPumpTicks() != lastTicks) {
            atMostOnePerTick = atMostOnePerTick && lastWaiting - b->jobsWaiting() <= b->jobPumpTicks() - lastTicks;
            lastTicks = b->jobPumpTicks();
            lastWaiting = b->jobsWaiting();
        }
        return downloadsArrived() == 3;
    }));
    // Three more ticks give the pump the chance to start the fourth job wrongly; the counts must
    // not have moved after them.
    const int ticksAtThree = b->jobPumpTicks();
    ASSERT_TRUE(pumpUntil([&] { return b->jobPumpTicks() >= ticksAtThree + 3; }));
    EXPECT_EQ(3, downloadsArrived());
    EXPECT_EQ(1, b->jobsWaiting());
    EXPECT_EQ(4u, queueRows(b).size());
    EXPECT_TRUE(atMostOnePerTick);

    ASSERT_TRUE(pumpUntil([&] { return queueEmpty(b); }));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ("content " + names[i], readLocal(target + "/" + names[i]));
        // The copy takes over the server file's time: c.txt, at index 2, must end at 1500000002.
        EXPECT_EQ(1500000000 + static_cast<std::int64_t>(i), epochOf(target + "/" + names[i])) << names[i];
        EXPECT_FALSE(Poco::File(target + "/" + names[i] + ".tmp.part").exists());
    }
    // The log line is posted after the row's removal; it follows soon.
    EXPECT_TRUE(pumpUntil([&] { return logCount(b, "Download Finished: /alice/Many/d.txt") > 0; }));
    // The wait above ends at the first such line; the exact count also rejects a line that has
    // been logged twice by now.
    EXPECT_EQ(1, logCount(b, "Download Finished: /alice/Many/d.txt"));
}

TEST_F(BrowserTransferJobs, DownloadToSyncFolderAsksPerRowAndRefusesAnUnmappedPath) {
    server().writeFile("/alice/Docs/x.txt", "x");
    server().writeFile("/alice/Docs/y.txt", "y");
    server().writeFile("/OTHER/o.txt", "o");
    CloudBrowser* b = openAt("/alice/Docs");
    const std::string sync = m_engine->getSyncFolder();
    TransferDialogHook hook;
    // Used in row order: x.txt is declined and y.txt accepted.
    hook.answers = {wxID_NO, wxID_YES};

    selectRows(b, {"x.txt", "y.txt"});
    command(b, CloudBrowser::ID_DOWNLOAD_TO);

    const std::string question =
        "Confirm?|Are you sure you want to download the selected item(s) and overwrite the local items in the sync "
        "folder at ";
    // The hook answers inside the command, so both questions are recorded when it returns and no
    // pumping is needed. The folder checked below must likewise exist already at that point.
    ASSERT_EQ(2u, hook.questions.size());
    // The account's own folder maps to "My Files": "/alice/Docs/x.txt" belongs at "My
    // Files/Docs/x.txt" below the sync folder.
    EXPECT_EQ(question + sync + "/My Files/Docs/x.txt", hook.questions[0]);
    EXPECT_EQ(question + sync + "/My Files/Docs/y.txt", hook.questions[1]);
    EXPECT_TRUE(Poco::File(sync + "/My Files/Docs").isDirectory());
    ASSERT_TRUE(pumpUntil([&] { return Poco::File(sync + "/My Files/Docs/y.txt").exists() && queueEmpty(b); }));
    EXPECT_EQ("y", readLocal(sync + "/My Files/Docs/y.txt"));
    // Looked at only after y.txt has arrived and the queue is empty, so a job wrongly made for
    // x.txt would have had its turn.
    EXPECT_FALSE(Poco::File(sync + "/My Files/Docs/x.txt").exists());

    // A folder the mapping does not cover: no question, no job.
    enterPath(b, "/OTHER");
    ASSERT_TRUE(pumpUntil([&] { return b->currentPath() == "/OTHER"; }));
    selectRows(b, {"o.txt"});
    command(b, CloudBrowser::ID_DOWNLOAD_TO);
    // Still the two questions from the first half; a third would have raised the count even though
    // no answer is left for it.
    EXPECT_EQ(2u, hook.questions.size());
    EXPECT_EQ(0, b->jobsWaiting());
    EXPECT_TRUE(logHas(b, "Refused download of /OTHER/o.txt: it has no place in the sync folder"));
}

TEST_F(BrowserTransferJobs, UploadFileKeepsADecomposedNameAndUploadFolderSendsTheTree) {
    server().makeFolder("/alice/In");
    CloudBrowser* b = openAt("/alice/In");
    // An "e" followed by the combining acute accent U+0301, which is CC 81 in UTF-8. The composed
    // letter would be C3 A9, so a name normalised on the way would not be found on the server.
    const std::string decomposed = "Cafe\xcc\x81.txt";
    const std::string file = m_dir.file(decomposed);
    writeLocal(file, "coffee");
    const std::string folder = m_dir.file("Tree");
    Poco::File(folder + "/sub").createDirectories();
    writeLocal(folder + "/top.txt", "top");
    writeLocal(folder + "/sub/low.txt", "low");
    TransferDialogHook hook;
    // Both answers can be queued at once, because the hook keeps file choosers and folder choosers
    // apart.
    hook.files.push_back(file);
    hook.folders.push_back(folder);

    command(b, CloudBrowser::ID_UPLOAD_FILE);
    ASSERT_TRUE(pumpUntil([&] { return server().exists("/alice/In/" + decomposed) && queueEmpty(b); }));
    EXPECT_EQ("coffee", server().readFile("/alice/In/" + decomposed));

    command(b, CloudBrowser::ID_UPLOAD_FOLDER);
    // The deepest file alone does not prove the tree is complete; the empty queue shows that the
    // job has ended, so top.txt can be read next.
    ASSERT_TRUE(pumpUntil([&] { return queueEmpty(b) && server().exists("/alice/In/Tree/sub/low.txt"); }));
    EXPECT_EQ("top", server().readFile("/alice/In/Tree/top.txt"));
    EXPECT_TRUE(logHas(b, "Uploading Folder " + folder));
    // The finished upload lists the folder again.
    ASSERT_TRUE(pumpUntil([&] {
        const auto rows = rowNames(b);
        return std::find(rows.begin(), rows.end(), "Tree") != rows.end();
    }));
}

TEST_F(BrowserTransferJobs, DragHintColoursAndADroppedFolder) {
    server().makeFolder("/alice/Drop");
    server().makeFolder("/alice/Closed");
    // Marks this one folder's listing as closed to uploads, which must turn the hint from grey to
    // salmon.
    shareModel(server())->with([](testsrv::ShareData& d) { d.listingMetaFields["/alice/Closed"] = {{"canupload", "0"}}; });
    CloudBrowser* b = open();
    DNDFile target(b);
    struct Case {
        std::string folder;
        const char* colour;
    };
    // The expected colour changes from case to case, so a hint that is not worked out anew for the
    // current folder fails.
    const Case cases[] = {{"", "SALMON"}, {"/alice/Drop", "Light Grey"}, {"/alice/Closed", "SALMON"}};
    for (const Case& c : cases) {
        enterPath(b, c.folder);
        ASSERT_TRUE(pumpUntil([&] { return b->currentPath() == c.folder; })) << c.folder;
        // The hint does not change what a drop would do.
        EXPECT_EQ(wxDragCopy, target.OnEnter(1, 1, wxDragCopy)) << c.folder;
        EXPECT_EQ(wxColour(c.colour), b->fileList()->GetBackgroundColour()) << c.folder;
        target.OnLeave();
        EXPECT_EQ(wxColour("White"), b->fileList()->GetBackgroundColour()) << c.folder;
    }

    enterPath(b, "/alice/Drop");
    ASSERT_TRUE(pumpUntil([&] { return b->currentPath() == "/alice/Drop"; }));
    // The upload waits at the server's folder creation until the test has
    // seen its queue row: a quick job would otherwise take its row away
    // before a busy window thread ever shows it.
    auto rowSeen = std::make_shared<std::atomic<bool>>(false);
    // Opens the gate however the test body is left, also when a failed ASSERT returns early;
    // otherwise the handler would hold the upload until its time limit. The flag is shared because
    // the handler may outlive the locals here.
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } release{rowSeen};
    // Fetched before the route is replaced, so that the wrapper can still have the folder really
    // created. An empty handler would throw when called, hence the check.
    const testsrv::Handler createFolder = server().handlerFor("/app/explorer/createfolder");
    ASSERT_TRUE(createFolder);
    server().route("/app/explorer/createfolder", [createFolder, rowSeen](testsrv::TestServer& s,
                                                                          const testsrv::Request& q,
                                                                          testsrv::Response& a) {
        // The time limit lets the request go on even if the flag is never set.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_LIMIT_MS);
        while (!*rowSeen && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        createFolder(s, q, a);
    });
    const std::string dropped = m_dir.file("Dropped");
    Poco::File(dropped).createDirectories();
    writeLocal(dropped + "/in.txt", "in");
    // Sets the hint colour again, so that the white background after the drop shows that dropping
    // clears it without an OnLeave().
    target.OnEnter(1, 1, wxDragCopy);
    wxArrayString files;
    files.Add(wxString::FromUTF8(dropped));
    // A path that does not exist is dropped along with the folder; it must neither spoil the drop
    // nor add a job.
    files.Add(wxString::FromUTF8(m_dir.file("absent")));
    EXPECT_TRUE(target.OnDropFiles(1, 1, files));
    EXPECT_EQ(wxColour("White"), b->fileList()->GetBackgroundColour());
    // No events are pumped between the drop and this check, so the folder's single job is still
    // waiting. Its files are not jobs of their own.
    EXPECT_EQ(1, b->jobsWaiting());
    ASSERT_TRUE(pumpUntil([&] { return !queueRows(b).empty(); }));
    EXPECT_EQ((QueueRow{"Starting Upload", "Dropped", "/alice/Drop/Dropped"}), queueRows(b)[0]);
    *rowSeen = true;
    ASSERT_TRUE(pumpUntil([&] { return queueEmpty(b) && server().exists("/alice/Drop/Dropped/in.txt"); }));
}

TEST_F(BrowserTransferJobs, JobsThatCannotRunLeaveOneFailedRowAndTheNextJobRuns) {
    for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt"})
        server().writeFile(std::string("/alice/Jobs/") + n, n);
    CloudBrowser* b = openAt("/alice/Jobs");
    const std::string target = m_dir.file("jobs");
    Poco::File(target).createDirectories();
    TransferDialogHook hook;
    // Each call queues one folder answer, since the chooser it opens uses one up, and selects just
    // the one row.
    auto download = [&](const std::string& name) {
        hook.folders.push_back(target);
        selectRows(b, {name});
        command(b, CloudBrowser::ID_DOWNLOAD);
    };
    // Failed rows stay in the queue while finished ones leave it, so the totals build up: a.txt
    // makes 1, c.txt 2, e.txt 3 and f.txt 4, while b.txt, d.txt and g.txt add nothing.
    auto failedRows = [&] {
        int n = 0;
        for (const QueueRow& r : queueRows(b))
            n += r.status == "Failed Download" ? 1 : 0;
        return n;
    };

    // A lock record without "locked" after a failed download: a failure
    // like any other, and the pool goes on.
    testsrv::Fault once = testsrv::Fault::withStatus(500, "broken");
    // Only the request for a.txt fails; b.txt goes to the same address and must get through.
    once.times = 1;
    server().setFault("/core/downloadfile", once);
    server().route("/core/getfilelockinfo", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
        r.body = testsrv::recordsXml("filelockinfos", "filelockinfo", {{{"readlock", "0"}}});
    });
    download("a.txt");
    ASSERT_TRUE(pumpUntil([&] { return failedRows() == 1; }));
    EXPECT_EQ("Failed Download", statusOf(b, "/alice/Jobs/a.txt"));
    // The log line of a failure is posted after its row changes.
    EXPECT_TRUE(pumpUntil([&] { return logHas(b, "ZELK-50001-Downloading of the file failed"); }));
    download("b.txt");
    // The one row left is a.txt's failure; b.txt's own row has to be gone.
    ASSERT_TRUE(pumpUntil([&] { return Poco::File(target + "/b.txt").exists() && queueRows(b).size() == 1; }));

    // A start the thread pool refuses.
    b->refuseJobStarts("no thread available");
    download("c.txt");
    ASSERT_TRUE(pumpUntil([&] { return failedRows() == 2; }));
    EXPECT_EQ("Failed Download", statusOf(b, "/alice/Jobs/c.txt"));
    // "Illegal state" is the name Poco puts before the message of its IllegalStateException, so
    // the text checks that the reason reaches the log unchanged.
    EXPECT_TRUE(
        pumpUntil([&] { return logHas(b, "The transfer could not start: Illegal state: no thread available"); }));
    b->refuseJobStarts("");
    download("d.txt");
    ASSERT_TRUE(pumpUntil([&] { return Poco::File(target + "/d.txt").exists() && queueRows(b).size() == 2; }));

    // The server is down when the failed pool is replaced: the job fails
    // with the reason; once it is up again the next job runs.
    b->refuseJobStarts("once more");
    // This refusal is only the preparation: it leaves a failed pool behind, so that the start of
    // f.txt has to replace it and sign in anew.
    download("e.txt");
    ASSERT_TRUE(pumpUntil([&] { return failedRows() == 3; }));
    b->refuseJobStarts("");
    // The window signed in long before, so only a new sign-in meets this fault.
    server().setFault("/core/loginguest", testsrv::Fault::dropped());
    download("f.txt");
    ASSERT_TRUE(pumpUntil([&] { return failedRows() == 4; }));
    EXPECT_EQ("Failed Download", statusOf(b, "/alice/Jobs/f.txt"));
    EXPECT_TRUE(pumpUntil([&] { return logHas(b, "the transfer could not sign in"); }));
    server().clearFault("/core/loginguest");
    download("g.txt");
    // Four rows are the four failures; a fifth would be a row that g.txt left behind.
    ASSERT_TRUE(pumpUntil([&] { return Poco::File(target + "/g.txt").exists() && queueRows(b).size() == 4; }));
    EXPECT_EQ(0, b->jobsWaiting());
    EXPECT_FALSE(Poco::File(target + "/f.txt").exists());
    EXPECT_FALSE(Poco::File(target + "/e.txt").exists());
}

TEST_F(BrowserTransferJobs, ExitCancelsRunningTransfersAndKeepsOlderLocalFiles) {
    server().writeFile("/alice/Slow/one.bin", std::string(3000000, '1'));
    server().writeFile("/alice/Slow/two.bin", std::string(3000000, '2'));
    CloudBrowser* b = openAt("/alice/Slow");
    const std::string target = m_dir.file("slow");
    Poco::File(target).createDirectories();
    // Older files under the target names show whether a cancelled download has touched what was
    // there before.
    writeLocal(target + "/one.bin", "older one");
    writeLocal(target + "/two.bin", "older two");
    const std::string big = m_dir.file("big.bin");
    { std::ofstream touch(big); }
    // Three slices: the exit comes while the second is on its way.
    ASSERT_EQ(0, ::truncate(big.c_str(), 2 * 20971520 + 1));
    server().setFault("/core/downloadfile", testsrv::Fault::throttled(50000));
    server().setFault("/upload", testsrv::Fault::delay(3000));
    TransferDialogHook hook;
    hook.folders.push_back(target);
    hook.files.push_back(big);

    selectRows(b, {"one.bin", "two.bin"});
    command(b, CloudBrowser::ID_DOWNLOAD);
    command(b, CloudBrowser::ID_UPLOAD_FILE);
    // Closing earlier would prove little: both downloads and at least one slice of the upload must
    // have reached the server first.
    ASSERT_TRUE(pumpUntil([&] { return downloadsArrived() == 2 && server().journalFor("/upload").size() >= 1; }));

    // Must be set before Close(): without it the window only hides, and the wait for its
    // destruction would not end in time.
    m_host.m_exiting = true;
    // Becomes null when the window is destroyed, whereas the plain pointer would dangle.
    wxWeakRef<wxFrame> ref(b);
    b->Close(true);
    ASSERT_TRUE(pumpUntil([&] { return !ref; }));
    // The fixture still lists the destroyed window. The loop goes by reference so that the entry
    // itself is cleared; b is only compared here, not used.
    for (CloudBrowser*& opened : m_opened) {
        if (opened == b)
            opened = nullptr;
    }
    EXPECT_EQ("older one", readLocal(target + "/one.bin"));
    EXPECT_EQ("older two", readLocal(target + "/two.bin"));
    // The slices already sent must not show up as a file on the server.
    EXPECT_FALSE(server().exists("/alice/Slow/big.bin"));
    std::vector<std::string> left;
    // Lists the whole folder rather than testing for one name, so a leftover of any name fails. It
    // is sorted because a directory is read in no fixed order.
    for (Poco::DirectoryIterator it(target), end; it != end; ++it)
        left.push_back(it.name());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{"one.bin", "two.bin"}), left);
}

TEST_F(BrowserTransferJobs, ScreenshotOfTheQueueWithRunningAndFailedRows) {
    server().writeFile("/alice/Shots/running.bin", std::string(100000, 'r'));
    server().writeFile("/alice/Shots/failing.txt", "f");
    shareModel(server())->with([](testsrv::ShareData& d) {
        // Adds an entry named ".." that passes for a file. Its download must be refused in the
        // window, which gives a failed row without a request to the server.
        d.rawListingEntries["/alice/Shots"] = {{{"name", ".."}, {"path", "/alice/Shots/.."}, {"type", "file"}}};
    });
    CloudBrowser* b = openAt("/alice/Shots");
    const std::string target = m_dir.file("shots");
    Poco::File(target).createDirectories();
    TransferDialogHook hook;
    hook.folders.push_back(target);
    // Slows running.bin down so that its row is still in the queue when the picture is taken.
    server().setFault("/core/downloadfile", testsrv::Fault::throttled(2000));

    selectRows(b, {"running.bin", ".."});
    command(b, CloudBrowser::ID_DOWNLOAD);
    // Two rows but one request: the refused entry never reached the server.
    ASSERT_TRUE(pumpUntil([&] { return downloadsArrived() == 1 && queueRows(b).size() == 2; }));
    EXPECT_EQ("Failed Download", statusOf(b, "/alice/Shots/.."));
    EXPECT_EQ("Starting Download", statusOf(b, "/alice/Shots/running.bin"));
    EXPECT_TRUE(logHas(b, "Refused download of \"/alice/Shots/..\""));
    b->SetSize(1000, 760);
    b->Show();
    b->Raise();
    ASSERT_TRUE(pumpUntil([&] { return b->IsShownOnScreen(); }));
    if (auto* splitter = dynamic_cast<wxSplitterWindow*>(b->FindWindow(CloudBrowser::ID_MAIN_SPLITTER)))
        splitter->SetSashPosition(450);
    // The "Queue" page in front.
    auto* book = dynamic_cast<wxAuiNotebook*>(b->queueList()->GetParent()->GetParent());
    // The cast relies on the list sitting two levels below the notebook; a changed layout ends the
    // test here instead of dereferencing null.
    ASSERT_NE(nullptr, book);
    book->SetSelection(1);
    ASSERT_TRUE(pumpUntil([&] { return b->queueList()->IsShownOnScreen(); }));
    std::string path;
    // Takes the picture again until it is usable, since the window may be on the screen before it
    // is painted. A missing, unreadable or too small picture counts as not ready.
    ASSERT_TRUE(pumpUntil([&] {
        path = saveScreenshot(b, "browser_transfer_queue");
        if (path.empty())
            return false;
        wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        if (!image.IsOk() || image.GetWidth() < 900 || image.GetHeight() < 600)
            return false;
        const long total = long(image.GetWidth()) * image.GetHeight();
        long black = 0;
        // The data holds three bytes per pixel, red, green and blue. A pixel counts as black when
        // they add up to less than 30: 9, 10 and 10 do, 10, 10 and 10 do not. At least half black
        // means not yet painted.
        const unsigned char* p = image.GetData();
        for (long i = 0; i < total; ++i, p += 3)
            black += (p[0] + p[1] + p[2]) < 30 ? 1 : 0;
        return total > 0 && black < total / 2;
    }));
    std::cout << "screenshot: " << path << std::endl;
    // running.bin may still be on its way here, so the throttle is lifted before the fixture is
    // torn down.
    server().clearFaults();
}

} // namespace
