// The file browser's job body and folder transfers against the test server:
// what arrives where, what the queue pane and the log pane are told, and
// that neither a failure nor a hostile listing harms a local file.
#include "BrowserQueue.h"
#include "BrowserTransfers.h"
#include "CVDefs.h"
#include "OfflineTransferRules.h"
#include "ServerFixture.h"
#include "ShareModel.h"
#include "TempDir.h"
#include "XmlReply.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

using namespace Orvane::Sync;

namespace {

// Keeps what the transfers report, and the queue pane as it would look.
class RecordingReporter : public BrowserTransferReporter {
public:
    // Takes the lock so that reports may come from more than one thread. logged(), statusOf() and
    // the tests read the lists without it and therefore belong after the transfer has returned.
    void logLine(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        logs.push_back(text);
    }
    // Keeps the update as it came and then applies it to the imitated pane with the same planning
    // function that the queue tests cover, so rows ends up holding what would remain visible.
    void queueRow(const CBQueueData& row) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        updates.push_back(row);
        std::vector<std::string> keys;
        for (const auto& r : rows)
            keys.push_back(r.key);
        // The row in the plan is an index into the keys just collected. Collecting, planning and
        // applying happen under one lock, since a change in between would make the index point at
        // another row. NONE matches no branch and leaves the pane alone.
        const QueueRowChange change = planQueueChange(keys, row);
        if (change.kind == QueueRowChange::APPEND)
            rows.insert(rows.begin() + change.row, row);
        else if (change.kind == QueueRowChange::REMOVE)
            rows.erase(rows.begin() + change.row);
        else if (change.kind == QueueRowChange::SET_STATUS)
            rows[static_cast<std::size_t>(change.row)].status = row.status;
    }
    void reload() override { ++reloads; }
    // Handing the text back unchanged lets the tests compare the untranslated messages.
    std::string translate(const std::string& text) override { return text; }
    RecordList settings() override { return settingsRecord; }
    bool exiting() override { return exitingFlag; }

    // Matches a part of a line, not the whole. A check that something was not logged thus covers
    // every line holding that part.
    bool logged(const std::string& part) const {
        for (const auto& l : logs) {
            if (l.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    // Status of the row of that key; "" when there is none.
    std::string statusOf(const std::string& key) const {
        // Searches from the top, so with several rows of one key it finds the one that
        // planQueueChange updates. A transfer that went well has its row removed, which makes ""
        // the expected answer after a success too.
        for (const auto& r : rows) {
            if (r.key == key)
                return r.status;
        }
        return std::string();
    }

    std::mutex m_mutex;
    std::vector<std::string> logs;
    // Every update in the order it was posted, including those of rows removed since; this is the
    // place to look for whether a file was ever in the queue.
    std::vector<CBQueueData> updates;
    // What is left in the pane after all updates: failed transfers stay with their status,
    // finished ones are gone.
    std::vector<CBQueueData> rows;
    int reloads = 0;
    RecordList settingsRecord;
    // The answer exiting() gives to the transfers; set to true, it stands for the program shutting
    // down.
    bool exitingFlag = false;
};

// The parent folders are made first because the stream would not create them. An existing file is
// replaced as a whole, so no tail of longer old content remains.
void writeLocal(const std::string& path, const std::string& content) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened reads as "", the same as an empty one; where that difference
// matters, the tests check for existence or compare the whole tree.
std::string readLocal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every path below root, relative, with "/" after folders.
std::set<std::string> treeOf(const std::string& root, const std::string& below = "") {
    std::set<std::string> out;
    for (Poco::DirectoryIterator it(root + below), end; it != end; ++it) {
        // Paths are built relative to the root and begin with "/", so the trees of two different
        // roots can be compared directly. A file S1/b.txt yields "/S1/" and "/S1/b.txt", and an
        // empty folder still shows up through its own entry.
        const std::string rel = below + "/" + it.name();
        if (it->isDirectory()) {
            out.insert(rel + "/");
            for (const auto& p : treeOf(root, rel))
                out.insert(p);
        } else {
            out.insert(rel);
        }
    }
    return out;
}

// Whole seconds, the fraction is dropped, so the result can be compared with the round epochs used
// in the tests.
std::int64_t epochOf(const std::string& path) { return Poco::File(path).getLastModified().epochTime(); }

void setEpoch(const std::string& path, std::int64_t seconds) {
    Poco::File(path).setLastModified(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)));
}

class BrowserTransfersTest : public testsrv::ServerFixture {
protected:
    // The fixture's own SetUp runs first, before the settings ask the server for its address. The
    // connector is made once and shared by the jobs of a test; if the connection fails, the ASSERT
    // ends the test before any transfer is tried.
    void SetUp() override {
        ServerFixture::SetUp();
        m_reporter.settingsRecord = {Cirvault::makeRecord({{Cirvault::URL_KEY, server().baseUrl()},
                                                           {Cirvault::PROFILE_KEY, USER},
                                                           {Cirvault::PASSWORD_KEY, PASSWORD}})};
        bool ok = false;
        m_connector = initializeConnectionToServer(m_reporter.settingsRecord, ok, true);
        ASSERT_TRUE(ok);
    }

