// A fetched file takes its place in the sync folder: renamed from the
// staging folder where both lie on one file system, with the time and mode a
// copy would have; copied across file systems. The conflict rules hold as
// before (a local edit made while the file was fetched, a local file the
// sync never knew), names differing in case only stay apart, and the folder
// listings of a step see what the step placed itself.
#include "ServerPassTestSupport.h"
#include "common/TextFiles.h"

#include "LogCapture.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using passtest::OTHER_TIME;
using passtest::RECORD_TIME;
using passtest::entriesOf;
using passtest::writeFileWithTime;
using testfiles::readText;

namespace {


struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A folder on the shared-memory file system, removed with what it holds.
class ShmDir {
public:
    ShmDir() {
        char pattern[] = "/dev/shm/placetest-XXXXXX";
        if (::mkdtemp(pattern))
            m_path = pattern;
    }
    ~ShmDir() {
        if (!m_path.empty())
            greedyRecursiveWipe(m_path);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

class PlaceFetched : public passtest::ServerPassFixture {
protected:
    void SetUp() override {
        ServerPassFixture::SetUp();
        m_worker = makeWorker({}, false);
    }

    // A worker whose staging folder lies below dataPath.
    std::unique_ptr<passtest::PassWorker> workerWithData(const std::string& dataPath) {
        auto worker =
            std::make_unique<passtest::PassWorker>(m_syncDir->path(), dataPath, m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        return worker;
    }

    FSSyncRecordPtr record(const std::string& name, std::int64_t size) {
        return std::make_shared<FSSyncRecord>(Poco::UUIDGenerator::defaultGenerator().createRandom(), 1, name, "/alice",
                                              "/alice/" + name, size, RECORD_TIME.utcTime(), "", "", "bob", "/alice",
                                              "My Files", "My Files/" + name);
    }

    std::string folder() { return m_syncDir->path() + "/My Files"; }
    std::string local(const std::string& name) { return folder() + "/" + name; }
    std::string staging(const std::string& name, const std::string& data = "") {
        return (data.empty() ? m_dataDir->path() : data) + "/.cache/My Files/" + name;
    }

    FSActivityList entriesOfType(FSActivity::Type type) {
        FSActivityList list;
        m_db->activityCollectionGet(list, type);
        return list;
    }

    std::unique_ptr<passtest::PassWorker> m_worker;
};

TEST_F(PlaceFetched, TheFetchedFileIsMovedWithTheTimeAndModeACopyGets) {
    writeFileWithTime(local("a.txt"), "mine");
    writeFileWithTime(staging("a.txt"), "theirs");
    ASSERT_EQ(0, ::chmod(staging("a.txt").c_str(), 0777));
    const struct stat fetched = statOf(staging("a.txt"));

    FSSyncRecordPtr r = record("a.txt", 6);
    ASSERT_TRUE(m_worker->copyToFile(r, local("a.txt"), true));

    EXPECT_EQ("theirs", readText(local("a.txt")));
    const struct stat placed = statOf(local("a.txt"));
    EXPECT_EQ(fetched.st_ino, placed.st_ino) << "moved, not copied";
    EXPECT_EQ(0777 & ~currentUmask(), placed.st_mode & 07777);
    EXPECT_EQ(RECORD_TIME.epochTime(), Poco::File(local("a.txt")).getLastModified().epochTime());
    EXPECT_FALSE(Poco::File(staging("a.txt")).exists());
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, entriesOf(folder()));
    ASSERT_EQ(1u, entriesOfType(FSActivity::TYPE_DOWNLOAD).size());
    EXPECT_EQ("a.txt (6 B)", entriesOfType(FSActivity::TYPE_DOWNLOAD)[0]->getMessage());
}

// The placed file has the record's time in whole seconds, whatever times
// the staging file had: a staging file is left as it is only when it has
// exactly the times the setting gives (its access time is the same second).
TEST_F(PlaceFetched, ThePlacedFileHasTheRecordsTimeWhateverTheStagingFileHad) {
    const std::time_t seconds = static_cast<std::time_t>(RECORD_TIME.epochTime());
    struct Case {
        const char* what;
        struct timespec access;
        struct timespec modified;
    };
    const Case cases[] = {
        {"another time", {seconds, 0}, {seconds - 3600, 0}},
        {"the record's second and a fraction", {seconds, 0}, {seconds, 250000000}},
        {"another access time", {seconds + 60, 0}, {seconds, 0}},
        {"an access time a fraction later", {seconds, 1}, {seconds, 0}},
        {"exactly the record's times", {seconds, 0}, {seconds, 0}},
    };
    Poco::File(folder()).createDirectories();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("t-") + std::to_string(&c - cases) + ".txt";
        writeFileWithTime(staging(name), "theirs");
        const struct timespec times[2] = {c.access, c.modified};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, staging(name).c_str(), times, 0));
        FSSyncRecordPtr r = record(name, 6);
        ASSERT_TRUE(m_worker->copyToFile(r, local(name), true));
        const struct stat placed = statOf(local(name));
        EXPECT_EQ(seconds, placed.st_mtim.tv_sec);
        EXPECT_EQ(0, placed.st_mtim.tv_nsec);
        EXPECT_EQ("theirs", readText(local(name)));
    }
}

