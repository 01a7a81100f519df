// Downloads: a server file into a local file (with byte ranges, one followed
// redirect, bandwidth pacing, progress and cancellation), a byte range into
// memory, and the simple downloads of images, URLs of the server and file
// versions. Nothing is reported as downloaded unless the whole body arrived
// and was written.
#include "CVConnector.h"

#include "BandwidthLimiter.h"
#include "CVDefs.h"
#include "CVKeptSession.h"
#include "ContentSum.h"
#include "ReplyBodyBuf.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/NullStream.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace Cirvault {

namespace {

const int DOWNLOAD_TIMEOUT_SECONDS = 120;
const int VERSION_TIMEOUT_SECONDS = 300;
const std::size_t DRAIN_BUFFER_SIZE = 8192;

const std::string CUSTOM_IMAGE_TARGET = "/core/getcustomimage?type=login";

const std::string TEXT_CANCELED = "Canceled by user";
const std::string TEXT_NOT_AUTHENTICATED = "Failed: No Authentication to Download File";
const std::string TEXT_NO_SETTINGS = "Failed: No configuration data loaded";
const std::string TEXT_UNAUTHORIZED = "Failed: Got Server Unauthorized Error. No Authentication to Download File";
const std::string TEXT_FORBIDDEN = "Failed: File Access Forbidden.";
const std::string TEXT_BAD_STATUS = "Failed: Bad HTTP Status for Download File";
const std::string TEXT_CREATE_FAILED = "Failed: Unable to create local file for writing";
const std::string TEXT_WRITE_FAILED = "Failed: Unable to write local file";
const std::string TEXT_INCOMPLETE = "Failed: incomplete download";
const std::string TEXT_LIMITER_STOPPED = "Failed: No download bandwidth granted";
const std::string TEXT_RANGE_IGNORED = "Failed: Server ignored the requested byte range";
const std::string TEXT_INSECURE_REDIRECT = "Failed: Redirect from https to an insecure location refused";
const std::string TEXT_BAD_RANGE_REQUEST = "Failed: Invalid byte range requested";
const std::string TEXT_NO_LIMITS = "Bandwidth limits not used, since content length not present in HTTP response header";
const std::string TEXT_BAD_LENGTH = "Failed: Invalid Content-Length in server reply";
const std::string TEXT_TOO_LONG = "Failed: Server sent more data than announced";
const std::string TEXT_BAD_CONTENT_RANGE = "Failed: Invalid Content-Range in server reply";
const std::string TEXT_WRONG_RANGE = "Failed: Server sent another byte range than the one requested";
const std::string TEXT_SIZE_MISMATCH = "Failed: Download size differs from the expected size";
const std::string TEXT_STALLED = "Failed: Transfer stalled";

// Longest chunk-size line (with extensions) or trailer line accepted.
const std::size_t MAX_CHUNK_LINE = 4096;
const int MAX_TRAILER_LINES = 100;

std::string number(Poco::Int64 value) {
    return std::to_string(value);
}

// "bytes=first-last", a side of -1 left empty; "" when both are -1.
std::string rangeValue(Poco::Int64 first, Poco::Int64 last) {
    if (first == -1 && last == -1)
        return std::string();
    return "bytes=" + (first == -1 ? std::string() : number(first)) + "-" +
           (last == -1 ? std::string() : number(last));
}

void drain(std::istream& in) {
    Poco::NullOutputStream sink;
    Poco::StreamCopier::copyStream(in, sink, DRAIN_BUFFER_SIZE);
}

std::string secondsText(Poco::Int64 elapsedMicroseconds) {
    std::ostringstream text;
    text << static_cast<double>(elapsedMicroseconds == 0 ? 1 : elapsedMicroseconds) / 1000000.0;
    return text.str();
}

// The error text of a reply status that is not a body to save, with its log
// line; the body is drained (or, for 403, becomes the text).
std::string refusedStatusText(const std::string& op, int status, std::istream& in, const std::string& unauthorized) {
    Poco::Logger& log = rootLog();
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
        log.error(op + " : Invalid Credentials");
        drain(in);
        return unauthorized;
    }
    if (status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN) {
        std::string text;
        Poco::StreamCopier::copyToString(in, text, DRAIN_BUFFER_SIZE);
        if (text.empty())
            text = TEXT_FORBIDDEN;
        log.error(op + " : Forbidden Access" + text);
        return text;
    }
    log.error(op + " : Bad HTTP Status: " + number(status));
    drain(in);
    return TEXT_BAD_STATUS;
}

// A body to save: 200, 206, and a 302 that names no new location.
bool isBodyStatus(int status) {
    return status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT ||
           status == Poco::Net::HTTPResponse::HTTP_FOUND;
}

bool isRedirect(const Poco::Net::HTTPResponse& response) {
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_FOUND && response.has("Location") &&
           !response.get("Location").empty();
}

// Same scheme, host and port: only there may the session's cookies and the
// device's identity go.
bool sameOrigin(const Poco::URI& a, const Poco::URI& b) {
    return a.getScheme() == b.getScheme() && Poco::icompare(a.getHost(), b.getHost()) == 0 &&
           a.getPort() == b.getPort();
}