    ActiveThreadContext folderDownload(const std::string& remote, const std::string& local) {
        ActiveThreadContext job;
        job.event = ACTIVE_DOWNLOAD;
        job.remotePath = remote;
        job.localPath = local;
        // The part after the last slash, "Top" for "/alice/Top". The remote path must not end in a
        // slash, as the name would then be empty.
        job.fileName = remote.substr(remote.rfind('/') + 1);
        job.isFolder = true;
        job.chunked = true;
        job.connector = m_connector;
        return job;
    }
    ActiveThreadContext fileDownload(const std::string& remote, const std::string& local) {
        ActiveThreadContext job = folderDownload(remote, local);
        job.isFolder = false;
        // The bytes are collected in a file beside the target and not in the target itself, which
        // is what lets an older local copy survive a failed download. The tests check that this
        // file is gone afterwards.
        job.downloadPath = local + ".tmp.part";
        return job;
    }
    // The remote path names the folder that receives the item, not the item itself. The queue row
    // therefore has the key of that folder plus the local name: "Up" sent to "/alice/Dest" is
    // found under "/alice/Dest/Up". Folders and single files use the same helper.
    ActiveThreadContext upload(const std::string& remoteFolder, const std::string& local, bool chunked = false) {
        ActiveThreadContext job;
        job.event = ACTIVE_UPLOAD;
        job.remotePath = remoteFolder;
        job.localPath = local;
        job.chunked = chunked;
        job.connector = m_connector;
        return job;
    }
    ActiveThreadContext run(const ActiveThreadContext& job) {
        // The queue row the command posts before the job starts.
        m_reporter.queueRow(jobQueueRow(job, job.event == ACTIVE_UPLOAD ? "Starting Upload" : "Starting Download", 0));
        // The row has to be there before the body runs, because success removes a row and failure
        // sets the status of one. Without it a failed job would find no row to mark, and
        // statusOf() would answer "" as after a success.
        return m_transfers.simulImpl(job);
    }
    // Counts requests and not files: a file sent in slices adds one for each slice.
    int uploadRequests() { return static_cast<int>(server().journalFor("/upload").size()); }

