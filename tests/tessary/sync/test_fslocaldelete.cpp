// The worker's one local delete: files, links and whole folders below the
// sync and staging folders go; links are removed, never followed; anything
// not strictly below those two folders is refused and left alone, and no
// partial copy is written there.
#include "FSFollowedLinks.h"
#include "FSLocalDelete.h"
#include "FileTestSupport.h"
#include "TempDir.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using filetest::present;

namespace {

void touchFile(const std::string& path) {
    Poco::FileOutputStream out(path);
    out << "x";
}

class LocalDelete : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::make_unique<testsrv::TempDir>("ldel");
        m_sync = m_dir->path() + "/sync";
        m_staging = m_dir->path() + "/data/.cache";
        m_outside = m_dir->path() + "/outside";
        for (const std::string& folder : {m_sync, m_staging, m_outside})
            Poco::File(folder).createDirectories();
        touchFile(m_outside + "/target.txt");
        touchFile(m_outside + "/kept.txt");
    }
    std::vector<std::string> roots() const { return {m_sync, m_staging}; }

    std::unique_ptr<testsrv::TempDir> m_dir;
    std::string m_sync;
    std::string m_staging;
    std::string m_outside;
};

TEST_F(LocalDelete, FolderWithLinksGoesAndTheLinkTargetsStay) {
    Poco::File(m_sync + "/f/sub").createDirectories();
    touchFile(m_sync + "/f/sub/own.txt");
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), (m_sync + "/f/dirlink").c_str()));
    ASSERT_EQ(0, ::symlink((m_outside + "/target.txt").c_str(), (m_sync + "/f/sub/filelink").c_str()));
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), (m_staging + "/toplink").c_str()));

    EXPECT_TRUE(removeLocalItem(m_sync + "/f", roots()));
    EXPECT_FALSE(present(m_sync + "/f"));
    // A link itself, as the item named.
    EXPECT_TRUE(removeLocalItem(m_staging + "/toplink", roots()));
    EXPECT_FALSE(present(m_staging + "/toplink"));

    EXPECT_TRUE(present(m_outside + "/target.txt"));
    EXPECT_TRUE(present(m_outside + "/kept.txt"));
    EXPECT_TRUE(present(m_sync));
    EXPECT_TRUE(present(m_staging));
}

TEST_F(LocalDelete, FilesGoAndAMissingItemIsNoFailure) {
    touchFile(m_staging + "/a.txt");
    EXPECT_TRUE(removeLocalItem(m_staging + "/a.txt", roots()));
    EXPECT_FALSE(present(m_staging + "/a.txt"));
    EXPECT_TRUE(removeLocalItem(m_sync + "/never-there", roots()));
}

TEST_F(LocalDelete, PathsNotStrictlyBelowTheRootsAreRefused) {
    Poco::File(m_dir->path() + "/sync2").createDirectories();
    touchFile(m_dir->path() + "/sync2/x.txt");
    // A sibling whose name extends the root's by more than one character:
    // what follows the root's length ("ld/...") reads as a safe relative path.
    Poco::File(m_dir->path() + "/syncOld/sub").createDirectories();
    touchFile(m_dir->path() + "/syncOld/sub/keep.txt");
    struct Case {
        std::string what;
        std::string path;
        std::string survivor; // what must still be there afterwards
    };
    const std::vector<Case> cases = {
        {"outside file", m_outside + "/target.txt", m_outside + "/target.txt"},
        {"outside folder", m_outside, m_outside + "/kept.txt"},
        {"climbing out", m_sync + "/../outside/target.txt", m_outside + "/target.txt"},
        {"climbing out of the staging folder", m_staging + "/../../outside", m_outside + "/kept.txt"},
        {"a root itself", m_sync, m_sync},
        {"a root with a trailing slash", m_staging + "/", m_staging},
        {"dot component", m_sync + "/./", m_sync},
        {"sibling sharing the prefix", m_dir->path() + "/sync2/x.txt", m_dir->path() + "/sync2/x.txt"},
        {"sibling folder extending the root's name", m_dir->path() + "/syncOld", m_dir->path() + "/syncOld/sub/keep.txt"},
        {"file in a sibling extending the root's name", m_dir->path() + "/syncOld/sub/keep.txt",
         m_dir->path() + "/syncOld/sub/keep.txt"},
        {"relative path", "outside/target.txt", m_outside + "/target.txt"},
        {"empty path", "", m_sync},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(isBelowRoots(c.path, roots()));
        EXPECT_FALSE(removeLocalItem(c.path, roots()));
        EXPECT_TRUE(present(c.survivor));
        // Nor is a partial copy written there.
        EXPECT_THROW(checkLocalFileWrite(c.path, roots()), Poco::PathSyntaxException);
    }
}

