// downloadFile when things go wrong or are held back: cancellation, bodies
// cut short, dropped connections, local write failures, and pacing by the
// process-wide download limit.
#include "common/EventLimit.h"
#include "DownloadHelpers.h"

#include <Poco/Event.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <unistd.h>
#include <vector>

using dltest::Clock;
using dltest::DownloadTest;
using dltest::readLocal;
using dltest::secondsSince;
using dltest::setDownloadLimit;

namespace {

const std::string DATA_PATH = "/alice/data.bin";
const std::string DATA_NAME = "data.bin";

struct Outcome {
    bool ok = false;
    std::string error;
    double seconds = 0;
};

Outcome download(Cirvault::CVConnector& connector, const std::string& target, Poco::Event* cancel = nullptr) {
    Outcome o;
    const auto start = Clock::now();
    o.ok = connector.downloadFile(DATA_PATH, DATA_NAME, target, o.error, "sync", cancel);
    o.seconds = secondsSince(start);
    return o;
}

} // namespace

// ---- Cancellation ----

class DownloadCancelTest : public DownloadTest, public ::testing::WithParamInterface<bool> {};

// A cancel set mid-transfer (an auto-reset event, which the first test that
// sees it consumes) ends the download promptly with "Canceled by user", in
// the plain path (false) and the paced path (true).
TEST_P(DownloadCancelTest, CancelMidTransferStopsPromptly) {
    const bool paced = GetParam();
    // Either way the whole transfer takes about 20 s.
    const double rate = paced ? 100 * 1024 : 512 * 1024;
    const std::string content = put(DATA_PATH, paced ? 2 * 1024 * 1024 : 10 * 1024 * 1024);
    if (paced)
        setDownloadLimit(100);
    else
        server().setFault("/core/downloadfile", testsrv::Fault::throttled(512 * 1024));

    auto connector = signedIn();
    Poco::Event cancel; // auto-reset
    std::atomic<bool> set{false};
    Clock::time_point setAt;
    Poco::Int64 doneAtSet = 0;
    std::thread canceller([&] {
        if (dltest::waitUntil([&] { return connector->getTotalDownloadedBytes() > 150000; }, EVENT_LIMIT)) {
            setAt = Clock::now();
            doneAtSet = connector->getTotalDownloadedBytes();
            set = true;
            cancel.set();
        }
    });
    const std::string target = local("cancel.bin");
    const Outcome o = download(*connector, target, &cancel);
    canceller.join();
    ASSERT_TRUE(set.load()) << "the transfer never got under way";
    EXPECT_FALSE(o.ok);
    EXPECT_EQ("Canceled by user", o.error);
    // Promptly: in a small part of the time the rest would have taken.
    const double rest = static_cast<double>(static_cast<Poco::Int64>(content.size()) - doneAtSet) / rate;
    EXPECT_LT(secondsSince(setAt), rest / 3) << "took too long after the cancel";
    const std::string got = readLocal(target);
    EXPECT_LT(got.size(), content.size());
    EXPECT_EQ(0, content.compare(0, got.size(), got)) << "what was written is the start of the file";
}

