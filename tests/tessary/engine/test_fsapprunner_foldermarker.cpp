// Sync folders that are not the ones their records were made in, with the
// real engine and its workers against the test server: a new location, a
// location holding other files, a disk not mounted at start, "My Files"
// moved away and back, a folder replaced while running, a marker removed by
// hand, another account after the data folder was removed, a database of an
// older version, copies of the sync folder (an older copy, a backup put
// back, an interrupted copy, markers copied) and a folder exchanged during
// a download. Each counts the server's deletes and
// compares the server's files: nothing is deleted or overwritten there.
#include "EngineTestSupport.h"
#include "OfflineJobTestSupport.h"
#include "RecordingFrontEnd.h"
#include "common/MountNamespace.h"

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "RoutesDownloadHold.h"
#include "TestServer.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using Tree = std::map<std::string, std::string>;

namespace {

const Tree SERVER_FILES = {{"f1.txt", "one"}, {"f2.txt", "two"}, {"f3.txt", "three"}, {"sub/s.txt", "below"}};

// The tree as the sync keeps it on the server: folders and files.
Tree withFolders(const Tree& files) {
    Tree out = files;
    for (const auto& file : files) {
        const std::string::size_type slash = file.first.rfind('/');
        if (slash != std::string::npos)
            out[file.first.substr(0, slash)] = "dir";
    }
    return out;
}

void write(const std::string& path, const std::string& text) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream(path) << text;
}

bool exists(const std::string& path) { return Poco::File(path).exists(); }

std::string contentOf(const std::string& path) { return TempFolder::slurp(path); }

// A copy as "cp -a" makes it: times, modes and the markers kept.
void copyTree(const std::string& from, const std::string& to) {
    Poco::File(Poco::Path(to).parent()).createDirectories();
    ASSERT_EQ(0, std::system(("cp -a '" + from + "' '" + to + "'").c_str())) << from << " -> " << to;
}

std::uint64_t markerCount(const std::string& folder) {
    FolderMarker marker;
    std::string error;
    return readFolderMarker(folder, marker, error) == MarkerRead::Read ? marker.count : 0;
}

std::uint64_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}

} // namespace