// Through a link to a folder (here "linked" leading outside) nothing but a
// single file is removed or renamed, and only where the caller allows files
// through links; the link itself may go or be renamed.
TEST_F(LocalDelete, NothingButSingleFilesGoesThroughALink) {
    Poco::File(m_outside + "/sub").createDirectories();
    touchFile(m_outside + "/sub/s.txt");
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), (m_sync + "/linked").c_str()));
    const std::string linked = m_sync + "/linked";
    struct Case {
        const char* what;
        std::string path;
        LinkedPath rule;
        bool removed;
    };
    const Case cases[] = {
        {"a folder, no rule", linked + "/sub", LinkedPath::REFUSE, false},
        {"a folder, files allowed", linked + "/sub", LinkedPath::FILES_THROUGH_LINKS, false},
        {"a file, no rule", linked + "/target.txt", LinkedPath::REFUSE, false},
        {"a file, files allowed", linked + "/target.txt", LinkedPath::FILES_THROUGH_LINKS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(linkAbove(c.path, roots()));
        EXPECT_EQ(c.removed, removeLocalItem(c.path, roots(), c.rule));
        EXPECT_EQ(!c.removed, present(c.path));
    }
    EXPECT_FALSE(removeEmptyLocalFolder(linked + "/sub", roots()));
    EXPECT_FALSE(renameLocalItem(linked + "/sub", linked + "/sub2", roots(), LinkedPath::FILES_THROUGH_LINKS));
    EXPECT_FALSE(renameLocalItem(linked + "/kept.txt", linked + "/k2.txt", roots()));
    EXPECT_FALSE(renameLocalItem(linked + "/kept.txt", m_sync + "/k2.txt", roots()));
    // Into the folder behind the link: refused as well, the file stays here.
    touchFile(m_sync + "/here.txt");
    errno = 0;
    EXPECT_FALSE(renameLocalItem(m_sync + "/here.txt", linked + "/here.txt", roots()));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_TRUE(present(m_sync + "/here.txt"));
    EXPECT_FALSE(present(m_outside + "/here.txt"));
    EXPECT_TRUE(present(m_outside + "/sub/s.txt"));
    EXPECT_TRUE(present(m_outside + "/kept.txt"));
    EXPECT_FALSE(present(m_sync + "/k2.txt"));
    EXPECT_TRUE(renameLocalItem(linked + "/kept.txt", linked + "/k2.txt", roots(), LinkedPath::FILES_THROUGH_LINKS));
    EXPECT_TRUE(present(m_outside + "/k2.txt"));

    // The link itself: renamed, then removed, what it leads to untouched.
    EXPECT_FALSE(linkAbove(linked, roots()));
    EXPECT_TRUE(renameLocalItem(linked, m_sync + "/renamed", roots()));
    EXPECT_TRUE(removeLocalItem(m_sync + "/renamed", roots()));
    EXPECT_FALSE(present(m_sync + "/renamed"));
    EXPECT_TRUE(present(m_outside + "/sub/s.txt"));
    EXPECT_TRUE(present(m_outside + "/k2.txt"));
}