TEST_F(PlaceFetched, AcrossFileSystemsTheFileIsCopied) {
    ShmDir shm;
    if (shm.path().empty() || statOf(shm.path()).st_dev == statOf(m_syncDir->path()).st_dev)
        GTEST_SKIP() << "no second file system beside the temporary folder";
    std::unique_ptr<passtest::PassWorker> worker = workerWithData(shm.path());
    writeFileWithTime(local("a.txt"), "mine");
    writeFileWithTime(staging("a.txt", shm.path()), "theirs");
    ASSERT_EQ(0, ::chmod(staging("a.txt", shm.path()).c_str(), 0777));
    testsrv::LogCapture log("Sync");

    FSSyncRecordPtr r = record("a.txt", 6);
    ASSERT_TRUE(worker->copyToFile(r, local("a.txt"), true));

    EXPECT_EQ("theirs", readText(local("a.txt")));
    EXPECT_EQ(0777 & ~currentUmask(), statOf(local("a.txt")).st_mode & 07777);
    EXPECT_EQ(RECORD_TIME.epochTime(), Poco::File(local("a.txt")).getLastModified().epochTime());
    EXPECT_FALSE(Poco::File(staging("a.txt", shm.path())).exists());
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, entriesOf(folder())) << "no part left beside it";
    EXPECT_TRUE(log.contains("another file system")) << log.text();
}

// The listings of a step see the names the step placed and removed itself;
// a name differing in case only is another name.
TEST_F(PlaceFetched, TheStepsListingsSeeWhatItPlaced) {
    writeFileWithTime(local("A.txt"), "mine");
    writeFileWithTime(staging("a.txt"), "theirs");
    writeFileWithTime(staging("b.txt"), "theirs");
    FSWorker::FolderNamesScope names(*m_worker);
    ASSERT_FALSE(m_worker->caseExists(local("a.txt"), true));
    ASSERT_TRUE(m_worker->caseExists(local("A.txt"), true));
    ASSERT_TRUE(m_worker->caseExists(staging("a.txt"), true));

    FSSyncRecordPtr a = record("a.txt", 6);
    ASSERT_TRUE(m_worker->copyToFile(a, local("a.txt"), false));
    EXPECT_TRUE(m_worker->caseExists(local("a.txt"), true));
    EXPECT_TRUE(m_worker->caseExists(local("A.txt"), true));
    EXPECT_FALSE(m_worker->caseExists(staging("a.txt"), true));
    EXPECT_EQ("mine", readText(local("A.txt")));

    writeFileWithTime(local("b.txt"), "mine");
    m_worker->namePlaced(local("b.txt"));
    FSSyncRecordPtr b = record("b.txt", 6);
    ASSERT_TRUE(m_worker->copyToConflictFile(b, local("b.txt")));
    std::string copy;
    for (const std::string& name : entriesOf(folder()))
        if (name.compare(0, 11, "b(Conflict_") == 0)
            copy = name;
    ASSERT_FALSE(copy.empty());
    EXPECT_TRUE(m_worker->caseExists(local(copy), true));
    EXPECT_FALSE(m_worker->caseExists(staging("b.txt"), true));
}

