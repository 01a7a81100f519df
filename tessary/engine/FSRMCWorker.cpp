// The remote-management worker's thread: start, stop and the tick loop.
#include "FSRMCWorker.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "FSAppRunner.h"
#include "FSClock.h"
#include "FSEvents.h"
#include "FSUtil.h"
#include "OrvaneException.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <mutex>
#include <utility>

namespace Orvane {
namespace Sync {

namespace {

// A function-local static is built on first use, so a handler can be set even while other statics
// are still being initialised. The mutex guards tickHandler() between setTickHandler() and
// processTick().
std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

FSRMCWorker::TickHandler& tickHandler() {
    static FSRMCWorker::TickHandler handler;
    return handler;
}

// Atomic, so it needs no lock: run() reads it before each wait, and a change leaves a wait already
// in progress as it is.
std::atomic<long>& tickWaitMs() {
    static std::atomic<long> wait{FSRMCWorker::TICK_WAIT_MS};
    return wait;
}

thread_local FSRMCWorker* currentWorker = nullptr;

} // namespace

void FSRMCWorker::setTickHandler(TickHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    tickHandler() = std::move(handler);
}

// Zero or a negative value restores the default: setTickWait(-5) stores TICK_WAIT_MS.
void FSRMCWorker::setTickWait(long milliseconds) { tickWaitMs() = milliseconds > 0 ? milliseconds : TICK_WAIT_MS; }

FSRMCWorker* FSRMCWorker::current() { return currentWorker; }

// Signing in happens here, on the constructing thread, before startup(). A failed sign-in is
// logged and leaves a constructed worker. Both times start in 2006, so under a present-day clock
// the first tick finds its intervals long past.
FSRMCWorker::FSRMCWorker(FSAppRunner& engine, std::shared_ptr<FSClock> clock)
    : m_engine(engine),
      m_clock(clock ? std::move(clock) : engine.clock() ? engine.clock() : systemClock()),
      m_lastCommandCheck(Poco::DateTime(2006, 5, 5).timestamp()),
      m_lastStatusRefresh(Poco::DateTime(2006, 5, 5).timestamp()), m_thread("RMC"),
      m_started(Poco::Event::EVENT_AUTORESET) {
    Poco::Logger& log = Poco::Logger::root();
    RecordList settings = m_engine.getSettings();
    if (settings.empty() || settings[0]->get(Cirvault::URL_KEY).empty())
        return; // no account: nothing to sign in to
    bool ok = false;
    // The connector and ok are separate results: a connector that comes with ok false is kept, and
    // is asked below why the sign-in failed.
    m_connector = initializeConnectionToServer(settings, ok, true);
    if (!m_connector) {
        log.error("Failed to initialize server connection");
    } else if (ok) {
        log.trace("FSRMCWorker : Authenticated OK");
    } else if (m_connector->is2FARequired() || m_connector->isBadLogin() || m_connector->isDevAuthCodeRequired() ||
               m_connector->isDevAuthInvalidCode()) {
        log.error("Authenticated Failed or bad 2FA code or bad Device Auth Code");
        uiPostEvent(SHOW_NOTIFICATION, "Login Failed, relogin " + m_connector->getLastError(), 2, false);
        uiPostEvent(SHOW_2FA_DIALOG, "", 0, false);
    } else if (m_connector->isDevAuthSessionTimeout()) {
        log.error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_NOTIFICATION, "Device Session Timedout, relogin", 2, false);
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
    } else {
        log.error("Authenticated Failed" + m_connector->getLastError());
    }
}

FSRMCWorker::~FSRMCWorker() {
    if (!isWorkerThread())
        shutdown();
}

bool FSRMCWorker::startup() {
    syncLogger().trace("Startup FSRMCWorker Thread");
    // Cleared before the thread starts; a flag left over from an earlier requestStop() would end
    // the new loop at once.
    m_stop = false;
    m_thread.start(*this);
    m_started.wait();
    return true;
}

void FSRMCWorker::requestStop() {
    // Set before the wake-up, or the woken loop could still read false and take the null result
    // for an elapsed wait.
    m_stop = true;
    // Ends a wait in progress; a loop about to wait sees the flag first.
    m_queue.wakeUpAll();
}

void FSRMCWorker::join() {
    // A thread cannot join itself. When a tick calls shutdown(), only the flag is set, and the
    // loop ends once that tick returns.
    if (isWorkerThread())
        return;
    m_thread.join();
    syncLogger().trace("FSRMCWorker Thread exited");
}

bool FSRMCWorker::shutdown() {
    syncLogger().trace("Shutdown FSRMCWorker Thread");
    requestStop();
    join();
    return true;
}

void FSRMCWorker::run() {
    // Set before the event that releases startup(), so current() already answers on this thread
    // when startup() returns.
    currentWorker = this;
    m_started.set();
    while (!m_stop) {
        // Null means the wait ran out and a tick is due. A notification only starts the wait over:
        // with a wait of 1000 ms, one arriving at 400 ms moves the tick to about 1400 ms.
        Poco::Notification::Ptr woken(m_clock->waitDequeue(m_queue, tickWaitMs()));
        if (m_stop)
            return;
        if (woken)
            continue;
        // An exception costs only its own tick; the loop logs it and waits for the next.
        try {
            processTick();
        } catch (const Poco::Exception& e) {
            syncLogger().error("run Poco Exception caught : " + e.displayText() + " " + e.message());
        } catch (const Orvane::Exception& e) {
            syncLogger().error(std::string("run Exception caught : ") + e.what());
        } catch (...) {
            syncLogger().error("run Unknown Exception caught : ");
        }
    }
}

void FSRMCWorker::processTick() {
    TickHandler handler;
    {
        // Copied under the lock but called outside it, so a handler may itself call
        // setTickHandler() without deadlock.
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = tickHandler();
    }
    if (handler) {
        handler(m_engine, *this);
        return;
    }
    if (m_clock->secondsSince(m_lastCommandCheck) <= COMMAND_INTERVAL_S)
        return;
    // Noted before the checks below, so a check that gives up early also waits a full interval
    // before the next.
    m_lastCommandCheck = m_clock->now();

    RecordList settings = m_engine.getSettings();
    if (settings.empty())
        return;
    const RecordPtr& s = settings[0];
    // One of the three credentials is enough: an empty password passes when an SSO cookie is
    // stored.
    if (s->get(Cirvault::URL_KEY).empty() || s->get(Cirvault::PROFILE_KEY).empty() ||
        (s->get(Cirvault::PASSWORD_KEY).empty() && s->get(Cirvault::DEV_AUTH_CODE_KEY).empty() &&
         s->get(Cirvault::SSO_COOKIE_KEY).empty()))
        return;
    if (!m_connector)
        return;
    syncLogger().trace(" **** RMC CHECK **** ");
    RecordList commands;
    if (!m_engine.fetchRmcBatch(*m_connector, commands))
        return;
    std::string message;
    m_engine.processRMC(commands, message, m_connector->getServerURI());
    // Reached only after a fetched batch, so a failed fetch postpones the status refresh too.
    if (m_clock->secondsSince(m_lastStatusRefresh) > STATUS_INTERVAL_S) {
        m_lastStatusRefresh = m_clock->now();
        m_engine.updateServerStatus(false);
    }
}

} // namespace Sync
} // namespace Orvane
