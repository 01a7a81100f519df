#include "OwnedThread.h"

#include "datasync_test_util.h"

#include <Poco/ErrorHandler.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Orvane::Util::OwnedActivity;
using Orvane::Util::OwnedThread;

namespace {

// Counts its runs; with a gate, each run waits until the gate opens.
class CountingRunnable : public Poco::Runnable {
public:
    explicit CountingRunnable(Poco::Event* gate = nullptr) : m_gate(gate) {}
    void run() override {
        if (m_gate)
            m_gate->wait();
        ++runs;
    }
    std::atomic<int> runs{0};

private:
    Poco::Event* m_gate;
};

TEST(OwnedThread, JoinsWithoutAStartAndAgainAfterTheJoin) {
    CountingRunnable body;
    OwnedThread thread("test");
    thread.join();
    thread.start(body);
    thread.join();
    thread.join();
    EXPECT_EQ(1, body.runs);
    EXPECT_FALSE(thread.isRunning());
}

TEST(OwnedThread, RunsAgainAfterItsRunEndedJoinedOrNot) {
    CountingRunnable body;
    OwnedThread thread("test");
    thread.start(body);
    thread.join();
    thread.start(body);
    // Not joined: the next start joins the ended thread first.
    while (thread.isRunning())
        Poco::Thread::yield();
    thread.start(body);
    thread.join();
    EXPECT_EQ(3, body.runs);
}

// Counts what reaches the library's last-resort handler of threads.
class CountingErrorHandler : public Poco::ErrorHandler {
public:
    void exception(const Poco::Exception&) override { ++count; }
    void exception(const std::exception&) override { ++count; }
    void exception() override { ++count; }
    std::atomic<int> count{0};
};

// A target that throws ends its thread alone: the thread ends as on a
// return (it can be joined and started again), and what it threw is logged
// on the root logger with the thread's name, so none of it is left to the
// library's handler, which says nothing.
TEST(OwnedThread, ATargetThatThrowsIsLoggedAndEndsItsThreadAlone) {
    struct Throwing : Poco::Runnable {
        explicit Throwing(int kind) : kind(kind) {}
        void run() override {
            if (kind == 0)
                throw Poco::WriteFileException("/full/disk/syncclient.log");
            if (kind == 1)
                throw std::runtime_error("a standard failure");
            throw 7;
        }
        int kind;
    };
    const std::vector<std::string> logged = {"Thread Sync ended by an exception: Cannot write file: /full/disk/syncclient.log",
                                             "Thread Sync ended by an exception: a standard failure",
                                             "Thread Sync ended by an exception: an unknown exception"};
    Poco::Logger& root = Poco::Logger::root();
    const Poco::Channel::Ptr savedChannel = root.getChannel();
    const int savedLevel = root.getLevel();
    Poco::AutoPtr<dstest::CaptureChannel> capture(new dstest::CaptureChannel);
    root.setChannel(capture);
    root.setLevel(Poco::Message::PRIO_ERROR);
    CountingErrorHandler handler;
    Poco::ErrorHandler* savedHandler = Poco::ErrorHandler::set(&handler);
    OwnedThread thread("Sync");
    for (int kind = 0; kind < 3; ++kind) {
        Throwing body(kind);
        thread.start(body);
        thread.join();
        EXPECT_FALSE(thread.isRunning());
    }
    CountingRunnable after;
    thread.start(after);
    thread.join();
    Poco::ErrorHandler::set(savedHandler);
    root.setChannel(savedChannel);
    root.setLevel(savedLevel);
    EXPECT_EQ(1, after.runs);
    EXPECT_EQ(0, handler.count);
    ASSERT_EQ(logged.size(), capture->lines.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i], capture->lines[i].second);
        EXPECT_EQ(Poco::Message::PRIO_ERROR, capture->priorities[i]);
    }
}

TEST(OwnedThread, RefusesASecondStartWhileItsTargetRuns) {
    Poco::Event gate(Poco::Event::EVENT_MANUALRESET);
    CountingRunnable body(&gate);
    OwnedThread thread("test");
    thread.start(body);
    EXPECT_TRUE(thread.isRunning());
    EXPECT_THROW(thread.start(body), Poco::SystemException);
    gate.set();
    thread.join();
    EXPECT_EQ(1, body.runs);
    EXPECT_FALSE(thread.isRunning());
}

// A thread that releases its own owner cannot wait for itself: the join
// from the thread returns at once instead of failing.
TEST(OwnedThread, AJoinFromTheThreadItselfReturns) {
    struct SelfJoin : Poco::Runnable {
        OwnedThread* thread = nullptr;
        bool current = false;
        void run() override {
            current = thread->isCurrent();
            thread->join();
        }
    } body;
    OwnedThread thread("test");
    body.thread = &thread;
    thread.start(body);
    thread.join();
    EXPECT_TRUE(body.current);
    EXPECT_FALSE(thread.isCurrent());
}

// A thread has not ended when its target returns: what the thread does on
// its way out (here the destructor of one of its thread-local objects,
// which takes its time) comes after the running flag has turned false.
// join() waits for all of it, so the owner may free what that uses.
TEST(OwnedThread, JoinWaitsForTheThreadsExitAfterItsTargetReturned) {
    static std::atomic<bool> exitDone{false};
    struct SlowExit {
        ~SlowExit() {
            Poco::Thread::sleep(500);
            exitDone = true;
        }
    };
    struct Body : Poco::Runnable {
        void run() override {
            static thread_local SlowExit slow;
            (void)&slow;
        }
    } body;
    exitDone = false;
    OwnedThread thread("test");
    thread.start(body);
    while (thread.isRunning())
        Poco::Thread::yield();
    thread.join();
    EXPECT_TRUE(exitDone.load()) << "join returned before the thread had left its exit";
}

// Runs until asked to stop, counting its starts.
class Looper {
public:
    Looper() : activity(this, &Looper::loop, "test") {}
    void loop() {
        ++starts;
        entered.set();
        while (!activity.isStopped())
            Poco::Thread::sleep(1);
    }
    std::atomic<int> starts{0};
    Poco::Event entered;
    OwnedActivity<Looper> activity;
};

TEST(OwnedActivity, StartsOnceWhileRunningStopsOnRequestAndStartsAgain) {
    Looper looper;
    EXPECT_TRUE(looper.activity.isStopped());
    looper.activity.wait(); // never started
    looper.activity.start();
    looper.entered.wait();
    looper.activity.start();
    EXPECT_TRUE(looper.activity.isRunning());
    EXPECT_FALSE(looper.activity.isStopped());
    looper.activity.stop();
    looper.activity.wait();
    EXPECT_FALSE(looper.activity.isRunning());
    EXPECT_EQ(1, looper.starts);

    looper.activity.start();
    looper.entered.wait();
    EXPECT_FALSE(looper.activity.isStopped());
    looper.activity.stop();
    looper.activity.wait();
    EXPECT_EQ(2, looper.starts);
}

TEST(OwnedActivity, ItsDestructionStopsAndJoinsARunningMethod) {
    auto looper = std::make_unique<Looper>();
    looper->activity.start();
    looper->entered.wait();
    looper.reset();
    SUCCEED();
}

} // namespace
