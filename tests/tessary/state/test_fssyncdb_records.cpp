// Sync database: sync records, lookups, status sets and data stores.
#include "SyncDBTestSupport.h"
#include "SyncRecordCompare.h"

#include "LogCapture.h"

#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/UUIDGenerator.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

using namespace syncdbtest;
using Orvane::DataSync::DataSyncStore;
using Orvane::Sync::FSSyncRecord;
using Orvane::Sync::FSSyncRecordPtr;
using testsrv::LogCapture;

namespace {

// Gives the text before the last slash: "My Files/a.txt" becomes "My Files", while "kept", which
// has no slash, gives an empty string.
std::string parentOf(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

// The counterpart of parentOf: without a slash the whole path is the name, so a record made for
// "kept" has the name "kept" and an empty local parent.
std::string nameOf(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// A record of the local path `local` (server path "/srv/" + local) in the
// sync folder `folder`.
FSSyncRecordPtr makeRecord(const std::string& local, int type = 1, bool deleted = false,
                           const std::string& folder = "/u",
                           Poco::UUID id = Poco::UUIDGenerator::defaultGenerator().createRandom()) {
    // The id comes from the caller, or is random by default, so two records made for one path are
    // still two different rows to the database. The deleted flag is passed as 1 or 0.
    Orvane::DataSync::DataSyncRecord base(id, 10, "server", 5, "client", deleted ? 1 : 0, 0, "", 0);
    const std::string server = "/srv/" + local;
    // The size of 100 is the same for every record made here, and the totals checked after a save
    // rest on it: 2500 records must add up to 250000.
    return std::make_shared<FSSyncRecord>(base, type, nameOf(local), parentOf(server), server, 100,
                                          200, "", "", "friendly", folder, parentOf(local), local,
                                          "", "", "");
}

// A set drops repeats, so a test that must also rule out a row given twice has to compare the size
// of the vector as well.
std::set<std::string> localPaths(const std::vector<FSSyncRecordPtr>& records) {
    std::set<std::string> out;
    for (const auto& r : records)
        out.insert(r->getLocalFullPath());
    return out;
}

// Each test starts with an open database. The record that add returns is the caller's own object
// and not a view of the row: a test can change it and the row stays as stored until a write method
// is called. Several tests below rely on that gap.
class SyncDBRecords : public SyncDBFixture {
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so no test works on a
    // database that did not open.
    void SetUp() override { ASSERT_TRUE(open()); }

    FSSyncRecordPtr add(const std::string& local, int type = 1, bool deleted = false,
                        const std::string& folder = "/u", const std::string& fileID = "") {
        FSSyncRecordPtr r = makeRecord(local, type, deleted, folder);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and this method has
        // to return the record.
        EXPECT_TRUE(m_db.FSSyncRecordAdd(r.get(), fileID)) << local;
        return r;
    }

    // The count comes back as text, which is why callers compare it with strings such as "1".
    std::string rows() { return scalarText(m_db.raw(), "select count(*) from OBJECT;"); }
};

// A store of n new dirty records of folder "/u".
void fillStore(DataSyncStore& store, int n, std::vector<FSSyncRecordPtr>* out = nullptr) {
    // The names run from f0.txt to f(n-1).txt, but the ids are random, so the order by id has
    // nothing to do with the order of the names.
    for (int i = 0; i < n; ++i) {
        FSSyncRecordPtr r = makeRecord("My Files/f" + std::to_string(i) + ".txt");
        store.insert(r);
        // Inserting alone is not relied on to get a record saved: a save counts and writes the
        // records marked dirty, so each one is marked after it is inserted.
        store.markRecordAsDirty(r);
        if (out)
            out->push_back(r);
    }
}

// The record as a read gives it back: the rename flag and text are not
// stored, and FILEID is the value given when it was added.
FSSyncRecord asStored(const FSSyncRecord& record, const std::string& fileId) {
    // Works on a copy, so the caller's record keeps its rename fields and its own file id.
    FSSyncRecord stored = record;
    stored.setRenamed(0);
    stored.setRenamedStr("");
    stored.setFileID(fileId);
    return stored;
}

TEST_F(SyncDBRecords, RecordRoundTripsEveryStoredField) {
    FSSyncRecord record = testrec::fullySetRecord();
    ASSERT_TRUE(m_db.FSSyncRecordAdd(&record, "777"));
    // The expected file id is the "777" passed to the add, not the one the record itself carried.
    const FSSyncRecord expected = asStored(record, "777");

    // Both lookups have to give the same whole record, once by the server path and once by the
    // local path.
    FSSyncRecordPtr byServer = m_db.getFSSyncRecord(record.getFullPath());
    ASSERT_TRUE(byServer);
    EXPECT_TRUE(testrec::sameRecord(expected, *byServer));
    FSSyncRecordPtr byLocal = m_db.getFSSyncRecordFromLocalFullPath(record.getLocalFullPath());
    ASSERT_TRUE(byLocal);
    EXPECT_TRUE(testrec::sameRecord(expected, *byLocal));

    EXPECT_TRUE(m_db.doesObjectExist(record.getId()));
    EXPECT_FALSE(m_db.doesObjectExist(Poco::UUIDGenerator::defaultGenerator().createRandom()));
    EXPECT_EQ(record.getLocalFullPath(), m_db.getLocalFullPathFromUUID(record.getId()));
    EXPECT_EQ("777", m_db.getFileIDFromDB(record.getLocalFullPath()));
    // A path without a row gives an empty pointer, which is how callers tell a miss from a hit.
    EXPECT_FALSE(m_db.getFSSyncRecord("/nowhere"));

    // A second row with the same id is refused.
    LogCapture log("Sync");
    // The capture starts just before this call, so the error it finds belongs to the refused
    // second add and not to the steps above.
    EXPECT_FALSE(m_db.FSSyncRecordAdd(&record, ""));
    EXPECT_TRUE(log.contains("FSSyncRecordAdd", Poco::Message::PRIO_ERROR));
}

// The places of many ids read together are those each id's own lookup
// gives: a live row, a deleted row and an id without a row (left out). The
// read ends with the call: another connection can write to the file at
// once, and a read inside a transaction already open leaves it open.
TEST_F(SyncDBRecords, PlacesOfManyIdsReadTogetherAreEachIdsOwn) {
    const FSSyncRecordPtr live = add("My Files/a.txt");
    const FSSyncRecordPtr deleted = add("My Files/gone.txt", 1, true);
    const FSSyncRecordPtr folder = add("My Files/docs", 0);
    const Poco::UUID unknown = Poco::UUIDGenerator::defaultGenerator().createRandom();
    // The id without a row stands second, so a read that stopped at the first miss would lose the
    // deleted row and the folder after it.
    const std::vector<Poco::UUID> ids = {live->getId(), unknown, deleted->getId(), folder->getId()};

    std::map<Poco::UUID, std::string> places;
    ASSERT_TRUE(m_db.getLocalFullPathsFromUUIDs(ids, places));
    // Four ids are asked for and three have rows. The unknown id must have no entry at all, not
    // one with an empty place.
    EXPECT_EQ(3u, places.size());
    EXPECT_EQ(0u, places.count(unknown));
    for (const Poco::UUID& id : ids) {
        // The single lookup is the yardstick here. It gives an empty string for an id without a
        // row, and that id is skipped because its absence was checked above.
        const std::string one = m_db.getLocalFullPathFromUUID(id);
        if (one.empty())
            continue;
        ASSERT_EQ(1u, places.count(id)) << id.toString();
        EXPECT_EQ(one, places[id]) << id.toString();
    }

    // No lock is left on the file: another connection writes at once.
    {
        wxSQLite3Database other;
        other.Open(dbPath());
        // With no waiting time, a lock still held by the first connection makes the write below
        // throw at once instead of being waited out.
        other.SetBusyTimeout(0);
        EXPECT_NO_THROW(other.ExecuteUpdate("create table WRITTEN_BESIDE (X INTEGER);"));
        other.Close();
    }

    // Inside a transaction of the connection's own, it stays open after.
    m_db.raw().Begin();
    std::map<Poco::UUID, std::string> again;
    EXPECT_TRUE(m_db.getLocalFullPathsFromUUIDs(ids, again));
    EXPECT_EQ(places, again);
    // SQLite has autocommit off while an explicit transaction is open, so true here would mean
    // that the read had committed or rolled back the caller's work.
    EXPECT_FALSE(m_db.raw().GetAutoCommit()) << "the caller's transaction was ended";
    m_db.raw().Rollback();

    // A closed database answers false, not an empty set of places.
    m_db.closeDB();
    std::map<Poco::UUID, std::string> none;
    EXPECT_FALSE(m_db.getLocalFullPathsFromUUIDs(ids, none));
}

TEST_F(SyncDBRecords, StoreLoadKeepsEveryStoredFieldOfEveryRow) {
    // The whole-store load moves each row's texts into its record: every
    // row must come back whole, a fully set one among many others,
    // whichever folder filter is used.
    FSSyncRecord record = testrec::fullySetRecord();
    ASSERT_TRUE(m_db.FSSyncRecordAdd(&record, "777"));
    const FSSyncRecord expected = asStored(record, "777");

    const int others = 200;
    std::vector<FSSyncRecordPtr> added;
    for (int i = 0; i < others; ++i) {
        // The index spreads the rows over the cases: seven parent folders, every fifth row
        // deleted, even numbers in "/user7" and odd ones in "/other". Row 10, for example, is My
        // Files/d3/f10.txt, deleted, in "/user7".
        FSSyncRecordPtr r = makeRecord("My Files/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt", 1,
                                       i % 5 == 0, i % 2 == 0 ? "/user7" : "/other");
        r->setFileCRC(std::to_string(i));
        // Adding 10 keeps the seconds at two digits, from 10 to 59.
        r->setFileModTime("2020-01-02 03:04:" + std::to_string(10 + i % 50));
        ASSERT_TRUE(m_db.FSSyncRecordAdd(r.get(), "id" + std::to_string(i)));
        // The add takes the file id from its argument, so the record in memory is given the same
        // id afterwards. Otherwise the comparison of whole records below would fail on that field.
        r->setFileID("id" + std::to_string(i));
        added.push_back(r);
    }

    struct Case {
        std::string folder;
        // With 200 numbered rows the counts are 201 for no filter, 101 for "/user7" and 100 for
        // "/other". The extra one is the fully set record, which belongs to "/user7".
        std::size_t rows;
    } cases[] = {{"", others + 1u}, {"/user7", others / 2 + 1u}, {"/other", others / 2u}};
    for (const Case& c : cases) {
        SCOPED_TRACE("folder '" + c.folder + "'");
        if (!c.folder.empty()) {
            ASSERT_TRUE(m_db.setStatusSet(c.folder, "server,1;"));
        }
        DataSyncStore store;
        ASSERT_TRUE(m_db.getDataStore(c.folder, "client", store));
        ASSERT_EQ(c.rows, store.totalCount());
        auto full = std::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(record.getId()));
        if (c.folder == "/other") {
            EXPECT_FALSE(full); // a row of another sync folder
        } else {
            ASSERT_TRUE(full);
            EXPECT_TRUE(testrec::sameRecord(expected, *full));
        }
        for (const FSSyncRecordPtr& r : added) {
            // With a folder filter only that folder's rows are expected in the store. The total
            // checked above already rules out extra ones.
            if (!c.folder.empty() && r->getSyncFolderPath() != c.folder)
                continue;
            auto back = std::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(r->getId()));
            ASSERT_TRUE(back) << r->getLocalFullPath();
            ASSERT_TRUE(testrec::sameRecord(*r, *back)) << r->getLocalFullPath();
        }
        // The id order covers every row once.
        std::set<std::string> ids;
        // Walks the store by index until it gives an empty pointer. The set drops repeats, so its
        // size reaches the row count only if that many different ids were met.
        for (std::int32_t i = 0; store.getRecord(i); ++i)
            ids.insert(store.getRecord(i)->getId().toString());
        EXPECT_EQ(c.rows, ids.size());
    }
}

TEST_F(SyncDBRecords, QuotesPercentAndUnderscoreAreOrdinaryText) {
    // One name holds a quote, which would end an SQL text literal, and the two LIKE wildcards. The
    // record must be stored and found again with all of them unchanged.
    FSSyncRecordPtr r = makeRecord("My Files/it's 100%_done'.txt");
    r->setUpdatePeer("pe'er");
    r->setFriendlyName("O'Brien; DROP TABLE OBJECT;--");
    ASSERT_TRUE(m_db.FSSyncRecordAdd(r.get(), "id'1"));
    FSSyncRecordPtr back = m_db.getFSSyncRecordFromLocalFullPath("My Files/it's 100%_done'.txt");
    ASSERT_TRUE(back);
    EXPECT_EQ("it's 100%_done'.txt", back->getName());
    EXPECT_EQ("pe'er", back->getUpdatePeer());
    EXPECT_EQ("O'Brien; DROP TABLE OBJECT;--", back->getFriendlyName());
    EXPECT_EQ("id'1", back->getFileID());
    // "_" and "%" match only themselves.
    EXPECT_FALSE(m_db.getFSSyncRecordFromLocalFullPath("My Files/it's 100%Xdone'.txt"));

    // The status set has to keep quotes both in the folder, which is its key, and in its text.
    EXPECT_TRUE(m_db.setStatusSet("fol'der", "se'rver,5;"));
    std::string set;
    EXPECT_TRUE(m_db.getStatusSet("fol'der", set));
    EXPECT_EQ("se'rver,5;", set);
}

TEST_F(SyncDBRecords, LiveRowWinsOverDeletedRowOfTheSamePath) {
    struct Case {
        const char* name;
        bool deletedFirst;
        bool withLive;
    };
    // The order of storing is turned round between the first two cases, so a lookup that simply
    // took the first or the last row would fail one of them. The third shows that a deleted row is
    // still found when no live one exists.
    const Case cases[] = {{"deleted row stored first", true, true},
                          {"live row stored first", false, true},
                          {"only a deleted row", true, false}};
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a path of its own, so rows left by an earlier case cannot answer its
        // lookups.
        const std::string local = "My Files/case" + std::to_string(n++) + ".txt";
        // Both records have the same paths but different random ids, so the id alone tells which
        // row a lookup chose.
        FSSyncRecordPtr deleted = makeRecord(local, 1, true);
        FSSyncRecordPtr live = makeRecord(local, 1, false);
        if (c.deletedFirst) {
            ASSERT_TRUE(m_db.FSSyncRecordAdd(deleted.get(), ""));
        }
        if (c.withLive) {
            ASSERT_TRUE(m_db.FSSyncRecordAdd(live.get(), ""));
        }
        if (!c.deletedFirst) {
            ASSERT_TRUE(m_db.FSSyncRecordAdd(deleted.get(), ""));
        }

        const Poco::UUID expected = c.withLive ? live->getId() : deleted->getId();
        FSSyncRecordPtr byServer = m_db.getFSSyncRecord("/srv/" + local);
        FSSyncRecordPtr byLocal = m_db.getFSSyncRecordFromLocalFullPath(local);
        ASSERT_TRUE(byServer) << c.name;
        ASSERT_TRUE(byLocal) << c.name;
        EXPECT_EQ(expected, byServer->getId()) << c.name;
        EXPECT_EQ(expected, byLocal->getId()) << c.name;
        EXPECT_EQ(c.withLive ? 0 : 1, byLocal->getDeleted()) << c.name;
    }
}

