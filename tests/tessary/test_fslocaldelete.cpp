// The worker's one local delete: files, links and whole folders below the
// sync and staging folders go; links are removed, never followed; anything
// not strictly below those two folders is refused and left alone.
#include "FSLocalDelete.h"
#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

void touchFile(const std::string& path) {
    Poco::FileOutputStream out(path);
    out << "x";
}

// Uses lstat so that a link is judged by itself: it counts as present even when its target is
// gone, and a removed link is not mistaken for its target.
bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Two allowed roots, sync and data/.cache, next to an outside folder whose two files must outlive
// every test. All of it lies in one temporary folder, so paths can climb from a root to the
// outside.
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

// Links are placed at three depths: directly in the deleted folder, in its subfolder, and as the
// deleted item itself.
TEST_F(LocalDelete, FolderWithLinksGoesAndTheLinkTargetsStay) {
    Poco::File(m_sync + "/f/sub").createDirectories();
    touchFile(m_sync + "/f/sub/own.txt");
    // A recursive delete that went through this link would empty the outside folder, taking
    // target.txt and kept.txt with it.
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
    // The roots stay even though each has just lost its only entry.
    EXPECT_TRUE(present(m_sync));
    EXPECT_TRUE(present(m_staging));
}

TEST_F(LocalDelete, FilesGoAndAMissingItemIsNoFailure) {
    touchFile(m_staging + "/a.txt");
    EXPECT_TRUE(removeLocalItem(m_staging + "/a.txt", roots()));
    EXPECT_FALSE(present(m_staging + "/a.txt"));
    // Nothing to delete counts as done, so repeating a delete is no error.
    EXPECT_TRUE(removeLocalItem(m_sync + "/never-there", roots()));
}

TEST_F(LocalDelete, PathsNotStrictlyBelowTheRootsAreRefused) {
    // The name starts with the same characters as the sync root, so a plain prefix comparison
    // without the separator would accept files in it.
    Poco::File(m_dir->path() + "/sync2").createDirectories();
    touchFile(m_dir->path() + "/sync2/x.txt");
    struct Case {
        std::string what;
        std::string path;
        std::string survivor; // what must still be there afterwards
    };
    // The climbing paths begin with a root's text yet name something else:
    // sync/../outside/target.txt is outside/target.txt. The staging folder lies two levels down,
    // hence its "../..". For folders the survivor is a file inside, so that a partial delete would
    // show too.
    const std::vector<Case> cases = {
        {"outside file", m_outside + "/target.txt", m_outside + "/target.txt"},
        {"outside folder", m_outside, m_outside + "/kept.txt"},
        {"climbing out", m_sync + "/../outside/target.txt", m_outside + "/target.txt"},
        {"climbing out of the staging folder", m_staging + "/../../outside", m_outside + "/kept.txt"},
        {"a root itself", m_sync, m_sync},
        {"a root with a trailing slash", m_staging + "/", m_staging},
        {"dot component", m_sync + "/./", m_sync},
        {"sibling sharing the prefix", m_dir->path() + "/sync2/x.txt", m_dir->path() + "/sync2/x.txt"},
        {"relative path", "outside/target.txt", m_outside + "/target.txt"},
        {"empty path", "", m_sync},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(isBelowRoots(c.path, roots()));
        // A missing item returns true, so false here means the path was refused and not merely
        // that nothing was found.
        EXPECT_FALSE(removeLocalItem(c.path, roots()));
        EXPECT_TRUE(present(c.survivor));
    }
}

} // namespace
