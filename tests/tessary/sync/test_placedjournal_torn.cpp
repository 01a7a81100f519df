// The journal of placed files read after a kill: an entry cut anywhere by
// the kill (its last newline too) counts for nothing and the whole entries
// before it still count; a link at a file's place is not the placed file,
// though it leads to the very bytes that were announced.
#include "FSFileState.h"
#include "PlacedJournal.h"
#include "TempDir.h"
#include "UtilPath.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

const std::string TORN_CONTENT = "server version of the report\n";

class PlacedJournalTorn : public ::testing::Test {
protected:
    testsrv::TempDir m_root{"pjtorn"};
    std::string m_sync = m_root.path() + "/sync";
    std::string m_place = m_sync + "/Docs/report.txt";
    FSSyncRecordPtr m_record;

    void SetUp() override {
        ASSERT_EQ(0, ::mkdir(m_sync.c_str(), 0700));
        ASSERT_EQ(0, ::mkdir((m_sync + "/Docs").c_str(), 0700));
        const Orvane::DataSync::DataSyncRecord base(Poco::UUIDGenerator::defaultGenerator().createRandom(), 10,
                                                    "server", 5, "client", 0, 0, "", 0);
        m_record = std::make_shared<FSSyncRecord>(base, 1, "report.txt", "/srv/Docs", "/srv/Docs/report.txt",
                                                  static_cast<std::int64_t>(TORN_CONTENT.size()), 200, "", "", "report.txt",
                                                  "/u", "Docs", "Docs/report.txt", "", "", "");
    }

    static void writeFile(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

    // record (or a copy of it under another id) with the state and checksum
    // of the file at path.
    static FSSyncRecordPtr withStateOf(const FSSyncRecordPtr& record, const std::string& path, bool newId) {
        FSFileState state;
        EXPECT_TRUE(fileStateOf(path, state)) << path;
        std::string crc;
        EXPECT_TRUE(Orvane::Util::getFileCRC(path, crc, 0, state.size, nullptr));
        const FSSyncRecordPtr copy = std::make_shared<FSSyncRecord>(*record);
        if (newId)
            copy->setId(Poco::UUIDGenerator::defaultGenerator().createRandom());
        copy->setLocalState(state, crc);
        return copy;
    }
};

// A placed file's entry, then another file's entry (at the same place, so
// that it would count if it were read) cut at every length: only the first
// counts. Placing entries are cut as well as placed ones.
TEST_F(PlacedJournalTorn, AnEntryCutAnywhereCountsForNothing) {
    writeFile(m_place, TORN_CONTENT);
    const std::string whole = PlacedJournal::placedEntry(withStateOf(m_record, m_place, false));
    ASSERT_EQ(1u, PlacedJournal::stillPlaced(whole, m_sync).size());
    for (const bool placing : {false, true}) {
        const FSSyncRecordPtr other = withStateOf(m_record, m_place, true);
        const std::string entry = placing ? PlacedJournal::placingEntry(other) : PlacedJournal::placedEntry(other);
        ASSERT_EQ(2u, PlacedJournal::stillPlaced(whole + entry, m_sync).size()) << "the whole entry counts";
        for (std::size_t cut = 1; cut < entry.size(); ++cut) {
            const auto records = PlacedJournal::stillPlaced(whole + entry.substr(0, cut), m_sync);
            ASSERT_EQ(1u, records.size()) << (placing ? "placing" : "placed") << " entry cut after " << cut << " of "
                                          << entry.size() << " bytes: " << entry.substr(0, cut);
            EXPECT_EQ(m_record->getId(), records[0]->getId());
        }
    }
}

// The announced bytes, unrenamed, outside the sync folder; at the place a
// link to them (its own times set to theirs): the link is not the file.
TEST_F(PlacedJournalTorn, ALinkToTheAnnouncedBytesIsNotThePlacedFile) {
    const std::string staged = m_root.path() + "/staged.txt";
    writeFile(staged, TORN_CONTENT);
    const struct timespec fetched[2] = {{1700000000, 123456000}, {1700000000, 123456000}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, staged.c_str(), fetched, 0));
    const std::string journal = PlacedJournal::placingEntry(withStateOf(m_record, staged, false)) +
                                PlacedJournal::placedEntry(withStateOf(m_record, staged, false));
    ASSERT_EQ(0, ::symlink(staged.c_str(), m_place.c_str()));
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, m_place.c_str(), fetched, AT_SYMLINK_NOFOLLOW));
    EXPECT_TRUE(PlacedJournal::stillPlaced(journal, m_sync).empty());
    // The same bytes as a file of its own at the place count.
    ASSERT_EQ(0, ::unlink(m_place.c_str()));
    ASSERT_EQ(0, ::rename(staged.c_str(), m_place.c_str()));
    EXPECT_EQ(1u, PlacedJournal::stillPlaced(journal, m_sync).size());
}

} // namespace
