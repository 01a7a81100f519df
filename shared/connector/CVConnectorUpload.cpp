// Uploads: a local file goes to a server folder as a multipart/form-data
// POST to "/upload", either whole in one request or in slices, each slice a
// request of its own with its offset. The file is streamed from disk, never
// held in memory, and paced by the process-wide bandwidth limiter when an
// upload limit is set.
//
// A request body always matches its Content-Length: exactly the announced
// number of file bytes is copied, and a file that shrank or cannot be read
// ends the exchange at once (the connection is dropped, so the server never
// takes a short body for a whole one). A file that changed while it was
// read (the caller's check says so) is abandoned the same way before the
// upload completes: the server keeps its version and never stores a mix of
// two.
#include "CVConnector.h"

#include "BandwidthLimiter.h"
#include "CVDefs.h"
#include "CVKeptSession.h"
#include "ContentSum.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timestamp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cirvault {

namespace {

const std::string BOUNDARY = "---------------------------248221545120005";
const std::string MULTIPART_TYPE = "multipart/form-data; boundary=" + BOUNDARY;
const int SINGLE_TIMEOUT_SECONDS = 120;
const int SLICE_TIMEOUT_SECONDS = 300;

const std::string NO_AUTH_TEXT = "Failed: No Authentication to Upload File";
const std::string OPEN_FAILED_TEXT = "Failed: Opening File for upload";
const std::string CANCELED_TEXT = "Canceled by user";
const std::string UNKNOWN_EXCEPTION_TEXT = "Failed: Unknown Exception";

std::string multipartHead(const std::string& fileName) {
    return "--" + BOUNDARY + "\r\n" + "Content-Disposition: form-data; name=\"filedata\"; filename=\"" + fileName +
           "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
}

std::string multipartTail() {
    return "\r\n--" + BOUNDARY + "--\r\n";
}

// The name the file is sent under: the last component of the source path
// when one is given, else of the local path.
std::string uploadName(const std::string& localPath, const std::string& sourcePath) {
    std::string name, folder;
    splitFolder(sourcePath.empty() ? localPath : sourcePath, name, folder);
    return name;
}

// The part header carries the name between double quotes, so a quote or a
// line break in it would change the header; such a name is refused.
std::string nameProblem(const std::string& name) {
    if (name.empty())
        return "Failed: No file name to upload";
    if (name.find_first_of("\"\r\n") != std::string::npos)
        return "Failed: The file name contains a double quote or a line break and cannot be uploaded";
    return std::string();
}

// The error of a local file that could not be read: its path and the
// system's reason (error 0: a read error without one).
std::string cannotReadText(const std::string& path, int error) {
    return CVConnector::CANNOT_READ_TEXT + path + ": " +
           (error != 0 ? std::string(std::strerror(error)) : std::string("a read error occurred"));
}

// Why the file at path cannot be read here (an errno value), looked at and
// opened as the upload will; 0 when it can be opened, or is not there at
// all (which the upload reports as it always did).
int unreadable(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode))
        return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

std::string dateOf(const Poco::File& file) {
    return UtilGetUTCTimeStrFromUTCTimestamp(file.getLastModified().utcTime());
}

// What an upload needs to know of its file before it is read: its size, its
// time as the request's date, and whether it is a folder.
struct UploadedFileFacts {
    Poco::Int64 size = 0;
    std::string date;
    bool folder = false;
};

// The facts of the file at path from one look at it (the file's link
// followed, its time in whole seconds, as Poco::File gives them). A file
// that cannot be looked at is asked of Poco::File, which throws what it
// throws for it.
UploadedFileFacts factsOf(const std::string& path) {
    UploadedFileFacts facts;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        facts.size = static_cast<Poco::Int64>(st.st_size);
        facts.date = UtilGetUTCTimeStrFromUTCTimestamp(Poco::Timestamp::fromEpochTime(st.st_mtime).utcTime());
        facts.folder = S_ISDIR(st.st_mode);
        return facts;
    }
    const Poco::File file(path);
    facts.size = static_cast<Poco::Int64>(file.getSize());
    facts.date = dateOf(file);
    facts.folder = file.isDirectory();
    return facts;
}

