#include "CVKeptSession.h"
#include "CVConnector.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>

#include <cerrno>

#include <poll.h>

namespace Cirvault {

namespace {

// An idle connection has nothing to read: anything readable (the end of the
// stream, an alert, stray bytes) means the server has closed it or will not
// serve a next request on it.
bool stillOpen(Poco::Net::HTTPClientSession& session) {
    if (!session.connected())
        return false;
    // One poll(2) on the socket: the library's own poll makes and closes
    // an epoll instance per call, which the many small requests of a sync
    // pay for each.
    const poco_socket_t fd = session.socket().impl()->sockfd();
    if (fd == POCO_INVALID_SOCKET)
        return false;
    struct pollfd entry {};
    entry.fd = fd;
    entry.events = POLLIN | POLLPRI;
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Readable, closed, failed: nothing a next request could go on.
    return ready == 0;
}

} // namespace

CVKeptSession::CVKeptSession() = default;
CVKeptSession::~CVKeptSession() = default;

Poco::Net::HTTPClientSession& CVKeptSession::acquire(const CVConnector& connector) {
    if (m_session && connector.leadsTo(*m_session) && stillOpen(*m_session)) {
        m_reused = true;
        return *m_session;
    }
    m_session = connector.createSession();
    m_session->setKeepAlive(true);
    m_reused = false;
    return *m_session;
}

void CVKeptSession::release(bool clean) {
    if (!clean && m_session)
        m_session->reset();
}

Poco::Net::HTTPClientSession& CVKeptSession::renew(const CVConnector& connector) {
    m_session.reset();
    return acquire(connector);
}

bool CVKeptSession::isConnectionLoss(const Poco::Exception& e) {
    if (dynamic_cast<const Poco::Net::NoMessageException*>(&e) ||
        dynamic_cast<const Poco::Net::ConnectionResetException*>(&e) ||
        dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&e) ||
        dynamic_cast<const Poco::Net::SSLConnectionUnexpectedlyClosedException*>(&e))
        return true;
    // A write to a connection the server has closed.
    return dynamic_cast<const Poco::IOException*>(&e) && e.code() == EPIPE;
}

} // namespace Cirvault
