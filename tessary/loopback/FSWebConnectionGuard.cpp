/*
 * Admits or refuses each new connection by the user id that owns its client socket, and puts the
 * admitted ones under a time limit for their request head. An adapter passes the server's accept
 * call to the filter, which registers the admitted socket with the deadline object. A background
 * thread there waits on the oldest entry and shuts its reading end unless headRead has been called
 * for that peer in time. Entries are matched by address text, so headRead needs the same text that
 * peerOf produces.
 */
#include "FSWebConnectionGuard.h"

#include "FSUtil.h"
#include "FSWebPeerOwner.h"

#include <Poco/Logger.h>

namespace Orvane {
namespace Sync {

namespace {

std::string peerOf(const Poco::Net::StreamSocket& socket) {
    try {
        return socket.peerAddress().toString();
    } catch (...) {
        // Asking for the peer address throws when the connection has already ended; the empty text
        // then keeps the entry out of m_byPeer.
        return std::string();
    }
}

// The server's connection filter: hands each accepted socket to the
// owner check on the accepting thread, which holds the socket meanwhile.
class AcceptingThreadFilter : public Poco::Net::TCPServerConnectionFilter {
public:
    explicit AcceptingThreadFilter(std::shared_ptr<FSWebConnectionFilter> filter) : m_filter(std::move(filter)) {}
    bool accept(const Poco::Net::StreamSocket& socket) override { return m_filter->accept(socket); }

private:
    std::shared_ptr<FSWebConnectionFilter> m_filter;
};

} // namespace

// m_thread is declared last in the class, so the mutex, the containers and m_stop exist before run
// first uses them.
FSWebHeadDeadline::FSWebHeadDeadline(std::chrono::steady_clock::duration limit)
    : m_limit(limit), m_thread([this] { run(); }) {}

FSWebHeadDeadline::~FSWebHeadDeadline() {
    {
        // Setting the flag under the mutex keeps run from testing it, missing the notification and
        // then sleeping on; the join lets the members be destroyed only after run has returned.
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
        // A peer address can come back while an older entry for it is still queued: the map then
        // points to the newer entry, and both stay in the queue.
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
    // The entry stays in m_entries, marked done, until run meets it at the front. The thread needs
    // no wake for this: at the latest it looks again at the deadline it sleeps towards.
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
        // This reference keeps the entry alive after it is popped and while the lock is released
        // for logging.
        std::shared_ptr<Entry> first = m_entries.front();
        if (first->done) {
            m_entries.pop_front();
            continue;
        }
        if (std::chrono::steady_clock::now() < first->deadline) {
            // The mutex is free during the wait, so after any wake the loop starts over with the
            // stop flag and the front entry.
            m_changed.wait_until(lock, first->deadline);
            continue;
        }
        m_entries.pop_front();
        // Erases the name only if it still stands for this entry, not for a newer connection from
        // the same address.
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
            // The log is written without the lock, so accepted and headRead do not wait for it.
            lock.unlock();
            syncLogger().warning("Loopback connection from " + first->peer +
                                 " closed: no request within the time limit");
            lock.lock();
        }
    }
}

FSWebConnectionFilter::FSWebConnectionFilter(std::shared_ptr<FSWebHeadDeadline> deadline, uid_t owner, Clock clock,
                                             std::chrono::steady_clock::duration logInterval)
    : m_deadline(std::move(deadline)), m_owner(owner), m_clock(std::move(clock)), m_logInterval(logInterval) {}

bool FSWebConnectionFilter::accept(const Poco::Net::StreamSocket& socket) {
    uid_t uid = 0;
    if (!peerOwner(socket, uid)) {
        logRefusal(-1, peerOf(socket));
        return false;
    }
    if (uid != m_owner) {
        // Widening to 64 bits keeps a real user id apart from the -1 for an unknown owner:
        // 4294967295 stays positive.
        logRefusal(static_cast<std::int64_t>(uid), peerOf(socket));
        return false;
    }
    m_deadline->accepted(socket);
    return true;
}

void FSWebConnectionFilter::logRefusal(std::int64_t source, const std::string& peer) {
    const std::chrono::steady_clock::time_point now = m_clock ? m_clock() : std::chrono::steady_clock::now();
    unsigned long unlogged = 0;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        auto found = m_refusals.find(source);
        if (found != m_refusals.end()) {
            // The interval runs from the last written line, and counted refusals do not move it.
            // With 60 s, refusals at 0, 20, 40 and 61 s give a line at 0 and one at 61 that
            // reports 2 more.
            if (now - found->second.last < m_logInterval) {
                ++found->second.unlogged;
                return;
            }
            unlogged = found->second.unlogged;
            found->second.unlogged = 0;
            found->second.last = now;
        } else {
            m_refusals[source].last = now;
        }
    }
    // The line is put together and written after m_logMutex is released, from the count copied out
    // above.
    std::string line = "Loopback connection from " + peer + " refused: ";
    line += source < 0 ? std::string("its owner cannot be found") : "it belongs to user " + std::to_string(source);
    if (unlogged > 0)
        line += " (" + std::to_string(unlogged) + " more refused since the last such line)";
    syncLogger().warning(line);
}

Poco::Net::TCPServerConnectionFilter::Ptr acceptingThreadFilter(std::shared_ptr<FSWebConnectionFilter> filter) {
    return new AcceptingThreadFilter(std::move(filter));
}

} // namespace Sync
} // namespace Orvane