class FolderMarkerLive : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        newServer();
        testfe::clearPostedEvents();
        // Passes every second; no delete waits for an approval, so that a
        // delete the engine wrongly sends reaches the server.
        Orvane::Data::VariantRow row;
        row["syncfrequency"] = Orvane::Data::VariantField(1);
        row["skipdeleteapproval"] = Orvane::Data::VariantField(true);
        writeConfig(row);
    }

    void TearDown() override {
        m_engine.reset();
        m_server.reset();
        EngineFixture::TearDown();
    }

    // Constructs and starts the engine on the sync folder root: signed in as
    // the account when none is stored, else started with the stored one.
    void start(const std::string& root, const std::string& profile = "alice", const std::string& password = "secret") {
        m_engine.reset(new FSAppRunner(m_dir.file("program"), dataFolder(), root, "trace", false));
        m_engine->m_runMode = 3;
        if (m_engine->getProfileName().empty()) {
            RecordList settings = m_engine->getSettings();
            settings[0]->set("url", m_server->baseUrl());
            settings[0]->set("profile", profile);
            settings[0]->set("password", password);
            settings[0]->set("loginmode", "0");
            m_engine->setSettings(settings);
        } else {
            m_engine->startup(true);
        }
        ASSERT_TRUE(m_engine->isRunning());
    }
    void stop() { m_engine.reset(); }
    // A test server with alice (holding SERVER_FILES) and bob.
    void newServer() {
        m_server.reset();
        m_server = std::make_unique<testsrv::TestServer>(testsrv::ServerOptions());
        m_server->addAccount("alice", "secret");
        m_server->addAccount("bob", "bobs-own");
        for (const auto& file : SERVER_FILES)
            m_server->writeFile("/alice/" + file.first, file.second);
    }

    std::string myFiles(const std::string& name = "") const {
        return syncFolder() + "/My Files" + (name.empty() ? "" : "/" + name);
    }
    // A tree read while the sync writes into it: a folder not there yet or
    // an item gone while it was read gives a tree no expectation matches.
    static Tree treeNow(const std::string& root) {
        try {
            return offlinejobtest::treeOf(root);
        } catch (const std::exception&) {
            return Tree{{"(not readable now)", ""}};
        }
    }
    Tree storeOf(const std::string& user) { return treeNow(m_server->storePath("/" + user)); }
    std::size_t deletes() const { return m_server->requestCount("/app/explorer/deletefile"); }
    std::size_t uploads() const { return m_server->requestCount("/upload"); }
    std::size_t downloads() const { return m_server->requestCount("/core/downloadfile"); }
    // The items below root, the sync's markers left out.
    static Tree localTree(const std::string& root) {
        Tree out;
        for (const auto& item : treeNow(root)) {
            const std::string::size_type slash = item.first.rfind('/');
            if (!isFolderMarkerName(slash == std::string::npos ? item.first : item.first.substr(slash + 1)))
                out.insert(item);
        }
        return out;
    }
    // Notices of the folder guard so far that begin with prefix.
    static std::size_t notices(const char* prefix) {
        std::size_t n = 0;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            n += e.type == SHOW_NOTIFICATION && e.text.compare(0, std::strlen(prefix), prefix) == 0 ? 1 : 0;
        return n;
    }
    // Every notice so far, one a line, for a failure's message.
    static std::string allNotices() {
        std::string out;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            out += e.type == SHOW_NOTIFICATION ? e.text + "\n" : std::string();
        return out;
    }
    static bool noticeSaying(const char* prefix, const std::string& part) {
        for (const testfe::PostedEvent& e : testfe::postedEvents()) {
            if (e.type == SHOW_NOTIFICATION && e.text.compare(0, std::strlen(prefix), prefix) == 0 &&
                e.text.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    std::size_t folderChecks() const {
        std::size_t n = 0;
        for (const std::string& message : logMessages())
            n += message.compare(0, 13, "Folder check:") == 0 ? 1 : 0;
        return n;
    }
    // Waits until the worker has looked at the folders n more times (each
    // pass and each scan does once).
    bool morePasses(std::size_t n) {
        const std::size_t from = folderChecks();
        return offlinejobtest::waitFor([&] { return folderChecks() >= from + n; });
    }
    // The first sync of alice's files into the sync folder, marked.
    void syncAll() {
        start(syncFolder());
        ASSERT_TRUE(offlinejobtest::waitFor([&] {
            return localTree(myFiles()) == withFolders(SERVER_FILES) && exists(myFiles(FOLDER_MARKER_NAME)) &&
                   exists(syncFolder() + "/" + FOLDER_MARKER_NAME);
        }));
    }

    // "syncfolderlocation" pointed at another folder holding held (relative
    // paths): after a file is saved there nothing of it is synced, the
    // server keeps every file and one notice says where and what to do.
    // Taken up afresh (the data folder removed), the folder is merged:
    // nothing deleted on either side, the server's files come down and the
    // folder's own go up (mergedUp: what the server then holds besides its
    // files).
    void newLocationRoad(const Tree& held, const Tree& mergedUp) {
        syncAll();
        const Tree before = storeOf("alice");
        const std::size_t deletesBefore = deletes();
        const std::size_t uploadsBefore = uploads();
        stop();

        const std::string moved = m_dir.file("elsewhere/Cloud");
        for (const auto& file : held)
            write(moved + "/" + file.first, file.second);
        start(moved);
        write(moved + "/My Files/saved.txt", "saved there");
        ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_HELD_NOTICE) > 0; }));
        ASSERT_TRUE(morePasses(3));
        EXPECT_TRUE(noticeSaying(FOLDER_HELD_NOTICE, moved));
        EXPECT_TRUE(noticeSaying(FOLDER_HELD_NOTICE, dataFolder()));
        EXPECT_EQ(1u, notices(FOLDER_HELD_NOTICE)) << "told once, not at every pass";
        EXPECT_EQ(before, storeOf("alice"));
        EXPECT_EQ(deletesBefore, deletes());
        EXPECT_EQ(uploadsBefore, uploads());
        Tree expectedLocal = withFolders(held);
        expectedLocal["My Files"] = "dir";
        expectedLocal["My Files/saved.txt"] = "saved there";
        EXPECT_EQ(expectedLocal, localTree(moved));

        stop();
        Poco::File(dataFolder()).remove(true);
        start(moved);
        Tree expectedServer = before;
        expectedServer.insert(mergedUp.begin(), mergedUp.end());
        ASSERT_TRUE(offlinejobtest::waitFor([&] {
            return storeOf("alice") == expectedServer && exists(moved + "/My Files/f2.txt") &&
                   exists(moved + "/My Files/sub/s.txt");
        }));
        EXPECT_EQ(deletesBefore, deletes());
        EXPECT_EQ("saved there", contentOf(moved + "/My Files/saved.txt"));
        for (const auto& file : held) {
            // Each of the folder's files is still there, in place or, where
            // the server had another file of its name, beside it.
            bool kept = false;
            for (const auto& item : localTree(moved))
                kept = kept || item.second == file.second;
            EXPECT_TRUE(kept) << file.first;
        }
    }

    // After the first sync: another device adds three files on the server
    // and two files are made here; waits until both sides hold them all.
    void changesOnBothSides() {
        for (int i = 1; i <= 3; ++i)
            m_server->writeFile("/alice/other-device-" + std::to_string(i) + ".txt", "from another device " +
                                                                                         std::to_string(i));
        write(myFiles("made-here-1.txt"), "made here 1");
        write(myFiles("made-here-2.txt"), "made here 2");
        ASSERT_TRUE(offlinejobtest::waitFor([&] {
            Tree store = storeOf("alice");
            return store.size() == withFolders(SERVER_FILES).size() + 5 && localTree(myFiles()) == store;
        }));
    }
    bool loggedSaying(const std::string& part) const {
        for (const std::string& message : logMessages()) {
            if (message.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    // Starts the next case afresh: a new database, folder and server.
    void nextCase() {
        stop();
        Poco::File(dataFolder()).remove(true);
        Poco::File(syncFolder()).remove(true);
        for (const char* other : {"copy", "backup", "aside"}) {
            if (exists(m_dir.file(other)))
                Poco::File(m_dir.file(other)).remove(true);
        }
        newServer();
        testfe::clearPostedEvents();
    }

    std::unique_ptr<testsrv::TestServer> m_server;
    std::unique_ptr<FSAppRunner> m_engine;
};

TEST_F(FolderMarkerLive, ANewEmptyLocationIsNotSyncedUntilTakenUpAfresh) { newLocationRoad({}, {{"saved.txt", "saved there"}}); }

TEST_F(FolderMarkerLive, ALocationHoldingOtherFilesIsNotSyncedUntilTakenUpAfreshAndThenKeepsBothVersions) {
    newLocationRoad({{"My Files/f1.txt", "another version"}, {"My Files/other.txt", "other"}},
                    {{"saved.txt", "saved there"}, {"other.txt", "other"}});
}


// "My Files" moved away while running: nothing of it is synced (its records
// stay, nothing is made at its place); the server's changes made meanwhile
// and an edit made in the moved folder both arrive once it is back.
TEST_F(FolderMarkerLive, MyFilesMovedAwayAndBackGetsTheChangesMadeMeanwhile) {
    syncAll();
    const std::size_t deletesBefore = deletes();
    const std::size_t downloadsBefore = downloads();
    const std::string aside = m_dir.file("aside");
    Poco::File(myFiles()).renameTo(aside);
    ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_HELD_NOTICE) > 0; }));
    EXPECT_TRUE(noticeSaying(FOLDER_HELD_NOTICE, myFiles()));

    m_server->writeFile("/alice/f2.txt", "two, edited on the server");
    m_server->writeFile("/alice/late.txt", "made on the server meanwhile");
    write(aside + "/f3.txt", "three, edited while away");
    ASSERT_TRUE(morePasses(3));
    EXPECT_FALSE(exists(myFiles())) << "nothing is made at the missing folder's place";
    EXPECT_EQ(downloadsBefore, downloads());
    EXPECT_EQ(1u, notices(FOLDER_HELD_NOTICE)) << allNotices();

    Poco::File(aside).renameTo(myFiles());
    ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_BACK_NOTICE) > 0; }));
    ASSERT_TRUE(offlinejobtest::waitFor([&] {
        return exists(myFiles("late.txt")) && contentOf(myFiles("f2.txt")) == "two, edited on the server" &&
               storeOf("alice")["f3.txt"] == "three, edited while away";
    }));
    EXPECT_EQ(deletesBefore, deletes());
    EXPECT_EQ((withFolders({{"f1.txt", "one"},
                            {"f2.txt", "two, edited on the server"},
                            {"f3.txt", "three, edited while away"},
                            {"sub/s.txt", "below"},
                            {"late.txt", "made on the server meanwhile"}})),
              storeOf("alice"));
    // Only the two files the server changed came down again.
    EXPECT_EQ(downloadsBefore + 2, downloads());
}

