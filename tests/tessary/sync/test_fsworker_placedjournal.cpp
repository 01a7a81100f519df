// A worker ended right after renaming a fetched file into its place, before
// the file's line of the journal of placed files was written: the worker
// started next knows the file for the server's version (nothing to fetch
// again, nothing to send), as long as it still holds the fetched bytes.
#include "LocalPassTestSupport.h"

#include "UtilPath.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

const std::string FETCHED = "the server's version, fetched\n";
const std::string EDITED = "the user's version, typed in!\n";

class JournalWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::noteStagedSum;
};

class PlacedJournalWorker : public sendtest::LocalPassFixture {
protected:
    std::unique_ptr<JournalWorker> makeWorker() {
        auto worker = std::make_unique<JournalWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        return worker;
    }

    FSSyncRecordPtr fetchedRecord() {
        const Orvane::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().createRandom(), 10,
                                                    "server", 5, "server", 0, 0, "", 0);
        const std::int64_t modified = Poco::Timestamp(Poco::Timestamp::fromEpochTime(1700000000)).utcTime();
        return std::make_shared<FSSyncRecord>(base, 1, "report.txt", "/alice", "/alice/report.txt",
                                              static_cast<std::int64_t>(FETCHED.size()), modified, "", "",
                                              "report.txt", m_syncDir->path(), "My Files", "My Files/report.txt", "",
                                              "", "");
    }

    // Places the fetched file as a download does, then ends the worker
    // before the placed file's own journal line (which its caller writes).
    void placeAndEnd(FSSyncRecordPtr record) {
        auto worker = makeWorker();
        const std::string staged = worker->stagingRoot() + "/My Files/report.txt";
        writeText(staged, FETCHED);
        std::string sum;
        ASSERT_TRUE(Orvane::Util::getFileCRC(staged, sum, 0, -1, nullptr));
        // What the download noted as the bytes arrived.
        worker->noteStagedSum(staged, sum);
        Poco::File(local("")).createDirectories();
        ASSERT_TRUE(worker->copyToFile(record, local("report.txt"), false));
        ASSERT_EQ(FETCHED, readText(local("report.txt")));
        ASSERT_EQ(nullptr, m_db->getFSSyncRecord("/alice/report.txt")) << "the record was stored at once";
    }

    static std::string readText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(PlacedJournalWorker, AFileRenamedIntoPlaceIsTheServersAfterTheRestart) {
    placeAndEnd(fetchedRecord());

    makeWorker()->recordPlacedBeforeTheEnd();
    const FSSyncRecordPtr stored = m_db->getFSSyncRecord("/alice/report.txt");
    ASSERT_NE(nullptr, stored) << "the placed file is a stranger after the restart";
    FSFileState now;
    ASSERT_TRUE(fileStateOf(local("report.txt"), now));
    EXPECT_TRUE(stored->localFileUnchanged(now));
    std::string sum;
    ASSERT_TRUE(Orvane::Util::getFileCRC(local("report.txt"), sum, 0, -1, nullptr));
    EXPECT_EQ(sum, stored->getLocalSum());
    EXPECT_FALSE(Poco::File(m_dataDir->path() + "/placed.journal").exists());
}

// Changed between the kill and the restart, with its size and time kept:
// the user's bytes, not the server's; it stays a file to weigh, not one
// recorded as fetched.
TEST_F(PlacedJournalWorker, AFileChangedAfterTheKillIsNotTakenForTheServers) {
    placeAndEnd(fetchedRecord());
    struct stat before {};
    ASSERT_EQ(0, ::stat(local("report.txt").c_str(), &before));
    writeText(local("report.txt"), EDITED);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, local("report.txt").c_str(), times, 0));

    makeWorker()->recordPlacedBeforeTheEnd();
    EXPECT_EQ(nullptr, m_db->getFSSyncRecord("/alice/report.txt"));
    EXPECT_EQ(EDITED, readText(local("report.txt")));
}

} // namespace
