// Only a change of content is an edit, also where the modification time
// moved: against the test server with the real worker's cycles, a touched
// file that holds the bytes its record's SHA-256 stands for is not sent,
// and its new state is recorded so that the next scan does not read it
// again; a same-size edit is sent whatever its time says, also one whose
// CRC-32 is the old bytes' own. A database of the version that kept the
// CRC-32 alone opens and sends its touched files as before, until a file
// is placed or sent again.
#include "LocalPassTestSupport.h"

#include "LogCapture.h"
#include "UtilPath.h"

#include <Poco/Checksum.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

using namespace Orvane::Sync;

namespace {

std::uint32_t crc32Of(const std::string& bytes) {
    Poco::Checksum sum(Poco::Checksum::TYPE_CRC32);
    sum.update(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return sum.checksum();
}

// prefix and four bytes after it whose CRC-32 is target. The register of
// zlib's CRC-32 is walked back from the target through four bytes: each
// step's table entry is told by its top byte, which is one of its own in
// the table; what remains is the register after the prefix, with the four
// bytes put over it.
std::string withCrc32(const std::string& prefix, std::uint32_t target) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::uint32_t reg = ~target;
    for (int step = 0; step < 4; ++step) {
        std::uint32_t index = 0;
        while ((table[index] >> 24) != (reg >> 24))
            ++index;
        reg = ((reg ^ table[index]) << 8) | index;
    }
    const std::uint32_t bytes = reg ^ ~crc32Of(prefix);
    std::string out = prefix;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((bytes >> (8 * i)) & 0xFFu);
    return out;
}

class Touch : public sendtest::LocalPassFixture {
protected:
    // A worker that sends a change of every file without asking first: a
    // touch of every file would otherwise wait for an approval, and hide
    // whether it would be sent.
    std::unique_ptr<sendtest::SendWorker> sender() { return makeSender({{"skipdeleteapproval", "1"}}); }

    // A new modification time (and change time), as touch gives it; the
    // bytes stay.
    static void touch(const std::string& path) {
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        const struct timespec times[2] = {{before.st_atim.tv_sec + 5, 0}, {before.st_mtim.tv_sec + 5, 1234}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
    }

    // Writes content over path and, with timeBack, puts its times back to
    // what they were before; the change time moves on either way.
    static void edit(const std::string& path, const std::string& content, bool timeBack) {
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        writeText(path, content);
        if (timeBack) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
        } else {
            touch(path);
        }
        struct stat after {};
        ASSERT_EQ(0, ::stat(path.c_str(), &after)) << path;
        ASSERT_EQ(before.st_size, after.st_size) << path;
        ASSERT_EQ(before.st_ino, after.st_ino) << path;
    }

    std::string recordedSum(const std::string& name) {
        FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/" + name);
        return record ? record->getLocalSum() : std::string("(no record)");
    }

    static std::string sumOf(const std::string& path) {
        std::string sum;
        EXPECT_TRUE(Orvane::Util::getFileContentSum(path, sum, 0, -1, nullptr)) << path;
        return sum;
    }

    // The uploads whose request names the file.
    std::size_t uploadsOf(const std::string& name) {
        std::size_t count = 0;
        for (const testsrv::JournalEntry& entry : server().journal()) {
            if (entry.path == "/upload" &&
                (entry.target.find(name) != std::string::npos || entry.body.find(name) != std::string::npos))
                ++count;
        }
        return count;
    }