// The sync folder moved away while the program is stopped: the next start
// does not make it again at its place (its records are kept), so the line's
// advice works as written: moved back with "mv" it lands at its place, not
// inside an empty folder made there, and syncs again by itself. A file made
// in it while it was away goes up; nothing is deleted on the server.
TEST_F(FolderMarkerLive, AMissingSyncFolderIsNotMadeAgainAndSyncsOncePutBackAsTheLineSays) {
    syncAll();
    ASSERT_TRUE(morePasses(2));
    stop();
    const std::size_t deletesBefore = deletes();
    const std::string away = m_dir.file("Away");
    ASSERT_EQ(0, ::rename(syncFolder().c_str(), away.c_str())) << std::strerror(errno);
    write(away + "/My Files/made-away.txt", "made while away");
    testfe::clearPostedEvents();

    start(syncFolder());
    ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_HELD_NOTICE) > 0; })) << allNotices();
    ASSERT_TRUE(morePasses(3));
    EXPECT_FALSE(exists(syncFolder())) << "nothing is made at the missing folder's place";
    EXPECT_TRUE(noticeSaying(FOLDER_HELD_NOTICE, "put it back at " + syncFolder() + " "));
    EXPECT_EQ(1u, notices(FOLDER_HELD_NOTICE)) << allNotices();

    // Put back as the line says.
    ASSERT_EQ(0, std::system(("mv '" + away + "' '" + syncFolder() + "'").c_str()));
    ASSERT_TRUE(exists(myFiles("made-away.txt")));
    ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_BACK_NOTICE) > 0; })) << allNotices();
    EXPECT_TRUE(noticeSaying(FOLDER_BACK_NOTICE, syncFolder() + " is back"));
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return storeOf("alice")["made-away.txt"] == "made while away"; }));
    write(myFiles("after.txt"), "made after");
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return storeOf("alice")["after.txt"] == "made after"; }));
    EXPECT_EQ(deletesBefore, deletes());
    Tree expected = withFolders(SERVER_FILES);
    expected["made-away.txt"] = "made while away";
    expected["after.txt"] = "made after";
    EXPECT_EQ(expected, storeOf("alice"));
    EXPECT_EQ(0u, notices(FOLDER_COPY_NOTICE)) << allNotices();
}

