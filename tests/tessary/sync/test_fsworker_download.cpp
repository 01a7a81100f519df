// The download step of a server pass against the test server, with real
// folders and a real "syncclient.db": the staging folder fills as a mirror of
// the sync tree, existing copies spare a download only when they have the
// record's size and time, a failed download is reported and rechecked,
// network-folder records without write access are skipped, and records whose
// name or paths would reach outside the sync folders are skipped alone.
#include "FSFolderMarker.h"
#include "ServerPassTestSupport.h"
#include "common/SmallDisk.h"
#include "common/TextFiles.h"

#include "AttributeManager.h"
#include "ErrorCodes.h"
#include "UtilPath.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

using namespace Orvane::Sync;
using passtest::PassWorker;
using passtest::DAY_AFTER_SERVER_TIME;
using passtest::SERVER_TIME;
using passtest::SendListWorker;
using testfiles::readText;
using workertest::SECOND;

namespace {

// 2024-01-02 03:04:05 UTC and a day later.

void writeLocal(const std::string& path, const std::string& content, const Poco::Timestamp& time) {
    Poco::File(Poco::Path(path).parent()).createDirectories();
    {
        Poco::FileOutputStream out(path);
        out << content;
    }
    Poco::File(path).setLastModified(time);
}

// The names in a folder in the order the file system lists them.
std::vector<std::string> entriesInListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        if (!Orvane::Sync::isFolderMarkerName(it.name()))
            names.push_back(it.name());
    return names;
}

class Download : public passtest::ServerPassFixture {
protected:
    std::unique_ptr<SendListWorker> makeSendListWorker() {
        auto worker = std::make_unique<SendListWorker>(m_syncDir->path(), m_dataDir->path(), m_db, false, m_clock);
        worker->readSettings(settings, "Network", "", "");
        EXPECT_TRUE(worker->signIn());
        return worker;
    }

    // A server file with a fixed modification time.
    void serverFile(const std::string& path, const std::string& content, const Poco::Timestamp& time = SERVER_TIME) {
        server().writeFile(path, content);
        Poco::File(server().storePath(path)).setLastModified(time);
    }

    std::string staging(const std::string& local) { return m_dataDir->path() + "/.cache/" + local; }
    std::string synced(const std::string& local) { return m_syncDir->path() + "/" + local; }

    // The delta of the folder, then the download step alone: what it
    // fetched stays in the staging folder for the test to look at.
    bool fetch(PassWorker& worker, const std::string& folder = "/alice") {
        bool result = false;
        worker.doGetSyncDelta(folder, result);
        EXPECT_TRUE(result) << folder;
        worker.keepDownloadsStaged();
        return worker.doDownloadFiles(folder);
    }

    std::size_t rechecks() {
        return model().with([](testsrv::SyncKnobs& k) {
            std::size_t n = 0;
            for (const testsrv::SyncCall& call : k.calls)
                n += call.route == "/app/sync/recheckrecord" ? 1 : 0;
            return n;
        });
    }

    FSSyncRecordPtr deltaRecord(PassWorker& worker, const std::string& fullPath) {
        for (const auto& r : worker.deltaRecords()) {
            FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(r);
            if (record && record->getFullPath() == fullPath)
                return record;
        }
        return nullptr;
    }
};