TEST_F(SyncDBRecords, AllChildrenAreTheItemAndItsLiveDescendantsByExactPrefix) {
    // The neighbours are near misses. "a/bc" and "a/b.txt" begin with the text "a/b" without lying
    // below it, "a/B/c" differs only in case, and "x/a/b/c" holds the path further in. "axb/c" and
    // "abc/x" would match if the underscore and percent sign in "a_b" and "a%" were read as
    // wildcards.
    for (const char* p : {"a/b", "a/b/c", "a/b/c/d", "a/bc", "a/bc/d", "a/B/c", "x/a/b/c", "a/b.txt",
                          "a_b", "a_b/c", "axb/c", "a%", "a%/x", "abc/x", "p/q/r"})
        add(p);
    // A deleted row below "a/b", which neither the full list of descendants nor the direct
    // children may contain.
    add("a/b/gone", 1, true);

    struct Case {
        const char* path;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"a/b", {"a/b", "a/b/c", "a/b/c/d"}},
        {"a_b", {"a_b", "a_b/c"}},
        {"a%", {"a%", "a%/x"}},
        {"p/q", {"p/q/r"}},  // no row of its own, still its descendants
        {"a/b/c/d", {"a/b/c/d"}},
        {"none", {}},
    };
    for (const Case& c : cases) {
        std::vector<FSSyncRecordPtr> records;
        m_db.getFSAllChildren(c.path, records);
        EXPECT_EQ(c.expected, localPaths(records)) << c.path;
        // The set above would hide a row returned twice, so the number of records is compared too.
        EXPECT_EQ(c.expected.size(), records.size()) << c.path;
    }

    // Entries already in the vector stay.
    std::vector<FSSyncRecordPtr> records{makeRecord("kept")};
    m_db.getFSAllChildren("a/b/c", records);
    EXPECT_EQ((std::set<std::string>{"kept", "a/b/c", "a/b/c/d"}), localPaths(records));

    std::vector<FSSyncRecordPtr> direct;
    m_db.getFSChildren("a/b", direct);
    // Direct children leave out the item itself and anything deeper: of "a/b", "a/b/c" and
    // "a/b/c/d" only the middle one remains.
    EXPECT_EQ((std::set<std::string>{"a/b/c"}), localPaths(direct));
}