// Another folder put at "My Files"'s place while running: the folder is not
// synced; neither a file of a synced name nor a new one goes up, no local
// delete reaches the server, and nothing comes down into it.
TEST_F(FolderMarkerLive, AReplacedFolderIsNotSynced) {
    // Each acts on the folder "My Files" (aside: a free path beside it).
    const std::vector<std::pair<const char*, std::function<void(const std::string&, const std::string&)>>> cases = {
        {"replaced",
         [](const std::string& folder, const std::string& aside) {
             // The other folder takes the place in one step (the two
             // exchanged), so that no check meets the place empty.
             write(aside + "/f1.txt", "an impostor");
             write(aside + "/x.txt", "new in the other folder");
             ASSERT_EQ(0, ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE))
                 << std::strerror(errno);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        syncAll();
        const Tree before = storeOf("alice");
        const std::size_t deletesBefore = deletes();
        const std::size_t uploadsBefore = uploads();
        const std::size_t downloadsBefore = downloads();
        testfe::clearPostedEvents();
        c.second(myFiles(), m_dir.file("aside"));
        const Tree local = localTree(myFiles());
        ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_HELD_NOTICE) > 0; }));
        EXPECT_TRUE(noticeSaying(FOLDER_HELD_NOTICE, "marker is missing"));
        m_server->writeFile("/alice/late.txt", "made on the server meanwhile");
        ASSERT_TRUE(morePasses(3));
        EXPECT_EQ(1u, notices(FOLDER_HELD_NOTICE));
        EXPECT_EQ(deletesBefore, deletes());
        EXPECT_EQ(uploadsBefore, uploads());
        EXPECT_EQ(downloadsBefore, downloads());
        Tree expected = before;
        expected["late.txt"] = "made on the server meanwhile";
        EXPECT_EQ(expected, storeOf("alice"));
        EXPECT_EQ(local, localTree(myFiles()));

        // The next case starts from a new database, folder and server.
        stop();
        Poco::File(dataFolder()).remove(true);
        Poco::File(syncFolder()).remove(true);
        newServer();
    }
}

