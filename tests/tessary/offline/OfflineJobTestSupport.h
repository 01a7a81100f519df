// Helpers of the offline job tests: a test server with the account alice, the
// settings of a client signed in as alice, a real "offline.db" and a folder
// for the jobs' local folders.
#pragma once

#include "FSFolderMarker.h"

#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "OfflineDBTestSupport.h"
#include "OfflineJobActivity.h"
#include "RecordingFrontEnd.h"
#include "common/EventLimit.h"
#include "connector/SignInHelpers.h"
#include "synccore/TempFolder.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ftw.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace offlinejobtest {

using Orvane::Sync::FOOfflineJobData;

// A time well in the past (2020-09-13) for the files the tests write.
const std::time_t OLD = 1600000000;

// Waits until done() holds, for at most five minutes (EVENT_LIMIT: a bound
// for a broken case, never reached on a slow or busy machine; a queued job
// starts within a manager wait of 5 s); answers done().
inline bool waitFor(const std::function<bool()>& done) {
    // Bounded by time, not by tries: a check that reads a long log in a
    // sanitizer build takes far longer than the pause between tries.
    const auto deadline = std::chrono::steady_clock::now() + EVENT_LIMIT;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every item below root: relative path -> "dir", "link" or the file's bytes;
// the marker a job keeps at the top of its folder is no item of the job.
inline std::map<std::string, std::string> treeOf(const std::string& root, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    const std::string folder = rel.empty() ? root : root + "/" + rel;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (rel.empty() && it.name() == Orvane::Sync::OFFLINE_FOLDER_MARKER_NAME)
            continue;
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

// Holds every download request of a test server until it is opened, so that
// a test can act while a download is under way (and not by timing luck).
// The server's own download answer follows once the gate is open.
class DownloadGate {
public:
    explicit DownloadGate(testsrv::TestServer& server) : m_state(std::make_shared<State>()) {
        const testsrv::Handler original = server.handlerFor("/core/downloadfile");
        const std::shared_ptr<State> state = m_state;
        server.route("/core/downloadfile", [state, original](testsrv::TestServer& s, const testsrv::Request& r,
                                                             testsrv::Response& response) {
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                ++state->arrived;
                state->changed.notify_all();
                state->changed.wait_for(lock, std::chrono::minutes(5), [&] { return state->open; });
            }
            original(s, r, response);
        });
    }
    ~DownloadGate() { open(); }
    DownloadGate(const DownloadGate&) = delete;
    DownloadGate& operator=(const DownloadGate&) = delete;

    // Waits (a few minutes at most) until count downloads are held.
    bool waitForHeld(int count) {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->changed.wait_for(lock, std::chrono::minutes(3),
                                         [&] { return m_state->arrived >= count; });
    }
    // Lets every held download and every later one through.
    void open() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int arrived = 0;
        bool open = false;
    };
    std::shared_ptr<State> m_state;
};

// ---- A job run as another user ----
//
// A folder of mode 000 stops only an ordinary user: when the tests run as
// root, the run goes to a child process (this test program started again
// with the filter OfflineInterruptChild.DISABLED_RunOneJob) that drops to
// the user nobody before it runs the job.

// The uid and gid of the user nobody; false when there is none.
inline bool nobodyIds(uid_t& uid, gid_t& gid) {
    const struct passwd* entry = ::getpwnam("nobody");
    if (!entry)
        return false;
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

// Gives everything at and below path (links themselves, not their targets)
// to uid and gid.
inline bool chownTree(const std::string& path, uid_t uid, gid_t gid) {
    static uid_t s_uid;
    static gid_t s_gid;
    s_uid = uid;
    s_gid = gid;
    return ::nftw(
               path.c_str(),
               [](const char* item, const struct stat*, int, struct FTW*) {
                   return ::lchown(item, s_uid, s_gid) == 0 ? 0 : 1;
               },
               32, FTW_PHYS) == 0;
}

// Starts this test program again as a child that runs the job of localPath
// once against the server at url and the database file dbPath; with
// asUser set it drops to uid and gid first. Answers the child's pid (0 when
// it could not be started).
inline pid_t spawnJobChild(const std::string& url, const std::string& dbPath, const std::string& localPath,
                           bool asUser = false, uid_t uid = 0, gid_t gid = 0) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.compare(0, 11, "OFFUP_CHILD") != 0)
            env.push_back(entry);
    }
    env.push_back("OFFUP_CHILD_URL=" + url);
    env.push_back("OFFUP_CHILD_DB=" + dbPath);
    env.push_back("OFFUP_CHILD_LOCAL=" + localPath);
    if (asUser) {
        env.push_back("OFFUP_CHILD_UID=" + std::to_string(uid));
        env.push_back("OFFUP_CHILD_GID=" + std::to_string(gid));
    }
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", &exe[0], exe.size() - 1);
    if (n <= 0)
        return 0;
    exe.resize(static_cast<std::size_t>(n));
    std::string filter = "--gtest_filter=OfflineInterruptChild.DISABLED_RunOneJob";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {&exe[0], &filter[0], &disabled[0], nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return 0;
    return child;
}

// Waits (minutes at most) for a child to end; its exit status, or -1 when
// it had to be killed or did not exit by itself.
inline int waitForChild(pid_t child) {
    int status = 0;
    for (int i = 0; i < 30000; ++i) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// A job run whose protected steps a test may call.
class TestJobRun : public Orvane::Sync::OfflineJobActivity {
public:
    using OfflineJobActivity::OfflineJobActivity;
    using OfflineJobActivity::addBackupRecord;
    using OfflineJobActivity::connector;
    using OfflineJobActivity::downloadedCount;
    using OfflineJobActivity::removeMissingRemoteFiles;
    using OfflineJobActivity::removeStaleDownloads;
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

    // Runs the job once with an ordinary user's rights: in this process when
    // it has them, else in a child process as nobody, which then owns the
    // test's folder (the database and the job's local folder) from here on.
    // Events posted by a child are not seen here; the database and the
    // folders are.
    void runJobAsOrdinaryUser(const FOOfflineJobData& job) {
        if (::geteuid() != 0) {
            runJob(job);
            return;
        }
        uid_t uid = 0;
        gid_t gid = 0;
        ASSERT_TRUE(nobodyIds(uid, gid)) << "no user nobody to run the job as";
        ASSERT_TRUE(chownTree(m_dir.path(), uid, gid));
        const pid_t child = spawnJobChild(server().baseUrl(), m_dir.file("offline.db"), job.localPath, true, uid, gid);
        ASSERT_NE(0, child);
        ASSERT_EQ(0, waitForChild(child)) << "the job run as nobody failed";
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