TEST_F(SyncDBRecords, NullAndNonNumericColumnsLoadAsDefaults) {
    // SQLite lets a column hold text that is not a number, and columns left out of the insert are
    // null here. The row therefore has one unreadable number and many nulls, yet it must load.
    m_db.raw().ExecuteUpdate(
        "INSERT INTO OBJECT (OBJID, TYPE, LOCALFULLPATH) VALUES "
        "('6f1c1a3e-8f0a-4c3b-9a55-0d5c0f3b2a11', 'abc', 'n/x');");
    FSSyncRecordPtr r = m_db.getFSSyncRecordFromLocalFullPath("n/x");
    ASSERT_TRUE(r);
    // The text 'abc' reads as 0, the same value the null number columns give below.
    EXPECT_EQ(0, r->getType());
    EXPECT_EQ(0, r->getSize());
    EXPECT_EQ(0, r->getModified());
    EXPECT_EQ(0, r->getUpdateVersion());
    EXPECT_EQ(0, r->getCreateVersion());
    EXPECT_EQ(0, r->getDeleted());
    EXPECT_EQ(0, r->getDeferredDelete());
    EXPECT_EQ("", r->getName());
    EXPECT_EQ("", r->getFullPath());
    EXPECT_EQ("", r->getUpdatePeer());
    EXPECT_EQ("", r->getFileID());
}