// The sync folder on a disk (a bind mount) that is not mounted at start: a
// program saves a file into the bare mount point; nothing is downloaded
// into it and nothing is deleted on the server. Once the disk is back, the
// server's changes made meanwhile arrive and the edit made on the disk goes up.
TEST_F(FolderMarkerLive, ADiskNotMountedAtStartIsNotSyncedAndSyncsOnceBack) {
    const std::string disk = m_dir.file("disk");
    Poco::File(disk).createDirectories();
    Poco::File(syncFolder()).createDirectories();
    if (!mountns::privateMountsUnavailable().empty())
        GTEST_SKIP() << mountns::privateMountsUnavailable();
    if (::mount(disk.c_str(), syncFolder().c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a bind mount is not allowed here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        bool mounted = true;
        ~Unmount() {
            if (mounted)
                ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{syncFolder()};

    syncAll();
    const std::size_t deletesBefore = deletes();
    const std::size_t downloadsBefore = downloads();
    stop();
    ASSERT_EQ(0, ::umount(syncFolder().c_str())) << std::strerror(errno);
    unmount.mounted = false;

    m_server->writeFile("/alice/f2.txt", "two, edited on the server");
    m_server->writeFile("/alice/late.txt", "made on the server meanwhile");
    write(disk + "/My Files/f3.txt", "three, edited on the disk");
    start(syncFolder());
    write(myFiles("saved.txt"), "saved into the bare mount point");
    ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_HELD_NOTICE) > 0; }));
    ASSERT_TRUE(morePasses(3));
    EXPECT_EQ(1u, notices(FOLDER_HELD_NOTICE));
    EXPECT_EQ((Tree{{"My Files", "dir"}, {"My Files/saved.txt", "saved into the bare mount point"}}),
              localTree(syncFolder()))
        << "nothing is downloaded into the mount point";
    EXPECT_EQ(downloadsBefore, downloads());
    EXPECT_EQ(deletesBefore, deletes());
    EXPECT_EQ("three", storeOf("alice")["f3.txt"]);

    ASSERT_EQ(0, ::mount(disk.c_str(), syncFolder().c_str(), nullptr, MS_BIND, nullptr)) << std::strerror(errno);
    unmount.mounted = true;
    ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_BACK_NOTICE) > 0; }));
    ASSERT_TRUE(offlinejobtest::waitFor([&] {
        return exists(myFiles("late.txt")) && contentOf(myFiles("f2.txt")) == "two, edited on the server" &&
               storeOf("alice")["f3.txt"] == "three, edited on the disk";
    }));
    EXPECT_EQ(deletesBefore, deletes());
    EXPECT_EQ((withFolders({{"f1.txt", "one"},
                            {"f2.txt", "two, edited on the server"},
                            {"f3.txt", "three, edited on the disk"},
                            {"sub/s.txt", "below"},
                            {"late.txt", "made on the server meanwhile"}})),
              storeOf("alice"));
    // An edit after the disk is back goes up too (the watcher follows the disk).
    write(myFiles("f1.txt"), "one, edited later");
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return storeOf("alice")["f1.txt"] == "one, edited later"; }));
    stop();
}

// Another account after the data folder was removed: the sync folder's
// marker names the old account, so its folder is moved aside and the new
// account starts in an empty folder; nothing of the old account reaches it.
TEST_F(FolderMarkerLive, AnotherAccountAfterTheDataFolderWasRemovedGetsNoneOfTheOldAccountsFiles) {
    syncAll();
    write(myFiles("private.txt"), "alice's private notes");
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return storeOf("alice")["private.txt"] == "alice's private notes"; }));
    const Tree aliceStore = storeOf("alice");
    stop();
    Poco::File(dataFolder()).remove(true);

    m_server->writeFile("/bob/from-bob.txt", "bob's file");
    start(syncFolder(), "bob", "bobs-own");
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return exists(myFiles("from-bob.txt")); }));
    write(myFiles("bob-new.txt"), "bob's new file");
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return storeOf("bob")["bob-new.txt"] == "bob's new file"; }));
    EXPECT_EQ((Tree{{"from-bob.txt", "bob's file"}, {"bob-new.txt", "bob's new file"}}), storeOf("bob"));
    EXPECT_EQ(aliceStore, storeOf("alice"));
    EXPECT_FALSE(exists(myFiles("private.txt")));
    // Alice's files were kept aside, beside the sync folder.
    bool keptAside = false;
    for (const auto& item : offlinejobtest::treeOf(m_dir.file("sync")))
        keptAside = keptAside || (item.second == "alice's private notes" && item.first.find("Cloud.alice-") == 0);
    EXPECT_TRUE(keptAside);
}

// A database of an older version over its folder: without ids (and without
// markers), or with ids and markers but without the folders' identities.
// The first start marks what needs it and syncs on without a transfer.
TEST_F(FolderMarkerLive, AnUpgradeFromAnOlderDatabaseKeepsSyncingWithoutATransfer) {
    for (const bool withIds : {false, true}) {
        SCOPED_TRACE(withIds ? "ids and markers, no identities" : "no ids, no markers");
        syncAll();
        ASSERT_TRUE(morePasses(2));
        stop();
        {
            FSSyncDB db;
            ASSERT_TRUE(db.openDB(dataFile("syncclient.db"), ""));
            for (const char* key : {FOLDER_ID_ROOT, "/alice"}) {
                db.deleteConfigValue(FOLDER_IDENTITY_SECTION, key);
                if (!withIds)
                    db.deleteConfigValue(FOLDER_ID_SECTION, key);
            }
            // An older version kept no note of folders taken up afresh.
            for (const auto& row : db.getConfigValues(FOLDER_FRESH_SECTION))
                db.deleteConfigValue(FOLDER_FRESH_SECTION, row.first);
            db.closeDB();
        }
        if (!withIds) {
            Poco::File(syncFolder() + "/" + FOLDER_MARKER_NAME).remove();
            Poco::File(myFiles(FOLDER_MARKER_NAME)).remove();
        }
        const std::size_t transfers = uploads() + downloads() + deletes();
        testfe::clearPostedEvents();

        start(syncFolder());
        ASSERT_TRUE(offlinejobtest::waitFor(
            [&] { return exists(myFiles(FOLDER_MARKER_NAME)) && exists(syncFolder() + "/" + FOLDER_MARKER_NAME); }));
        ASSERT_TRUE(morePasses(3));
        EXPECT_EQ(transfers, uploads() + downloads() + deletes());
        EXPECT_EQ(0u, notices(FOLDER_HELD_NOTICE)) << allNotices();
        EXPECT_EQ(0u, notices(FOLDER_COPY_NOTICE)) << allNotices();

        m_server->writeFile("/alice/late.txt", "after the upgrade");
        write(myFiles("local.txt"), "made after the upgrade");
        ASSERT_TRUE(offlinejobtest::waitFor([&] {
            return exists(myFiles("late.txt")) && storeOf("alice")["local.txt"] == "made after the upgrade";
        }));
        nextCase();
    }
}

