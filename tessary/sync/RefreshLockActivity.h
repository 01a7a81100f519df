// Keeps the server's sync lock of this client alive: a background activity
// that sends "/app/sync/refreshlock" every 60 seconds on a session and a
// connection copy of its own, until it is stopped.
#pragma once

#include "CVConnector.h"
#include "FSClock.h"
#include "OwnedThread.h"

#include <Poco/Event.h>
#include <Poco/Net/HTTPClientSession.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

// The record name of a lock request (taking or refreshing the sync lock).
const std::string LOCK_RECORD = "lock";

class RefreshLockActivity {
public:
    // Pauses between refreshes: REFRESH_WAITS waits of WAIT_MS each, so a
    // stop is seen within one wait.
    static constexpr long WAIT_MS = 2000;
    static constexpr int REFRESH_WAITS = 30;
    // Time-out of the refresh session.
    static constexpr int TIMEOUT_SECS = 10;

    // Keeps the client name; nothing is sent. clock: the source of the
    // waits (the real clock when null).
    explicit RefreshLockActivity(const std::string& name, std::shared_ptr<FSClock> clock = nullptr);
    // Stops the activity and waits for it.
    ~RefreshLockActivity();
    RefreshLockActivity(const RefreshLockActivity&) = delete;
    RefreshLockActivity& operator=(const RefreshLockActivity&) = delete;

    // Copies the connection (its settings, sign-in and cookies), makes the
    // session for its server URL and the refresh request. False, with
    // nothing made, when the connection is not signed in or its server URL
    // cannot be used.
    bool prepareRequest(std::shared_ptr<Cirvault::CVConnector>& connection);
    // Sends the prepared request once; true when the server confirmed it.
    bool doRefreshLock();

    void start();
    // Asks the activity to stop and wakes it from its wait.
    void stop();
    // Waits until the body's thread has ended (returns at once when it
    // never ran).
    void wait();
    Util::OwnedActivity<RefreshLockActivity>& activity() { return m_activity; }

private:
    void run();

    Util::OwnedActivity<RefreshLockActivity> m_activity;
    Cirvault::CVRequest m_request;
    std::unique_ptr<Poco::Net::HTTPClientSession> m_session;
    std::shared_ptr<Cirvault::CVConnector> m_connection;
    std::string m_name;
    std::shared_ptr<FSClock> m_clock;
    Poco::Event m_stopEvent{false};
};

} // namespace Sync
} // namespace Orvane
