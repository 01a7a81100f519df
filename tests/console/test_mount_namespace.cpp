// A test program killed while it holds a mount leaves no mount behind: the
// program mounts in a namespace of its own (common/MountNamespace.h). The
// test starts this very program again as a child that mounts a small disk
// and waits, kills it with SIGKILL, and reads the mounts this process sees.
#include "ConsoleTestSupport.h"

#include "common/MountNamespace.h"
#include "common/SmallDisk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <limits.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace consoletest;

namespace {

// The environment entry that makes the child test mount on the folder it
// names; without it the child test has nothing to do.
const char* const CHILD_FOLDER_ENTRY = "SYNC_TEST_MOUNT_CHILD_FOLDER";
const std::string MOUNTED_LINE = "mounted on ";

// The mount points listed in a mountinfo file (its fifth field, with the
// kernel's octal escapes of spaces and the like left in place: the folders
// of these tests hold none).
std::vector<std::string> mountPoints(const std::string& mountinfo) {
    std::vector<std::string> out;
    std::ifstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        out.push_back(field);
    }
    return out;
}

bool mountedAt(const std::string& mountinfo, const std::string& folder) {
    for (const std::string& point : mountPoints(mountinfo))
        if (point == folder)
            return true;
    return false;
}

std::string thisProgram() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

// Run only as the child of the test below, which names the folder: mounts a
// small disk on it, says so, and waits to be killed (or for its parent to
// go, at most for the event bound).
TEST(MountNamespaceChild, MountsASmallDiskAndWaitsToBeKilled) {
    const char* folder = std::getenv(CHILD_FOLDER_ENTRY);
    if (folder == nullptr)
        GTEST_SKIP() << "runs only as the child of MountNamespace.AKilledTestProgramLeavesNoMount";
    smalldisk::SmallDisk disk(folder, "1m");
    ASSERT_EQ("", disk.unavailable());
    const pid_t parent = ::getppid();
    std::cout << MOUNTED_LINE << folder << std::endl;
    const auto until = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (std::chrono::steady_clock::now() < until && ::getppid() == parent)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(MountNamespace, AKilledTestProgramLeavesNoMount) {
    if (!mountns::privateMountsUnavailable().empty())
        GTEST_SKIP() << mountns::privateMountsUnavailable();
    TempFolder dir;
    const std::string folder = dir.file("disk");
    Poco::File(folder).createDirectories();

    Poco::Process::Env env;
    env[CHILD_FOLDER_ENTRY] = folder;
    Child child(thisProgram(), {"--gtest_filter=MountNamespaceChild.MountsASmallDiskAndWaitsToBeKilled"}, env);
    std::vector<std::string> lines;
    ASSERT_TRUE(child.readUntil(MOUNTED_LINE, lines)) << "the child did not mount";
    // The child holds the disk where this process does not see it.
    EXPECT_TRUE(mountedAt("/proc/" + std::to_string(child.pid()) + "/mountinfo", folder));

    ASSERT_EQ(0, ::kill(child.pid(), SIGKILL));
    child.wait();
    const bool left = mountedAt("/proc/self/mountinfo", folder);
    if (left)
        ::umount2(folder.c_str(), MNT_DETACH);
    EXPECT_FALSE(left) << "the killed program's disk is still mounted on " << folder;
    // Nothing keeps its folder from being removed.
    EXPECT_EQ(0, ::rmdir(folder.c_str())) << std::strerror(errno);
}
