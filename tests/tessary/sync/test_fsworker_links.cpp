// Server deletes and renames at the edges of the local file system, applied
// by the real server pass against the test server: a folder that is a link
// here goes or is renamed as the link itself while what it leads to stays;
// single files inside a linked folder still follow the server; a folder
// the server deleted keeps the user's work that is not on the server and
// says so once; an item that could not be removed is never reported as
// deleted.
#include "FSFolderMarker.h"
#include "FileTestSupport.h"
#include "ServerPassTestSupport.h"
#include "common/TextFiles.h"

#include "LogCapture.h"
#include "common/OrdinaryUser.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Orvane::Sync;
using passtest::PassWorker;
using filetest::present;
using filetest::writeTextMakingFolders;
using testfiles::readText;

namespace {

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every file below folder (links to folders followed at the top only) as
// "relative path=content", sorted.
void listTree(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (Orvane::Sync::isFolderMarkerName(it.name()))
            continue;
        const std::string path = folder + "/" + it.name();
        struct stat st;
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        if (S_ISDIR(st.st_mode))
            listTree(path, prefix + it.name() + "/", out);
        else
            out.push_back(prefix + it.name() + "=" + readText(path));
    }
}

// The files below folder as "relative path=inode number": the same files
// afterwards, not copies made again.
std::vector<std::string> inodes(const std::string& folder) {
    std::vector<std::string> out;
    std::vector<std::string> files;
    listTree(folder, "", files);
    for (const std::string& file : files) {
        const std::string relative = file.substr(0, file.find('='));
        struct stat st;
        if (::stat((folder + "/" + relative).c_str(), &st) == 0)
            out.push_back(relative + "=" + std::to_string(st.st_ino));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> tree(const std::string& folder) {
    std::vector<std::string> out;
    listTree(folder, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

// Where a linked folder leads: a folder outside the sync folder (the scan
// follows the link), or one of the sync folder's own synced folders (the
// scan does not: the link is the user's and never a synced item).
struct LinkCase {
    const char* what;
    bool outside;
};
const LinkCase LINK_CASES[] = {{"a folder outside the sync folder", true}, {"a synced folder inside", false}};

class LinkedFolders : public passtest::ServerPassFixture {
protected:
    std::string syncFile(const std::string& relative) { return m_syncDir->path() + "/My Files/" + relative; }

    // Files another user wrote below /alice, all with one time.
    void serverFiles(const std::map<std::string, std::string>& files) {
        for (const auto& file : files)
            model().write("/alice/" + file.first, file.second);
        const Poco::Timestamp when = Poco::Timestamp() - 3600 * Poco::Timestamp::resolution();
        for (const auto& file : files)
            Poco::File(server().storePath("/alice/" + file.first)).setLastModified(when);
    }

    // The synced local folder gives way to a link to target.
    void replaceByLink(const std::string& relative, const std::string& target) {
        if (Poco::File(syncFile(relative)).exists())
            Poco::File(syncFile(relative)).remove(true);
        ASSERT_EQ(0, ::symlink(target.c_str(), syncFile(relative).c_str()));
    }

    // The link "link" to the case's target holding a.txt, sub/b.txt (synced
    // through the link) and, outside, the user's own.txt; returns the target.
    std::string linkedFolder(const LinkCase& c, PassWorker& worker, testsrv::TempDir& outside,
                                 std::vector<std::string>& expected) {
        std::map<std::string, std::string> files = {{"link/a.txt", "aaa"}, {"link/sub/b.txt", "bbbb"}};
        if (!c.outside) {
            files["real/a.txt"] = "aaa";
            files["real/sub/b.txt"] = "bbbb";
        }
        serverFiles(files);
        EXPECT_TRUE(worker.doSyncFromServer());
        std::string target;
        if (c.outside) {
            // The user moves the synced folder out (its files stay the very
            // files that were synced) and links it back.
            target = outside.path() + "/precious";
            EXPECT_EQ(0, std::rename(syncFile("link").c_str(), target.c_str())) << std::strerror(errno);
            writeTextMakingFolders(target + "/own.txt", "mine");
            expected = {"a.txt=aaa", "own.txt=mine", "sub/b.txt=bbbb"};
        } else {
            target = syncFile("real");
            expected = {"a.txt=aaa", "sub/b.txt=bbbb"};
        }
        replaceByLink("link", target);
        EXPECT_EQ(expected, tree(syncFile("link")));
        return target;
    }

    FSActivityList entriesOfType(FSActivity::Type type) {
        FSActivityList list;
        m_db->activityCollectionGet(list, type);
        return list;
    }
};

// The server deletes the folder shown under the link's name: a link the
// scan follows goes, a link it does not follow stays; everything it leads to
// stays; a link leading out of the sync folder is logged by name.
TEST_F(LinkedFolders, AServerDeleteOfALinkedFolderRemovesOnlyTheLink) {
    for (const LinkCase& c : LINK_CASES) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            std::unique_ptr<PassWorker> worker = makeWorker();
            testsrv::TempDir outside("outside");
            std::vector<std::string> expected;
            const std::string target = linkedFolder(c, *worker, outside, expected);
            const std::vector<std::string> before = inodes(target);
            model().remove("/alice/link");
            testsrv::LogCapture log("Sync");

            EXPECT_TRUE(worker->doSyncFromServer());
            EXPECT_EQ(c.outside, !present(syncFile("link")));
            EXPECT_EQ(!c.outside, isLink(syncFile("link")));
            EXPECT_EQ(expected, tree(target));
            EXPECT_EQ(before, inodes(target));
            // The link alone is reported as deleted, when it goes.
            for (const FSActivityPtr& entry : entriesOfType(FSActivity::TYPE_DELETE))
                EXPECT_EQ("My Files/link", entry->getFullPath());
            EXPECT_EQ(c.outside, log.contains("the link My Files/link only; what it leads to, " + target));
            EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
        }
        TearDown();
    }
}

// The server renames the folder shown under the link's name: a link the
// scan follows takes the new name, what it leads to stays as it was (no
// copies beside it); a link it does not follow stays as it is, and the
// renamed folder comes down as an ordinary folder of its own.
TEST_F(LinkedFolders, AServerRenameOfALinkedFolderRenamesTheLink) {
    for (const LinkCase& c : LINK_CASES) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            std::unique_ptr<PassWorker> worker = makeWorker();
            testsrv::TempDir outside("outside");
            std::vector<std::string> expected;
            const std::string target = linkedFolder(c, *worker, outside, expected);
            const std::vector<std::string> before = inodes(target);
            model().rename("/alice/link", "/alice/linkren");

            EXPECT_TRUE(worker->doSyncFromServer());
            EXPECT_EQ(c.outside, !present(syncFile("link")));
            EXPECT_EQ(!c.outside, isLink(syncFile("link")));
            EXPECT_EQ(c.outside, isLink(syncFile("linkren")));
            EXPECT_EQ(expected, tree(target));
            EXPECT_EQ(before, inodes(target));
            if (!c.outside) {
                EXPECT_EQ((std::vector<std::string>{"a.txt=aaa", "sub/b.txt=bbbb"}), tree(syncFile("linkren")));
            }
            EXPECT_TRUE(entriesOfType(FSActivity::TYPE_DELETE).empty());
            EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
            std::vector<std::string> renames;
            for (const FSActivityPtr& entry : entriesOfType(FSActivity::TYPE_RENAME))
                renames.push_back(entry->getMessage());
            EXPECT_EQ(c.outside ? std::vector<std::string>{"link->linkren"} : std::vector<std::string>(), renames);
        }
        TearDown();
    }
}