// ---- Reading a reply body ----

// A session's byte reads (its buffer first, then the connection) are
// protected; the chunk decoder below reaches them through this accessor.
struct SessionBytes : Poco::Net::HTTPSession {
    // The next byte, or EOF when the connection has ended.
    static int next(Poco::Net::HTTPSession& session) {
        int (Poco::Net::HTTPSession::*get)() = &SessionBytes::get;
        return (session.*get)();
    }
    // Up to length bytes; 0 when the connection has ended.
    static int some(Poco::Net::HTTPSession& session, char* buffer, std::streamsize length) {
        int (Poco::Net::HTTPSession::*read)(char*, std::streamsize) = &SessionBytes::read;
        return (session.*read)(buffer, length);
    }
};

// Decodes a chunked body straight from the session. The library's own
// chunked stream ends quietly when the connection closes where a chunk
// header should be (or inside a chunk), so a body cut short would pass for
// whole; here a body ends only with its last (zero-size) chunk. A body that
// stops before it, or whose framing cannot be read, fails the stream
// (badbit) as any read error does; the reason is logged.
class ChunkedBodyBuf : public ReplyBodyBuf {
public:
    explicit ChunkedBodyBuf(Poco::Net::HTTPSession& session) : m_session(session) {}

protected:
    std::streamsize fill(char* into, std::streamsize length) override {
        if (m_ended || length <= 0)
            return 0;
        if (m_chunkLeft == 0) {
            if (m_started)
                endOfChunkData();
            m_started = true;
            std::string line;
            if (!readLine(line))
                fail("the connection closed before the last chunk");
            m_chunkLeft = chunkSize(line);
            if (m_chunkLeft == 0) {
                skipTrailer();
                m_ended = true;
                return 0;
            }
        }
        const std::streamsize want = static_cast<std::streamsize>(
            std::min<Poco::UInt64>(static_cast<Poco::UInt64>(length), m_chunkLeft));
        const int n = SessionBytes::some(m_session, into, want);
        if (n <= 0)
            fail("the connection closed inside a chunk");
        m_chunkLeft -= static_cast<Poco::UInt64>(n);
        return n;
    }

private:
    [[noreturn]] void fail(const std::string& why) {
        rootLog().error("Chunked reply body: " + why);
        throw Poco::Net::MessageException("chunked body: " + why);
    }

    // One line without its CR LF (a bare LF ends it too); false when the
    // connection ends before the line does.
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            const int c = SessionBytes::next(m_session);
            if (c == std::char_traits<char>::eof())
                return false;
            if (c == '\n')
                break;
            if (line.size() >= MAX_CHUNK_LINE)
                fail("line too long");
            line += static_cast<char>(c);
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }

    // The CR LF that follows every chunk's data.
    void endOfChunkData() {
        std::string rest;
        if (!readLine(rest))
            fail("the connection closed before the last chunk");
        if (!rest.empty())
            fail("chunk longer than its size");
    }

    // "1a2b" [";" extensions]: the size in hexadecimal.
    Poco::UInt64 chunkSize(const std::string& line) {
        std::size_t i = 0;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        Poco::UInt64 size = 0;
        std::size_t digits = 0;
        for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i, ++digits) {
            if (digits == 15)
                fail("chunk size too large");
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
            size = size * 16 + static_cast<Poco::UInt64>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (digits == 0 || (i < line.size() && line[i] != ';'))
            fail("unreadable chunk size \"" + line.substr(0, 40) + "\"");
        return size;
    }

    // Trailer lines up to the empty line. The data is whole once the last
    // chunk arrived, so a connection that ends in the trailer is taken.
    void skipTrailer() {
        std::string line;
        for (int n = 0; n < MAX_TRAILER_LINES; ++n) {
            if (!readLine(line) || line.empty())
                return;
        }
        fail("trailer too long");
    }

    Poco::Net::HTTPSession& m_session;
    Poco::UInt64 m_chunkLeft = 0;
    bool m_started = false;
    bool m_ended = false;
};

// A body of a given length (-1: until the connection closes) straight from
// the session. As with the library's stream, a connection that closes early
// ends the body there: the caller compares what arrived with the length.
class LengthBodyBuf : public ReplyBodyBuf {
public:
    LengthBodyBuf(Poco::Net::HTTPSession& session, Poco::Int64 length) : m_session(session), m_left(length) {}

protected:
    std::streamsize fill(char* into, std::streamsize length) override {
        if (m_left == 0 || length <= 0)
            return 0;
        const std::streamsize want = m_left < 0 ? length : static_cast<std::streamsize>(std::min<Poco::Int64>(length, m_left));
        const int n = SessionBytes::some(m_session, into, want);
        if (n <= 0) {
            m_left = 0;
            return 0;
        }
        if (m_left > 0)
            m_left -= n;
        return n;
    }

private:
    Poco::Net::HTTPSession& m_session;
    Poco::Int64 m_left;
};

// True when in has nothing more to give: the body ended where its length
// said. A chunked body reads its last chunk here.
bool endsHere(std::istream& in) {
    return !in.fail() && std::istream::traits_type::eq_int_type(in.peek(), std::istream::traits_type::eof()) &&
           !in.bad();
}

