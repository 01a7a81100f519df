// Conflicts between a server version in the staging folder and the local
// file: the names of conflict copies (local time of the moment the copy is
// made), which older copies a new one replaces, one conflict entry per path,
// the conflict test table and the copy into place.
#include "ServerPassTestSupport.h"
#include "common/TextFiles.h"

#include "ErrorCodes.h"
#include "FSConflictName.h"

#include <Poco/DateTime.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <sys/stat.h>

using namespace Orvane::Sync;
using passtest::OTHER_TIME;
using passtest::RECORD_TIME;
using passtest::entriesOf;
using passtest::writeFileWithTime;
using testfiles::readText;

namespace {

// 2021-03-04 16:05:09 UTC: 17:05:09 in Berlin in winter time, 18:05:09 while
// summer time is in effect.
const Poco::Timestamp WINTER_NOW = Poco::DateTime(2021, 1, 15, 12, 0, 0).timestamp();
const Poco::Timestamp SUMMER_NOW = Poco::DateTime(2021, 7, 15, 12, 0, 0).timestamp();
const Poco::Timestamp STORED_TIME = Poco::DateTime(2020, 6, 1, 8, 0, 0).timestamp();

// Sets TZ for the test's lifetime.
class BerlinTime {
public:
    BerlinTime() {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        ::setenv("TZ", "Europe/Berlin", 1);
        ::tzset();
    }
    ~BerlinTime() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

class ConflictWorker : public passtest::PassWorker {
public:
    using PassWorker::PassWorker;
    std::vector<Orvane::DataSync::DataSyncRecordPtr>& sendList() { return m_fileSendList; }
};

class Conflict : public passtest::ServerPassFixture {
public:
    void SetUp() override {
        ServerPassFixture::SetUp();
        m_worker = std::make_unique<ConflictWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        m_worker->readSettings(settings, "Network", "", "");
        m_clock->set(WINTER_NOW);
    }

    // The server's record of "My Files/<name>" with size and time.
    FSSyncRecordPtr record(const std::string& name, std::int64_t size, const Poco::Timestamp& time) {
        return std::make_shared<FSSyncRecord>(Poco::UUIDGenerator::defaultGenerator().createRandom(), 1, name, "/alice",
                                              "/alice/" + name, size, time.utcTime(), "", "", "bob", "/alice",
                                              "My Files", "My Files/" + name);
    }
    void store(const FSSyncRecordPtr& r) { ASSERT_TRUE(m_db->FSSyncRecordAdd(r.get(), "")); }

    std::string folder() { return m_syncDir->path() + "/My Files"; }
    std::string local(const std::string& name) { return folder() + "/" + name; }
    std::string staging(const std::string& name) { return m_dataDir->path() + "/.cache/My Files/" + name; }

    // Marks hand-written copies of "My Files/<file>" as the engine marks
    // the copies it writes: their size and time as they are now.
    void markAsWritten(const std::string& file, const std::vector<std::string>& copies) {
        std::vector<ConflictCopyMark> marks;
        for (const std::string& name : copies) {
            struct stat st;
            ASSERT_EQ(0, ::lstat(local(name).c_str(), &st)) << name;
            ConflictCopyMark mark;
            mark.name = name;
            mark.size = st.st_size;
            mark.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            marks.push_back(mark);
        }
        m_db->setConfigValue(CONFLICT_COPIES_SECTION, "My Files/" + file, formatConflictCopyMarks(marks));
    }

    // Makes a conflict copy of a.txt holding text, from a server record of
    // that time.
    void conflictWith(const std::string& text, const Poco::Timestamp& time) {
        writeFileWithTime(staging("a.txt"), text, OTHER_TIME);
        FSSyncRecordPtr r = record("a.txt", static_cast<std::int64_t>(text.size()), time);
        ASSERT_TRUE(m_worker->copyToConflictFile(r, local("a.txt")));
    }

    FSActivityList conflicts() {
        FSActivityList list;
        m_db->activityCollectionGet(list, FSActivity::TYPE_CONFLICT);
        return list;
    }