// The marker removed by hand from the very folder: it is written again with
// its id, told once, nothing is transferred, and the sync goes on.
TEST_F(FolderMarkerLive, AMarkerRemovedFromTheVeryFolderIsWrittenAgainAndNothingIsTransferred) {
    syncAll();
    ASSERT_TRUE(morePasses(2));
    FolderMarker before;
    std::string error;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(myFiles(), before, error));
    const std::size_t transfers = uploads() + downloads() + deletes();
    testfe::clearPostedEvents();
    Poco::File(myFiles(FOLDER_MARKER_NAME)).remove();
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return exists(myFiles(FOLDER_MARKER_NAME)); }));
    ASSERT_TRUE(morePasses(3));
    FolderMarker after;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(myFiles(), after, error));
    EXPECT_EQ(before.id, after.id);
    EXPECT_EQ(transfers, uploads() + downloads() + deletes());
    EXPECT_EQ(1u, notices(FOLDER_REMARKED_NOTICE)) << allNotices();
    EXPECT_EQ(0u, notices(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_EQ(0u, notices(FOLDER_COPY_NOTICE)) << allNotices();

    write(myFiles("f2.txt"), "edited after the marker came back");
    m_server->writeFile("/alice/late.txt", "made on the server afterwards");
    ASSERT_TRUE(offlinejobtest::waitFor([&] {
        return storeOf("alice")["f2.txt"] == "edited after the marker came back" && exists(myFiles("late.txt"));
    }));
}

// A copy of the sync folder pointed at (an older whole copy, a backup put
// back at the same path, an interrupted copy, only the markers copied into
// a new folder) after another device added files on the server and files
// were made here: nothing is deleted or overwritten on the server, no file
// the server holds identically is sent, what the copy lacks comes down, and
// one line says the folder was taken up as a copy.
TEST_F(FolderMarkerLive, ACopyOfTheSyncFolderDeletesNothingAndGetsWhatItLacks) {
    struct Case {
        const char* name;
        // Right after the first sync: takes the copy, answers the root to
        // point at.
        std::function<std::string()> takeCopy;
        // With the engine stopped, before it starts on that root.
        std::function<void()> beforeStart;
    };
    const std::vector<Case> cases = {
        {"an older whole copy elsewhere",
         [this]() {
             copyTree(syncFolder(), m_dir.file("copy/Cloud"));
             return m_dir.file("copy/Cloud");
         },
         []() {}},
        {"a backup put back at the same path",
         [this]() {
             copyTree(syncFolder(), m_dir.file("backup/Cloud"));
             return syncFolder();
         },
         [this]() {
             Poco::File(syncFolder()).remove(true);
             copyTree(m_dir.file("backup/Cloud"), syncFolder());
         }},
        {"an interrupted copy: the markers and half of the files",
         [this]() {
             const std::string copy = m_dir.file("copy/Cloud");
             Poco::File(copy + "/My Files").createDirectories();
             copyTree(syncFolder() + "/" + FOLDER_MARKER_NAME, copy + "/" + FOLDER_MARKER_NAME);
             copyTree(myFiles(FOLDER_MARKER_NAME), copy + "/My Files/" + FOLDER_MARKER_NAME);
             copyTree(myFiles("f1.txt"), copy + "/My Files/f1.txt");
             copyTree(myFiles("sub"), copy + "/My Files/sub");
             return copy;
         },
         []() {}},
        {"only the two markers copied into a new folder",
         [this]() {
             const std::string copy = m_dir.file("copy/Cloud");
             Poco::File(copy + "/My Files").createDirectories();
             copyTree(syncFolder() + "/" + FOLDER_MARKER_NAME, copy + "/" + FOLDER_MARKER_NAME);
             copyTree(myFiles(FOLDER_MARKER_NAME), copy + "/My Files/" + FOLDER_MARKER_NAME);
             return copy;
         },
         []() {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        syncAll();
        const std::string root = c.takeCopy();
        changesOnBothSides();
        stop();
        c.beforeStart();
        const Tree before = storeOf("alice");
        const std::size_t deletesBefore = deletes();
        const std::size_t uploadsBefore = uploads();
        testfe::clearPostedEvents();

        start(root);
        ASSERT_TRUE(offlinejobtest::waitFor([&] { return localTree(root + "/My Files") == before; }))
            << allNotices();
        ASSERT_TRUE(morePasses(3));
        EXPECT_EQ(before, localTree(root + "/My Files")) << "no conflict copy of an identical file";
        EXPECT_EQ(before, storeOf("alice"));
        EXPECT_EQ(deletesBefore, deletes());
        EXPECT_EQ(uploadsBefore, uploads());
        EXPECT_EQ(1u, notices(FOLDER_COPY_NOTICE)) << allNotices();
        EXPECT_TRUE(noticeSaying(FOLDER_COPY_NOTICE, "nothing was deleted"));
        EXPECT_EQ(0u, notices(FOLDER_HELD_NOTICE)) << allNotices();

        // Then it is the sync folder: an edit and a delete made in it go up.
        write(root + "/My Files/f3.txt", "edited in the copy");
        Poco::File(root + "/My Files/f1.txt").remove();
        ASSERT_TRUE(offlinejobtest::waitFor([&] {
            Tree store = storeOf("alice");
            return store["f3.txt"] == "edited in the copy" && store.count("f1.txt") == 0;
        }));
        EXPECT_EQ(1u, notices(FOLDER_COPY_NOTICE));
        nextCase();
    }
}

// An older backup of "My Files" put back into the very folder (its content
// replaced, the folder itself kept: the same inode) holds an older count in
// its marker: it is a copy, and the files the backup lacks are not deleted
// on the server but come down.
TEST_F(FolderMarkerLive, AnOlderBackupPutBackIntoTheVeryFolderIsACopy) {
    syncAll();
    const std::string backup = m_dir.file("backup");
    copyTree(myFiles(), backup);
    const std::uint64_t backupCount = markerCount(backup);
    changesOnBothSides();
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return markerCount(myFiles()) > backupCount; }));
    stop();
    const std::uint64_t inode = inodeOf(myFiles());
    for (Poco::DirectoryIterator it(myFiles()), end; it != end; ++it)
        Poco::File(it.path()).remove(true);
    ASSERT_EQ(0, std::system(("cp -a '" + backup + "/.' '" + myFiles() + "'").c_str()));
    ASSERT_EQ(inode, inodeOf(myFiles()));
    const Tree before = storeOf("alice");
    const std::size_t deletesBefore = deletes();
    const std::size_t uploadsBefore = uploads();
    testfe::clearPostedEvents();

    start(syncFolder());
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return localTree(myFiles()) == before; })) << allNotices();
    ASSERT_TRUE(morePasses(3));
    EXPECT_EQ(before, storeOf("alice"));
    EXPECT_EQ(deletesBefore, deletes());
    EXPECT_EQ(uploadsBefore, uploads());
    EXPECT_EQ(1u, notices(FOLDER_COPY_NOTICE)) << allNotices();
    EXPECT_TRUE(noticeSaying(FOLDER_COPY_NOTICE, myFiles()));
}

