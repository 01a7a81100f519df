// Transfer jobs of an offline job run given to its transfer pool directly:
// uploads whole and in slices, the lock check before an upload, the rows an
// upload leaves, and the texts of failed downloads.
#include "OfflineJobTestSupport.h"

#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSSimulWorker.h"
#include "OfflineTransferRules.h"
#include "ShareModel.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Orvane::Sync;
using offlinejobtest::OfflineJobFixture;
using offlinejobtest::TestJobRun;

namespace {

class OfflineTransferJobs : public OfflineJobFixture {
protected:
    // A run of job with its own signed-in connection, as the run makes it.
    std::unique_ptr<TestJobRun> prepared(const FOOfflineJobData& job) {
        auto run = std::make_unique<TestJobRun>(settings, job, db, false);
        bool ok = false;
        run->connector = initializeConnectionToServer(settings, ok, true);
        EXPECT_TRUE(ok);
        return run;
    }

    // Runs the jobs on a pool of the run and waits for them.
    void runJobs(TestJobRun& run, std::vector<ActiveThreadContext> jobs) {
        FSSimulWorker pool(&run, 2, settings);
        ASSERT_EQ(1, pool.init(run.connector));
        for (ActiveThreadContext& job : jobs)
            ASSERT_TRUE(pool.addJob(job));
        EXPECT_TRUE(pool.waitForAllJobs());
    }

    static ActiveThreadContext uploadJob(const FOOfflineJobData& job, const std::string& remoteFolder,
                                         const std::string& localFile) {
        FOOfflineEntry entry(localFile, 1, localFile.substr(localFile.rfind('/') + 1), job.localPath,
                             static_cast<std::int64_t>(Poco::File(localFile).getSize()), 0, job.localPath, "", "");
        ActiveThreadContext context;
        context.event = ACTIVE_UPLOAD;
        context.remotePath = remoteFolder;
        context.localPath = localFile;
        context.chunked = entry.size > CHUNKED_UPLOAD_SIZE;
        context.offlineEntry = entry;
        context.syncType = job.syncType;
        return context;
    }

    static ActiveThreadContext downloadJob(const FOOfflineJobData& job, const std::string& remotePath,
                                           std::int64_t size) {
        const std::string name = remotePath.substr(remotePath.rfind('/') + 1);
        const std::string localFile = job.localPath + "/" + name;
        ActiveThreadContext context;
        context.event = ACTIVE_DOWNLOAD;
        context.remotePath = remotePath;
        context.localPath = localFile;
        context.chunked = true;
        context.offlineEntry = FOOfflineEntry(localFile, 1, name, job.localPath, size, 0, job.localPath, "", "");
        context.fileName = name;
        context.downloadPath = downloadTempPath(localFile);
        context.syncType = job.syncType;
        return context;
    }

    std::string sizedFile(const std::string& name, std::int64_t size) {
        const std::string path = local("up/" + name);
        Poco::File(local("up")).createDirectories();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string block(1 << 20, 'x');
        for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size()))
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
        return path;
    }

    std::vector<std::string> errorMessages() {
        FSActivityList list;
        EXPECT_TRUE(db->activityCollectionGet(list, "", FSActivity::TYPE_ERROR));
        std::vector<std::string> out;
        for (const auto& a : list)
            out.push_back(a->getMessage());
        return out;
    }
};

