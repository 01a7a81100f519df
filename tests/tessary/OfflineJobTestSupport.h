// Helpers of the offline job tests: a test server with the account alice, the
// settings of a client signed in as alice, a real "offline.db" and a folder
// for the jobs' local folders.
#pragma once

#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "OfflineDBTestSupport.h"
#include "OfflineJobActivity.h"
#include "RecordingFrontEnd.h"
#include "connector/SignInHelpers.h"
#include "synccore/TempFolder.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace offlinejobtest {

using Orvane::Sync::FOOfflineJobData;

// Waits until done() holds, at least five minutes (a bound for a broken
// case, never reached on a slow or busy machine; a queued job starts within
// a manager wait of 5 s); answers done().
inline bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 30000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Every item below root: relative path -> "dir", "link" or the file's bytes.
inline std::map<std::string, std::string> treeOf(const std::string& root, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        const std::string r = rel.empty() ? it.name() : rel + "/" + it.name();
        struct stat st;
        ::lstat((root + "/" + r).c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            out[r] = "link";
        } else if (S_ISDIR(st.st_mode)) {
            out[r] = "dir";
            auto below = treeOf(root, r);
            out.insert(below.begin(), below.end());
        } else {
            out[r] = TempFolder::slurp(root + "/" + r);
        }
    }
    return out;
}

// A job run whose protected steps a test may call.
class TestJobRun : public Orvane::Sync::OfflineJobActivity {
public:
    using OfflineJobActivity::OfflineJobActivity;
    using OfflineJobActivity::addBackupRecord;
    using OfflineJobActivity::connector;
    using OfflineJobActivity::downloadedCount;
    using OfflineJobActivity::uploadedCount;
};

class OfflineJobFixture : public conntest::SignInFixture {
protected:
    void SetUp() override {
        SignInFixture::SetUp();
        ASSERT_TRUE(db->openDB(m_dir.file("offline.db"), ""));
        testfe::clearPostedEvents();
    }

    // A local path inside the test's folder (not created).
    std::string local(const std::string& name) const { return m_dir.file(name); }

    // A job stored in the database.
    FOOfflineJobData storeJob(const std::string& remotePath, const std::string& localPath, int syncType,
                              const std::string& schedule = "manual", bool remoteDelete = false) {
        FOOfflineJobData job(remotePath, localPath, syncType, true, schedule, "", "", remoteDelete, false);
        EXPECT_TRUE(db->FOAddJobRecord(&job));
        return job;
    }

    // An item row of the job.
    void storeItem(const FOOfflineJobData& job, const std::string& name, int type, std::int64_t size) {
        Orvane::Sync::FOOfflineEntry entry(job.localPath + "/" + name, type, name, job.localPath, size, 0,
                                           job.localPath, "", "");
        EXPECT_TRUE(db->FOAddRecord(&entry));
    }

    // Runs the job once on its activity and waits for the run to end.
    std::unique_ptr<TestJobRun> runJob(const FOOfflineJobData& job, bool notifyOnFinish = true) {
        auto run = std::make_unique<TestJobRun>(settings, job, db, notifyOnFinish);
        run->activity().start();
        run->activity().wait();
        return run;
    }

    // The events of one type posted so far.
    static std::vector<testfe::PostedEvent> eventsOf(int type) {
        std::vector<testfe::PostedEvent> out;
        for (const auto& e : testfe::postedEvents()) {
            if (e.type == type)
                out.push_back(e);
        }
        return out;
    }

    std::string storedLastRun(const std::string& localPath) {
        auto job = db->getFOJobRecord(localPath);
        return job ? job->lastRun : std::string("<no job>");
    }

    // Requests that change the server's tree.
    std::size_t changingRequests() {
        return server().requestCount("/app/explorer/createfolder") +
               server().requestCount("/app/explorer/deletefile") + server().requestCount("/upload");
    }

    TempFolder m_dir;
    std::shared_ptr<offlinedbtest::TestOfflineDB> db = std::make_shared<offlinedbtest::TestOfflineDB>();
};

} // namespace offlinejobtest
