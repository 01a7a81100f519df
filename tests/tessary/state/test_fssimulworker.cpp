// The bounded transfer pool: slots, waiting, sticky failure, start failures
// and connection set-up (the latter against the test server).
#include "PoolTestSupport.h"

#include "FileTestSupport.h"

#include "LogCapture.h"
#include "connector/SignInHelpers.h"

#include <Poco/ThreadPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Orvane::Sync;
using pooltest::GateOwner;
using pooltest::job;

namespace {

// Builds a connector from one record that holds just a loopback URL. Passed to init as a ready
// connection, it lets the slot tests run without the sign-in fixture and the test server.
std::shared_ptr<Cirvault::CVConnector> offlineConnector() {
    return std::make_shared<Cirvault::CVConnector>(
        RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, "http://127.0.0.1:9"}})}, false, "test");
}

// Gives a call that should still be blocked time to return wrongly. A check that something has not
// returned yet can miss a fault if the pause is too short, but a blocked call will not fail it.
void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

TEST(TransferPool, ThirdJobWaitsForAFreedSlotAndTakesIt) {
    // The pool keeps a pointer to the owner, so the owner is declared first and is destroyed after
    // the pool, whose destructor still waits for running jobs.
    GateOwner owner;
    FSSimulWorker pool(&owner, 2, RecordList{});
    auto connection = offlineConnector();
    ASSERT_EQ(1, pool.init(connection));

    ActiveThreadContext a = job("a"), b = job("b"), c = job("c");
    ASSERT_TRUE(pool.addJob(a));
    ASSERT_TRUE(pool.addJob(b));
    // Slots are handed out from the lowest index: a takes 0 and b takes 1. The pool writes the
    // index and the shared connection into the caller's own context.
    EXPECT_EQ(0, a.connectorIndex);
    EXPECT_EQ(1, b.connectorIndex);
    EXPECT_EQ(connection, a.connector);
    EXPECT_EQ(connection, b.connector);
    EXPECT_FALSE(pool.available());

    // This flag is atomic because the test reads it while the adder is still running. The plain
    // variables added and cpu, and the context c, are read after the join, which orders those
    // accesses.
    std::atomic<bool> returned{false};
    bool added = false;
    double cpu = 0;
    std::thread adder([&] {
        // Taken inside the adder thread, right before and after the call, so that the difference
        // covers the wait in addJob and not the work of the test's own thread.
        const double before = pooltest::threadCpuSeconds();
        added = pool.addJob(c);
        cpu = pooltest::threadCpuSeconds() - before;
        returned = true;
    });
    // A long wait: both slots stay busy for a second.
    pause(1000);
    EXPECT_FALSE(returned);
    EXPECT_EQ(2, owner.started());

    owner.open("b"); // frees slot 1
    adder.join();
    EXPECT_TRUE(added);
    // Job a still holds slot 0, so the third job must have received the slot that b gave back.
    EXPECT_EQ(1, c.connectorIndex);
    EXPECT_EQ(3, owner.started());
    // The wait lasts about a second, so a loop that polls without sleeping would use far more
    // processor time than the 0.2 seconds allowed here.
    EXPECT_LT(cpu, 0.2) << "the wait must block, not spin";

    owner.open("a");
    owner.open("c");
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(0, pool.runningJobs());
    EXPECT_EQ(2, pool.freeSlots());
    EXPECT_TRUE(pool.available());
}

TEST(TransferPool, EverySlotSharesTheGivenConnection) {
    GateOwner owner;
    FSSimulWorker pool(&owner, 3, RecordList{});
    auto connection = offlineConnector();
    ASSERT_EQ(1, pool.init(connection));
    EXPECT_EQ(3, pool.freeSlots());
    std::vector<ActiveThreadContext> jobs{job("a"), job("b"), job("c")};
    // No job ends during this loop, so the slot index follows the order of adding: 0, 1, 2. Every
    // context must hold the same connector pointer, not one of its own.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        ASSERT_TRUE(pool.addJob(jobs[i]));
        EXPECT_EQ(static_cast<int>(i), jobs[i].connectorIndex);
        EXPECT_EQ(connection, jobs[i].connector);
    }
    EXPECT_EQ(0, pool.freeSlots());
    // The gates must be opened before the wait below, which blocks until the jobs have ended.
    for (const char* name : {"a", "b", "c"})
        owner.open(name);
    EXPECT_TRUE(pool.waitForAllJobs());
}