    RecordingReporter m_reporter;
    // Manual reset keeps the signal up after a wait has seen it, so a single set() stops each
    // transfer that looks at it and not just the first.
    Poco::Event m_abort{Poco::Event::EVENT_MANUALRESET};
    // Declared after the reporter and the event it is built with: members are constructed in the
    // order of declaration and destroyed in reverse, so both exist for as long as the transfers
    // do.
    BrowserTransfers m_transfers{m_reporter, m_abort};
    std::shared_ptr<Cirvault::CVConnector> m_connector;
    testsrv::TempDir m_dir{"browser-transfers"};
};


// ---- Folder downloads ----

TEST_F(BrowserTransfersTest, NestedFolderWithEmptySubfoldersArrivesAsOnTheServer) {
    server().writeFile("/alice/Top/a.txt", "alpha");
    server().writeFile("/alice/Top/S1/b.txt", "bravo");
    server().makeFolder("/alice/Top/S1/S2/S3");
    server().makeFolder("/alice/Top/Empty");
    // A time far in the past, which a fresh download would not get by chance; finding it on the
    // local file shows that it was carried over from the server.
    setEpoch(server().storePath("/alice/Top/a.txt"), 1500000000);

    const std::string local = m_dir.file("Top");
    const ActiveThreadContext result = run(folderDownload("/alice/Top", local));

    EXPECT_TRUE(result.success);
    EXPECT_EQ("", result.error);
    // Comparing whole trees catches missing and surplus entries alike, among them the empty
    // folders "S1/S2/S3" and "Empty" and any leftover part file.
    EXPECT_EQ(treeOf(server().storePath("/alice/Top")), treeOf(local));
    EXPECT_EQ("alpha", readLocal(local + "/a.txt"));
    EXPECT_EQ("bravo", readLocal(local + "/S1/b.txt"));
    EXPECT_EQ(1500000000, epochOf(local + "/a.txt"));
    // The key of the first row is only read when the check has failed, and then there is at least
    // one row.
    EXPECT_TRUE(m_reporter.rows.empty()) << m_reporter.rows.front().key;
    EXPECT_TRUE(m_reporter.logged("Download Finished: /alice/Top"));
    EXPECT_TRUE(m_reporter.logged("Download file b.txt ok"));
    EXPECT_TRUE(m_reporter.logged("Download: /alice/Top OK"));
}

// Content is not compared when deciding to skip. Each local file has the listed size, so the time
// alone decides: equal in two cases, 7 seconds off in the other.
TEST_F(BrowserTransfersTest, ALocalFileIsSkippedOnlyWhenSizeAndTimeEqualTheListing) {
    struct Case {
        const char* name;
        std::int64_t localEpoch;
        std::string listedSize; // "" keeps the server's
        bool skipped;
    };
    const Case cases[] = {
        {"same.txt", 1600000000, "", true},
        {"othertime.txt", 1600000007, "", false},
        {"grouped.txt", 1600000000, "1,048,576", true},
    };
    for (const Case& c : cases) {
        const std::string remote = std::string("/alice/Skip/") + c.name;
        server().writeFile(remote, "SERVER");
        setEpoch(server().storePath(remote), 1600000000);
        // Makes the listing claim a size written with separators. It must be read as 1048576 to
        // equal the local file; a reading that stopped at the first comma would give 1 and
        // download the file.
        if (!c.listedSize.empty())
            shareModel(server())->with([&](testsrv::ShareData& d) { d.listingFields[remote] = {{"fullsize", c.listedSize}}; });
        // Same size as the server's (or the listed size), other bytes.
        const std::string path = m_dir.file(std::string("Skip/") + c.name);
        // "local!" and "SERVER" are both 6 bytes long, so the sizes agree while the content still
        // tells afterwards whether the file was replaced.
        writeLocal(path, c.listedSize.empty() ? std::string("local!") : std::string(1048576, 'L'));
        // Done after writing, since writing sets the time to now.
        setEpoch(path, c.localEpoch);
    }

    const ActiveThreadContext result = run(folderDownload("/alice/Skip", m_dir.file("Skip")));

    EXPECT_TRUE(result.success);
    int skippedLines = 0;
    for (const auto& l : m_reporter.logs)
        skippedLines += l == "Skipping Remote File" ? 1 : 0;
    int expectedSkips = 0;
    for (const Case& c : cases) {
        const std::string path = m_dir.file(std::string("Skip/") + c.name);
        const std::string key = std::string("/alice/Skip/") + c.name;
        bool rowSeen = false;
        // Looks through the updates and not the rows, because the row of a finished file has
        // already been removed. A skipped file must not have appeared in the queue at all.
        for (const auto& u : m_reporter.updates)
            rowSeen = rowSeen || u.key == key;
        if (c.skipped) {
            ++expectedSkips;
            EXPECT_NE("SERVER", readLocal(path)) << c.name;
            EXPECT_FALSE(rowSeen) << c.name;
        } else {
            EXPECT_EQ("SERVER", readLocal(path)) << c.name;
            // The new copy takes the time of the server's file, which is also what lets the next
            // run skip it.
            EXPECT_EQ(1600000000, epochOf(path)) << c.name;
            EXPECT_TRUE(rowSeen) << c.name;
        }
    }
    EXPECT_EQ(expectedSkips, skippedLines);
}

TEST_F(BrowserTransfersTest, RefusedListings) {
    server().writeFile("/alice/Top/a.txt", "alpha");
    server().writeFile("/alice/Top/Gone/inside.txt", "never");
    server().writeFile("/alice/Top/Kept/k.txt", "kept");

    // A refused subfolder listing leaves its subtree out; the job succeeds.
    shareModel(server())->with([](testsrv::ShareData& d) { d.listingMetaFields["/alice/Top/Gone"] = {{"result", "0"}}; });
    const std::string local = m_dir.file("Top");
    ActiveThreadContext result = run(folderDownload("/alice/Top", local));
    EXPECT_TRUE(result.success);
    // The job's own row is gone although a part was left out: one refused subfolder does not fail
    // the whole download. The failure stays visible in the row of that subfolder and in the
    // closing log line.
    EXPECT_EQ("", m_reporter.statusOf("/alice/Top"));
    EXPECT_EQ("kept", readLocal(local + "/Kept/k.txt"));
    EXPECT_FALSE(Poco::File(local + "/Gone/inside.txt").exists());
    EXPECT_TRUE(m_reporter.logged("Get Remote File List Failed"));
    EXPECT_EQ("Failed Download: the server did not list what the folder holds",
              m_reporter.statusOf("/alice/Top/Gone"));
    // Folders count as items as well: a.txt, Kept, k.txt and the folder Gone make the 4 that
    // arrived, and the content of Gone that could not be listed is the 1 left out.
    EXPECT_TRUE(m_reporter.logged("Download: /alice/Top ended with items left out: 4 arrived, 1 left out"));
    EXPECT_FALSE(m_reporter.logged("Download: /alice/Top OK"));

    // A refused top listing fails the job and creates nothing.
    shareModel(server())->with([](testsrv::ShareData& d) { d.listingMetaFields["/alice/Top"] = {{"result", "0"}}; });
    const std::string other = m_dir.file("Other");
    result = run(folderDownload("/alice/Top", other));
    // success stays true for a job that failed. It says that the body ran to its end, and the
    // outcome for the user is told by the row and the log, so checking success alone proves
    // little.
    EXPECT_TRUE(result.success);
    EXPECT_EQ("Failed Download", m_reporter.statusOf("/alice/Top"));
    EXPECT_TRUE(m_reporter.logged("Download: /alice/Top Failed. "));
    EXPECT_FALSE(Poco::File(other).exists());
}

TEST_F(BrowserTransfersTest, AFileFailingWithServerErrorKeepsTheOlderLocalCopy) {
    server().writeFile("/alice/Top/a.txt", "new server bytes");
    const std::string local = m_dir.file("Top");
    writeLocal(local + "/a.txt", "older local");
    server().setFault("/core/downloadfile", testsrv::Fault::withStatus(500, "broken"));

    const ActiveThreadContext result = run(folderDownload("/alice/Top", local));

    EXPECT_TRUE(result.success);
    EXPECT_EQ("older local", readLocal(local + "/a.txt"));
    // The tree holds the old file and nothing else, so no part file is left beside it.
    EXPECT_EQ((std::set<std::string>{"/a.txt"}), treeOf(local));
    // A find() result of 0 means that the status begins with this text; the server's reason
    // follows it and is checked separately.
    EXPECT_EQ(0u, m_reporter.statusOf("/alice/Top/a.txt").find("Failed Download: "));
    EXPECT_NE(std::string::npos, m_reporter.statusOf("/alice/Top/a.txt").find("Bad HTTP Status"))
        << m_reporter.statusOf("/alice/Top/a.txt");
    EXPECT_TRUE(m_reporter.logged("Download file FAILED: "));
    EXPECT_TRUE(m_reporter.logged("Download: /alice/Top ended with items left out: 0 arrived, 1 left out"));
    EXPECT_FALSE(m_reporter.logged("Download: /alice/Top OK"));
}

TEST_F(BrowserTransfersTest, HostileListingEntriesCreateNothingOutsideTheTarget) {
    server().writeFile("/alice/Top/a.txt", "alpha");
    server().writeFile("/alice/secret.txt", "outside");
    server().makeFolder("/alice/Top/Sub");
    // Each entry breaks the rule in its own way: a ".." inside the path, a slash in the name, a
    // path outside the listed folder, the listed folder itself, an empty name or an empty path
    // part. Some have a harmless name with a bad path and others the reverse, so checking only one
    // of the two would let entries through.
    const std::vector<testsrv::Fields> raw = {
        {{"name", "evil.txt"}, {"path", "/alice/Top/../evil.txt"}, {"type", "file"}, {"fullsize", "3"}},
        {{"name", "../escape.txt"}, {"path", "/alice/Top/escape.txt"}, {"type", "file"}, {"fullsize", "3"}},
        {{"name", ".."}, {"path", "/alice/Top/.."}, {"type", "dir"}},
        {{"name", "secret.txt"}, {"path", "/alice/secret.txt"}, {"type", "file"}, {"fullsize", "7"}},
        {{"name", "Top"}, {"path", "/alice/Top"}, {"type", "dir"}},
        {{"name", ""}, {"path", "/alice/Top/"}, {"type", "file"}},
        {{"name", "x"}, {"path", "/alice/Top//x"}, {"type", "file"}},
        {{"name", "loop"}, {"path", "/alice/Top"}, {"type", "dir"}},
    };
    shareModel(server())->with([&](testsrv::ShareData& d) {
        d.rawListingEntries["/alice/Top"] = raw;
        // A subfolder that lists its parent again must not loop.
        d.rawListingEntries["/alice/Top/Sub"] = {{{"name", "Sub"}, {"path", "/alice/Top/Sub"}, {"type", "dir"}}};
    });

    const std::string target = m_dir.file("Downloads");
    Poco::File(target).createDirectories();
    const ActiveThreadContext result = run(folderDownload("/alice/Top", target + "/Top"));

    EXPECT_TRUE(result.success);
    EXPECT_EQ((std::set<std::string>{"/Top/", "/Top/a.txt", "/Top/Sub/"}), treeOf(target));
    // Looks one level above the target too, where an entry that climbed out by ".." would have
    // landed.
    EXPECT_EQ((std::set<std::string>{"/Downloads/", "/Downloads/Top/", "/Downloads/Top/a.txt", "/Downloads/Top/Sub/"}),
              treeOf(m_dir.path()));
    int failedRows = 0;
    // "Failed Download: refused: " is 26 characters long, so this compares just the beginning and
    // leaves the reason open.
    for (const auto& r : m_reporter.rows)
        failedRows += r.status.compare(0, 26, "Failed Download: refused: ") == 0 ? 1 : 0;
    // One row for each raw entry and one more for Sub, which lists itself.
    EXPECT_EQ(static_cast<int>(raw.size()) + 1, failedRows);
    EXPECT_TRUE(m_reporter.logged("Refused listed item \"/alice/Top/../evil.txt\""));
}

// Items whose name, or a folder on whose path, the sync's character rule
// refuses are left out alone, each with a line naming it escaped and a
// failed row; everything else of the folder arrives.
TEST_F(BrowserTransfersTest, RefusedNamesAreLeftOutAloneAndTheRestArrives) {
    const std::string rlo = "\xE2\x80\xAE";
    server().writeFile("/alice/Top/a.txt", "alpha");
    server().writeFile("/alice/Top/Sub/b.txt", "bravo");
    server().writeFile("/alice/Top/we-nl\nFAKELINE 00:00:00 we.txt", "nl");
    server().writeFile("/alice/Top/we-rlo" + rlo + "txt.exe", "rlo");
    server().writeFile("/alice/Top/bad\nfolder/inside.txt", "inside");
    server().writeFile("/alice/Top/Sub/bad" + rlo + "dir/deep.txt", "deep");

    const std::string target = m_dir.file("Downloads");
    Poco::File(target).createDirectories();
    const ActiveThreadContext result = run(folderDownload("/alice/Top", target + "/Top"));

    EXPECT_TRUE(result.success);
    EXPECT_EQ((std::set<std::string>{"/Top/", "/Top/a.txt", "/Top/Sub/", "/Top/Sub/b.txt"}), treeOf(target));
    EXPECT_EQ("bravo", readLocal(target + "/Top/Sub/b.txt"));
    EXPECT_EQ("", m_reporter.statusOf("/alice/Top"));
    // The paths as the user sees them, escaped. A refused folder appears once and the files in it
    // do not appear, since it is never entered.
    const std::vector<std::string> refused = {"/alice/Top/we-nl\\nFAKELINE 00:00:00 we.txt",
                                              "/alice/Top/we-rlo\\u202Etxt.exe", "/alice/Top/bad\\nfolder",
                                              "/alice/Top/Sub/bad\\u202Edir"};
    for (const std::string& shown : refused) {
        EXPECT_TRUE(m_reporter.logged("Refused listed item \"" + shown + "\"")) << shown;
        // The escaped path also serves as the key of the row, so the row must be looked up by it
        // and not by the server's real path.
        EXPECT_EQ(0u, m_reporter.statusOf(shown).find("Failed Download: refused: ")) << shown;
    }
    for (const std::string& line : m_reporter.logs) {
        EXPECT_EQ(std::string::npos, line.find('\n')) << line;
        EXPECT_EQ(std::string::npos, line.find(rlo)) << line;
    }
    // Goes through all updates, not just the remaining rows, so that a raw name is also noticed in
    // a row that was shown for a moment only.
    for (const CBQueueData& row : m_reporter.updates) {
        EXPECT_EQ(std::string::npos, (row.name + row.key).find('\n')) << row.key;
        EXPECT_EQ(std::string::npos, (row.name + row.key).find(rlo)) << row.key;
    }
    // Only the usable files were asked for.
    EXPECT_EQ(2u, server().journalFor("/core/downloadfile").size());
    // The job ends saying that not everything arrived, and how much did.
    EXPECT_TRUE(m_reporter.logged("Download: /alice/Top ended with items left out: 3 arrived, 4 left out"));
    EXPECT_FALSE(m_reporter.logged(" OK"));
}

// A listing that names an item deeper below the listed folder is refused
// for a refused folder on its path as well, though its own name passes.
TEST_F(BrowserTransfersTest, AListedItemBelowARefusedFolderIsRefused) {
    server().writeFile("/alice/Top/a.txt", "alpha");
    shareModel(server())->with([](testsrv::ShareData& d) {
        d.rawListingEntries["/alice/Top"] = {
            {{"name", "a.txt"}, {"path", "/alice/Top/a.txt"}, {"type", "file"}, {"fullsize", "5"}},
            {{"name", "x.txt"}, {"path", "/alice/Top/bad\ndir/x.txt"}, {"type", "file"}, {"fullsize", "5"}},
        };
    });
    const std::string target = m_dir.file("Top");
    const ActiveThreadContext result = run(folderDownload("/alice/Top", target));
    EXPECT_TRUE(result.success);
    // Neither x.txt nor the folder "bad\ndir" may appear. The item's name passes by itself, so it
    // is the check of the folders on its path that keeps both away.
    EXPECT_EQ((std::set<std::string>{"/a.txt"}), treeOf(target));
    EXPECT_TRUE(m_reporter.logged("Refused listed item \"/alice/Top/bad\\ndir/x.txt\" of /alice/Top: the name "
                                  "\"bad\\ndir\" holds"));
    EXPECT_EQ(0u, m_reporter.statusOf("/alice/Top/bad\\ndir/x.txt")
                      .find("Failed Download: refused: the name \"bad\\ndir\" holds a line break"));
    // The listing names a.txt twice (the store's and the raw entry).
    EXPECT_TRUE(m_reporter.logged("Download: /alice/Top ended with items left out: 2 arrived, 1 left out"));
}

// ---- Folder uploads ----

TEST_F(BrowserTransfersTest, FolderUploadSendsTheTreeAndCreatesOnlyMissingFolders) {
    const std::string up = m_dir.file("Up");
    writeLocal(up + "/a.txt", "A");
    writeLocal(up + "/sub/b.txt", "B");
    writeLocal(up + "/sub/deeper/c.txt", "C");
    Poco::File(up + "/emptydir").createDirectories();
    writeLocal(up + "/.hidden", "H");
    // The target folder and "sub" exist before the upload, which leaves two of the folders to be
    // created.
    server().makeFolder("/alice/Dest/Up/sub");

    const ActiveThreadContext result = run(upload("/alice/Dest", up));

    EXPECT_TRUE(result.success);
    EXPECT_EQ("", m_reporter.statusOf("/alice/Dest/Up"));
    // The view is reloaded once for the whole job, not once for each file.
    EXPECT_EQ(1, m_reporter.reloads);
    EXPECT_EQ("A", server().readFile("/alice/Dest/Up/a.txt"));
    EXPECT_EQ("B", server().readFile("/alice/Dest/Up/sub/b.txt"));
    EXPECT_EQ("C", server().readFile("/alice/Dest/Up/sub/deeper/c.txt"));
    EXPECT_TRUE(server().exists("/alice/Dest/Up/emptydir"));
    EXPECT_FALSE(server().exists("/alice/Dest/Up/.hidden"));
    // A set of the request bodies counts different folders: a request repeated for the same folder
    // would not raise the number, while one for the existing "sub" would.
    std::set<std::string> created;
    for (const auto& r : server().journalFor("/app/explorer/createfolder")) {
        const std::string body = r.body;
        created.insert(body);
    }
    // Only "deeper" and "emptydir" were missing.
    EXPECT_EQ(2u, created.size());
    for (const auto& b : created)
        EXPECT_TRUE(b.find("deeper") != std::string::npos || b.find("emptydir") != std::string::npos) << b;
    EXPECT_TRUE(m_reporter.rows.empty());
}

// When the skip rules leave nothing to send, the job fails instead of making an empty folder on
// the server; nothing at all is requested for it.
TEST_F(BrowserTransfersTest, FolderUploadOfHiddenFilesOnlyFailsAndCreatesNothing) {
    const std::string up = m_dir.file("Hidden");
    writeLocal(up + "/.a", "1");
    writeLocal(up + "/.b", "2");
    server().makeFolder("/alice/Dest");

    const ActiveThreadContext result = run(upload("/alice/Dest", up));

    EXPECT_TRUE(result.success);
    EXPECT_EQ("Failed Upload", m_reporter.statusOf("/alice/Dest/Hidden"));
    EXPECT_FALSE(server().exists("/alice/Dest/Hidden"));
    EXPECT_EQ(0u, server().journalFor("/app/explorer/createfolder").size());
    EXPECT_EQ(0, uploadRequests());
}

TEST_F(BrowserTransfersTest, OneFailingFileFailsItsRowAndTheJob) {
    const std::string up = m_dir.file("Up");
    writeLocal(up + "/one.txt", "1");
    writeLocal(up + "/two.txt", "2");
    server().makeFolder("/alice/Dest");
    testsrv::Fault once = testsrv::Fault::withStatus(500, "Failed: disk full");
    // The fault answers one upload request and is then used up, so one file fails and the other
    // goes through.
    once.times = 1;
    server().setFault("/upload", once);

    const ActiveThreadContext result = run(upload("/alice/Dest", up));

    EXPECT_TRUE(result.success);
    EXPECT_EQ("Failed Upload", m_reporter.statusOf("/alice/Dest/Up"));
    // Which file meets the fault depends on the order the directory gives them, so the test only
    // asks that exactly one arrived and works out the failed key from that.
    const bool oneArrived = server().exists("/alice/Dest/Up/one.txt");
    const bool twoArrived = server().exists("/alice/Dest/Up/two.txt");
    EXPECT_NE(oneArrived, twoArrived);
    const std::string failedKey = oneArrived ? "/alice/Dest/Up/two.txt" : "/alice/Dest/Up/one.txt";
    EXPECT_EQ("Failed Upload", m_reporter.statusOf(failedKey));
    // The job's row and that of the failed file remain; the row of the file that arrived was
    // removed. Both files were tried, so one failure does not stop the rest.
    EXPECT_EQ(2u, m_reporter.rows.size());
    // A failed job does not reload the view, even though one of its files reached the server.
    EXPECT_EQ(0, m_reporter.reloads);
}

TEST_F(BrowserTransfersTest, FilesAboveTwentyMebibytesGoInSlices) {
    struct Case {
        const char* name;
        long size;
        bool sliced;
    };
    // 20 * 1024 * 1024 is 20971520. A file of exactly that size still goes in one request, and one
    // byte more switches to slices.
    const Case cases[] = {{"exact.bin", 20971520, false}, {"over.bin", 20971521, true}};
    for (const Case& c : cases) {
        const std::string up = m_dir.file(std::string("Up-") + c.name);
        Poco::File(up).createDirectories();
        { std::ofstream touch(up + "/" + c.name); }
        // Extends the empty file to the wanted size without writing the bytes. The stream that
        // made it is closed by its own block before this.
        ASSERT_EQ(0, ::truncate((up + "/" + c.name).c_str(), c.size));
        server().makeFolder("/alice/Dest");
        // Drops the requests of the previous round, so that the counts below belong to this file
        // alone.
        server().clearJournal();

        const ActiveThreadContext result = run(upload("/alice/Dest", up));

        EXPECT_TRUE(result.success) << c.name;
        const auto sent = server().journalFor("/upload");
        ASSERT_FALSE(sent.empty()) << c.name;
        bool anySliced = false;
        // An "offset=" in the query is what tells a slice from a whole upload.
        for (const auto& r : sent)
            anySliced = anySliced || r.query.find("offset=") != std::string::npos;
        EXPECT_EQ(c.sliced, anySliced) << c.name;
        if (c.sliced)
            EXPECT_GE(sent.size(), 2u) << c.name;
        else
            EXPECT_EQ(1u, sent.size()) << c.name;
        // The size on the server shows that the slices were put together completely, the last one
        // of a single byte over the limit included.
        EXPECT_EQ(c.size, static_cast<long>(Poco::File(server().storePath(std::string("/alice/Dest/Up-") + c.name +
                                                                          "/" + c.name))
                                                .getSize()));
    }
}

// ---- Single files ----

TEST_F(BrowserTransfersTest, FileDownloadGetsTheServerTimeAndLeavesNoPartFile) {
    server().writeFile("/alice/doc.txt", "contents");
    const std::string local = m_dir.file("doc.txt");
    writeLocal(local, "old");
    ActiveThreadContext job = fileDownload("/alice/doc.txt", local);
    // A single file has no listing to take its time from; the job itself carries the time that the
    // file gets on arrival.
    job.offlineEntry.modified = utcTimeOfEpochSeconds(1700000000);

    const ActiveThreadContext result = run(job);

    EXPECT_TRUE(result.success);
    EXPECT_EQ("contents", readLocal(local));
    EXPECT_EQ(1700000000, epochOf(local));
    EXPECT_FALSE(Poco::File(local + ".tmp.part").exists());
    EXPECT_TRUE(m_reporter.rows.empty());
    EXPECT_TRUE(m_reporter.logged("Download Finished: /alice/doc.txt"));

    // Without a known time the file keeps the time it got on arrival.
    const std::string plain = m_dir.file("plain.txt");
    run(fileDownload("/alice/doc.txt", plain));
    // The epoch used above lies in the past, so a file that keeps its time of arrival must be
    // newer than that.
    EXPECT_GT(epochOf(plain), 1700000000);
}

TEST_F(BrowserTransfersTest, FileDownloadFailures) {
    server().writeFile("/alice/free.txt", "f");
    server().writeFile("/alice/held.txt", "h");
    shareModel(server())->with([](testsrv::ShareData& d) { d.locks["/alice/held.txt"] = "bob"; });
    // Both downloads fail with the same server error. Only the lock on the second file differs,
    // and it changes the message from the server's failure to the note that another user holds the
    // file.
    server().setFault("/core/downloadfile", testsrv::Fault::withStatus(500, "broken"));
    struct Case {
        const char* remote;
        std::string prefix;
        std::string suffix;
    };
    const Case cases[] = {
        {"/alice/free.txt", "Failed Download for: /alice/free.txt;", "ZELK-50001-Downloading of the file failed"},
        {"/alice/held.txt", "Failed Download for: /alice/held.txt - file is locked by another user", ""},
    };
    for (const Case& c : cases) {
        // "/alice/" has 7 characters, so "/alice/free.txt" gives the local name "free.txt".
        const std::string local = m_dir.file(std::string(c.remote).substr(7));
        writeLocal(local, "keep me");
        const ActiveThreadContext result = run(fileDownload(c.remote, local));
        EXPECT_TRUE(result.success) << c.remote;
        EXPECT_EQ(0u, result.error.find(c.prefix)) << result.error;
        EXPECT_GE(result.error.size(), c.suffix.size());
        EXPECT_EQ(c.suffix, result.error.substr(result.error.size() - c.suffix.size())) << result.error;
        // The log must carry the same text that the job returns, while the queue row shows just
        // the short status.
        EXPECT_TRUE(m_reporter.logged(result.error));
        EXPECT_EQ("Failed Download", m_reporter.statusOf(c.remote));
        EXPECT_EQ("keep me", readLocal(local));
        EXPECT_FALSE(Poco::File(local + ".tmp.part").exists());
    }
}

TEST_F(BrowserTransfersTest, UploadsRefusedBeforeAnyRequest) {
    server().makeFolder("/alice/Dest");
    server().writeFile("/alice/Dest/held.txt", "server");
    shareModel(server())->with([](testsrv::ShareData& d) { d.locks["/alice/Dest/held.txt"] = "bob"; });
    // Switches on the question about locks before an upload, without which the case of the held
    // file would not be tried. The settings are changed before run(), since the transfers ask the
    // reporter for them.
    m_reporter.settingsRecord[0]->set(Cirvault::CHECK_LOCKED_BEFORE_FILE_UPLOAD, "1");
    struct Case {
        std::string name;
        std::string error;
    };
    const Case cases[] = {
        {" lead.txt", "Invalid Name. Names cannot have spaces at the start or end."},
        {"trail.txt\t", "Invalid Name. Names cannot have spaces at the start or end."},
        {"held.txt", "The file : /alice/Dest/held.txt shall not be uploaded, since it is locked"},
    };
    for (const Case& c : cases) {
        const std::string local = m_dir.write(c.name, "local");
        const ActiveThreadContext result = run(upload("/alice/Dest", local));
        EXPECT_TRUE(result.success) << c.name;
        EXPECT_EQ(c.error, result.error) << c.name;
        EXPECT_EQ("Failed Upload", m_reporter.statusOf("/alice/Dest/" + c.name)) << c.name;
    }
    // Counts requests to "/upload" alone; the question about the lock goes to another address and
    // does not break the rule.
    EXPECT_EQ(0, uploadRequests());
    EXPECT_EQ("server", server().readFile("/alice/Dest/held.txt"));
}

TEST_F(BrowserTransfersTest, ALockRecordWithoutLockedCountsAsUnlocked) {
    server().makeFolder("/alice/Dest");
    m_reporter.settingsRecord[0]->set(Cirvault::CHECK_LOCKED_BEFORE_FILE_UPLOAD, "1");
    // Answers with a lock record that has "readlock" but no "locked" field. The upload must read
    // the missing field as not locked and go ahead, although the check is switched on.
    server().route("/core/getfilelockinfo", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
        r.body = testsrv::recordsXml("filelockinfos", "filelockinfo", {{{"readlock", "0"}}});
    });
    const std::string local = m_dir.write("file.txt", "payload");

