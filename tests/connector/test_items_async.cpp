// The rename the server runs as a background job: the client polls until the
// server stops answering "-1", and a stop event or the overall deadline ends
// the wait early with a readable failure.
#include "ConnectorHelpers.h"

#include "RoutesItems.h"
#include "ServerFixture.h"

#include <Poco/Event.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <thread>

using Cirvault::CVConnector;
using Cirvault::CVRenamePolling;
using conntest::cookies;
using conntest::settingsFor;
using testsrv::TestServer;

namespace {

// Drives renameRemoteFileAsync against a local test server and checks the ways its polling can
// end: the job is done, it is refused, a stop event fires, or the deadline passes. The tests store
// files where the case needs them, set how many requests the server answers as pending, and then
// compare the return value, the last error, the journalled requests and the files left in the
// store. The pending count has to be set before the rename starts, because the first request
// already uses it up.
const std::string RENAME_ROUTE = "/app/explorer/renamefile";

class AsyncRename : public testsrv::ServerFixture {
protected:
    CVConnector signedIn() {
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           cookies({{TestServer::SESSION_COOKIE, server().createSession(USER)},
                                    {TestServer::USER_COOKIE, USER}}));
    }
    // With n pending answers a job takes n + 1 requests, so 2 leads to the three requests expected
    // below. The tests whose job must never finish pass -1.
    void pendingPolls(int polls) {
        testsrv::itemsModel(server())->with([&](testsrv::ItemsData& d) { d.renamePendingPolls = polls; });
    }
    // The event is only pointed to, so it has to outlive the rename call that uses this polling.
    static CVRenamePolling polling(long intervalMs, long deadlineMs, Poco::Event* stop = nullptr) {
        CVRenamePolling p;
        p.pollIntervalMs = intervalMs;
        p.deadlineMs = deadlineMs;
        p.stop = stop;
        return p;
    }
    // Poco::Timestamp::elapsed() counts microseconds, hence the division by 1e6.
    static double secondsSince(const Poco::Timestamp& start) { return static_cast<double>(start.elapsed()) / 1e6; }
};

TEST_F(AsyncRename, PendingPendingDoneSucceedsAfterThreePolls) {
    server().writeFile("/alice/docs/big.bin", "B");
    pendingPolls(2);
    CVConnector connector = signedIn();

    // The bool is not read: every request asks for the background job.
    EXPECT_EQ(1, connector.renameRemoteFileAsync("/alice/docs", "big.bin", "huge.bin", false,
                                                 polling(20, 60 * 1000)));
    EXPECT_EQ("", connector.getLastError());
    const auto sent = server().journalFor(RENAME_ROUTE);
    ASSERT_EQ(3u, sent.size());
    for (const auto& request : sent) {
        // A poll repeats the starting request unchanged; no job number is sent.
        EXPECT_EQ("path=%2Falice%2Fdocs&name=big.bin&newname=huge.bin&async=1", request.body);
        EXPECT_EQ("HTTP/1.0", request.version);
    }
    EXPECT_FALSE(server().exists("/alice/docs/big.bin"));
    EXPECT_EQ("B", server().readFile("/alice/docs/huge.bin"));
}

TEST_F(AsyncRename, AJobTheServerRefusesEndsThePolling) {
    server().writeFile("/alice/a", "1");
    server().writeFile("/alice/b", "2");
    // One pending answer comes first, so the refusal arrives as the reply to a poll, on the second
    // request.
    pendingPolls(1);
    CVConnector connector = signedIn();
    EXPECT_EQ(0, connector.renameRemoteFileAsync("/alice", "a", "b", true, polling(20, 60 * 1000)));
    EXPECT_EQ("A file or folder with the same name already exists: a", connector.getLastError());
    EXPECT_EQ(2u, server().requestCount(RENAME_ROUTE));
    EXPECT_EQ("1", server().readFile("/alice/a"));
}

TEST_F(AsyncRename, TheStopEventEndsTheWaitPromptly) {
    server().writeFile("/alice/a", "1");
    pendingPolls(-1);
    CVConnector connector = signedIn();
    Poco::Event stop; // auto-reset, as the workers' stop events are
    // The stop comes once the first poll has reached the server, while the
    // client waits a minute for the next one.
    std::thread stopper([this, &stop] {
        // Gives up after 30000 rounds of 10 ms, about 300 seconds, so the thread can be joined
        // even if no request arrives.
        for (int i = 0; i < 30000 && server().requestCount(RENAME_ROUTE) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.set();
    });

    const Poco::Timestamp start;
    // Without the stop event this would poll every minute for two hours.
    const int result = connector.renameRemoteFileAsync("/alice", "a", "b", true, polling(60 * 1000, 2L * 3600 * 1000, &stop));
    const double took = secondsSince(start);
    // Joined before the checks, so the thread has finished with the event and the fixture;
    // destroying a joinable std::thread would end the program.
    stopper.join();

    EXPECT_EQ(0, result);
    // 30 seconds is half the poll interval, so passing shows the wait was cut short and did not
    // run out.
    EXPECT_LT(took, 30.0);
    EXPECT_EQ("Failed: renaming a to b in /alice was stopped before the server finished it", connector.getLastError());
    EXPECT_EQ(1u, server().requestCount(RENAME_ROUTE));
    // A successful wait clears an auto-reset event, so this holds only if the signal is still set
    // after the rename returned.
    EXPECT_TRUE(stop.tryWait(0)) << "the stop signal is left for other waiters";
    EXPECT_EQ("1", server().readFile("/alice/a"));
}

TEST_F(AsyncRename, ASetStopEventSendsNothing) {
    CVConnector connector = signedIn();
    // The argument false makes a manual-reset event, which stays set however often it is waited
    // on.
    Poco::Event stop(false);
    stop.set();
    EXPECT_EQ(0, connector.renameRemoteFileAsync("/alice", "a", "b", true, polling(20, 60 * 1000, &stop)));
    EXPECT_EQ("Failed: renaming a to b in /alice was stopped before the server finished it", connector.getLastError());
    EXPECT_EQ(0u, server().requestCount(RENAME_ROUTE));
}

TEST_F(AsyncRename, TheDeadlineEndsAJobThatNeverFinishes) {
    server().writeFile("/alice/a", "1");
    pendingPolls(-1);
    CVConnector connector = signedIn();

    const Poco::Timestamp start;
    const int result = connector.renameRemoteFileAsync("/alice", "a", "b", true, polling(50, 1000));
    const double took = secondsSince(start);

    EXPECT_EQ(0, result);
    // Slightly under the deadline of 1000 ms, to leave room for timer tolerance.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 30.0);
    EXPECT_EQ("Failed: the server did not finish renaming a to b in /alice within 1 seconds",
              connector.getLastError());
    EXPECT_GT(server().requestCount(RENAME_ROUTE), 2u);
    EXPECT_EQ("1", server().readFile("/alice/a"));
}

TEST_F(AsyncRename, TheDefaultBoundIsTwoHoursAtTwentySecondIntervals) {
    const CVRenamePolling defaults;
    EXPECT_EQ(20000, defaults.pollIntervalMs);
    // 7200000 ms at 20000 ms each leaves room for about 360 polls.
    EXPECT_EQ(2L * 3600 * 1000, defaults.deadlineMs);
    EXPECT_EQ(nullptr, defaults.stop);
}

} // namespace
