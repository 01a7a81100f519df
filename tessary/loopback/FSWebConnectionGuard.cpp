#include "FSWebConnectionGuard.h"

#include "FSUtil.h"
#include "FSWebPeerOwner.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/TCPServerConnection.h>

namespace Orvane {
namespace Sync {

namespace {

std::string peerOf(const Poco::Net::StreamSocket& socket) {
    try {
        return socket.peerAddress().toString();
    } catch (...) {
        return std::string();
    }
}

// A connection the filter refused: nothing is read, the socket closes when
// the server drops the connection.
class RefusedConnection : public Poco::Net::TCPServerConnection {
public:
    explicit RefusedConnection(const Poco::Net::StreamSocket& socket) : Poco::Net::TCPServerConnection(socket) {}
    void run() override {}
};

} // namespace

FSWebHeadDeadline::FSWebHeadDeadline(std::chrono::steady_clock::duration limit)
    : m_limit(limit), m_thread([this] { run(); }) {}

FSWebHeadDeadline::~FSWebHeadDeadline() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void FSWebHeadDeadline::accepted(const Poco::Net::StreamSocket& socket) {
    auto entry = std::make_shared<Entry>();
    entry->socket.reset(new Poco::Net::StreamSocket(socket));
    entry->peer = peerOf(socket);
    entry->deadline = std::chrono::steady_clock::now() + m_limit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        if (!entry->peer.empty())
            m_byPeer[entry->peer] = entry;
    }
    m_changed.notify_all();
}

void FSWebHeadDeadline::headRead(const std::string& peer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_byPeer.find(peer);
    if (it == m_byPeer.end())
        return;
    it->second->done = true;
    it->second->socket.reset();
    m_byPeer.erase(it);
}

void FSWebHeadDeadline::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_entries.empty()) {
            m_changed.wait(lock);
            continue;
        }
        std::shared_ptr<Entry> first = m_entries.front();
        if (first->done) {
            m_entries.pop_front();
            continue;
        }
        if (std::chrono::steady_clock::now() < first->deadline) {
            m_changed.wait_until(lock, first->deadline);
            continue;
        }
        m_entries.pop_front();
        auto it = m_byPeer.find(first->peer);
        if (it != m_byPeer.end() && it->second == first)
            m_byPeer.erase(it);
        // The entry's copy of the socket has kept its descriptor open until
        // here, so the shut never reaches a descriptor that was reused.
        bool shut = false;
        try {
            first->socket->shutdownReceive();
            shut = true;
        } catch (...) {
            // The connection has already ended.
        }
        first->socket.reset();
        if (shut) {
            lock.unlock();
            syncLogger().warning("Loopback connection from " + first->peer +
                                 " closed: no request within the time limit");
            lock.lock();
        }
    }
}

FSWebConnectionFilter::FSWebConnectionFilter(std::shared_ptr<FSWebHeadDeadline> deadline, uid_t owner)
    : m_deadline(std::move(deadline)), m_owner(owner) {}

bool FSWebConnectionFilter::accept(const Poco::Net::StreamSocket& socket) {
    uid_t uid = 0;
    if (!peerOwner(socket, uid)) {
        syncLogger().warning("Loopback connection from " + peerOf(socket) + " refused: its owner cannot be found");
        return false;
    }
    if (uid != m_owner) {
        syncLogger().warning("Loopback connection from " + peerOf(socket) + " refused: it belongs to user " +
                             std::to_string(uid));
        return false;
    }
    m_deadline->accepted(socket);
    return true;
}

FSWebConnectionFactory::FSWebConnectionFactory(std::shared_ptr<FSWebConnectionFilter> filter,
                                               Poco::Net::HTTPServerParams::Ptr params,
                                               Poco::Net::HTTPRequestHandlerFactory::Ptr handlers)
    : m_filter(std::move(filter)), m_params(std::move(params)), m_handlers(std::move(handlers)) {}

// Called by the server on the request thread that runs the connection.
Poco::Net::TCPServerConnection* FSWebConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket) {
    if (!m_filter->accept(socket))
        return new RefusedConnection(socket);
    return new Poco::Net::HTTPServerConnection(socket, m_params, m_handlers);
}

} // namespace Sync
} // namespace Orvane
