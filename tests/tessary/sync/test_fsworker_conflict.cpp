// Conflicts between a server version in the staging folder and the local
// file: the names of conflict copies (local time of the moment the copy is
// made), which older copies a new one replaces, one conflict entry per path,
// the conflict test table and the copy into place.
#include "ServerPassTestSupport.h"
#include "common/EventLimit.h"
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
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t changeTimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return nanoseconds(st.st_ctim);
}

// Waits until a file written now gets a change time later than afterNs
// (the kernel's clock for it moves in steps of a few milliseconds), writing
// the probe file beside the test's other files to see it.
void waitForALaterChangeTime(const std::string& probe, std::int64_t afterNs) {
    const auto limit = std::chrono::steady_clock::now() + EVENT_LIMIT;
    do {
        writeFileWithTime(probe, "probe", OTHER_TIME);
        if (changeTimeOf(probe) > afterNs)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < limit);
    FAIL() << "the change time never moved past " << afterNs;
}

// What "cp -p" does to a file that is there already: other bytes written
// into the same file (the same inode), its times then put back.
void rewriteInPlaceKeepingTimes(const std::string& path, const std::string& text) {
    struct stat st {};
    ASSERT_EQ(0, ::lstat(path.c_str(), &st));
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(0, ::futimens(fd, times));
    ::close(fd);
}

// Another file put in the place of path, with its size and times.
void replaceKeepingTimes(const std::string& path, const std::string& text) {
    struct stat st {};
    ASSERT_EQ(0, ::lstat(path.c_str(), &st));
    const std::string other = path + ".new";
    writeFileWithTime(other, text, OTHER_TIME);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, other.c_str(), times, 0));
    ASSERT_EQ(0, ::rename(other.c_str(), path.c_str()));
}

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
    // the copies it writes: their state as it is now.
    void markAsWritten(const std::string& file, const std::vector<std::string>& copies) {
        std::vector<ConflictCopyMark> marks;
        for (const std::string& name : copies) {
            struct stat st;
            ASSERT_EQ(0, ::lstat(local(name).c_str(), &st)) << name;
            ConflictCopyMark mark;
            mark.name = name;
            mark.size = st.st_size;
            mark.modifiedNs = nanoseconds(st.st_mtim);
            mark.changedNs = nanoseconds(st.st_ctim);
            mark.inode = st.st_ino;
            mark.complete = true;
            marks.push_back(mark);
        }
        m_db->setConfigValue(CONFLICT_COPIES_SECTION, "My Files/" + file, formatConflictCopyMarks(marks));
    }

    // Makes a conflict copy of a.txt holding text, from a server record of
    // that time.
    void conflictWith(const std::string& text, const Poco::Timestamp& time) { conflictOf("a.txt", text, time); }
    void conflictOf(const std::string& name, const std::string& text, const Poco::Timestamp& time) {
        writeFileWithTime(staging(name), text, OTHER_TIME);
        FSSyncRecordPtr r = record(name, static_cast<std::int64_t>(text.size()), time);
        ASSERT_TRUE(m_worker->copyToConflictFile(r, local(name)));
    }

    // The names of the marks stored for "My Files/<file>".
    std::vector<std::string> markedNames(const std::string& file) {
        std::vector<std::string> names;
        for (const ConflictCopyMark& mark :
             parseConflictCopyMarks(m_db->getConfigValue(CONFLICT_COPIES_SECTION, "My Files/" + file, "")))
            names.push_back(mark.name);
        return names;
    }

    // Marks a copy of "My Files/<file>" in the older text form of marks:
    // its size and modification time only.
    void markInTheOlderForm(const std::string& file, const std::string& copy) {
        struct stat st {};
        ASSERT_EQ(0, ::lstat(local(copy).c_str(), &st)) << copy;
        m_db->setConfigValue(CONFLICT_COPIES_SECTION, "My Files/" + file,
                             std::to_string(st.st_size) + " " + std::to_string(nanoseconds(st.st_mtim)) + " " + copy +
                                 "\n");
    }

    // A file the test writes to move the clock of change times on.
    std::string probe() { return m_dataDir->file("probe"); }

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
        {"dot.ends.", CONFLICT_MARKER, "dot.ends(Conflict_2021-03-04 17-05-09)"},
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
        // The change time and inode tell these from the engine's copy.
        {"rewritten in place with other bytes of its size, its times put back (cp -p)",
         [first](Conflict& t) {
             waitForALaterChangeTime(t.probe(), changeTimeOf(t.local(first)));
             rewriteInPlaceKeepingTimes(t.local(first), "THEIRS");
         },
         later, {first, "a(Conflict_2021-03-04 18-05-09).txt", "a.txt"}, "THEIRS"},
        {"replaced by another file of its size and times",
         [first](Conflict& t) { replaceKeepingTimes(t.local(first), "THEIRS"); }, later,
         {first, "a(Conflict_2021-03-04 18-05-09).txt", "a.txt"}, "THEIRS"},
        {"marked in the older form, without change time and inode",
         [first](Conflict& t) { t.markInTheOlderForm("a.txt", first); }, later,
         {first, "a(Conflict_2021-03-04 18-05-09).txt", "a.txt"}, "theirs"},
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
    const std::vector<ConflictCopyMark> marks = {
        {"a(Conflict_2021-03-04 17-05-09).txt", 6, 1614873909000000000, 1614873909123456789, 18446744073709551615ULL,
         true},
        {"b c (Conflict_x)", 0, -5, 7, 12, true},
        {"line\nbreak(Conflict_x)", 1, 1, 1, 1, true},
        {"incomplete(Conflict_x)", 1, 1, 0, 0, false}};
    const std::vector<ConflictCopyMark> read = parseConflictCopyMarks(formatConflictCopyMarks(marks));
    ASSERT_EQ(2u, read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(marks[i].name, read[i].name);
        EXPECT_EQ(marks[i].size, read[i].size);
        EXPECT_EQ(marks[i].modifiedNs, read[i].modifiedNs);
        EXPECT_EQ(marks[i].changedNs, read[i].changedNs);
        EXPECT_EQ(marks[i].inode, read[i].inode);
        EXPECT_TRUE(read[i].complete);
    }
    EXPECT_TRUE(parseConflictCopyMarks("6 x a.txt\n6 1\nx 1 a.txt\n6 1 \nc 6 1 2 a.txt\nc 6 1 2 -3 a.txt\n"
                                       "c 6 1 2 3 \nc 6 1 x 3 a.txt\n")
                    .empty());
    // A mark of the older form, without change time and inode, still
    // reads: as incomplete, so its copy is never taken for the engine's.
    const std::vector<ConflictCopyMark> older = parseConflictCopyMarks("6 1614873909000000000 a b(Conflict_x).txt\n");
    ASSERT_EQ(1u, older.size());
    EXPECT_EQ("a b(Conflict_x).txt", older[0].name);
    EXPECT_EQ(6, older[0].size);
    EXPECT_EQ(1614873909000000000, older[0].modifiedNs);
    EXPECT_FALSE(older[0].complete);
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

