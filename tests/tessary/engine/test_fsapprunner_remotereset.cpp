// Login block, wipe, resets and the log upload on a real engine: real
// folders, links and databases in a temporary home, the upload against the
// test server.
#include "EngineTestSupport.h"
#include "FileTestSupport.h"
#include "RecordingFrontEnd.h"

#include "CVDefs.h"
#include "FSAreaNames.h"
#include "FSEvents.h"
#include "TestServer.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include <unistd.h>

using namespace Orvane::Sync;
using enginetest::EngineFixture;
using enginetest::countEvents;
using enginetest::countEventsWithText;
using filetest::present;
using filetest::writeTextMakingFolders;

// Gives each test an engine over the fixture's temporary folders, along with the client id that
// engine has stored. The reset tests compare against this id to show that the identity outlived
// the reset.
class EngineRemoteReset : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Some tests expect exactly one event of a kind, so what earlier tests posted has to go.
        // This runs before the engine is built, so an event posted during construction would still
        // be counted.
        testfe::clearPostedEvents();
        m_engine = construct(true);
        m_clientId = m_engine->m_syncDB->getConfigValue("config", "RMC_CLIENT_ID", "");
        // The id may not be stored yet after construction. In that case getSettings runs once and
        // the value is read again; a test that depends on the id still has to check that it is not
        // empty.
        if (m_clientId.empty()) {
            m_engine->getSettings();
            m_clientId = m_engine->m_syncDB->getConfigValue("config", "RMC_CLIENT_ID", "");
        }
    }
    void TearDown() override {
        // The engine goes first because it works on the folders and databases that the base
        // fixture then tears down.
        m_engine.reset();
        EngineFixture::TearDown();
    }
    std::string sync(const std::string& relative) { return syncFolder() + "/" + relative; }
    // Stores a job under a remote path of its own (/alice/1, /alice/2 and so on). The type decides
    // what a wipe does with the local folder: the tests here expect 0 and 2 to be removed and 1 to
    // be kept. A failed ASSERT leaves only this helper, not the calling test.
    void addJob(const std::string& local, int type) {
        FOOfflineJobData job("/alice/" + std::to_string(++m_jobs), local, type, true, "manual", "", "", false, false);
        ASSERT_TRUE(m_engine->m_offlineDB->FOAddJobRecord(&job));
    }

    std::unique_ptr<FSAppRunner> m_engine;
    std::string m_clientId;
    // Not set back when a test deletes its job records, so remote paths stay unique for the whole
    // test.
    int m_jobs = 0;
};

