#include "CVKeptSession.h"
#include "CVConnector.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/Socket.h>
#include <Poco/Timespan.h>

#include <cerrno>

namespace Cirvault {

namespace {

bool isSecure(const Poco::Net::HTTPClientSession& session) {
    return dynamic_cast<const Poco::Net::HTTPSClientSession*>(&session) != nullptr;
}

// Both sessions lead to the same server the same way.
bool samePlace(const Poco::Net::HTTPClientSession& a, const Poco::Net::HTTPClientSession& b) {
    const Poco::Net::HTTPClientSession::ProxyConfig& pa = a.getProxyConfig();
    const Poco::Net::HTTPClientSession::ProxyConfig& pb = b.getProxyConfig();
    return isSecure(a) == isSecure(b) && a.getHost() == b.getHost() && a.getPort() == b.getPort() &&
           pa.host == pb.host && pa.port == pb.port && pa.username == pb.username && pa.password == pb.password &&
           pa.authMethod == pb.authMethod;
}

// An idle connection has nothing to read: anything readable (the end of the
// stream, an alert, stray bytes) means the server has closed it or will not
// serve a next request on it.
bool stillOpen(Poco::Net::HTTPClientSession& session) {
    if (!session.connected())
        return false;
    try {
        return !session.socket().poll(Poco::Timespan(0),
                                      Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR);
    } catch (const Poco::Exception&) {
        return false;
    }
}

} // namespace

CVKeptSession::CVKeptSession() = default;
CVKeptSession::~CVKeptSession() = default;

Poco::Net::HTTPClientSession& CVKeptSession::acquire(const CVConnector& connector) {
    std::unique_ptr<Poco::Net::HTTPClientSession> fresh = connector.createSession();
    if (m_session && samePlace(*m_session, *fresh) && stillOpen(*m_session)) {
        m_reused = true;
        return *m_session;
    }
    m_session = std::move(fresh);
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
