/*
 * Wraps upload and download routes of a TestServer so that a test can act, or have a request
 * refused, at a chosen moment. Each hook fetches the handler in place, then registers a lambda
 * that does its own work and usually passes the request on. The route must therefore exist before
 * the hook is installed, and of several hooks the last installed runs first. Hooks that read part
 * of the body hand the inner handler a new stream that replays those bytes.
 */
#include "TransferHooks.h"

#include <atomic>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace testsrv {

namespace {

// The bytes read ahead, then the rest of the body.
class PrefixedBuf : public std::streambuf {
public:
    PrefixedBuf(std::string prefix, std::istream& rest) : m_prefix(std::move(prefix)), m_rest(rest) {
        char* begin = &m_prefix[0];
        setg(begin, begin, begin + m_prefix.size());
    }

protected:
    // Runs when the current block is used up. After a prefix of 1024 bytes, a body of 100000 comes
    // in blocks of 65536 and 33440, then the end.
    int_type underflow() override {
        if (!m_onRest) {
            m_onRest = true;
            setg(nullptr, nullptr, nullptr);
        }
        m_rest.read(m_block, sizeof(m_block));
        const std::streamsize got = m_rest.gcount();
        if (got <= 0)
            return traits_type::eof();
        setg(m_block, m_block, m_block + got);
        // to_int_type keeps a byte 0xFF from being taken for the end of the stream.
        return traits_type::to_int_type(m_block[0]);
    }

private:
    std::string m_prefix;
    std::istream& m_rest;
    bool m_onRest = false;
    char m_block[65536];
};

// The form part's head comes first and is short: read ahead into head, the
// name of its file part answered.
std::string uploadNameAhead(std::istream& body, std::string& head) {
    head.assign(1024, '\0');
    body.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(body.gcount()));
    const std::string key = "filename=\"";
    const std::size_t start = head.find(key);
    // With the key (10 characters) at 50 and the closing quote at 65, the name is the 5 characters
    // from 60. Without a closing quote in the bytes read, the name is empty.
    const std::size_t end = start == std::string::npos ? start : head.find('"', start + key.size());
    return end == std::string::npos ? std::string() : head.substr(start + key.size(), end - start - key.size());
}

} // namespace

// Holds the first upload after afterBytes bytes, or at its end if shorter, and calls during before
// the inner handler has seen any of it. Those bytes are kept in memory.
void duringUpload(TestServer& server, long long afterBytes, std::function<void()> during) {
    StreamHandler inner = server.streamHandlerFor("/upload");
    auto done = std::make_shared<std::atomic<bool>>(false);
    server.routeStream("/upload", [inner, afterBytes, during, done](TestServer& s, const Request& request,
                                                                   std::istream& body, Response& response) {
        // exchange returns the old value, so one request gets past here even when uploads run in
        // parallel. The flag is set before during runs, so an upload started from there passes
        // straight through.
        if (done->exchange(true)) {
            inner(s, request, body, response);
            return;
        }
        std::string head(static_cast<std::size_t>(afterBytes), '\0');
        body.read(&head[0], afterBytes);
        head.resize(static_cast<std::size_t>(body.gcount()));
        during();
        // A short read leaves the stream in a failed state, in which further reads would give
        // nothing.
        body.clear();
        auto buf = std::make_unique<PrefixedBuf>(std::move(head), body);
        std::istream whole(buf.get());
        inner(s, request, whole, response);
    });
}

void beforeEachUpload(TestServer& server, std::function<void(const std::string& serverPath)> before) {
    StreamHandler inner = server.streamHandlerFor("/upload");
    server.routeStream("/upload", [inner, before](TestServer& s, const Request& request, std::istream& body,
                                                  Response& response) {
        std::string head;
        const std::string name = uploadNameAhead(body, head);
        // Path "/a" and file name "b.txt" give "/a/b.txt".
        before(request.param("path") + "/" + name);
        body.clear();
        auto buf = std::make_unique<PrefixedBuf>(std::move(head), body);
        std::istream whole(buf.get());
        inner(s, request, whole, response);
    });
}

void withholdUpload(TestServer& server, const std::string& serverPath) {
    StreamHandler inner = server.streamHandlerFor("/upload");
    auto done = std::make_shared<std::atomic<bool>>(false);
    server.routeStream("/upload", [inner, serverPath, done](TestServer& s, const Request& request,
                                                           std::istream& body, Response& response) {
        std::string head;
        const std::string name = uploadNameAhead(body, head);
        // The name is compared first, so uploads of other files do not use up the single refusal.
        if (request.param("path") + "/" + name != serverPath || done->exchange(true)) {
            body.clear();
            auto buf = std::make_unique<PrefixedBuf>(std::move(head), body);
            std::istream whole(buf.get());
            inner(s, request, whole, response);
            return;
        }
        char block[65536];
        // The last block is usually short and fails the read, so gcount keeps the loop going until
        // nothing is left.
        while (body.read(block, sizeof(block)) || body.gcount() > 0) {
        }
        response.status = 503;
        response.contentType = "text/plain";
        response.body = "busy";
    });
}

// The caller keeps a share of refusing and can switch the refusal on and off between requests. The
// folder must match exactly; its subfolders are not affected.
void refuseUploadsInto(TestServer& server, const std::string& folder, int status, const std::string& text,
                       std::shared_ptr<std::atomic<bool>> refusing) {
    StreamHandler inner = server.streamHandlerFor("/upload");
    server.routeStream("/upload", [inner, folder, status, text, refusing](TestServer& s, const Request& request,
                                                                           std::istream& body, Response& response) {
        if (refusing->load() && request.param("path") == folder) {
            response.status = status;
            response.contentType = "text/plain";
            response.body = text;
            return;
        }
        inner(s, request, body, response);
    });
}

void beforeDownload(TestServer& server, std::function<void()> before) {
    // handlerFor may return a prefix route's handler; the wrapper is then registered for this
    // exact path, which takes precedence.
    Handler inner = server.handlerFor("/core/downloadfile");
    auto done = std::make_shared<std::atomic<bool>>(false);
    server.route("/core/downloadfile",
                 [inner, before, done](TestServer& s, const Request& request, Response& response) {
                     if (!done->exchange(true))
                         before();
                     inner(s, request, response);
                 });
}

} // namespace testsrv