TEST_F(EngineRemoteReset, WipeRemovesSyncedFoldersAndKeepsEverythingElse) {
    for (const char* f : {"My Files/a.txt", "Shared with Me/bob/b.txt", "Corp Net/n.txt",
                                 "Team Folders/t.txt", "Other/o.txt"})
        writeTextMakingFolders(sync(f), "x");
    writeTextMakingFolders(homeFolder() + "/nw/n.txt", "x");
    writeTextMakingFolders(homeFolder() + "/copy/c.txt", "x");
    writeTextMakingFolders(homeFolder() + "/backup/keep.txt", "x");
    writeTextMakingFolders(m_dir.file("outside/target.txt"), "precious");
    // The link lies inside a folder that will be wiped and points out of it. A removal that
    // followed links would delete target.txt.
    ASSERT_EQ(0, ::symlink(m_dir.file("outside").c_str(), sync("My Files/link").c_str()));
    writeTextMakingFolders(homeFolder() + "/x/keep.txt", "x");
    writeTextMakingFolders(dataFolder() + "/keep.txt", "x");
    // The network folder is found by its stored name, so "Corp Net" goes only if the wipe reads
    // this setting.
    m_engine->m_syncDB->setConfigValue("config", "networkfoldername", "Corp Net");
    addJob(homeFolder() + "/nw", 0);
    addJob(homeFolder() + "/backup", 1);
    addJob(homeFolder() + "/copy", 2);
    // This job and the next two name folders that hold more than synced files: the home folder,
    // the data folder and the parent of the sync folder. They must be refused, while the nw and
    // copy jobs beneath the home folder are still carried out.
    addJob(homeFolder(), 2);
    addJob(dataFolder(), 0);
    addJob(m_dir.file("sync"), 2);

    // A held worker that is not running (no account) does not stop the wipe.
    m_engine->m_runMode = 3;
    m_engine->startup(true);
    // Both states are checked first; without a held worker, the later check that the wipe let go
    // of it would prove nothing.
    ASSERT_TRUE(m_engine->syncWorker());
    ASSERT_FALSE(m_engine->isRunning());

    m_engine->doRemoteWipe();
    EXPECT_FALSE(m_engine->syncWorker());
    for (const std::string& gone : {sync("My Files"), sync("Shared with Me"), sync("Corp Net"), sync("Team Folders"),
                                    homeFolder() + "/nw", homeFolder() + "/copy"})
        EXPECT_FALSE(present(gone)) << gone;
    for (const std::string& kept : {sync("Other/o.txt"), homeFolder() + "/backup/keep.txt",
                                    m_dir.file("outside/target.txt"), homeFolder() + "/x/keep.txt",
                                    dataFolder() + "/keep.txt"})
        EXPECT_TRUE(present(kept)) << kept;

    // A stored network folder name of more than one component wipes nothing.
    writeTextMakingFolders(homeFolder() + "/x/keep2.txt", "x");
    // The sync folder is sync/Cloud in the temporary directory, so two steps up from it this name
    // would lead to home/x there.
    m_engine->m_syncDB->setConfigValue("config", "networkfoldername", "../../home/x");
    m_engine->doRemoteWipe();
    EXPECT_TRUE(present(homeFolder() + "/x/keep2.txt"));
}

// The server renamed the team folders while their folder waits at its
// former name (the new one is a folder of the user's): the wipe removes the
// team folders where they are and leaves the user's folder.
TEST_F(EngineRemoteReset, WipeRemovesAWaitingAreaWhereItIsNotWhatStandsAtItsNewName) {
    writeTextMakingFolders(sync("Team Folders/tf/t.txt"), "x");
    writeTextMakingFolders(sync("Teams/mine.txt"), "the user's");
    storeAreaNames(*m_engine->m_syncDB, "", "Teams", "the server");
    // The engine already reports the new name while the files still lie under "Team Folders". A
    // wipe that went by this name alone would delete the user's folder and leave the synced one.
    ASSERT_EQ("Teams", m_engine->getTeamFolderName());

    m_engine->doRemoteWipe();
    EXPECT_FALSE(present(sync("Team Folders")));
    EXPECT_TRUE(present(sync("Teams/mine.txt")));
}

// A job of a wiped kind at a folder that holds more than synced files, or a
// stored folder name that leads out of the sync folder, removes nothing.
TEST_F(EngineRemoteReset, WipeRefusesJobsAtFoldersThatHoldMoreThanSyncedFiles) {
    struct Case {
        const char* what;
        std::string local;
        int kind;
    };
    // The last path resolves to the x folder under home, where keep.txt stands, although as text
    // it starts with the nw folder.
    const std::vector<Case> cases = {
        {"kind 2 at the data folder", dataFolder(), 2},
        {"kind 0 at the data folder", dataFolder(), 0},
        {"kind 2 at the home folder", homeFolder(), 2},
        {"kind 0 at the sync folder", syncFolder(), 0},
        {"kind 2 at the sync folder with a trailing slash", syncFolder() + "/", 2},
        {"kind 2 above the sync folder", m_dir.file("sync"), 2},
        {"kind 0 at a path through \"..\"", homeFolder() + "/nw/../x", 0},
    };
    const std::vector<std::string> kept = {dataFolder() + "/keep.txt", dataFolder() + "/syncclient.db",
                                           homeFolder() + "/x/keep.txt", sync("Other/o.txt"),
                                           m_dir.file("sync/beside/b.txt")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only missing files are written. The list includes syncclient.db, a database in the data
        // folder, which must not be overwritten with text.
        for (const std::string& path : kept)
            if (!present(path))
                writeTextMakingFolders(path, "x");
        // The nw folder has to exist for the path through ".." to resolve, and no case may remove
        // it.
        writeTextMakingFolders(homeFolder() + "/nw/n.txt", "x");
        // Leaves just one job per round, so a failure belongs to the case named in the trace.
        m_engine->m_offlineDB->deleteAllJobRecords();
        addJob(c.local, c.kind);
        m_engine->doRemoteWipe();
        for (const std::string& path : kept)
            EXPECT_TRUE(present(path)) << path;
        EXPECT_TRUE(present(homeFolder() + "/nw/n.txt"));
    }
}