TEST_F(Download, StagingFolderMirrorsTheSyncTree) {
    Poco::File(server().storePath("/alice/dir")).createDirectories();
    serverFile("/alice/dir/a.txt", "abc");
    serverFile("/alice/dir/run.sh", "#!/bin/sh\n", DAY_AFTER_SERVER_TIME);
    Poco::File(server().storePath("/alice/dir/run.sh")).setExecutable(true);
    serverFile("/alice/b.txt", "hello");

    std::unique_ptr<PassWorker> worker = makeWorker();
    ASSERT_TRUE(fetch(*worker));

    EXPECT_TRUE(Poco::File(staging("My Files/dir")).isDirectory());
    struct Expect {
        std::string local;
        std::string content;
        Poco::Timestamp time;
        bool executable;
    };
    const std::vector<Expect> files = {{"My Files/dir/a.txt", "abc", SERVER_TIME, false},
                                       {"My Files/dir/run.sh", "#!/bin/sh\n", DAY_AFTER_SERVER_TIME, true},
                                       {"My Files/b.txt", "hello", SERVER_TIME, false}};
    for (const Expect& e : files) {
        SCOPED_TRACE(e.local);
        const std::string path = staging(e.local);
        ASSERT_TRUE(Poco::File(path).exists());
        EXPECT_EQ(e.content, readText(path));
        EXPECT_EQ(e.time.epochTime(), Poco::File(path).getLastModified().epochTime());
        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        EXPECT_EQ(e.executable, (st.st_mode & S_IXUSR) != 0);
    }
    EXPECT_TRUE(entriesInListingOrder(m_syncDir->path()).empty());
    EXPECT_TRUE(worker->loggedIn());
}

// A local or staged copy spares the download only with the record's size and
// time; the staged ones keep the content they had when they were spared. A
// local copy must also be the one last synced (its stored record's size and
// time): one the database does not know, or one waiting to be sent, may
// hold the user's bytes and is fetched for the apply step to compare.
TEST_F(Download, OnlyCopiesWithTheRecordsSizeAndTimeAreKept) {
    serverFile("/alice/changed.txt", "new");
    serverFile("/alice/same.txt", "abc");
    serverFile("/alice/unknown.txt", "abc");
    serverFile("/alice/queued.txt", "abc");
    serverFile("/alice/stale.txt", "srv");
    serverFile("/alice/done.txt", "srv");
    writeLocal(synced("My Files/changed.txt"), "old", DAY_AFTER_SERVER_TIME);
    writeLocal(synced("My Files/same.txt"), "abc", SERVER_TIME);
    writeLocal(synced("My Files/unknown.txt"), "xyz", SERVER_TIME);
    writeLocal(synced("My Files/queued.txt"), "xyz", SERVER_TIME);
    writeLocal(staging("My Files/stale.txt"), "old", DAY_AFTER_SERVER_TIME);
    writeLocal(staging("My Files/done.txt"), "own", SERVER_TIME);
    model().reconcile(USER);
    for (const char* name : {"same.txt", "queued.txt"}) {
        const std::string path = std::string("/alice/") + name;
        FSSyncRecord stored(Poco::UUID(model().idOf(USER, path)), 1, name, "/alice", path, 3,
                            SERVER_TIME.utcTime(), "", "", name, "/alice", "My Files", std::string("My Files/") + name);
        // Stored at the version the delta brings: the server changed nothing
        // since (another version of the same size and second is fetched).
        for (const testsrv::SyncItem& item : model().items(USER)) {
            if (item.path == path) {
                stored.setUpdateVersion(item.updateVersion);
                stored.setUpdatePeer(testsrv::SyncModel::PEER);
            }
        }
        ASSERT_TRUE(m_db->FSSyncRecordAdd(&stored, ""));
    }

    std::unique_ptr<SendListWorker> worker = makeSendListWorker();
    worker->sendList().push_back(std::make_shared<FSSyncRecord>(Poco::UUID(), 1, "queued.txt", "/alice",
                                                                "/alice/queued.txt", 3, 0, "", "", "queued.txt", "",
                                                                "", "My Files/queued.txt"));
    server().clearJournal();
    ASSERT_TRUE(fetch(*worker));

    EXPECT_EQ("new", readText(staging("My Files/changed.txt")));
    EXPECT_FALSE(Poco::File(staging("My Files/same.txt")).exists());
    EXPECT_EQ("abc", readText(staging("My Files/unknown.txt")));
    EXPECT_EQ("abc", readText(staging("My Files/queued.txt")));
    EXPECT_EQ("srv", readText(staging("My Files/stale.txt")));
    EXPECT_EQ(SERVER_TIME.epochTime(), Poco::File(staging("My Files/stale.txt")).getLastModified().epochTime());
    EXPECT_EQ("own", readText(staging("My Files/done.txt")));
    EXPECT_EQ(4u, server().requestCount("/core/downloadfile"));
    // The sync folder is left as it was.
    EXPECT_EQ("old", readText(synced("My Files/changed.txt")));
}