bool parseDecimal(const std::string& text, Poco::Int64& value) {
    if (text.empty() || text.size() > 18)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The reply's Content-Length, -1 when it has none. False when a value is
// not a plain decimal number (a sign, garbage, a negative length) or two
// values disagree: the library reads such a header as no length or a
// negative one, which would make an empty or cut body look whole.
bool contentLengthOf(const Poco::Net::HTTPResponse& response, Poco::Int64& length) {
    length = -1;
    for (const auto& header : response) {
        if (Poco::icompare(header.first, Poco::Net::HTTPMessage::CONTENT_LENGTH) != 0)
            continue;
        Poco::Int64 value = 0;
        if (!parseDecimal(Poco::trim(header.second), value) || (length != -1 && value != length))
            return false;
        length = value;
    }
    return true;
}

// The stream a reply body is read from: straight from the session, framed
// by its chunks or its Content-Length (or the connection's end when it has
// neither). Only a reply whose length cannot be read (refused by the
// callers before the body is read) keeps the session's own stream.
class ReplyBody {
public:
    ReplyBody(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& response, std::istream& in)
        : m_in(in) {
        Poco::Int64 length = -1;
        if (response.getChunkedTransferEncoding())
            m_direct = std::make_unique<ChunkedBodyBuf>(session);
        else if (contentLengthOf(response, length))
            m_direct = std::make_unique<LengthBodyBuf>(session, length);
        if (m_direct)
            m_decoded.emplace(m_direct.get());
    }
    std::istream& stream() { return m_decoded ? *m_decoded : m_in; }

private:
    std::istream& m_in;
    std::unique_ptr<ReplyBodyBuf> m_direct;
    std::optional<std::istream> m_decoded;
};

// "bytes first-last/complete", complete -1 for "*".
struct ContentRange {
    Poco::Int64 first = 0;
    Poco::Int64 last = 0;
    Poco::Int64 complete = -1;
};

bool parseContentRange(const std::string& header, ContentRange& range) {
    const std::string text = Poco::trim(header);
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos || Poco::icompare(text.substr(0, blank), "bytes") != 0)
        return false;
    const std::string spec = Poco::trim(text.substr(blank + 1));
    const std::size_t dash = spec.find('-');
    const std::size_t slash = spec.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return false;
    if (!parseDecimal(spec.substr(0, dash), range.first) ||
        !parseDecimal(spec.substr(dash + 1, slash - dash - 1), range.last) || range.last < range.first)
        return false;
    const std::string complete = spec.substr(slash + 1);
    if (complete == "*") {
        range.complete = -1;
        return true;
    }
    return parseDecimal(complete, range.complete) && range.last < range.complete;
}

// Whether a range sent is exactly the range asked (first, last as in the
// Range header: -1 an open side; both -1: none asked, so only the whole file
// will do). It must start where asked and end where asked or, when the file
// is shorter, at the file's end; with the file size unknown ("*") only an
// end past the one asked shows.
bool rangeIsAsked(const ContentRange& sent, Poco::Int64 first, Poco::Int64 last) {
    const bool sizeKnown = sent.complete >= 0;
    if (first >= 0) {
        if (sent.first != first)
            return false;
        if (last >= 0)
            return sent.last <= last && (!sizeKnown || sent.last == std::min(last, sent.complete - 1));
        return !sizeKnown || sent.last == sent.complete - 1;
    }
    if (last >= 0) {
        // The last `last` bytes of the file.
        const Poco::Int64 length = sent.last - sent.first + 1;
        return length <= last &&
               (!sizeKnown || (sent.last == sent.complete - 1 && length == std::min(last, sent.complete)));
    }
    return sent.first == 0 && sizeKnown && sent.last == sent.complete - 1;
}

// False, with errorText set, when a part of the file was asked for and the
// reply is not a 206 (a plain 200 carries the whole file, which must not land
// at the offset).
bool partAsAsked(const std::string& op, bool rangeAsked, const Poco::Net::HTTPResponse& response,
                 std::string& errorText) {
    if (rangeAsked && response.getStatus() != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
        rootLog().error(op + " : Byte range asked but the whole file was sent");
        errorText = TEXT_RANGE_IGNORED;
        return false;
    }
    return true;
}

// The length of a body reply's body: for a 206, the length of its
// Content-Range, which must be the range asked (first, last: see
// rangeIsAsked); otherwise its Content-Length, -1 when it has none. A
// chunked body's end is told by its chunks; a Content-Length beside them is
// not used. False, with errorText set, when the reply's statement of length
// or range cannot be read, contradicts itself, or is not the range asked.
bool replyBodyLength(const std::string& op, const Poco::Net::HTTPResponse& response, Poco::Int64 first,
                     Poco::Int64 last, Poco::Int64& length, std::string& errorText) {
    Poco::Logger& log = rootLog();
    Poco::Int64 announced = -1;
    if (!response.getChunkedTransferEncoding() && !contentLengthOf(response, announced)) {
        log.error(op + " : Unreadable Content-Length [" + response.get("Content-Length", "") + "]");
        errorText = TEXT_BAD_LENGTH;
        return false;
    }
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
        length = announced;
        return true;
    }
    const std::string header = response.get("Content-Range", "");
    ContentRange sent;
    if (!parseContentRange(header, sent)) {
        log.error(op + " : Partial content without a readable Content-Range [" + header + "]");
        errorText = TEXT_BAD_CONTENT_RANGE;
        return false;
    }
    if (!rangeIsAsked(sent, first, last)) {
        log.error(op + " : Asked for " + rangeValue(first, last) + " but the server sent " + header);
        errorText = TEXT_WRONG_RANGE;
        return false;
    }
    const Poco::Int64 rangeLength = sent.last - sent.first + 1;
    if (announced != -1 && announced != rangeLength) {
        log.error(op + " : Content-Length " + number(announced) + " does not match Content-Range " + header);
        errorText = TEXT_BAD_LENGTH;
        return false;
    }
    length = rangeLength;
    return true;
}

} // namespace

