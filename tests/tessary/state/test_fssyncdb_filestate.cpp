// A file's state in the sync records: the change time and inode kept beside
// the exact time, how a record judges a file by them, the once-only filling
// of rows that an older database stored without them, and an upgrade to
// the columns that keep them interrupted by SIGKILL.
#include "SyncDBTestSupport.h"

#include "common/EventLimit.h"
#include "FSFileState.h"
#include "FSHeldRecords.h"
#include "UtilPath.h"

#include <Poco/UUID.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace syncdbtest;
using Orvane::Sync::FSFileState;
using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FSSyncRecord;

namespace {

const std::string STATE_ROW_ID = "21111111-2222-4333-8444-555555555555";
// A UTC time value of a whole second, and a later part of that second.
const std::int64_t STATE_SECOND = 138000000000000000LL;
const std::int64_t STATE_IN_SECOND = STATE_SECOND + 4000000;

FSSyncRecord stateRecord(std::int64_t localModified, std::int64_t changed, std::int64_t inode) {
    FSSyncRecord record(Poco::UUID(STATE_ROW_ID), 1, "a.txt", "/u", "/u/a.txt", 42, STATE_SECOND, "", "", "a.txt", "/u",
                        "My Files", "My Files/a.txt");
    record.setLocalModified(localModified);
    record.setLocalChanged(changed);
    record.setLocalInode(inode);
    return record;
}

} // namespace