    const ActiveThreadContext result = run(upload("/alice/Dest", local));

    EXPECT_TRUE(result.success);
    EXPECT_EQ("", result.error);
    EXPECT_EQ("payload", server().readFile("/alice/Dest/file.txt"));
    EXPECT_TRUE(m_reporter.rows.empty());
    EXPECT_EQ(1, m_reporter.reloads);
}

TEST_F(BrowserTransfersTest, EveryFailureEndsInAFailedRowExceptAnUnknownKind) {
    // No connection: the body still ends through the failure callback.
    ActiveThreadContext job = fileDownload("/alice/x.txt", m_dir.file("x.txt"));
    // Taking the connector away makes the job fail before it can reach the server; the row must
    // still change to its failed status and not stay at "Starting Download".
    job.connector.reset();
    ActiveThreadContext result = run(job);
    EXPECT_TRUE(result.success);
    EXPECT_NE("", result.error);
    EXPECT_EQ("Failed Download", m_reporter.statusOf("/alice/x.txt"));

    // A vanished local file.
    result = run(upload("/alice", m_dir.file("vanished.txt")));
    EXPECT_TRUE(result.success);
    EXPECT_EQ("Failed to find file for upload", result.error);
    EXPECT_EQ("Failed Upload", m_reporter.statusOf("/alice/vanished.txt"));

    // An unknown kind posts nothing and fails the pool.
    const std::size_t before = m_reporter.updates.size();
    job = upload("/alice", m_dir.file("y"));
    // A value outside the handled kinds. This is the case here where success becomes false, unlike
    // a transfer that merely failed.
    job.event = static_cast<ActiveEvent>(7);
    // Calls the body directly because run() would post a row first and so change the count that is
    // compared below.
    result = m_transfers.simulImpl(job);
    EXPECT_FALSE(result.success);
    EXPECT_EQ("Unknown Mode", result.error);
    EXPECT_EQ(before, m_reporter.updates.size());
}