// ---- Writing a reply body ----

bool CVConnector::saveResponseToFile(std::istream& in, const std::string& localPath, Poco::Int64 offset,
                                     Poco::Int64 contentLength, std::string& errorText, Poco::Event* cancel,
                                     const std::string& name, Poco::Int64 expectedSize, ContentSum* sum) {
    const std::string op = "saveResponseToFile";
    Poco::Logger& log = rootLog();

    // The reply announces another size than the caller knows: nothing of it
    // is written (the local file stays as it was).
    if (expectedSize >= 0 && contentLength >= 0 && contentLength != expectedSize) {
        log.error(op + ": Reply for " + name + " announces " + number(contentLength) + " bytes, expected " +
                  number(expectedSize));
        errorText = TEXT_SIZE_MISMATCH;
        return false;
    }

    // A standard file stream hands each block of the copy to the system in
    // one write (the library's file stream writes in blocks of 4 KiB, which
    // costs a quarter of a fast download's time).
    std::ofstream out;
    if (offset == -1) {
        out.open(localPath, std::ios::out | std::ios::binary | std::ios::trunc);
    } else {
        // Resume: keep what is there, create the file when it is missing.
        out.open(localPath, std::ios::in | std::ios::out | std::ios::binary);
        if (!out.is_open()) {
            out.clear();
            out.open(localPath, std::ios::out | std::ios::binary);
        }
        if (out.is_open())
            out.seekp(static_cast<std::streamoff>(offset), std::ios::beg);
    }
    if (!out.is_open() || out.fail()) {
        const int error = errno;
        log.error(op + ": Unable to create file for writing:  " + localPath + " (" + std::strerror(error) + ")");
        errorText = TEXT_CREATE_FAILED;
        return false;
    }

    BandwidthLimiter* limiter = BandwidthLimiter::getBWLimiterInstance();
    const bool limited = limiter->getBWLimitForDownload() != -1;
    const bool lengthKnown = contentLength >= 0;

    auto canceled = [&]() {
        log.error(op + " : download canceled by user request...");
        errorText = TEXT_CANCELED;
        return false;
    };
    auto incomplete = [&](Poco::Int64 received) {
        log.error(op + ": Incomplete download of file :  " + name + " received " + number(received) + " of " +
                  number(lengthKnown ? contentLength : expectedSize) + " bytes");
        errorText = TEXT_INCOMPLETE;
        return false;
    };
    auto writeFailed = [&]() {
        log.error(op + ": Unable to write file :  " + localPath);
        errorText = TEXT_WRITE_FAILED;
        return false;
    };
    auto stalled = [&]() {
        log.error(op + ": Download of file :  " + name + " stalled");
        errorText = TEXT_STALLED;
        return false;
    };

    // What this download wrote, counted by its own copies: the connector's
    // byte counter also grows with every other download running on it. Each
    // use follows a check that the file took every write.
    Poco::Int64 written = 0;

    if (limited && lengthKnown) {
        // Paced copy: move only what the limiter grants, slice by slice. A
        // slice that ends short or cannot be written ends the download. One
        // stall watch spans the slices; waiting for a grant does not count.
        TransferStallWatch watch;
        Poco::Int64 remaining = contentLength;
        for (;;) {
            if (cancelRequested(cancel))
                return canceled();
            if (remaining == 0)
                break;
            try {
                watch.hold();
                Poco::Int64 granted = limiter->reserveBW_download(remaining, -1);
                watch.resume();
                if (granted < 0) {
                    log.error(op + ": No bandwidth granted for download of file :  " + name);
                    errorText = TEXT_LIMITER_STOPPED;
                    return false;
                }
                if (granted == 0)
                    continue;
                if (granted > remaining)
                    granted = remaining;
                const Poco::Int64 before = written;
                if (copyStream64(in, out, granted, cancel, m_totalDownloaded, DownloadProgressCallback(),
                                 std::string(), &watch, sum, &written))
                    return canceled();
                if (out.fail())
                    return writeFailed();
                if (in.fail() || written - before != granted)
                    return incomplete(written);
                remaining -= granted;
            } catch (const TransferStalledException&) {
                return stalled();
            } catch (const Poco::Exception& e) {
                log.error(op + ": Exception occured during download of file :  " + name +
                          "Exception Details - " + e.displayText());
                errorText = "Failed:" + e.displayText();
                return false;
            }
        }
    } else {
        try {
            if (copyStream64(in, out, contentLength, cancel, m_totalDownloaded, m_downloadProgressCallback, name,
                             nullptr, sum, &written))
                return canceled();
        } catch (const TransferStalledException&) {
            return stalled();
        }
        if (out.fail())
            return writeFailed();
        // A read error (a connection reset or timed out, a chunked body cut
        // short) ends the copy as the end of the body would.
        if (in.bad() || (lengthKnown && written != contentLength))
            return incomplete(written);
    }

    // A body of known length must end there (a chunked one reads its last
    // chunk now).
    if (lengthKnown && !endsHere(in)) {
        if (in.bad())
            return incomplete(written);
        log.error(op + ": Reply for " + name + " goes on past its " + number(contentLength) + " bytes");
        errorText = TEXT_TOO_LONG;
        return false;
    }
    // A body that ended by closing the connection has only the caller's
    // size to be judged by.
    const Poco::Int64 received = written;
    if (expectedSize >= 0 && received != expectedSize) {
        if (received < expectedSize)
            return incomplete(received);
        log.error(op + ": Download of " + name + " gave " + number(received) + " bytes, expected " +
                  number(expectedSize));
        errorText = TEXT_SIZE_MISMATCH;
        return false;
    }

    // Whatever the buffer still holds must reach the disk.
    out.close();
    if (out.fail())
        return writeFailed();

    if (limited && !lengthKnown) {
        log.information(op + ": Bandwidth limits not used for download of file :  " + name);
        errorText = TEXT_NO_LIMITS;
    }
    return true;
}

