/*
 * Sends a lock refresh to the server about once a minute from a background thread. prepareRequest
 * has to succeed before start, since it builds the connection copy, session and request that
 * doRefreshLock sends. run then alternates a pause, cut into short waits, with one refresh, until
 * stop sets the activity's flag and the event that ends the wait.
 */
#include "RefreshLockActivity.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

#include <exception>

namespace Orvane {
namespace Sync {

namespace {

Poco::Logger& refreshLog() { return Poco::Logger::get("RefreshLockActivity"); }

} // namespace

RefreshLockActivity::RefreshLockActivity(const std::string& name, std::shared_ptr<FSClock> clock)
    : m_activity(this, &RefreshLockActivity::run, "RefreshLock"), m_name(name), m_clock(clock ? clock : systemClock()) {}

RefreshLockActivity::~RefreshLockActivity() {
    stop();
    wait();
}

bool RefreshLockActivity::prepareRequest(std::shared_ptr<Cirvault::CVConnector>& connection) {
    if (!connection || !connection->isAuthenticated())
        return false;
    try {
        auto copy = std::make_shared<Cirvault::CVConnector>(*connection);
        std::unique_ptr<Poco::Net::HTTPClientSession> session = copy->createSession();
        session->setTimeout(Poco::Timespan(TIMEOUT_SECS, 0));
        // Stored only once both exist: if createSession throws, the members stay as they were.
        m_connection = copy;
        m_session = std::move(session);
    } catch (const Poco::Exception& e) {
        refreshLog().error("prepareRequest " + e.displayText());
        return false;
    }
    m_request = Cirvault::CVRequest::get("doRefreshLock",
                                         "/app/sync/refreshlock?&name=" + Cirvault::encodeFormValue(m_name));
    m_request.recordName = LOCK_RECORD;
    m_request.exceptionLogPrefix = "doRefreshLock ";
    // The request only borrows the session, which m_session must keep alive while requests are
    // sent.
    m_request.session = m_session.get();
    return true;
}

bool RefreshLockActivity::doRefreshLock() {
    if (!m_connection || !m_session)
        return false;
    Cirvault::CVReply reply;
    // The status is not looked at: a reply without a confirming record fails.
    m_connection->perform(m_request, reply);
    if (reply.records.empty() || !reply.records.front())
        return false;
    const RecordPtr& record = reply.records.front();
    // Only the exact text "true" confirms.
    if (record->get("success") == "true")
        return true;
    refreshLog().debug("Background REFRESHLOCK failed. Server says: " + record->get("reason"));
    return false;
}

void RefreshLockActivity::start() { m_activity.start(); }

void RefreshLockActivity::stop() {
    // The flag goes first: a thread woken before it was set would send another refresh and wait
    // again.
    m_activity.stop();
    m_stopEvent.set();
}

void RefreshLockActivity::wait() { m_activity.wait(); }

void RefreshLockActivity::run() {
    Poco::Logger& log = refreshLog();
    log.trace("run");
    try {
        while (!m_activity.isStopped()) {
            // 30 waits of 2000 ms make 60 seconds, so the first refresh goes out a minute after
            // the start.
            for (int i = 0; i < REFRESH_WAITS && !m_activity.isStopped(); ++i) {
                if (m_clock->waitEvent(m_stopEvent, WAIT_MS))
                    break;
            }
            if (m_activity.isStopped())
                break;
            // The result is dropped: a refused refresh is simply tried again after the next pause.
            doRefreshLock();
        }
    } catch (const Poco::Exception& e) {
        log.error("run " + e.displayText());
    } catch (const std::exception& e) {
        log.error(std::string("run ") + e.what());
    }
    log.trace("Ending RefreshLockActivity ");
}

} // namespace Sync
} // namespace Orvane
