/*
 * Runs an HTTP or HTTPS server on the loopback address that answers through handlers registered by
 * path, records the requests it gets and can spoil replies on purpose. A request goes from the
 * Poco factory to dispatch(), which first offers it to dispatchStream(): stream routes read the
 * body as it arrives, other routes get it whole. Both ways journal the request and take the fault
 * set for its path; unless that drops the connection, a Response is filled by the fault or the
 * handler and written by sendResponse(). Requests run on pool threads, so routes, accounts,
 * sessions, journal and faults share m_mutex, which is not held while a handler runs.
 */
#include "TestServer.h"

#include "Routes.h"

#include <Poco/File.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace testsrv {

const std::string TestServer::SESSION_COOKIE = "orvane-session";
const std::string TestServer::USER_COOKIE = "orvane-login-user";
// At most 1 MiB of a streamed body is kept in its journal entry; bodySize still counts all the
// bytes read.
const std::size_t TestServer::STREAM_JOURNAL_LIMIT = 1024 * 1024;

namespace {

const std::string LOOPBACK = "127.0.0.1";

// Carries one request from Poco to the server. It holds only a reference, so the server must
// outlive it, which stop() ensures by joining the pool.
class DispatchHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit DispatchHandler(TestServer& server) : m_server(server) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        m_server.dispatch(request, response);
    }

private:
    TestServer& m_server;
};

class DispatchFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit DispatchFactory(TestServer& server) : m_server(server) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // Poco owns the returned handler and deletes it after the request.
        return new DispatchHandler(m_server);
    }

private:
    TestServer& m_server;
};

// Turns '+' into a space before the percent decoding, so that an encoded plus survives: "a+b%2Bc"
// becomes "a b+c" in a form body and "a+b+c" in a query.
std::string decodeComponent(std::string text, bool plusAsSpace) {
    if (plusAsSpace)
        std::replace(text.begin(), text.end(), '+', ' ');
    std::string out;
    try {
        Poco::URI::decode(text, out);
    } catch (const Poco::Exception&) {
        // A malformed escape leaves the text undecoded instead of failing the request, and
        // discards what was decoded so far.
        out = text;
    }
    return out;
}

// Adds the pairs to into without clearing it; a repeated name keeps its last value. "a=1&&b&a=2"
// gives a = "2" and b = "", the empty piece being skipped.
void parsePairs(const std::string& text, bool plusAsSpace, std::map<std::string, std::string>& into) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            const std::string name = decodeComponent(pair.substr(0, eq), plusAsSpace);
            const std::string value = eq == std::string::npos ? std::string() : decodeComponent(pair.substr(eq + 1), plusAsSpace);
            into[name] = value;
        }
        start = end + 1;
    }
}

// Reaches the fixed-length body's own read, which takes a whole block from
// the connection at once where the body stream reads 4 KiB at a time.
struct FixedLengthBodyReader : Poco::Net::HTTPFixedLengthStreamBuf {
    static int read(Poco::Net::HTTPFixedLengthStreamBuf& body, char* data, std::streamsize length) {
        // readFromDevice is protected, and a member pointer to it may only be formed through the
        // derived class. It can then be applied to the plain base object, so no cast is needed.
        return (body.*(&FixedLengthBodyReader::readFromDevice))(data, length);
    }
};