// A file fetched by one pass and placed by a later one (its pass ended
// before its apply step), of the same process or of the next one, is
// spared a second download, and its record still gets the checksum of its
// bytes.
TEST_F(Download, AStagedFileLeftByAnEarlierPassKeepsItsChecksumWhenPlaced) {
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "placed by the next process" : "placed by the same process");
        const std::string name = restarted ? "later.txt" : "report.txt";
        serverFile("/alice/" + name, "the server's " + name);
        std::unique_ptr<PassWorker> worker = makeWorker();
        ASSERT_TRUE(fetch(*worker));
        ASSERT_EQ("the server's " + name, readText(staging("My Files/" + name)));
        if (restarted)
            worker = makeWorker();

        server().clearJournal();
        ASSERT_TRUE(worker->doSyncFromServer());
        EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
        ASSERT_EQ("the server's " + name, readText(synced("My Files/" + name)));
        const FSSyncRecordPtr record = m_db->getFSSyncRecord("/alice/" + name);
        ASSERT_NE(nullptr, record);
        // The record keeps the CRC-32 and the SHA-256 of the placed bytes.
        std::string crc;
        ASSERT_TRUE(Orvane::Util::getFileContentSum(synced("My Files/" + name), crc, 0, -1, nullptr));
        EXPECT_EQ(crc, record->getLocalSum());
    }
}

// A size mismatch holds back only its own record: the step goes on with the
// other downloads and succeeds, the worker stays signed in, and the apply
// step learns why the record waits.
TEST_F(Download, SizeMismatchHoldsOnlyItsRecordAndIsReportedOncePerPass) {
    serverFile("/alice/a.txt", "abc");
    serverFile("/alice/b.txt", "fine");
    model().with([](testsrv::SyncKnobs& k) { k.sizeOffByOne.insert("/alice/a.txt"); });

    std::unique_ptr<PassWorker> worker = makeWorker();
    EXPECT_TRUE(fetch(*worker));
    EXPECT_TRUE(worker->loggedIn());
    EXPECT_EQ("fine", readText(staging("My Files/b.txt")));
    FSSyncRecordPtr failed = deltaRecord(*worker, "/alice/a.txt");
    FSSyncRecordPtr fetched = deltaRecord(*worker, "/alice/b.txt");
    ASSERT_TRUE(failed && fetched);
    std::string why;
    EXPECT_TRUE(worker->failedDownload(failed->getId(), why));
    EXPECT_EQ("Failed Download: Size Mismatch" + DownloadFailedErrorCode().getCode(), why);
    EXPECT_FALSE(worker->failedDownload(fetched->getId(), why));
    ASSERT_EQ(1u, errors().size());
    EXPECT_EQ("Failed Download: Size Mismatch" + DownloadFailedErrorCode().getCode(), errors()[0]->getMessage());
    EXPECT_EQ("/alice/a.txt", errors()[0]->getFullPath());
    EXPECT_EQ(1u, rechecks());
    EXPECT_EQ("/alice/a.txt", model().with([](testsrv::SyncKnobs& k) { return k.calls.back().fields["path"]; }));
    const auto stops = workertest::eventsOfType(STOP_TRANSIT);
    ASSERT_EQ(2u, stops.size());
    EXPECT_EQ(1, std::count_if(stops.begin(), stops.end(), [](const auto& e) { return e.value == 2; }));

    // Two more failed jobs of the same pass: an entry and a recheck each,
    // still one notice; a failed job does not fail the pool.
    FSSyncRecordPtr record = deltaRecord(*worker, "/alice/a.txt");
    ASSERT_TRUE(record);
    for (int i = 0; i < 2; ++i) {
        ActiveThreadContext job;
        job.initRealtime(ACTIVE_DOWNLOAD, "/alice/a.txt", staging("My Files/a.txt"), *record, false);
        job.connector = worker->connector();
        const ActiveThreadContext done = worker->simulImpl(job);
        EXPECT_TRUE(done.success);
        EXPECT_EQ("Size Mismatch", done.error);
    }
    EXPECT_EQ(3u, errors().size());
    EXPECT_EQ(3u, rechecks());
    // A failed download leaves no partial copy behind.
    EXPECT_FALSE(Poco::File(staging("My Files/a.txt")).exists());
    EXPECT_EQ(std::vector<std::string>{"Failed to download file(s); check the Activity Log for details.|2"}, notices());
}