TEST_F(SyncDBRecords, RowWithAnUnreadableIdIsReportedNotThrown) {
    // The row goes in through raw SQL because a record's id is a Poco UUID and could not carry
    // this text.
    m_db.raw().ExecuteUpdate(
        "INSERT INTO OBJECT (OBJID, FULLPATH, SYNCFOLDER) VALUES ('not-an-id', '/bad', '/u');");
    LogCapture log("Sync");
    EXPECT_FALSE(m_db.getFSSyncRecord("/bad"));
    EXPECT_TRUE(log.contains("not-an-id", Poco::Message::PRIO_ERROR));
    DataSyncStore store;
    // One row that cannot be read fails the load of the whole folder. Leaving the row out silently
    // would hand the caller a store that looks complete.
    EXPECT_FALSE(m_db.getDataStore("/u", "client", store));
}

TEST_F(SyncDBRecords, WritesChangeOnlyWhatTheyOwn) {
    FSSyncRecordPtr r = add("My Files/w.txt", 1, false, "/u", "fid");

    // Update: every column, FILEID from the argument.
    r->setName("renamed.txt");
    r->setSize(999);
    // The row is found by the record's id, and the file id comes from the second argument: "fid2"
    // replaces the "fid" given at the add.
    EXPECT_TRUE(m_db.FSSyncRecordUpdate(r.get(), "fid2"));
    FSSyncRecordPtr back = m_db.getFSSyncRecordFromLocalFullPath("My Files/w.txt");
    ASSERT_TRUE(back);
    EXPECT_EQ("renamed.txt", back->getName());
    EXPECT_EQ(999, back->getSize());
    EXPECT_EQ("fid2", back->getFileID());

    // Delete with the flag set does nothing.
    r->setIsDeleted(true);
    // The call reports success although nothing is written. The record in memory is already marked
    // deleted, so the 0 read from the row next shows that it was not touched.
    EXPECT_TRUE(m_db.FSSyncRecordDelete(r.get(), true));
    EXPECT_EQ(0, m_db.getFSSyncRecordFromLocalFullPath("My Files/w.txt")->getDeleted());
    // Without it, the row takes the deleted flag and keeps its FILEID.
    r->setFileID("other");
    // The file id "other" was set on the record just before, so finding "fid2" in the row proves
    // that this write leaves the column alone.
    EXPECT_TRUE(m_db.FSSyncRecordDelete(r.get(), false));
    back = m_db.getFSSyncRecordFromLocalFullPath("My Files/w.txt");
    EXPECT_EQ(1, back->getDeleted());
    EXPECT_EQ("fid2", back->getFileID());

    // The deferred-delete write touches only its column.
    r->setDeferredDelete(1);
    // The changed name is a probe: had the write covered more than its own column, the row would
    // no longer read "renamed.txt".
    r->setName("not written");
    EXPECT_TRUE(m_db.FSSyncRecordUpdateDeferredDeletion(r.get()));
    back = m_db.getFSSyncRecordFromLocalFullPath("My Files/w.txt");
    EXPECT_EQ(1, back->getDeferredDelete());
    EXPECT_EQ("renamed.txt", back->getName());

    // Writes to a row that does not exist report failure.
    FSSyncRecordPtr stranger = makeRecord("My Files/none.txt");
    // An update of a missing row must fail and must not turn into an insert. The row count after
    // these three calls is still 1.
    EXPECT_FALSE(m_db.FSSyncRecordUpdate(stranger.get(), ""));
    EXPECT_FALSE(m_db.FSSyncRecordDelete(stranger.get(), false));
    EXPECT_FALSE(m_db.FSSyncRecordUpdateDeferredDeletion(stranger.get()));
    EXPECT_EQ("1", rows());

    // Unlike FSSyncRecordDelete, which only marks the row, this removes it, so the count falls to
    // 0.
    EXPECT_TRUE(m_db.FSSyncRecordFullDelete(r->getId()));
    EXPECT_EQ("0", rows());
}

