// Transfer jobs run by the pool against the test server: downloads and
// uploads on one shared, signed-in connection.
#include "common/TextFiles.h"
#include "FSSimulWorker.h"

#include "PoolTestSupport.h"
#include "TempDir.h"
#include "connector/SignInHelpers.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

using namespace Orvane::Sync;

namespace {

using testfiles::readText;

// An owner whose body runs the transfer. Like the sync worker, it may count
// every upload as done whatever its outcome (uploadsAlwaysSucceed).
class TransferOwner : public SimulCallbackBase {
public:
    // With true, simulImpl reports failed uploads to the pool as done; downloads keep their real
    // outcome.
    explicit TransferOwner(bool uploadsAlwaysSucceed = false) : m_uploadsAlwaysSucceed(uploadsAlwaysSucceed) {}

    // The pool hands a job over here; the returned result is how it later learns what simulImpl
    // decided.
    Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext& job) override {
        return startSimulJob(this, &TransferOwner::simulImpl, job);
    }

    ActiveThreadContext simulImpl(const ActiveThreadContext& job) {
        ActiveThreadContext done = job.runTransfer();
        {
            // With two workers, two bodies can finish at the same time, so the list is guarded.
            // Entries are in order of completion, not of adding.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes.push_back(done);
        }
        // Comes after the outcome was stored, so outcomes() still shows the failure that the pool
        // is not told about.
        if (m_uploadsAlwaysSucceed && job.event == ACTIVE_UPLOAD)
            done.success = true;
        return done;
    }

    // The transfers' own outcomes, before the body's judgement.
    std::vector<ActiveThreadContext> outcomes() {
        // Returns a copy made under the lock, so a test can walk through it freely.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }

private:
    bool m_uploadsAlwaysSucceed;
    std::mutex m_mutex;
    std::vector<ActiveThreadContext> m_outcomes;
};

class TransferJobs : public conntest::SignInFixture {
protected:
    // The empty record has type -1 and size 0, so a job made here brings no size to hold the
    // download against; the cut-short test adds one.
    ActiveThreadContext download(const std::string& remote, const std::string& local) {
        ActiveThreadContext job;
        job.initRealtime(ACTIVE_DOWNLOAD, remote, local, FSSyncRecord(), false);
        return job;
    }
    // The remote side is a folder, not a file path: the file keeps its local name, so small.txt
    // sent to /alice/up becomes /alice/up/small.txt.
    ActiveThreadContext upload(const std::string& folder, const std::string& local, bool chunked = false) {
        ActiveThreadContext job;
        job.initRealtime(ACTIVE_UPLOAD, folder, local, FSSyncRecord(), chunked);
        return job;
    }

    testsrv::TempDir m_dir{"transfers"};
};

TEST_F(TransferJobs, DownloadsShareOneSignedInConnection) {
    TransferOwner owner;
    // Two workers for five jobs, so some jobs must wait and connections are reused across them.
    FSSimulWorker pool(&owner, 2, settings);
    ASSERT_EQ(1, pool.init(nullptr));
    std::vector<ActiveThreadContext> jobs;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        // The contents differ in text and length, from 9 bytes for f0 to 400009 for f4, so bytes
        // mixed up between transfers would show.
        server().writeFile("/alice/docs/" + name, "content " + std::to_string(i) + std::string(100000 * i, 'x'));
        jobs.push_back(download("/alice/docs/" + name, m_dir.file(name)));
    }
    for (auto& job : jobs)
        ASSERT_TRUE(pool.addJob(job));
    // The files may be compared only after this returns, since transfers run on other threads
    // until then.
    EXPECT_TRUE(pool.waitForAllJobs());
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(server().readFile("/alice/docs/" + name), readText(m_dir.file(name))) << name;
    }
    // One sign-in for five downloads is the proof that the workers share the connection.
    EXPECT_EQ(1u, server().journalFor("/core/loginguest").size());
    EXPECT_EQ(5u, server().journalFor("/core/downloadfile").size());
    for (const auto& done : owner.outcomes()) {
        EXPECT_TRUE(done.success);
        EXPECT_EQ("", done.error);
    }
}