// Downloads that fail for another reason than the disk (here the server
// answers with an error before any byte), on a disk with room to spare:
// the record waits alone and the step goes on; each gives its failure
// entry, the record waits for that failure and not for room, and the pass's
// notice is the one of failed downloads, never one saying that the disk is
// full (a failure after some bytes is the size-mismatch case above).
TEST_F(Download, ADownloadThatFailsForAnotherReasonNeverSaysTheDiskIsFull) {
    struct Case {
        const char* what;
        int status;
    };
    const std::string content(64 * 1024, 'c');
    const Case cases[] = {{"a server error", 500}, {"a refusal", 403}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        serverFile("/alice/a.txt", content);
        const testsrv::Handler download = server().handlerFor("/core/downloadfile");
        const int status = c.status;
        server().route("/core/downloadfile", [download, status](testsrv::TestServer& s, const testsrv::Request& request,
                                                                 testsrv::Response& response) {
            download(s, request, response);
            response = testsrv::Response();
            response.status = status;
            response.body = "no";
        });
        std::unique_ptr<PassWorker> worker = makeWorker();
        EXPECT_TRUE(fetch(*worker));
        FSSyncRecordPtr record = deltaRecord(*worker, "/alice/a.txt");
        ASSERT_TRUE(record);
        std::string why;
        EXPECT_TRUE(worker->failedDownload(record->getId(), why));
        EXPECT_NE(FSHeldRecords::NO_ROOM_REASON, why);
        EXPECT_EQ(0u, why.rfind("Failed Download: ", 0)) << why;
        ASSERT_EQ(1u, errors().size());
        EXPECT_EQ(why, errors()[0]->getMessage());
        EXPECT_FALSE(Poco::File(staging("My Files/a.txt")).exists());
        EXPECT_EQ(std::vector<std::string>{"Failed to download file(s); check the Activity Log for details.|2"},
                  notices());
        TearDown();
    }
}

