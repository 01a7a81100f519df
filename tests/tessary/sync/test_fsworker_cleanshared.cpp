// Removal of local folders no longer shared ("removeunshared" "1"): what
// the server pass removes under "Shared with Me" and under the team folder,
// and what it must never touch.
#include "ServerPassTestSupport.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

using namespace Orvane::Sync;
using passtest::PassWorker;

namespace {

class CleanShared : public passtest::ServerPassFixture {
protected:
    void put(const std::string& relative) {
        const std::string path = m_syncDir->file(relative);
        Poco::File(Poco::Path(path).parent()).createDirectories();
        std::ofstream(path) << "data";
    }
    bool exists(const std::string& relative) { return Poco::File(m_syncDir->file(relative)).exists(); }
};

// Through the pass: the folders stored by the first pass decide what the
// second one keeps. Without a team folder nothing outside "Shared with Me"
// is touched. A folder no share maps to keeps what was never synced (see
// test_fsworker_unshared.cpp for what goes).
TEST_F(CleanShared, UnmappedSharedFoldersGoMyFilesStays) {
    model().addSyncFolder(USER, {"/SHARED/bob/Docs", false, "", false});
    put("Shared with Me/bob/Docs/report.txt");
    put("Shared with Me/carol/old/x.txt");
    put("Shared with Me/single.txt");
    put("My Files/keep/a.txt");
    put("My Files/b.txt");

    std::unique_ptr<PassWorker> worker = makeWorker({{"removeunshared", "1"}, {"teamfoldername", ""}});
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ(model().statusSet(USER, "/SHARED/bob/Docs"), storedStatus("/SHARED/bob/Docs"));
    ASSERT_TRUE(worker->doSyncFromServer());

    EXPECT_TRUE(exists("Shared with Me/carol/old/x.txt"));
    EXPECT_TRUE(exists("Shared with Me/bob/Docs/report.txt"));
    EXPECT_TRUE(exists("Shared with Me/single.txt"));
    EXPECT_TRUE(exists("My Files/keep/a.txt"));
    EXPECT_TRUE(exists("My Files/b.txt"));
}

TEST_F(CleanShared, NothingWithoutTheSetting) {
    model().addSyncFolder(USER, {"/SHARED/bob/Docs", false, "", false});
    put("Shared with Me/carol/old/x.txt");
    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_TRUE(exists("Shared with Me/carol/old/x.txt"));
}

TEST_F(CleanShared, TeamFolderSecondLevel) {
    ASSERT_TRUE(m_db->setStatusSet("/alice", "x"));
    ASSERT_TRUE(m_db->setStatusSet("/SHARED/teamacct/Proj", "x"));
    put("Team/Proj/sub/f.txt");
    put("Team/Proj/g.txt");
    put("Team/Old/h.txt");
    put("Team/loose.txt");
    put("My Files/a.txt");
    std::unique_ptr<PassWorker> worker =
        makeWorker({{"removeunshared", "1"}, {"teamfoldername", "Team"}, {"teamfolderaccount", "teamacct"}});
    worker->cleanOldSyncFolders();

    // Never synced: it stays.
    EXPECT_TRUE(exists("Team/Old/h.txt"));
    EXPECT_TRUE(exists("Team/loose.txt"));
    // Inside a stored shared folder: synced content, never cleaned.
    EXPECT_TRUE(exists("Team/Proj/sub/f.txt"));
    EXPECT_TRUE(exists("Team/Proj/g.txt"));
    EXPECT_TRUE(exists("My Files/a.txt"));
}

// Names that do not name a folder of its own under the sync folder clean
// nothing at all.
TEST_F(CleanShared, NeverTheSyncFolderItself) {
    ASSERT_TRUE(m_db->setStatusSet("/alice", "x"));
    ASSERT_TRUE(m_db->setStatusSet("/SHARED/bob/Docs", "x"));
    put("My Files/keep/a.txt");
    put("Other/x.txt");
    put("Shared with Me/bob/Docs/r.txt");
    Poco::File(m_syncDir->path()).createDirectories();
    std::unique_ptr<PassWorker> worker = makeWorker({{"removeunshared", "1"}});
    for (const char* name : {"", ".", "..", "My Files", "./", "Shared with Me/.."}) {
        SCOPED_TRACE(std::string("'") + name + "'");
        worker->cleanShared(name, true);
        worker->cleanShared(name, false);
        EXPECT_TRUE(exists("My Files/keep/a.txt"));
        EXPECT_TRUE(exists("Other/x.txt"));
        EXPECT_TRUE(exists("Shared with Me/bob/Docs/r.txt"));
    }
}

// "Shared with Me" that is a link to a folder elsewhere: nothing is wiped
// through it; a link inside that leads elsewhere goes itself, what it
// leads to stays.
TEST_F(CleanShared, NothingIsWipedThroughALink) {
    testsrv::TempDir outside("outside");
    for (const char* file : {"shared/carol/old/x.txt", "shared/bob/Docs/r.txt", "dave/d.txt"}) {
        Poco::File(Poco::Path(outside.file(file)).parent()).createDirectories();
        std::ofstream(outside.file(file)) << "data";
    }
    Poco::File(m_syncDir->path()).createDirectories();
    ASSERT_EQ(0, ::symlink(outside.file("shared").c_str(), m_syncDir->file("Shared with Me").c_str()));
    ASSERT_EQ(0, ::symlink(outside.file("dave").c_str(), outside.file("shared/dave").c_str()));
    ASSERT_TRUE(m_db->setStatusSet("/SHARED/bob/Docs", "x"));
    std::unique_ptr<PassWorker> worker = makeWorker({{"removeunshared", "1"}});

    worker->cleanShared("Shared with Me", true);
    EXPECT_TRUE(Poco::File(outside.file("shared/carol/old/x.txt")).exists());
    EXPECT_TRUE(Poco::File(outside.file("shared/bob/Docs/r.txt")).exists());
    EXPECT_TRUE(Poco::File(outside.file("dave/d.txt")).exists());
}

// Links the scan does not follow, directly under "Shared with Me" and below
// a kept shared folder of the team folder, are the user's, never synced
// items: the clean-up leaves each as the user made it, with what it leads
// to, while a link the scan follows goes itself (what it leads to stays).
TEST_F(CleanShared, ALinkTheScanDoesNotFollowIsNeverCleanedAway) {
    testsrv::TempDir outside("outside");
    Poco::File(outside.file("own")).createDirectories();
    std::ofstream(outside.file("own/x.txt")) << "mine";
    put("My Files/keep/a.txt");
    put("Shared with Me/bob/Docs/r.txt");
    put("Team/Proj/g.txt");
    ASSERT_TRUE(m_db->setStatusSet("/alice", "x"));
    ASSERT_TRUE(m_db->setStatusSet("/SHARED/bob/Docs", "x"));
    ASSERT_TRUE(m_db->setStatusSet("/SHARED/teamacct/Proj", "x"));
    struct Link {
        std::string path; // below the sync folder
        std::string target;
        bool stays;
    };
    const std::vector<Link> links = {
        {"Shared with Me/toroot", m_syncDir->path(), true},
        {"Shared with Me/inside", m_syncDir->file("My Files/keep"), true},
        {"Shared with Me/none", m_syncDir->file("nowhere"), true},
        {"Shared with Me/.hv", outside.file("own"), true},
        {"Shared with Me/elsewhere", outside.file("own"), false},
        {"Team/Proj/toroot", m_syncDir->path(), true},
        {"Team/Proj/.hv", outside.file("own"), true},
    };
    for (const Link& link : links)
        ASSERT_EQ(0, ::symlink(link.target.c_str(), m_syncDir->file(link.path).c_str())) << link.path;
    std::unique_ptr<PassWorker> worker =
        makeWorker({{"removeunshared", "1"}, {"teamfoldername", "Team"}, {"teamfolderaccount", "teamacct"}});

    worker->cleanOldSyncFolders();
    for (const Link& link : links) {
        SCOPED_TRACE(link.path);
        char text[4096];
        const ssize_t n = ::readlink(m_syncDir->file(link.path).c_str(), text, sizeof text);
        EXPECT_EQ(link.stays ? link.target : std::string(), n > 0 ? std::string(text, static_cast<std::size_t>(n))
                                                                 : std::string());
    }
    EXPECT_TRUE(Poco::File(outside.file("own/x.txt")).exists());
    EXPECT_TRUE(exists("My Files/keep/a.txt"));
    EXPECT_TRUE(exists("Shared with Me/bob/Docs/r.txt"));
    EXPECT_TRUE(exists("Team/Proj/g.txt"));
}

} // namespace