// A name ending in "." has the base before that dot, which holds dots of
// its own: its copies are still told from those of other files.
TEST(ConflictName, CopiesAreRecognisedWhateverDotsTheBaseHolds) {
    struct Case {
        std::string file;
        std::string entry;
        bool copy;
    };
    const std::vector<Case> cases = {
        {"dot.ends.", "dot.ends(Conflict_2021-03-04 17-05-09)", true},
        {"dot.ends.", "dot.ends(Conflict_Read-Only_2021-03-04 17-05-09)", true},
        {"dot.ends.", "dot.ends(Conflict_2021-03-04 17-05-09-2)", true},
        {"dot.ends.", "dot(Conflict_2021-03-04 17-05-09).ends", false},
        {"dot.ends.", "dot.ends(Conflict_2021-03-04 17-05-09).txt", false},
        {"dot.ends", "dot(Conflict_2021-03-04 17-05-09).ends", true},
        {"dot.ends", "dot.ends(Conflict_2021-03-04 17-05-09)", false},
        {"dot", "dot.ends(Conflict_2021-03-04 17-05-09)", false},
        {"Makefile", "Makefile(Conflict_2021-03-04 17-05-09)", true},
        {"Makefile", "Makefile(Conflict_2021-03-04 17-05-09).txt", false},
        {"a.txt", "a(Conflict_2021-03-04 17-05-09).doc", false},
        {"a.txt", "ba(Conflict_2021-03-04 17-05-09).txt", false},
    };
    for (const Case& c : cases) {
        std::string base;
        std::string extension;
        conflictNameParts(c.file, base, extension);
        EXPECT_EQ(c.copy, isConflictCopyOf(c.entry, {base + CONFLICT_MARKER}, extension)) << c.file << " / " << c.entry;
    }
}

