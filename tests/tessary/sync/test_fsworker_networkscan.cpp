// A sync folder on a network disk (sshfs, tests/common/SshfsDisk.h), whose
// share another machine changes on its own disk: inotify on the mount hears
// nothing of it, so without a "totalsecswithoutscan" setting the worker's
// loop scans the folder every DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED seconds
// (fake time), and such a change is found and sent once; a set interval
// still wins.
#include "LocalPassTestSupport.h"
#include "common/SshfsDisk.h"

#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <sys/stat.h>

using namespace Orvane::Sync;
using sendtest::SendWorker;

namespace {

class NetworkScan : public sendtest::LocalPassFixture {
protected:
    // The sync folder mounted from the share; why says what is missing.
    void mountShare() {
        m_share = std::make_unique<testsrv::TempDir>("netshare");
        // The test's fake time runs far ahead of the real one: no cache of
        // sshfs or of the kernel may hide the share's own changes from a
        // scan that follows them at once.
        m_disk = std::make_unique<sshfsdisk::SshfsDisk>(
            m_share->path(), m_syncDir->path(),
            std::vector<std::string>{"cache=no", "attr_timeout=0", "entry_timeout=0", "negative_timeout=0"});
        m_why = m_disk->unavailable();
    }
    void TearDown() override {
        m_disk.reset();
        sendtest::LocalPassFixture::TearDown();
    }

    // A file of "My Files" written on the share's own disk, as another
    // machine there would.
    void writeOnShare(const std::string& relative, const std::string& text) {
        std::ofstream(m_share->path() + "/My Files/" + relative, std::ios::binary | std::ios::trunc) << text;
    }

    // Wakes the worker's loop as its thread would (each empty wake moves
    // the fake time on by the queue wait), letting each scan it starts run
    // to its end, until done() or until `seconds` of fake time went by.
    // The fake seconds it took, or -1.
    long wakeUntil(SendWorker& worker, long seconds, const std::function<bool()>& done) {
        const Poco::Timestamp start = m_clock->now();
        while (m_clock->now() - start <= seconds * workertest::SECOND) {
            if (!worker.wake())
                return -1;
            if (worker.scan())
                worker.scan()->wait();
            if (done())
                return static_cast<long>((m_clock->now() - start) / workertest::SECOND);
        }
        return -1;
    }

    // Wakes until the worker's loop starts a scan; the fake seconds since
    // the last scan began, or -1 when none began within `seconds`.
    long secondsToNextScan(SendWorker& worker, long seconds) {
        bool started = false;
        const long took = wakeUntil(worker, seconds, [&] {
            started = worker.scan() != nullptr;
            return started;
        });
        return started ? took : -1;
    }

    std::size_t uploadsOf(const std::string& name) {
        std::size_t n = 0;
        for (const auto& request : server().journalFor("/upload"))
            n += (request.target + request.body).find(name) != std::string::npos ? 1 : 0;
        return n;
    }

    std::unique_ptr<testsrv::TempDir> m_share;
    std::unique_ptr<sshfsdisk::SshfsDisk> m_disk;
    std::string m_why;
};

TEST_F(NetworkScan, AnEditMadeOnTheSharesOwnDiskIsFoundAndSentOnce) {
    mountShare();
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    model().write("/alice/notes.txt", "first");
    std::unique_ptr<SendWorker> worker = makeSender();
    cycle(*worker);
    ASSERT_TRUE(worker->doSyncFromServer());
    ASSERT_EQ("first", contentOf(local("notes.txt")));
    worker->startWatcher();
    // The loop settles: the scan the start asked for, and its passes.
    ASSERT_NE(-1, wakeUntil(*worker, 60, [&] { return !worker->syncPending() && !worker->scanRequested(); }));
    server().clearJournal();

    // Another machine edits a file, adds one and makes a folder with a file
    // on the share's own disk.
    writeOnShare("notes.txt", "edited elsewhere, longer");
    writeOnShare("added.txt", "added elsewhere");
    ASSERT_EQ(0, ::mkdir((m_share->path() + "/My Files/New folder").c_str(), 0755));
    writeOnShare("New folder/inside.txt", "inside");
    const long took = wakeUntil(*worker, 3 * FSWorker::DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED, [&] {
        return server().exists("/alice/added.txt") && server().exists("/alice/New folder/inside.txt") &&
               server().readFile("/alice/notes.txt") == "edited elsewhere, longer";
    });
    ASSERT_NE(-1, took) << "not sent within three intervals";
    EXPECT_LE(took, FSWorker::DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED + 30);
    EXPECT_EQ("added elsewhere", server().readFile("/alice/added.txt"));

    // Sent once: the next timed scan finds them in step.
    ASSERT_NE(-1, secondsToNextScan(*worker, 2 * FSWorker::DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED));
    ASSERT_NE(-1, wakeUntil(*worker, 60, [&] { return !worker->syncPending() && worker->scan() == nullptr; }));
    EXPECT_EQ(1u, uploadsOf("notes.txt"));
    EXPECT_EQ(1u, uploadsOf("added.txt"));
    EXPECT_EQ(1u, uploadsOf("inside.txt"));
    EXPECT_EQ("inside", server().readFile("/alice/New folder/inside.txt"));
    EXPECT_EQ(3u, uploads());
    EXPECT_EQ(0u, deletes());
    EXPECT_TRUE(worker->shutdown());
}

struct IntervalCase {
    const char* name;
    const char* setting; // nullptr: not set
    long expected;       // the interval; -1: no timed scan
};

void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }

class NetworkScanInterval : public NetworkScan, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(NetworkScanInterval, ASetIntervalStillWins) {
    const IntervalCase& c = GetParam();
    mountShare();
    if (!m_why.empty())
        GTEST_SKIP() << m_why;
    RecordMap::Map extra;
    if (c.setting)
        extra["totalsecswithoutscan"] = c.setting;
    std::unique_ptr<SendWorker> worker = makeSender(extra);
    ASSERT_NE(-1, wakeUntil(*worker, 60, [&] { return !worker->syncPending() && !worker->scanRequested(); }));
    // Counted from a moment shortly after the last scan began.
    const long waited = secondsToNextScan(*worker, 1000);
    if (c.expected < 0) {
        EXPECT_EQ(-1, waited);
    } else {
        EXPECT_GT(waited, c.expected - 60);
        EXPECT_LE(waited, c.expected + 10);
    }
    EXPECT_TRUE(worker->shutdown());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NetworkScanInterval,
    ::testing::Values(
        IntervalCase{"NoSetting", nullptr, FSWorker::DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED},
        IntervalCase{"EmptySetting", "", FSWorker::DEFAULT_SECS_WITHOUT_SCAN_UNREPORTED},
        IntervalCase{"SetInterval", "400", 400}, IntervalCase{"ZeroTurnsItOff", "0", -1},
        IntervalCase{"NegativeTurnsItOff", "-5", -1}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

} // namespace