// A folder exchanged into "My Files"'s place while one of its downloads is
// on the way receives nothing at the apply: another folder is then held,
// and a copy holding the same marker gets the file only once it was taken
// up as a copy (no conflict copy of the server's file).
TEST_F(FolderMarkerLive, AFolderExchangedDuringADownloadReceivesNothing) {
    for (const bool withMarker : {false, true}) {
        SCOPED_TRACE(withMarker ? "a copy of My Files, its marker too" : "another folder");
        syncAll();
        testsrv::DownloadHolds& holds = *testsrv::downloadHolds(*m_server);
        holds.hold("/alice/slow.txt");
        m_server->writeFile("/alice/slow.txt", "slow to arrive");
        ASSERT_TRUE(offlinejobtest::waitFor([&] { return holds.waiting("/alice/slow.txt") == 1; }));
        const std::string aside = m_dir.file("aside");
        if (withMarker) {
            copyTree(myFiles(), aside);
        } else {
            write(aside + "/f1.txt", "one");
            write(aside + "/x.txt", "another folder's");
        }
        ASSERT_EQ(0, ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, myFiles().c_str(), RENAME_EXCHANGE))
            << std::strerror(errno);
        const std::size_t deletesBefore = deletes();
        holds.release("/alice/slow.txt");
        ASSERT_TRUE(offlinejobtest::waitFor([&] { return loggedSaying("changed during the pass"); }));
        EXPECT_FALSE(exists(aside + "/slow.txt")) << "the folder moved away gets nothing either";
        if (!withMarker) {
            ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_HELD_NOTICE) > 0; }));
            ASSERT_TRUE(morePasses(3));
            EXPECT_FALSE(exists(myFiles("slow.txt")));
            EXPECT_EQ("another folder's", contentOf(myFiles("x.txt")));
        } else {
            ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_COPY_NOTICE) > 0; }));
            ASSERT_TRUE(offlinejobtest::waitFor([&] { return localTree(myFiles()) == storeOf("alice"); }))
                << "no conflict copy";
        }
        EXPECT_FALSE(exists(aside + "/slow.txt"));
        EXPECT_EQ(deletesBefore, deletes());
        EXPECT_EQ("one", storeOf("alice")["f1.txt"]);
        nextCase();
    }
}