// Two keys with five names each make ten rounds. Seen from the sync folder, "../x" leads to
// sync/x, "a/b" to a nested folder, ".." to the parent, and "." and "/" to the sync folder itself.
// The kept files stand in those places, so following any of the names would remove at least one.
TEST_F(EngineRemoteReset, WipeSkipsFolderNamesOfMoreThanOneComponent) {
    const std::vector<std::string> kept = {m_dir.file("sync/x/keep.txt"), sync("a/b/keep.txt"), sync("Other/o.txt"),
                                           m_dir.file("sync/beside/b.txt")};
    for (const std::string& key : {Cirvault::NETWORKFOLDER_NAME_KEY, Cirvault::TEAMFOLDER_NAME_KEY})
        for (const char* name : {"../x", "a/b", "..", ".", "/"}) {
            SCOPED_TRACE(key + " = " + name);
            for (const std::string& path : kept)
                writeTextMakingFolders(path, "x");
            m_engine->m_syncDB->setConfigValue("config", key, name);
            m_engine->doRemoteWipe();
            for (const std::string& path : kept)
                EXPECT_TRUE(present(path)) << path;
            // Clears the last bad name of the first key, so the rounds for the second key test
            // that key alone.
            m_engine->m_syncDB->setConfigValue("config", key, "");
        }
}

// A job folder that is a link: the link goes, what it points at stays.
TEST_F(EngineRemoteReset, WipeRemovesALinkedJobFolderWithoutFollowingIt) {
    writeTextMakingFolders(m_dir.file("outside/target.txt"), "precious");
    writeTextMakingFolders(homeFolder() + "/real/r.txt", "x");
    ASSERT_EQ(0, ::symlink(m_dir.file("outside").c_str(), (homeFolder() + "/linked").c_str()));
    // A second link, this time inside a real job folder. Both point at the same outside folder, so
    // the one check on target.txt covers the link as job folder and the link met during removal.
    ASSERT_EQ(0, ::symlink(m_dir.file("outside").c_str(), (homeFolder() + "/real/inner").c_str()));
    addJob(homeFolder() + "/linked", 0);
    addJob(homeFolder() + "/real", 2);
    m_engine->doRemoteWipe();
    EXPECT_FALSE(present(homeFolder() + "/linked"));
    EXPECT_FALSE(present(homeFolder() + "/real"));
    EXPECT_TRUE(present(m_dir.file("outside/target.txt")));
}