// ---- A server file into a local file ----

namespace {

std::string downloadTarget(const std::string& path, const std::string& name, const std::string& application) {
    std::string target = ORVANE_DOWNLOADFILE_COMMAND + "?filepath=" + encodeFormValue(path) +
                         "&filename=" + encodeFormValue(name);
    if (!application.empty())
        target += "&app=" + encodeFormValue(application);
    target += "&redirect=1";
    return target;
}

// A GET of a server file, its body read by the caller's reply reader.
CVRequest downloadRequest(const std::string& op, const std::string& target) {
    CVRequest rq = CVRequest::get(op, target);
    rq.notAuthenticatedText = op + " : Not authenticated. Cannot get download file";
    rq.timeoutSeconds = DOWNLOAD_TIMEOUT_SECONDS;
    rq.logRequest = false;
    return rq;
}

// The session a download's request goes out on: the reply's body is read
// from it directly when it is chunked. Null, with the error text set, when
// the server URL cannot be used.
std::unique_ptr<Poco::Net::HTTPClientSession> downloadSession(CVConnector& connector, const std::string& op,
                                                              std::string& errorText) {
    try {
        return connector.createSession();
    } catch (const Poco::Exception& e) {
        rootLog().error(op + " : [" + e.displayText() + "]");
        errorText = "Failed:" + e.displayText();
        return nullptr;
    }
}

// The session a download's request goes out on: the caller's kept
// connection when one is given, else one of the download's own.
class DownloadSession {
public:
    DownloadSession(CVConnector& connector, CVKeptSession* kept, const std::string& op, std::string& errorText)
        : m_connector(connector), m_kept(kept), m_op(op), m_errorText(errorText) {
        if (!kept) {
            m_own = downloadSession(connector, op, errorText);
            return;
        }
        open([&] { return &kept->acquire(connector); });
    }
    ~DownloadSession() {
        if (m_kept)
            m_kept->release(m_clean);
    }
    explicit operator bool() const { return m_own || m_current; }
    Poco::Net::HTTPClientSession& get() { return m_own ? *m_own : *m_current; }
    bool reused() const { return m_kept && m_kept->reused(); }
    // A new connection in place of the kept one; false with the error text
    // set when none can be made.
    bool renew() {
        return open([&] { return &m_kept->renew(m_connector); });
    }
    // The exchange ended cleanly: the kept connection may serve the next one.
    void keep() { m_clean = true; }

private:
    template <typename Acquire>
    bool open(Acquire acquire) {
        m_current = nullptr;
        try {
            m_current = acquire();
        } catch (const Poco::Exception& e) {
            rootLog().error(m_op + " : [" + e.displayText() + "]");
            m_errorText = "Failed:" + e.displayText();
        }
        return m_current != nullptr;
    }

    CVConnector& m_connector;
    CVKeptSession* m_kept;
    const std::string& m_op;
    std::string& m_errorText;
    std::unique_ptr<Poco::Net::HTTPClientSession> m_own;
    Poco::Net::HTTPClientSession* m_current = nullptr;
    bool m_clean = false;
};

// Sends a download request; false with the error text set when it was
// refused or a library exception ended the exchange. A kept connection that
// the server closed while it was idle gets the request once more on a new
// connection (a GET: the server has not answered it, and may see it twice).
bool sendDownload(CVConnector& connector, CVRequest& rq, DownloadSession& session, std::string& errorText) {
    CVReply reply;
    rq.session = &session.get();
    rq.quietConnectionLoss = session.reused();
    connector.perform(rq, reply);
    if (reply.failed && reply.connectionLost && !reply.received && session.reused()) {
        rootLog().debug(rq.op + " : the server closed the kept connection; sending again on a new one");
        if (!session.renew())
            return false;
        rq.session = &session.get();
        rq.quietConnectionLoss = false;
        connector.perform(rq, reply);
    }
    if (reply.refused) {
        errorText = connector.isAuthenticated() ? TEXT_NO_SETTINGS : TEXT_NOT_AUTHENTICATED;
        return false;
    }
    if (reply.failed) {
        rootLog().error(rq.op + " : [" + reply.error + "]");
        errorText = "Failed:" + reply.error;
        return false;
    }
    return true;
}

} // namespace