// One walk down a path answers both questions a rename or a delete asks of
// it: the link the scan does not enter at or above it, and whether any link
// stands above it. Each answer equals the one of the walk made for it
// alone, for links at each level, a link at the path's own place, a path
// that goes on below a missing folder, and a link the scan does not enter
// found behind one it follows.
TEST_F(LocalDelete, OneWalkTellsTheUnfollowedLinkAndAnyLinkAbove) {
    Poco::File(m_sync + "/a/b").createDirectories();
    Poco::File(m_outside + "/deep").createDirectories();
    touchFile(m_sync + "/a/b/f.txt");
    touchFile(m_outside + "/deep/d.txt");
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), (m_sync + "/linked").c_str()));
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), (m_sync + "/a/inner").c_str()));
    ASSERT_EQ(0, ::symlink(m_sync.c_str(), (m_outside + "/back").c_str()));
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), (m_sync + "/a/.hidden").c_str()));
    struct Case {
        const char* what;
        std::string path;
        bool linkAbove;
        std::string unfollowed;
    };
    const Case cases[] = {
        {"no link on the way", m_sync + "/a/b/f.txt", false, ""},
        {"a followed link at the first level", m_sync + "/linked/deep/d.txt", true, ""},
        {"a followed link at the second level", m_sync + "/a/inner/target.txt", true, ""},
        {"the path is a followed link", m_sync + "/a/inner", false, ""},
        {"missing below a followed link", m_sync + "/linked/none/x.txt", true, ""},
        {"missing above a followed link", m_sync + "/none/linked/x.txt", false, ""},
        {"an unfollowed link behind a followed one", m_sync + "/linked/back/a/b/f.txt", true, m_sync + "/linked/back"},
        {"an unfollowed link above", m_sync + "/a/.hidden/target.txt", true, m_sync + "/a/.hidden"},
        {"the path is an unfollowed link", m_sync + "/a/.hidden", false, m_sync + "/a/.hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool linked = !c.linkAbove; // the walk sets it either way
        std::string reason;
        EXPECT_EQ(c.unfollowed, unfollowedLinkAtOrAbove(c.path, m_sync, WalkNameRules(), &reason, &linked));
        EXPECT_EQ(c.linkAbove, linked);
        EXPECT_EQ(c.unfollowed.empty(), reason.empty()) << reason;
        EXPECT_EQ(unfollowedLinkAtOrAbove(c.path, m_sync, WalkNameRules()), c.unfollowed);
        EXPECT_EQ(linkAbove(c.path, roots()), c.linkAbove);
    }
}

// Not even a single file goes through a link the local scan does not follow:
// a hidden one, one with a name the scan never syncs, and one that leads to
// the sync folder, into it or to a folder holding it. What lies behind
// stays; a file is not placed there.
TEST_F(LocalDelete, NothingGoesThroughALinkTheScanDoesNotFollow) {
    Poco::File(m_sync + "/real").createDirectories();
    touchFile(m_sync + "/real/r.txt");
    touchFile(m_sync + "/own.txt");
    struct Case {
        const char* link;
        std::string target;
        std::string behind; // a file reached through the link, relative to it
    };
    const Case cases[] = {
        {".hidden", m_outside, "target.txt"},
        {"~tilde", m_outside, "target.txt"},
        {"loop", m_sync, "own.txt"},
        {"inside", m_sync + "/real", "r.txt"},
        {"up", m_dir->path(), "outside/target.txt"},
        {"top", "/", m_outside.substr(1) + "/target.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = m_sync + "/" + c.link;
        ASSERT_EQ(0, ::symlink(c.target.c_str(), link.c_str()));
        const std::string file = link + "/" + c.behind;
        ASSERT_TRUE(present(file));
        EXPECT_EQ(link, unfollowedLinkAbove(file, m_sync, WalkNameRules()));
        EXPECT_FALSE(removeLocalItem(file, roots(), LinkedPath::FILES_THROUGH_LINKS));
        EXPECT_TRUE(present(file));
        touchFile(m_sync + "/here.txt");
        // A name of this test alone: behind "top" it would land in "/".
        const std::string placed = link + "/placed-" + Poco::Path(m_dir->path()).getFileName() + ".txt";
        EXPECT_FALSE(renameLocalItem(m_sync + "/here.txt", placed, roots(), LinkedPath::FILES_THROUGH_LINKS));
        EXPECT_FALSE(present(placed));
        if (present(placed))
            ::unlink(placed.c_str());
        EXPECT_FALSE(renameLocalItem(file, file + ".moved", roots(), LinkedPath::FILES_THROUGH_LINKS));
        EXPECT_TRUE(present(file));
        ASSERT_EQ(0, ::unlink(link.c_str()));
    }
    // A link to a folder elsewhere is followed, also when hidden names are
    // synced and the link's name is hidden.
    const std::string linked = m_sync + "/linked";
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), linked.c_str()));
    EXPECT_EQ("", unfollowedLinkAbove(linked + "/target.txt", m_sync, WalkNameRules()));
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), (m_sync + "/.shown").c_str()));
    WalkNameRules hiddenSynced;
    hiddenSynced.enterHidden = true;
    EXPECT_EQ("", unfollowedLinkAbove(m_sync + "/.shown/target.txt", m_sync, hiddenSynced));
    EXPECT_TRUE(removeLocalItem(linked + "/target.txt", roots(), LinkedPath::FILES_THROUGH_LINKS));
}