// Reads a request body for a streaming handler, a block at a time: counts
// the bytes and keeps the first `keep` of them for the journal.
class JournalingStreamBuf : public std::streambuf {
public:
    // m_fixed is null when the body has no fixed length, for example a chunked one; reading then
    // goes through the stream itself.
    JournalingStreamBuf(std::istream& in, std::size_t keep)
        : m_in(in), m_fixed(dynamic_cast<Poco::Net::HTTPFixedLengthStreamBuf*>(in.rdbuf())), m_keep(keep),
          m_buffer(256 * 1024) {}
    long long count() const { return m_count; }
    const std::string& kept() const { return m_kept; }
    // Consumes what the handler left unread, so that count() covers the whole body. Bytes still in
    // the buffer were counted when their block was read; marking the buffer as used up makes the
    // next underflow() fetch a new block.
    void drain() {
        while (underflow() != traits_type::eof())
            setg(m_buffer.data(), m_buffer.data() + m_buffer.size(), m_buffer.data() + m_buffer.size());
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        std::size_t n = 0;
        // This read goes past the body stream's own buffer, so nothing else may read from m_in
        // before or in between, or bytes would be lost or out of order.
        if (m_fixed) {
            // The connection may fail under a reader whose client gave up.
            try {
                const int got = FixedLengthBodyReader::read(*m_fixed, m_buffer.data(),
                                                           static_cast<std::streamsize>(m_buffer.size()));
                n = got > 0 ? static_cast<std::size_t>(got) : 0;
            } catch (const Poco::Exception&) {
                n = 0;
            }
        } else {
            m_in.read(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
            n = static_cast<std::size_t>(m_in.gcount());
        }
        if (n == 0)
            return traits_type::eof();
        m_count += static_cast<long long>(n);
        // Tops up the kept part to the limit and no further: with 1,000,000 of 1,048,576 bytes
        // kept, a block of 262,144 adds just 48,576.
        if (m_kept.size() < m_keep)
            m_kept.append(m_buffer.data(), std::min(n, m_keep - m_kept.size()));
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::istream& m_in;
    Poco::Net::HTTPFixedLengthStreamBuf* m_fixed;
    std::size_t m_keep;
    std::vector<char> m_buffer;
    long long m_count = 0;
    std::string m_kept;
};

// Writes a block of a body of known length to the connection in one call,
// as a file server does, where the body stream would send blocks of 4 KiB.
struct FixedLengthBodyAccess : Poco::Net::HTTPFixedLengthStreamBuf {
    static int write(Poco::Net::HTTPFixedLengthStreamBuf& body, const char* data, std::streamsize length) {
        // Same access to a protected member as in FixedLengthBodyReader, for the writing side.
        return (body.*(&FixedLengthBodyAccess::writeToDevice))(data, length);
    }
};

// Failures are reported through the stream's badbit, never by an exception of the body buffer, so
// callers need to test only the stream.
void writeBlock(std::ostream& out, const char* data, std::streamsize length) {
    auto* body = dynamic_cast<Poco::Net::HTTPFixedLengthStreamBuf*>(out.rdbuf());
    // A reply without a Content-Length has another kind of buffer and takes the ordinary write.
    if (body == nullptr) {
        out.write(data, length);
        return;
    }
    // Bytes already waiting in the stream's buffer must leave before the block that bypasses it.
    out.flush();
    try {
        while (length > 0) {
            // The connection may accept less than asked, so the loop goes on from the first unsent
            // byte.
            const int n = FixedLengthBodyAccess::write(*body, data, length);
            if (n <= 0) {
                out.setstate(std::ios::badbit);
                return;
            }
            data += n;
            length -= n;
        }
    } catch (...) {
        out.setstate(std::ios::badbit);
    }
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // For an empty file this sets out's failbit, but str() still answers the empty string, so an
    // empty file is no error.
    out << in.rdbuf();
    return out.str();
}

} // namespace

// ---- JournalEntry / Request ----

std::string JournalEntry::header(const std::string& name) const {
    // Names are compared without case and the first match wins. A missing header and an empty one
    // both give ""; hasHeader() tells them apart.
    for (const auto& h : headers) {
        if (Poco::icompare(h.first, name) == 0)
            return h.second;
    }
    return std::string();
}

bool JournalEntry::hasHeader(const std::string& name) const {
    return headerCount(name) > 0;
}

// Counts repeated headers too, which header() alone would hide.
std::size_t JournalEntry::headerCount(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
        return Poco::icompare(h.first, name) == 0;
    }));
}

// Answers "" both for a missing and for an empty parameter; hasParam() tells which.
std::string Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

bool Request::hasParam(const std::string& name) const {
    return params.count(name) > 0;
}

// ---- Fault ----

Fault Fault::withStatus(int status, std::string body) {
    // As in the factories below, only the fields of this one effect are set and the others keep
    // their defaults, so a caller can add further effects to the result.
    Fault f;
    f.status = status;
    f.body = std::move(body);
    return f;
}

// The wait comes before any other effect of the fault, and stop() cuts it short.
Fault Fault::delay(int ms) {
    Fault f;
    f.delayMs = ms;
    return f;
}

// The head still announces the full length, and the connection closes after this many bytes. 0
// sends the head alone; a negative value cuts nothing.
Fault Fault::truncated(long bytes) {
    Fault f;
    f.truncateBodyAt = bytes;
    return f;
}

// Only the closing of the connection then marks the end of the body.
Fault Fault::withoutContentLength() {
    Fault f;
    f.noContentLength = true;
    return f;
}

Fault Fault::dropped() {
    Fault f;
    f.dropConnection = true;
    return f;
}

Fault Fault::redirect(std::string baseUrl, int status) {
    // The target of the request, query included, is appended to baseUrl as it stands, so baseUrl
    // should not end with a slash.
    Fault f;
    f.redirectTo = std::move(baseUrl);
    f.redirectStatus = status;
    return f;
}