TEST_F(TransferJobs, ADownloadUnderItsServerNameIntoItsStagingFile) {
    server().writeFile("/alice/Report.txt", "report");
    TransferOwner owner;
    FSSimulWorker pool(&owner, 1, settings);
    ASSERT_EQ(1, pool.init(nullptr));
    ActiveThreadContext job;
    // Filled in by hand because the staging path and the server name are set apart from the local
    // path; the bytes must go to downloadPath.
    job.event = ACTIVE_DOWNLOAD;
    job.remotePath = "/alice/Report.txt";
    job.fileName = "Report.txt";
    job.localPath = m_dir.file("final.txt");
    job.downloadPath = m_dir.file("staging.part");
    ASSERT_TRUE(pool.addJob(job));
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ("report", readText(m_dir.file("staging.part")));
    EXPECT_FALSE(Poco::File(m_dir.file("final.txt")).exists()); // moving it is the owner's part
}

TEST_F(TransferJobs, AFailedDownloadFailsThePass) {
    server().writeFile("/alice/a.txt", "a");
    TransferOwner owner;
    FSSimulWorker pool(&owner, 2, settings);
    ASSERT_EQ(1, pool.init(nullptr));
    ActiveThreadContext missing = download("/alice/missing.txt", m_dir.file("missing.txt"));
    ASSERT_TRUE(pool.addJob(missing));
    EXPECT_FALSE(pool.waitForAllJobs());
    ASSERT_EQ(1u, owner.outcomes().size());
    EXPECT_FALSE(owner.outcomes()[0].success);
    EXPECT_FALSE(owner.outcomes()[0].error.empty());
    // Index 0 is the pool's first connection, which shows that the job ran on it and failed there.
    EXPECT_EQ(0, owner.outcomes()[0].connectorIndex);

    ActiveThreadContext next = download("/alice/a.txt", m_dir.file("a.txt"));
    // This file does exist on the server, so the refusal comes from the pool: after a failed job
    // it takes no more.
    EXPECT_FALSE(pool.addJob(next));
    // Still one request, the one for missing.txt; the refused job did not reach the server.
    EXPECT_EQ(1u, server().journalFor("/core/downloadfile").size());
}

// A body that ends by closing the connection carries no length of its own:
// the size the job's record or offline entry gives tells a cut one.
TEST_F(TransferJobs, ADownloadCutShortFailsAgainstTheSizeTheJobKnows) {
    const std::string content(200000, 'c');
    server().writeFile("/alice/cut.bin", content);
    testsrv::Fault cut = testsrv::Fault::withoutContentLength();
    // 150000 of 200000 bytes arrive and then the body ends normally, so without a known size the
    // transfer would look complete.
    cut.truncateBodyAt = 150000;
    server().setFault("/core/downloadfile", cut);
    // Either source of the size must be enough by itself. The pool is built anew in each round,
    // because a failed job closes it.
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline entry" : "sync record");
        TransferOwner owner;
        FSSimulWorker pool(&owner, 1, settings);
        ASSERT_EQ(1, pool.init(nullptr));
        ActiveThreadContext job = download("/alice/cut.bin", m_dir.file("cut.bin"));
        if (offline) {
            job.offlineEntry.type = 1;
            job.offlineEntry.size = static_cast<std::int64_t>(content.size());
        } else {
            job.record.setType(1);
            job.record.setSize(static_cast<std::int64_t>(content.size()));
        }
        ASSERT_TRUE(pool.addJob(job));
        EXPECT_FALSE(pool.waitForAllJobs());
        ASSERT_EQ(1u, owner.outcomes().size());
        EXPECT_FALSE(owner.outcomes()[0].success);
        EXPECT_EQ("Failed: incomplete download", owner.outcomes()[0].error);
    }
}