// A name too long for the marker: the copy's base is cut, by whole UTF-8
// characters, so that every copy of the file fits in a name (at most 255
// bytes) and is found again as the file's.
TEST(ConflictName, ALongNameIsCutByWholeCharactersToFit) {
    std::string accented; // 2 bytes a character
    for (int i = 0; i < 118; ++i)
        accented += "\xC3\xA9";
    std::string wide; // 3 bytes a character
    for (int i = 0; i < 80; ++i)
        wide += "\xE2\x82\xAC";
    const std::vector<std::string> files = {
        accented + ".txt",                 // 240 bytes
        std::string(230, 'x') + ".txt",    // 234 bytes
        "a" + wide + "\xC3\xA9" + "b",      // 244 bytes, no extension
        "a." + std::string(240, 'e'),      // an extension too long for any copy name
        std::string(255, 'n'),             // the longest name there is
    };
    const std::string stamp = "2021-03-04 17-05-09";
    for (const std::string& file : files) {
        SCOPED_TRACE(std::to_string(file.size()) + " bytes: " + file.substr(0, 12));
        std::string base;
        std::string extension;
        conflictNameParts(file, base, extension);
        ASSERT_FALSE(base.empty());
        EXPECT_EQ(0u, file.compare(0, base.size(), base)) << "the base begins the name";
        ASSERT_LT(base.size(), file.size());
        EXPECT_NE(0x80, static_cast<unsigned char>(file[base.size()]) & 0xC0) << "cut inside a character";
        for (const std::string& marker : {CONFLICT_MARKER, CONFLICT_MARKER_READONLY}) {
            for (const std::string& s : {stamp, stamp + "-2", stamp + "-100"}) {
                const std::string copy = conflictCopyName(file, marker, s);
                EXPECT_LE(copy.size(), MAX_NAME_BYTES) << copy;
                EXPECT_EQ(base + marker + s + ")" + (extension.empty() ? "" : "." + extension), copy);
                EXPECT_TRUE(isConflictCopyOf(copy, {base + CONFLICT_MARKER}, extension)) << copy;
            }
        }
    }
    // A name with room for the longest copy name keeps its whole base.
    const std::string fits = std::string(255 - 44 - 4, 'f') + ".txt";
    EXPECT_EQ(fits.substr(0, fits.size() - 4) + "(Conflict_Read-Only_" + stamp + "-100).txt",
              conflictCopyName(fits, CONFLICT_MARKER_READONLY, stamp + "-100"));
}

// The names the rules above left without a copy, or with copies never
// found again, conflicting twice: each time one copy of the server's
// version, the earlier one gone, the local file untouched.
TEST_F(Conflict, EveryNameGetsItsCopyAndItsEarlierCopyGoes) {
    BerlinTime berlin;
    std::string accented;
    for (int i = 0; i < 118; ++i)
        accented += "\xC3\xA9";
    const std::vector<std::string> names = {"dot.ends.", accented + ".txt", std::string(230, 'x') + ".txt",
                                            std::string(255, 'n')};
    const Poco::Timestamp later = RECORD_TIME + 3600 * Poco::Timestamp::resolution();
    for (const std::string& name : names) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes: " + name.substr(0, 12));
        TearDown();
        SetUp();
        writeFileWithTime(local(name), "mine", OTHER_TIME);
        conflictOf(name, "theirs", RECORD_TIME);
        conflictOf(name, "theirs, later", later);

        const std::vector<std::string> found = entriesOf(folder());
        ASSERT_EQ(2u, found.size());
        const std::string copy = found[0] == name ? found[1] : found[0];
        EXPECT_NE(std::string::npos, copy.find("(Conflict_2021-03-04 18-05-09)")) << copy;
        EXPECT_LE(copy.size(), MAX_NAME_BYTES);
        EXPECT_EQ("theirs, later", readText(local(copy)));
        EXPECT_EQ("mine", readText(local(name)));
        EXPECT_EQ(std::vector<std::string>{copy}, markedNames(name));
        FSSyncRecordPtr r = record(name, 4, RECORD_TIME);
        EXPECT_TRUE(m_worker->doesConflictFileExist(r, local(name), true)) << "the file waits while its copy is there";
        EXPECT_TRUE(errors().empty());
    }
}

