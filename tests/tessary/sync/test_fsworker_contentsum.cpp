// Only a change of content is an edit, against the test server with the
// real worker's cycles: every file placed or sent has the checksum of its
// bytes in its record, so a file whose permissions, owner or links changed,
// or a copy of the same bytes put in its place, is not sent (nor taken for
// a conflict with the server's next version), while other bytes of the same
// size and time are. The watcher's attribute events record the new state,
// and a database of the version before, without checksums, moves nothing.
#include "LocalPassTestSupport.h"

#include "FileTestSupport.h"
#include "UtilPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class ContentSum : public sendtest::LocalPassFixture {
protected:
    // Puts both times of path back to what st held; repeated until the
    // change time has moved past the one st held.
    static void putTimesBack(const std::string& path, const struct stat& st) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        struct stat now {};
        do {
            ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
            ASSERT_EQ(0, ::stat(path.c_str(), &now)) << path;
        } while (now.st_ctim.tv_sec == st.st_ctim.tv_sec && now.st_ctim.tv_nsec == st.st_ctim.tv_nsec);
    }

    // Another file with content and path's size and times moved into its place.
    static void replaceKeepingTimes(const std::string& path, const std::string& content) {
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        const std::string other = path + ".new";
        writeText(other, content);
        putTimesBack(other, before);
        ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));
    }

    // A change of mode only; the change time moves on.
    static void changeMode(const std::string& path, mode_t mode) {
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
        putTimesBack(path, before);
    }

    // A change of owner to the same user and group, as chown -R does: only
    // the change time moves on.
    static void changeOwner(const std::string& path) {
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        ASSERT_EQ(0, ::chown(path.c_str(), before.st_uid, before.st_gid)) << path;
        putTimesBack(path, before);
    }

    std::string recordedSum(const std::string& name) {
        FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/" + name);
        return record ? record->getLocalSum() : std::string("(no record)");
    }

    // The checksum a record keeps of the file's bytes: the CRC-32 and, since
    // the records keep it too, the SHA-256 (Util::getFileContentSum).
    static std::string crcOf(const std::string& path) {
        std::string crc;
        EXPECT_TRUE(Orvane::Util::getFileContentSum(path, crc, 0, -1, nullptr)) << path;
        return crc;
    }

    // Names of a few hundred files, synced from the server.
    std::vector<std::string> manyNames(std::size_t count) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i)
            names.push_back("f" + std::to_string(i) + ".txt");
        return names;
    }
};

// A file placed and a file sent both carry the checksum of their bytes.
TEST_F(ContentSum, PlacedAndSentFilesRecordTheChecksumOfTheirBytes) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, {"down.txt"}, "from the server");
    writeText(local("up.txt"), "from here");
    cycle(*worker);
    ASSERT_EQ(1u, uploads());
    EXPECT_EQ(crcOf(local("down.txt")), recordedSum("down.txt"));
    EXPECT_EQ(crcOf(local("up.txt")), recordedSum("up.txt"));
}

// A script made executable, then a new version on the server: the version
// arrives, the execute bits stay, nothing is sent and no conflict copy is
// made, whether a scan saw the change of mode first or not.
TEST_F(ContentSum, AChangeOfModeLetsTheServersNextVersionIn) {
    for (const bool scanFirst : {false, true}) {
        const std::string name = scanFirst ? "scanned.sh" : "direct.sh";
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        syncServerFiles(*worker, {name}, "echo one\n");
        changeMode(local(name), 0755);
        server().clearJournal();
        if (scanFirst)
            cycle(*worker);
        model().write("/alice/" + name, "echo two\n");
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        cycle(*worker);
        EXPECT_EQ(0u, uploads()) << name;
        EXPECT_EQ("echo two\n", contentOf(local(name))) << name;
        EXPECT_EQ("echo two\n", server().readFile("/alice/" + name)) << name;
        struct stat st {};
        ASSERT_EQ(0, ::stat(local(name).c_str(), &st));
        EXPECT_EQ(0111u, st.st_mode & 0111u) << name;
        for (const std::string& entry : namesIn(""))
            EXPECT_EQ(std::string::npos, entry.find("Conflict")) << entry;
    }
}

// chmod -R and chown -R over a few hundred synced files: the worker running
// sends nothing, nor does one started afresh, and one unrelated edit sends
// only itself.
TEST_F(ContentSum, ModeAndOwnerChangesOfManyFilesSendNothing) {
    const std::vector<std::string> names = manyNames(300);
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, names, "same words");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 2 == 0)
            changeMode(local(names[i]), 0600);
        else
            changeOwner(local(names[i]));
    }
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    worker.reset();

    worker = makeSender();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    writeText(local("edited.txt"), "an unrelated edit");
    cycle(*worker);
    EXPECT_EQ(1u, uploads());
}

