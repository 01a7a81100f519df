// synccon tells on its standard output what holds the sync, once each time
// the hold begins: changes waiting for an approval it cannot give (with the
// count and the settings file that lets them through), a server that cannot
// be reached and when it is reached again, a sign-in the server refuses, a
// full disk (the staging folder's, the sync folder's own, an offline job's)
// and a missing sync folder. synccon and the testserver program run as child
// processes in a temporary home; the server is stopped and started again on
// its port.
#include "ConsoleTestSupport.h"
#include "common/SmallDisk.h"

#include "FSFolderMarker.h"
#include "OfflineJobActivity.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/syscall.h>

using namespace consoletest;

namespace {

const std::string HELD = "Sync held: ";
const std::string BATCH = "batch";
const std::string DISK_FULL = "Disk full: ";
const std::string DOWNLOADS_GO_ON = "Downloads go on: ";
const std::string GOES_ON = "Sync goes on: ";
const std::string NOT_REACHED = "Server not reached: ";
const std::string REACHED_AGAIN = "Server reached again: ";
const std::string SIGN_IN_FAILED = "Sign-in failed: ";
const std::string NEW_PASSWORD = "Signed in with the new password in ";
// The password the server takes after a change.
const std::string NEW_SECRET = "n3w-Pa55";
const std::string HELD_LOG_LINE = "#### Need Delete Approval, skipping upload";
const std::string FAILED_SIGN_IN_LOG_LINE = " Authenticate Failed.. ";

// The main thread of a process, read from /proc: whether it is blocked in
// a sleep, and how often it has given up the processor so far.
struct MainThreadLook {
    bool asleep = false;
    long long switches = -1;
};
MainThreadLook lookAtMainThread(int pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    MainThreadLook look;
    long long call = -1;
    std::ifstream(task + "/syscall") >> call;
    look.asleep = call == SYS_clock_nanosleep || call == SYS_nanosleep;
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
            std::istringstream(line.substr(24)) >> look.switches;
    }
    return look;
}

// Waits until synccon's main thread is in the loop it keeps once start-up
// is over, sleeping 200 ms at a time: seen asleep, and asleep again after
// it woke at least twice. Start-up itself does not sleep, so every line
// start-up prints is out by then.
bool waitForMainLoop(int pid) {
    long long first = -1;
    return waitFor([&] {
        const MainThreadLook look = lookAtMainThread(pid);
        if (!look.asleep || look.switches < 0)
            return false;
        if (first < 0)
            first = look.switches;
        return look.switches >= first + 2;
    });
}

// Waits until done() holds, at most until the given time (by default the
// event bound from now).
bool waitLong(const std::function<bool()>& done,
              std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + EVENT_LIMIT) {
    return waitFor(done, until);
}

} // namespace

class SyncconHolds : public SyncconServerFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        Poco::File(serverData()).createDirectories();
        startServer("secret");
        ASSERT_TRUE(writeFrequentPassSettings());
        writeConfig(accountConfig(m_url));
    }

    void TearDown() override {
        m_output.reset();
        m_synccon.reset();
        stopServer();
    }

    // Starts the server program on the port of the first start.
    void startServer(const std::string& password) {
        m_url = launchServer(m_port, password);
        ASSERT_FALSE(m_url.empty());
        m_port = m_url.substr(m_url.rfind(':') + 1);
    }
    void stopServer() {
        if (m_server)
            m_server->stop();
        m_server.reset();
    }

    std::string settingsPath() const { return homeFolder() + "/syncclientconfig.xml"; }

    // n files on the server, synced down, and a file of the client's synced
    // up after them: every record is stored.
    void syncFiles(int n) {
        Poco::File(store(BATCH)).createDirectories();
        for (int i = 0; i < n; ++i)
            write(store(name(i)), "file " + std::to_string(i));
        startSynccon();
        ASSERT_TRUE(waitLong([&] { return exists(myFiles(name(n - 1))); }));
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(waitLong([&] { return exists(myFiles(name(i))); })) << name(i);
        write(myFiles("ready.txt"), "ready");
        ASSERT_TRUE(waitLong([&] { return exists(store("ready.txt")); }));
    }
    // The first ten files lie in the folder BATCH, the others beside it.
    static std::string name(int i) { return (i < 10 ? BATCH + "/" : std::string()) + "f" + std::to_string(i) + ".txt"; }

    // Moves the folder of the first ten files out of the sync folder and
    // back. The files themselves are not moved: they keep their change
    // times and are the very files that were synced (a file moved away and
    // back on its own has a new change time and counts as changed).
    void moveOut() {
        Poco::File(m_dir.file("aside")).createDirectories();
        Poco::File(myFiles(BATCH)).renameTo(m_dir.file("aside/" + BATCH));
    }
    void moveBack() { Poco::File(m_dir.file("aside/" + BATCH)).renameTo(myFiles(BATCH)); }

    std::string lastRunOfJob() const;
    // A server file that does not fit on a small disk mounted on mountOn;
    // the line names the folder lacking room.
    void fullDiskCase(const std::string& mountOn, const std::string& lacking);

    std::string m_url;
    std::string m_port = "0";
};