// A file of a copy's name that the sync knows (it came from the server or
// went up) is never removed as an earlier copy, even with the very state
// the engine marked; its mark goes.
TEST_F(Conflict, ASyncedFileOfACopysNameStays) {
    BerlinTime berlin;
    const std::string first = "a(Conflict_2021-03-04 17-05-09).txt";
    const std::string second = "a(Conflict_2021-03-04 18-05-09).txt";
    writeFileWithTime(local("a.txt"), "mine", OTHER_TIME);
    conflictWith("theirs", RECORD_TIME);
    ASSERT_EQ(std::vector<std::string>{first}, markedNames("a.txt"));
    store(record(first, 6, RECORD_TIME));

    conflictWith("theirs, later", RECORD_TIME + 3600 * Poco::Timestamp::resolution());
    EXPECT_EQ((std::vector<std::string>{first, second, "a.txt"}), entriesOf(folder()));
    EXPECT_EQ("theirs", readText(local(first)));
    EXPECT_EQ(std::vector<std::string>{second}, markedNames("a.txt"));
}

// A server file that came down under the name of a copy the user had
// removed, with that copy's size and time: kept at the next conflict, and
// nothing is deleted on the server.
TEST_F(Conflict, AServerFileOfACopysNameSizeAndTimeStays) {
    BerlinTime berlin;
    const std::string first = "a(Conflict_2021-03-04 17-05-09).txt";
    ASSERT_TRUE(m_worker->signIn());
    writeFileWithTime(local("a.txt"), "mine", OTHER_TIME);
    conflictWith("theirs", RECORD_TIME);
    ASSERT_TRUE(Poco::File(local(first)).exists());
    ASSERT_EQ(0, ::unlink(local(first).c_str()));

    server().writeFile("/alice/" + first, "THEIRS");
    Poco::File(server().storePath("/alice/" + first)).setLastModified(RECORD_TIME);
    model().reconcile("alice");
    ASSERT_TRUE(m_worker->doSyncFromServer());
    ASSERT_EQ("THEIRS", readText(local(first))) << "the server's file came down";
    ASSERT_EQ(RECORD_TIME.epochTime(), Poco::File(local(first)).getLastModified().epochTime());

    server().clearJournal();
    conflictWith("theirs, later", RECORD_TIME + 3600 * Poco::Timestamp::resolution());
    EXPECT_EQ("THEIRS", readText(local(first)));
    EXPECT_EQ((std::vector<std::string>{first, "a(Conflict_2021-03-04 18-05-09).txt", "a.txt"}), entriesOf(folder()));
    ASSERT_TRUE(m_worker->doSyncFromServer());
    EXPECT_EQ("THEIRS", readText(local(first)));
    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    EXPECT_TRUE(Poco::File(server().storePath("/alice/" + first)).exists());
}

// The marks of a file's copies go once every copy of it is gone (seen when
// the file is next sent); the quiet test writes nothing. Alone and within a
// send step, which reads the marks once.
TEST_F(Conflict, TheMarksGoWithTheCopies) {
    for (const bool inSendStep : {false, true}) {
        SCOPED_TRACE(inSendStep ? "in a send step" : "alone");
        const std::string name = inSendStep ? "b.txt" : "a.txt";
        writeFileWithTime(local(name), "mine", OTHER_TIME);
        conflictOf(name, "theirs", RECORD_TIME);
        ASSERT_EQ(1u, markedNames(name).size());
        std::unique_ptr<FSWorker::MarkedCopiesScope> step;
        if (inSendStep)
            step = std::make_unique<FSWorker::MarkedCopiesScope>(*m_worker);
        FSSyncRecordPtr r = record(name, 4, RECORD_TIME);
        ASSERT_TRUE(m_worker->doesConflictFileExist(r, local(name), false));
        EXPECT_EQ(1u, markedNames(name).size()) << "a copy is there";

        ASSERT_EQ(0, ::unlink(local(markedNames(name)[0]).c_str()));
        EXPECT_FALSE(m_worker->doesConflictFileExist(r, local(name), true));
        EXPECT_EQ(1u, markedNames(name).size());
        EXPECT_FALSE(m_worker->doesConflictFileExist(r, local(name), false));
        EXPECT_TRUE(markedNames(name).empty());
        EXPECT_FALSE(m_db->doesConfigExist(CONFLICT_COPIES_SECTION, "My Files/" + name));
        EXPECT_FALSE(m_worker->doesConflictFileExist(r, local(name), false));
    }
}

