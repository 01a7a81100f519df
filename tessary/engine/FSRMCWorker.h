// The remote-management worker: one thread, "RMC", that wakes every second
// for one tick. A tick collects the server's commands when more than 300
// seconds have passed since the last attempt (the first tick always does),
// sending the client's health report with the fetch, carries them out
// through the engine, and refreshes the server status when more than 3600
// seconds have passed since the last refresh. Tests may replace the tick
// through setTickHandler. Time is read, and the waits between ticks run,
// on the clock given at construction, else on the engine's clock: a test
// gives the worker a clock of its own so that moving it leaves the engine's
// other timers (time control) alone.
//
// The engine object owns it: its startup creates and starts the worker, its
// shutdown with the remote-management flag stops it. A tick may call back
// into the engine (restarting the workers, for one), which takes the
// engine's start/stop lock; so the engine never waits for this thread while
// it holds that lock: it asks the worker to stop under the lock (requestStop)
// and joins it (join) after releasing it. A worker asked to stop that is
// still finishing its tick no longer restarts the workers (the engine's
// startup checks stopRequested through current()).
#pragma once

#include "OwnedThread.h"

#include <Poco/Event.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include <Poco/Timestamp.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Cirvault {
class CVConnector;
}

namespace Orvane {
namespace Sync {

class FSAppRunner;
class FSClock;

class FSRMCWorker : public Poco::Runnable {
public:
    // The longest the thread waits between two ticks.
    static constexpr long TICK_WAIT_MS = 1000;

    // What one tick does; none: nothing. Process-wide; an empty function
    // restores the default.
    using TickHandler = std::function<void(FSAppRunner& engine, FSRMCWorker& worker)>;
    static void setTickHandler(TickHandler handler);
    // The wait between two ticks for tests, process-wide; 0 restores
    // TICK_WAIT_MS.
    static void setTickWait(long milliseconds);
    // The worker whose thread is calling; null on any other thread.
    static FSRMCWorker* current();

    // Seconds between two command collections and two status refreshes
    // (an attempt needs more than this many whole seconds).
    static constexpr long COMMAND_INTERVAL_S = 300;
    static constexpr long STATUS_INTERVAL_S = 3600;

    // A worker for the engine, signed in with the engine's settings (a
    // refused sign-in is told to the user); its thread is not started.
    // Without a clock it uses the engine's (or the system clock).
    explicit FSRMCWorker(FSAppRunner& engine, std::shared_ptr<FSClock> clock = nullptr);
    // Stops and joins a thread that still runs (not from the worker's own
    // thread).
    ~FSRMCWorker() override;
    FSRMCWorker(const FSRMCWorker&) = delete;
    FSRMCWorker& operator=(const FSRMCWorker&) = delete;

    // Starts the thread and waits until its loop runs; true.
    bool startup();
    // Asks the thread to end after the tick in progress; returns at once.
    void requestStop();
    // Waits for the thread to end; returns at once when it does not run or
    // when called from the worker's own thread (which cannot wait for itself).
    void join();
    // requestStop and join; true.
    bool shutdown();

    bool isRunning() const { return m_thread.isRunning(); }
    bool stopRequested() const { return m_stop; }
    // Whether the calling thread is this worker's thread.
    bool isWorkerThread() const { return m_thread.isCurrent(); }
    // True while the thread waits between two ticks.
    bool isIdle() { return m_queue.hasIdleThreads(); }

    void run() override;
    // One tick; every exception is logged and swallowed by run.
    void processTick();

private:
    FSAppRunner& m_engine;
    std::shared_ptr<FSClock> m_clock;
    std::shared_ptr<Cirvault::CVConnector> m_connector;
    Poco::Timestamp m_lastCommandCheck;
    Poco::Timestamp m_lastStatusRefresh;
    Util::OwnedThread m_thread;
    Poco::Event m_started;
    Poco::NotificationQueue m_queue;
    std::atomic<bool> m_stop{false};
};

} // namespace Sync
} // namespace Orvane