// Which files a record takes for unchanged: with the change time and inode
// known, a file whose size and exact time agree but whose change time or
// inode differ (an edit whose time was put back, another file moved into
// the place) is a change; without them size and time decide as before.
TEST(FileStateOfARecord, ChangeTimeAndInodeTellEditsThatSizeAndTimeHide) {
    struct Case {
        const char* what;
        FSSyncRecord record;
        FSFileState file;
        bool unchanged;
    };
    const Case cases[] = {
        {"all agree", stateRecord(STATE_IN_SECOND, 500, 7), {42, STATE_IN_SECOND, 500, 7}, true},
        {"time put back after an edit", stateRecord(STATE_IN_SECOND, 500, 7), {42, STATE_IN_SECOND, 900, 7}, false},
        {"another file moved in", stateRecord(STATE_IN_SECOND, 500, 7), {42, STATE_IN_SECOND, 500, 8}, false},
        {"another size", stateRecord(STATE_IN_SECOND, 500, 7), {43, STATE_IN_SECOND, 500, 7}, false},
        {"another exact time", stateRecord(STATE_IN_SECOND, 500, 7), {42, STATE_IN_SECOND + 10, 500, 7}, false},
        {"change time unknown: the exact time decides", stateRecord(STATE_IN_SECOND, 0, 0), {42, STATE_IN_SECOND, 900, 8}, true},
        {"nothing exact known: the second decides", stateRecord(0, 0, 0), {42, STATE_IN_SECOND + 10, 900, 8}, true},
        {"the local file differs", stateRecord(FSSyncRecord::LOCAL_DIFFERS, 0, 0), {42, STATE_SECOND, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.unchanged, c.record.localFileUnchanged(c.file)) << c.what;

    // Setting the exact time alone forgets the change time and inode.
    FSSyncRecord record = stateRecord(STATE_IN_SECOND, 500, 7);
    record.setLocalModified(STATE_IN_SECOND);
    EXPECT_EQ(0, record.getLocalChanged());
    EXPECT_EQ(0, record.getLocalInode());
    EXPECT_TRUE(record.localStateIncomplete());
}

class FileStateRows : public SyncDBFixture {
protected:
    void store(const FSSyncRecord& record) {
        FSSyncRecord copy(record);
        ASSERT_TRUE(m_db.FSSyncRecordAdd(&copy, ""));
    }
    FSSyncDB::LocalStateFill fillFor(const FSSyncRecord& seen, const FSFileState& state) {
        FSSyncDB::LocalStateFill fill;
        fill.id = seen.getId();
        fill.size = seen.getSize();
        fill.modified = seen.getModified();
        fill.localModified = seen.getLocalModified();
        fill.state = state;
        return fill;
    }
};

TEST_F(FileStateRows, ChangeTimeAndInodeAreStoredAndReadBack) {
    ASSERT_TRUE(open());
    store(stateRecord(STATE_IN_SECOND, 123456789, 987654321012LL));
    auto read = m_db.getFSSyncRecord("/u/a.txt");
    ASSERT_TRUE(read);
    EXPECT_EQ(STATE_IN_SECOND, read->getLocalModified());
    EXPECT_EQ(123456789, read->getLocalChanged());
    EXPECT_EQ(987654321012LL, read->getLocalInode());
}

// A row without a change time is filled once, from the state the scan
// read; a row the worker wrote since the scan read it, or one that has its
// change time already, is left as it is.
TEST_F(FileStateRows, ARowIsFilledOnlyWhileItIsAsTheScanSawIt) {
    ASSERT_TRUE(open());
    const FSSyncRecord seen = stateRecord(0, 0, 0);
    store(seen);
    const FSFileState state{42, STATE_IN_SECOND, 777, 55};
    EXPECT_EQ(1, m_db.fillLocalStates({fillFor(seen, state)}));
    auto read = m_db.getFSSyncRecord("/u/a.txt");
    ASSERT_TRUE(read);
    EXPECT_EQ(STATE_IN_SECOND, read->getLocalModified());
    EXPECT_EQ(777, read->getLocalChanged());
    EXPECT_EQ(55, read->getLocalInode());
    // Known now: a second fill changes nothing.
    EXPECT_EQ(0, m_db.fillLocalStates({fillFor(seen, FSFileState{42, STATE_IN_SECOND, 999, 56})}));
    EXPECT_EQ(777, m_db.getFSSyncRecord("/u/a.txt")->getLocalChanged());

    // The worker placed a new version meanwhile (another size and time):
    // what the scan saw of the old one is not written over it.
    FSSyncRecord newer = stateRecord(0, 0, 0);
    newer.setSize(50);
    newer.setModified(STATE_SECOND + 20000000);
    ASSERT_TRUE(m_db.FSSyncRecordUpdate(&newer, ""));
    EXPECT_EQ(0, m_db.fillLocalStates({fillFor(seen, state)}));
    EXPECT_EQ(0, m_db.getFSSyncRecord("/u/a.txt")->getLocalChanged());
}

// The checksum of the file's content is kept with its state and read back;
// setting a state without one, or the exact time alone, forgets it.
TEST_F(FileStateRows, TheContentChecksumIsStoredWithTheState) {
    ASSERT_TRUE(open());
    FSSyncRecord record = stateRecord(0, 0, 0);
    record.setLocalState(FSFileState{42, STATE_IN_SECOND, 500, 7}, "3632233996");
    store(record);
    auto read = m_db.getFSSyncRecord("/u/a.txt");
    ASSERT_TRUE(read);
    EXPECT_EQ("3632233996", read->getLocalSum());
    EXPECT_EQ(500, read->getLocalChanged());

    read->setLocalState(FSFileState{42, STATE_IN_SECOND, 600, 7});
    EXPECT_EQ("", read->getLocalSum());
    read->setLocalState(FSFileState{42, STATE_IN_SECOND, 600, 7}, "1");
    read->setLocalModified(STATE_IN_SECOND);
    EXPECT_EQ("", read->getLocalSum());
}

// A row whose file's permissions or owner alone changed takes the file's
// new state while it is still as the scan compared it, its checksum kept;
// a row the worker rewrote meanwhile (another content) is left alone.
TEST_F(FileStateRows, ARowTakesTheNewStateOfTheSameContentOnlyAsItWasSeen) {
    ASSERT_TRUE(open());
    FSSyncRecord seen = stateRecord(0, 0, 0);
    seen.setLocalState(FSFileState{42, STATE_IN_SECOND, 500, 7}, "111");
    store(seen);
    FSSyncDB::LocalStateFill fill = fillFor(seen, FSFileState{42, STATE_IN_SECOND, 800, 9});
    fill.localChanged = seen.getLocalChanged();
    fill.localInode = seen.getLocalInode();
    fill.localSum = seen.getLocalSum();

    FSSyncRecord rewritten(seen);
    rewritten.setLocalState(FSFileState{42, STATE_IN_SECOND, 500, 7}, "222");
    ASSERT_TRUE(m_db.FSSyncRecordUpdate(&rewritten, ""));
    EXPECT_EQ(0, m_db.fillLocalStates({fill}));
    EXPECT_EQ(500, m_db.getFSSyncRecord("/u/a.txt")->getLocalChanged());

    ASSERT_TRUE(m_db.FSSyncRecordUpdate(&seen, ""));
    EXPECT_EQ(1, m_db.fillLocalStates({fill}));
    auto read = m_db.getFSSyncRecord("/u/a.txt");
    EXPECT_EQ(800, read->getLocalChanged());
    EXPECT_EQ(9, read->getLocalInode());
    EXPECT_EQ("111", read->getLocalSum());
}

// A held record keeps its file's change time, inode and checksum across a
// restart; an entry written before they were kept is still read, without them.
TEST_F(FileStateRows, AHeldRecordKeepsItsStateAndChecksum) {
    ASSERT_TRUE(open());
    FSSyncRecord record = stateRecord(0, 0, 0);
    record.setLocalState(FSFileState{42, STATE_IN_SECOND, 500, 7}, "111");
    {
        Orvane::Sync::FSHeldRecords held(&m_db);
        ASSERT_TRUE(held.hold("/u", record, "a reason", 1000));
    }
    {
        Orvane::Sync::FSHeldRecords again(&m_db);
        const auto* entry = again.find(record.getId());
        ASSERT_TRUE(entry != nullptr && entry->record);
        EXPECT_EQ(STATE_IN_SECOND, entry->record->getLocalModified());
        EXPECT_EQ(500, entry->record->getLocalChanged());
        EXPECT_EQ(7, entry->record->getLocalInode());
        EXPECT_EQ("111", entry->record->getLocalSum());
    }
    const std::string section = Orvane::Sync::FSHeldRecords::HELD_SECTION;
    std::string text = m_db.getConfigValue(section, STATE_ROW_ID, "");
    const std::string added = "3:5001:73:111";
    ASSERT_EQ(added, text.substr(text.size() - added.size()));
    m_db.setConfigValue(section, STATE_ROW_ID, text.substr(0, text.size() - added.size()));
    Orvane::Sync::FSHeldRecords older(&m_db);
    const auto* entry = older.find(record.getId());
    ASSERT_TRUE(entry != nullptr && entry->record);
    EXPECT_EQ(STATE_IN_SECOND, entry->record->getLocalModified());
    EXPECT_EQ(0, entry->record->getLocalChanged());
    EXPECT_EQ("", entry->record->getLocalSum());
}

// How a record judges a real file whose size and time are its own: its
// recorded state is UNCHANGED; a change of mode or a copy of the same bytes
// in its place is SAME_CONTENT where the record knows the checksum; other
// bytes of the same size and time, or no checksum known, are CHANGED.
TEST_F(FileStateRows, OnlyADifferentContentIsAChangeWhereTheChecksumIsKnown) {
    const std::string path = m_dir.file("f.txt");
    auto write = [&path](const std::string& text, const std::string& at) {
        { std::ofstream(at, std::ios::binary | std::ios::trunc) << text; }
        const struct timespec times[2] = {{1700000000, 5000}, {1700000000, 5000}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, at.c_str(), times, 0));
        if (at != path) {
            ASSERT_EQ(0, std::rename(at.c_str(), path.c_str()));
        }
    };
    write("content-1", path);
    FSFileState placed;
    ASSERT_TRUE(Orvane::Sync::fileStateOf(path, placed));
    std::string sum;
    ASSERT_TRUE(Orvane::Util::getFileCRC(path, sum, 0, -1, nullptr));
    FSSyncRecord record(Poco::UUID(STATE_ROW_ID), 1, "f.txt", "/u", "/u/f.txt", placed.size, placed.modified, "", "",
                        "f.txt", "/u", "My Files", "My Files/f.txt");
    record.setLocalState(placed, sum);
    FSSyncRecord noSum(record);
    noSum.setLocalState(placed);
    auto now = [&path]() {
        FSFileState state;
        EXPECT_TRUE(Orvane::Sync::fileStateOf(path, state));
        return state;
    };
    using Check = FSSyncRecord::LocalCheck;
    EXPECT_EQ(Check::UNCHANGED, record.checkLocalFile(path, now()));

    ASSERT_EQ(0, ::chmod(path.c_str(), 0755));
    EXPECT_EQ(Check::SAME_CONTENT, record.checkLocalFile(path, now()));
    EXPECT_EQ(Check::CHANGED, noSum.checkLocalFile(path, now()));

    write("content-1", path + ".copy");
    EXPECT_NE(placed.inode, now().inode);
    EXPECT_EQ(Check::SAME_CONTENT, record.checkLocalFile(path, now()));
    EXPECT_TRUE(record.localContentUnchanged(path, now()));

    write("content-2", path + ".other");
    EXPECT_EQ(placed.size, now().size);
    EXPECT_EQ(placed.modified, now().modified);
    EXPECT_EQ(Check::CHANGED, record.checkLocalFile(path, now()));
    EXPECT_FALSE(record.localContentUnchanged(path, now()));
}

// Where the modification time moved, only a checksum that holds the
// SHA-256 tells the same bytes: a touch is SAME_CONTENT for it and CHANGED
// for a record of the CRC-32 alone, and other bytes are CHANGED for both.
// The two halves are kept in LOCALCRC and LOCALHASH and read back as one.
TEST_F(FileStateRows, AMovedTimeIsJudgedByTheSHA256Alone) {
    ASSERT_TRUE(open());
    const std::string path = m_dir.file("f.txt");
    auto write = [&path](const std::string& text, long nanoseconds) {
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
        const struct timespec times[2] = {{1700000000, nanoseconds}, {1700000000, nanoseconds}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
    };
    write("content-1", 5000);
    FSFileState placed;
    ASSERT_TRUE(Orvane::Sync::fileStateOf(path, placed));
    std::string sum;
    ASSERT_TRUE(Orvane::Util::getFileContentSum(path, sum, 0, -1, nullptr));
    FSSyncRecord strong = stateRecord(0, 0, 0);
    strong.setSize(placed.size);
    strong.setLocalState(placed, sum);
    FSSyncRecord crcAlone(strong);
    crcAlone.setLocalState(placed, Orvane::Util::contentSumCRC(sum));

    store(strong);
    EXPECT_EQ(Orvane::Util::contentSumCRC(sum), scalarText(m_db.raw(), "select LOCALCRC from OBJECT;"));
    EXPECT_EQ(Orvane::Util::contentSumStrong(sum), scalarText(m_db.raw(), "select LOCALHASH from OBJECT;"));
    EXPECT_EQ(sum, m_db.getFSSyncRecord("/u/a.txt")->getLocalSum());

    auto now = [&path]() {
        FSFileState state;
        EXPECT_TRUE(Orvane::Sync::fileStateOf(path, state));
        return state;
    };
    using Check = FSSyncRecord::LocalCheck;
    write("content-1", 6000);
    EXPECT_EQ(Check::SAME_CONTENT, strong.checkLocalFile(path, now()));
    EXPECT_EQ(Check::CHANGED, crcAlone.checkLocalFile(path, now()));
    write("content-2", 6000);
    EXPECT_EQ(Check::CHANGED, strong.checkLocalFile(path, now()));
    EXPECT_EQ(Check::CHANGED, crcAlone.checkLocalFile(path, now()));
}

// The upgrade that adds the change time and inode, killed (SIGKILL) in the
// middle of its transaction: a child opens a database of the version
// before while this process holds a read lock, so the child's step cannot
// commit; it is killed once its journal exists. The next open rolls the
// step back and runs it again: the database opens at the current version
// with its rows intact and their change times unknown.
TEST_F(FileStateRows, AnUpgradeKilledInItsStepLeavesADatabaseThatOpens) {
    ASSERT_TRUE(open());
    store(stateRecord(STATE_IN_SECOND, 0, 0));
    m_db.closeDB();
    execOnFile(dbPath(), {"ALTER TABLE OBJECT DROP COLUMN LOCALINODE;", "ALTER TABLE OBJECT DROP COLUMN LOCALCHANGED;",
                          "UPDATE VERSION SET VERSIONID = 6;"});

    const std::string journal = dbPath() + "-journal";
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, m_dir.path().c_str(), IN_CREATE), 0);

    wxSQLite3Database reader;
    reader.Open(dbPath());
    reader.ExecuteUpdate("BEGIN;");
    ASSERT_EQ("1", scalarText(reader, "select count(*) from OBJECT;"));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TestSyncDB db;
        db.openDB(dbPath(), "");
        ::_exit(0);
    }
    // The child's step has begun writing once its journal is there.
    bool journalMade = ::access(journal.c_str(), F_OK) == 0;
    while (!journalMade) {
        struct pollfd p {watch, POLLIN, 0};
        if (::poll(&p, 1, EVENT_LIMIT_MS) <= 0)
            break;
        char events[4096];
        if (::read(watch, events, sizeof(events)) <= 0)
            break;
        journalMade = ::access(journal.c_str(), F_OK) == 0;
    }
    ::close(watch);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(journalMade);
    ASSERT_TRUE(WIFSIGNALED(status));
    reader.ExecuteUpdate("ROLLBACK;");
    reader.Close();

    TestSyncDB again;
    ASSERT_TRUE(again.openDB(dbPath(), ""));
    std::string versionStatus, notes;
    EXPECT_EQ(9, again.getVersionInfo(versionStatus, notes));
    EXPECT_TRUE(again.doQuickCheck());
    auto read = again.getFSSyncRecord("/u/a.txt");
    ASSERT_TRUE(read);
    EXPECT_EQ(STATE_IN_SECOND, read->getLocalModified());
    EXPECT_EQ(0, read->getLocalChanged());
    EXPECT_EQ(0, read->getLocalInode());
    EXPECT_EQ("integer", scalarText(again.raw(), "select typeof(LOCALINODE) from OBJECT;"));
}
