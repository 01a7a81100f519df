// The old place of a file the server moved waits while its new place cannot
// be made: here the folder above the new place keeps its write bits but
// takes no writes at all (it is marked immutable, which stops root too), so
// only the process's own access check tells that nothing can be made in it.
// The old place stays and nothing goes to the server; once the folder takes
// writes again, the file arrives at its new place and the old place goes.
// The real worker's cycles against the test server, with a real
// "syncclient.db" and real folders.
#include "LocalPassTestSupport.h"

#include "FSHeldRecords.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

// Sets or clears the immutable mark of a folder; "" when done, else why not.
std::string markImmutable(const std::string& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + folder + ": " + std::strerror(errno);
    int flags = 0;
    std::string why;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        why = "cannot read the flags of " + folder + ": " + std::strerror(errno);
    } else {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            why = "cannot mark " + folder + " immutable: " + std::strerror(errno);
    }
    ::close(fd);
    return why;
}

// Clears the mark when the test ends, however it ends, so that the test's
// folders can be removed.
class ImmutableFolder {
public:
    explicit ImmutableFolder(std::string folder) : m_folder(std::move(folder)) {
        m_why = markImmutable(m_folder, true);
    }
    ~ImmutableFolder() { lift(); }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    const std::string& unavailable() const { return m_why; }
    void lift() {
        if (m_why.empty() && !m_lifted)
            m_lifted = markImmutable(m_folder, false).empty();
    }

private:
    std::string m_folder;
    std::string m_why;
    bool m_lifted = false;
};

class HeldImmutable : public sendtest::LocalPassFixture {};

TEST_F(HeldImmutable, TheOldPlaceStaysWhileTheFolderOfItsNewPlaceTakesNoWrites) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    model().write("/alice/x.txt", "x");
    model().write("/alice/ro/keep.txt", "keep");
    cycle(*worker);
    ASSERT_EQ("x", contentOf(local("x.txt")));
    ASSERT_EQ("keep", contentOf(local("ro/keep.txt")));

    ImmutableFolder ro(local("ro"));
    if (!ro.unavailable().empty())
        GTEST_SKIP() << ro.unavailable();
    struct stat st {};
    ASSERT_EQ(0, ::stat(local("ro").c_str(), &st));
    ASSERT_NE(0u, st.st_mode & S_IWUSR) << "the folder keeps its write bits";

    // Moved on the server below a folder still to be made in "ro".
    model().rename("/alice/x.txt", "/alice/ro/new/x.txt");
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ("x", exists(local("x.txt")) ? contentOf(local("x.txt")) : "(gone)");
    EXPECT_FALSE(exists(local("ro/new")));
    EXPECT_EQ(0u, deletes());
    EXPECT_FALSE(server().exists("/alice/x.txt"));
    EXPECT_EQ(1u, m_db->getConfigValues(FSHeldRecords::DEPENDS_SECTION).size());
    // A later pass after the pause changes nothing of it.
    afterPause();
    cycle(*worker);
    EXPECT_EQ("x", exists(local("x.txt")) ? contentOf(local("x.txt")) : "(gone)");
    EXPECT_EQ(0u, deletes());

    // The folder takes writes again: the file arrives, the old place goes.
    ro.lift();
    afterPause();
    cycle(*worker);
    EXPECT_EQ("x", exists(local("ro/new/x.txt")) ? contentOf(local("ro/new/x.txt")) : "(missing)");
    EXPECT_FALSE(exists(local("x.txt")));
    EXPECT_EQ("keep", contentOf(local("ro/keep.txt")));
    EXPECT_EQ(0u, deletes());
    EXPECT_EQ(0u, heldCount());
    EXPECT_EQ(0u, m_db->getConfigValues(FSHeldRecords::DEPENDS_SECTION).size());
    EXPECT_EQ("x", server().readFile("/alice/ro/new/x.txt"));
    EXPECT_FALSE(server().exists("/alice/x.txt"));
}

} // namespace