// Ten of 61 synced files deleted with their folder: the approval line comes
// once, with the count (the files and the folder) and the settings file,
// however many passes it holds; it comes again only after a pass got
// through. The settings it names let the deletions through after a
// restart.
TEST_F(SyncconHolds, ApprovalNeededIsPrintedOncePerHoldAndItsAdviceWorks) {
    syncFiles(60);
    moveOut();
    ASSERT_TRUE(m_output->waitForLines(HELD)) << m_output->text();
    const std::string line = m_output->linesStartingWith(HELD).front();
    // The line counts files and folders: the ten files and their folder.
    EXPECT_EQ(0u, line.find(HELD + "11 files and folders ")) << line;
    EXPECT_NE(std::string::npos, line.find(" in " + settingsPath() + ", then restart synccon.")) << line;
    EXPECT_NE(std::string::npos, line.find("\"skipdeleteapproval\" (type bool, value 1)")) << line;
    EXPECT_NE(std::string::npos, line.find("\"deleteapprovalpct\" higher than 10")) << line;
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), HELD_LOG_LINE) >= 1; }));
    const std::size_t held = occurrences(logText(), HELD_LOG_LINE);

    // A new file brings another scan and another held pass: the file stays
    // here and nothing more is printed.
    write(myFiles("unrelated.txt"), "new");
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), HELD_LOG_LINE) > held; }));
    EXPECT_FALSE(exists(store("unrelated.txt")));

    // The files come back: the next pass needs no approval and sends the new file.
    moveBack();
    ASSERT_TRUE(m_output->waitForLines(GOES_ON)) << m_output->text();
    ASSERT_TRUE(waitLong([&] { return exists(store("unrelated.txt")); }));
    EXPECT_EQ(1u, m_output->count(HELD)) << "printed again within one hold:\n" << m_output->text();

    // A new hold is told again.
    moveOut();
    ASSERT_TRUE(m_output->waitForLines(HELD, 2)) << m_output->text();
    EXPECT_EQ(0u, m_output->linesStartingWith(HELD).back().find(HELD + "11 "));
    m_output->stopAndCollect();

    // What the line says lets the deletions through.
    Orvane::Data::VariantRow settings;
    ASSERT_TRUE(settings.read(settingsPath()));
    settings["skipdeleteapproval"] = Orvane::Data::VariantField(true);
    ASSERT_TRUE(settings.write(settingsPath()));
    startSynccon();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(waitLong([&] { return !exists(store(name(i))); })) << name(i);
    EXPECT_TRUE(exists(store(name(10))));
    EXPECT_EQ(0u, m_output->count(HELD)) << m_output->text();
}