// The upload request: "/upload?appname=..." with the query fields in the
// order the server expects them.
std::string uploadURL(const std::string& appName, const std::string& folder, const std::string* offset,
                      const std::string* sliceComplete, const std::string& date, Poco::Int64 fileSize) {
    std::string url = ORVANE_UPLOADFILE_COMMAND + appName + "&path=" + encodeFormValue(folder) + "&expandzip=0";
    if (offset)
        url += "&offset=" + *offset + "&complete=" + *sliceComplete;
    url += "&date=" + date + "&overwrite=1&filesize=" + Poco::NumberFormatter::format(fileSize);
    if (!offset)
        url += "&complete=1";
    return url;
}

// At least 1, so that a speed is never 0 bytes over 0 seconds.
Poco::UInt64 elapsedMicros(const Poco::Stopwatch& stopwatch) {
    const Poco::Int64 micros = stopwatch.elapsed();
    return micros > 0 ? static_cast<Poco::UInt64>(micros) : 1;
}

// Letters, digits, "_" and the bytes of non-ASCII characters.
bool isWordChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
}

// True when word stands in text as a word of its own, not inside a longer
// one ("OK" counts in "OK" and "Upload OK.", not in "TOKEN").
bool containsWord(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !isWordChar(text[at - 1])) && (end == text.size() || !isWordChar(text[end])))
            return true;
    }
    return false;
}

// The server answers "OK" for an accepted slice and "Succeeded" for a whole
// file; a reply that starts with "Failed" is a failure whatever follows.
bool hasSuccessWord(const std::string& body) {
    const std::size_t start = body.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && body.compare(start, 6, "Failed") == 0)
        return false;
    return containsWord(body, "Succeeded") || containsWord(body, "OK");
}

// What a request that failed before or during the exchange leaves to report.
std::string exchangeFailureText(const CVReply& reply, const std::string& copyError) {
    if (!copyError.empty())
        return copyError;
    if (reply.refused)
        return "Failed: No configuration data loaded";
    return "Failed: " + reply.error;
}

// What a failed copy leaves to report: the session's network error when
// the connection broke, else the file's fault.
std::string copyFailureText(Poco::Net::HTTPClientSession& session, const std::ostream& out) {
    if (!out) {
        const Poco::Exception* network = session.networkException();
        return "Failed: " + (network ? network->displayText() : std::string("Sending the file to the server failed"));
    }
    return "Failed: The file could not be read whole (it shrank or a read error occurred)";
}

// Ends a request body that could not be written whole: with the network's
// own exception when the connection broke under it, so that the request
// cycle tells a network fault, else with an I/O error carrying text.
[[noreturn]] void abandonBody(Poco::Net::HTTPClientSession& session, const std::ostream& out,
                              const std::string& text) {
    const Poco::Exception* network = out ? nullptr : session.networkException();
    if (network)
        network->rethrow();
    throw Poco::IOException(text);
}

// Copies exactly length bytes of file into out; false when the file gave
// fewer (it shrank, or a read failed) or the output failed.
// sum, when given, takes in the bytes copied.
bool copyExactly(std::istream& file, std::ostream& out, Poco::Int64 length, std::atomic<Poco::Int64>& counter,
                 ContentSum* sum) {
    if (length <= 0)
        return static_cast<bool>(out);
    Poco::Int64 copied = 0;
    copyStream64(file, out, length, counter, sum, &copied);
    return out && file && copied == length;
}

// An upload counts as done only when the status is 2xx and the reply
// carries a success word; anything else sets error.
bool judgeUploadReply(const std::string& op, const CVReply& reply, const std::string& body, std::string& error) {
    Poco::Logger& log = Poco::Logger::get("root");
    const int status = reply.status();
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
        log.error(op + " : Invalid Credentials (HTTP 401)");
    else if (status != Poco::Net::HTTPResponse::HTTP_OK)
        log.error(op + " : Bad HTTP status " + Poco::NumberFormatter::format(status) + " " + reply.response.getReason());
    log.trace(op + " : DATA = " + CVConnector::maskReplySecrets(body));

    const bool statusOK = status >= 200 && status < 300;
    if (statusOK && hasSuccessWord(body))
        return true;
    const std::string text = trimMessage(body);
    if (!statusOK)
        error = "Failed: HTTP " + Poco::NumberFormatter::format(status) + " " + reply.response.getReason() +
                (text.empty() ? std::string() : ": " + text);
    else
        error = text.empty() ? std::string("Failed: The server gave an empty answer to the upload") : text;
    return false;
}

