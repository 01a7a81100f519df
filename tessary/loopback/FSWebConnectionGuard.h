// What the loopback server does with a connection before it reads any of
// it: a connection whose client socket belongs to another user (or whose
// owner cannot be found) is closed at once, and every connection must have
// sent its request head within a bound from its start, or its reading end
// is shut, so that slow clients cannot hold the request threads. The owner
// is checked on the request thread that takes the connection, not on the
// thread that accepts connections: a crowd of other users' connections
// does not hold up the acceptance of the user's own.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <chrono>
#include <condition_variable>
#include <deque>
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
// found (one log line, no request data), and starts the head deadline of
// the others.
class FSWebConnectionFilter {
public:
    FSWebConnectionFilter(std::shared_ptr<FSWebHeadDeadline> deadline, uid_t owner);
    bool accept(const Poco::Net::StreamSocket& socket);

private:
    std::shared_ptr<FSWebHeadDeadline> m_deadline;
    uid_t m_owner;
};

// The loopback server's connections: on the request thread that takes a
// connection, the filter first, then HTTP with the handler factory.
class FSWebConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    FSWebConnectionFactory(std::shared_ptr<FSWebConnectionFilter> filter, Poco::Net::HTTPServerParams::Ptr params,
                           Poco::Net::HTTPRequestHandlerFactory::Ptr handlers);
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    std::shared_ptr<FSWebConnectionFilter> m_filter;
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_handlers;
};

} // namespace Sync
} // namespace Orvane
