// The apply step of a server pass against the test server, with a real
// "syncclient.db" and real folders: a file another user wrote lands in the
// sync folder and its record and status set are stored; a refused delta
// stores nothing and leaves its error entry until a delta applies.
#include "FSFolderMarker.h"
#include "ServerPassTestSupport.h"

#include "ErrorCodes.h"
#include "FileTestSupport.h"
#include "SyncDBTestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using passtest::PassWorker;
using passtest::SendListWorker;

namespace {

class ApplyStep : public passtest::ServerPassFixture {
protected:
    std::string syncFile(const std::string& relative) { return m_syncDir->path() + "/My Files/" + relative; }

    static std::string contentOf(const std::string& path) {
        Poco::FileInputStream in(path);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static void writeText(const std::string& path, const std::string& text) {
        Poco::FileOutputStream out(path);
        out << text;
    }

    // The names in the folder of the sync folder's "My Files".
    std::vector<std::string> myFiles() {
        std::vector<std::string> names;
        for (Poco::DirectoryIterator it(m_syncDir->path() + "/My Files"), end; it != end; ++it)
            if (!Orvane::Sync::isFolderMarkerName(it.name()))
                names.push_back(it.name());
        std::sort(names.begin(), names.end());
        return names;
    }

    FSActivityList entriesOfType(FSActivity::Type type) {
        FSActivityList list;
        m_db->activityCollectionGet(list, type);
        return list;
    }
};

TEST_F(ApplyStep, AServerFileLandsWithItsTimeAndIsStored) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    model().write("/alice/a.txt", "server text");
    testfe::clearPostedEvents();

    EXPECT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(Poco::File(syncFile("a.txt")).exists());
    EXPECT_EQ("server text", contentOf(syncFile("a.txt")));
    FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/a.txt");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getModified() / 10000000,
              Poco::File(syncFile("a.txt")).getLastModified().utcTime() / 10000000);
    EXPECT_EQ(1u, entriesOfType(FSActivity::TYPE_DOWNLOAD).size());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    const std::vector<std::string> shown = notices();
    EXPECT_NE(shown.end(), std::find(shown.begin(), shown.end(), "1 changed|0"));
    EXPECT_FALSE(Poco::File(m_dataDir->path() + "/.cache/My Files").exists());
}

TEST_F(ApplyStep, ARefusedDeltaStoresNothingUntilAGoodOneApplies) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    const std::string before = storedStatus("/alice");
    model().write("/alice/b.txt", "later");
    model().with([](testsrv::SyncKnobs& k) {
        k.replaceLocalStatus = true;
        k.localStatus = "other,5;";
    });

    EXPECT_FALSE(worker->doSyncFromServer());
    EXPECT_EQ(before, storedStatus("/alice"));
    EXPECT_FALSE(m_db->getFSSyncRecord("/alice/b.txt"));
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ(0u, errors().front()->getMessage().find(ApplyDeltaFailErrorCode().getCode()));

    model().with([](testsrv::SyncKnobs& k) { k.replaceLocalStatus = false; });
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_EQ("later", contentOf(syncFile("b.txt")));
    EXPECT_TRUE(errors().empty());
}

TEST_F(ApplyStep, AFailedSaveLeavesTheStatusSetWhereItWas) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    const std::string before = storedStatus("/alice");
    model().write("/alice/c.txt", "refused");
    syncdbtest::execOnFile(m_dataDir->file("syncclient.db"),
                           {"CREATE TRIGGER refuse BEFORE INSERT ON OBJECT WHEN NEW.NAME = 'c.txt' BEGIN "
                            "SELECT RAISE(ABORT, 'refused by test'); END;"});

    EXPECT_FALSE(worker->doSyncFromServer());
    EXPECT_EQ(before, storedStatus("/alice"));

    syncdbtest::execOnFile(m_dataDir->file("syncclient.db"), {"DROP TRIGGER refuse;"});
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_TRUE(m_db->getFSSyncRecord("/alice/c.txt"));
}