TEST_F(OfflineTransferJobs, UploadsOver20MiBGoInSlices) {
    server().makeFolder("/alice/Up");
    auto job = storeJob("/alice/Up", local("up"), FOOfflineJobData::SYNC_TWO_WAY);
    struct Case {
        const char* name;
        std::int64_t size;
        bool sliced;
    } cases[] = {{"plain.bin", 20971520, false}, {"sliced.bin", 20971521, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().clearJournal();
        auto run = prepared(job);
        const std::string file = sizedFile(c.name, c.size);

        runJobs(*run, {uploadJob(job, "/alice/Up", file)});

        const auto sent = server().journalFor("/upload");
        ASSERT_EQ(c.sliced ? 2u : 1u, sent.size());
        for (const auto& request : sent)
            EXPECT_EQ(c.sliced, request.target.find("offset=") != std::string::npos) << request.target;
        EXPECT_EQ(static_cast<Poco::UInt64>(c.size),
                  Poco::File(server().storePath(std::string("/alice/Up/") + c.name)).getSize());
        EXPECT_EQ(1, run->uploadedCount.load());
        // The row holds as its time what the next listing shows, so the
        // job's own upload is no change at the next run.
        auto row = db->getFORecord(file);
        ASSERT_TRUE(row);
        RecordList entries, meta;
        std::string error;
        ASSERT_TRUE(run->connector->getFileList("/alice/Up", entries, meta, error, 0, false, false));
        bool listed = false;
        for (const auto& e : entries) {
            if (e->get("name") != c.name)
                continue;
            listed = true;
            EXPECT_TRUE(serverFileUnchanged(*row, listedSize(*e), listedTime(*e)));
        }
        EXPECT_TRUE(listed);
    }
}

TEST_F(OfflineTransferJobs, ALockedFileIsRefusedBeforeAnyUploadWhenAskedTo) {
    server().writeFile("/alice/Up/locked.txt", "server copy");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) { d.locks["/alice/Up/locked.txt"] = "bob"; });
    auto job = storeJob("/alice/Up", local("up"), FOOfflineJobData::SYNC_TWO_WAY);
    const std::string file = sizedFile("locked.txt", 10);
    struct Case {
        const char* setting;
        bool refused;
    } cases[] = {{"1", true}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        set(Cirvault::CHECK_LOCKED_BEFORE_FILE_UPLOAD, c.setting);
        server().clearJournal();
        testfe::clearPostedEvents();
        db->activityDeleteAll();
        auto run = prepared(job);

        runJobs(*run, {uploadJob(job, "/alice/Up", file)});

        const std::string text = "The file : /alice/Up/locked.txt shall not be uploaded, since it is locked";
        const auto errors = errorMessages();
        if (c.refused) {
            EXPECT_EQ(0u, server().requestCount("/upload"));
            EXPECT_EQ(1u, server().requestCount("/core/getfilelockinfo"));
            ASSERT_EQ(1u, errors.size());
            EXPECT_NE(std::string::npos, errors[0].find(text)) << errors[0];
            EXPECT_NE(std::string::npos, errors[0].find("50018"));
            ASSERT_EQ(1u, eventsOf(SHOW_NOTIFICATION).size());
            EXPECT_EQ(2, eventsOf(SHOW_NOTIFICATION)[0].value);
            EXPECT_FALSE(db->getFORecord(file));
        } else {
            EXPECT_EQ(0u, server().requestCount("/core/getfilelockinfo"));
            EXPECT_EQ(1u, server().requestCount("/upload"));
        }
    }
}

TEST_F(OfflineTransferJobs, ABackupUploadDropsRowsOfTheSameNameInOtherLetterCase) {
    server().makeFolder("/alice/Bk");
    auto job = storeJob("/alice/Bk", local("up"), FOOfflineJobData::SYNC_LOCAL_TO_REMOTE);
    storeItem(job, "report.txt", 1, 3);
    storeItem(job, "REPORT.TXT.old", 1, 3);
    storeItem(job, "Other.txt", 1, 3);
    const std::string file = sizedFile("Report.txt", 5);
    auto run = prepared(job);

    runJobs(*run, {uploadJob(job, "/alice/Bk", file)});

    EXPECT_FALSE(db->getFORecord(job.localPath + "/report.txt"));
    EXPECT_TRUE(db->getFORecord(job.localPath + "/Report.txt"));
    EXPECT_TRUE(db->getFORecord(job.localPath + "/REPORT.TXT.old"));
    EXPECT_TRUE(db->getFORecord(job.localPath + "/Other.txt"));
}

