// The permission bits of a file the server updates: the local file's stay,
// whether the server's version is moved or copied into place (the staging
// folder on another file system); a file the server marks executable ("x")
// arrives executable. The upload has no field for the bit, so it never goes
// up from here.
#include "LocalPassTestSupport.h"
#include "common/TextFiles.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using testfiles::readText;

namespace {

mode_t permissionsOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

dev_t deviceHolding(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

mode_t permissionsUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A folder on the shared-memory file system, removed with what it holds.
class PermissionsShmDir {
public:
    PermissionsShmDir() {
        char pattern[] = "/dev/shm/permtest-XXXXXX";
        if (::mkdtemp(pattern))
            m_path = pattern;
    }
    ~PermissionsShmDir() {
        if (!m_path.empty())
            greedyRecursiveWipe(m_path);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class Permissions : public sendtest::LocalPassFixture {
protected:
    // A signed-in worker whose staging folder lies below dataPath, after
    // its first server pass.
    std::unique_ptr<sendtest::SendWorker> senderWithData(const std::string& dataPath) {
        auto worker = std::make_unique<sendtest::SendWorker>(m_syncDir->path(), dataPath, m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        EXPECT_TRUE(worker->signIn());
        worker->beginRun();
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        return worker;
    }
};

TEST_F(Permissions, AServerUpdateKeepsTheLocalPermissionBits) {
    PermissionsShmDir shm;
    const bool otherFileSystem = !shm.path().empty() && deviceHolding(shm.path()) != deviceHolding(m_syncDir->path());
    const mode_t mask = permissionsUmask();
    struct Case {
        const char* what;
        bool acrossFileSystems;
        mode_t local;    // given to the synced file here
        bool serverX;    // the server's update marked executable
        mode_t expected; // after the update
    };
    const std::vector<Case> cases = {
        {"a script made executable", false, 0755, false, 0755},
        {"a script made executable, copied", true, 0755, false, 0755},
        {"a private file", false, 0600, false, 0600},
        {"a private file, copied", true, 0600, false, 0600},
        {"a plain file the server marks executable", false, 0644, true, static_cast<mode_t>(0644 | (0111 & ~mask))},
        {"a plain file the server marks executable, copied", true, 0644, true,
         static_cast<mode_t>(0644 | (0111 & ~mask))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.acrossFileSystems && !otherFileSystem) {
            std::cout << "no second file system beside the temporary folder: " << c.what << " not run\n";
            continue;
        }
        TearDown();
        SetUp();
        greedyRecursiveWipe(shm.path() + "/.cache");
        std::unique_ptr<sendtest::SendWorker> worker =
            c.acrossFileSystems ? senderWithData(shm.path()) : makeSender();
        model().write("/alice/run.sh", "echo one\n");
        ASSERT_TRUE(worker->doSyncFromServer());
        ASSERT_EQ("echo one\n", readText(local("run.sh")));
        // The user changes the bits; the sync goes on.
        ASSERT_EQ(0, ::chmod(local("run.sh").c_str(), c.local));
        cycle(*worker);
        ASSERT_EQ("echo one\n", server().readFile("/alice/run.sh"));

        server().writeFile("/alice/run.sh", "echo two, longer\n");
        if (c.serverX) {
            ASSERT_EQ(0, ::chmod(server().storePath("/alice/run.sh").c_str(), 0755));
        }
        model().reconcile("alice");
        ASSERT_TRUE(worker->doSyncFromServer());
        EXPECT_EQ("echo two, longer\n", readText(local("run.sh")));
        EXPECT_EQ(std::vector<std::string>{"run.sh"}, passtest::entriesOf(m_syncDir->path() + "/My Files"));
        EXPECT_EQ(c.expected, permissionsOf(local("run.sh")));
    }
}

// A new file the server marks executable arrives executable; one it does
// not mark arrives with the usual mode.
TEST_F(Permissions, ANewFileTheServerMarksExecutableArrivesExecutable) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    server().writeFile("/alice/tool.sh", "echo tool\n");
    ASSERT_EQ(0, ::chmod(server().storePath("/alice/tool.sh").c_str(), 0755));
    server().writeFile("/alice/notes.txt", "notes\n");
    model().reconcile("alice");
    ASSERT_TRUE(worker->doSyncFromServer());
    EXPECT_EQ(0755 & ~permissionsUmask(), permissionsOf(local("tool.sh")));
    EXPECT_EQ(0666 & ~permissionsUmask(), permissionsOf(local("notes.txt")));
}

} // namespace