// Reaches the fixed-length body's own write, which sends a whole block to
// the connection at once.
struct FixedLengthBodyAccess : Poco::Net::HTTPFixedLengthStreamBuf {
    static int write(Poco::Net::HTTPFixedLengthStreamBuf& body, const char* data, std::streamsize length) {
        return (body.*(&FixedLengthBodyAccess::writeToDevice))(data, length);
    }
};

// A request body stream that hands each write to the connection in one
// call, where the library's body stream would cut it into 4 KiB sends. A
// connection error sets badbit on the stream (the session keeps the error).
class DirectBodyBuf : public std::streambuf {
public:
    // The library's stream may still hold the request head: it goes first.
    explicit DirectBodyBuf(std::ostream& body)
        : m_body(body), m_fixed(dynamic_cast<Poco::Net::HTTPFixedLengthStreamBuf*>(body.rdbuf())) {
        m_body.flush();
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize length) override {
        if (!m_fixed) {
            m_body.write(data, length);
            return m_body ? length : 0;
        }
        std::streamsize done = 0;
        while (done < length) {
            const int n = FixedLengthBodyAccess::write(*m_fixed, data + done, length - done);
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override {
        if (m_fixed)
            return 0;
        m_body.flush();
        return m_body ? 0 : -1;
    }

private:
    std::ostream& m_body;
    Poco::Net::HTTPFixedLengthStreamBuf* m_fixed;
};

// The connection an upload's requests go out on: the caller's kept one,
// tested before every request, or one of the call's own that all its slices
// share. A kept connection stays open after the call only when its last
// exchange ended cleanly.
class UploadSession {
public:
    UploadSession(CVConnector& connector, CVKeptSession* kept) : m_connector(connector), m_kept(kept) {}
    ~UploadSession() {
        if (m_kept)
            m_kept->release(m_clean);
    }
    Poco::Net::HTTPClientSession& next() {
        m_clean = false;
        if (m_kept)
            return m_kept->acquire(m_connector);
        if (!m_own) {
            m_own = m_connector.createSession();
            m_own->setKeepAlive(true);
        }
        return *m_own;
    }
    void keep() { m_clean = true; }

private:
    CVConnector& m_connector;
    CVKeptSession* m_kept;
    std::unique_ptr<Poco::Net::HTTPClientSession> m_own;
    bool m_clean = false;
};

} // namespace

const std::string CVConnector::CHANGED_WHILE_READ_TEXT =
    "Failed: The file changed while it was read; the upload was abandoned before it completed";
const std::string CVConnector::CANNOT_READ_TEXT = "Cannot read ";

bool CVConnector::uploadFile(const std::string& folder, const std::string& localPath, std::string& error,
                             std::string appName, long /*notUsed*/, std::string sourcePath, CVKeptSession* kept,
                             const UploadReadCheck& unchanged, std::string* contentSum, bool* networkFault,
                             const std::string& knownSum) {
    Poco::Logger& log = Poco::Logger::get("root");
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    if (contentSum)
        contentSum->clear();
    if (networkFault)
        *networkFault = false;

    try {
        UploadSession lease(*this, kept);
        Poco::Net::HTTPClientSession* session = &lease.next();
        if (!m_authenticated) {
            log.error("uploadFile : Not authenticated. Cannot upload " + localPath);
            error = NO_AUTH_TEXT;
            return false;
        }
        log.trace("uploadFile : Uploading " + localPath + " to " + folder);

        if (const int why = unreadable(localPath)) {
            error = cannotReadText(localPath, why);
            log.error("uploadFile : " + error);
            return false;
        }
        const UploadedFileFacts facts = factsOf(localPath);
        const Poco::Int64 size = facts.size;
        const std::string& date = facts.date;
        const std::string name = uploadName(localPath, sourcePath);
        const std::string problem = nameProblem(name);
        if (!problem.empty()) {
            log.error("uploadFile : " + problem + ": " + localPath);
            error = problem;
            return false;
        }
        // Opened before anything is sent, so a file that cannot be read
        // costs no request.
        std::ifstream in(localPath, std::ios::in | std::ios::binary);
        if (!in || facts.folder) {
            log.error("uploadFile : Cannot open " + localPath);
            error = OPEN_FAILED_TEXT;
            return false;
        }

        const std::string head = multipartHead(name);
        const std::string tail = multipartTail();
        CVRequest rq = CVRequest::post("uploadFile", uploadURL(appName, folder, nullptr, nullptr, date, size));
        rq.timeoutSeconds = SINGLE_TIMEOUT_SECONDS;
        rq.session = session;
        rq.bodyContentType = MULTIPART_TYPE;
        rq.bodyLength = static_cast<std::streamsize>(head.size() + tail.size()) + size;

        std::string copyError;
        // The checksum of the file's bytes as they leave (of the last body
        // written, should the body be asked for again): with a known sum,
        // the CRC-32 alone, which tells whether they are its bytes.
        std::optional<ContentSum> sum;
        const std::string knownCRC = knownSum.empty() ? std::string() : Orvane::Util::contentSumCRC(knownSum);
        const auto sentSum = [&]() -> std::string {
            if (knownSum.empty())
                return sum->text();
            return std::to_string(sum->value()) == knownCRC ? knownSum : std::string();
        };
        rq.bodyWriter = [&](std::ostream& body) {
            if (knownSum.empty())
                sum.emplace();
            else
                sum.emplace(ContentSum::CrcOnly{});
            body << head; // leaves together with the request head
            DirectBodyBuf direct(body);
            std::ostream out(&direct);
            BandwidthLimiter* limiter = BandwidthLimiter::getBWLimiterInstance();
            bool copied = true;
            errno = 0;
            if (limiter->getBWLimitForUpload() == -1) {
                copied = copyExactly(in, out, size, m_totalUploaded, &*sum);
            } else {
                Poco::Int64 remaining = size;
                while (copied && remaining > 0) {
                    const Poco::Int64 grant = limiter->reserveBW_upload(remaining, -1);
                    if (grant < 0) {
                        copyError = "Failed: The bandwidth limiter stopped";
                        break;
                    }
                    remaining -= grant;
                    copied = copyExactly(in, out, grant, m_totalUploaded, &*sum);
                }
            }
            if (copyError.empty() && !copied)
                copyError = out && in.bad() ? cannotReadText(localPath, errno) : copyFailureText(*session, out);
            // Every byte has been read: without the closing part the
            // server takes none of them.
            if (copyError.empty() && (unchanged || !knownSum.empty())) {
                const std::string read = sentSum();
                if (read.empty() || (unchanged && !unchanged(read))) {
                    log.warning("uploadFile : " + localPath + " changed while it was read; upload abandoned");
                    copyError = CHANGED_WHILE_READ_TEXT;
                }
            }
            if (copyError.empty()) {
                out << tail;
                if (!out)
                    copyError = copyFailureText(*session, out);
            }
            if (!copyError.empty())
                abandonBody(*session, out, copyError);
        };

        std::string body;
        // The reply is a short status text read into memory: bounded.
        rq.maxReplyBytes = DEFAULT_MAX_REPLY_BYTES;
        rq.replyReader = [&](Poco::Net::HTTPResponse&, std::istream& reply) {
            Poco::StreamCopier::copyToString(reply, body);
        };

        CVReply reply;
        const bool exchanged = perform(rq, reply);
        if (!exchanged) {
            session->reset();
            error = exchangeFailureText(reply, copyError);
            if (networkFault)
                *networkFault = reply.networkFault;
            return false;
        }
        // The reply was read whole: the connection can serve the next transfer.
        lease.keep();
        if (!judgeUploadReply("uploadFile", reply, body, error))
            return false;
        if (contentSum && sum)
            *contentSum = sentSum();

        stopwatch.stop();
        const Poco::UInt64 micros = elapsedMicros(stopwatch);
        log.debug("uploadFile : " + localPath + " (" + Poco::NumberFormatter::format(size) + " bytes) uploaded successfully");
        log.information("uploadFile : " + name + " uploaded in " +
                        Poco::NumberFormatter::format(static_cast<double>(micros) / 1000000.0) + " seconds, " +
                        Poco::NumberFormatter::format(size) + " bytes, " +
                        getPrintableSpeedValue(static_cast<Poco::UInt64>(size), micros));
        return true;
    } catch (const Poco::Exception& e) {
        log.error("uploadFile : Caught Exception " + e.displayText());
        error = "Failed: " + e.displayText();
        if (networkFault)
            *networkFault = isNetworkFault(e);
    } catch (const std::exception& e) {
        log.error(std::string("uploadFile : Caught Exception ") + e.what());
        error = UNKNOWN_EXCEPTION_TEXT;
    } catch (...) {
        log.error("uploadFile : Caught unknown exception");
        error = UNKNOWN_EXCEPTION_TEXT;
    }
    return false;
}

bool CVConnector::chunkedUploadFile(const std::string& folder, const std::string& localPath, std::string& error,
                                    Poco::Event& cancel, std::string appName, long sliceSize, std::string date,
                                    std::string sourcePath, CVKeptSession* kept,
                                    const UploadReadCheck& unchanged, std::string* contentSum,
                                    bool* networkFault) {
    Poco::Logger& log = Poco::Logger::get("root");
    Poco::Stopwatch stopwatch;
    stopwatch.start();
    if (contentSum)
        contentSum->clear();
    if (networkFault)
        *networkFault = false;

    const std::string name = uploadName(localPath, sourcePath);
    const std::string progressName = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
    bool listed = false;
    // The progress entry goes on every way out.
    struct Unlist {
        CVConnector& connector;
        const std::string& name;
        bool& listed;
        ~Unlist() {
            if (!listed)
                return;
            Poco::Mutex::ScopedLock lock(connector.m_uploadListLock);
            connector.m_uploadsInProgress.erase(name);
        }
    } unlist{*this, progressName, listed};

    try {
        UploadSession lease(*this, kept);
        Poco::Net::HTTPClientSession* session = &lease.next();
        if (!m_authenticated) {
            log.error("chunkedUploadFile : Not authenticated. Cannot upload " + localPath);
            error = NO_AUTH_TEXT;
            return false;
        }
        log.trace("chunkedUploadFile : Uploading " + localPath + " to " + folder);

        const std::string problem = nameProblem(name);
        if (!problem.empty()) {
            log.error("chunkedUploadFile : " + problem + ": " + localPath);
            error = problem;
            return false;
        }
        if (sliceSize <= 0) {
            error = "Failed: Invalid slice size";
            return false;
        }

        if (const int why = unreadable(localPath)) {
            error = cannotReadText(localPath, why);
            log.error("chunkedUploadFile : " + error);
            return false;
        }
        Poco::File file(localPath);
        Poco::Int64 size = 0;
        if (file.exists()) {
            size = static_cast<Poco::Int64>(file.getSize());
            if (date.empty())
                date = sourcePath.empty() ? dateOf(file) : dateOf(Poco::File(sourcePath));
        }
        std::ifstream in(localPath, std::ios::in | std::ios::binary);
        if (!in || file.isDirectory()) {
            log.error("chunkedUploadFile : Cannot open " + localPath);
            error = OPEN_FAILED_TEXT;
            return false;
        }

        BandwidthLimiter* limiter = BandwidthLimiter::getBWLimiterInstance();
        const Poco::Int64 limit = limiter->getBWLimitForUpload();
        const std::string head = multipartHead(name);
        const std::string tail = multipartTail();
        Poco::Int64 offset = 0;
        Poco::Int64 remaining = size;
        // The checksum of the file's bytes, slice after slice as they leave.
        ContentSum sum;

        // Every pass sends one slice; the last one (complete, and for an empty
        // file the only one, so that the file exists on the server when the
        // call reports success) ends the call.
        while (true) {
            if (cancel.tryWait(0)) {
                log.error("chunkedUploadFile : Upload of " + localPath + " canceled by user");
                error = CANCELED_TEXT;
                return false;
            }

            Poco::Int64 slice = remaining < sliceSize ? remaining : static_cast<Poco::Int64>(sliceSize);
            {
                Poco::Mutex::ScopedLock lock(m_uploadListLock);
                const Poco::Int32 percent = size > 0 ? static_cast<Poco::Int32>(offset * 100 / size) : 0;
                m_uploadsInProgress[progressName] = percent;
                listed = true;
                updateUploadProgress("#RUNNING#NAME:" + progressName + "#PROGRESS:" +
                                     Poco::NumberFormatter::format(percent) + "#SIZE:" +
                                     Poco::NumberFormatter::format(size) + "#SPEED:" +
                                     getPrintableSpeedValue(static_cast<Poco::UInt64>(size - remaining),
                                                            elapsedMicros(stopwatch)));
            }
            if (limit != -1 && slice > 0) {
                const Poco::Int64 grant = limiter->reserveBW_upload(slice, -1);
                if (grant < 0) {
                    error = "Failed: The bandwidth limiter stopped";
                    return false;
                }
                if (grant == 0)
                    continue; // woken without budget: ask again
                slice = grant;
            }
            const bool complete = slice == remaining;
            // The last slice completes the file on the server: a file that
            // changed since its read began never gets there.
            if (complete && unchanged && !unchanged(std::string())) {
                log.warning("chunkedUploadFile : " + localPath + " changed while it was read; upload abandoned");
                error = CHANGED_WHILE_READ_TEXT;
                return false;
            }
            if (complete) {
                Poco::Mutex::ScopedLock lock(m_uploadListLock);
                m_uploadsInProgress[progressName] = 100;
                updateUploadProgress("#RUNNING#NAME:" + progressName + "#PROGRESS:100#SIZE:" +
                                     Poco::NumberFormatter::format(size) + "#SPEED:0");
            }
            log.trace("chunkedUploadFile : Sending " + localPath + " bytes " + Poco::NumberFormatter::format(offset) +
                      " to " + Poco::NumberFormatter::format(offset + slice) + (complete ? " complete" : " not complete"));

            // Each slice goes out on a connection tested just before it.
            session = &lease.next();
            const std::string offsetText = Poco::NumberFormatter::format(offset);
            const std::string completeText = complete ? "1" : "0";
            CVRequest rq = CVRequest::post("chunkedUploadFile",
                                           uploadURL(appName, folder, &offsetText, &completeText, date, size));
            rq.timeoutSeconds = SLICE_TIMEOUT_SECONDS;
            rq.session = session;
            rq.bodyContentType = MULTIPART_TYPE;
            rq.bodyLength = static_cast<std::streamsize>(head.size() + tail.size()) + slice;
            std::string copyError;
            rq.bodyWriter = [&](std::ostream& body) {
                body << head; // leaves together with the request head
                DirectBodyBuf direct(body);
                std::ostream out(&direct);
                errno = 0;
                const bool copied = copyExactly(in, out, slice, m_totalUploaded, &sum);
                const int readError = errno;
                // The last slice's bytes have been read: asked again before
                // its closing part.
                if (copied && complete && unchanged && !unchanged(sum.text())) {
                    log.warning("chunkedUploadFile : " + localPath + " changed while it was read; upload abandoned");
                    copyError = CHANGED_WHILE_READ_TEXT;
                    throw Poco::IOException(copyError);
                }
                if (copied)
                    out << tail;
                if (!copied || !out) {
                    copyError = out && in.bad() ? cannotReadText(localPath, readError) : copyFailureText(*session, out);
                    abandonBody(*session, out, copyError);
                }
            };
            std::string body;
            rq.maxReplyBytes = DEFAULT_MAX_REPLY_BYTES;
            rq.replyReader = [&](Poco::Net::HTTPResponse&, std::istream& reply) {
                Poco::StreamCopier::copyToString(reply, body);
            };

            CVReply reply;
            if (!perform(rq, reply)) {
                session->reset();
                error = exchangeFailureText(reply, copyError);
                if (networkFault)
                    *networkFault = reply.networkFault;
                return false;
            }
            lease.keep();
            if (!judgeUploadReply("chunkedUploadFile", reply, body, error))
                return false;

            remaining -= slice;
            offset += slice;
            if (complete) {
                // The server holds the whole file: a cancel arriving now
                // comes too late to stop anything.
                if (contentSum)
                    *contentSum = sum.text();
                stopwatch.stop();
                const Poco::UInt64 micros = elapsedMicros(stopwatch);
                log.debug("chunkedUploadFile : " + localPath + " (" + Poco::NumberFormatter::format(size) +
                          " bytes) uploaded successfully");
                log.information("chunkedUploadFile : " + name + " uploaded in " +
                                Poco::NumberFormatter::format(static_cast<double>(micros) / 1000000.0) + " seconds, " +
                                Poco::NumberFormatter::format(size) + " bytes, " +
                                getPrintableSpeedValue(static_cast<Poco::UInt64>(size), micros));
                return true;
            }
        }
    } catch (const Poco::Exception& e) {
        log.error("chunkedUploadFile : Caught Exception " + e.displayText());
        error = "Failed: " + e.displayText();
        if (networkFault)
            *networkFault = isNetworkFault(e);
    } catch (const std::exception& e) {
        log.error(std::string("chunkedUploadFile : Caught Exception ") + e.what());
        error = std::string("Failed: ") + e.what();
    } catch (...) {
        log.error("chunkedUploadFile : Caught unknown exception");
        error = UNKNOWN_EXCEPTION_TEXT;
    }
    return false;
}

} // namespace Cirvault