// A folder on the shared-memory file system, removed with what it holds.
class ConflictShmDir {
public:
    ConflictShmDir() {
        char pattern[] = "/dev/shm/conflicttest-XXXXXX";
        if (::mkdtemp(pattern))
            m_path = pattern;
    }
    ~ConflictShmDir() {
        if (!m_path.empty())
            greedyRecursiveWipe(m_path);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The process is killed while it writes a conflict copy beside the file
// (the staging folder on another file system, so the copy is written, not
// renamed): the local file and the fetched version are whole, and the
// unfinished copy does not stay when the copy is made at the restart,
// whether the server's version is still the same or a later one.
TEST_F(Conflict, AProcessKilledWhileWritingACopyLosesNothing) {
    BerlinTime berlin;
    ConflictShmDir shm;
    struct stat shmStat {};
    struct stat syncStat {};
    if (shm.path().empty() || ::stat(shm.path().c_str(), &shmStat) != 0 ||
        ::stat(m_syncDir->path().c_str(), &syncStat) != 0 || shmStat.st_dev == syncStat.st_dev)
        GTEST_SKIP() << "no second file system beside the temporary folder";
    const std::string stagingFile = shm.path() + "/.cache/My Files/a.txt";
    std::string theirs;
    while (theirs.size() < 4 * 1024 * 1024)
        theirs += "server version line " + std::to_string(theirs.size()) + "\n";
    const Poco::Timestamp later = RECORD_TIME + 3600 * Poco::Timestamp::resolution();
    struct Case {
        const char* what;
        Poco::Timestamp restartTime; // of the server's version at the restart
        std::string copy;
    };
    const std::vector<Case> cases = {
        {"the same server version", RECORD_TIME, "a(Conflict_2021-03-04 17-05-09).txt"},
        {"a later server version", later, "a(Conflict_2021-03-04 18-05-09).txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        greedyRecursiveWipe(shm.path() + "/.cache");
        writeFileWithTime(local("a.txt"), "mine", OTHER_TIME);
        writeFileWithTime(stagingFile, theirs, OTHER_TIME);
        const std::string db = m_dataDir->file("syncclient.db");

        const pid_t child = ::fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            // The child's own database connection and worker; writing a file
            // past 1 MiB ends it with SIGKILL, half way through the copy.
            auto ownDB = std::make_shared<FSSyncDB>();
            if (!ownDB->openDB(db, ""))
                ::_exit(2);
            ConflictWorker worker(m_syncDir->path(), shm.path(), ownDB, false, m_clock);
            worker.readSettings(settings, "Network", "", "");
            ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
            const struct rlimit limit = {1024 * 1024, 1024 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(3);
            FSSyncRecordPtr r = record("a.txt", static_cast<std::int64_t>(theirs.size()), RECORD_TIME);
            worker.copyToConflictFile(r, local("a.txt"));
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        EXPECT_EQ("mine", readText(local("a.txt")));
        EXPECT_EQ(theirs, readText(stagingFile)) << "the fetched version is whole";
        const std::vector<std::string> killed = entriesOf(folder());
        ASSERT_EQ(2u, killed.size());
        EXPECT_EQ("a(Conflict_2021-03-04 17-05-09).txt.tmp.part", killed[0]) << "killed in the middle of the copy";

        // The restart: the pass makes the copy again.
        ConflictWorker restarted(m_syncDir->path(), shm.path(), m_db, false, m_clock);
        restarted.readSettings(settings, "Network", "", "");
        FSSyncRecordPtr r = record("a.txt", static_cast<std::int64_t>(theirs.size()), c.restartTime);
        ASSERT_TRUE(restarted.copyToConflictFile(r, local("a.txt")));
        EXPECT_EQ((std::vector<std::string>{c.copy, "a.txt"}), entriesOf(folder()));
        EXPECT_EQ(theirs, readText(local(c.copy)));
        EXPECT_EQ("mine", readText(local("a.txt")));
        EXPECT_FALSE(Poco::File(stagingFile).exists());
    }
}

} // namespace