TEST_F(OfflineTransferJobs, FailedDownloadsNameTheirCause) {
    auto job = storeJob("/alice", local("dl"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    Poco::File(job.localPath).createDirectories();
    const std::string locked = "/alice/locked.txt";
    const std::string noLockField = "/alice/nolockfield.txt";
    const std::string at240 = "/alice/" + std::string(240 - 7, 'a');
    const std::string at241 = "/alice/" + std::string(241 - 7, 'b');
    ASSERT_EQ(240u, at240.size());
    for (const std::string& path : {locked, noLockField, at240, at241})
        server().writeFile(path, "content");
    testsrv::shareModel(server())->with([&](testsrv::ShareData& d) {
        d.locks[locked] = "bob";
        d.locks[at241] = "bob"; // the long-path hint wins over the lock text
    });
    // Lock information without "locked" for one file.
    server().route("/core/getfilelockinfo", [noLockField](testsrv::TestServer& s, const testsrv::Request& r,
                                                          testsrv::Response& resp) {
        const std::string path = r.param("path");
        bool isLocked = path == "/alice/locked.txt" || path.find("/alice/bbb") == 0;
        std::vector<testsrv::Fields> info;
        if (path == noLockField)
            info.push_back({{"readlock", "0"}});
        else if (s.exists(path))
            info.push_back({{"locked", isLocked ? "1" : "0"}});
        resp.body = testsrv::recordsXml("filelockinfos", "filelockinfo", info);
    });
    server().setFault("/core/downloadfile", testsrv::Fault::withStatus(500, "Failed: server error"));
    auto run = prepared(job);

    runJobs(*run, {downloadJob(job, locked, 7), downloadJob(job, noLockField, 7), downloadJob(job, at240, 7),
                   downloadJob(job, at241, 7)});

    const std::string hint = "; Check if the pathname has more than 250 characters";
    const std::string lockedCode = DownloadLockedErrorCode().getCode();
    const std::string failedCode = DownloadFailedErrorCode().getCode();
    struct Case {
        std::string remote;
        std::string code;
        bool hinted;
    } cases[] = {
        {locked, lockedCode, false},
        {noLockField, failedCode, false},
        {at240, failedCode, false},
        {at241, failedCode, true},
    };
    FSActivityList list;
    ASSERT_TRUE(db->activityCollectionGet(list, "", FSActivity::TYPE_ERROR));
    ASSERT_EQ(4u, list.size());
    for (const Case& c : cases) {
        const std::string localFile = job.localPath + c.remote.substr(6);
        std::string message;
        for (const auto& a : list) {
            if (a->getFullPath() == localFile.substr(1))
                message = a->getMessage();
        }
        SCOPED_TRACE(c.remote.substr(0, 40));
        ASSERT_NE("", message);
        EXPECT_EQ(0u, message.find("Failed Download: "));
        EXPECT_NE(std::string::npos, message.find(c.code)) << message;
        EXPECT_EQ(c.hinted, message.find(hint) != std::string::npos) << message;
        if (c.code == failedCode) {
            EXPECT_EQ(std::string::npos, message.find(lockedCode)) << message;
        }
        EXPECT_FALSE(Poco::File(localFile).exists());
        EXPECT_FALSE(db->getFORecord(localFile));
    }
    EXPECT_EQ(0, run->downloadedCount.load());
    std::size_t leftovers = 0;
    for (Poco::DirectoryIterator it(job.localPath), end; it != end; ++it)
        ++leftovers;
    EXPECT_EQ(0u, leftovers);
}

TEST_F(OfflineTransferJobs, ADownloadThatCannotTakeItsPlaceLeavesOnlyWhatWasThere) {
    auto job = storeJob("/alice", local("dl"), FOOfflineJobData::SYNC_REMOTE_TO_LOCAL);
    server().writeFile("/alice/blocked.txt", "content");
    // A folder stands where the file should go: the finished download
    // cannot be moved there.
    Poco::File(job.localPath + "/blocked.txt").createDirectories();
    auto run = prepared(job);

    runJobs(*run, {downloadJob(job, "/alice/blocked.txt", 7)});

    EXPECT_EQ(1u, server().requestCount("/core/downloadfile"));
    EXPECT_TRUE(Poco::File(job.localPath + "/blocked.txt").isDirectory());
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(job.localPath), end; it != end; ++it)
        names.push_back(it.name());
    EXPECT_EQ(std::vector<std::string>{"blocked.txt"}, names);
    const auto errors = errorMessages();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Failed Download: Failed Moving Part file")) << errors[0];
    EXPECT_FALSE(db->getFORecord(job.localPath + "/blocked.txt"));
    EXPECT_EQ(0, run->downloadedCount.load());
}

} // namespace