// One file the server deletes inside a linked folder goes as any synced
// file does; the link and the rest stay.
TEST_F(LinkedFolders, AServerDeleteOfOneFileInsideALinkedFolderDeletesThatFile) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    testsrv::TempDir outside("outside");
    std::vector<std::string> expected;
    const std::string target = linkedFolder(LINK_CASES[0], *worker, outside, expected);
    model().remove("/alice/link/a.txt");

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_TRUE(isLink(syncFile("link")));
    EXPECT_EQ((std::vector<std::string>{"own.txt=mine", "sub/b.txt=bbbb"}), tree(target));
    EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
}

// A server folder delete clears what was synced and unchanged and what the
// engine or the system makes again, and keeps whatever may hold the user's
// work that is not on the server, with the folders that hold it; one
// activity entry names the kept folder.
TEST_F(LinkedFolders, AServerFolderDeleteKeepsTheUsersWork) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> local; // written after the sync ("" content: a synced file edited)
        std::vector<std::string> left;            // proj afterwards; empty: proj gone
        std::vector<std::string> reasons;         // texts of the kept entry
    };
    const Case cases[] = {
        {"hidden files and folders, and names the walk rejects",
         {{".env", "SECRET=1"}, {".git/config", "[core]"}, {"~lockfile", "lock"}, {"sub/.hidden-notes", "notes"}},
         {".env=SECRET=1", ".git/config=[core]", "sub/.hidden-notes=notes", "~lockfile=lock"},
         {".env (hidden", ".git (hidden", "sub/.hidden-notes (hidden", "~lockfile (never uploaded)"}},
        {"files never synced or changed since",
         {{"notes.txt", "new"},
          {"edited.txt", "mine, longer"},
          {"cache.tmp", "tmp"},
          {"x(Conflict_2024-01-02 03-04-05).txt", "theirs"},
          {"sub/Thumbs.db", "cache"}},
         {"cache.tmp=tmp", "edited.txt=mine, longer", "notes.txt=new", "x(Conflict_2024-01-02 03-04-05).txt=theirs"},
         {"notes.txt (never synced)", "edited.txt (changed since the last sync)", "cache.tmp (never uploaded)",
          "x(Conflict_2024-01-02 03-04-05).txt (never uploaded)"}},
        {"only synced files and what the system makes again",
         {{"part.bin.tmp.part", "p"}, {"sub/desktop.ini", "ini"}, {"Thumbs.db", "t"}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        {
            std::unique_ptr<PassWorker> worker = makeWorker();
            serverFiles({{"proj/keep.txt", "keep"}, {"proj/sub/s.txt", "s"}, {"proj/edited.txt", "abc"}});
            ASSERT_TRUE(worker->doSyncFromServer());
            for (const auto& file : c.local)
                writeTextMakingFolders(syncFile("proj/" + file.first), file.second);
            model().remove("/alice/proj");

            EXPECT_TRUE(worker->doSyncFromServer());
            EXPECT_EQ(model().statusSet(USER, "/alice"), storedStatus("/alice"));
            std::vector<std::string> kept;
            for (const FSActivityPtr& entry : entriesOfType(FSActivity::TYPE_DELETE)) {
                if (entry->getMessage().compare(0, 4, "Kept") == 0)
                    kept.push_back(entry->getFullPath() + ": " + entry->getMessage());
                else // nothing that stays is reported as deleted
                    EXPECT_FALSE(present(m_syncDir->path() + "/" + entry->getFullPath())) << entry->getFullPath();
            }
            if (c.left.empty()) {
                EXPECT_FALSE(present(syncFile("proj")));
                EXPECT_TRUE(kept.empty());
            } else {
                EXPECT_EQ(c.left, tree(syncFile("proj")));
                EXPECT_EQ(1u, kept.size());
                const std::string first = kept.empty() ? std::string() : kept[0];
                EXPECT_EQ(0u, first.find("My Files/proj: Kept the folder My Files/proj ")) << first;
                for (const std::string& reason : c.reasons)
                    EXPECT_NE(std::string::npos, first.find(reason)) << reason << " in " << first;
            }
        }
        TearDown();
    }
}

// A file the server deleted that this process may not remove (its folder is
// not writable for an ordinary user) stays, is left for the deferred
// deletes and is reported neither in the log nor in the activity log nor in
// the recent log as deleted.
TEST_F(LinkedFolders, AnItemThatCannotBeRemovedIsNeverReportedAsDeleted) {
    {
        std::unique_ptr<PassWorker> worker = makeWorker();
        serverFiles({{"ro/x.txt", "x"}});
        ASSERT_TRUE(worker->doSyncFromServer());
    }
    const std::string file = syncFile("ro/x.txt");
    // An ordinary user may reach the folders and write the database, but not
    // remove the file from its folder.
    for (const std::string& folder : {m_syncDir->path(), m_syncDir->path() + "/My Files", m_dataDir->path()})
        ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
    ASSERT_EQ(0, ::chmod(m_dataDir->file("syncclient.db").c_str(), 0666));
    ASSERT_EQ(0, ::chmod(syncFile("ro").c_str(), 0555));
    const std::string why = ordinaryuser::unavailableReason();
    if (!why.empty())
        GTEST_SKIP() << why;
    uid_t nobodyUid = 0;
    gid_t nobodyGid = 0;
    const bool drop = ordinaryuser::runningAsRoot() && ordinaryuser::nobodyIds(nobodyUid, nobodyGid);

    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        if (drop && !ordinaryuser::dropTo(nobodyUid, nobodyGid))
            ::_exit(2);
        testfe::clearPostedEvents();
        testsrv::LogCapture log("Sync");
        auto db = std::make_shared<FSSyncDB>();
        if (!db->openDB(m_dataDir->file("syncclient.db"), ""))
            ::_exit(3);
        PassWorker worker(m_syncDir->path(), m_dataDir->path(), db, false, m_clock);
        worker.readSettings(settings, "Network", "", "");
        FSSyncRecordPtr record = db->getFSSyncRecord("/alice/ro/x.txt");
        if (!record)
            ::_exit(4);
        record->setDeleted(1);
        if (worker.processRecordDelete(record, file))
            ::_exit(10);
        if (log.contains("FS Delete Local File Object OK"))
            ::_exit(11);
        if (!workertest::eventsOfType(SHOW_NOTIFICATION_RECENTLOGSWINDOW).empty())
            ::_exit(12);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ::chmod(syncFile("ro").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(present(file));
    EXPECT_TRUE(entriesOfType(FSActivity::TYPE_DELETE).empty());
    FSSyncRecordPtr stored = m_db->getFSSyncRecord("/alice/ro/x.txt");
    ASSERT_TRUE(stored);
    EXPECT_EQ(1, stored->getDeferredDelete());
}

// Fields with some values replaced.
testsrv::Fields with(testsrv::Fields fields, const std::map<std::string, std::string>& changes) {
    for (auto& field : fields) {
        auto change = changes.find(field.first);
        if (change != changes.end())
            field.second = change->second;
    }
    return fields;
}

std::string statusOf(int version) { return testsrv::SyncModel::PEER + "," + std::to_string(version) + ";"; }

// The server deletes a folder in one record, without records for what it
// held: the files synced with it and unchanged since go with it (also one
// only touched since: its bytes are the synced ones), a file edited since
// and one never synced stay.
TEST_F(LinkedFolders, AFolderDeletedInOneRecordTakesOnlyItsUnchangedSyncedFiles) {
    std::unique_ptr<PassWorker> worker = makeWorker();
    for (const char* name : {"same.txt", "edited.txt", "touched.txt"})
        server().writeFile(std::string("/alice/proj/") + name, "abc");
    scriptDeltas();
    const testsrv::Fields folder = with(passtest::deltaRecord(passtest::uuidOf(1), "proj", "101"), {{"type", "0"}, {"size", "0"}});
    auto file = [](unsigned id, const std::string& name) {
        return with(passtest::deltaRecord(passtest::uuidOf(id), name, "101"),
                    {{"parent", "/alice/proj"}, {"fullpath", "/alice/proj/" + name}});
    };
    m_script->add(passtest::deltaXml({folder, file(2, "same.txt"), file(3, "edited.txt"), file(4, "touched.txt")},
                                     passtest::deltaMeta("4", statusOf(101), statusOf(101))));
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ("abc", readText(syncFile("proj/same.txt")));
    ASSERT_EQ(statusOf(101), storedStatus("/alice"));
    // Same size, other bytes, another time: changed since the last sync. A
    // new time alone is no change now: the touched file holds the bytes
    // that were synced.
    writeTextMakingFolders(syncFile("proj/edited.txt"), "abd");
    Poco::File(syncFile("proj/edited.txt")).setLastModified(Poco::Timestamp());
    Poco::File(syncFile("proj/touched.txt")).setLastModified(Poco::Timestamp());
    writeTextMakingFolders(syncFile("proj/new.txt"), "new");
    m_script->add(passtest::deltaXml(
        {with(folder, {{"isdeleted", "1"}, {"updateversion", "102"}})},
        with(passtest::deltaMeta("1", statusOf(102), statusOf(102)), {{"localstatus", statusOf(101)}})));

    EXPECT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(statusOf(102), storedStatus("/alice"));
    EXPECT_EQ((std::vector<std::string>{"edited.txt=abd", "new.txt=new"}), tree(syncFile("proj")));
}

} // namespace
