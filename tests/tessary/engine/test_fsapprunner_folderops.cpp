// The engine's folder operations and item queries, on real folders and
// real "syncclient.db"/"offline.db": moving the sync folder (and every way
// it must change nothing), forgetting sync records, the advanced settings,
// path expansion, the overlay states with the lock test against the test
// server, the conflict-copy tests and the dashboard counts.
#include "FSFolderMarker.h"
#include "common/EventLimit.h"
#include "common/TextFiles.h"
#include "EngineTestSupport.h"
#include "FileTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"

#include "FOOfflineEntry.h"
#include "FSEvents.h"
#include "FSFolderCopy.h"
#include "FSRMCWorker.h"
#include "LogCapture.h"
#include "TestServer.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using filetest::writeTextMakingFolders;

namespace {

// Expected when the new location itself is refused or the old folder is gone. COPY_FAILED below is
// for a move that got as far as copying and broke off there.
const std::string CHANGE_FAILED = "Error when changing sync folder";
const std::string COPY_FAILED =
    "Error when changing sync folder, failed to copy content. Please exit sync and fix this first.";

using testfiles::readText;

// Answers the texts of the posted notifications whose value is 2, in the order they were posted.
// Other events are dropped, so an empty answer does not mean that the engine posted nothing.
std::vector<std::string> errorNotices() {
    std::vector<std::string> out;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == SHOW_NOTIFICATION && e.value == 2)
            out.push_back(e.text);
    return out;
}

// lstat looks at the entry itself. A call that follows links would describe the folder behind the
// link, and a link copied as a real folder could not be told from a proper one. A missing path
// answers false.
bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// Gives each test one engine on its own sync folder and databases, with helpers that look past the
// engine at the stored settings and jobs. The tests reach into the engine's own databases, so they
// can set up and check states without a server.
class EngineFolderOps : public EngineFixture {
protected:
    // The events are cleared before the engine is built, so errorNotices() covers what the engine
    // posts from its construction on and nothing left by an earlier test.
    void SetUp() override {
        EngineFixture::SetUp();
        testfe::clearPostedEvents();
        m_engine = construct(true);
    }
    // Undoes SetUp() in reverse: the engine goes first, while the base fixture it was built on
    // still stands. AFailedMoveChangesNothing calls both by hand, so the pair must bear being
    // repeated within one test.
    void TearDown() override {
        m_engine.reset();
        EngineFixture::TearDown();
    }

    std::string sync(const std::string& relative) { return syncFolder() + "/" + relative; }

    // Each job gets a remote path of its own from the counter: "/alice/1", "/alice/2" and so on.
    // Tests that name these paths depend on the order of their addJob() calls. The move treats
    // sync type 1 differently from 0 and 2, and the home page counts types 0 and 1 under different
    // labels.
    FOOfflineJobDataPtr addJob(const std::string& local, int syncType) {
        auto job = std::make_shared<FOOfflineJobData>("/alice/" + std::to_string(++m_jobs), local, syncType, true,
                                                      "manual", "", "", false, false);
        EXPECT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(job.get()));
        return job;
    }

    // Keyed by remote path, so two states can be compared whole whatever order the database
    // answers in. Jobs that shared a remote path would fold into one, which addJob() prevents by
    // numbering them.
    std::map<std::string, std::string> jobPaths() {
        std::vector<FOOfflineJobDataPtr> jobs;
        EXPECT_TRUE(m_engine->m_offlineDB->getAllFOJobRecord(jobs));
        std::map<std::string, std::string> out;
        for (const FOOfflineJobDataPtr& job : jobs)
            out[job->remotePath] = job->localPath;
        return out;
    }

    std::string storedLocation() {
        Orvane::Data::VariantRow row;
        if (!row.read(configPath()) || !row.hasField("syncfolderlocation"))
            return "<none>";
        return row["syncfolderlocation"].getString();
    }

    std::unique_ptr<FSAppRunner> m_engine;
    // Not set back by SetUp(), so numbering goes on when a test rebuilds its engine halfway.
    int m_jobs = 0;
};