    std::unique_ptr<ConflictWorker> m_worker;
};

TEST(ConflictName, ExamplesUnderBerlinTimeInWinterAndSummer) {
    BerlinTime berlin;
    EXPECT_EQ("2021-03-04 17-05-09", conflictStamp(RECORD_TIME.utcTime(), WINTER_NOW));
    EXPECT_EQ("2021-03-04 18-05-09", conflictStamp(RECORD_TIME.utcTime(), SUMMER_NOW));

    const std::string stamp = "2021-03-04 17-05-09";
    struct Case {
        std::string file;
        std::string marker;
        std::string copy;
    };
    const std::vector<Case> cases = {
        {"report.final.docx", CONFLICT_MARKER, "report.final(Conflict_2021-03-04 17-05-09).docx"},
        {"Makefile", CONFLICT_MARKER, "Makefile(Conflict_2021-03-04 17-05-09)"},
        {"notes.", CONFLICT_MARKER, "notes(Conflict_2021-03-04 17-05-09)"},
        {".profile", CONFLICT_MARKER, "(Conflict_2021-03-04 17-05-09).profile"},
        {"a.txt", CONFLICT_MARKER_READONLY, "a(Conflict_Read-Only_2021-03-04 17-05-09).txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.copy, conflictCopyName(c.file, c.marker, stamp)) << c.file;
}

TEST_F(Conflict, NewCopyReplacesOlderCopiesOfTheFileOnly) {
    BerlinTime berlin;
    writeFileWithTime(local("a.txt"), "mine", OTHER_TIME);
    const std::vector<std::string> others = {"a(Conflict_2020-01-01 10-00-00).doc", "b(Conflict_2020-01-01 10-00-00).txt",
                                             "ba(Conflict_2020-01-01 10-00-00).txt", "a.txt"};
    for (const char* name : {"a(Conflict_2020-01-01 10-00-00).txt", "a(Conflict_Read-Only_2020-01-01 10-00-00).txt"})
        writeFileWithTime(local(name), "old", OTHER_TIME);
    for (const std::string& name : others)
        if (name != "a.txt")
            writeFileWithTime(local(name), "other", OTHER_TIME);
    std::vector<std::string> all = others;
    all.push_back("a(Conflict_2020-01-01 10-00-00).txt");
    all.push_back("a(Conflict_Read-Only_2020-01-01 10-00-00).txt");
    markAsWritten("a.txt", all);
    writeFileWithTime(staging("a.txt"), "theirs", OTHER_TIME);

    FSSyncRecordPtr r = record("a.txt", 6, RECORD_TIME);
    ASSERT_TRUE(m_worker->copyToConflictFile(r, local("a.txt")));

    std::vector<std::string> expected = others;
    expected.push_back("a(Conflict_2021-03-04 17-05-09).txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, entriesOf(folder()));
    EXPECT_EQ("theirs", readText(local("a(Conflict_2021-03-04 17-05-09).txt")));
    EXPECT_EQ(RECORD_TIME.epochTime(), Poco::File(local("a(Conflict_2021-03-04 17-05-09).txt")).getLastModified().epochTime());
    EXPECT_EQ("mine", readText(local("a.txt")));
    EXPECT_FALSE(Poco::File(staging("a.txt")).exists());
    ASSERT_EQ(1u, conflicts().size());
    EXPECT_EQ("File Conflict found My Files/a.txt (6 B) double-click to resolve conflict", conflicts()[0]->getMessage());
}

TEST_F(Conflict, ReadOnlyFileCopyReplacesReadOnlyAndNamedCopies) {
    BerlinTime berlin;
    m_clock->set(SUMMER_NOW);
    writeFileWithTime(local("a.txt"), "mine", OTHER_TIME);
    ASSERT_EQ(0, ::chmod(local("a.txt").c_str(), 0444));
    const std::vector<std::string> older = {"a(Conflict_Read-Only_2020-01-01 10-00-00).txt",
                                            "a(Conflict_bob_2020-01-01 10-00-00).txt",
                                            "a(Conflict_alice_2020-01-01 10-00-00).txt",
                                            "a(Conflict_2020-01-01 10-00-00).txt"};
    for (const std::string& name : older)
        writeFileWithTime(local(name), "old", OTHER_TIME);
    markAsWritten("a.txt", older);
    writeFileWithTime(staging("a.txt"), "theirs", OTHER_TIME);

    FSSyncRecordPtr r = record("a.txt", 6, RECORD_TIME);
    ASSERT_TRUE(m_worker->copyToConflictFile(r, local("a.txt")));
    const std::vector<std::string> expected = {"a(Conflict_2020-01-01 10-00-00).txt",
                                               "a(Conflict_Read-Only_2021-03-04 18-05-09).txt", "a.txt"};
    EXPECT_EQ(expected, entriesOf(folder()));
}

// An earlier copy of the file goes with the next conflict only while it is
// as the engine wrote it: one the user changed holds what exists only here
// (copies are never sent) and stays, and the new copy never takes its name.
TEST_F(Conflict, AnEarlierCopyGoesOnlyWhileAsTheEngineWroteIt) {
    BerlinTime berlin;
    const std::string first = "a(Conflict_2021-03-04 17-05-09).txt";
    const Poco::Timestamp later = RECORD_TIME + 3600 * Poco::Timestamp::resolution();
    struct Case {
        std::string what;
        std::function<void(Conflict&)> change; // of the first copy
        Poco::Timestamp secondTime;            // the second server version's
        std::vector<std::string> names;        // in the folder afterwards
        std::string firstText;                 // of the first copy, when kept
    };
    const auto append = [first](Conflict& t) {
        Poco::FileOutputStream out(t.local(first), std::ios::app);
        out << " and my note";
    };
    const std::vector<Case> cases = {
        {"untouched", [](Conflict&) {}, later, {"a(Conflict_2021-03-04 18-05-09).txt", "a.txt"}, ""},
        {"untouched, the new copy of the same second", [](Conflict&) {}, RECORD_TIME, {first, "a.txt"}, ""},
        {"edited", append, later, {first, "a(Conflict_2021-03-04 18-05-09).txt", "a.txt"}, "theirs and my note"},
        {"edited, the new copy of the same second", append, RECORD_TIME,
         {first, "a(Conflict_2021-03-04 17-05-09-2).txt", "a.txt"}, "theirs and my note"},
        {"rewritten with the same size",
         [first](Conflict& t) { writeFileWithTime(t.local(first), "THEIRS", RECORD_TIME + Poco::Timestamp::resolution()); }, later,
         {first, "a(Conflict_2021-03-04 18-05-09).txt", "a.txt"}, "THEIRS"},
        {"a copy the engine did not mark",
         [](Conflict& t) { t.markAsWritten("a.txt", {}); }, later,
         {first, "a(Conflict_2021-03-04 18-05-09).txt", "a.txt"}, "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        writeFileWithTime(local("a.txt"), "mine", OTHER_TIME);
        conflictWith("theirs", RECORD_TIME);
        ASSERT_EQ((std::vector<std::string>{first, "a.txt"}), entriesOf(folder()));
        c.change(*this);

        conflictWith("theirs, later", c.secondTime);
        EXPECT_EQ(c.names, entriesOf(folder()));
        if (!c.firstText.empty()) {
            EXPECT_EQ(c.firstText, readText(local(first)));
        }
        std::vector<std::string> latest;
        for (const std::string& name : c.names) {
            if (name != "a.txt" && readText(local(name)) == "theirs, later")
                latest.push_back(name);
        }
        EXPECT_EQ(1u, latest.size());
        EXPECT_EQ("mine", readText(local("a.txt")));
    }
}

// What the engine marked of its copies lives in the sync database: a
// restarted worker still tells a copy the user changed from its own, and a
// changed copy never becomes the engine's again.
TEST_F(Conflict, CopyMarksOutliveTheWorker) {
    BerlinTime berlin;
    writeFileWithTime(local("a.txt"), "mine", OTHER_TIME);
    const std::string edited = "a(Conflict_2021-03-04 17-05-09).txt";
    const std::string second = "a(Conflict_2021-03-04 18-05-09).txt";
    conflictWith("theirs", RECORD_TIME);
    writeFileWithTime(local(edited), "my note", OTHER_TIME);
    conflictWith("second", RECORD_TIME + 3600 * Poco::Timestamp::resolution());
    ASSERT_EQ((std::vector<std::string>{edited, second, "a.txt"}), entriesOf(folder()));

    m_worker = std::make_unique<ConflictWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
    m_worker->readSettings(settings, "Network", "", "");
    // The edited copy is given back its marked size and time.
    writeFileWithTime(local(edited), "theirs", RECORD_TIME);
    conflictWith("third", RECORD_TIME + 7200 * Poco::Timestamp::resolution());
    EXPECT_EQ((std::vector<std::string>{edited, "a(Conflict_2021-03-04 19-05-09).txt", "a.txt"}), entriesOf(folder()));
    EXPECT_EQ("theirs", readText(local(edited)));
}

TEST(ConflictCopyMarks, TextRoundTripAndLinesThatDoNotRead) {
    const std::vector<ConflictCopyMark> marks = {{"a(Conflict_2021-03-04 17-05-09).txt", 6, 1614873909000000000},
                                                 {"b c (Conflict_x)", 0, -5},
                                                 {"line\nbreak(Conflict_x)", 1, 1}};
    const std::vector<ConflictCopyMark> read = parseConflictCopyMarks(formatConflictCopyMarks(marks));
    ASSERT_EQ(2u, read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(marks[i].name, read[i].name);
        EXPECT_EQ(marks[i].size, read[i].size);
        EXPECT_EQ(marks[i].modifiedNs, read[i].modifiedNs);
    }
    EXPECT_TRUE(parseConflictCopyMarks("6 x a.txt\n6 1\nx 1 a.txt\n6 1 \n").empty());
}

TEST_F(Conflict, APathKeepsOneConflictEntry) {
    writeFileWithTime(local("a.txt"), "mine", OTHER_TIME);
    FSSyncRecordPtr r = record("a.txt", 6, RECORD_TIME);
    for (int i = 0; i < 2; ++i) {
        writeFileWithTime(staging("a.txt"), "theirs", OTHER_TIME);
        ASSERT_TRUE(m_worker->copyToConflictFile(r, local("a.txt")));
    }
    ASSERT_EQ(1u, conflicts().size());
    const std::string message = conflicts()[0]->getMessage();

    EXPECT_TRUE(m_worker->doesConflictFileExist(r, local("a.txt"), true));
    ASSERT_EQ(1u, conflicts().size());
    EXPECT_EQ(message, conflicts()[0]->getMessage());

    EXPECT_TRUE(m_worker->doesConflictFileExist(r, local("a.txt"), false));
    ASSERT_EQ(1u, conflicts().size());
    EXPECT_EQ("a.txt", conflicts()[0]->getMessage());

    FSSyncRecordPtr other = record("b.txt", 6, RECORD_TIME);
    EXPECT_FALSE(m_worker->doesConflictFileExist(other, local("b.txt"), false));
}

TEST_F(Conflict, IsConflictedFileTable) {
    struct Case {
        std::string what;
        std::function<void(Conflict&, const FSSyncRecordPtr&)> setUp;
        bool conflicted;
        bool sameContent;
    };
    // The delta record: 6 bytes at RECORD_TIME. The stored record, where
    // there is one: 4 bytes at STORED_TIME.
    const auto storedFour = [](Conflict& t, const FSSyncRecordPtr& r) {
        FSSyncRecordPtr s = t.record("a.txt", 4, STORED_TIME);
        s->setId(r->getId());
        t.store(s);
    };
    const std::vector<Case> cases = {
        {"missing", [](Conflict&, const FSSyncRecordPtr&) {}, false, false},
        {"other letter case (another file here)",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             storedFour(t, r);
             writeFileWithTime(t.local("A.txt"), "mine", STORED_TIME);
         },
         false, false},
        {"queued to send with the record's size and time",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             storedFour(t, r);
             writeFileWithTime(t.local("a.txt"), "edited", RECORD_TIME);
             t.m_worker->sendList().push_back(t.record("a.txt", 6, RECORD_TIME));
         },
         true, false},
        // Size and time stand for the server's bytes only on a file that
        // is unchanged since its stored record; otherwise the fetched copy
        // decides, byte for byte.
        {"the record's size and time, unchanged since stored, nothing fetched",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             FSSyncRecordPtr s = t.record("a.txt", 6, RECORD_TIME);
             s->setId(r->getId());
             t.store(s);
             writeFileWithTime(t.local("a.txt"), "theirs", RECORD_TIME);
         },
         true, true},
        {"the record's size and time, changed since stored, nothing fetched",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             storedFour(t, r);
             writeFileWithTime(t.local("a.txt"), "edited", RECORD_TIME);
         },
         true, false},
        {"unchanged since stored, the fetched copy has other bytes of the same size and time",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             FSSyncRecordPtr s = t.record("a.txt", 6, RECORD_TIME);
             s->setId(r->getId());
             t.store(s);
             writeFileWithTime(t.local("a.txt"), "before", RECORD_TIME);
             writeFileWithTime(t.staging("a.txt"), "theirs", RECORD_TIME);
         },
         false, false},
        {"queued to send, the fetched copy has other bytes of the same size and time",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             FSSyncRecordPtr s = t.record("a.txt", 6, RECORD_TIME);
             s->setId(r->getId());
             t.store(s);
             writeFileWithTime(t.local("a.txt"), "edited", RECORD_TIME);
             writeFileWithTime(t.staging("a.txt"), "theirs", RECORD_TIME);
             t.m_worker->sendList().push_back(t.record("a.txt", 6, RECORD_TIME));
         },
         true, false},
        {"changed since stored, the fetched copy's bytes, queued to send",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             storedFour(t, r);
             writeFileWithTime(t.local("a.txt"), "theirs", OTHER_TIME);
             writeFileWithTime(t.staging("a.txt"), "theirs", RECORD_TIME);
             t.m_worker->sendList().push_back(t.record("a.txt", 6, OTHER_TIME));
         },
         true, true},
        {"unchanged since the last sync",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             storedFour(t, r);
             writeFileWithTime(t.local("a.txt"), "mine", STORED_TIME);
         },
         false, false},
        {"same size, time other than stored",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             storedFour(t, r);
             writeFileWithTime(t.local("a.txt"), "MINE", OTHER_TIME);
         },
         true, false},
        {"not in the database",
         [](Conflict& t, const FSSyncRecordPtr&) { writeFileWithTime(t.local("a.txt"), "mine", STORED_TIME); }, true,
         false},
        {"read-only",
         [&](Conflict& t, const FSSyncRecordPtr& r) {
             storedFour(t, r);
             writeFileWithTime(t.local("a.txt"), "mine", STORED_TIME);
             ASSERT_EQ(0, ::chmod(t.local("a.txt").c_str(), 0444));
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        FSSyncRecordPtr r = record("a.txt", 6, RECORD_TIME);
        c.setUp(*this, r);
        bool sameContent = false;
        EXPECT_EQ(c.conflicted, m_worker->isConflictedFile(r, local("a.txt"), sameContent));
        EXPECT_EQ(c.sameContent, sameContent);
    }
}