// Edits on both sides, by the configured resolution: the local file, whether
// a conflict copy holding the server's version was made beside it, and the
// conflict entries.
TEST_F(ApplyStep, EditsOnBothSidesByTheConfiguredResolution) {
    struct Case {
        const char* cfg;
        const char* local; // the local file afterwards
        bool copy;         // a conflict copy with the server's version
    };
    const Case cases[] = {
        {"", "mine, longer", true},
        {"server", "theirs", false},
        {"local", "mine, longer", false},
        {"whatever", "mine, longer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("cfg '") + c.cfg + "'");
        SetUp();
        {
            std::unique_ptr<PassWorker> worker = makeWorker();
            model().write("/alice/a.txt", "first");
            ASSERT_TRUE(worker->doSyncFromServer());
            ASSERT_EQ("first", contentOf(syncFile("a.txt")));
            m_db->setConfigValue("config", "alwaysresolveconflictwith", c.cfg);
            writeText(syncFile("a.txt"), "mine, longer");
            model().write("/alice/a.txt", "theirs");

            EXPECT_TRUE(worker->doSyncFromServer());
            EXPECT_EQ(c.local, contentOf(syncFile("a.txt")));
            const std::vector<std::string> names = myFiles();
            if (c.copy) {
                ASSERT_EQ(2u, names.size());
                EXPECT_EQ("a(Conflict_", names[0].substr(0, 11));
                EXPECT_EQ(".txt", names[0].substr(names[0].size() - 4));
                EXPECT_EQ("theirs", contentOf(syncFile(names[0])));
                EXPECT_EQ(1u, entriesOfType(FSActivity::TYPE_CONFLICT).size());
            } else {
                EXPECT_EQ(std::vector<std::string>{"a.txt"}, names);
                EXPECT_TRUE(entriesOfType(FSActivity::TYPE_CONFLICT).empty());
            }
            EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
        }
        TearDown();
    }
}

// The next conflict on a file removes its earlier conflict copy only while
// the copy is as the sync wrote it: one the user edited holds what exists
// only here (copies are never sent) and stays beside the new copy.
TEST_F(ApplyStep, TheNextConflictKeepsAnEditedEarlierCopy) {
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edited" : "untouched");
        SetUp();
        {
            std::unique_ptr<PassWorker> worker = makeWorker();
            model().write("/alice/a.txt", "first");
            ASSERT_TRUE(worker->doSyncFromServer());
            writeText(syncFile("a.txt"), "mine, longer");
            model().write("/alice/a.txt", "theirs");
            ASSERT_TRUE(worker->doSyncFromServer());
            std::vector<std::string> names = myFiles();
            ASSERT_EQ(2u, names.size());
            const std::string earlier = names[0];
            ASSERT_EQ("theirs", contentOf(syncFile(earlier)));
            if (edit)
                writeText(syncFile(earlier), "theirs, and my note");

            model().write("/alice/a.txt", "theirs again");
            EXPECT_TRUE(worker->doSyncFromServer());
            names = myFiles();
            std::vector<std::string> copies;
            for (const std::string& name : names) {
                if (name != "a.txt")
                    copies.push_back(contentOf(syncFile(name)));
            }
            std::sort(copies.begin(), copies.end());
            if (edit)
                EXPECT_EQ((std::vector<std::string>{"theirs again", "theirs, and my note"}), copies);
            else
                EXPECT_EQ(std::vector<std::string>{"theirs again"}, copies);
            EXPECT_EQ("mine, longer", contentOf(syncFile("a.txt")));
        }
        TearDown();
    }
}

// A server delete removes a local file only as the database last knew it.
TEST_F(ApplyStep, AServerDeleteRemovesOnlyUnchangedFiles) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    for (const char* name : {"same.txt", "edited.txt", "longer.txt", "copied.txt"})
        model().write(std::string("/alice/") + name, "abc");
    ASSERT_TRUE(worker->doSyncFromServer());
    const Poco::Timestamp time = Poco::File(syncFile("edited.txt")).getLastModified();
    writeText(syncFile("edited.txt"), "xyz"); // same size, new time
    writeText(syncFile("longer.txt"), "abcdef");
    writeText(syncFile("copied.txt"), "abcd");
    writeText(syncFile("copied(Conflict_2024-01-02 03-04-05).txt"), "abc");
    Poco::File(syncFile("edited.txt")).setLastModified(time + 5 * Poco::Timestamp::resolution());
    for (const char* name : {"same.txt", "edited.txt", "longer.txt", "copied.txt"})
        model().remove(std::string("/alice/") + name);

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ((std::vector<std::string>{"copied(Conflict_2024-01-02 03-04-05).txt", "copied.txt", "edited.txt",
                                        "longer.txt"}),
              myFiles());
    EXPECT_EQ("xyz", contentOf(syncFile("edited.txt")));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// A server-deleted folder goes deepest first, with the junk the sync ignores