TEST_F(SyncDBRecords, StatusSetsAreStoredPerFolder) {
    // The variable starts with text in it, so the check shows that a folder without a stored set
    // gives success and an emptied result, not whatever the caller had there before.
    std::string set = "stale";
    EXPECT_TRUE(m_db.getStatusSet("/u", set));
    EXPECT_EQ("", set);
    EXPECT_TRUE(m_db.setStatusSet("/u", "server,1;"));
    // A second set for the same folder replaces the first. Three calls for two folders therefore
    // leave two rows.
    EXPECT_TRUE(m_db.setStatusSet("/u", "server,2;"));
    EXPECT_TRUE(m_db.setStatusSet("/v", "server,9;"));
    EXPECT_TRUE(m_db.getStatusSet("/u", set));
    EXPECT_EQ("server,2;", set);
    EXPECT_EQ("2", scalarText(m_db.raw(), "select count(*) from SYNCFOLDERS;"));
    EXPECT_TRUE(m_db.dropStatusSet("/u"));
    // Dropping the set of a folder that has none counts as success too.
    EXPECT_TRUE(m_db.dropStatusSet("/never"));
    EXPECT_TRUE(m_db.getStatusSet("/u", set));
    EXPECT_EQ("", set);
}

TEST_F(SyncDBRecords, LoadingAStoreTakesTheFolderRowsAndStatusSet) {
    FSSyncRecordPtr live = add("My Files/a.txt");
    FSSyncRecordPtr gone = add("My Files/b.txt", 1, true);
    add("Other/c.txt", 1, false, "/other");
    ASSERT_TRUE(m_db.setStatusSet("/u", "client,3;server,7;"));
    ASSERT_TRUE(m_db.setStatusSet("/other", "server,1;"));

    DataSyncStore store;
    ASSERT_TRUE(m_db.getDataStore("/u", "client", store));
    EXPECT_EQ("FSDATASTORE", store.getStoreName());
    EXPECT_EQ("client", store.getPeerName());
    EXPECT_EQ("client,3;server,7;", store.getSyncStatusSet().toString());
    // The deleted row is loaded along with the live one, while the row of "/other" stays out.
    EXPECT_EQ(2u, store.totalCount());
    // Loaded records are not dirty, so a save straight after a load has no rows to write.
    EXPECT_TRUE(store.getDirtyRecords().empty());
    auto loaded = std::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(gone->getId()));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(1, loaded->getDeleted());
    EXPECT_EQ(0, loaded->getRenamed());

    // Every row of every folder, with an empty status set.
    DataSyncStore all;
    ASSERT_TRUE(m_db.getDataStore("", "client", all));
    EXPECT_EQ(3u, all.totalCount());
    EXPECT_TRUE(all.getSyncStatusSet().empty());

    // A folder without a stored status set loads with the empty set.
    DataSyncStore fresh;
    add("New/d.txt", 1, false, "/new");
    ASSERT_TRUE(m_db.getDataStore("/new", "client", fresh));
    EXPECT_TRUE(fresh.getSyncStatusSet().empty());
    EXPECT_EQ(1u, fresh.totalCount());

    // An unreadable stored status set is an error, not an empty set.
    ASSERT_TRUE(m_db.setStatusSet("/u", "server,notanumber;"));
    DataSyncStore broken;
    LogCapture log("Sync");
    // Had this been taken for an empty set, the caller could not tell a damaged entry from a
    // folder that was never synced. The load returns false instead.
    EXPECT_FALSE(m_db.getDataStore("/u", "client", broken));
    EXPECT_TRUE(log.contains("status set", Poco::Message::PRIO_ERROR));
}

