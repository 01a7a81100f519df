// The remote-management worker's thread: start, stop and the tick loop.
#include "FSRMCWorker.h"

#include "OrvaneException.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <mutex>

namespace Orvane {
namespace Sync {

namespace {

Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }

// One mutex for all workers, as they share one handler.
std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

FSRMCWorker::TickHandler& tickHandler() {
    static FSRMCWorker::TickHandler handler;
    return handler;
}

std::atomic<long>& tickWaitMs() {
    static std::atomic<long> wait{FSRMCWorker::TICK_WAIT_MS};
    return wait;
}

// Set by run on its own thread, so current answers null on threads that run no worker.
thread_local FSRMCWorker* currentWorker = nullptr;

} // namespace

void FSRMCWorker::setTickHandler(TickHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    tickHandler() = std::move(handler);
}

// Zero or less restores the default. The loop reads the value before each wait, so a change leaves
// a wait in progress alone.
void FSRMCWorker::setTickWait(long milliseconds) { tickWaitMs() = milliseconds > 0 ? milliseconds : TICK_WAIT_MS; }

FSRMCWorker* FSRMCWorker::current() { return currentWorker; }

FSRMCWorker::FSRMCWorker(FSAppRunner& engine)
    : m_engine(engine), m_thread("RMC"), m_started(Poco::Event::EVENT_AUTORESET) {}

FSRMCWorker::~FSRMCWorker() {
    if (!isWorkerThread())
        shutdown();
}

bool FSRMCWorker::startup() {
    syncLog().trace("Startup FSRMCWorker Thread");
    // Cleared before the start, or a worker started again after a shutdown would end at once.
    m_stop = false;
    m_thread.start(*this);
    m_started.wait();
    return true;
}

void FSRMCWorker::requestStop() {
    m_stop = true;
    // Ends a wait in progress; a loop about to wait sees the flag first.
    m_queue.wakeUpAll();
}

void FSRMCWorker::join() {
    // A thread joining itself would never return, so shutdown called from a tick only requests the
    // stop.
    if (isWorkerThread() || !m_thread.isRunning())
        return;
    m_thread.join();
    syncLog().trace("FSRMCWorker Thread exited");
}

bool FSRMCWorker::shutdown() {
    syncLog().trace("Shutdown FSRMCWorker Thread");
    requestStop();
    join();
    return true;
}

void FSRMCWorker::run() {
    currentWorker = this;
    m_started.set();
    while (!m_stop) {
        Poco::Notification::Ptr woken(m_queue.waitDequeueNotification(tickWaitMs()));
        // wakeUpAll yields null just as a timeout does, so the flag must be tested before null is
        // taken for a tick.
        if (m_stop)
            return;
        // A real notification runs no tick and starts the full wait again.
        if (woken)
            continue;
        try {
            processTick();
        } catch (const Poco::Exception& e) {
            syncLog().error("run Poco Exception caught : " + e.displayText() + " " + e.message());
        } catch (const Orvane::Exception& e) {
            syncLog().error(std::string("run Exception caught : ") + e.what());
        } catch (...) {
            syncLog().error("run Unknown Exception caught : ");
        }
    }
}

void FSRMCWorker::processTick() {
    TickHandler handler;
    {
        // The handler is copied under the lock and called without it, so it may itself call
        // setTickHandler. A replaced handler may still be finishing its tick.
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = tickHandler();
    }
    if (handler)
        handler(m_engine, *this);
}

} // namespace Sync
} // namespace Orvane
