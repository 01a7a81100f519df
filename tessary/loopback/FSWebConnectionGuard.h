// What the loopback server does with a connection before it reads any of
// it: a connection whose client socket belongs to another user (or whose
// owner cannot be found) is closed at once, and every connection must have
// sent its request head within a bound from its acceptance, or its reading
// end is shut, so that slow clients cannot hold the request threads.
//
// The owner is checked on the thread that accepts connections, as the
// server hands each new socket over and before the connection is queued
// for a request thread: another user's connections never take a place in
// the queue or a request thread, and the check is one question to the
// kernel (FSWebPeerOwner.h). The request threads never touch the accepted
// socket in this program's code; the accepting thread, which holds it, is
// the one that looks at it.
//
// Refusals are logged at a bounded rate, one line per source user and
// REFUSAL_LOG_INTERVAL at most, with the number refused since its last
// line, so that a flood of another user's connections cannot fill or
// rotate away the owner's log.
#pragma once

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

namespace Orvane {
namespace Sync {

// The longest a connection may take, from its acceptance, to send its
// request head.
const std::chrono::seconds REQUEST_HEAD_TIME_LIMIT(10);

// The least time between two log lines about refused connections of one
// source user.
const std::chrono::seconds REFUSAL_LOG_INTERVAL(60);

// Shuts the reading end of connections that have not sent their request
// head in time; the request thread reading it then sees the end of the
// stream and drops the connection. Its own thread sleeps until the next
// deadline.
class FSWebHeadDeadline {
public:
    explicit FSWebHeadDeadline(std::chrono::steady_clock::duration limit = REQUEST_HEAD_TIME_LIMIT);
    ~FSWebHeadDeadline();
    FSWebHeadDeadline(const FSWebHeadDeadline&) = delete;
    FSWebHeadDeadline& operator=(const FSWebHeadDeadline&) = delete;

    // A connection accepted now; its peer address names it.
    void accepted(const Poco::Net::StreamSocket& socket);
    // The request head of the connection from peer has been read.
    void headRead(const std::string& peer);

private:
    struct Entry {
        // Released once the head is read, so the connection closes when
        // the server is done with it.
        std::unique_ptr<Poco::Net::StreamSocket> socket;
        std::string peer;
        std::chrono::steady_clock::time_point deadline;
        bool done = false;
    };
    void run();

    const std::chrono::steady_clock::duration m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // In order of acceptance, which is the order of the deadlines.
    std::deque<std::shared_ptr<Entry>> m_entries;
    std::map<std::string, std::shared_ptr<Entry>> m_byPeer;
    bool m_stop = false;
    std::thread m_thread;
};

// The owner check of a new connection: refuses one whose client socket is
// not owned by the user running the program, or whose owner cannot be
// found (logged without request data, at a bounded rate), and starts the
// head deadline of the others. Called on the accepting thread.
class FSWebConnectionFilter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // clock: the time the log's rate is measured by (a test's own; null
    // for the steady clock).
    FSWebConnectionFilter(std::shared_ptr<FSWebHeadDeadline> deadline, uid_t owner, Clock clock = nullptr,
                          std::chrono::steady_clock::duration logInterval = REFUSAL_LOG_INTERVAL);
    bool accept(const Poco::Net::StreamSocket& socket);

private:
    // Logs a refusal of a connection from peer whose owner is source (-1:
    // not found) unless a line for that source was written within the
    // interval; those are counted into the next line.
    void logRefusal(std::int64_t source, const std::string& peer);

    struct RefusalLog {
        std::chrono::steady_clock::time_point last;
        unsigned long unlogged = 0;
    };

    std::shared_ptr<FSWebHeadDeadline> m_deadline;
    uid_t m_owner;
    Clock m_clock;
    const std::chrono::steady_clock::duration m_logInterval;
    std::mutex m_logMutex;
    std::map<std::int64_t, RefusalLog> m_refusals;
};

// The filter as the server's connection filter, which the server calls on
// its accepting thread for every new connection.
Poco::Net::TCPServerConnectionFilter::Ptr acceptingThreadFilter(std::shared_ptr<FSWebConnectionFilter> filter);

} // namespace Sync
} // namespace Orvane