INSTANTIATE_TEST_SUITE_P(PlainAndPaced, DownloadCancelTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Paced" : "Plain"; });

TEST_F(DownloadTest, CancelAlreadySetWritesNothing) {
    put(DATA_PATH, 600000);
    auto connector = signedIn();
    int reports = 0;
    connector->registerDownloadProgressCallbackFunction([&](const std::string&, const std::string&) { ++reports; });
    Poco::Event cancel(Poco::Event::EVENT_MANUALRESET);
    cancel.set();
    const std::string target = local("precancel.bin");
    const Outcome o = download(*connector, target, &cancel);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ("Canceled by user", o.error);
    EXPECT_TRUE(dltest::localExists(target));
    EXPECT_EQ("", readLocal(target));
    EXPECT_EQ(0, connector->getTotalDownloadedBytes());
    EXPECT_EQ(0, reports) << "no closing report while the event is still set";
}

// ---- Bodies that do not arrive whole ----

class DownloadShortBodyTest : public DownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadShortBodyTest, BodyCutShortFails) {
    const bool paced = GetParam();
    put(DATA_PATH, 200000);
    if (paced)
        setDownloadLimit(100);
    server().setFault("/core/downloadfile", testsrv::Fault::truncated(150000));
    auto connector = signedIn();
    const Outcome o = download(*connector, local("short.bin"));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ("Failed: incomplete download", o.error);
    // Paced: the short slice ends the loop at once (about one refill), it
    // does not wait for bandwidth for bytes that never come.
    EXPECT_LT(o.seconds, 4.0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndPaced, DownloadShortBodyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Paced" : "Plain"; });

TEST_F(DownloadTest, DroppedConnectionFails) {
    put(DATA_PATH, 1000);
    server().setFault("/core/downloadfile", testsrv::Fault::dropped());
    Poco::Int32 status = -7;
    std::string error;
    EXPECT_FALSE(signedIn()->downloadFile(DATA_PATH, DATA_NAME, local("dropped.bin"), error, "", nullptr, -1, -1, &status));
    EXPECT_EQ(0u, error.rfind("Failed:", 0)) << error;
    EXPECT_EQ(-7, status) << "no reply, no status";
    EXPECT_FALSE(dltest::localExists(local("dropped.bin")));
}

TEST_F(DownloadTest, UnreachableServerFails) {
    std::string url;
    {
        testsrv::TestServer gone;
        url = gone.baseUrl();
    }
    Cirvault::CVConnector connector(conntest::settingsFor(url), false, "Tessary",
                                    conntest::cookies({{testsrv::TestServer::SESSION_COOKIE, m_sessionId}}));
    std::string error;
    EXPECT_FALSE(connector.downloadFile(DATA_PATH, DATA_NAME, local("x.bin"), error));
    EXPECT_EQ(0u, error.rfind("Failed:", 0)) << error;
    EXPECT_FALSE(dltest::localExists(local("x.bin")));
}

TEST_F(DownloadTest, LocalWriteFailures) {
    put(DATA_PATH, 600000);
    auto connector = signedIn();
    std::string error;
    // A folder that does not exist: the file cannot be opened.
    EXPECT_FALSE(connector->downloadFile(DATA_PATH, DATA_NAME, local("no/such/folder/f.bin"), error));
    EXPECT_EQ("Failed: Unable to create local file for writing", error);
    error.clear();
    EXPECT_FALSE(connector->downloadFile(DATA_PATH, DATA_NAME, local("no/such/folder/f.bin"), error, "", nullptr, 10, -1));
    EXPECT_EQ("Failed: Unable to create local file for writing", error);
    // A device that refuses every write (disk full).
    if (access("/dev/full", W_OK) == 0) {
        error.clear();
        EXPECT_FALSE(connector->downloadFile(DATA_PATH, DATA_NAME, "/dev/full", error));
        EXPECT_EQ("Failed: Unable to write local file", error);
    }
}

TEST_F(DownloadTest, UnknownLengthCopiesToTheEnd) {
    const std::string content = put(DATA_PATH, 700000);
    server().setFault("/core/downloadfile", testsrv::Fault::withoutContentLength());
    auto connector = signedIn();
    std::vector<std::string> reports;
    connector->registerDownloadProgressCallbackFunction(
        [&](const std::string&, const std::string& text) { reports.push_back(text); });
    const Outcome o = download(*connector, local("nolength.bin"));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.error.empty());
    EXPECT_TRUE(readLocal(local("nolength.bin")) == content);
    for (const auto& r : reports)
        EXPECT_EQ(0u, r.rfind("100#SPEED:", 0)) << r;
}

// ---- Pacing ----

TEST_F(DownloadTest, LimitOf100KiBTakesAboutFiveSecondsFor512KiB) {
    const std::string content = put(DATA_PATH, 512 * 1024);
    setDownloadLimit(100);
    auto connector = signedIn();
    int reports = 0;
    connector->registerDownloadProgressCallbackFunction([&](const std::string&, const std::string&) { ++reports; });
    const Outcome o = download(*connector, local("paced.bin"));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(readLocal(local("paced.bin")) == content);
    // 524288 bytes at 102400 per refill: one budget at once, five refills
    // a second apart.
    EXPECT_GT(o.seconds, 3.5);
    EXPECT_LT(o.seconds, 9.0);
    EXPECT_EQ(0, reports) << "a paced download reports no progress";
    EXPECT_EQ(static_cast<Poco::Int64>(content.size()), connector->getTotalDownloadedBytes());
}

TEST_F(DownloadTest, LiftingTheLimitReleasesAWaitingDownload) {
    const std::string content = put(DATA_PATH, 3 * 1024 * 1024);
    setDownloadLimit(100); // about 30 s at this rate
    auto connector = signedIn();
    auto result = std::async(std::launch::async, [&] { return download(*connector, local("lifted.bin")); });
    // The first budget is spent and the download waits for the next one.
    ASSERT_TRUE(dltest::waitUntil([&] { return dltest::limiter().waitingForDownload() > 0; }, EVENT_LIMIT));
    const auto liftedAt = Clock::now();
    const Poco::Int64 left = static_cast<Poco::Int64>(content.size()) - connector->getTotalDownloadedBytes();
    dltest::limiter().setMaxBWLimitForDownload(-1);
    ASSERT_EQ(std::future_status::ready, result.wait_for(EVENT_LIMIT));
    const Outcome o = result.get();
    // Paced, the rest would take a second per 100 KiB (over 25 s); released,
    // it takes a small part of that.
    const double pacedRest = static_cast<double>(left) / (100 * 1024);
    EXPECT_LT(secondsSince(liftedAt), pacedRest / 2);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(readLocal(local("lifted.bin")) == content);
}

TEST_F(DownloadTest, LimitWithoutContentLengthIsNotApplied) {
    const std::string content = put(DATA_PATH, 1024 * 1024);
    setDownloadLimit(100);
    server().setFault("/core/downloadfile", testsrv::Fault::withoutContentLength());
    const Outcome o = download(*signedIn(), local("unpaced.bin"));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ("Bandwidth limits not used, since content length not present in HTTP response header", o.error);
    EXPECT_TRUE(readLocal(local("unpaced.bin")) == content);
    EXPECT_LT(o.seconds, 5.0) << "not paced";
}

TEST_F(DownloadTest, LimitOfZeroStallsUntilCanceled) {
    put(DATA_PATH, 100000);
    setDownloadLimit(0);
    auto connector = signedIn();
    Poco::Event cancel;
    auto result = std::async(std::launch::async, [&] { return download(*connector, local("zero.bin"), &cancel); });
    // Held in the limiter, and still there after the refills of the next
    // one and a half seconds, each of which wakes it to an empty budget.
    ASSERT_TRUE(dltest::waitUntil([&] { return dltest::limiter().waitingForDownload() > 0; }, EVENT_LIMIT));
    EXPECT_EQ(std::future_status::timeout, result.wait_for(std::chrono::milliseconds(1500)));
    EXPECT_EQ(0, connector->getTotalDownloadedBytes());
    cancel.set();
    ASSERT_EQ(std::future_status::ready, result.wait_for(EVENT_LIMIT));
    EXPECT_EQ("Canceled by user", result.get().error);
}

// The limiter is destroyed when the process ends. A download waiting for
// bandwidth then must end (it fails), not hold up the exit. Run in a child
// process so that this process's limiter stays.
namespace {

std::atomic<bool> g_exitDownloadEnded{false};
std::string g_exitDownloadError;

// Runs at exit after the limiter is gone: tells how the download ended.
void reportExitDownload() {
    dltest::waitUntil([] { return g_exitDownloadEnded.load(); }, EVENT_LIMIT);
    std::fprintf(stderr, "%s\n",
                 g_exitDownloadEnded ? ("download ended: " + g_exitDownloadError).c_str() : "download still waiting");
}

[[noreturn]] void downloadWhileTheLimiterGoes(Poco::Int64 limitKiB) {
    // Give up loudly if the exit hangs.
    std::thread([] {
        std::this_thread::sleep_for(EVENT_LIMIT);
        _exit(3);
    }).detach();

    // Statics made before the limiter go after it at exit; the connector
    // stays for the download thread that may still be leaving.
    static testsrv::TestServer server;
    static testsrv::TempDir folder("download-exit");
    server.addAccount("alice", "secret");
    server.writeFile(DATA_PATH, dltest::randomBytes(512 * 1024));
    static Cirvault::CVConnector* connector = new Cirvault::CVConnector(
        conntest::settingsFor(server.baseUrl()), false, "Tessary",
        conntest::cookies({{testsrv::TestServer::SESSION_COOKIE, server.createSession("alice")}}));
    std::atexit(reportExitDownload);
    // No refill for 100 s: after its first slice the download waits in the limiter.
    dltest::limiter().initBWLimiter(100, -1, limitKiB);
    std::thread([] {
        std::string error;
        connector->downloadFile(DATA_PATH, DATA_NAME, folder.file("exit.bin"), error);
        g_exitDownloadError = error;
        g_exitDownloadEnded = true;
    }).detach();
    if (!dltest::waitUntil([] { return dltest::limiter().waitingForDownload() > 0; }, EVENT_LIMIT))
        _exit(4); // it should be waiting in the limiter
    std::exit(0);
}

} // namespace

TEST(DownloadLimiterDeathTest, DestroyingTheLimiterEndsAWaitingDownload) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A limit of 0 (never a byte) and of 1 KiB/s (the stopping refill thread
    // still hands out one last slice).
    EXPECT_EXIT(downloadWhileTheLimiterGoes(0), ::testing::ExitedWithCode(0),
                "download ended: Failed: No download bandwidth granted");
    EXPECT_EXIT(downloadWhileTheLimiterGoes(1), ::testing::ExitedWithCode(0),
                "download ended: Failed: No download bandwidth granted");
}
