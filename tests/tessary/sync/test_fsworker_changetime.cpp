// A file's change time, against the test server with the real worker's
// cycles: edits that keep a file's size and put its modification time back
// (as copy and restore tools do) are seen by the scan, during an upload
// (the file goes up again, so the server ends with the final version and
// never with a mix of two), during a download and while the worker is
// stopped (the edit is kept, as the file or beside a conflict copy), and a
// database of the version before, whose records lack the change time,
// moves nothing when it is upgraded; an edit inside a folder renamed here
// still goes up.
#include "LocalPassTestSupport.h"

#include "TransferHooks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;

namespace {

class ChangeTime : public sendtest::LocalPassFixture {
protected:
    // Puts both times of path back to what st held; repeated until the
    // change time has moved past the one st held (the kernel keeps it in
    // ticks of a few milliseconds: an edit in the tick of the last change
    // would otherwise keep it).
    static void putTimesBack(const std::string& path, const struct stat& st) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        struct stat now {};
        do {
            ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
            ASSERT_EQ(0, ::stat(path.c_str(), &now)) << path;
        } while (now.st_ctim.tv_sec == st.st_ctim.tv_sec && now.st_ctim.tv_nsec == st.st_ctim.tv_nsec);
    }

    // Overwrites the file in place with content of its own size (no
    // truncation on the way) and puts its times back.
    static void editKeepingTimes(const std::string& path, const std::string& content) {
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        ASSERT_EQ(static_cast<off_t>(content.size()), before.st_size) << path;
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(static_cast<ssize_t>(content.size()), ::pwrite(fd, content.data(), content.size(), 0));
        ::close(fd);
        putTimesBack(path, before);
    }

    // Moves another file of the same size and times into path's place.
    static void replaceKeepingTimes(const std::string& path, const std::string& content) {
        struct stat before {};
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        const std::string other = path + ".new";
        writeText(other, content);
        putTimesBack(other, before);
        ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));
    }

    // The names of the files below "My Files" that hold content.
    std::vector<std::string> holding(const std::string& content) {
        std::vector<std::string> found;
        for (const std::string& name : namesIn("")) {
            if (Poco::File(local(name)).isFile() && contentOf(local(name)) == content)
                found.push_back(name);
        }
        return found;
    }

    std::unique_ptr<sendtest::SendWorker> syncedWith(const std::string& name, const std::string& content) {
        std::unique_ptr<sendtest::SendWorker> worker = makeSender();
        model().write("/alice/" + name, content);
        EXPECT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        EXPECT_EQ(content, contentOf(local(name)));
        return worker;
    }
};

// The scan sees an edit whatever it did to the file's time: an overwrite
// in place, or another file moved into the place, both with the size and
// time the file had.
TEST_F(ChangeTime, AnEditThatKeepsSizeAndTimeGoesUp) {
    struct Case {
        const char* name;
        void (*edit)(const std::string&, const std::string&);
    };
    const Case cases[] = {{"inplace.txt", &ChangeTime::editKeepingTimes},
                          {"replaced.txt", &ChangeTime::replaceKeepingTimes}};
    for (const Case& c : cases) {
        std::unique_ptr<sendtest::SendWorker> worker = syncedWith(c.name, "version-1");
        c.edit(local(c.name), "version-2");
        server().clearJournal();
        cycle(*worker);
        EXPECT_EQ(1u, uploads()) << c.name;
        EXPECT_EQ("version-2", server().readFile(std::string("/alice/") + c.name)) << c.name;
        worker.reset();
        expectQuietAfterRestart(c.name, "version-2");
    }
}

// The file is overwritten in place (same size, time put back) while its
// upload is on its way: what went up may be a mix of both versions, so the
// file is not taken for in step; it goes up again, and the server ends with
// the final version.
TEST_F(ChangeTime, AnEditDuringTheUploadGoesUpAgainAndTheFinalVersionArrives) {
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    const std::size_t size = 4 * 1024 * 1024;
    const std::string first(size, 'A');
    const std::string last(size, 'B');
    writeText(local("big.bin"), first);
    const std::string path = local("big.bin");
    testsrv::duringUpload(server(), 64 * 1024, [path, &last]() { editKeepingTimes(path, last); });
    cycle(*worker);
    ASSERT_TRUE(contentOf(path) == last);
    ASSERT_EQ(1u, uploads());

    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(1u, uploads());
    EXPECT_TRUE(server().readFile("/alice/big.bin") == last) << "the server does not hold the final version";
    // Restarted, the worker finds both sides in step (compared without
    // printing megabytes).
    worker.reset();
    worker = makeSender();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    EXPECT_TRUE(contentOf(path) == last);
    EXPECT_TRUE(server().readFile("/alice/big.bin") == last);
}

// The file is overwritten in place (same size, time put back) while the
// server's new version is being fetched: the edit stays, the server's
// version is kept beside it.
TEST_F(ChangeTime, AnEditDuringTheDownloadIsKept) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedWith("d.txt", "version-1");
    model().write("/alice/d.txt", "server-v2");
    const std::string path = local("d.txt");
    testsrv::beforeDownload(server(), [path]() { editKeepingTimes(path, "local-ed!"); });
    ASSERT_TRUE(worker->doSyncFromServer());
    worker->drainQueue();
    EXPECT_EQ("local-ed!", contentOf(path));
    const std::vector<std::string> names = namesIn("");
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(0u, names[names[0] == "d.txt" ? 1 : 0].find("d(Conflict_"));
    EXPECT_EQ(std::vector<std::string>{names[names[0] == "d.txt" ? 1 : 0]}, holding("server-v2"));
}