    // How many reads of a file's bytes for a checksum named one of names.
    static std::size_t readsOf(const testsrv::LogCapture& log, const std::vector<std::string>& names) {
        std::size_t reads = 0;
        for (const testsrv::LoggedLine& line : log.lines()) {
            if (line.text.compare(0, 15, "CHECKSUM CALC:[") != 0 || line.text.find("START") == std::string::npos)
                continue;
            for (const std::string& name : names) {
                if (line.text.find("/" + name + "]") != std::string::npos)
                    ++reads;
            }
        }
        return reads;
    }
};

// touch of a hundred synced files, half of them placed from the server and
// half sent from here: nothing goes up, nothing comes down, no conflict;
// the next scan reads none of them again, nor does a worker started afresh
// send anything.
TEST_F(Touch, TouchedFilesSendNothingAndAreNotReadAgain) {
    std::unique_ptr<sendtest::SendWorker> worker = sender();
    std::vector<std::string> placed, sent, all;
    for (int i = 0; i < 50; ++i) {
        placed.push_back("down" + std::to_string(i) + ".txt");
        sent.push_back("up" + std::to_string(i) + ".txt");
    }
    syncServerFiles(*worker, placed, "words from the server");
    for (const std::string& name : sent)
        writeText(local(name), "words from here " + name);
    cycle(*worker);
    ASSERT_EQ(sent.size(), uploads());
    all = placed;
    all.insert(all.end(), sent.begin(), sent.end());
    for (const std::string& name : {placed.front(), sent.front()}) {
        EXPECT_EQ(sumOf(local(name)), recordedSum(name)) << name;
        EXPECT_FALSE(Orvane::Util::contentSumStrong(recordedSum(name)).empty()) << name;
    }

    for (const std::string& name : all)
        touch(local(name));
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    for (const std::string& entry : namesIn(""))
        EXPECT_EQ(std::string::npos, entry.find("Conflict")) << entry;
    for (const std::string& name : all) {
        struct stat st {};
        ASSERT_EQ(0, ::stat(local(name).c_str(), &st));
        FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/" + name);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->localFileUnchanged(fileStateOfStat(st))) << name << ": its new state is recorded";
    }

    {
        testsrv::LogCapture log("root");
        cycle(*worker);
        EXPECT_EQ(0u, readsOf(log, all));
    }
    EXPECT_EQ(0u, uploads());
    worker.reset();
    expectQuietAfterRestart(placed.back(), "words from the server");
}

// A same-size edit is sent whether its time was put back or moved on; so is
// one whose bytes have the CRC-32 of the bytes they replaced, which only
// the SHA-256 tells apart.
TEST_F(Touch, ASameSizeEditIsSentWhateverItsTimeAndCRC32) {
    const std::string before = "version one of the file, sixty-four bytes long, or near it.....";
    const std::string collision =
        withCrc32("VERSION TWO of the file, the same length, other bytes......", crc32Of(before));
    ASSERT_EQ(before.size(), collision.size());
    ASSERT_NE(before, collision);
    ASSERT_EQ(crc32Of(before), crc32Of(collision));
    struct Case {
        const char* name;
        std::string content;
        bool timeBack;
    };
    const Case cases[] = {
        {"back.txt", "version two of the file, sixty-four bytes long, or near it.....", true},
        {"moved.txt", "version two of the file, sixty-four bytes long, or near it.....", false},
        {"crc-back.txt", collision, true},
        {"crc-moved.txt", collision, false},
    };
    std::unique_ptr<sendtest::SendWorker> worker = sender();
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(c.name);
    syncServerFiles(*worker, names, before);
    for (const Case& c : cases)
        edit(local(c.name), c.content, c.timeBack);
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(names.size(), uploads());
    for (const Case& c : cases) {
        EXPECT_EQ(c.content, server().readFile(std::string("/alice/") + c.name)) << c.name;
        EXPECT_EQ(sumOf(local(c.name)), recordedSum(c.name)) << c.name;
    }
    worker.reset();
    expectQuietAfterRestart("crc-moved.txt", collision);
}

// A database of the version before, whose records know the CRC-32 alone,
// opens at the current version; a touched file of it is sent, as it was
// before, while a file placed after the step and then touched is not, nor is
// the one sent when touched again.
TEST_F(Touch, ADatabaseOfTheVersionBeforeSendsItsTouchedFilesUntilPlacedOrSent) {
    std::unique_ptr<sendtest::SendWorker> worker = sender();
    syncServerFiles(*worker, {"old.txt", "later.txt"}, "version-1");
    worker.reset();
    const std::string file = m_dataDir->file("syncclient.db");
    m_db->closeDB();
    {
        wxSQLite3Database raw;
        raw.Open(file);
        raw.ExecuteUpdate("ALTER TABLE OBJECT DROP COLUMN LOCALHASH;");
        raw.ExecuteUpdate("UPDATE VERSION SET VERSIONID = 8;");
        raw.Close();
    }
    ASSERT_TRUE(m_db->openDB(file, ""));
    std::string status, notes;
    const int current = FSSyncDB::CURRENT_VERSION;
    EXPECT_EQ(current, m_db->getVersionInfo(status, notes));
    EXPECT_EQ(Orvane::Util::contentSumCRC(sumOf(local("old.txt"))), recordedSum("old.txt"));

    worker = sender();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());

    model().write("/alice/later.txt", "version-2");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    ASSERT_EQ("version-2", contentOf(local("later.txt")));
    EXPECT_EQ(sumOf(local("later.txt")), recordedSum("later.txt"));

    touch(local("old.txt"));
    touch(local("later.txt"));
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ(1u, uploadsOf("old.txt"));
    EXPECT_EQ(sumOf(local("old.txt")), recordedSum("old.txt"));

    touch(local("old.txt"));
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
}

// The watcher's event of a touch agrees with the record, which takes the
// file's new state; a same-size edit with its time moved does not.
TEST_F(Touch, TheWatchersEventOfATouchIsInStep) {
    std::unique_ptr<sendtest::SendWorker> worker = sender();
    syncServerFiles(*worker, {"a.txt", "b.txt"}, "words");
    touch(local("a.txt"));
    EXPECT_TRUE(worker->noteWatchedChange(local("a.txt"), IN_ATTRIB));
    EXPECT_TRUE(worker->watchedChangesInStep());
    struct stat st {};
    ASSERT_EQ(0, ::stat(local("a.txt").c_str(), &st));
    FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/a.txt");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->localFileUnchanged(fileStateOfStat(st)));

    edit(local("b.txt"), "wordz", false);
    EXPECT_TRUE(worker->noteWatchedChange(local("b.txt"), IN_MODIFY));
    EXPECT_FALSE(worker->watchedChangesInStep());
}

} // namespace