// and links (never their targets); a hidden folder (the user's, never sent)
// keeps itself and the folders above it, and so does a new local sub-folder
// with a file.
TEST_F(ApplyStep, AServerDeletedFolderTree) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    model().write("/alice/gone/sub/deep/x.txt", "x");
    model().write("/alice/kept/sub/y.txt", "y");
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(Poco::File(syncFile("gone/sub/deep/x.txt")).exists());
    testsrv::TempDir outside("outside");
    writeText(outside.file("target.txt"), "outside");
    Poco::File(syncFile("gone/sub/.hidden")).createDirectories();
    writeText(syncFile("gone/sub/.hidden/h.txt"), "h");
    writeText(syncFile("gone/~lock"), "l");
    ASSERT_EQ(0, ::symlink(outside.file("target.txt").c_str(), syncFile("gone/sub/link").c_str()));
    Poco::File(syncFile("kept/sub/new")).createDirectories();
    writeText(syncFile("kept/sub/new/mine.txt"), "not yet sent");
    model().remove("/alice/gone");
    model().remove("/alice/kept");

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("h", contentOf(syncFile("gone/sub/.hidden/h.txt")));
    EXPECT_FALSE(Poco::File(syncFile("gone/sub/deep")).exists());
    // Never uploaded and never synced: the user's only copy stays.
    EXPECT_EQ("l", contentOf(syncFile("gone/~lock")));
    struct stat st;
    EXPECT_NE(0, ::lstat(syncFile("gone/sub/link").c_str(), &st));
    EXPECT_EQ("outside", contentOf(outside.file("target.txt")));
    EXPECT_EQ("not yet sent", contentOf(syncFile("kept/sub/new/mine.txt")));
    EXPECT_FALSE(Poco::File(syncFile("kept/sub/y.txt")).exists());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// A record the server no longer syncs here ("SKIP") takes its local copy
// away at the place the database stored for it, but only as the database
// last knew it: an edited copy stays.
TEST_F(ApplyStep, ASkipRecordRemovesTheUnchangedStoredCopy) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    model().write("/alice/plain.txt", "abc");
    model().write("/alice/edited.txt", "abc");
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(Poco::File(syncFile("plain.txt")).exists());
    writeText(syncFile("edited.txt"), "mine, longer");
    model().with([](testsrv::SyncKnobs& k) {
        k.flags["/alice/plain.txt"] = "SKIP";
        k.flags["/alice/edited.txt"] = "SKIP";
    });
    model().touch("/alice/plain.txt");
    model().touch("/alice/edited.txt");

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(std::vector<std::string>{"edited.txt"}, myFiles());
    EXPECT_EQ("mine, longer", contentOf(syncFile("edited.txt")));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// A read-only file the user edited while the server changed it: the
// server's version takes its place and the user's is kept beside it.
TEST_F(ApplyStep, AnEditedReadOnlyFileKeepsTheUsersVersionBesideTheServers) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    model().write("/alice/r.txt", "first");
    model().with([](testsrv::SyncKnobs& k) { k.flags["/alice/r.txt"] = "READONLY"; });
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ("first", contentOf(syncFile("r.txt")));
    writeText(syncFile("r.txt"), "mine, longer");
    model().write("/alice/r.txt", "theirs");

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ("theirs", contentOf(syncFile("r.txt")));
    const std::vector<std::string> names = myFiles();
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("r(Conflict_Read-Only_", names[0].substr(0, 21));
    EXPECT_EQ("mine, longer", contentOf(syncFile(names[0])));
    EXPECT_EQ(1u, entriesOfType(FSActivity::TYPE_CONFLICT).size());
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// Below a folder this cycle renamed on the server, a file that still has
// the server's size and time is the worker's own; one another user changed
// through the rename takes the normal conflict decision.
TEST_F(ApplyStep, ARenamedFolderSkipsOnlyUnchangedFiles) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    model().write("/alice/old/same.txt", "same");
    model().write("/alice/old/edited.txt", "first");
    ASSERT_TRUE(worker->doSyncFromServer());
    Poco::File(syncFile("old")).renameTo(syncFile("ren"));
    model().rename("/alice/old", "/alice/ren");
    model().write("/alice/ren/edited.txt", "changed by another user");
    worker->renamedList().insert("/alice/ren");

    EXPECT_TRUE(worker->doSyncFromServer());
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(syncFile("ren")), end; it != end; ++it)
        if (!Orvane::Sync::isFolderMarkerName(it.name()))
            names.push_back(it.name());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("edited(Conflict_", names[0].substr(0, 16));
    EXPECT_EQ("changed by another user", contentOf(syncFile("ren/" + names[0])));
    EXPECT_EQ("first", contentOf(syncFile("ren/edited.txt")));
    EXPECT_EQ("same", contentOf(syncFile("ren/same.txt")));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// A stop between two records ends the step unsaved; the next pass ends in