// The server stops: one line says it is not reached, however many passes
// fail; once it runs again one line says so.
TEST_F(SyncconHolds, UnreachableServerAndItsReturnArePrintedOnce) {
    syncFiles(1);
    stopServer();
    ASSERT_TRUE(m_output->waitForLines(NOT_REACHED)) << m_output->text();
    const std::string line = m_output->linesStartingWith(NOT_REACHED).front();
    EXPECT_EQ(0u, line.find(NOT_REACHED + m_url + " (")) << line;
    // Further passes fail too.
    const std::size_t failed = occurrences(logText(), FAILED_SIGN_IN_LOG_LINE);
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), FAILED_SIGN_IN_LOG_LINE) >= failed + 2; }));

    startServer("secret");
    ASSERT_TRUE(m_output->waitForLines(REACHED_AGAIN)) << m_output->text();
    EXPECT_EQ(REACHED_AGAIN + m_url + ". Sync goes on.", m_output->linesStartingWith(REACHED_AGAIN).front());
    EXPECT_EQ(1u, m_output->count(NOT_REACHED)) << m_output->text();
    EXPECT_EQ(0u, m_output->count(SIGN_IN_FAILED)) << m_output->text();

    // Sync goes on indeed.
    write(myFiles("after.txt"), "after");
    EXPECT_TRUE(waitLong([&] { return exists(store("after.txt")); }));
}

// The password changed on the server while synccon runs: the refused
// sign-in is printed once, with the account, the server's reason and where a
// new password goes, and the workers stop, so that the refused password is
// not sent again at later passes. The user writes the new password into
// synccon's file and starts it again: it signs in with it, says so and
// stores it; the account and its sync records stay (a file deleted locally
// meanwhile is deleted on the server, not downloaded again), and a new file
// goes up. A third start needs the new password no more.
TEST_F(SyncconHolds, APasswordChangedOnTheServerIsTakenFromTheFileAfterARestart) {
    syncFiles(1);
    stopServer();
    startServer(NEW_SECRET);
    ASSERT_TRUE(m_output->waitForLines(SIGN_IN_FAILED)) << m_output->text();
    const std::string line = m_output->linesStartingWith(SIGN_IN_FAILED).front();
    EXPECT_EQ(0u, line.find(SIGN_IN_FAILED + m_url + " refused the account alice (")) << line;
    EXPECT_NE(std::string::npos, line.find("\"password\" in " + configPath() + " and start synccon again."))
        << line;
    EXPECT_EQ(0u, m_output->count(REACHED_AGAIN)) << m_output->text();
    // The worker that would try the refused password again is stopped
    // together with the line (the same poll of the sign-in state).
    ASSERT_TRUE(waitFor([&] { return logText().find("Shutdown FSWorker Thread") != std::string::npos; }))
        << logText();
    write(myFiles("held.txt"), "held");
    m_output->stopAndCollect();
    EXPECT_FALSE(exists(store("held.txt")));
    EXPECT_EQ(1u, m_output->count(SIGN_IN_FAILED)) << m_output->text();
    for (const std::string& l : m_output->lines())
        EXPECT_EQ(std::string::npos, l.find(NEW_SECRET)) << "a password printed: " << l;

    Poco::File(myFiles(name(0))).remove();
    writeConfig(accountConfig(m_url, "alice", NEW_SECRET));
    startSynccon();
    ASSERT_EQ(1u, m_output->count(NEW_PASSWORD)) << m_output->text();
    EXPECT_EQ(NEW_PASSWORD + configPath() + ": the account alice at " + m_url +
                  ". The password is stored and used from now on.",
              m_output->linesStartingWith(NEW_PASSWORD).front());
    write(myFiles("after.txt"), "after");
    ASSERT_TRUE(waitLong([&] { return exists(store("after.txt")) && exists(store("held.txt")); }));
    ASSERT_TRUE(waitLong([&] { return !exists(store(name(0))); }));
    EXPECT_FALSE(exists(myFiles(name(0))));
    EXPECT_EQ(0u, m_output->count(SIGN_IN_FAILED)) << m_output->text();
    for (const std::string& l : m_output->lines())
        EXPECT_EQ(std::string::npos, l.find(NEW_SECRET)) << "a password printed: " << l;
    m_output->stopAndCollect();
    EXPECT_EQ(std::string::npos, logText().find(NEW_SECRET)) << "the password is in the log";

    startSynccon();
    EXPECT_EQ(0u, m_output->count(NEW_PASSWORD)) << m_output->text();
    EXPECT_EQ(0u, m_output->count(SIGN_IN_FAILED)) << m_output->text();
}