// A file that appeared after its folder was listed is no case conflict:
// the folder is read again before the file is called one.
TEST_F(PlaceFetched, AListingOlderThanTheFileIsReadAgain) {
    FSSyncRecordPtr r = record("a.txt", 6);
    FSSyncRecordPtr stored = record("a.txt", 4);
    stored->setId(r->getId());
    stored->setModified(OTHER_TIME.utcTime());
    ASSERT_TRUE(m_db->FSSyncRecordAdd(stored.get(), ""));
    writeFileWithTime(local("other.txt"), "x");
    FSWorker::FolderNamesScope names(*m_worker);
    ASSERT_FALSE(m_worker->caseExists(local("a.txt"), false));

    writeFileWithTime(local("a.txt"), "mine"); // as last synced
    bool same = false;
    EXPECT_FALSE(m_worker->isConflictedFile(r, local("a.txt"), same));
    EXPECT_TRUE(m_worker->caseExists(local("a.txt"), false));
}

// Whole server passes: what the user has locally is never replaced unseen
// by a file the pass moves into place.
TEST_F(PlaceFetched, ThePassKeepsTheConflictRules) {
    struct Case {
        const char* what;
        // Before the pass that brings the server's "theirs" for a.txt.
        std::function<void()> before;
        // While the server sends a.txt.
        std::function<void()> during;
        // "name=content" in the folder after the pass, a conflict copy as "copy".
        std::vector<std::string> local;
        std::size_t conflictEntries;
    };
    const auto nothing = [] {};
    const auto syncedFirst = [this] {
        model().write("/alice/a.txt", "first");
        ASSERT_TRUE(m_worker->doSyncFromServer());
        ASSERT_EQ("first", readText(local("a.txt")));
    };
    const std::vector<Case> cases = {
        {"nothing local", nothing, nothing, {"a.txt=theirs"}, 0},
        {"synced, unchanged", syncedFirst, nothing, {"a.txt=theirs"}, 0},
        {"synced, edited while the server's version was fetched", syncedFirst,
         [this] { writeFileWithTime(local("a.txt"), "mine, edited"); }, {"a.txt=mine, edited", "copy=theirs"}, 1},
        {"a local file the sync never knew", [this] { writeFileWithTime(local("a.txt"), "mine!"); }, nothing,
         {"a.txt=mine!", "copy=theirs"}, 1},
        {"a local file whose name differs in case only", [this] { writeFileWithTime(local("A.txt"), "mine"); }, nothing,
         {"A.txt=mine", "a.txt=theirs"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_TRUE(m_worker->signIn());
        ASSERT_TRUE(m_worker->doSyncFromServer());
        c.before();
        model().write("/alice/a.txt", "theirs");
        testsrv::Handler serve = server().handlerFor("/core/downloadfile");
        const std::function<void()> during = c.during;
        server().route("/core/downloadfile",
                       [serve, during](testsrv::TestServer& s, const testsrv::Request& q, testsrv::Response& a) {
                           during();
                           serve(s, q, a);
                       });
        testsrv::LogCapture log("Sync");

        ASSERT_TRUE(m_worker->doSyncFromServer());
        std::vector<std::string> found;
        for (const std::string& name : entriesOf(folder()))
            found.push_back((name.find("(Conflict_") != std::string::npos ? std::string("copy") : name) + "=" +
                            readText(local(name)));
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = c.local;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, found);
        EXPECT_EQ(c.conflictEntries, entriesOfType(FSActivity::TYPE_CONFLICT).size());
        // Same file system here: the server's version was moved, never copied.
        EXPECT_EQ(0u, log.count("FS :copying To"));
        EXPECT_EQ(0u, log.count("another file system"));
        EXPECT_FALSE(Poco::File(m_dataDir->path() + "/.cache/My Files").exists());
    }
}

} // namespace