// A link the local scan does not follow is the user's, never a synced item:
// it is not removed, renamed, replaced by a rename, nor written through,
// while a link the scan follows may still be removed itself.
TEST_F(LocalDelete, ALinkTheScanDoesNotFollowIsNeverRemovedRenamedOrReplaced) {
    Poco::File(m_sync + "/real").createDirectories();
    struct Case {
        const char* link;
        std::string target;
    };
    const Case cases[] = {
        {".hidden", m_outside}, {"loop", m_sync}, {"inside", m_sync + "/real"},
        {"up", m_dir->path()},  {"cycle", "cycle"}, {"self", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = m_sync + "/" + c.link;
        ASSERT_EQ(0, ::symlink(c.target.c_str(), link.c_str()));
        EXPECT_EQ(link, unfollowedLinkAtOrAbove(link, m_sync, WalkNameRules()));
        EXPECT_FALSE(removeLocalItem(link, roots(), LinkedPath::FILES_THROUGH_LINKS));
        EXPECT_FALSE(renameLocalItem(link, m_sync + "/renamed", roots(), LinkedPath::FILES_THROUGH_LINKS));
        EXPECT_FALSE(present(m_sync + "/renamed"));
        touchFile(m_sync + "/here.txt");
        EXPECT_FALSE(renameLocalItem(m_sync + "/here.txt", link, roots(), LinkedPath::FILES_THROUGH_LINKS));
        EXPECT_THROW(checkLocalFileWrite(link, roots()), Poco::FileException);
        EXPECT_THROW(checkLocalFileWrite(link + "/x.tmp.part", roots()), Poco::FileException);
        struct stat st;
        ASSERT_EQ(0, ::lstat(link.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(0, ::unlink(link.c_str()));
    }
    EXPECT_TRUE(present(m_outside + "/kept.txt"));
    EXPECT_FALSE(present(m_dir->path() + "/renamed"));
    const std::string linked = m_sync + "/linked";
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), linked.c_str()));
    EXPECT_EQ("", unfollowedLinkAtOrAbove(linked, m_sync, WalkNameRules()));
    EXPECT_NO_THROW(checkLocalFileWrite(linked + "/x.tmp.part", roots()));
    EXPECT_TRUE(removeLocalItem(linked, roots()));
    EXPECT_TRUE(present(m_outside + "/target.txt"));
}

