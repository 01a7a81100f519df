// The journal of placed files over a worker's life: entries written after
// the journal was emptied (the records before them stored) are read after a
// kill, and a worker started after a kill takes the journal up as it starts,
// before any scan, so that the placed files are neither sent nor fetched again.
#include "FSFolderGuard.h"
#include "LocalPassTestSupport.h"
#include "UtilPath.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

const std::int64_t JOURNAL_FETCHED_SECONDS = 1700000000;

class PlacedJournalOrder : public sendtest::LocalPassFixture {
protected:
    std::unique_ptr<sendtest::SendWorker> makeWorker() {
        auto worker =
            std::make_unique<sendtest::SendWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        return worker;
    }

    // A fetched file of "My Files" as the placing leaves it: at its place,
    // its record holding the placed file's state and checksum.
    FSSyncRecordPtr placedFile(const std::string& name, const std::string& content) {
        const std::string path = local(name);
        writeText(path, content);
        setTime(path, static_cast<std::time_t>(JOURNAL_FETCHED_SECONDS));
        const Orvane::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().createRandom(), 10,
                                                    "server", 5, "server", 0, 0, "", 0);
        const std::int64_t modified = Poco::Timestamp::fromEpochTime(JOURNAL_FETCHED_SECONDS).utcTime();
        auto record = std::make_shared<FSSyncRecord>(base, 1, name, "/alice", "/alice/" + name,
                                                     static_cast<std::int64_t>(content.size()), modified, "", "", name,
                                                     m_syncDir->path(), "My Files", "My Files/" + name, "", "", "");
        FSFileState state;
        EXPECT_TRUE(fileStateOf(path, state));
        std::string sum;
        EXPECT_TRUE(Orvane::Util::getFileCRC(path, sum, 0, -1, nullptr));
        record->setLocalState(state, sum);
        return record;
    }

    // The fixture's database opened again (after its file was put back).
    void reopenDB() {
        m_db = std::make_shared<FSSyncDB>();
        ASSERT_TRUE(m_db->openDB(m_dataDir->file("syncclient.db"), ""));
    }
};

// One look's records stored (the journal emptied), the next look's file
// journaled, then the process ends: the restarted worker stores the later
// file's record.
TEST_F(PlacedJournalOrder, EntriesAfterTheJournalWasEmptiedAreReadAfterAKill) {
    Poco::File(local("")).createDirectories();
    {
        auto worker = makeWorker();
        const FSSyncRecordPtr first = placedFile("first.txt", "the first look's file\n");
        ASSERT_TRUE(worker->journalPlaced(first));
        ASSERT_TRUE(m_db->storePlacedRecords({first}));
        worker->placedJournalStored();
        ASSERT_TRUE(worker->journalPlaced(placedFile("second.txt", "the second look's file, longer\n")));
        // Ended here: the second record is in the journal only.
    }
    ASSERT_EQ(nullptr, m_db->getFSSyncRecord("/alice/second.txt"));
    makeWorker()->recordPlacedBeforeTheEnd();
    EXPECT_NE(nullptr, m_db->getFSSyncRecord("/alice/second.txt"))
        << "the entry written after the journal was emptied was not read";
    EXPECT_FALSE(Poco::File(m_dataDir->path() + "/placed.journal").exists());
}

// A pass fetched and placed report.txt and ended before its record and the
// folder's status set were stored (the database as it was before that pass,
// the file's record in the journal). The worker started next knows the file
// for the server's from its start: a scan before any download step (the
// first delta request failed) finds nothing to send, and the passes after
// fetch nothing again, send nothing and make no conflict copy.
TEST_F(PlacedJournalOrder, TheJournalIsTakenUpAtTheStartBeforeAnyScan) {
    makeSender();
    const std::string dbFile = m_dataDir->file("syncclient.db");
    const std::string before = m_dataDir->file("before.db");
    m_db.reset();
    Poco::File(dbFile).copyTo(before);
    reopenDB();
    model().write("/alice/report.txt", "the server's version, fetched\n");
    makeSender();
    const FSSyncRecordPtr placed = m_db->getFSSyncRecord("/alice/report.txt");
    ASSERT_NE(nullptr, placed);
    // The folders' counts, stored as they rose (before the file was placed
    // and when the pass ended): the markers hold them.
    const auto counts = m_db->getConfigValues(FOLDER_IDENTITY_SECTION);
    // The end came before the record and the status set were stored.
    m_db.reset();
    for (const char* extra : {"-wal", "-shm", "-journal"})
        Poco::File(dbFile + extra).exists() ? Poco::File(dbFile + extra).remove() : void();
    Poco::File(before).copyTo(dbFile);
    reopenDB();
    ASSERT_TRUE(m_db->setConfigValues(FOLDER_IDENTITY_SECTION, counts));
    ASSERT_EQ(nullptr, m_db->getFSSyncRecord("/alice/report.txt"));
    ASSERT_TRUE(makeWorker()->journalPlaced(placed));

    // The first pass gets the folder list but no delta: no download step
    // runs before the scan.
    const testsrv::Handler delta = server().handlerFor("/app/sync/getsyncdelta");
    ASSERT_TRUE(delta);
    scriptDeltas();
    server().clearJournal();
    std::unique_ptr<sendtest::SendWorker> worker = makeWorker();
    ASSERT_TRUE(worker->signIn());
    worker->beginRun();
    worker->doSyncFromServer();
    worker->drainQueue();
    ASSERT_EQ(1u, deltaRequests());
    scanNow(*worker);
    EXPECT_TRUE(worker->sendList().empty()) << "the placed file was taken for a new local file";
    EXPECT_NE(nullptr, m_db->getFSSyncRecord("/alice/report.txt"));

    server().route("/app/sync/getsyncdelta", delta);
    cycle(*worker);
    EXPECT_EQ(0u, downloads());
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(std::vector<std::string>{"report.txt"}, namesIn(""));
    EXPECT_EQ("the server's version, fetched\n", contentOf(local("report.txt")));
}

} // namespace