Fault Fault::throttled(long bytesPerSecond) {
    // Sent as slices of a twentieth of the rate every 50 ms; if dripBytes is set as well, the drip
    // wins.
    Fault f;
    f.bytesPerSecond = bytesPerSecond;
    return f;
}

Fault Fault::drip(long bytes, int intervalMs) {
    Fault f;
    f.dripBytes = bytes;
    f.dripIntervalMs = intervalMs;
    return f;
}

Fault Fault::chunkedBody() {
    Fault f;
    f.chunked = true;
    return f;
}

// With a negative cutAt the whole body goes out and just the closing chunk is missing; otherwise
// the body stops after cutAt bytes.
Fault Fault::chunkedWithoutLastChunk(long cutAt) {
    Fault f;
    f.chunked = true;
    f.omitLastChunk = true;
    f.truncateBodyAt = cutAt;
    return f;
}

// The text is sent verbatim as the Content-Length. An empty text means no fault, since
// sendResponse() looks for a non-empty one.
Fault Fault::badContentLength(std::string text) {
    Fault f;
    f.contentLength = std::move(text);
    return f;
}

// Takes effect only for a reply with status 206 whose body comes from a file, as does
// overrunRange().
Fault Fault::shiftedRange(Poco::Int64 shift) {
    Fault f;
    f.rangeShift = shift;
    return f;
}

Fault Fault::overrunRange(Poco::Int64 extraBytes) {
    Fault f;
    f.rangeOverrun = extraBytes;
    return f;
}

Fault Fault::withContentRange(std::string text) {
    Fault f;
    // A flag of its own is needed because an empty text has a meaning here: it removes the header.
    f.replaceContentRange = true;
    f.contentRange = std::move(text);
    return f;
}

// ---- TestServer ----

TestServer::TestServer(ServerOptions options) : m_options(std::move(options)) {
    // The temporary folder goes with the server object, while a folder given by the caller is
    // created if missing and left in place.
    if (m_options.dataDir.empty()) {
        m_tempDir = std::make_unique<TempDir>("testserver");
        m_dataDir = m_tempDir->path();
    } else {
        m_dataDir = m_options.dataDir;
        Poco::File(m_dataDir).createDirectories();
    }
    Poco::File(storeRoot()).createDirectories();

    // Done before the socket listens, so that the first request already finds these routes.
    if (m_options.defaultRoutes)
        installDefaultRoutes(*this);

    // Port 0 lets the system choose a free port; the real one is read back into m_port after the
    // start.
    Poco::Net::SocketAddress address(LOOPBACK, m_options.port);
    Poco::Net::ServerSocket socket;
    if (m_options.https) {
        if (m_options.certFile.empty() || m_options.keyFile.empty())
            throw std::invalid_argument("HTTPS test server needs a certificate and a key file");
        // Poco takes the key file before the certificate file here. VERIFY_NONE means that clients
        // are not asked for a certificate.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::SERVER_USE, m_options.keyFile, m_options.certFile, "",
                                   Poco::Net::Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        socket = Poco::Net::SecureServerSocket(address, 64, context);
    } else {
        socket = Poco::Net::ServerSocket(address, 64);
    }

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    // A connection kept alive holds its thread until it closes, so this limits the connections
    // served at once, not the requests. Further ones wait in the queue set below.
    params->setMaxThreads(32);
    params->setMaxQueued(128);
    params->setKeepAlive(true);
    params->setTimeout(Poco::Timespan(30, 0));
    // 0 or less leaves Poco's default. Timespan counts microseconds, so 1500 ms becomes 1,500,000;
    // the cast comes first so that the product is not computed as an int.
    if (m_options.keepAliveTimeoutMs > 0)
        params->setKeepAliveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(m_options.keepAliveTimeoutMs) * 1000));
    m_pool = std::make_unique<Poco::ThreadPool>(2, 48);
    // The server takes over the factory but only borrows the pool, which therefore has to outlive
    // it.
    m_server = std::make_unique<Poco::Net::HTTPServer>(new DispatchFactory(*this), *m_pool, socket, params);
    m_server->start();
    m_port = m_server->port();
}

// Counts connections rather than requests: three requests over one kept-alive connection add 1
// here and 3 to requestCount().
int TestServer::connectionCount() const {
    return m_server->totalConnections();
}

int TestServer::openConnectionCount() const {
    return m_server->currentConnections();
}

TestServer::~TestServer() {
    stop();
}

std::string TestServer::baseUrl() const {
    return std::string(m_options.https ? "https" : "http") + "://" + LOOPBACK + ":" +
           Poco::NumberFormatter::format(m_port);
}