// The watcher's attribute events of files whose mode alone changed agree
// with their records, which take the files' new state: no scan is asked
// for, and a worker started afresh finds nothing to send without reading.
TEST_F(ContentSum, AttributeEventsRecordTheNewStateOfTheSameContent) {
    const std::vector<std::string> names = manyNames(200);
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, names, "same words");
    for (const std::string& name : names) {
        changeMode(local(name), 0640);
        EXPECT_TRUE(worker->noteWatchedChange(local(name), IN_ATTRIB));
    }
    EXPECT_TRUE(worker->watchedChangesInStep());
    for (const std::string& name : {names.front(), names.back()}) {
        struct stat st {};
        ASSERT_EQ(0, ::stat(local(name).c_str(), &st));
        FSFileState now = fileStateOfStat(st);
        FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/" + name);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->localFileUnchanged(now)) << name;
        EXPECT_EQ(crcOf(local(name)), record->getLocalSum()) << name;
    }
    worker.reset();
    worker = makeSender();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());

    // Other bytes of the same size and time are not in step.
    replaceKeepingTimes(local(names[0]), "same wordz");
    EXPECT_TRUE(worker->noteWatchedChange(local(names[0]), IN_MOVED_TO));
    EXPECT_FALSE(worker->watchedChangesInStep());
}

// The running watcher hears of a change of mode alone: the worker is woken,
// finds the file in step and records its new state.
TEST_F(ContentSum, TheWatcherHearsOfAChangeOfModeAndRecordsIt) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, {"watched.txt"}, "words");
    worker->startWatcher();
    worker->drainQueue();
    changeMode(local("watched.txt"), 0600);
    ASSERT_TRUE(filetest::eventually([&] { return worker->queued() > 0; }));
    EXPECT_TRUE(worker->watchedChangesInStep());
    struct stat st {};
    ASSERT_EQ(0, ::stat(local("watched.txt").c_str(), &st));
    FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/watched.txt");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->localFileUnchanged(fileStateOfStat(st)));
    EXPECT_TRUE(worker->shutdown());
}

// A copy of the file's very bytes put in its place (another inode) is not
// sent; other bytes of the same size with the time put back are.
TEST_F(ContentSum, OnlyACopyOfOtherBytesIsSent) {
    struct Case {
        const char* name;
        const char* replacement;
        std::size_t uploads;
    };
    const Case cases[] = {{"same.txt", "version-1", 0u}, {"other.txt", "version-2", 1u}};
    for (const Case& c : cases) {
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        syncServerFiles(*worker, {c.name}, "version-1");
        replaceKeepingTimes(local(c.name), c.replacement);
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(c.uploads, uploads()) << c.name;
        EXPECT_EQ(c.replacement, server().readFile(std::string("/alice/") + c.name)) << c.name;
        worker.reset();
        expectQuietAfterRestart(c.name, c.replacement);
    }
}

// A database of the version before keeps no checksums: opened, it sends
// nothing and sees a later edit; the file sent then has its checksum, and a
// change of its mode afterwards sends nothing.
TEST_F(ContentSum, AnUpgradedDatabaseWithoutChecksumsSendsNothingAndSeesLaterEdits) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    syncServerFiles(*worker, {"a.txt", "b.txt"}, "version-1");
    worker.reset();
    const std::string file = m_dataDir->file("syncclient.db");
    m_db->closeDB();
    {
        wxSQLite3Database raw;
        raw.Open(file);
        raw.ExecuteUpdate("ALTER TABLE OBJECT DROP COLUMN LOCALCRC;");
        // The SHA-256 column came later still.
        raw.ExecuteUpdate("ALTER TABLE OBJECT DROP COLUMN LOCALHASH;");
        raw.ExecuteUpdate("UPDATE VERSION SET VERSIONID = 7;");
        raw.Close();
    }
    ASSERT_TRUE(m_db->openDB(file, ""));
    ASSERT_EQ("", recordedSum("a.txt"));

    worker = makeSender();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());

    replaceKeepingTimes(local("a.txt"), "version-2");
    cycle(*worker);
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ("version-2", server().readFile("/alice/a.txt"));
    EXPECT_EQ(crcOf(local("a.txt")), recordedSum("a.txt"));

    server().clearJournal();
    changeMode(local("a.txt"), 0600);
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
}

} // namespace
