// A local stand-in for the file server, for tests: a Poco HTTP or HTTPS
// server on 127.0.0.1 with a route table, accounts, session cookies, an
// on-disk store of each user's files, a journal of every request and fault
// injection per path. See README.md beside this file for how to extend it.
#pragma once

#include "TempDir.h"

#include <Poco/Event.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
class HTTPServerRequest;
class HTTPServerResponse;
} // namespace Net
} // namespace Poco

namespace testsrv {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request exactly as it arrived.
struct JournalEntry {
    std::string method;
    std::string target; // raw request target: path and query as sent
    std::string path;   // target without the query (still encoded)
    std::string query;  // after "?", encoded; "" when none
    std::string version;
    HeaderList headers; // in arrival order
    std::string body;   // raw body bytes (of a streamed body only the first TestServer::STREAM_JOURNAL_LIMIT)
    bool secure = false;
    long long bodySize = 0; // body bytes received

    // First value of a header (case-insensitive name), "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    std::size_t headerCount(const std::string& name) const;
};

// What a route handler sees.
struct Request : JournalEntry {
    // Query parameters and form fields (application/x-www-form-urlencoded
    // body), percent-decoded; a form field wins over a query parameter.
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> cookies;
    // Account of a valid session cookie, "" when none.
    std::string user;

    std::string param(const std::string& name) const;
    bool hasParam(const std::string& name) const;
};

// What a route handler answers.
struct Response {
    int status = 200;
    std::string reason; // "" gives the standard phrase
    std::string contentType = "text/xml; charset=UTF-8";
    std::string body;
    // When set, the bytes of this file are the body, streamed from disk:
    // fileLength bytes (-1: to the end) from fileOffset on.
    std::string file;
    Poco::Int64 fileOffset = 0;
    Poco::Int64 fileLength = -1;
    HeaderList headers;
    std::vector<Poco::Net::HTTPCookie> cookies;
};

class TestServer;
using Handler = std::function<void(TestServer& server, const Request& request, Response& response)>;
// A handler that reads the request body itself, from a stream, so that a body
// of any size passes without being held in memory (uploads). The server reads
// and drops whatever the handler leaves unread.
using StreamHandler =
    std::function<void(TestServer& server, const Request& request, std::istream& body, Response& response)>;

// What goes wrong on a path. Several fields may be combined: the delay comes
// first, then a drop, a redirect or a status replaces the handler's answer,
// and truncation, framing, range and pacing faults shape whatever body is sent.
struct Fault {
    int status = 0;               // answer with this status and body instead of the handler
    std::string body;
    int delayMs = 0;              // wait this long before answering
    long truncateBodyAt = -1;     // send only this many body bytes (Content-Length announces all), then close
    bool noContentLength = false; // send the body without Content-Length, end it by closing the connection
    bool dropConnection = false;  // close the connection without any reply
    std::string redirectTo;       // base URL (e.g. another server's baseUrl()): Location = redirectTo + target
    int redirectStatus = 302;
    int times = -1;               // applies to this many requests, then lapses; -1 until cleared
    long bytesPerSecond = 0;      // send the body at about this rate (0: as fast as possible)
    long dripBytes = 0;           // send the body in pieces of this many bytes, one every dripIntervalMs
    int dripIntervalMs = 0;

    // Framing faults; the reply head and body are then written by hand and
    // the connection closes after them.
    bool chunked = false;         // chunked transfer coding, one chunk per block (truncateBodyAt cuts inside one)
    bool omitLastChunk = false;   // chunked: close instead of sending the final zero-size chunk
    std::string contentLength;    // this text as Content-Length ("-5", "abc"); the whole body follows

    // Range faults of a 206 with a file body; Content-Range tells the range sent.
    Poco::Int64 rangeShift = 0;   // serve the range this many bytes later (negative: earlier) than asked
    Poco::Int64 rangeOverrun = 0; // serve this many bytes past the end asked (within the file)
    bool replaceContentRange = false; // send contentRange as Content-Range instead ("" sends none)
    std::string contentRange;