// Must not be called from a handler, since joinAll() would wait for the handler's own thread. A
// second call does nothing, so the destructor may follow an explicit stop().
void TestServer::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    // Set before the joins, so that requests waiting out a delay or the pacing of a body can end
    // early instead of holding up the shutdown.
    m_stopping.set();
    m_server->stopAll(true);
    // After this no pool thread uses the server any more, and its members can be destroyed.
    m_pool->joinAll();
}

void TestServer::route(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A path is either a plain or a stream route. dispatch() asks the stream routes first, so one
    // left behind would hide the new handler.
    m_streamRoutes.erase(path);
    m_routes[path] = std::move(handler);
}

void TestServer::routePrefix(const std::string& prefix, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prefixRoutes[prefix] = std::move(handler);
}

void TestServer::removeRoute(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The text is removed as an exact path and as a prefix alike; a path merely covered by a
    // longer-reaching prefix route is still answered by it.
    m_routes.erase(path);
    m_prefixRoutes.erase(path);
    m_streamRoutes.erase(path);
}

void TestServer::routeStream(const std::string& path, StreamHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.erase(path);
    m_streamRoutes[path] = std::move(handler);
}

// Stream routes match the exact path only; an empty handler means there is none.
StreamHandler TestServer::streamHandlerFor(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_streamRoutes.find(path);
    return it == m_streamRoutes.end() ? StreamHandler() : it->second;
}

// Answers a copy, so the handler can run after the lock is released even if its route is replaced
// or removed meanwhile. An exact route beats any prefix.
Handler TestServer::findHandler(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto exact = m_routes.find(path);
    if (exact != m_routes.end())
        return exact->second;
    const Handler* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& route : m_prefixRoutes) {
        // The longest matching prefix wins: for "/files/pub/a", "/files/pub" beats "/files". The
        // match is on text, so "/files" also covers "/filesystem". Using >= lets an empty prefix
        // of length 0 serve as a catch-all.
        if (path.compare(0, route.first.size(), route.first) == 0 && route.first.size() >= bestLength) {
            best = &route.second;
            bestLength = route.first.size();
        }
    }
    return best ? *best : Handler();
}

// Adding a known user again replaces the password and keeps the folder. The lock guards only the
// map, as making the folder touches just the disk.
void TestServer::addAccount(const std::string& user, const std::string& password) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accounts[user] = password;
    }
    makeFolder("/" + user);
}

bool TestServer::hasAccount(const std::string& user) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accounts.count(user) > 0;
}

bool TestServer::checkPassword(const std::string& user, const std::string& password) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_accounts.find(user);
    return it != m_accounts.end() && it->second == password;
}

// Each call adds a session, so one user can hold several at once.
std::string TestServer::createSession(const std::string& user) {
    const std::string id = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions[id] = user;
    return id;
}

// Answers "" for an unknown or dropped session, which handlers see as a request without a user.
std::string TestServer::sessionUser(const std::string& sessionId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(sessionId);
    return it == m_sessions.end() ? std::string() : it->second;
}

// Clients keep their cookies, but their next requests arrive with an empty user, as after an
// expired login.
void TestServer::dropSessions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.clear();
}

// The request's user is later derived from the session cookie alone. The second cookie just
// carries the name and, unlike the first, is not marked HttpOnly.
void TestServer::startSession(const std::string& user, Response& response) {
    Poco::Net::HTTPCookie session(SESSION_COOKIE, createSession(user));
    session.setPath("/");
    session.setHttpOnly(true);
    response.cookies.push_back(session);
    Poco::Net::HTTPCookie name(USER_COOKIE, user);
    name.setPath("/");
    response.cookies.push_back(name);
}

std::string TestServer::storeRoot() const {
    return m_dataDir + "/store";
}

// Rebuilds the path piece by piece below the store: "/ann//docs/./a.txt" becomes
// store/ann/docs/a.txt, and "" or "/" gives the store itself. A ".." piece throws wherever it
// stands, even in "a/../b".
std::string TestServer::storePath(const std::string& serverPath) const {
    std::string out = storeRoot();
    std::size_t start = 0;
    // start may equal the size, as after a trailing slash; the last piece is then empty and is
    // skipped.
    while (start <= serverPath.size()) {
        std::size_t end = serverPath.find('/', start);
        if (end == std::string::npos)
            end = serverPath.size();
        const std::string piece = serverPath.substr(start, end - start);
        if (piece == "..")
            throw std::invalid_argument("server path leaves the store: " + serverPath);
        if (!piece.empty() && piece != ".")
            out += "/" + piece;
        start = end + 1;
    }
    return out;
}