bool CVConnector::followDownloadRedirect(const std::string& op, const std::string& location,
                                         const std::string& range, const BodyReader& save, std::string& errorText) {
    Poco::Logger& log = rootLog();
    try {
        const Poco::URI server(getServerURI());
        Poco::URI target(server);
        target.resolve(location);

        // Never let a download that began encrypted continue in the clear.
        if (server.getScheme() == "https" && target.getScheme() != "https") {
            log.error(op + " : Refused redirect from https to " + target.getScheme() + "://" + target.getHost());
            errorText = TEXT_INSECURE_REDIRECT;
            return false;
        }

        // The proxy of the settings applies to the new location as well.
        Poco::Net::HTTPClientSession::ProxyConfig proxy = createSession()->getProxyConfig();
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (target.getScheme() == "https")
            session.reset(new Poco::Net::HTTPSClientSession(target.getHost(), target.getPort()));
        else
            session.reset(new Poco::Net::HTTPClientSession(target.getHost(), target.getPort()));
        session->setProxyConfig(proxy);
        session->setTimeout(Poco::Timespan(DOWNLOAD_TIMEOUT_SECONDS, 0));

        std::string pathAndQuery = target.getPathAndQuery();
        if (pathAndQuery.empty() || pathAndQuery[0] != '/')
            pathAndQuery.insert(0, "/");
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, pathAndQuery,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        if (sameOrigin(server, target)) {
            setConnectorHeaders(request);
        } else {
            // Another host: the session's cookies and the device's identity stay home.
            request.set("User-Agent", m_userAgent);
        }
        if (!range.empty())
            request.set("Range", range);

        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        const int status = response.getStatus();
        if (status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT)
            return save(*session, response, in);
        errorText = refusedStatusText(op, status, in, TEXT_UNAUTHORIZED);
        return false;
    } catch (const Poco::Exception& e) {
        log.error(op + " : [" + e.displayText() + "] with message [" + e.message() + "]");
        errorText = "Failed:" + e.displayText();
        return false;
    }
}

bool CVConnector::downloadFile(const std::string& path, const std::string& name, const std::string& localPath,
                               std::string& errorText, const std::string& application, Poco::Event* cancel,
                               Poco::Int64 from, Poco::Int64 to, Poco::Int32* httpStatus, Poco::Int64 expectedSize,
                               CVKeptSession* kept, std::string* contentSum) {
    const std::string op = "downloadFile";
    Poco::Logger& log = rootLog();
    Poco::Stopwatch watch;
    watch.start();

    const std::string target = downloadTarget(path, name, application);
    const std::string range = rangeValue(from, to);
    // Asked for a part of the file: only a 206 reply holds it (a plain 200
    // carries the whole file, which must not land at the offset).
    const bool rangeAsked = !range.empty() && !(from == 0 && to == -1);

    CVRequest rq = downloadRequest(op, target);
    if (!range.empty())
        rq.headers.emplace_back("Range", range);
    if (contentSum)
        contentSum->clear();
    DownloadSession session(*this, kept, op, errorText);
    if (!session)
        return false;

    // The checksum of the body covers the local file only when the body is
    // the whole file: written into a file cut to nothing, or from its start
    // on a file found to end where the body did.
    const bool wholeFile = contentSum != nullptr && to == -1 && (from == -1 || from == 0);
    std::optional<ContentSum> sum;
    Poco::Int64 savedLength = -1;
    // A body is saved only when it is the part asked for, as its reply states it.
    const BodyReader save = [&](Poco::Net::HTTPClientSession& replySession, Poco::Net::HTTPResponse& response,
                                std::istream& in) {
        if (!partAsAsked(op, rangeAsked, response, errorText))
            return false;
        Poco::Int64 length = -1;
        if (!replyBodyLength(op, response, from, to, length, errorText))
            return false;
        log.trace(op + " Begin saving to " + localPath + " Size = " + number(length));
        ReplyBody body(replySession, response, in);
        if (wholeFile)
            sum.emplace();
        savedLength = length;
        return saveResponseToFile(body.stream(), localPath, from, length, errorText, cancel, path, expectedSize,
                                  sum ? &*sum : nullptr);
    };
    // The checksum of a saved body, where it stands for the whole file.
    const auto giveSum = [&]() {
        if (!sum)
            return;
        if (from == 0 && (savedLength < 0 || static_cast<Poco::Int64>(Poco::File(localPath).getSize()) != savedLength))
            return;
        *contentSum = sum->text();
    };

    bool saved = false;
    std::string location;
    rq.replyReader = [&](Poco::Net::HTTPResponse& response, std::istream& in) {
        const int status = response.getStatus();
        if (httpStatus)
            *httpStatus = status;
        if (isRedirect(response)) {
            location = response.get("Location");
            drain(in);
        } else if (isBodyStatus(status)) {
            saved = save(session.get(), response, in);
        } else {
            errorText = refusedStatusText(op, status, in, TEXT_UNAUTHORIZED);
        }
    };

    log.trace(op + " : Downloading file [" + name + "] in path [" + path + "] to [" + localPath + "]" +
              " HTTP Command: " + target);
    if (!sendDownload(*this, rq, session, errorText))
        return false;

    if (!location.empty()) {
        log.debug(op + " : Download redirect to " + location);
        saved = followDownloadRedirect(op, location, range, save, errorText);
        if (saved) {
            giveSum();
            // The redirect's own body was read to its end.
            session.keep();
            const Poco::Int64 elapsed = watch.elapsed();
            log.information(op + " : " + path + " Download time = " + secondsText(elapsed) + " seconds, Speed=" +
                            getPrintableSpeedValue(Poco::File(localPath).getSize(),
                                                   static_cast<Poco::UInt64>(elapsed == 0 ? 1 : elapsed)));
        }
        return saved;
    }

    if (saved) {
        giveSum();
        session.keep();
        const Poco::Int64 elapsed = watch.elapsed();
        const Poco::UInt64 size = Poco::File(localPath).getSize();
        log.information(op + " : " + path + " Download time = " + secondsText(elapsed) + " seconds, Size = " +
                        std::to_string(size) + "bytes Speed=" +
                        getPrintableSpeedValue(size, static_cast<Poco::UInt64>(elapsed == 0 ? 1 : elapsed)));
    }
    return saved;
}