// A start whose stored password the server refuses tries the file's
// password only when it is another one, and never one the server refused:
// one line, nothing started, the process stays until it is ended.
TEST_F(SyncconHolds, ARefusedPasswordAtStartIsNotSentAgain) {
    syncFiles(1);
    m_output->stopAndCollect();
    stopServer();
    startServer(NEW_SECRET);
    struct Case {
        const char* what;
        std::string password;
        std::string url;
        std::string lineStart;
    };
    const std::vector<Case> cases = {
        {"the file holds the refused password", "secret", m_url, SIGN_IN_FAILED + m_url + " refused the account alice ("},
        {"the file's new password is wrong too", "wrong", m_url,
         SIGN_IN_FAILED + m_url + " refused the account alice with the stored password and with the new one in "},
        {"the file names another server", NEW_SECRET, "http://127.0.0.1:1",
         SIGN_IN_FAILED + m_url + " refused the account alice ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(accountConfig(c.url, "alice", c.password));
        m_output.reset();
        m_synccon = launch();
        m_output = std::make_unique<OutputCollector>(*m_synccon);
        ASSERT_TRUE(m_output->waitForLines(SIGN_IN_FAILED)) << m_output->text();
        const std::string line = m_output->linesStartingWith(SIGN_IN_FAILED).front();
        EXPECT_EQ(0u, line.find(c.lineStart)) << line;
        EXPECT_NE(std::string::npos, line.find(configPath())) << line;
        // Start-up is over: had it gone on to start the sync, it would
        // have said so before its main loop.
        ASSERT_TRUE(waitForMainLoop(m_synccon->pid())) << m_output->text();
        EXPECT_TRUE(m_synccon->running());
        m_output->stopAndCollect();
        EXPECT_EQ(0u, m_output->count(STARTING_SYNC)) << m_output->text();
        EXPECT_EQ(0u, m_output->count(NEW_PASSWORD)) << m_output->text();
    }
    // The stored password is still the old one: the right one is taken.
    writeConfig(accountConfig(m_url, "alice", NEW_SECRET));
    startSynccon();
    EXPECT_EQ(1u, m_output->count(NEW_PASSWORD)) << m_output->text();
}

// A full disk before a download: the server's new version of a file does
// not fit on a small disk. The file in the sync folder is kept, nothing is
// fetched into the staging folder, synccon says once that the disk is full
// and where, and once there is space again the sync goes on by itself,
// without a restart: the new version comes down, a new local file goes up,
// and synccon says once that downloads go on. The small disk holds either
// the whole home folder (the sync folder and the data folder with its
// staging folder: the staging folder lacks room first) or the sync folder
// alone (its own disk lacks room while the staging folder has plenty).
void SyncconHolds::fullDiskCase(const std::string& mountOn, const std::string& lacking) {
    smalldisk::SmallDisk disk(mountOn, "6m");
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    // Every wait of the case ends by one bound, so that a fault fails the
    // case well within CTest's limit instead of each wait taking its own.
    const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
    ASSERT_TRUE(writeFrequentPassSettings());
    const std::string before(100 * 1024, 'o');
    const std::string after(12 * 1024 * 1024, 'n');
    Poco::File(store("")).createDirectories();
    write(store("big.txt"), before);
    startSynccon();
    ASSERT_TRUE(waitLong([&] { return TempFolder::slurp(myFiles("big.txt")) == before; }, until)) << m_output->text();

    write(store("big.txt"), after);
    ASSERT_TRUE(m_output->waitForLinesUntil(until, DISK_FULL)) << m_output->text() << logText();
    const std::string staging = dataFolder() + "/.cache";
    const std::string line = m_output->linesStartingWith(DISK_FULL).at(0);
    EXPECT_NE(std::string::npos, line.find("big.txt")) << line;
    EXPECT_NE(std::string::npos, line.find(" does not fit in " + lacking + " (")) << line;
    EXPECT_EQ(before, TempFolder::slurp(myFiles("big.txt")));
    // The download waits for room and is not started: no partial copy
    // fills the disk.
    EXPECT_TRUE(waitLong([&] {
        return logText().find("Download HELD: no room on the local disk for My Files/big.txt") != std::string::npos;
    }, until)) << logText();
    EXPECT_FALSE(exists(staging + "/My Files/big.txt"));
    // Passes went on trying, and kept the file.
    EXPECT_EQ(before, TempFolder::slurp(myFiles("big.txt")));

    ASSERT_TRUE(disk.resize("64m"));
    ASSERT_TRUE(waitLong([&] { return TempFolder::slurp(myFiles("big.txt")) == after; }, until)) << m_output->text();
    write(myFiles("later.txt"), "made once there was space");
    ASSERT_TRUE(waitLong([&] { return exists(store("later.txt")); }, until)) << m_output->text();
    EXPECT_TRUE(m_synccon->running());
    EXPECT_EQ(1u, m_output->count(DISK_FULL)) << m_output->text();
    EXPECT_TRUE(m_output->waitForLinesUntil(until, DOWNLOADS_GO_ON)) << m_output->text();
    EXPECT_EQ(1u, m_output->count(DOWNLOADS_GO_ON)) << m_output->text();
    EXPECT_FALSE(exists(staging + "/My Files/big.txt"));
    m_output.reset();
    m_synccon.reset();
}

TEST_F(SyncconHolds, AFullDiskKeepsTheFileDropsThePartialCopyAndTheSyncGoesOnWithSpace) {
    fullDiskCase(homeFolder(), dataFolder() + "/.cache");
}

TEST_F(SyncconHolds, TheSyncFoldersOwnFullDiskIsToldOnceAndTheFileArrivesOnceThereIsRoom) {
    Poco::File(syncFolder()).createDirectories();
    fullDiskCase(syncFolder(), syncFolder() + "/My Files");
}

// The job's last run as stored in offline.db ("" before its first run).
std::string SyncconHolds::lastRunOfJob() const {
    Orvane::Sync::FOOfflineDB db;
    std::vector<Orvane::Sync::FOOfflineJobDataPtr> jobs;
    if (!db.openDB(dataFolder() + "/offline.db", "") || !db.getAllFOJobRecord(jobs) || jobs.size() != 1 || !jobs[0])
        return std::string();
    return jobs[0]->lastRun;
}

// An offline job (remote to local) on a small disk of its own whose two large
// files do not fit: synccon says so in one line for the run, however many of
// its files do not fit, the small file arrives, and nothing partial is left
// on the disk. With room on the disk the job's next run brings both (the run
// is made due by dating the last one two hours back, as two hours of waiting
// would), and nothing is told of a full disk any more.
TEST_F(SyncconHolds, AnOfflineJobsDownloadsThatDoNotFitAreToldOnceAndArriveAtTheNextRunWithRoom) {
    const std::string local = m_dir.file("offline");
    Poco::File(local).createDirectories();
    smalldisk::SmallDisk disk(local, "1m");
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    Poco::File(store("offline")).createDirectories();
    const std::string one(3 * 1024 * 1024, '1');
    const std::string two(3 * 1024 * 1024, '2');
    write(store("offline/small.txt"), "fits");
    write(store("offline/one.bin"), one);
    write(store("offline/two.bin"), two);
    // One download at a time: with several, the small file could meet the
    // disk while the large ones' partial copies fill it for a moment.
    Orvane::Data::VariantRow settings;
    ASSERT_TRUE(settings.read(settingsPath()));
    settings["maxthreads"] = Orvane::Data::VariantField(1);
    ASSERT_TRUE(settings.write(settingsPath()));
    Orvane::Data::VariantRow config = accountConfig(m_url);
    config["offline_folder_count"] = Orvane::Data::VariantField(1);
    config["offline_folder_1"] = local + "|/alice/offline|2|30m|1|0";
    writeConfig(config);
    startSynccon();

    // The job's first run comes with the manager's first look at the
    // schedules, about a minute after the start.
    ASSERT_TRUE(m_output->waitForLinesUntil(std::chrono::steady_clock::now() + EVENT_LIMIT, DISK_FULL))
        << m_output->text() << logText();
    const std::string line = m_output->linesStartingWith(DISK_FULL).at(0);
    EXPECT_NE(std::string::npos, line.find(" does not fit in " + local + " (")) << line;
    EXPECT_TRUE(line.find("one.bin") != std::string::npos || line.find("two.bin") != std::string::npos) << line;
    EXPECT_NE(std::string::npos, line.find(Orvane::Sync::OfflineJobActivity::NO_ROOM_NEXT_RUN_TEXT)) << line;
    ASSERT_TRUE(waitLong([&] { return !lastRunOfJob().empty(); })) << logText();
    EXPECT_EQ("fits", TempFolder::slurp(local + "/small.txt"));
    // The job's own items, without the marker it keeps in its folder.
    auto itemsOf = [](const std::string& folder) {
        std::vector<std::string> listed;
        Poco::File(folder).list(listed);
        listed.erase(std::remove(listed.begin(), listed.end(), Orvane::Sync::OFFLINE_FOLDER_MARKER_NAME),
                     listed.end());
        std::sort(listed.begin(), listed.end());
        return listed;
    };
    std::vector<std::string> names = itemsOf(local);
    EXPECT_EQ(std::vector<std::string>{"small.txt"}, names) << "a partial copy is left";
    m_output->stopAndCollect();
    EXPECT_EQ(1u, m_output->count(DISK_FULL)) << m_output->text();

    ASSERT_TRUE(disk.resize("16m"));
    std::string dated;
    {
        Orvane::Sync::FOOfflineDB db;
        ASSERT_TRUE(db.openDB(dataFolder() + "/offline.db", ""));
        std::vector<Orvane::Sync::FOOfflineJobDataPtr> jobs;
        ASSERT_TRUE(db.getAllFOJobRecord(jobs));
        ASSERT_EQ(1u, jobs.size());
        jobs[0]->lastRun = Poco::DateTimeFormatter::format(Poco::Timestamp() - Poco::Timespan(2, 0, 0, 0, 0),
                                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
        ASSERT_TRUE(db.FOUpdateJobRecord(jobs[0].get()));
        dated = jobs[0]->lastRun;
    }
    startSynccon();
    EXPECT_TRUE(waitLong([&] {
        return TempFolder::slurp(local + "/one.bin") == one && TempFolder::slurp(local + "/two.bin") == two;
    })) << m_output->text() << logText();
    // The run has ended.
    EXPECT_TRUE(waitLong([&] { return !lastRunOfJob().empty() && lastRunOfJob() != dated; })) << logText();
    names = itemsOf(local);
    EXPECT_EQ((std::vector<std::string>{"one.bin", "small.txt", "two.bin"}), names);
    EXPECT_EQ(0u, m_output->count(DISK_FULL)) << m_output->text();
}

// "My Files" moved away while synccon runs: one line says where it looked
// and what to do, however many passes follow; nothing is made at its place
// and nothing is deleted on the server; one line says when it is back.
TEST_F(SyncconHolds, AMissingSyncFolderIsPrintedOnceAndItsReturnOnce) {
    const std::string NOT_SYNCED = "Not synced: ";
    const std::string SYNCED_AGAIN = "Synced again: ";
    syncFiles(2);
    // The pass that brings the upload's own record back ends first.
    const std::string clear = "Folder check: 0 sync folder(s) held";
    const std::size_t before = occurrences(logText(), clear);
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), clear) >= before + 2; }));
    Poco::File(syncFolder() + "/My Files").renameTo(m_dir.file("moved-away"));
    ASSERT_TRUE(m_output->waitForLines(NOT_SYNCED)) << m_output->text();
    const std::string line = m_output->linesStartingWith(NOT_SYNCED).front();
    EXPECT_EQ(0u, line.find(NOT_SYNCED + syncFolder() + "/My Files: it is missing")) << line;
    EXPECT_NE(std::string::npos, line.find(dataFolder())) << line;
    const std::size_t checks = occurrences(logText(), "Folder check: 1 sync folder(s) held");
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), "Folder check: 1 sync folder(s) held") >= checks + 2; }));
    EXPECT_EQ(1u, m_output->count(NOT_SYNCED)) << m_output->text();
    EXPECT_FALSE(exists(syncFolder() + "/My Files"));
    EXPECT_TRUE(exists(store(name(0))));
    EXPECT_TRUE(exists(store(name(1))));
    EXPECT_TRUE(exists(store("ready.txt")));

    Poco::File(m_dir.file("moved-away")).renameTo(syncFolder() + "/My Files");
    ASSERT_TRUE(m_output->waitForLines(SYNCED_AGAIN)) << m_output->text();
    EXPECT_EQ(SYNCED_AGAIN + syncFolder() + "/My Files is back and syncs again.",
              m_output->linesStartingWith(SYNCED_AGAIN).front());
    write(myFiles("after.txt"), "after");
    EXPECT_TRUE(waitLong([&] { return exists(store("after.txt")); }));
}