TEST_F(SyncDBRecords, SavingThousandsOfDirtyRecordsIsOneTransactionWithProgress) {
    DataSyncStore store;
    // More than two thousand records, so that the progress line, written at 0, 1000 and 2000,
    // appears three times.
    fillStore(store, 2500);
    store.getSyncStatusSet().updateStatusSet("server", 42);
    Poco::Event stop;
    stop.set();  // never consulted: the save still covers every record
    // Starts at a value no save can report, so the 2500 below must have been written by the call.
    int count = -1;
    LogCapture log("Sync");
    ASSERT_TRUE(m_db.saveDataStore("/u", store, count, stop, m_dir.path()));

    EXPECT_EQ(2500, count);
    EXPECT_TRUE(store.getDirtyRecords().empty());
    EXPECT_EQ("2500", rows());
    std::string set;
    EXPECT_TRUE(m_db.getStatusSet("/u", set));
    EXPECT_EQ("server,42;", set);
    EXPECT_EQ(2500, m_db.getTotalFSFiles());
    // 2500 records of 100 each, the size makeRecord gives them.
    EXPECT_EQ(250000, m_db.getTotalFSSize());

    EXPECT_EQ(1u, log.count("SyncServerDB saveDataStore start", Poco::Message::PRIO_TRACE));
    EXPECT_EQ(3u, log.count("FSSyncDB Completed Processing: ", Poco::Message::PRIO_TRACE));
    for (const char* n : {"0", "1000", "2000"})
        EXPECT_TRUE(log.contains(std::string("FSSyncDB Completed Processing: ") + n));
    EXPECT_EQ(2500u, log.count("FSSyncDB Add: ", Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(log.contains("FSSyncDB saveDataStore DONE OK with 2500 records",
                             Poco::Message::PRIO_TRACE));
}

TEST_F(SyncDBRecords, AWriteThatFailsPartWayRollsTheWholeSaveBack) {
    struct Case {
        const char* name;
        const char* trigger;
        bool rowsExist;
    };
    const Case cases[] = {
        {"insert refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON OBJECT WHEN NEW.NAME = 'bad' BEGIN "
         "SELECT RAISE(ABORT, 'refused by test'); END;",
         false},
        {"update refused",
         "CREATE TRIGGER refuse BEFORE UPDATE ON OBJECT WHEN NEW.NAME = 'bad' BEGIN "
         "SELECT RAISE(ABORT, 'refused by test'); END;",
         true},
    };
    // The cases share one database, so each begins by emptying the table and putting back the
    // status set that the rollback has to preserve.
    for (const Case& c : cases) {
        m_db.raw().ExecuteUpdate("DELETE FROM OBJECT;");
        ASSERT_TRUE(m_db.setStatusSet("/u", "server,1;"));
        Poco::Event stop;
        int count = -1;

        DataSyncStore store;
        std::vector<FSSyncRecordPtr> records;
        fillStore(store, 2500, &records);
        if (c.rowsExist) {
            // The first save creates the rows, so the save under test goes through the update
            // trigger instead of the insert one.
            ASSERT_TRUE(m_db.saveDataStore("/u", store, count, stop, m_dir.path())) << c.name;
            // The save just made stored the store's own, still empty, status set. The known value
            // is put back, so the check after the failure can tell the old set from the new.
            ASSERT_TRUE(m_db.setStatusSet("/u", "server,1;"));
            for (const auto& r : records) {
                // A successful save clears the dirty marks, so the records are marked again. The
                // size goes from 100 to 7 so that any row left updated would show in the
                // comparison.
                r->setSize(7);
                store.markRecordAsDirty(r);
            }
            count = -1;
        }
        // Takes id, name and size of all rows into one text. Comparing it before and after the
        // failed save shows a single changed row among 2500.
        const std::string before =
            scalarText(m_db.raw(), "select group_concat(OBJID || NAME || SIZE) from OBJECT;");
        // One record in the middle of the id order is refused.
        std::vector<FSSyncRecordPtr> byId = records;
        std::sort(byId.begin(), byId.end(),
                  [](const FSSyncRecordPtr& a, const FSSyncRecordPtr& b) { return a->getId() < b->getId(); });
        // The triggers refuse this name. With the writes made in id order, 1500 rows go in before
        // the refused one, and these have to be undone as well.
        byId[1500]->setName("bad");
        store.getSyncStatusSet().updateStatusSet("server", 2);
        m_db.raw().ExecuteUpdate(c.trigger);

        LogCapture log("Sync");
        EXPECT_FALSE(m_db.saveDataStore("/u", store, count, stop, m_dir.path())) << c.name;
        EXPECT_TRUE(log.contains("Exception in DataStoreSave", Poco::Message::PRIO_ERROR)) << c.name;
        // A failed save leaves the caller's count as it was, and all the dirty marks stay,
        // including those of rows that had been written before the rollback.
        EXPECT_EQ(-1, count) << c.name;
        EXPECT_EQ(2500u, store.getDirtyRecords().size()) << c.name;
        EXPECT_EQ(before,
                  scalarText(m_db.raw(), "select group_concat(OBJID || NAME || SIZE) from OBJECT;"))
            << c.name;
        std::string set;
        EXPECT_TRUE(m_db.getStatusSet("/u", set));
        EXPECT_EQ("server,1;", set) << c.name;
        // Autocommit is on again, so the failed save left no transaction open. One left behind
        // would make the next save fail at its own begin.
        EXPECT_TRUE(m_db.raw().GetAutoCommit()) << c.name;

        // Once the cause is gone, the same store saves in full.
        m_db.raw().ExecuteUpdate("DROP TRIGGER refuse;");
        // The record is still named "bad". Only the trigger stood in its way, so the same dirty
        // records and status set can be saved without being prepared again.
        EXPECT_TRUE(m_db.saveDataStore("/u", store, count, stop, m_dir.path())) << c.name;
        EXPECT_EQ(2500, count) << c.name;
        EXPECT_EQ("2500", rows());
        EXPECT_TRUE(m_db.getStatusSet("/u", set));
        EXPECT_EQ("server,2;", set) << c.name;
    }
}

TEST_F(SyncDBRecords, AWriteThatChangesNoRowFailsTheSaveAndKeepsTheRecordDirty) {
    // A trigger that skips the write (RAISE(IGNORE)) leaves the statement
    // without an error but with no row changed: the record was not saved
    // and must not be taken for saved.
    const std::string skipInsert =
        "CREATE TRIGGER skip BEFORE INSERT ON OBJECT WHEN NEW.NAME = 'quiet.txt' BEGIN "
        "SELECT RAISE(IGNORE); END;";
    // Matches the name of the stored row and covers both the plain update and the marking as
    // deleted, since both are updates of OBJECT.
    const std::string skipUpdate =
        "CREATE TRIGGER skip BEFORE UPDATE ON OBJECT WHEN OLD.NAME = 'quiet.txt' BEGIN "
        "SELECT RAISE(IGNORE); END;";
    struct Case {
        const char* name;
        std::string trigger;
        bool rowExists;
        bool deleted;
    };
    const Case cases[] = {
        {"insert", skipInsert, false, false},
        {"update", skipUpdate, true, false},
        {"mark deleted", skipUpdate, true, true},
    };
    // Includes ISDELETED, so that a deleted flag left behind in the third case would show.
    const char* const state = "select group_concat(OBJID || NAME || SIZE || ISDELETED) from OBJECT;";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.raw().ExecuteUpdate("DELETE FROM OBJECT;");
        ASSERT_TRUE(m_db.setStatusSet("/u", "server,1;"));
        FSSyncRecordPtr quiet = makeRecord("My Files/quiet.txt");
        if (c.rowExists) {
            // The row is stored with size 100 and not deleted. The changes made below exist only
            // in memory until a save succeeds.
            ASSERT_TRUE(m_db.FSSyncRecordAdd(quiet.get(), ""));
        }
        const std::string before = scalarText(m_db.raw(), state);

        DataSyncStore store;
        FSSyncRecordPtr other = makeRecord("My Files/other.txt");
        quiet->setSize(7);
        quiet->setIsDeleted(c.deleted);
        // The trigger does not touch the second record, yet it must not stay saved alone: the save
        // is all or nothing, and both records have to be dirty afterwards.
        for (const auto& r : {other, quiet}) {
            store.insert(r);
            store.markRecordAsDirty(r);
        }
        store.getSyncStatusSet().updateStatusSet("server", 2);
        m_db.raw().ExecuteUpdate(c.trigger);

        Poco::Event stop;
        int count = -1;
        LogCapture log("Sync");
        EXPECT_FALSE(m_db.saveDataStore("/u", store, count, stop, m_dir.path()));
        EXPECT_TRUE(log.contains("was not written", Poco::Message::PRIO_ERROR));
        EXPECT_EQ(-1, count);
        EXPECT_EQ(2u, store.getDirtyRecords().size());
        EXPECT_EQ(before, scalarText(m_db.raw(), state));
        std::string set;
        EXPECT_TRUE(m_db.getStatusSet("/u", set));
        EXPECT_EQ("server,1;", set);

        // The records stayed dirty: the next save writes them.
        m_db.raw().ExecuteUpdate("DROP TRIGGER skip;");
        ASSERT_TRUE(m_db.saveDataStore("/u", store, count, stop, m_dir.path()));
        EXPECT_EQ(2, count);
        FSSyncRecordPtr saved = m_db.getFSSyncRecordFromLocalFullPath("My Files/quiet.txt");
        ASSERT_TRUE(saved);
        // This holds for the deleted case too: marking a row deleted also writes the record's
        // other changes, here the size.
        EXPECT_EQ(7, saved->getSize());
        EXPECT_EQ(c.deleted ? 1 : 0, saved->getDeleted());
        EXPECT_TRUE(m_db.getFSSyncRecordFromLocalFullPath("My Files/other.txt"));
    }
}

TEST_F(SyncDBRecords, SaveWhoseBeginFailsLeavesTheOtherTransactionAlone) {
    DataSyncStore store;
    fillStore(store, 3);
    Poco::Event stop;
    int count = -1;
    // SQLite does not allow a begin inside an open transaction on the same connection, so the save
    // fails at its first step. It must not then roll back a transaction it did not start.
    m_db.raw().Begin();
    m_db.raw().ExecuteUpdate("INSERT INTO CONFIG VALUES ('k', 'n', 'v');");
    LogCapture log("Sync");
    EXPECT_FALSE(m_db.saveDataStore("/u", store, count, stop, m_dir.path()));
    EXPECT_EQ(-1, count);
    EXPECT_EQ(3u, store.getDirtyRecords().size());
    EXPECT_FALSE(m_db.raw().GetAutoCommit());
    m_db.raw().Commit();
    // The row written before the failed save survives the commit, which shows that the outer
    // transaction was neither ended nor undone.
    EXPECT_EQ("v", m_db.getConfigValue("k", "n", ""));
    EXPECT_EQ("0", rows());
}

TEST_F(SyncDBRecords, SaveSetsFileIdsAndDeletedFlags) {
    // The folder must really exist on disk, since a newly added folder is expected to get its
    // inode number as file id. The save is given the base directory for that.
    Poco::File(m_dir.file("My Files/dir")).createDirectories();
    struct stat st;
    ASSERT_EQ(0, ::stat(m_dir.file("My Files/dir").c_str(), &st));

    // These two are rows already, so the save has to update one and mark the other deleted. The
    // three records made below have no rows yet and must be added.
    FSSyncRecordPtr updated = add("My Files/u.txt", 1, false, "/u", "old-u");
    FSSyncRecordPtr deleted = add("My Files/d.txt", 1, false, "/u", "old-d");

    DataSyncStore store;
    FSSyncRecordPtr folder = makeRecord("My Files/dir", 0);
    FSSyncRecordPtr file = makeRecord("My Files/new.txt", 1);
    FSSyncRecordPtr deadOnArrival = makeRecord("My Files/gone.txt", 1, true);
    updated->setFileID("new-u");
    deleted->setFileID("new-d");
    deleted->setIsDeleted(true);
    for (const auto& r : {folder, file, deadOnArrival, updated, deleted}) {
        store.insert(r);
        store.markRecordAsDirty(r);
    }
    Poco::Event stop;
    int count = -1;
    LogCapture log("Sync");
    ASSERT_TRUE(m_db.saveDataStore("/u", store, count, stop, m_dir.path()));
    EXPECT_EQ(5, count);

    // Four records, four outcomes: a new folder takes its inode, a new file gets an empty id, an
    // updated row takes the record's "new-u", and a row marked deleted keeps "old-d" although the
    // record says "new-d".
    EXPECT_EQ(std::to_string(st.st_ino), m_db.getFileIDFromDB("My Files/dir"));
    EXPECT_EQ("", m_db.getFileIDFromDB("My Files/new.txt"));
    EXPECT_EQ("new-u", m_db.getFileIDFromDB("My Files/u.txt"));
    EXPECT_EQ("old-d", m_db.getFileIDFromDB("My Files/d.txt"));
    EXPECT_EQ(1, m_db.getFSSyncRecordFromLocalFullPath("My Files/d.txt")->getDeleted());
    // A record that is already deleted and has no row is still added, with its flag set, instead
    // of being skipped.
    EXPECT_EQ(1, m_db.getFSSyncRecordFromLocalFullPath("My Files/gone.txt")->getDeleted());
    // Three adds, one update and one delete account for the five records counted.
    EXPECT_EQ(3u, log.count("FSSyncDB Add: "));
    EXPECT_EQ(1u, log.count("FSSyncDB Update: /srv/My Files/u.txt"));
    EXPECT_EQ(1u, log.count("FSSyncDB Delete: /srv/My Files/d.txt"));
}

TEST_F(SyncDBRecords, SaveWithoutDirtyRecordsWritesTheStatusSet) {
    DataSyncStore store;
    store.getSyncStatusSet().updateStatusSet("server", 5);
    Poco::Event stop;
    int count = -1;
    LogCapture log("Sync");
    ASSERT_TRUE(m_db.saveDataStore("/u", store, count, stop, m_dir.path()));
    // Success sets the count even with nothing to write: 0 here, against the untouched -1 of a
    // failed save.
    EXPECT_EQ(0, count);
    EXPECT_TRUE(log.contains("FSSyncDB saveDataStore DONE OK with 0 records"));
    std::string set;
    EXPECT_TRUE(m_db.getStatusSet("/u", set));
    EXPECT_EQ("server,5;", set);
}

TEST_F(SyncDBRecords, DeletingAStoreRemovesOnlyThatFolder) {
    add("My Files/a.txt");
    add("Other/b.txt", 1, false, "/other");
    ASSERT_TRUE(m_db.setStatusSet("/u", "server,1;"));
    ASSERT_TRUE(m_db.setStatusSet("/other", "server,2;"));
    DataSyncStore store;
    // The store passed in is empty, so the rows to remove are found by the folder and not by what
    // the store holds.
    EXPECT_TRUE(m_db.deleteDataStore("/u", store));
    EXPECT_EQ("1", rows());
    EXPECT_TRUE(m_db.getFSSyncRecordFromLocalFullPath("Other/b.txt"));
    std::string set = "stale";
    EXPECT_TRUE(m_db.getStatusSet("/u", set));
    // The folder's status set goes together with its rows, while the set of "/other" has to stay.
    EXPECT_EQ("", set);
    EXPECT_TRUE(m_db.getStatusSet("/other", set));
    EXPECT_EQ("server,2;", set);
}

} // namespace