    static Fault withStatus(int status, std::string body = {});
    static Fault delay(int ms);
    static Fault truncated(long bytes);
    static Fault withoutContentLength();
    static Fault dropped();
    static Fault redirect(std::string baseUrl, int status = 302);
    static Fault throttled(long bytesPerSecond);
    static Fault drip(long bytes, int intervalMs);
    // A valid chunked body (the control case for the chunked faults).
    static Fault chunkedBody();
    // A chunked body that ends without its last chunk: whole (-1), or cut
    // after this many body bytes, inside a chunk.
    static Fault chunkedWithoutLastChunk(long cutAt = -1);
    static Fault badContentLength(std::string text);
    static Fault shiftedRange(Poco::Int64 shift);
    static Fault overrunRange(Poco::Int64 extraBytes);
    static Fault withContentRange(std::string text);
};

struct ServerOptions {
    bool https = false;
    std::string certFile; // PEM server certificate (HTTPS)
    std::string keyFile;  // PEM private key without passphrase (HTTPS)
    std::string dataDir;  // store and other files; "" makes a temporary folder removed with the server
    Poco::UInt16 port = 0; // 0: the kernel picks a free port
    bool defaultRoutes = true;
    // How long an idle kept-alive connection waits for its next request
    // before the server closes it; 0 keeps the library's default.
    int keepAliveTimeoutMs = 0;
};

class TestServer {
public:
    static const std::string SESSION_COOKIE; // "orvane-session"
    static const std::string USER_COOKIE;    // "orvane-login-user"
    static const std::size_t STREAM_JOURNAL_LIMIT; // body bytes the journal keeps of a streamed request

    explicit TestServer(ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    Poco::UInt16 port() const { return m_port; }
    bool isHttps() const { return m_options.https; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string baseUrl() const;
    void stop();

    // ---- Routes: exact path first, then the longest matching prefix ----
    void route(const std::string& path, Handler handler);
    void routePrefix(const std::string& prefix, Handler handler);
    void removeRoute(const std::string& path);
    // The handler that would answer path now (exact, else longest prefix);
    // empty when none would. Lets a hook wrap a route it does not own.
    Handler handlerFor(const std::string& path) const { return findHandler(path); }
    // A route whose handler streams the body (exact path); faults apply too.
    // route and routeStream replace each other's route of the same path.
    void routeStream(const std::string& path, StreamHandler handler);
    // The streaming handler of exactly path now; empty when none. Lets a
    // hook wrap a streamed route it does not own.
    StreamHandler streamHandlerFor(const std::string& path) const;

    // ---- Accounts and sessions ----
    void addAccount(const std::string& user, const std::string& password);
    bool hasAccount(const std::string& user) const;
    bool checkPassword(const std::string& user, const std::string& password) const;
    // A new session id for the account (the SESSION_COOKIE value).
    std::string createSession(const std::string& user);
    // The account of a session id, "" when unknown.
    std::string sessionUser(const std::string& sessionId) const;
    // Ends every session: later requests carry no valid session.
    void dropSessions();
    // Adds the session cookies of a new session for user to the response.
    void startSession(const std::string& user, Response& response);

    // ---- On-disk store: server path "/a/b" is storeRoot()/a/b ----
    const std::string& dataDir() const { return m_dataDir; }
    std::string storeRoot() const;
    // The local path of a server path; throws std::invalid_argument for a
    // path that would leave the store ("..").
    std::string storePath(const std::string& serverPath) const;
    void writeFile(const std::string& serverPath, const std::string& content);
    std::string readFile(const std::string& serverPath) const;
    bool exists(const std::string& serverPath) const;
    void makeFolder(const std::string& serverPath);

    // ---- Journal ----
    std::vector<JournalEntry> journal() const;
    // Requests whose path (without query) equals path.
    std::vector<JournalEntry> journalFor(const std::string& path) const;
    std::size_t requestCount(const std::string& path = std::string()) const;

    // ---- Connections ----
    // Connections the server has accepted and served since it started (a
    // kept-alive connection counts once, however many requests it carried).
    int connectionCount() const;
    // Connections open now (served, or idle waiting for a next request).
    int openConnectionCount() const;
    void clearJournal();

    // ---- Faults, by path without query ----
    void setFault(const std::string& path, const Fault& fault);
    void clearFault(const std::string& path);
    void clearFaults();

    // Called by the HTTP layer for every request.
    void dispatch(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

private:
    bool takeFault(const std::string& path, Fault& fault);
    // The request's cookies and the account of its session cookie.
    void readSession(Poco::Net::HTTPServerRequest& request, Request& req);
    bool dispatchStream(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    Handler findHandler(const std::string& path) const;
    void sendResponse(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                      const Response& reply, const Fault* fault);

    ServerOptions m_options;
    std::unique_ptr<TempDir> m_tempDir;
    std::string m_dataDir;
    Poco::UInt16 m_port = 0;
    Poco::Event m_stopping{false};
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    bool m_stopped = false;

    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_routes;
    std::map<std::string, Handler> m_prefixRoutes;
    std::map<std::string, StreamHandler> m_streamRoutes;
    std::map<std::string, std::string> m_accounts;
    std::map<std::string, std::string> m_sessions;
    std::vector<JournalEntry> m_journal;
    std::map<std::string, Fault> m_faults;
};

} // namespace testsrv