TEST_F(TransferJobs, UploadsWholeAndInSlices) {
    server().makeFolder("/alice/up");
    const std::string small = m_dir.write("small.txt", "small file");
    const std::string sliced = m_dir.write("sliced.bin", std::string(300000, 's'));
    TransferOwner owner;
    FSSimulWorker pool(&owner, 2, settings);
    ASSERT_EQ(1, pool.init(nullptr));
    // Only the second is sliced; the two run side by side on one pool.
    ActiveThreadContext a = upload("/alice/up", small), b = upload("/alice/up", sliced, true);
    ASSERT_TRUE(pool.addJob(a));
    ASSERT_TRUE(pool.addJob(b));
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ("small file", server().readFile("/alice/up/small.txt"));
    EXPECT_EQ(std::string(300000, 's'), server().readFile("/alice/up/sliced.bin"));

    const auto sent = server().journalFor("/upload");
    // One request per file: the 300000 bytes fit in a single slice, so slicing shows in the
    // request's parameters, not in the count.
    ASSERT_EQ(2u, sent.size());
    int withOffset = 0;
    for (const auto& request : sent) {
        EXPECT_NE(std::string::npos, request.target.find("appname=sync&")) << request.target;
        if (request.target.find("&offset=0") != std::string::npos)
            ++withOffset;
    }
    EXPECT_EQ(1, withOffset); // only the sliced upload names offsets
}

TEST_F(TransferJobs, AFailedUploadJudgedDoneLeavesThePoolOpen) {
    server().makeFolder("/alice/up");
    const std::string file = m_dir.write("a.txt", "a");
    server().setFault("/upload", testsrv::Fault::withStatus(500, "Failed: disk full"));
    // The owner that counts uploads as done, so the server's 500 does not reach the pool as a
    // failure.
    TransferOwner owner(true);
    FSSimulWorker pool(&owner, 1, settings);
    ASSERT_EQ(1, pool.init(nullptr));
    ActiveThreadContext job = upload("/alice/up", file);
    ASSERT_TRUE(pool.addJob(job));
    // The pool goes by the context the body returned, not by the transfer's own result, which the
    // checks below find still failed.
    EXPECT_TRUE(pool.waitForAllJobs());
    ASSERT_EQ(1u, owner.outcomes().size());
    EXPECT_FALSE(owner.outcomes()[0].success);
    EXPECT_NE(std::string::npos, owner.outcomes()[0].error.find("disk full")) << owner.outcomes()[0].error;
    EXPECT_TRUE(pool.available());

    // The same pool, not a new one, must carry out the second upload; that is what being open
    // means here.
    server().clearFaults();
    ActiveThreadContext again = upload("/alice/up", file);
    ASSERT_TRUE(pool.addJob(again));
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ("a", server().readFile("/alice/up/a.txt"));
}

TEST_F(TransferJobs, JobsOfAnotherKindFailAsUnknownMode) {
    // Values on both sides of the two known kinds. A new pool is needed for each, as the failure
    // closes the previous one.
    for (int kind : {-1, 2, 7}) {
        TransferOwner owner;
        FSSimulWorker pool(&owner, 2, settings);
        ASSERT_EQ(1, pool.init(nullptr));
        ActiveThreadContext job = download("/alice/a.txt", m_dir.file("a.txt"));
        job.event = static_cast<ActiveEvent>(kind);
        // The pool takes the job without looking at its kind; the refusal comes from runTransfer.
        ASSERT_TRUE(pool.addJob(job));
        EXPECT_FALSE(pool.waitForAllJobs()) << kind;
        ASSERT_EQ(1u, owner.outcomes().size());
        EXPECT_FALSE(owner.outcomes()[0].success);
        EXPECT_EQ("Unknown Mode", owner.outcomes()[0].error);
        EXPECT_EQ(0, owner.outcomes()[0].connectorIndex);
    }
    // Counted over the three rounds: an unknown kind must fail before anything is requested.
    EXPECT_EQ(0u, server().journalFor("/core/downloadfile").size());
}

TEST_F(TransferJobs, AJobWithoutAConnectionFails) {
    ActiveThreadContext job = download("/alice/a.txt", m_dir.file("a.txt"));
    // No pool has given this job a connection, so the index refers to nothing; runTransfer must
    // report an error and hand the index back unchanged.
    job.connectorIndex = 3;
    const ActiveThreadContext done = job.runTransfer();
    EXPECT_FALSE(done.success);
    EXPECT_FALSE(done.error.empty());
    EXPECT_EQ(3, done.connectorIndex);
}

} // namespace