// ---- A byte range into memory ----

bool CVConnector::getRange(const std::string& path, const std::string& name, char** buffer,
                           std::string& errorText, const std::string& application, Poco::Event* cancel,
                           Poco::Int64 offset, Poco::Int64 length) {
    const std::string op = "getRange";
    Poco::Logger& log = rootLog();

    if (buffer == nullptr || *buffer == nullptr || length <= 0 || offset < -1) {
        log.error(op + " : Invalid range request: offset " + number(offset) + ", length " + number(length));
        errorText = TEXT_BAD_RANGE_REQUEST;
        return false;
    }

    const std::string target = downloadTarget(path, name, application);
    // offset -1 asks for the last length bytes of the file.
    const Poco::Int64 first = offset;
    const Poco::Int64 last = offset == -1 ? length : offset + length - 1;
    const std::string range = rangeValue(first, last);
    const bool rangeAsked = offset != 0;

    CVRequest rq = downloadRequest(op, target);
    rq.headers.emplace_back("Range", range);
    DownloadSession session(*this, nullptr, op, errorText);
    if (!session)
        return false;

    // Reads exactly length bytes of a body that is exactly the range asked.
    const BodyReader readBody = [&](Poco::Net::HTTPClientSession& replySession, Poco::Net::HTTPResponse& response,
                                    std::istream& in) {
        if (!partAsAsked(op, rangeAsked, response, errorText))
            return false;
        if (cancelRequested(cancel)) {
            log.error(op + " Download streaming cancelled by user. ");
            errorText = TEXT_CANCELED;
            return false;
        }
        Poco::Int64 announced = -1;
        if (!replyBodyLength(op, response, first, last, announced, errorText))
            return false;
        if (announced != length) {
            log.error(op + " Invalid data length . Requested " + number(length) + " Received " + number(announced));
            return false;
        }
        ReplyBody body(replySession, response, in);
        Poco::MemoryOutputStream out(*buffer, static_cast<std::streamsize>(length));
        try {
            if (copyStream64(body.stream(), out, length, cancel, m_totalDownloaded, DownloadProgressCallback(),
                             std::string())) {
                log.error(op + " Download streaming cancelled by user. ");
                errorText = TEXT_CANCELED;
                return false;
            }
        } catch (const TransferStalledException&) {
            log.error(op + " : Range of file [" + name + "] stalled");
            errorText = TEXT_STALLED;
            return false;
        }
        const Poco::Int64 got = static_cast<Poco::Int64>(out.charsWritten());
        if (got != length || !endsHere(body.stream())) {
            log.error(op + " : Incomplete range of file [" + name + "]: received " + number(got) + " of " +
                      number(length) + " bytes");
            errorText = TEXT_INCOMPLETE;
            return false;
        }
        return true;
    };

    bool ok = false;
    std::string location;
    rq.replyReader = [&](Poco::Net::HTTPResponse& response, std::istream& in) {
        const int status = response.getStatus();
        if (isRedirect(response)) {
            location = response.get("Location");
            drain(in);
        } else if (isBodyStatus(status)) {
            ok = readBody(session.get(), response, in);
        } else {
            errorText = refusedStatusText(op, status, in, TEXT_UNAUTHORIZED);
        }
    };

    log.information(op + " : Getting range " + number(offset) + " to " + number(offset + length - 1) + " (" +
                    number(length) + ") bytes from file [" + name + "] in path [" + path +
                    "] HTTP Command: " + target);
    if (!sendDownload(*this, rq, session, errorText))
        return false;
    if (!location.empty()) {
        log.information(op + " : Download redirect to " + location);
        return followDownloadRedirect(op, location, range, readBody, errorText);
    }
    return ok;
}