// The whole sync folder removed while synccon runs ("rm -rf"): one line
// says it is missing and where to put it back, however many passes follow;
// nothing is deleted on the server. A backup of it put back syncs again:
// a file made on the server afterwards is placed in it.
TEST_F(SyncconHolds, TheSyncFolderRemovedWholeIsPrintedOnceAndABackupPutBackSyncsAgain) {
    const std::string NOT_SYNCED = "Not synced: ";
    // Enough files that the sync looks at the folder while it is being
    // removed, not only once it is gone.
    syncFiles(40);
    const std::string clear = "Folder check: 0 sync folder(s) held";
    const std::size_t before = occurrences(logText(), clear);
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), clear) >= before + 2; }));
    const std::string backup = m_dir.file("backup");
    ASSERT_EQ(0, std::system(("cp -a '" + syncFolder() + "' '" + backup + "'").c_str()));

    ASSERT_EQ(0, std::system(("rm -rf '" + syncFolder() + "'").c_str()));
    ASSERT_TRUE(m_output->waitForLines(NOT_SYNCED)) << m_output->text();
    const std::string line = m_output->linesStartingWith(NOT_SYNCED).front();
    EXPECT_EQ(0u, line.find(NOT_SYNCED + syncFolder() + ": it is missing")) << line;
    EXPECT_NE(std::string::npos, line.find("put it back at " + syncFolder() + " ")) << line;
    const std::string held = "Folder check: the sync root is held";
    const std::size_t checks = occurrences(logText(), held);
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), held) >= checks + 3; }));
    EXPECT_EQ(1u, m_output->count(NOT_SYNCED)) << m_output->text();
    EXPECT_FALSE(exists(syncFolder())) << "nothing is made at its place";
    for (const std::string& file : {name(0), name(1), std::string("ready.txt")})
        EXPECT_TRUE(exists(store(file))) << file;

    ASSERT_EQ(0, std::system(("cp -a '" + backup + "' '" + syncFolder() + "'").c_str()));
    write(store("late.txt"), "made on the server after it was put back");
    EXPECT_TRUE(waitLong([&] { return exists(myFiles("late.txt")); })) << m_output->text();
    for (const std::string& file : {name(0), name(1), std::string("ready.txt")})
        EXPECT_TRUE(exists(store(file))) << file;
    EXPECT_EQ(1u, m_output->count(NOT_SYNCED)) << m_output->text();
}

