// The edges of conflict copies: names exactly at the room the longest copy
// name leaves (kept whole) and one byte past it (cut), with and without an
// extension; marks whose numbers are followed by other text; and a copy
// across file systems that cannot be written whole, which must not leave
// its partial file beside the user's.
#include "ServerPassTestSupport.h"
#include "common/TextFiles.h"

#include "FSConflictName.h"
#include "FSUtil.h"
#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Orvane::Sync;
using passtest::OTHER_TIME;
using passtest::RECORD_TIME;
using passtest::entriesOf;
using passtest::writeFileWithTime;
using testfiles::readText;

namespace {

// What the longest copy name adds to the base: "(Conflict_Read-Only_", a
// stamp, "-100" and ")".
const std::string EDGE_STAMP = "2021-03-04 17-05-09";
const std::size_t EDGE_LONGEST_ADDED = CONFLICT_MARKER_READONLY.size() + EDGE_STAMP.size() + 4 + 1;

// Whether a file of that name can be made in folder (the local file
// system's own limit on names).
bool canMakeName(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(path.c_str());
    return true;
}

TEST(ConflictNameEdges, ANameAtTheRoomIsKeptWholeAndOneBytePastItIsCutByOne) {
    ASSERT_EQ(44u, EDGE_LONGEST_ADDED);
    testsrv::TempDir dir("cnedge");
    struct Case {
        std::string file;
        std::string base;      // expected
        std::string extension; // expected
    };
    const std::size_t room = MAX_NAME_BYTES - EDGE_LONGEST_ADDED; // 211
    const std::vector<Case> cases = {
        // With an extension: base + ".txt" fills the room exactly, then one more.
        {std::string(room - 4, 'f') + ".txt", std::string(room - 4, 'f'), "txt"},
        {std::string(room - 3, 'f') + ".txt", std::string(room - 4, 'f'), "txt"},
        // Without one.
        {std::string(room, 'n'), std::string(room, 'n'), ""},
        {std::string(room + 1, 'n'), std::string(room, 'n'), ""},
        // A two-byte character across the boundary: cut before it.
        {std::string(room - 5, 'a') + "\xC3\xA9" + ".txt", std::string(room - 5, 'a'), "txt"},
        // An extension that leaves one byte of base; one that leaves none:
        // then the whole name is the base.
        {"ab." + std::string(room - 2, 'e'), "a", std::string(room - 2, 'e')},
        {"ab." + std::string(room - 1, 'e'), "ab." + std::string(room - 3, 'e'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file.size()) + " bytes, extension of " + std::to_string(c.extension.size()));
        std::string base;
        std::string extension;
        conflictNameParts(c.file, base, extension);
        EXPECT_EQ(c.base.size(), base.size());
        EXPECT_EQ(c.base, base);
        EXPECT_EQ(c.extension, extension);
        const std::string longest = conflictCopyName(c.file, CONFLICT_MARKER_READONLY, EDGE_STAMP + "-100");
        EXPECT_LE(longest.size(), MAX_NAME_BYTES);
        EXPECT_TRUE(canMakeName(dir.path(), longest)) << longest.size() << " bytes";
        EXPECT_TRUE(isConflictCopyOf(longest, {base + CONFLICT_MARKER_READONLY}, extension));
    }
}

TEST(ConflictNameEdges, AMarkNumberFollowedByTextDoesNotRead) {
    // Each number of either form in turn with text after its digits.
    const std::vector<std::string> lines = {
        "c 6x 1 2 3 a.txt", "c 6 1x 2 3 a.txt", "c 6 1 2x 3 a.txt", "c 6 1 2 3x a.txt",
        "c 6 1 2 3.5 a.txt", "6x 1 a.txt",       "6 1x a.txt",       "6 1.5 a.txt",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(parseConflictCopyMarks(line + "\n").empty()) << line;
    // The same lines with their numbers whole read.
    EXPECT_EQ(1u, parseConflictCopyMarks("c 6 1 2 3 a.txt\n").size());
    EXPECT_EQ(1u, parseConflictCopyMarks("6 1 a.txt\n").size());
}

// A folder on the shared-memory file system, removed with what it holds.
class EdgeShmDir {
public:
    EdgeShmDir() {
        char pattern[] = "/dev/shm/conflictedge-XXXXXX";
        if (::mkdtemp(pattern))
            m_path = pattern;
    }
    ~EdgeShmDir() {
        if (!m_path.empty())
            greedyRecursiveWipe(m_path);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class ConflictAcrossDisks : public passtest::ServerPassFixture {};

// The staging folder on another file system, so the copy is written, not
// renamed; writing stops with an error half way (the file size limit of the
// process, as a full disk would): the copy fails, its
// partial file goes, the user's file and the fetched version stay whole.
TEST_F(ConflictAcrossDisks, ACopyThatCannotBeWrittenWholeLeavesNoPartialFile) {
    EdgeShmDir shm;
    struct stat shmStat {};
    struct stat syncStat {};
    if (shm.path().empty() || ::stat(shm.path().c_str(), &shmStat) != 0 ||
        ::stat(m_syncDir->path().c_str(), &syncStat) != 0 || shmStat.st_dev == syncStat.st_dev)
        GTEST_SKIP() << "no second file system beside the temporary folder";
    const std::string folder = m_syncDir->path() + "/My Files";
    const std::string stagingFile = shm.path() + "/.cache/My Files/a.txt";
    std::string theirs;
    while (theirs.size() < 2 * 1024 * 1024)
        theirs += "server version line " + std::to_string(theirs.size()) + "\n";
    writeFileWithTime(folder + "/a.txt", "mine", OTHER_TIME);
    writeFileWithTime(stagingFile, theirs, OTHER_TIME);
    const std::string db = m_dataDir->file("syncclient.db");

    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The child's own database connection and worker; a write past
        // 1 MiB fails (EFBIG) instead of ending the process.
        auto ownDB = std::make_shared<FSSyncDB>();
        if (!ownDB->openDB(db, ""))
            ::_exit(2);
        passtest::PassWorker worker(m_syncDir->path(), shm.path(), ownDB, false, m_clock);
        worker.readSettings(settings, "Network", "", "");
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {1024 * 1024, 1024 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        FSSyncRecordPtr r = std::make_shared<FSSyncRecord>(
            Poco::UUIDGenerator::defaultGenerator().createRandom(), 1, "a.txt", "/alice", "/alice/a.txt",
            static_cast<std::int64_t>(theirs.size()), RECORD_TIME.utcTime(), "", "", "bob", "/alice", "My Files",
            "My Files/a.txt");
        ::_exit(worker.copyToConflictFile(r, folder + "/a.txt") ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    ASSERT_EQ(0, WEXITSTATUS(status)) << "the copy did not fail";

    EXPECT_EQ(std::vector<std::string>{"a.txt"}, entriesOf(folder));
    EXPECT_EQ("mine", readText(folder + "/a.txt"));
    EXPECT_EQ(theirs, readText(stagingFile)) << "the fetched version is whole";
}

} // namespace