// the state of an uninterrupted one.
TEST_F(ApplyStep, AStopBetweenRecordsSavesNothing) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    const std::string before = storedStatus("/alice");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        model().write(std::string("/alice/") + name, name);
    PassWorker* raw = worker.get();
    testfe::setPostHook([raw](const testfe::PostedEvent& e) {
        if (e.type == UPDATE_RT && e.value == 2)
            raw->setStop(true);
    });

    EXPECT_FALSE(worker->doSyncFromServer());
    testfe::setPostHook({});
    EXPECT_EQ(before, storedStatus("/alice"));
    EXPECT_FALSE(m_db->getFSSyncRecord("/alice/c.txt"));

    worker->setStop(false);
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "c.txt"}), myFiles());
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_EQ(name, contentOf(syncFile(name)));
        EXPECT_TRUE(m_db->getFSSyncRecord(std::string("/alice/") + name));
    }
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
    EXPECT_FALSE(Poco::File(m_dataDir->path() + "/.cache/My Files").exists());
}

// A worker whose send list (the local changes of the last scan) the test fills.
// Every record applied from the server takes the first send-list entry with
// its server path (read with "/" for "\\") out of the list, and only that
// one; a stopped apply keeps the entries of the records it did not reach.
TEST_F(ApplyStep, AppliedRecordsTakeTheirFirstSendListEntryOut) {
    auto worker = std::make_unique<SendListWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    ASSERT_TRUE(worker->doSyncFromServer());
    for (const char* path : {"/alice/a.txt", "/alice/b.txt", "/alice/d/c.txt"})
        model().write(path, path);

    auto entry = [](int type, const std::string& name, const std::string& parent, const std::string& local) {
        return std::make_shared<FSSyncRecord>(Poco::UUID(), type, name, parent, parent + "/" + name, 3, 0, "", "",
                                              name, "", "", "My Files/" + local);
    };
    const std::vector<Orvane::DataSync::DataSyncRecordPtr> entries = {
        entry(1, "b.txt", "/alice", "b.txt"),        // 0: the first of two with one path
        entry(1, "keep.txt", "/alice", "keep.txt"),  // 1: nothing on the server
        entry(1, "b.txt", "/alice", "b.txt"),        // 2: the second of two
        entry(1, "a.txt", "\\alice", "a.txt"),       // 3: a path written with "\\"
        entry(1, "c.txt", "/alice/d", "d/c.txt"),    // 4
        entry(0, "d", "/alice", "d"),                // 5: a folder
    };
    worker->sendList() = entries;
    auto left = [&worker, &entries] {
        std::vector<int> out;
        for (const auto& record : worker->sendList())
            out.push_back(static_cast<int>(std::find(entries.begin(), entries.end(), record) - entries.begin()));
        return out;
    };

    // Deepest first: d/c.txt and d are applied, then the stop ends the step
    // (the download step's progress comes before "Processing Changes").
    SendListWorker* raw = worker.get();
    auto applying = std::make_shared<bool>(false);
    testfe::setPostHook([raw, applying](const testfe::PostedEvent& e) {
        if (e.type == START_RT && e.text == "Processing Changes")
            *applying = true;
        if (*applying && e.type == UPDATE_RT && e.value == 2)
            raw->setStop(true);
    });
    EXPECT_FALSE(worker->doSyncFromServer());
    testfe::setPostHook({});
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), left());

    worker->setStop(false);
    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ((std::vector<int>{1, 2}), left());
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "d"}), myFiles());
    EXPECT_EQ("/alice/d/c.txt", contentOf(syncFile("d/c.txt")));
}

} // namespace
