// One HTTP(S) connection to the server kept open from one transfer to the
// next. A transfer pool holds one per slot, so each transfer thread has its
// own and a run of small files costs one connection (and one TLS handshake)
// per thread instead of one per file.
//
// The connector's transfer operations take one as an option: without it a
// transfer opens and closes its own connection as before. A kept session
// serves one transfer at a time (the slot's job); it is not thread-safe.
//
// What is kept: only a connection whose last exchange ended cleanly (the
// reply read to its end, the server willing to go on). Before it is used
// again it is tested: a connection the server has closed meanwhile, or one
// to another server, proxy or scheme than the connector names now, is
// replaced by a new one. Cookies, time-outs, the TLS context and the
// bandwidth limiter apply per request exactly as on a fresh connection.
#pragma once

#include <memory>

namespace Poco {
class Exception;
namespace Net {
class HTTPClientSession;
} // namespace Net
} // namespace Poco

namespace Cirvault {

class CVConnector;

class CVKeptSession {
public:
    CVKeptSession();
    ~CVKeptSession();
    CVKeptSession(const CVKeptSession&) = delete;
    CVKeptSession& operator=(const CVKeptSession&) = delete;

    // The session for the next exchange with the connector's server: the
    // kept connection when it is still open and leads to the same place,
    // else a session that connects anew (keep-alive on). Throws the library's
    // exception for a server URL that cannot be used.
    Poco::Net::HTTPClientSession& acquire(const CVConnector& connector);
    // The session acquire answered last goes out on a connection that an
    // earlier exchange opened (so a failure may only mean the server closed
    // it while it was idle).
    bool reused() const { return m_reused; }
    // After the exchange: keep the connection for the next one only when
    // clean is true; otherwise it is closed.
    void release(bool clean);
    // Closes the kept connection and answers a session that opens a new one
    // (for the single retry of a request the kept one failed).
    Poco::Net::HTTPClientSession& renew(const CVConnector& connector);

    // True when an exception of an exchange on a reused connection means the
    // server had closed it: no reply, a reset or aborted connection, a
    // broken pipe, a TLS connection closed under it.
    static bool isConnectionLoss(const Poco::Exception& e);

private:
    std::unique_ptr<Poco::Net::HTTPClientSession> m_session;
    bool m_reused = false;
};

} // namespace Cirvault