TEST(TransferPool, AFailedJobMakesThePoolRefuseForGood) {
    GateOwner owner;
    FSSimulWorker pool(&owner, 3, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));

    ActiveThreadContext slow = job("slow"), bad = job("bad", "fail");
    ASSERT_TRUE(pool.addJob(slow));
    ASSERT_TRUE(pool.addJob(bad));
    owner.open("bad");
    // This says that the body has run, not that the pool has taken note of it. The check that
    // follows therefore polls until available() turns false.
    owner.awaitFinished("bad");
    // Once the failed job is collected the pool has no room, though a slot is free.
    ASSERT_TRUE(filetest::eventually([&] { return !pool.available(); }));
    EXPECT_TRUE(pool.hasFailed());
    // Of three slots, slow still holds one and the failed job has given its own back, so two are
    // free. The refusal below thus comes from the failure and not from a lack of slots.
    EXPECT_EQ(2, pool.freeSlots());

    ActiveThreadContext next = job("next");
    EXPECT_FALSE(pool.addJob(next));
    EXPECT_EQ(2, owner.started()); // nothing more was started
    // A refused job keeps its starting values: slot index -1 and no connector.
    EXPECT_EQ(-1, next.connectorIndex);
    EXPECT_FALSE(next.connector);

    owner.open("slow");
    EXPECT_FALSE(pool.waitForAllJobs()); // the other job's success does not clear it
    // Asking again gives the same answer, so reading the result does not reset the failure.
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_FALSE(pool.available());
    EXPECT_EQ(3, pool.freeSlots());
}

TEST(TransferPool, FailureSeenOnlyAtTheEndStillFailsThePass) {
    GateOwner owner;
    FSSimulWorker pool(&owner, 2, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));
    ActiveThreadContext good = job("good"), bad = job("bad", "fail");
    ASSERT_TRUE(pool.addJob(good));
    ASSERT_TRUE(pool.addJob(bad));
    owner.open("good");
    owner.open("bad");
    // Nothing asks the pool about its state between the failure and this call, so the wait itself
    // has to collect the failed job and report it.
    EXPECT_FALSE(pool.waitForAllJobs());
}

TEST(TransferPool, ABodyThatThrowsCountsAsFailedAndFreesItsSlot) {
    GateOwner owner;
    FSSimulWorker pool(&owner, 1, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));
    // Capturing starts before the gate is opened, so the error logged for the exception cannot be
    // missed.
    testsrv::LogCapture log("Sync");
    ActiveThreadContext thrower = job("t", "throw");
    ASSERT_TRUE(pool.addJob(thrower));
    owner.open("t");
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_EQ(1, pool.freeSlots());
    EXPECT_TRUE(log.contains("body threw on purpose", Poco::Message::PRIO_ERROR));
}

TEST(TransferPool, DestructorWaitsForRunningJobs) {
    GateOwner owner;
    // Held by pointer so that another thread can destroy the pool while this one watches whether
    // the destructor returns.
    auto pool = std::make_unique<FSSimulWorker>(&owner, 2, RecordList{});
    ASSERT_EQ(1, pool->init(offlineConnector()));
    ActiveThreadContext a = job("a"), b = job("b");
    ASSERT_TRUE(pool->addJob(a));
    ASSERT_TRUE(pool->addJob(b));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        pool.reset();
        destroyed = true;
    });
    pause(300);
    EXPECT_FALSE(destroyed);
    owner.open("a");
    // One of the two jobs has been let go; the destructor must go on waiting for the other.
    pause(100);
    EXPECT_FALSE(destroyed);
    owner.open("b");
    destroyer.join();
    EXPECT_EQ(2u, owner.finished().size());
}

TEST(TransferPool, WaitingForAllJobsBlocks) {
    GateOwner owner;
    FSSimulWorker pool(&owner, 2, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));
    ActiveThreadContext a = job("a");
    ASSERT_TRUE(pool.addJob(a));
    // The gate is opened from a second thread because waitForAllJobs blocks this one, whose
    // processor time is being measured.
    std::thread opener([&] {
        pause(1000);
        owner.open("a");
    });
    const double before = pooltest::threadCpuSeconds();
    EXPECT_TRUE(pool.waitForAllJobs());
    const double cpu = pooltest::threadCpuSeconds() - before;
    // The wait ended only once the job had run to its end.
    EXPECT_EQ(std::vector<std::string>{"a"}, owner.finished());
    EXPECT_EQ(0, pool.runningJobs());
    EXPECT_EQ(2, pool.freeSlots());
    opener.join();
    EXPECT_LT(cpu, 0.2) << "the wait must block, not spin";
}