TEST_F(EngineFolderOps, MovingTheSyncFolderCopiesItsTreeAndMovesItsJobs) {
    // One day back, in microseconds: 3600 * 1000000 * 24. A copy stamped with the current time
    // would be off by a whole day, so the comparison in full seconds further down is exact enough
    // and does not depend on how finely the file system stores times.
    const Poco::Timestamp past = Poco::Timestamp() - 3600 * Poco::Timestamp::resolution() * 24;
    writeTextMakingFolders(sync("My Files/a.txt"), "a");
    writeTextMakingFolders(sync("My Files/sub/deep/b.txt"), "b");
    // The names desktop.ini and sync.ico are left out of the copy at whatever depth they lie,
    // hence one sync.ico at the top and another three folders down.
    writeTextMakingFolders(sync("My Files/sub/desktop.ini"), "x");
    writeTextMakingFolders(sync("sync.ico"), "x");
    writeTextMakingFolders(sync("My Files/sub/deep/sync.ico"), "x");
    Poco::File(sync("My Files/sub/deep/b.txt")).setLastModified(past);
    // A link to a folder above: copied as a link, never walked into.
    ASSERT_EQ(0, ::symlink("..", sync("My Files/sub/up").c_str()));
    const std::string old = syncFolder();
    addJob(old + "/My Files/nw", 0);
    // Shares the old folder's text as a prefix but lies beside it, not in it. Replacing the prefix
    // without looking for a following slash would wrongly turn this into the new location plus
    // "2/other".
    addJob(old + "2/other", 0);
    // Type 1 keeps its path although it lies inside the old folder; the old tree is not deleted,
    // so the path still leads somewhere.
    addJob(old + "/My Files/bk", 1);
    // The sync folder itself as a job's path, with nothing after it: it must become exactly the
    // new location, without a trailing slash.
    addJob(old, 2);
    // The parent "elsewhere" does not exist yet, so the move has to create more than the last
    // folder, and the blank in the name must survive into the settings and the job records.
    const std::string moved = m_dir.file("elsewhere/New Place");
    // The markers of the sync folder and of "My Files" go with the content.
    writeTextMakingFolders(sync(FOLDER_MARKER_NAME), "id=root-id\n");
    writeTextMakingFolders(sync(std::string("My Files/") + FOLDER_MARKER_NAME), "id=my-files-id\n");

    ASSERT_TRUE(m_engine->changeSyncFolder(moved));
    // The new location has to arrive in three places: the running engine, the settings file and
    // the job records checked at the end. One left behind would send part of the program back to
    // the old folder.
    EXPECT_EQ(moved, m_engine->getSyncFolder());
    EXPECT_EQ(moved, storedLocation());
    EXPECT_EQ("a", readText(moved + "/My Files/a.txt"));
    EXPECT_EQ("b", readText(moved + "/My Files/sub/deep/b.txt"));
    EXPECT_EQ(past.epochTime(), Poco::File(moved + "/My Files/sub/deep/b.txt").getLastModified().epochTime());
    EXPECT_FALSE(Poco::File(moved + "/My Files/sub/desktop.ini").exists());
    EXPECT_FALSE(Poco::File(moved + "/sync.ico").exists());
    EXPECT_FALSE(Poco::File(moved + "/My Files/sub/deep/sync.ico").exists());
    EXPECT_TRUE(isLink(moved + "/My Files/sub/up"));
    EXPECT_TRUE(Poco::File(old + "/My Files/a.txt").exists()) << "the old folder stays";
    EXPECT_EQ("id=root-id\n", readText(moved + "/" + FOLDER_MARKER_NAME));
    EXPECT_EQ("id=my-files-id\n", readText(moved + "/My Files/" + FOLDER_MARKER_NAME));
    EXPECT_FALSE(Poco::File(old + "/" + FOLDER_MARKER_NAME).exists()) << "the old folder is no sync folder now";
    EXPECT_FALSE(Poco::File(old + "/My Files/" + FOLDER_MARKER_NAME).exists());
    // Jobs 1 and 4 follow the move. Job 2 stays because it is outside the folder, job 3 because of
    // its type.
    const std::map<std::string, std::string> expected = {{"/alice/1", moved + "/My Files/nw"},
                                                         {"/alice/2", old + "2/other"},
                                                         {"/alice/3", old + "/My Files/bk"},
                                                         {"/alice/4", moved}};
    EXPECT_EQ(expected, jobPaths());
    EXPECT_TRUE(errorNotices().empty());
}