// Edited while the worker was stopped (same size, time put back), and
// replaced, deleted or renamed on the server meanwhile: the edit survives
// here, as the file or beside a conflict copy.
TEST_F(ChangeTime, AnEditWhileStoppedSurvivesEveryServerChange) {
    struct Case {
        const char* name;
        const char* edit;
        void (*change)(testsrv::SyncModel&, const std::string&);
    };
    const Case cases[] = {
        {"replaced.txt", "local-ed1", [](testsrv::SyncModel& m, const std::string& p) { m.write(p, "server-v2"); }},
        {"deleted.txt", "local-ed2", [](testsrv::SyncModel& m, const std::string& p) { m.remove(p); }},
        {"renamed.txt", "local-ed3", [](testsrv::SyncModel& m, const std::string& p) { m.rename(p, p + ".moved"); }},
    };
    for (const Case& c : cases) {
        std::unique_ptr<sendtest::SendWorker> worker = syncedWith(c.name, "version-1");
        worker.reset();
        editKeepingTimes(local(c.name), c.edit);
        c.change(model(), std::string("/alice/") + c.name);
        worker = makeSender();
        cycle(*worker);
        EXPECT_EQ(1u, holding(c.edit).size()) << c.name;
    }
    // The server's new version is kept beside the edit.
    EXPECT_EQ("local-ed1", contentOf(local("replaced.txt")));
    EXPECT_EQ(1u, holding("server-v2").size());
}

// A file sent in the local pass and edited before the next server pass,
// whose server version another client changed meanwhile: the edit stays as
// the file and the server's version is kept beside it, however the edit
// left the file's size and time.
TEST_F(ChangeTime, AnEditBetweenTheUploadAndTheNextServerPassIsKept) {
    struct Case {
        const char* name;
        void (*edit)(const std::string& path);
        const char* edited;
    };
    const Case cases[] = {
        {"longer.txt", [](const std::string& p) { writeText(p, "edited, and longer"); }, "edited, and longer"},
        {"inplace.txt", [](const std::string& p) { editKeepingTimes(p, "edit-in1"); }, "edit-in1"},
        {"replaced.txt", [](const std::string& p) { replaceKeepingTimes(p, "edit-re2"); }, "edit-re2"},
    };
    std::unique_ptr<sendtest::SendWorker> worker = makeSender();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = local(c.name);
        writeText(path, "sent-one");
        scanNow(*worker);
        ASSERT_TRUE(worker->doSyncFromServer());
        ASSERT_TRUE(worker->doSyncToServer());
        ASSERT_EQ("sent-one", server().readFile(std::string("/alice/") + c.name));

        c.edit(path);
        model().write(std::string("/alice/") + c.name, "the server's");
        ASSERT_TRUE(worker->doSyncFromServer());
        worker->drainQueue();
        EXPECT_EQ(c.edited, contentOf(path));
        const std::vector<std::string> copies = holding("the server's");
        ASSERT_EQ(1u, copies.size());
        EXPECT_NE(c.name, copies[0]);
        ASSERT_EQ(0, std::remove(local(copies[0]).c_str()));
    }
}

// A database of the version before keeps no change times: the upgrade
// reads them as unknown, the first scan takes the files as unchanged and
// records them (nothing moves), and from then on an edit with its time
// put back is seen.
TEST_F(ChangeTime, AnUpgradedDatabaseMovesNothingAndSeesLaterEdits) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedWith("a.txt", "version-1");
    model().write("/alice/b.txt", "version-b");
    ASSERT_TRUE(worker->doSyncFromServer());
    worker.reset();
    const std::string file = m_dataDir->file("syncclient.db");
    m_db->closeDB();
    {
        wxSQLite3Database raw;
        raw.Open(file);
        raw.ExecuteUpdate("ALTER TABLE OBJECT DROP COLUMN LOCALINODE;");
        raw.ExecuteUpdate("ALTER TABLE OBJECT DROP COLUMN LOCALCHANGED;");
        raw.ExecuteUpdate("UPDATE VERSION SET VERSIONID = 6;");
        raw.Close();
    }
    ASSERT_TRUE(m_db->openDB(file, ""));
    ASSERT_EQ(0, m_db->getFSSyncRecord("/alice/a.txt")->getLocalChanged());

    worker = makeSender();
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(0u, downloads());
    struct stat st {};
    ASSERT_EQ(0, ::stat(local("a.txt").c_str(), &st));
    auto record = m_db->getFSSyncRecord("/alice/a.txt");
    ASSERT_TRUE(record);
    EXPECT_EQ(static_cast<std::int64_t>(st.st_ino), record->getLocalInode());
    EXPECT_NE(0, record->getLocalChanged());

    editKeepingTimes(local("a.txt"), "version-2");
    server().clearJournal();
    cycle(*worker);
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ("version-2", server().readFile("/alice/a.txt"));
    EXPECT_EQ("version-b", server().readFile("/alice/b.txt"));
}

// A folder renamed here goes up as a rename; a file inside it edited with
// its time put back is not taken for the server's when the rename comes
// back: the edit goes up too.
TEST_F(ChangeTime, AnEditInAFolderRenamedHereGoesUp) {
    std::unique_ptr<sendtest::SendWorker> worker = syncedWith("old/r.txt", "version-1");
    ASSERT_EQ(0, std::rename(local("old").c_str(), local("new").c_str()));
    editKeepingTimes(local("new/r.txt"), "version-2");
    for (int i = 0; i < 3; ++i)
        cycle(*worker);
    EXPECT_EQ("version-2", contentOf(local("new/r.txt")));
    EXPECT_EQ("version-2", server().readFile("/alice/new/r.txt"));
    EXPECT_FALSE(server().exists("/alice/old"));
}

} // namespace