TEST(TransferPool, AJobTheOwnerCannotStartFreesItsSlotAndFails) {
    GateOwner owner;
    FSSimulWorker pool(&owner, 2, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));
    testsrv::LogCapture log("Sync");
    // The pool has free slots and a connection, so the refusal by the owner is the one thing that
    // can make this addJob fail.
    owner.refuseStart = true;
    ActiveThreadContext a = job("a");
    EXPECT_FALSE(pool.addJob(a));
    EXPECT_FALSE(a.success);
    EXPECT_NE(std::string::npos, a.error.find("refused by the test owner")) << a.error;
    EXPECT_EQ(2, pool.freeSlots());
    EXPECT_EQ(0, pool.runningJobs());
    EXPECT_TRUE(pool.hasFailed());
    // No job ever ran, yet the result is false: a failed start counts against the pass just as a
    // failed body does.
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_TRUE(log.contains("Failed to start the transfer job", Poco::Message::PRIO_ERROR));
}

TEST(TransferPool, AJobWithoutAPooledThreadFreesItsSlotAndFails) {
    // Occupy every thread the shared pool can still give.
    Poco::ThreadPool& threads = Poco::ThreadPool::defaultPool();
    // Threads still busy with earlier work would make the count below too low, and could come free
    // during the test and serve the extra job.
    threads.joinAll();
    const int free = threads.available();
    ASSERT_GT(free, 0);
    GateOwner owner;
    // One slot more than there are threads, so that the extra job gets a slot and then fails for
    // want of a thread. With 16 free threads there are 17 slots; 16 stay held and the last is
    // given back, which leaves 1 free.
    FSSimulWorker pool(&owner, free + 1, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));
    std::vector<ActiveThreadContext> jobs;
    for (int i = 0; i < free; ++i)
        jobs.push_back(job("j" + std::to_string(i)));
    for (auto& j : jobs)
        ASSERT_TRUE(pool.addJob(j));

    ActiveThreadContext extra = job("extra");
    EXPECT_FALSE(pool.addJob(extra));
    EXPECT_FALSE(extra.success);
    EXPECT_NE(std::string::npos, extra.error.find("No thread available")) << extra.error;
    EXPECT_EQ(1, pool.freeSlots());

    for (auto& j : jobs)
        owner.open(j.remotePath);
    // The jobs that did start end normally; the false comes from the extra job that found no
    // thread.
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_EQ(free + 1, pool.freeSlots());
}

TEST(TransferPool, APoolWithoutRoomRefusesAtOnce) {
    // Both zero and a negative size give a pool without slots, though init still succeeds. No slot
    // could ever come free, so addJob must return at once instead of waiting as it does in a full
    // pool.
    for (int size : {0, -1}) {
        GateOwner owner;
        FSSimulWorker pool(&owner, size, RecordList{});
        ASSERT_EQ(1, pool.init(offlineConnector()));
        EXPECT_EQ(0, pool.freeSlots());
        ActiveThreadContext a = job("a");
        EXPECT_FALSE(pool.addJob(a)) << size;
        EXPECT_FALSE(pool.available()) << size;
        EXPECT_EQ(0, owner.started());
        // Being refused for lack of room is not a failure: the pool has nothing to wait for and
        // reports success.
        EXPECT_TRUE(pool.waitForAllJobs());
    }
}