TEST_F(EngineRemoteReset, ResetConfigDataMovesTheOldAccountsFilesAside) {
    // The profile has to be set before the reset, since it becomes part of the name of the folder
    // set aside.
    m_engine->m_syncDB->setConfigValue("config", "profile", "alice");
    writeTextMakingFolders(sync("My Files/a.txt"), "old account");
    m_engine->resetConfigData();
    EXPECT_EQ("", m_engine->m_syncDB->getConfigValue("config", "profile", ""));
    EXPECT_EQ(m_clientId, m_engine->m_syncDB->getConfigValue("config", "RMC_CLIENT_ID", ""));
    EXPECT_TRUE(present(syncFolder())) << "a new, empty sync folder";
    EXPECT_FALSE(present(sync("My Files/a.txt")));
    std::vector<std::string> aside;
    // The old files are moved next to the sync folder, so the search runs over its parent and
    // skips the new "Cloud".
    for (Poco::DirectoryIterator it(m_dir.file("sync")), end; it != end; ++it)
        if (it.name() != "Cloud")
            aside.push_back(it.name());
    ASSERT_EQ(1u, aside.size());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name has this prefix. What follows the dash is left open.
    EXPECT_EQ(0u, aside[0].rfind("Cloud.alice-", 0)) << aside[0];
    EXPECT_TRUE(present(m_dir.file("sync/" + aside[0] + "/My Files/a.txt")));
}

TEST_F(EngineRemoteReset, ResetSyncDataKeepsTheIdentity) {
    // With an empty id, the comparison after the reset would also hold if the identity had been
    // lost.
    ASSERT_FALSE(m_clientId.empty());
    m_engine->m_syncDB->setConfigValue("config", "profile", "alice");
    addJob(homeFolder() + "/nw", 0);
    writeTextMakingFolders(dataFolder() + "/profile.png", "p");
    // Makes sure .cache is missing, which is the condition the event count at the end is about.
    ASSERT_FALSE(present(dataFolder() + "/.cache"));
    m_engine->resetSyncData();
    EXPECT_EQ(m_clientId, m_engine->m_syncDB->getConfigValue("config", "RMC_CLIENT_ID", ""));
    EXPECT_EQ("", m_engine->m_syncDB->getConfigValue("config", "profile", ""));
    std::vector<FOOfflineJobDataPtr> jobs;
    m_engine->m_offlineDB->getAllFOJobRecord(jobs);
    EXPECT_TRUE(jobs.empty());
    EXPECT_FALSE(present(dataFolder() + "/profile.png"));
    EXPECT_EQ(1, countEvents(SETTINGS_CHANGED)) << "a missing .cache counts as removed";
}

TEST_F(EngineRemoteReset, LoginBlockLeavesOnlyTheIdentityAndMovesTheFilesAside) {
    m_engine->m_syncDB->setConfigValue("config", "profile", "alice");
    m_engine->m_syncDB->setConfigValue("config", "url", "https://example.invalid");
    writeTextMakingFolders(sync("My Files/a.txt"), "old account");
    m_engine->processLoginBlocked();
    EXPECT_EQ("", m_engine->m_syncDB->getConfigValue("config", "profile", ""));
    EXPECT_EQ("", m_engine->m_syncDB->getConfigValue("config", "url", ""));
    EXPECT_EQ(m_clientId, m_engine->m_syncDB->getConfigValue("config", "RMC_CLIENT_ID", ""));
    EXPECT_FALSE(present(sync("My Files/a.txt"))) << "the old files are not left for the next account";
    bool kept = false;
    // Looks through each entry beside the sync folder without relying on its name. The check above
    // has ruled out the sync folder itself, so a hit must be a folder set aside.
    for (Poco::DirectoryIterator it(m_dir.file("sync")), end; it != end; ++it)
        kept = kept || present(it->path() + "/My Files/a.txt");
    EXPECT_TRUE(kept);
    EXPECT_EQ(1, countEventsWithText(LOGIN_BLOCKED, "Unauthorized"));
    EXPECT_EQ(1, countEventsWithText(SHOW_NOTIFICATION, "Admin has blocked this client. Login disallowed"));
}