// The whole sync folder removed with a check between the removal of its
// folder "My Files" and that of the sync folder itself (as "rm -rf" does
// when the check comes at the wrong moment): one line, naming the sync
// folder, however the two removals fall between checks.
TEST_F(SyncconHolds, TheSyncFolderRemovedWithACheckBetweenItsFolderAndItselfIsPrintedOnce) {
    const std::string NOT_SYNCED = "Not synced: ";
    syncFiles(4);
    const std::string clear = "Folder check: 0 sync folder(s) held";
    const std::size_t before = occurrences(logText(), clear);
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), clear) >= before + 2; }));

    const std::string heldOne = "Folder check: 1 sync folder(s) held";
    const std::size_t checks = occurrences(logText(), heldOne);
    ASSERT_EQ(0, std::system(("rm -rf '" + syncFolder() + "/My Files'").c_str()));
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), heldOne) > checks; })) << logText();
    ASSERT_EQ(0, std::system(("rm -rf '" + syncFolder() + "'").c_str()));

    ASSERT_TRUE(m_output->waitForLines(NOT_SYNCED)) << m_output->text();
    EXPECT_EQ(0u, m_output->linesStartingWith(NOT_SYNCED).front().find(NOT_SYNCED + syncFolder() + ": it is missing"))
        << m_output->text();
    const std::string held = "Folder check: the sync root is held";
    const std::size_t rootChecks = occurrences(logText(), held);
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), held) >= rootChecks + 3; }));
    EXPECT_EQ(1u, m_output->count(NOT_SYNCED)) << m_output->text();
    for (const std::string& file : {name(0), name(1), std::string("ready.txt")})
        EXPECT_TRUE(exists(store(file))) << file;
}

