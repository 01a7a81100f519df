// Downloads: a server file into a local file (with byte ranges, one followed
// redirect, bandwidth pacing, progress and cancellation), a byte range into
// memory, and the simple downloads of images, URLs of the server and file
// versions. Nothing is reported as downloaded unless the whole body arrived
// and was written.
#include "CVConnector.h"

#include "BandwidthLimiter.h"
#include "CVDefs.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/NullStream.h>
#include <Poco/Stopwatch.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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

Poco::Logger& rootLog() {
    return Poco::Logger::get("root");
}

bool cancelRequested(Poco::Event* cancel) {
    return cancel != nullptr && cancel->tryWait(0);
}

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

} // namespace

// ---- Writing a reply body ----

bool CVConnector::saveResponseToFile(std::istream& in, const std::string& localPath, Poco::Int64 offset,
                                     Poco::Int64 contentLength, std::string& errorText, Poco::Event* cancel,
                                     const std::string& name) {
    const std::string op = "saveResponseToFile";
    Poco::Logger& log = rootLog();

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
                  number(contentLength) + " bytes");
        errorText = TEXT_INCOMPLETE;
        return false;
    };
    auto writeFailed = [&]() {
        log.error(op + ": Unable to write file :  " + localPath);
        errorText = TEXT_WRITE_FAILED;
        return false;
    };

    // What this download wrote, from the file position: the connector's byte
    // counter also grows with every other download running on it.
    const std::streamoff start = out.tellp();
    auto written = [&]() -> Poco::Int64 {
        const std::streamoff position = out.tellp();
        return position < 0 || start < 0 ? -1 : static_cast<Poco::Int64>(position - start);
    };

    if (limited && lengthKnown) {
        // Paced copy: move only what the limiter grants, slice by slice. A
        // slice that ends short or cannot be written ends the download.
        Poco::Int64 remaining = contentLength;
        for (;;) {
            if (cancelRequested(cancel))
                return canceled();
            if (remaining == 0)
                break;
            try {
                Poco::Int64 granted = limiter->reserveBW_download(remaining, -1);
                if (granted < 0) {
                    log.error(op + ": No bandwidth granted for download of file :  " + name);
                    errorText = TEXT_LIMITER_STOPPED;
                    return false;
                }
                if (granted == 0)
                    continue;
                if (granted > remaining)
                    granted = remaining;
                const Poco::Int64 before = written();
                if (copyStream64(in, out, granted, cancel, m_totalDownloaded, DownloadProgressCallback(),
                                 std::string()))
                    return canceled();
                if (out.fail())
                    return writeFailed();
                if (in.fail() || written() - before != granted)
                    return incomplete(written());
                remaining -= granted;
            } catch (const Poco::Exception& e) {
                log.error(op + ": Exception occured during download of file :  " + name +
                          "Exception Details - " + e.displayText());
                errorText = "Failed:" + e.displayText();
                return false;
            }
        }
    } else {
        if (copyStream64(in, out, contentLength, cancel, m_totalDownloaded, m_downloadProgressCallback, name))
            return canceled();
        if (out.fail())
            return writeFailed();
        const Poco::Int64 received = written();
        if (lengthKnown && (in.fail() || received != contentLength))
            return incomplete(received);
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

// Sends a download request; false with the error text set when it was
// refused or a library exception ended the exchange.
bool sendDownload(CVConnector& connector, const CVRequest& rq, std::string& errorText) {
    CVReply reply;
    connector.perform(rq, reply);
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
                                         const std::string& range, bool rangeAsked,
                                         const std::function<bool(Poco::Net::HTTPResponse&, std::istream&)>& save,
                                         std::string& errorText) {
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
        if (status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
            if (rangeAsked && status == Poco::Net::HTTPResponse::HTTP_OK) {
                log.error(op + " : Byte range asked but the whole file was sent");
                errorText = TEXT_RANGE_IGNORED;
                return false;
            }
            return save(response, in);
        }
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
                               Poco::Int64 from, Poco::Int64 to, Poco::Int32* httpStatus) {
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

    auto save = [&](Poco::Net::HTTPResponse& response, std::istream& in) {
        return saveResponseToFile(in, localPath, from, response.getContentLength64(), errorText, cancel, path);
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
            if (rangeAsked && status != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
                log.error(op + " : Byte range asked but the whole file was sent");
                errorText = TEXT_RANGE_IGNORED;
                return;
            }
            log.trace(op + " Begin saving to " + localPath + " Size = " + number(response.getContentLength64()));
            saved = save(response, in);
        } else {
            errorText = refusedStatusText(op, status, in, TEXT_UNAUTHORIZED);
        }
    };

    log.trace(op + " : Downloading file [" + name + "] in path [" + path + "] to [" + localPath + "]" +
              " HTTP Command: " + target);
    if (!sendDownload(*this, rq, errorText))
        return false;

    if (!location.empty()) {
        log.debug(op + " : Download redirect to " + location);
        saved = followDownloadRedirect(op, location, range, rangeAsked, save, errorText);
        if (saved) {
            const Poco::Int64 elapsed = watch.elapsed();
            log.information(op + " : " + path + " Download time = " + secondsText(elapsed) + " seconds, Speed=" +
                            getPrintableSpeedValue(Poco::File(localPath).getSize(),
                                                   static_cast<Poco::UInt64>(elapsed == 0 ? 1 : elapsed)));
        }
        return saved;
    }

    if (saved) {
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
    const std::string range = offset == -1 ? rangeValue(-1, length) : rangeValue(offset, offset + length - 1);
    const bool rangeAsked = offset != 0;

    CVRequest rq = downloadRequest(op, target);
    rq.headers.emplace_back("Range", range);

    // Reads exactly length bytes of a body that announces exactly that many.
    auto readBody = [&](Poco::Net::HTTPResponse& response, std::istream& in) {
        if (cancelRequested(cancel)) {
            log.error(op + " Download streaming cancelled by user. ");
            errorText = TEXT_CANCELED;
            return false;
        }
        const Poco::Int64 announced = response.getContentLength64();
        if (announced != length) {
            log.error(op + " Invalid data length . Requested " + number(length) + " Received " + number(announced));
            return false;
        }
        in.read(*buffer, static_cast<std::streamsize>(length));
        const std::streamsize got = in.gcount();
        m_totalDownloaded.fetch_add(got);
        if (got != length) {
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
            if (rangeAsked && status != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
                log.error(op + " : Byte range asked but the whole file was sent");
                errorText = TEXT_RANGE_IGNORED;
                return;
            }
            ok = readBody(response, in);
        } else {
            errorText = refusedStatusText(op, status, in, TEXT_UNAUTHORIZED);
        }
    };

    log.information(op + " : Getting range " + number(offset) + " to " + number(offset + length - 1) + " (" +
                    number(length) + ") bytes from file [" + name + "] in path [" + path +
                    "] HTTP Command: " + target);
    if (!sendDownload(*this, rq, errorText))
        return false;
    if (!location.empty()) {
        log.information(op + " : Download redirect to " + location);
        return followDownloadRedirect(op, location, range, rangeAsked, readBody, errorText);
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

    bool saved = false;
    rq.replyReader = [&](Poco::Net::HTTPResponse& response, std::istream& in) {
        const int status = response.getStatus();
        if (status == Poco::Net::HTTPResponse::HTTP_OK || status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
            saved = saveResponseToFile(in, localPath, -1, response.getContentLength64(), errorText, nullptr,
                                       std::string());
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