// A download that does not fit on the disk of the staging folder (a small
// disk mounted on it): it is not started at all, its record waits for room
// alone, the file in the sync folder is kept, and one notice says that the
// disk is full and where; a download that fails while it stays full drops
// its partial copy and adds no notice, nor does one that fits. Once a pass
// ended with nothing waiting for room, the next full disk is told anew.
TEST_F(Download, ADownloadThatDoesNotFitDropsItsPartialCopyAndTellsOnceWhereTheDiskIsFull) {
    const std::string cache = m_dataDir->path() + "/.cache";
    Poco::File(cache).createDirectories();
    smalldisk::SmallDisk disk(cache, "256k");
    if (!disk.unavailable().empty())
        GTEST_SKIP() << disk.unavailable();
    writeLocal(synced("My Files/big.txt"), "the synced version", SERVER_TIME);
    const std::string content(1024 * 1024, 'n');
    serverFile("/alice/big.txt", content, DAY_AFTER_SERVER_TIME);

    std::unique_ptr<PassWorker> worker = makeWorker();
    server().clearJournal();
    EXPECT_TRUE(fetch(*worker));
    EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
    EXPECT_FALSE(Poco::File(staging("My Files/big.txt")).exists());
    EXPECT_EQ("the synced version", readText(synced("My Files/big.txt")));
    const std::string told = DownloadDiskFullErrorCode().getCode() + ": big.txt (";
    auto diskFullNotices = [&] {
        std::vector<std::string> out;
        for (const std::string& n : notices()) {
            if (n.compare(0, told.size(), told) == 0)
                out.push_back(n);
        }
        return out;
    };
    ASSERT_EQ(1u, notices().size()) << ::testing::PrintToString(notices());
    ASSERT_EQ(1u, diskFullNotices().size()) << ::testing::PrintToString(notices());
    EXPECT_NE(std::string::npos, diskFullNotices()[0].find(" does not fit in " + cache + " (")) << diskFullNotices()[0];
    EXPECT_EQ("|2", diskFullNotices()[0].substr(diskFullNotices()[0].size() - 2));

    FSSyncRecordPtr record = deltaRecord(*worker, "/alice/big.txt");
    ASSERT_TRUE(record);
    auto download = [&] {
        ActiveThreadContext job;
        job.initRealtime(ACTIVE_DOWNLOAD, "/alice/big.txt", staging("My Files/big.txt"), *record, false);
        job.connector = worker->connector();
        return worker->simulImpl(job);
    };
    std::string why;
    EXPECT_TRUE(worker->failedDownload(record->getId(), why));
    EXPECT_EQ(FSHeldRecords::NO_ROOM_REASON, why);
    ActiveThreadContext done = download();
    EXPECT_FALSE(done.error.empty());
    EXPECT_FALSE(Poco::File(staging("My Files/big.txt")).exists());
    EXPECT_EQ(1u, diskFullNotices().size());
    // The notice gives the space as it is with the partial copy gone.
    EXPECT_NE(std::string::npos, diskFullNotices()[0].find("KB free)")) << diskFullNotices()[0];

    // Space: the download fits and stays; the wait goes on until a pass
    // ends with nothing waiting for room.
    ASSERT_TRUE(disk.resize("4m"));
    done = download();
    EXPECT_TRUE(done.success && done.error.empty()) << done.error;
    EXPECT_EQ(content, readText(staging("My Files/big.txt")));
    auto roomAgainNotices = [&] {
        const std::vector<std::string> all = notices();
        return std::count(all.begin(), all.end(), FSWorker::DISK_ROOM_AGAIN_TEXT + "|0");
    };
    EXPECT_EQ(0, roomAgainNotices());
    worker->afterPassHeld();
    EXPECT_EQ(1, roomAgainNotices());
    // Full again: told anew.
    Poco::File(staging("My Files/big.txt")).remove();
    ASSERT_TRUE(disk.resize("256k"));
    EXPECT_FALSE(download().error.empty());
    EXPECT_FALSE(Poco::File(staging("My Files/big.txt")).exists());
    EXPECT_EQ(2u, diskFullNotices().size());
    EXPECT_EQ("the synced version", readText(synced("My Files/big.txt")));
}

TEST_F(Download, NetworkFolderWithoutWriteAccessIsSkippedForTheWholeParent) {
    model().addSyncFolder(USER, {"/EXTERNAL/nas", false, "", false});
    Poco::File(server().storePath("/EXTERNAL/nas/d")).createDirectories();
    serverFile("/EXTERNAL/nas/d/x1.txt", "one");
    serverFile("/EXTERNAL/nas/d/x2.txt", "two");
    model().with([](testsrv::SyncKnobs& k) {
        k.access["/EXTERNAL/nas"] = {"1", "1"};
        k.access["/EXTERNAL/nas/d"] = {"1", "1"};
        k.access["/EXTERNAL/nas/d/x1.txt"] = {"1", "0"};
        k.access["/EXTERNAL/nas/d/x2.txt"] = {"1", "1"};
    });

    std::unique_ptr<PassWorker> worker = makeWorker();
    server().clearJournal();
    ASSERT_TRUE(fetch(*worker, "/EXTERNAL/nas"));

    EXPECT_EQ("SKIP", deltaRecord(*worker, "/EXTERNAL/nas/d/x1.txt")->getFlags());
    EXPECT_EQ("SKIP", deltaRecord(*worker, "/EXTERNAL/nas/d/x2.txt")->getFlags());
    for (const auto& entry : server().journalFor("/core/getaccessdetailsforpath"))
        EXPECT_EQ(std::string::npos, entry.body.find("x2.txt")) << entry.body;
    EXPECT_EQ(0u, server().requestCount("/core/downloadfile"));
    EXPECT_TRUE(Poco::File(staging("Network/nas/d")).isDirectory());
    EXPECT_FALSE(Poco::File(staging("Network/nas/d/x1.txt")).exists());
}