TEST_F(BrowserTransfersTest, AnAbortStopsEveryTransferAndPostsNothingAtExit) {
    server().writeFile("/alice/Big/one.bin", std::string(2000000, 'x'));
    server().writeFile("/alice/big.bin", std::string(2000000, 'y'));
    // Slows the downloads down, so that neither could be complete before the transfer looks at the
    // abort signal.
    server().setFault("/core/downloadfile", testsrv::Fault::throttled(200000));
    const std::string folder = m_dir.file("Big");
    writeLocal(folder + "/one.bin", "older one");
    const std::string file = m_dir.file("big.bin");
    writeLocal(file, "older two");
    // With this flag up, the ending of a transfer must not reach the panes any more: no row, no
    // log line and no reload.
    m_reporter.exitingFlag = true;
    // Set before the first transfer starts, so the abort does not depend on timing between
    // threads.
    m_abort.set();

    // One signal stops both: the event stays set.
    const ActiveThreadContext first = m_transfers.simulImpl(folderDownload("/alice/Big", folder));
    const ActiveThreadContext second = m_transfers.simulImpl(fileDownload("/alice/big.bin", file));

    EXPECT_TRUE(first.success);
    EXPECT_TRUE(second.success);
    // The reason is still handed back in the result even though nothing is posted. success stays
    // true here as well, so an aborted job is told apart by its error text.
    EXPECT_NE(std::string::npos, second.error.find("Canceled by user")) << second.error;
    EXPECT_EQ("older one", readLocal(folder + "/one.bin"));
    EXPECT_EQ("older two", readLocal(file));
    EXPECT_TRUE(m_reporter.updates.empty());
    EXPECT_TRUE(m_reporter.logs.empty());
    EXPECT_EQ(0, m_reporter.reloads);
}

} // namespace