void TestServer::writeFile(const std::string& serverPath, const std::string& content) {
    const std::string local = storePath(serverPath);
    // Missing folders on the way are created, so a test need not call makeFolder() first.
    Poco::File(Poco::Path(local).parent()).createDirectories();
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + local);
}

std::string TestServer::readFile(const std::string& serverPath) const {
    return readWholeFile(storePath(serverPath));
}

bool TestServer::exists(const std::string& serverPath) const {
    return Poco::File(storePath(serverPath)).exists();
}

void TestServer::makeFolder(const std::string& serverPath) {
    Poco::File(storePath(serverPath)).createDirectories();
}

// A copy taken under the lock, which later requests do not change.
std::vector<JournalEntry> TestServer::journal() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

std::vector<JournalEntry> TestServer::journalFor(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<JournalEntry> out;
    for (const auto& entry : m_journal) {
        // The path is compared without its query, so "/a?x=1" counts as "/a".
        if (entry.path == path)
            out.push_back(entry);
    }
    return out;
}

// An empty path counts all the requests.
std::size_t TestServer::requestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (path.empty())
        return m_journal.size();
    return static_cast<std::size_t>(
        std::count_if(m_journal.begin(), m_journal.end(), [&](const JournalEntry& e) { return e.path == path; }));
}

void TestServer::clearJournal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.clear();
}

// Replaces an earlier fault of the path. Faults match the exact path without its query; prefixes
// do not apply.
void TestServer::setFault(const std::string& path, const Fault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[path] = fault;
}

void TestServer::clearFault(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.erase(path);
}

void TestServer::clearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

// Looks up and uses up a fault under one lock, so two requests at once cannot both get its last
// use. With times = 2 the next two requests get it and the third does not; a negative value lasts
// until it is cleared, and 0 never applies.
bool TestServer::takeFault(const std::string& path, Fault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_faults.find(path);
    if (it == m_faults.end())
        return false;
    if (it->second.times == 0) {
        m_faults.erase(it);
        return false;
    }
    fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0)
        m_faults.erase(it);
    return true;
}

namespace {

// Ends the exchange without an answer, as a failing network would.
void dropConnection(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // Keeps Poco from waiting for another request on the connection that is shut down next.
    response.setKeepAlive(false);
    try {
        // Poco's HTTP server passes its own HTTPServerRequestImpl, the class that gives access to
        // the socket, so the cast holds for requests that come through it.
        static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket().shutdown();
    } catch (const Poco::Exception&) {
    }
}

// The reply a redirect or status fault stands in for; false when the fault
// leaves the route to answer.
bool faultReply(const Fault& fault, const std::string& target, Response& reply) {
    // Checked before the status, so a fault with both set redirects.
    if (!fault.redirectTo.empty()) {
        reply.status = fault.redirectStatus;
        reply.contentType = "text/html";
        reply.headers.emplace_back("Location", fault.redirectTo + target);
        reply.body = "<html><body>Moved</body></html>";
        return true;
    }
    if (fault.status > 0) {
        reply.status = fault.status;
        reply.body = fault.body;
        return true;
    }
    return false;
}

// Sets a header of the list (replacing every earlier value); an empty value
// removes it.
void setHeader(HeaderList& headers, const std::string& name, const std::string& value) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& h) { return Poco::icompare(h.first, name) == 0; }),
                  headers.end());
    if (!value.empty())
        headers.emplace_back(name, value);
}