// Records that would reach outside the sync folders: each gives one error
// entry and is left out of the delta; nothing beside the two folders is
// written or removed, and the reply's good record is downloaded.
TEST_F(Download, HostileRecordsAreSkippedAloneAndTouchNothingOutside) {
    // Sync and data folders one level down, with a sentinel beside each.
    const std::string syncRoot = m_syncDir->path() + "/root";
    const std::string dataRoot = m_dataDir->path() + "/data";
    Poco::File(syncRoot).createDirectories();
    Poco::File(dataRoot).createDirectories();
    writeLocal(m_syncDir->path() + "/victim", "keep", DAY_AFTER_SERVER_TIME);
    writeLocal(m_dataDir->path() + "/victim", "keep", DAY_AFTER_SERVER_TIME);
    serverFile("/alice/good.txt", "good");
    server().writeFile("/victim", "server");

    struct Hostile {
        std::string what;
        std::string name;
        std::string parent;
        std::string full;
    };
    const std::vector<Hostile> cases = {
        {"parent climbing out", "victim", "/alice/../../..", "/alice/../../../victim"},
        {"full path climbing out", "victim", "/alice", "/alice/../../../victim"},
        {"name with a slash", "a/b", "/alice", "/alice/a/b"},
        {"name \".\"", ".", "/alice", "/alice/."},
        {"name \"..\"", "..", "/alice", "/alice/.."},
        {"full path not parent and name", "victim", "/alice/x", "/alice/y/victim"},
    };
    model().with([&](testsrv::SyncKnobs& k) {
        unsigned n = 1;
        for (const Hostile& c : cases) {
            testsrv::Fields fields = passtest::deltaRecord(passtest::uuidOf(n++), c.name, "900");
            for (auto& field : fields) {
                if (field.first == "parent")
                    field.second = c.parent;
                if (field.first == "fullpath")
                    field.second = c.full;
            }
            k.rawRecords.push_back(fields);
        }
    });

    auto worker = std::make_unique<PassWorker>(syncRoot, dataRoot, m_db, false, m_clock);
    worker->readSettings(settings, "Network", "", "");
    ASSERT_TRUE(worker->signIn());
    ASSERT_TRUE(fetch(*worker));

    EXPECT_EQ("good", readText(dataRoot + "/.cache/My Files/good.txt"));
    // The skip entries are written once the delta is applied; this test
    // stops before that.
    EXPECT_TRUE(errors().empty());
    worker->writeSkippedRecordEntries();
    ASSERT_EQ(cases.size(), errors().size());
    for (const auto& entry : errors())
        EXPECT_EQ(0u, entry->getMessage().find(UnexpectedServerResponseErrorCode().getCode())) << entry->getMessage();
    // The folder's own record and the good file.
    EXPECT_EQ(2u, worker->deltaRecords().size());
    for (const std::string& folder : {m_syncDir->path(), m_dataDir->path()}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ("keep", readText(folder + "/victim"));
        std::vector<std::string> names;
        for (const std::string& name : entriesInListingOrder(folder)) {
            if (name.compare(0, 13, "syncclient.db") != 0)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            folder == m_syncDir->path() ? std::vector<std::string>{"root", "victim"}
                                        : std::vector<std::string>{"data", "victim"};
        EXPECT_EQ(expected, names);
    }
    EXPECT_EQ(std::vector<std::string>{"My Files"}, entriesInListingOrder(dataRoot + "/.cache"));
    EXPECT_TRUE(entriesInListingOrder(syncRoot).empty());
}

} // namespace