// The door judges links by the rules set for its root, as the scan does by
// its settings: with hidden folders synced, a hidden link to a folder
// elsewhere is gone through like any other; a hidden link into the sync
// folder still is not; without rules set, hidden links stay closed.
TEST_F(LocalDelete, LinksAreJudgedByTheRulesSetForTheRoot) {
    const std::string shown = m_sync + "/.shown";
    const std::string loop = m_sync + "/.loop";
    ASSERT_EQ(0, ::symlink(m_outside.c_str(), shown.c_str()));
    ASSERT_EQ(0, ::symlink(m_sync.c_str(), loop.c_str()));
    struct Case {
        const char* what;
        bool hiddenSynced;
        bool throughShown; // a file may be written and removed behind .shown
    };
    const Case cases[] = {
        {"no rules set", false, false},
        {"hidden folders synced", true, true},
        {"hidden folders not synced", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) != "no rules set") {
            WalkNameRules rules;
            rules.enterHidden = c.hiddenSynced;
            setRootWalkRules(m_sync + "/", rules);
        }
        EXPECT_EQ(c.hiddenSynced, rootWalkRules(m_sync).enterHidden);
        touchFile(m_outside + "/t.txt");
        if (c.throughShown) {
            EXPECT_NO_THROW(checkLocalFileWrite(shown + "/x.tmp.part", roots()));
            EXPECT_TRUE(removeLocalItem(shown + "/t.txt", roots(), LinkedPath::FILES_THROUGH_LINKS));
            EXPECT_FALSE(present(m_outside + "/t.txt"));
        } else {
            EXPECT_THROW(checkLocalFileWrite(shown + "/x.tmp.part", roots()), Poco::FileException);
            EXPECT_FALSE(removeLocalItem(shown + "/t.txt", roots(), LinkedPath::FILES_THROUGH_LINKS));
            EXPECT_TRUE(present(m_outside + "/t.txt"));
        }
        EXPECT_THROW(checkLocalFileWrite(loop + "/x.tmp.part", roots()), Poco::FileException);
        EXPECT_FALSE(removeLocalItem(loop, roots(), LinkedPath::FILES_THROUGH_LINKS));
    }
    setRootWalkRules(m_sync, WalkNameRules());
}

TEST(FollowedLinks, ATargetMeetsTheRootWhenItIsItLiesInItOrHoldsIt) {
    struct Case {
        const char* target;
        bool meets;
    };
    const Case cases[] = {
        {"/x/sync", true},      {"/x/sync/a", true}, {"/x", true},         {"/", true},
        {"/x/syncOld", false},  {"/x/syn", false},   {"/y/sync", false},   {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.meets, linkTargetMeetsRoot(c.target, "/x/sync")) << c.target;
}

// A checked rename never leaves the roots and never replaces a folder; an
// empty folder goes, one that holds something stays.
TEST_F(LocalDelete, RenamesStayBelowTheRootsAndEmptyFoldersGo) {
    touchFile(m_sync + "/a.txt");
    Poco::File(m_sync + "/full").createDirectories();
    touchFile(m_sync + "/full/f.txt");
    Poco::File(m_sync + "/empty").createDirectories();
    EXPECT_FALSE(renameLocalItem(m_sync + "/a.txt", m_outside + "/a.txt", roots()));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(renameLocalItem(m_sync + "/a.txt", m_sync + "/full", roots()));
    EXPECT_EQ(EISDIR, errno);
    EXPECT_THROW(renameLocalItemOrThrow(m_sync + "/missing.txt", m_sync + "/b.txt", roots()),
                 Poco::FileNotFoundException);
    EXPECT_TRUE(renameLocalItem(m_sync + "/a.txt", m_staging + "/a.txt", roots()));
    EXPECT_TRUE(present(m_staging + "/a.txt"));
    EXPECT_FALSE(removeEmptyLocalFolder(m_sync + "/full", roots()));
    EXPECT_TRUE(present(m_sync + "/full/f.txt"));
    EXPECT_TRUE(removeEmptyLocalFolder(m_sync + "/empty", roots()));
    EXPECT_FALSE(present(m_sync + "/empty"));
    EXPECT_FALSE(removeEmptyLocalFolder(m_outside, roots()));
}

} // namespace