// Every refused or failed move leaves the engine on the old folder with the
// settings and jobs as they were, and tells the user.
TEST_F(EngineFolderOps, AFailedMoveChangesNothing) {
    // The location comes from a function because it has to be prepared after the loop has built
    // the fresh engine and folders. Prepared earlier, it would be wiped with the rest.
    struct Case {
        const char* what;
        std::function<std::string()> prepare; // answers the new location
        std::string notice;
    };
    // The first case passes the checks on the location and fails while copying, which is why it
    // alone expects the other text. The last three are about overlap: the new folder in the old
    // one, the same folder written with a trailing slash, and the old folder within the new one.
    const std::vector<Case> cases = {
        {"a folder where the tree has a file",
         [this]() {
             // Makes a folder named "a.txt" in the target. The loop writes a file of that name
             // into the sync folder, so the copy meets a folder where it has to write a file.
             const std::string to = m_dir.file("target");
             Poco::File(to + "/My Files/a.txt").createDirectories();
             return to;
         },
         COPY_FAILED},
        {"below a file",
         [this]() {
             // "plain" is a file, so no folder "plain/new" can be created below it.
             writeTextMakingFolders(m_dir.file("plain"), "file");
             return m_dir.file("plain/new");
         },
         CHANGE_FAILED},
        {"the old folder vanished",
         [this]() {
             // Removed only now, after the job and the settings were recorded, so the engine still
             // believes in a sync folder that is no longer on disk.
             Poco::File(syncFolder()).remove(true);
             return m_dir.file("target");
         },
         CHANGE_FAILED},
        {"inside the old folder", [this]() { return syncFolder() + "/My Files/inner"; },
         CHANGE_FAILED},
        {"the old folder itself", [this]() { return syncFolder() + "/"; }, CHANGE_FAILED},
        {"holding the old folder", [this]() { return m_dir.file("sync"); }, CHANGE_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on a fresh engine, databases, folders and settings file.
        TearDown();
        // Deleted between TearDown() and SetUp(): no engine has the databases open at that moment,
        // and the next one starts without leftovers such as the target of the first case. The
        // engine made by the framework's own SetUp() is thrown away by the first pass, and the
        // last one built here is left to the framework's TearDown().
        for (const std::string& path : {dataFolder(), m_dir.file("sync"), m_dir.file("target"), m_dir.file("plain"),
                                        configPath()})
            if (Poco::File(path).exists())
                Poco::File(path).remove(true);
        SetUp();
        writeTextMakingFolders(sync("My Files/a.txt"), "a");
        addJob(syncFolder() + "/My Files/nw", 0);
        // Both states are taken before prepare() runs, so the comparison covers whatever the
        // preparation and the failed move do together.
        const std::string before = storedLocation();
        const auto jobsBefore = jobPaths();

        EXPECT_FALSE(m_engine->changeSyncFolder(c.prepare()));
        EXPECT_EQ(syncFolder(), m_engine->getSyncFolder());
        EXPECT_EQ(before, storedLocation());
        EXPECT_EQ(jobsBefore, jobPaths());
        // Comparing the whole list demands exactly one notice with exactly this text; a second
        // message for the same failure would fail too. SetUp() has already cleared the notices of
        // the earlier cases.
        EXPECT_EQ(std::vector<std::string>{c.notice}, errorNotices());
    }
}

// A pipe at a marker's name never holds the move up: a marker is copied
// through the marker's own reader and writer, so the pipe is left out while
// the root's marker is copied as it is; a temporary file the marker's
// writer left behind is not copied either.
TEST_F(EngineFolderOps, MovingTheSyncFolderLeavesOutAPipeAtAMarkersName) {
    writeTextMakingFolders(sync("My Files/a.txt"), "a");
    writeTextMakingFolders(sync(FOLDER_MARKER_NAME), "id=root-id\n");
    writeTextMakingFolders(sync(std::string(FOLDER_MARKER_NAME) + ".new"), "id=half");
    const std::string pipe = sync(std::string("My Files/") + FOLDER_MARKER_NAME);
    // Opening a pipe to read waits until somebody opens it to write. Nobody does here, so a copy
    // that treated the pipe as a plain file would never return.
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    const std::string moved = m_dir.file("elsewhere/New Place");

    std::atomic<bool> done{false};
    // A plain bool is enough: the mover writes it before it ends, and it is read only after
    // join(), which orders the two. The flag polled while the thread runs has to be atomic.
    bool changed = false;
    // The move runs on a thread of its own so that one stuck on the pipe makes the test fail
    // instead of hanging the whole run.
    std::thread mover([&] {
        changed = m_engine->changeSyncFolder(moved);
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Kept before the loop below, which ends with done set in either case and so would hide that
    // the move had been stuck.
    const bool inTime = done;
    // A copy waiting on the pipe is let go by a writer that comes and goes.
    while (!done) {
        // With O_NONBLOCK, opening for writing fails at once while nobody reads, so this thread
        // cannot get stuck itself. When it succeeds, a reader was waiting, and the close gives it
        // the end of file. The loop repeats until the move is over, since the pipe may be opened
        // more than once.
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must come before the assertions: a failed ASSERT leaves the function, and destroying a
    // thread that is still joinable ends the program.
    mover.join();
    ASSERT_TRUE(inTime) << "the move waited on the pipe";

    ASSERT_TRUE(changed);
    EXPECT_EQ("a", readText(moved + "/My Files/a.txt"));
    EXPECT_EQ("id=root-id\n", readText(moved + "/" + FOLDER_MARKER_NAME));
    struct stat st;
    // Asks with lstat whether any entry exists. Reading the path instead would block if the pipe
    // had been copied after all.
    EXPECT_NE(0, ::lstat((moved + "/My Files/" + FOLDER_MARKER_NAME).c_str(), &st)) << "the pipe is not copied";
    EXPECT_NE(0, ::lstat((moved + "/" + FOLDER_MARKER_NAME + ".new").c_str(), &st));
    EXPECT_TRUE(errorNotices().empty());
}

TEST_F(EngineFolderOps, CopyWithTimeStampsCopiesAFolderUnderItsName) {
    writeTextMakingFolders(m_dir.file("src/Top/f.txt"), "f");
    writeTextMakingFolders(m_dir.file("src/Top/desktop.ini"), "x");
    Poco::File(m_dir.file("dst")).createDirectories();
    // The source's last name is added to the target: "src/Top" into "dst" gives "dst/Top", not the
    // bare content of Top. A single file further down follows the same rule, and a missing source
    // answers false.
    EXPECT_TRUE(copyWithTimeStamps(m_dir.file("src/Top"), m_dir.file("dst")));
    EXPECT_EQ("f", readText(m_dir.file("dst/Top/f.txt")));
    EXPECT_FALSE(Poco::File(m_dir.file("dst/Top/desktop.ini")).exists());
    EXPECT_TRUE(copyWithTimeStamps(m_dir.file("src/Top/f.txt"), m_dir.file("dst")));
    EXPECT_EQ("f", readText(m_dir.file("dst/f.txt")));
    EXPECT_FALSE(copyWithTimeStamps(m_dir.file("src/none"), m_dir.file("dst")));
}

TEST_F(EngineFolderOps, AdvancedSettingsDefaultsRoundTripAndWrongTypes) {
    // The starting values differ from the expected defaults, so a value that was never filled in
    // shows. The two flags without a default start as true and have to stay so.
    std::string host = "x", port = "x", user = "x", password = "x", language;
    int frequency = 0;
    bool notifications = true, white = true, central = true, locks = true, lockOnEdit = false, disabled = true;
    // Without a settings file, everything read next has to come from the defaults.
    Poco::File(configPath()).remove();
    m_engine->getAdvancedData(host, port, user, password, frequency, notifications, white, language, central,
                              locks, lockOnEdit, disabled);
    EXPECT_EQ("", host + port + user + password);
    EXPECT_EQ(120, frequency);
    EXPECT_EQ("english", language);
    EXPECT_TRUE(notifications && white) << "flags without a default keep the caller's value";
    EXPECT_FALSE(central || locks || disabled);
    EXPECT_TRUE(lockOnEdit);

    m_engine->setAdvancedData("proxy", "3128", "pu", "pp", 300, true, false, "german", true, true, false, true);
    // Set back before reading again: the flags expected as true start as false, and lockOnEdit the
    // other way round, so an entry that was not read back would be noticed.
    host = port = user = password = language = "";
    frequency = 0;
    notifications = white = central = locks = disabled = false;
    lockOnEdit = true;
    m_engine->getAdvancedData(host, port, user, password, frequency, notifications, white, language, central,
                              locks, lockOnEdit, disabled);
    EXPECT_EQ("proxy|3128|pu|pp|german", host + "|" + port + "|" + user + "|" + password + "|" + language);
    EXPECT_EQ(300, frequency);
    EXPECT_TRUE(notifications && central && locks && disabled);
    EXPECT_FALSE(white || lockOnEdit);
    EXPECT_EQ("german", m_engine->getCurrentLanguage());
    // Not the same as the notifications flag, which was just read back as true.
    EXPECT_FALSE(m_engine->showNotifications());

    // A hand-edited entry of another type counts as absent.
    Orvane::Data::VariantRow row;
    ASSERT_TRUE(row.read(configPath()));
    // A text stands where a number belongs, so the frequency falls back to 120 instead of keeping
    // the 300 saved above. The same goes for showlocks, whose default is false. The untouched
    // language entry is still read, so one bad entry does not spoil the others.
    row["syncfrequency"] = Orvane::Data::VariantField(std::string("fast"));
    row["showlocks"] = Orvane::Data::VariantField(std::string("yes"));
    ASSERT_TRUE(row.write(configPath()));
    // Set to true so that the false expected below can only come from the default.
    locks = true;
    m_engine->getAdvancedData(host, port, user, password, frequency, notifications, white, language, central,
                              locks, lockOnEdit, disabled);
    EXPECT_EQ(120, frequency);
    EXPECT_FALSE(locks);
    EXPECT_EQ("german", language);
}

TEST_F(EngineFolderOps, ExpandPath) {
    testsrv::LogCapture log("");
    EXPECT_EQ("/data/u42/x", m_engine->expandPath("/data/${USERID}/x", "u42"));
    // Every occurrence is replaced, not just the first.
    EXPECT_EQ("u42-u42", m_engine->expandPath("${USERID}-${USERID}", "u42"));
    EXPECT_TRUE(log.contains("Expanding Path : /data/${USERID}/x to /data/u42/x"));
    // A path without the placeholder comes back unchanged and is not logged; the log line is
    // written only when something was expanded.
    EXPECT_EQ("/plain/path", m_engine->expandPath("/plain/path", "u42"));
    EXPECT_FALSE(log.contains("Expanding Path : /plain/path"));
}

TEST(ConflictCopyTests, FastAndFull) {
    // The fast test looks only at the text of the path; these files do not exist. The marker has
    // to be in the last name, so one in a folder's name does not make the files below it conflict
    // copies.
    EXPECT_TRUE(checkForConflictFast("/s/My Files/a(Conflict_2024-01-02 03-04-05).txt"));
    EXPECT_TRUE(checkForConflictFast("/s/My Files/a(Conflict_Read-Only_2024-01-02 03-04-05).txt"));
    EXPECT_FALSE(checkForConflictFast("/s/My Files(Conflict_x)/a.txt"));
    EXPECT_FALSE(checkForConflictFast("/s/My Files/a.txt"));

    TempFolder dir;
    writeTextMakingFolders(dir.file("a.txt"), "a");
    writeTextMakingFolders(dir.file("b.txt"), "b");
    // The base fits "b.txt" but the extension does not, so this is no copy of it.
    writeTextMakingFolders(dir.file("b(Conflict_2024-01-02 03-04-05).doc"), "other extension");
    writeTextMakingFolders(dir.file("c.txt"), "c");
    writeTextMakingFolders(dir.file("c(Conflict_Read-Only_2024-01-02 03-04-05).txt"), "read-only copy");
    writeTextMakingFolders(dir.file("a(Conflict_2024-01-02 03-04-05).txt"), "copy");
    EXPECT_TRUE(checkForConflict(dir.file("a.txt")));
    EXPECT_FALSE(checkForConflict(dir.file("b.txt")));
    EXPECT_TRUE(checkForConflict(dir.file("c.txt"))) << "a read-only copy's marker holds the plain one";
    // A folder that does not exist means no copies; it must not raise an error.
    EXPECT_FALSE(checkForConflict(dir.file("missing/x.txt")));
    // A base with dots of its own (a name ending in "."), and a long name
    // whose copies have a shortened base.
    writeTextMakingFolders(dir.file("dot.ends."), "d");
    // The part after the last dot is empty, so the base is "dot.ends" and the copy's name ends
    // with the marker, without the final dot.
    writeTextMakingFolders(dir.file("dot.ends(Conflict_2024-01-02 03-04-05)"), "copy");
    EXPECT_TRUE(checkForConflict(dir.file("dot.ends.")));
    // 230 letters and ".txt" make 234 characters. The marker adds 30, and 264 would pass the usual
    // limit of 255 for a file name. The copy below therefore keeps only 207 letters: 207 + 30 + 4
    // = 241. The search has to find it by the shortened base.
    const std::string longName = std::string(230, 'x') + ".txt";
    writeTextMakingFolders(dir.file(longName), "long");
    EXPECT_FALSE(checkForConflict(dir.file(longName)));
    writeTextMakingFolders(dir.file(std::string(207, 'x') + "(Conflict_2024-01-02 03-04-05).txt"), "copy");
    EXPECT_TRUE(checkForConflict(dir.file(longName)));
}

// Records, jobs and restarts: forgetting one folder or all of them.
class EngineSelectiveReset : public EngineFolderOps {
protected:
    // Only a database record, with no file behind it. For "My Files/a1" the name becomes "a1". The
    // local parent is fixed as "My Files", which is what records() counts by, so local should name
    // an item directly in that folder.
    void addRecord(const std::string& folder, const std::string& local) {
        auto r = std::make_shared<FSSyncRecord>(Poco::UUIDGenerator::defaultGenerator().createRandom(), 1,
                                                local.substr(local.rfind('/') + 1), folder, folder + "/x", 1, 1, "",
                                                "", "f", folder, "My Files", local);
        ASSERT_TRUE(m_engine->m_syncDB->FSSyncRecordAdd(r.get(), ""));
    }
    int records() {
        std::vector<FSSyncRecordPtr> all;
        m_engine->m_syncDB->getFSAllChildren("My Files", all);
        return static_cast<int>(all.size());
    }
};

// Forgets one folder first and then all, and checks after each step what went and what had to
// stay. The order matters: the second step needs the record and the error entry that the first one
// leaves.
TEST_F(EngineSelectiveReset, OneFolderOrAllKeepLimitsAndJobs) {
    FSSyncDB& db = *m_engine->m_syncDB;
    ASSERT_TRUE(db.setStatusSet("/alice/a", "server,5;"));
    ASSERT_TRUE(db.setStatusSet("/alice/b", "server,6;"));
    addRecord("/alice/a", "My Files/a1");
    addRecord("/alice/b", "My Files/b1");
    db.setConfigValue("APP", "LIMITSYNC", "1");
    db.addLimitPaths({"/alice/a", "/alice/b"});
    addJob(syncFolder() + "/nw", 0);
    // An error entry that outlives the removal of a single folder and is gone after the removal of
    // everything.
    FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_ERROR, "e", "", "");
    db.activityAdd(entry);
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    // Noted before the first removal, so the comparisons below can tell a worker that was kept
    // from one that was replaced: the offline manager is a new one after it, the RMC worker the
    // same throughout.
    const auto rmc = m_engine->rmcWorker();
    const auto manager = m_engine->offlineManager();
    ASSERT_TRUE(rmc && manager);

    ASSERT_TRUE(m_engine->removeLimitFolder("/alice/a"));
    EXPECT_EQ(1, records());
    std::vector<std::string> folders;
    db.getSyncFolders(folders);
    EXPECT_EQ(std::vector<std::string>{"/alice/b"}, folders);
    EXPECT_EQ(rmc, m_engine->rmcWorker());
    EXPECT_NE(manager, m_engine->offlineManager());
    EXPECT_EQ(1, m_engine->getErrorCountForMainDash("rt"));

    ASSERT_TRUE(m_engine->removeAllSyncedData());
    EXPECT_EQ(0, records());
    folders.clear();
    db.getSyncFolders(folders);
    EXPECT_TRUE(folders.empty());
    EXPECT_EQ(0, m_engine->getErrorCountForMainDash("rt"));
    EXPECT_EQ("1", db.getConfigValue("APP", "LIMITSYNC", ""));
    std::vector<std::string> limits;
    db.getLimitPaths(limits);
    // Both paths are still there, "/alice/a" included: removeLimitFolder() forgets what was synced
    // for a folder but leaves the user's selection alone.
    EXPECT_EQ(2u, limits.size());
    EXPECT_EQ(1u, jobPaths().size());
    EXPECT_EQ(rmc, m_engine->rmcWorker());
    EXPECT_TRUE(m_engine->offlineManager());
}

// The overlay state of local items: records, offline items and jobs on real
// databases and files, locks from the test server's listing.
class EngineOverlay : public EngineFolderOps {
protected:
    // A record of the file (or folder) at relative, with the file's size and
    // time unless given.
    void record(const std::string& relative, int type = 1, std::int64_t size = -1, std::int64_t modified = -1) {
        // Type 1 is a file, type 0 a folder, which keeps -1 for size and time. For a file that is
        // not on disk both values have to be passed in, since asking for its size or time would
        // throw.
        const std::string path = sync(relative);
        if (type == 1) {
            if (size < 0)
                size = static_cast<std::int64_t>(Poco::File(path).getSize());
            if (modified < 0)
                modified = Poco::File(path).getLastModified().utcTime();
        }
        // Splits "My Files/docs/same.txt" into the name "same.txt" and the parent "My Files/docs".
        // The path has to hold a slash; without one, both would be the whole text. The remote
        // folder is "/alice/docs" whatever the local one is, and the lock test relies on that.
        const std::string::size_type slash = relative.rfind('/');
        const std::string name = relative.substr(slash + 1);
        const std::string localParent = relative.substr(0, slash);
        auto r = std::make_shared<FSSyncRecord>(Poco::UUIDGenerator::defaultGenerator().createRandom(), type, name,
                                                "/alice/docs", "/alice/docs/" + name, size, modified, "", "", name,
                                                "/alice", localParent, relative);
        ASSERT_TRUE(m_engine->m_syncDB->FSSyncRecordAdd(r.get(), ""));
    }
    std::string overlay(const std::string& relative) { return m_engine->getOverlayForPath(sync(relative), false); }
};

TEST_F(EngineOverlay, StatesOfItems) {
    writeTextMakingFolders(sync("My Files/docs/same.txt"), "same");
    record("My Files/docs/same.txt");
    writeTextMakingFolders(sync("My Files/docs/longer.txt"), "longer now");
    // Recorded with 3 bytes while the file has 10, so the size alone gives it away. The next file
    // has the recorded 3 bytes but another time, so there the time alone has to do it.
    record("My Files/docs/longer.txt", 1, 3);
    writeTextMakingFolders(sync("My Files/docs/touched.txt"), "abc");
    record("My Files/docs/touched.txt", 1, 3, Poco::Timestamp(0).utcTime());
    // A record without a file: the record by itself must not make the item "ok".
    record("My Files/docs/gone.txt", 1, 3, 1);
    Poco::File(sync("My Files/docs/dir")).createDirectories();
    record("My Files/docs/dir", 0);
    writeTextMakingFolders(sync("My Files/docs/a(Conflict_2024-01-02 03-04-05).txt"), "copy");
    writeTextMakingFolders(sync("My Files/docs/b(Conflict_2024-01-02 03-04-05).txt"), "copy of another size");
    // The recorded size of 1 is wrong on purpose. The item would count as modified, but the
    // conflict state comes first, and it needs no record either, as the copy before it shows.
    record("My Files/docs/b(Conflict_2024-01-02 03-04-05).txt", 1, 1);
    writeTextMakingFolders(sync("My Files/docs/unknown.txt"), "no record");
    writeTextMakingFolders(sync("Shared with Me/bob/team/t.txt"), "t");
    // Only the file is recorded, yet its ancestor "Shared with Me/bob" has to be "ok" because of
    // it. The folder "carol" has nothing recorded below it and stays "unknown".
    record("Shared with Me/bob/team/t.txt");
    Poco::File(sync("Shared with Me/carol")).createDirectories();
    // Offline items are recorded by their full local path.
    const std::string offline = syncFolder() + "/Network Folders/nw";
    addJob(offline, 0);
    writeTextMakingFolders(offline + "/o.txt", "offline");
    const Poco::File ofile(offline + "/o.txt");
    FOOfflineEntry item(offline + "/o.txt", 1, "o.txt", offline, static_cast<std::int64_t>(ofile.getSize()),
                        ofile.getLastModified().utcTime(), offline, "", "");
    ASSERT_TRUE(m_engine->m_offlineDB->FOAddRecord(&item));
    writeTextMakingFolders(offline + "/p.txt", "edited offline");
    // Size 2 and time 1 do not fit the 14 bytes just written, so this item is "modified", while
    // the one before it was recorded with its real values.
    FOOfflineEntry edited(offline + "/p.txt", 1, "p.txt", offline, 2, 1, offline, "", "");
    ASSERT_TRUE(m_engine->m_offlineDB->FOAddRecord(&edited));
    FOOfflineEntry missing(offline + "/q.txt", 1, "q.txt", offline, 2, 1, offline, "", "");
    ASSERT_TRUE(m_engine->m_offlineDB->FOAddRecord(&missing));

    struct Case {
        std::string path; // full path
        const char* state;
    };
    const std::string s = syncFolder();
    std::string upper = s;
    // The cast is needed because toupper is undefined for the negative values a plain char can
    // have.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The "none" rows are paths not taken as items of the sync folder: the folder itself, a
    // neighbour sharing its prefix, paths with "." or ".." parts even where they lead to a
    // recorded file, and the root in other letter case. The top folders are "ok" without a record
    // of their own, but only in their exact spelling: "my files" is merely "unknown".
    const std::vector<Case> cases = {
        {s, "none"},
        {s + "/", "none"},
        {m_dir.file("outside.txt"), "none"},
        {s + "2/a", "none"},
        {s + "/My Files/../My Files/docs/same.txt", "none"},
        {s + "/My Files/./docs/same.txt", "none"},
        {upper + "/My Files/docs/same.txt", "none"},
        {s + "/My Files", "ok"},
        {s + "/Shared with Me", "ok"},
        {s + "/Network Folders", "ok"},
        {s + "/Team Folders", "ok"},
        {s + "/my files", "unknown"},
        {s + "/My Files/docs/dir", "ok"},
        {s + "/My Files/docs/same.txt", "ok"},
        {s + "/My Files/docs/longer.txt", "modified"},
        {s + "/My Files/docs/touched.txt", "modified"},
        {s + "/My Files/docs/gone.txt", "unknown"},
        {s + "/My Files/docs/unknown.txt", "unknown"},
        {s + "/My Files/docs/a(Conflict_2024-01-02 03-04-05).txt", "conflict"},
        {s + "/My Files/docs/b(Conflict_2024-01-02 03-04-05).txt", "conflict"},
        {s + "/Shared with Me/bob", "ok"},
        {s + "/Shared with Me/carol", "unknown"},
        {offline, "ok"},
        {offline + "/o.txt", "ok"},
        {offline + "/p.txt", "modified"},
        {offline + "/q.txt", "unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.state, m_engine->getOverlayForPath(c.path, false)) << c.path;
}

TEST_F(EngineOverlay, ShowLocksAsksTheServerListing) {
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    std::atomic<int> listings{0};
    server.route("/core/getfilelist", [&listings](testsrv::TestServer&, const testsrv::Request& r,
                                                  testsrv::Response& resp) {
        ++listings;
        // The file "held.txt" is listed twice, first unlocked and then locked: one locked entry
        // has to be enough, whatever the other says. Any other folder gets an empty listing, so a
        // request for the wrong path would show no locks.
        if (r.params.count("path") && r.params.at("path") == "/alice/docs")
            resp.body = testsrv::recordsXml("entries", "entry",
                                            {{{"name", "open.txt"}, {"locked", "0"}},
                                             {{"name", "held.txt"}, {"locked", "0"}},
                                             {{"name", "held.txt"}, {"locked", "1"}}});
        else
            resp.body = testsrv::recordsXml("entries", "entry", {});
    });
    // The password is stored encrypted, with the salt kept beside it. Both entries, like the
    // address and the profile, have to be in the database before startup() so that the engine can
    // log in.
    const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    FSSyncDB& db = *m_engine->m_syncDB;
    db.setConfigValue("config", "url", server.baseUrl());
    db.setConfigValue("config", "profile", "alice");
    db.setConfigValue("config", "loginmode", "0");
    db.setConfigValue("config", "SALT", salt);
    db.setConfigValue("config", "ENC", encryptAES("secret", salt));
    // No sync worker: only the listing cache is wanted.
    db.setConfigValue("config", "disablesync", "1");
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    ASSERT_TRUE(m_engine->dataStore());

    writeTextMakingFolders(sync("My Files/docs/held.txt"), "held");
    record("My Files/docs/held.txt", 1, 1); // modified as well
    writeTextMakingFolders(sync("My Files/docs/open.txt"), "open");
    record("My Files/docs/open.txt");
    // Locks are not shown yet, so the state comes from the record alone and the server is not
    // asked at all.
    EXPECT_EQ("modified", overlay("My Files/docs/held.txt"));
    EXPECT_EQ(0, listings.load());

    // Only showing locks matters here. It takes effect on the running engine, and "locked" now
    // wins over the "modified" reported a moment ago.
    m_engine->setAdvancedData("", "", "", "", 120, false, false, "english", false, true, true, false);
    EXPECT_EQ("locked", overlay("My Files/docs/held.txt"));
    EXPECT_EQ("ok", overlay("My Files/docs/open.txt"));
    EXPECT_EQ(1, listings.load()) << "one listing answers the folder's items";
    // The answer is ignored on purpose; what counts is that the second argument passes over the
    // cached listing.
    m_engine->getOverlayForPath(sync("My Files/docs/open.txt"), true);
    EXPECT_EQ(2, listings.load()) << "refresh fetches the listing again";
}

TEST_F(EngineOverlay, DashboardCounts) {
    // Generic because the sync and the offline database are different types that both offer
    // activityAdd().
    auto add = [](auto& database, FSActivity::Type type) {
        FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, type, "m", "", "");
        EXPECT_TRUE(database.activityAdd(entry));
    };
    for (FSActivity::Type type : {FSActivity::TYPE_CONFLICT, FSActivity::TYPE_ERROR, FSActivity::Type(6),
                                  FSActivity::Type(7), FSActivity::TYPE_DOWNLOAD})
        add(*m_engine->m_syncDB, type);
    for (FSActivity::Type type :
         {FSActivity::TYPE_CONFLICT, FSActivity::TYPE_CONFLICT, FSActivity::TYPE_ERROR, FSActivity::Type(6)})
        add(*m_engine->m_offlineDB, type);
    // Three of the five entries in the sync database count for "rt". With "all" the offline
    // database adds three of its four. Conflicts are counted over both databases, 1 + 2 = 3, and
    // an unknown name gives 0 rather than the full sum.
    EXPECT_EQ(3, m_engine->getErrorCountForMainDash("rt"));
    EXPECT_EQ(6, m_engine->getErrorCountForMainDash("all"));
    EXPECT_EQ(0, m_engine->getErrorCountForMainDash("other"));
    EXPECT_EQ(3, m_engine->getConflictFilesCountForMainDash());
    EXPECT_EQ(0, m_engine->getRealtimeIgnoredFiles()) << "no sync worker runs";
}

TEST_F(EngineOverlay, HomePageSummary) {
    // The whole answer of an untouched engine as one text, so the order of the elements and the
    // empty ones are fixed as well. The checks further down can then look at single elements only.
    EXPECT_EQ("<resp><stats><authenticated>1</authenticated><totalerrors>0</totalerrors>"
              "<errorsinrealtime>0</errorsinrealtime><errorsinnwfolders>0</errorsinnwfolders>"
              "<errorsinbackupfolders>0</errorsinbackupfolders><errorsinadvoffline>0</errorsinadvoffline>"
              "<realtimeignored>0</realtimeignored><nwignored>0</nwignored><backupignored>0</backupignored>"
              "<ignored></ignored><realtimestats>0 B, 0 files</realtimestats>"
              "<backupstats>0 B, 0 files</backupstats><scheduledstats>0 B, 0 files</scheduledstats>"
              "<homemainstatus>Sync is On</homemainstatus><syncenabled>1</syncenabled>"
              "<totalnwbksize></totalnwbksize><showtacmessage>0</showtacmessage>"
              "<conflictpresent>0</conflictpresent><tacenabled>0</tacenabled><homesubstatus></homesubstatus>"
              "<nwdisabledstatus></nwdisabledstatus><realtimesyncstatslabel>Syncing Everything"
              "</realtimesyncstatslabel><networkfolderslabel>0 folders selected</networkfolderslabel>"
              "<backupfolderslabel>0 folders selected</backupfolderslabel>"
              "<shownetworkfolderdetails>1</shownetworkfolderdetails><bwstats>0</bwstats></stats></resp>",
              m_engine->UpdateStatsForMainDash(true, false));

    FSSyncDB& db = *m_engine->m_syncDB;
    // The ampersand has to come out escaped, otherwise the answer would not be well-formed XML.
    db.setConfigValue("config", "profile", "a&b");
    // Limits the sync to chosen folders while none is chosen, which brings the warning and the
    // count of 0 in place of "Syncing Everything".
    db.setConfigValue("APP", "LIMITSYNC", "1");
    addJob(syncFolder() + "/nw", 0);
    addJob(syncFolder() + "/bk", 1);
    // Both arguments are turned round: the first sets the authenticated element, the second brings
    // the warning about Network Folders disabled by the admin.
    std::string summary = m_engine->UpdateStatsForMainDash(false, true);
    for (const char* part :
         {"<authenticated>0</authenticated>", "<ignored>a&amp;b</ignored>",
          "<homesubstatus>WARNING: Selective Sync is enabled but no folders have been selected</homesubstatus>",
          "<nwdisabledstatus>WARNING: One or more Network Folders are disabled by the admin</nwdisabledstatus>",
          "<realtimesyncstatslabel>0 folders selected</realtimesyncstatslabel>",
          "<networkfolderslabel>1 folders selected</networkfolderslabel>",
          "<backupfolderslabel>1 folders selected</backupfolderslabel>"})
        EXPECT_NE(std::string::npos, summary.find(part)) << part << "\n" << summary;

    // Selective sync without folders is still set, but the warning about disabled sync takes its
    // place: the element holds one message, and this one goes first.
    db.setConfigValue("config", "disablesync", "1");
    summary = m_engine->UpdateStatsForMainDash(true, false);
    for (const char* part : {"<realtimestats>DISABLED</realtimestats>", "<homemainstatus>Sync is Disabled</homemainstatus>",
                             "<homesubstatus>WARNING: Sync is disabled, nothing will be synced</homesubstatus>"})
        EXPECT_NE(std::string::npos, summary.find(part)) << part << "\n" << summary;
}