TEST(TransferPool, DefaultJob) {
    ActiveThreadContext j;
    EXPECT_EQ(ACTIVE_NONE, j.event);
    EXPECT_FALSE(j.connector);
    EXPECT_FALSE(j.chunked);
    EXPECT_FALSE(j.isFolder);
    EXPECT_EQ(-1, j.connectorIndex);
    EXPECT_FALSE(j.success);
    EXPECT_TRUE(j.error.empty());
    EXPECT_EQ(-1, j.record.getType());
    EXPECT_EQ(-1, j.offlineEntry.type);

    FSSyncRecord record;
    record.setFullPath("/alice/a.txt");
    record.setSize(42);
    // These fields are filled beforehand to show what initRealtime does to old values: both names
    // and the folder flag are cleared, while syncType stays at 7.
    j.fileName = "name";
    j.downloadPath = "/tmp/dl";
    j.isFolder = true;
    j.syncType = 7;
    j.initRealtime(ACTIVE_UPLOAD, "/alice", "My Files/a.txt", record, true);
    EXPECT_EQ(ACTIVE_UPLOAD, j.event);
    EXPECT_EQ("/alice", j.remotePath);
    EXPECT_EQ("My Files/a.txt", j.localPath);
    EXPECT_TRUE(j.chunked);
    EXPECT_EQ("/alice/a.txt", j.record.getFullPath());
    EXPECT_EQ(42, j.record.getSize());
    EXPECT_TRUE(j.fileName.empty());
    EXPECT_TRUE(j.downloadPath.empty());
    EXPECT_FALSE(j.isFolder);
    EXPECT_EQ(7, j.syncType); // kept

    ActiveThreadContext copy(j);
    EXPECT_EQ(j.record.getFullPath(), copy.record.getFullPath());
    EXPECT_EQ(7, copy.syncType);
}

// --- init against the test server ---

class TransferPoolSignIn : public conntest::SignInFixture {};

TEST_F(TransferPoolSignIn, InitSignsInOneSharedConnection) {
    GateOwner owner;
    FSSimulWorker pool(&owner, 2, settings);
    // Without a connection passed in, init signs in by itself with the settings given to the
    // constructor.
    ASSERT_EQ(1, pool.init(nullptr));
    EXPECT_EQ(1u, server().journalFor("/core/loginguest").size());
    ActiveThreadContext a = job("a"), b = job("b");
    ASSERT_TRUE(pool.addJob(a));
    ASSERT_TRUE(pool.addJob(b));
    ASSERT_TRUE(a.connector);
    EXPECT_EQ(a.connector, b.connector);
    EXPECT_TRUE(a.connector->isAuthenticated());
    owner.open("a");
    owner.open("b");
    EXPECT_TRUE(pool.waitForAllJobs());
    // The count is still one after two jobs have run, so neither the second slot nor the jobs
    // caused another sign-in.
    EXPECT_EQ(1u, server().journalFor("/core/loginguest").size());
}

TEST_F(TransferPoolSignIn, InitWithAWrongPasswordHasNoSlotsAndKeepsTheErrorOnce) {
    set(Cirvault::PASSWORD_KEY, "wrong");
    GateOwner owner;
    FSSimulWorker pool(&owner, 2, settings);
    EXPECT_EQ(-1, pool.init(nullptr));
    const std::string error = pool.getLastConnectorError();
    EXPECT_FALSE(error.empty());
    // Reading the error also clears it, so a caller that needs the text more than once must keep
    // its own copy.
    EXPECT_EQ("", pool.getLastConnectorError());

    testsrv::LogCapture log("Sync");
    ActiveThreadContext a = job("a");
    EXPECT_FALSE(pool.addJob(a));
    EXPECT_FALSE(pool.available());
    EXPECT_EQ(0, owner.started());
    EXPECT_TRUE(log.contains("getFreeConnector ERROR: No Free Connector Found for Upload Queue",
                             Poco::Message::PRIO_TRACE));
}

TEST_F(TransferPoolSignIn, InitReportsASecondFactor) {
    state().requireSecondFactor(USER, "123456");
    GateOwner owner;
    FSSimulWorker pool(&owner, 2, settings);
    // A required second factor has its own result, -2, which sets it apart from the -1 of a wrong
    // password. Either way the pool ends up without slots.
    EXPECT_EQ(-2, pool.init(nullptr));
    EXPECT_EQ(0, pool.freeSlots());
}

TEST_F(TransferPoolSignIn, InitInSingleSignOnModeWithoutCookiesHasNoConnection) {
    set(Cirvault::LOGINMODE_KEY, "2");
    GateOwner owner;
    FSSimulWorker pool(&owner, 2, settings);
    EXPECT_EQ(-1, pool.init(nullptr));
    // The result is the same -1 as for a wrong password, but here no error text is left and no
    // request reached the server, so a caller cannot count on a message with every -1.
    EXPECT_EQ("", pool.getLastConnectorError());
    EXPECT_EQ(0u, server().requestCount());
}