// Repeats until all is sent, as sendBytes() may take less. Pieces of at most 1 MiB keep the length
// within an int, and a closed connection ends the loop by an exception.
void sendAll(Poco::Net::StreamSocket& socket, const char* data, std::size_t length) {
    while (length > 0) {
        const int n = socket.sendBytes(data, static_cast<int>(std::min<std::size_t>(length, 1 << 20)));
        if (n <= 0)
            throw Poco::IOException("connection closed");
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void sendAll(Poco::Net::StreamSocket& socket, const std::string& text) {
    sendAll(socket, text.data(), text.size());
}

// A reply whose framing is the fault (chunked coding, possibly without its
// last chunk or cut inside a chunk; a Content-Length that is no length): the
// head and body are written straight to the connection, which then closes.
// nextPiece(want) puts the next piece of the body into block and answers its
// size (0 at the end); pause() waits between pieces, true when stopping.
template <typename NextPiece, typename Pause>
void sendHandFramed(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                    const Response& reply, const HeaderList& headers, const Fault& fault, const std::string& reason,
                    std::uint64_t sendBytes, const std::vector<char>& block, NextPiece nextPiece, Pause pause) {
    // The head is put together by hand because the response object would choose consistent framing
    // by itself.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    if (!reply.contentType.empty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& header : headers)
        head += header.first + ": " + header.second + "\r\n";
    for (const auto& cookie : reply.cookies)
        head += "Set-Cookie: " + cookie.toString() + "\r\n";
    // chunked goes first: a contentLength set along with it is not sent.
    head += fault.chunked ? std::string("Transfer-Encoding: chunked\r\n") : "Content-Length: " + fault.contentLength + "\r\n";
    head += "Connection: close\r\n\r\n";

    // The connection ends with this reply.
    response.setKeepAlive(false);
    Poco::Net::StreamSocket& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
    try {
        sendAll(socket, head);
        std::uint64_t sent = 0;
        bool cut = false;
        for (;;) {
            const std::size_t got = nextPiece(block.size());
            if (got == 0)
                break;
            // The chunk announces the whole piece even when the cut falls inside it. A 5000-byte
            // body cut at 1000 sends the size 1388 (hex) and then 1000 bytes, leaving the client
            // 4000 short.
            if (fault.chunked)
                sendAll(socket, Poco::NumberFormatter::formatHex(static_cast<unsigned>(got)) + "\r\n");
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(got, sendBytes - sent));
            sendAll(socket, block.data(), part);
            sent += part;
            // After a cut neither the line end of the chunk nor the last chunk may follow, or the
            // body would look better formed than intended.
            if (part < got) {
                cut = true;
                break;
            }
            if (fault.chunked)
                sendAll(socket, "\r\n");
            if (pause()) {
                cut = true;
                break;
            }
        }
        // The zero-size chunk marks a complete body, so it is sent only when nothing was cut and
        // the fault does not hold it back.
        if (fault.chunked && !cut && !fault.omitLastChunk)
            sendAll(socket, "0\r\n\r\n");
        socket.shutdown();
    } catch (const Poco::Exception&) {
        // The client went away.
    }
}

void handlerFailed(Response& reply, const std::exception& e) {
    // Starts afresh, so that headers, cookies or a file the handler had already set do not mix
    // with the error.
    reply = Response();
    reply.status = 500;
    reply.contentType = "text/plain";
    reply.body = std::string("Handler failed: ") + e.what();
}

} // namespace

// If a cookie name comes twice, the last one counts. req.user stays as it was without a session
// cookie.
void TestServer::readSession(Poco::Net::HTTPServerRequest& request, Request& req) {
    Poco::Net::NameValueCollection cookies;
    request.getCookies(cookies);
    for (const auto& cookie : cookies)
        req.cookies[cookie.first] = cookie.second;
    auto session = req.cookies.find(SESSION_COOKIE);
    if (session != req.cookies.end())
        req.user = sessionUser(session->second);
}

void TestServer::dispatch(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // When this answers false the body has not been touched yet, so it can still be read whole
    // below.
    if (dispatchStream(request, response))
        return;
    JournalEntry entry;
    entry.method = request.getMethod();
    entry.target = request.getURI();
    const std::size_t q = entry.target.find('?');
    entry.path = entry.target.substr(0, q);
    entry.query = q == std::string::npos ? std::string() : entry.target.substr(q + 1);
    // A request through a proxy may name the full URL: keep only its path.
    if (entry.path.compare(0, 7, "http://") == 0 || entry.path.compare(0, 8, "https://") == 0) {
        // The search starts behind the "//" and so finds the slash after the host. With no slash
        // there the path becomes "/". entry.target keeps the full text.
        const std::size_t slash = entry.path.find('/', entry.path.find("//") + 2);
        entry.path = slash == std::string::npos ? "/" : entry.path.substr(slash);
    }
    entry.version = request.getVersion();
    for (const auto& header : request)
        entry.headers.emplace_back(header.first, header.second);
    // Read to its end even if a fault follows, so the journal has the body and a kept-alive
    // connection stands at the next request.
    Poco::StreamCopier::copyToString(request.stream(), entry.body);
    entry.bodySize = static_cast<long long>(entry.body.size());
    entry.secure = m_options.https;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the fault and the handler, so dropped requests appear too, and a client
        // holding a reply can rely on its entry being there.
        m_journal.push_back(entry);
    }

    Fault fault;
    const bool hasFault = takeFault(entry.path, fault);
    // Waits on the stop event instead of sleeping, so stop() need not sit out the delay.
    if (hasFault && fault.delayMs > 0)
        m_stopping.tryWait(fault.delayMs);
    if (hasFault && fault.dropConnection) {
        dropConnection(request, response);
        return;
    }

    Response reply;
    // When the fault supplies the reply, no handler runs.
    if (!(hasFault && faultReply(fault, entry.target, reply))) {
        Request req;
        static_cast<JournalEntry&>(req) = entry;
        parsePairs(entry.query, false, req.params);
        // 33 is the length of the media type, so a parameter such as a charset after it does not
        // matter. Form fields are parsed after the query and replace query values of the same
        // name.
        if (Poco::icompare(request.getContentType().substr(0, 33), "application/x-www-form-urlencoded") == 0)
            parsePairs(entry.body, true, req.params);
        readSession(request, req);

        Handler handler = findHandler(entry.path);
        if (!handler) {
            reply.status = 404;
            reply.contentType = "text/plain";
            reply.body = "No route for " + entry.path;
        } else {
            try {
                // Called without the lock, so a handler may use the server's own locking methods.
                handler(*this, req, reply);
            } catch (const std::exception& e) {
                handlerFailed(reply, e);
            }
        }
    }
    sendResponse(request, response, reply, hasFault ? &fault : nullptr);
}