// Adds a test server and a stored account, so sendLogs can run a real upload. The server is a
// member and outlives the engine, which TearDown releases before the fixture is destroyed.
class EngineSendLogs : public EngineRemoteReset {
protected:
    // Writes the account straight into the settings instead of going through a login. The password
    // is encrypted with a fresh salt, and that same salt is stored beside it because decryption
    // needs it.
    void signIn(const std::string& profile) {
        try {
            m_server.addAccount(profile, "secret");
        } catch (const std::invalid_argument&) {
            // The store cannot hold a folder of that name ("../x"); the
            // account is there and signs in all the same.
        }
        const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
        FSSyncDB& db = *m_engine->m_syncDB;
        db.setConfigValue("config", "url", m_server.baseUrl());
        db.setConfigValue("config", "profile", profile);
        db.setConfigValue("config", "loginmode", "0");
        db.setConfigValue("config", "SALT", salt);
        db.setConfigValue("config", "ENC", encryptAES("secret", salt));
    }
    // Lists the server's store on disk rather than asking the server. A folder that does not exist
    // gives an empty list, where the iterator alone would throw.
    std::vector<std::string> uploaded(const std::string& folder) {
        std::vector<std::string> out;
        const std::string path = m_server.storePath(folder);
        if (Poco::File(path).exists())
            for (Poco::DirectoryIterator it(path), end; it != end; ++it)
                out.push_back(it.name());
        return out;
    }
    testsrv::TestServer m_server{testsrv::ServerOptions()};
};

TEST_F(EngineSendLogs, TheSyncLogArrivesUnderASafeNameAndTheCopyIsGone) {
    signIn("alice");
    m_server.makeFolder("/alice/logs");
    writeTextMakingFolders(logPath(), "log line\n");
    m_engine->sendLogs("/alice/logs");
    const std::vector<std::string> names = uploaded("/alice/logs");
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(0u, names[0].rfind("Sync_alice_", 0)) << names[0];
    // The upload goes through a copy in the data folder whose name starts with "Sync_"; none may
    // remain once sendLogs returns.
    for (Poco::DirectoryIterator it(dataFolder()), end; it != end; ++it)
        EXPECT_NE(0u, it.name().rfind("Sync_", 0)) << "local copy left: " << it.name();
    EXPECT_GE(m_server.requestCount("/upload"), 1);
}

TEST_F(EngineSendLogs, AProfileWithSlashesGivesOneFileName) {
    signIn("a/b");
    writeTextMakingFolders(logPath(), "log line\n");
    m_engine->sendLogs("/a/b");
    const std::vector<std::string> names = uploaded("/a/b");
    ASSERT_EQ(1u, names.size());
    // The slash becomes an underscore, so "a/b" gives "Sync_a_b_" followed by the rest of the
    // name.
    EXPECT_EQ(0u, names[0].rfind("Sync_a_b_", 0)) << names[0];
    // With the slash kept, the name would be a path, and "Sync_a" would be left as a folder.
    EXPECT_FALSE(present(dataFolder() + "/Sync_a"));
}

TEST_F(EngineSendLogs, AProfileThatClimbsGivesOneSafeFileName) {
    signIn("../x");
    // The store may have no folder for this profile, so the upload goes to a neutral one.
    m_server.makeFolder("/logs");
    writeTextMakingFolders(logPath(), "log line\n");
    m_engine->sendLogs("/logs");
    const std::vector<std::string> names = uploaded("/logs");
    ASSERT_EQ(1u, names.size());
    // Only the slash is replaced: "../x" turns into ".._x", where the dots are plain characters
    // within one file name.
    EXPECT_EQ(0u, names[0].rfind("Sync_.._x_", 0)) << names[0];
    for (Poco::DirectoryIterator it(m_dir.path()), end; it != end; ++it)
        EXPECT_NE(0u, it.name().rfind("x_", 0)) << "a copy beside the data folder: " << it.name();
}

TEST_F(EngineSendLogs, WithoutTheLogNothingIsSent) {
    // The account is complete, so the missing log is the one thing that can hold the upload back.
    signIn("alice");
    ::unlink(logPath().c_str());
    m_engine->sendLogs("/alice");
    EXPECT_EQ(0, m_server.requestCount("/upload"));
}