// The sync folder moved away while synccon is stopped: the next start does
// not make it again at its place (its records are kept), one line says
// where to put it back, and moved back there with "mv" as the line says it
// lands at its place (not inside a new empty folder) and syncs again.
TEST_F(SyncconHolds, AMissingSyncFolderIsNotMadeAgainAtAStartAndSyncsOncePutBackAsTheLineSays) {
    const std::string NOT_SYNCED = "Not synced: ";
    const std::string SYNCED_AGAIN = "Synced again: ";
    syncFiles(2);
    m_output->stopAndCollect();
    m_output.reset();
    m_synccon.reset();
    const std::string away = m_dir.file("Away");
    Poco::File(syncFolder()).renameTo(away);

    startSynccon();
    ASSERT_TRUE(m_output->waitForLines(NOT_SYNCED)) << m_output->text();
    const std::string line = m_output->linesStartingWith(NOT_SYNCED).front();
    EXPECT_EQ(0u, line.find(NOT_SYNCED + syncFolder() + ": it is missing")) << line;
    EXPECT_NE(std::string::npos, line.find("put it back at " + syncFolder() + " ")) << line;
    const std::size_t checks = occurrences(logText(), "Folder check: the sync root is held");
    ASSERT_TRUE(waitLong([&] { return occurrences(logText(), "Folder check: the sync root is held") >= checks + 2; }));
    EXPECT_FALSE(exists(syncFolder())) << "nothing is made at its place";

    ASSERT_EQ(0, std::system(("mv '" + away + "' '" + syncFolder() + "'").c_str()));
    ASSERT_TRUE(exists(myFiles(name(0))));
    ASSERT_TRUE(m_output->waitForLines(SYNCED_AGAIN)) << m_output->text();
    EXPECT_EQ(SYNCED_AGAIN + syncFolder() + " is back and syncs again.",
              m_output->linesStartingWith(SYNCED_AGAIN).front());
    write(myFiles("after.txt"), "after");
    EXPECT_TRUE(waitLong([&] { return exists(store("after.txt")); }));
    EXPECT_TRUE(exists(store(name(0))));
    EXPECT_TRUE(exists(store(name(1))));
    EXPECT_EQ(1u, m_output->count(NOT_SYNCED)) << m_output->text();
}
