// The journal of placed files after a kill: which files a restarted worker
// takes for the server's version. A staged file announced before its rename
// and found at its place with the announced content counts, whatever its
// change time; a file that never reached its place, or was changed after,
// does not.
#include "FSFileState.h"
#include "PlacedJournal.h"
#include "TempDir.h"
#include "UtilPath.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

// Two versions of one size.
const std::string CONTENT = "server version of the report\n";
const std::string OTHER = "user's version of the report\n";

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file's modification time, to the nanosecond.
struct timespec mtimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st));
    return st.st_mtim;
}

// Puts a file's modification time back to modified.
void setTime(const std::string& path, const struct timespec& modified) {
    const struct timespec times[2] = {modified, modified};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// The time the placing gives the fetched file before its rename.
const struct timespec FETCHED_TIME = {1700000000, 123456000};

class PlacedJournalTest : public ::testing::Test {
public:
    testsrv::TempDir m_root{"pjroot"};
    std::string m_sync = m_root.path() + "/sync";
    std::string m_staging = m_root.path() + "/staging";
    std::string m_place = m_sync + "/Docs/report.txt";
    std::string m_staged = m_staging + "/report.txt";
    FSSyncRecordPtr m_record;

    void SetUp() override {
        ASSERT_EQ(0, ::mkdir(m_sync.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir((m_sync + "/Docs").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(m_staging.c_str(), 0700));
        const Orvane::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().createRandom(), 10,
                                                    "server", 5, "client", 0, 0, "", 0);
        m_record = std::make_shared<FSSyncRecord>(base, 1, "report.txt", "/srv/Docs", "/srv/Docs/report.txt",
                                                  static_cast<std::int64_t>(CONTENT.size()), 200, "", "", "report.txt",
                                                  "/u", "Docs", "Docs/report.txt", "", "", "");
        // The fetched file as the placing leaves it just before its rename.
        writeFile(m_staged, CONTENT);
        setTime(m_staged, FETCHED_TIME);
    }

    // The entry written before the rename: the staged file's state and the
    // checksum of its bytes (none when sum is false).
    std::string placing(bool sum = true) {
        FSFileState state;
        EXPECT_TRUE(fileStateOf(m_staged, state));
        std::string crc;
        if (sum) {
            EXPECT_TRUE(Orvane::Util::getFileCRC(m_staged, crc, 0, state.size, nullptr));
        }
        const FSSyncRecordPtr announced = std::make_shared<FSSyncRecord>(*m_record);
        announced->setLocalState(state, crc);
        return PlacedJournal::placingEntry(announced);
    }

    // The entry written once the file is in place.
    std::string placed() {
        FSFileState state;
        EXPECT_TRUE(fileStateOf(m_place, state));
        std::string crc;
        EXPECT_TRUE(Orvane::Util::getFileCRC(m_place, crc, 0, state.size, nullptr));
        const FSSyncRecordPtr record = std::make_shared<FSSyncRecord>(*m_record);
        record->setLocalState(state, crc);
        return PlacedJournal::placedEntry(record);
    }

    void renameIntoPlace() { ASSERT_EQ(0, ::rename(m_staged.c_str(), m_place.c_str())); }

    std::vector<FSSyncRecordPtr> taken(const std::string& journal) {
        return PlacedJournal::stillPlaced(journal, m_sync);
    }
};

// Killed between the rename and the placed entry: the file at its place is
// the staged one, so it counts, with the state it has now.
TEST_F(PlacedJournalTest, AFileRenamedIntoPlaceBeforeTheKillCounts) {
    const std::string journal = placing();
    renameIntoPlace();
    const auto records = taken(journal);
    ASSERT_EQ(1u, records.size());
    FSFileState now;
    ASSERT_TRUE(fileStateOf(m_place, now));
    EXPECT_TRUE(records[0]->localFileUnchanged(now)) << "the record must hold the placed file's state";
    EXPECT_FALSE(records[0]->getLocalSum().empty());
    EXPECT_EQ(m_record->getId(), records[0]->getId());
}

// What happened at the place between the kill and the restart.
struct AfterTheKill {
    const char* what;
    std::function<void(PlacedJournalTest&)> act;
    bool counts;
};

TEST_F(PlacedJournalTest, OnlyAFileThatStillHoldsThePlacedContentCounts) {
    const std::vector<AfterTheKill> cases = {
        {"permissions changed after the rename", [](PlacedJournalTest& t) {
             t.renameIntoPlace();
             ASSERT_EQ(0, ::chmod(t.m_place.c_str(), 0750));
         }, true},
        {"a copy of the same bytes put in its place", [](PlacedJournalTest& t) {
             t.renameIntoPlace();
             const struct timespec modified = mtimeOf(t.m_place);
             ASSERT_EQ(0, ::unlink(t.m_place.c_str()));
             writeFile(t.m_place, CONTENT);
             setTime(t.m_place, modified);
         }, true},
        {"edited after the rename, same size, time put back", [](PlacedJournalTest& t) {
             t.renameIntoPlace();
             const struct timespec modified = mtimeOf(t.m_place);
             writeFile(t.m_place, OTHER);
             setTime(t.m_place, modified);
         }, false},
        {"killed before the rename: nothing at the place", [](PlacedJournalTest&) {}, false},
        {"killed before the rename: the user's file of that size and time at the place", [](PlacedJournalTest& t) {
             writeFile(t.m_place, OTHER);
             setTime(t.m_place, mtimeOf(t.m_staged));
         }, false},
        {"a link to the staged file at the place", [](PlacedJournalTest& t) {
             ASSERT_EQ(0, ::symlink(t.m_staged.c_str(), t.m_place.c_str()));
         }, false},
    };
    for (const AfterTheKill& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(m_place.c_str());
        writeFile(m_staged, CONTENT);
        setTime(m_staged, FETCHED_TIME);
        const std::string journal = placing();
        c.act(*this);
        EXPECT_EQ(c.counts ? 1u : 0u, taken(journal).size());
    }
}

// Without a checksum, only the unchanged staged state could tell the file:
// a rename that moved its change time on leaves it to be fetched again.
TEST_F(PlacedJournalTest, AnAnnouncedFileWithoutAChecksumCountsOnlyInItsAnnouncedState) {
    const std::string journal = placing(false);
    FSFileState before;
    ASSERT_TRUE(fileStateOf(m_staged, before));
    renameIntoPlace();
    FSFileState after;
    ASSERT_TRUE(fileStateOf(m_place, after));
    EXPECT_EQ(sameFileState(before, after) ? 1u : 0u, taken(journal).size());
    ASSERT_EQ(0, ::chmod(m_place.c_str(), 0750));
    EXPECT_EQ(0u, taken(journal).size());
}

// The last entry of a record counts; a torn last entry is left out and the
// entries before it still count.
TEST_F(PlacedJournalTest, TheLastWholeEntryOfARecordCounts) {
    std::string journal = placing();
    renameIntoPlace();
    journal += placed();
    ASSERT_EQ(1u, taken(journal).size());

    // A placed entry after the announcement is what counts: the file
    // changed since it no longer does, though its content was announced.
    const struct timespec modified = mtimeOf(m_place);
    writeFile(m_place, OTHER);
    setTime(m_place, modified);
    EXPECT_EQ(0u, taken(journal).size());
    writeFile(m_place, CONTENT);
    setTime(m_place, modified);

    // Another file's entry torn by the kill.
    const FSSyncRecordPtr other = std::make_shared<FSSyncRecord>(*m_record);
    other->setId(Poco::UUIDGenerator::defaultGenerator().createRandom());
    const std::string tornEntry = PlacedJournal::placedEntry(other);
    const std::string torn = placed() + tornEntry.substr(0, tornEntry.size() / 2);
    const auto records = taken(torn);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(m_record->getId(), records[0]->getId());
}

} // namespace