// The program's own move of the sync folder copies it with its markers: the
// copy it made is the sync folder, not a user's copy to merge: nothing is
// fetched to be compared or deleted, and a change made there afterwards
// goes up.
TEST_F(FolderMarkerLive, TheProgramsOwnMoveOfTheSyncFolderIsNoCopy) {
    syncAll();
    ASSERT_TRUE(morePasses(2));
    const std::size_t deletesBefore = deletes();
    const std::size_t downloadsBefore = downloads();
    testfe::clearPostedEvents();
    const std::string moved = m_dir.file("elsewhere/Moved");
    ASSERT_TRUE(m_engine->changeSyncFolder(moved));
    ASSERT_TRUE(morePasses(3));
    // Not merged: nothing fetched to be compared, nothing deleted. (The
    // copied files' new inodes and change times still count as edits, so
    // they may go up again with the same bytes.)
    EXPECT_EQ(deletesBefore, deletes());
    EXPECT_EQ(downloadsBefore, downloads());
    EXPECT_EQ(0u, notices(FOLDER_COPY_NOTICE)) << allNotices();
    EXPECT_EQ(0u, notices(FOLDER_HELD_NOTICE)) << allNotices();
    write(moved + "/My Files/f2.txt", "edited after the move");
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return storeOf("alice")["f2.txt"] == "edited after the move"; }));
}

// The whole sync folder removed while running ("rm -rf"): one notice says
// it is missing and where to put it back, however many passes follow;
// nothing is deleted on the server and nothing is made at its place. A
// backup of it put back is a copy: merged, nothing deleted, and the
// server's files made meanwhile and afterwards are placed in it.
TEST_F(FolderMarkerLive, TheSyncFolderRemovedWhileRunningIsToldOnceAndABackupPutBackSyncsAgain) {
    syncAll();
    ASSERT_TRUE(morePasses(2));
    const std::string backup = m_dir.file("backup");
    copyTree(syncFolder(), backup);
    const Tree before = storeOf("alice");
    const std::size_t deletesBefore = deletes();
    testfe::clearPostedEvents();

    ASSERT_EQ(0, std::system(("rm -rf '" + syncFolder() + "'").c_str()));
    ASSERT_TRUE(offlinejobtest::waitFor([] { return notices(FOLDER_HELD_NOTICE) > 0; })) << allNotices();
    EXPECT_TRUE(noticeSaying(FOLDER_HELD_NOTICE, syncFolder() + ": it is missing")) << allNotices();
    m_server->writeFile("/alice/while-away.txt", "made while the folder was away");
    ASSERT_TRUE(morePasses(4));
    EXPECT_EQ(1u, notices(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_FALSE(exists(syncFolder())) << "nothing is made at the missing folder's place";
    EXPECT_EQ(deletesBefore, deletes());
    Tree expected = before;
    expected["while-away.txt"] = "made while the folder was away";
    EXPECT_EQ(expected, storeOf("alice"));

    copyTree(backup, syncFolder());
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return exists(myFiles("while-away.txt")); })) << allNotices();
    m_server->writeFile("/alice/after.txt", "made after it was put back");
    ASSERT_TRUE(offlinejobtest::waitFor([&] { return exists(myFiles("after.txt")); })) << allNotices();
    EXPECT_EQ("made after it was put back", contentOf(myFiles("after.txt")));
    EXPECT_EQ(deletesBefore, deletes());
    expected["after.txt"] = "made after it was put back";
    EXPECT_EQ(expected, storeOf("alice"));
    EXPECT_EQ(withFolders(expected), localTree(myFiles()));
    EXPECT_EQ(1u, notices(FOLDER_HELD_NOTICE)) << allNotices();
}