// ---- Simple downloads ----

bool CVConnector::simpleDownload(SimpleDownload& d, const std::string& localPath, std::string& errorText) {
    Poco::Logger& log = rootLog();
    CVRequest rq = CVRequest::get(d.op, d.target);
    rq.notAuthenticatedText = d.notAuthenticatedLog;
    rq.timeoutSeconds = d.timeoutSeconds;
    rq.logRequest = false;
    if (d.formContentType)
        rq.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    std::unique_ptr<Poco::Net::HTTPClientSession> session = downloadSession(*this, d.op, errorText);
    if (!session)
        return false;
    rq.session = session.get();

    bool saved = false;
    rq.replyReader = [&](Poco::Net::HTTPResponse& response, std::istream& in) {
        const int status = response.getStatus();
        if (status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
            // No range is asked: a partial reply must hold the whole file.
            Poco::Int64 length = -1;
            if (!replyBodyLength(d.op, response, -1, -1, length, errorText))
                return;
            ReplyBody body(*session, response, in);
            saved = saveResponseToFile(body.stream(), localPath, -1, length, errorText, nullptr, std::string());
        } else if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
            log.error(d.op + " : Invalid Credentials");
            drain(in);
            errorText = d.unauthorizedText;
        } else {
            log.error(d.op + " : Bad HTTP Status: " + number(status));
            drain(in);
            errorText = TEXT_BAD_STATUS;
        }
    };

    CVReply reply;
    perform(rq, reply);
    if (reply.refused) {
        errorText = m_authenticated ? TEXT_NO_SETTINGS : d.notAuthenticatedText;
        return false;
    }
    if (reply.failed) {
        d.endedByException = true;
        log.error(d.op + d.exceptionLogPrefix + reply.error + d.exceptionLogSuffix);
        errorText = d.exceptionTextPrefix + reply.error;
        return false;
    }
    return saved;
}

bool CVConnector::downloadToFile(const std::string& url, const std::string& localPath, std::string& errorText) {
    SimpleDownload d;
    d.op = "downloadToFile";
    // Callers name a full URL of the server; the request goes to the server
    // with the URL's path and query as its target.
    d.target = url;
    try {
        const Poco::URI uri(url);
        if (!uri.getScheme().empty()) {
            d.target = uri.getPathAndQuery();
            if (d.target.empty())
                d.target = "/";
        }
    } catch (const Poco::Exception&) {
        // Not a URL: sent as it is.
    }
    d.notAuthenticatedLog = d.op + " : Not authenticated. Cannot get download file";
    d.notAuthenticatedText = TEXT_NOT_AUTHENTICATED;
    d.unauthorizedText = TEXT_UNAUTHORIZED;
    return simpleDownload(d, localPath, errorText);
}

bool CVConnector::getCustomImage(const std::string& localPath, std::string& errorText) {
    SimpleDownload d;
    d.op = "getCustomImage";
    d.target = CUSTOM_IMAGE_TARGET;
    d.notAuthenticatedLog = d.op + " : Not authenticated. Cannot get custom image file";
    d.notAuthenticatedText = "Failed: No Authentication to get custom image file";
    d.unauthorizedText = "Failed: Got Server Unauthorized Error. No Authentication to get custom image file";
    return simpleDownload(d, localPath, errorText);
}

bool CVConnector::downloadVersionedFile(const std::string& path, const std::string& name, const std::string& fileId,
                                        const std::string& localPath, std::string& errorText) {
    Poco::Logger& log = rootLog();
    Poco::Stopwatch watch;
    watch.start();
    SimpleDownload d;
    d.op = "downloadVersionedFile";
    d.target = ORVANE_DOWNLOADFILEVERSION_COMMAND + "?filepath=" + encodeFormValue(path) +
               "&filename=" + encodeFormValue(name) + "&fileid=" + encodeFormValue(fileId);
    d.timeoutSeconds = VERSION_TIMEOUT_SECONDS;
    d.formContentType = true;
    d.notAuthenticatedLog = "Not authenticated. Cannot download file version";
    d.notAuthenticatedText = "Failed: No Authentication to download file version";
    d.unauthorizedText = TEXT_UNAUTHORIZED;
    d.exceptionLogPrefix = "";
    d.exceptionLogSuffix = "";
    d.exceptionTextPrefix = "Failed downloadVersion for: " + path + "/" + name;

    log.trace(d.op + " : " + getServerURI() + ORVANE_DOWNLOADFILEVERSION_COMMAND + " " + d.target);
    const bool saved = simpleDownload(d, localPath, errorText);
    if (saved || d.endedByException)
        log.information(d.op + " : [" + path + "/" + name + "] : " + " Elapsed time = " +
                        secondsText(watch.elapsed()) + " secs");
    return saved;
}

} // namespace Cirvault