// Answers false, with nothing read from the body or journalled, when the path has no stream route;
// true means the request is finished.
bool TestServer::dispatchStream(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    Request req;
    req.method = request.getMethod();
    req.target = request.getURI();
    const std::size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    StreamHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_streamRoutes.find(req.path);
        if (it == m_streamRoutes.end())
            return false;
        handler = it->second;
    }
    req.version = request.getVersion();
    for (const auto& header : request)
        req.headers.emplace_back(header.first, header.second);
    req.secure = m_options.https;
    parsePairs(req.query, false, req.params);
    readSession(request, req);

    JournalingStreamBuf bodyBuf(request.stream(), STREAM_JOURNAL_LIMIT);
    std::istream body(&bodyBuf);
    // Records the bytes read up to the moment of the call, so it has to run after the handler and
    // drain() to show the whole body.
    auto journalIt = [&]() {
        JournalEntry entry = req;
        entry.body = bodyBuf.kept();
        entry.bodySize = bodyBuf.count();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_journal.push_back(std::move(entry));
    };

    Fault fault;
    const bool hasFault = takeFault(req.path, fault);
    if (hasFault && fault.delayMs > 0)
        m_stopping.tryWait(fault.delayMs);
    if (hasFault && fault.dropConnection) {
        // Nothing of the body has been read at this point, so the entry has an empty body and size
        // 0.
        journalIt();
        dropConnection(request, response);
        return true;
    }

    Response reply;
    if (!(hasFault && faultReply(fault, req.target, reply))) {
        try {
            handler(*this, req, body, reply);
        } catch (const std::exception& e) {
            handlerFailed(reply, e);
        }
    }
    try {
        // Also reads the body when a fault replied or the handler stopped early. Unread bytes
        // would otherwise be taken for the next request on a kept-alive connection.
        bodyBuf.drain();
    } catch (const std::exception&) {
    }
    // Comes before the reply, so that a client that has its answer finds the request in the
    // journal.
    journalIt();
    sendResponse(request, response, reply, hasFault ? &fault : nullptr);
    return true;
}