TEST_F(Conflict, CopyToFileReplacesTheLocalFileWhole) {
    writeFileWithTime(local("a.txt"), "mine", STORED_TIME);
    writeFileWithTime(staging("a.txt"), "theirs", OTHER_TIME);
    FSSyncRecordPtr r = record("a.txt", 6, RECORD_TIME);
    ASSERT_TRUE(m_worker->copyToFile(r, local("a.txt"), true));
    EXPECT_EQ("theirs", readText(local("a.txt")));
    EXPECT_EQ(RECORD_TIME.epochTime(), Poco::File(local("a.txt")).getLastModified().epochTime());
    EXPECT_FALSE(Poco::File(staging("a.txt")).exists());
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, entriesOf(folder()));
    FSActivityList downloads;
    m_db->activityCollectionGet(downloads, FSActivity::TYPE_DOWNLOAD);
    ASSERT_EQ(1u, downloads.size());
    EXPECT_EQ("a.txt (6 B)", downloads[0]->getMessage());
}

TEST_F(Conflict, CopyToFileWithoutItsStagingFileFailsAndKeepsTheLocalFile) {
    writeFileWithTime(local("a.txt"), "mine", STORED_TIME);
    FSSyncRecordPtr r = record("a.txt", 6, RECORD_TIME);
    EXPECT_FALSE(m_worker->copyToFile(r, local("a.txt"), true));
    EXPECT_EQ("mine", readText(local("a.txt")));
    EXPECT_EQ(STORED_TIME.epochTime(), Poco::File(local("a.txt")).getLastModified().epochTime());
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, entriesOf(folder()));
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ(0u, errors()[0]->getMessage().find(FailedCopyFileErrorCode().getCode())) << errors()[0]->getMessage();
}

} // namespace