// Works out the body's range and headers, then how much of it to send and how fast, and last
// writes it through Poco or, for faulty framing, by hand. fault may be null.
void TestServer::sendResponse(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                              const Response& reply, const Fault* fault) {
    HeaderList headers = reply.headers;
    // A file body is streamed from disk in blocks, never held whole.
    std::ifstream file;
    std::uint64_t bodySize = reply.body.size();
    if (!reply.file.empty()) {
        file.open(reply.file, std::ios::binary);
        if (!file)
            throw std::runtime_error("cannot read " + reply.file);
        file.seekg(0, std::ios::end);
        const std::int64_t fileSize = static_cast<std::int64_t>(file.tellg());
        // Offset and length are clamped to the file: with 100 bytes, offset 90 and fileLength 50
        // give the last 10. A negative fileLength means up to the end.
        std::int64_t offset = std::min<std::int64_t>(std::max<std::int64_t>(reply.fileOffset, 0), fileSize);
        std::int64_t length = fileSize - offset;
        if (reply.fileLength >= 0)
            length = std::min<std::int64_t>(length, reply.fileLength);
        // For bytes 10-19 of 100, a shift of 5 gives "bytes 15-24/100", and an overrun of 5 on top
        // gives "bytes 15-29/100". Both stay inside the file.
        if (fault && reply.status == 206 && (fault->rangeShift != 0 || fault->rangeOverrun != 0)) {
            // Another range than the one asked, honestly labelled.
            offset = std::min<std::int64_t>(std::max<std::int64_t>(offset + fault->rangeShift, 0), fileSize);
            length = std::min<std::int64_t>(length + fault->rangeOverrun, fileSize - offset);
            setHeader(headers, "Content-Range",
                      "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" +
                          std::to_string(fileSize));
        }
        file.seekg(offset, std::ios::beg);
        bodySize = static_cast<std::uint64_t>(length);
    }
    // Applied after the shifted range, so the given text has the last word.
    if (fault && fault->replaceContentRange)
        setHeader(headers, "Content-Range", fault->contentRange);

    // bodySize is what the head announces, sendBytes what really goes out; they differ only for a
    // truncating fault.
    std::uint64_t sendBytes = bodySize;
    if (fault && fault->truncateBodyAt >= 0)
        sendBytes = std::min<std::uint64_t>(sendBytes, static_cast<std::uint64_t>(fault->truncateBodyAt));

    // Pacing: drip pieces, throttled slices of a twentieth of the rate one
    // every 50 ms, or blocks as fast as possible.
    std::size_t piece = 256 * 1024;
    long pauseMs = 0;
    if (fault && fault->dripBytes > 0) {
        piece = static_cast<std::size_t>(fault->dripBytes);
        pauseMs = fault->dripIntervalMs;
    } else if (fault && fault->bytesPerSecond > 0) {
        // 20 slices a second: a rate of 1000 sends 50 bytes each time. Rates below 20 would give
        // an empty slice, so at least 1 byte is sent.
        piece = static_cast<std::size_t>(std::max<long>(1, fault->bytesPerSecond / 20));
        pauseMs = 50;
    }
    // Holds exactly one piece, so nextPiece() must never be asked for more than block.size().
    std::vector<char> block(piece);
    // The next piece of the body (at most want bytes) into block; 0 at its end.
    std::uint64_t taken = 0;
    // Continues where the last call ended, in the string or in the file. It may give less than
    // asked if the file has become shorter, and then 0, which ends the sending loops.
    auto nextPiece = [&](std::size_t want) -> std::size_t {
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, bodySize - taken));
        if (want == 0)
            return 0;
        std::size_t got = want;
        if (reply.file.empty()) {
            std::memcpy(block.data(), reply.body.data() + taken, want);
        } else {
            file.read(block.data(), static_cast<std::streamsize>(want));
            got = static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0));
        }
        taken += got;
        return got;
    };
    // True only if the server is stopping; without pacing it answers false at once.
    auto pause = [&]() { return pauseMs > 0 && m_stopping.tryWait(pauseMs); };

    const auto status = static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status);
    const std::string reason =
        reply.reason.empty() ? Poco::Net::HTTPResponse::getReasonForStatus(status) : reply.reason;

    // These framings cannot go through the response object, so everything from the head on is
    // written to the socket.
    if (fault && (fault->chunked || !fault->contentLength.empty())) {
        sendHandFramed(request, response, reply, headers, *fault, reason, sendBytes, block, nextPiece, pause);
        return;
    }

    response.setStatusAndReason(status, reason);
    if (!reply.contentType.empty())
        response.setContentType(reply.contentType);
    for (const auto& header : headers)
        response.add(header.first, header.second);
    for (const auto& cookie : reply.cookies)
        response.addCookie(cookie);

    // With neither a length nor chunks, the client finds the end of the body only when the
    // connection closes, so it must not be kept alive.
    if (fault && fault->noContentLength) {
        response.setChunkedTransferEncoding(false);
        response.setContentLength(Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH);
        response.setKeepAlive(false);
    } else {
        response.setContentLength64(static_cast<Poco::Int64>(bodySize));
        // A body of 1000 cut at 400 announces 1000 and then closes. On an open connection the
        // client would wait for the missing 600 bytes.
        if (sendBytes < bodySize)
            response.setKeepAlive(false);
    }
    // Sends the head, so the status and headers must be complete by now.
    std::ostream& out = response.send();
    std::uint64_t sent = 0;
    // writeBlock() marks the stream bad when the client is gone, which ends the loop.
    while (sent < sendBytes && out) {
        const std::size_t got = nextPiece(static_cast<std::size_t>(std::min<std::uint64_t>(sendBytes - sent, piece)));
        if (got == 0)
            break;
        writeBlock(out, block.data(), static_cast<std::streamsize>(got));
        sent += got;
        if (pauseMs > 0) {
            // Pushes each slice out before the pause; left in a buffer, slices would arrive
            // together and the pacing would be lost.
            out.flush();
            if (pause())
                break;
        }
    }
    out.flush();
}

} // namespace testsrv
