// The request cycle every connector operation goes through: one session per
// call (HTTP or HTTPS by the server URL's scheme, with the settings' proxy),
// one request with the connector's headers, one reply bounded in size and
// parsed into records, exceptions logged and turned into a failure.
#include "CVConnector.h"
#include "CVConnectorTrace.h"
#include "CVConnectorXmlParser.h"
#include "CVKeptSession.h"
#include "ReplyLimit.h"

#include "CVDefs.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NetException.h>
#include <Poco/NullStream.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <sstream>

namespace Cirvault {

namespace {

const std::string INVALID_RESPONSE_TEXT = "Invalid response, check Server.";
const std::string OUT_OF_MEMORY_TEXT = "Out of memory while exchanging the request";

// Proxy port text read as strtol does: leading digits only, none giving 0,
// then narrowed to 16 bits.
Poco::UInt16 proxyPortFromText(const std::string& text) {
    long port = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<Poco::UInt16>(port);
}

// Element names whose text is a secret in a reply: the form-field secrets and
// share URLs, which open the shared item to whoever holds them.
bool isSecretElement(const std::string& rawName) {
    return CVConnector::isSecretKey(rawName) || Poco::toLower(rawName).find("shareurl") != std::string::npos;
}

std::string exceptionPrefix(const CVRequest& rq) {
    return rq.exceptionLogPrefix.empty() ? rq.op + " : Caught Exception " : rq.exceptionLogPrefix;
}

} // namespace

// ---- CVRequest ----

CVRequest CVRequest::get(const std::string& op, const std::string& path) {
    CVRequest r;
    r.op = op;
    r.method = Poco::Net::HTTPRequest::HTTP_GET;
    r.path = path;
    return r;
}

CVRequest CVRequest::post(const std::string& op, const std::string& path) {
    CVRequest r;
    r.op = op;
    r.method = Poco::Net::HTTPRequest::HTTP_POST;
    r.path = path;
    return r;
}

CVRequest& CVRequest::add(const std::string& name, const std::string& value) {
    if (!form.empty())
        form += '&';
    form += name;
    form += '=';
    form += value;
    return *this;
}

CVRequest& CVRequest::addEncoded(const std::string& name, const std::string& value) {
    return add(name, encodeFormValue(value));
}

CVRequest& CVRequest::append(const std::string& text) {
    form += text;
    return *this;
}

// ---- Session ----

namespace {

// Where a session leads: TLS or not, the server's host and port, and the
// proxy of the settings (proxied false: none set, the library's default).
struct SessionPlace {
    bool secure = false;
    std::string host;
    Poco::UInt16 port = 0;
    bool proxied = false;
    Poco::Net::HTTPClientSession::ProxyConfig proxy;
};

// The place of url with the proxy the settings name; value(key, out) looks
// a setting up, false when it is absent. Throws the library's exception for
// a URL that cannot be used.
template <class Lookup>
SessionPlace placeOf(const std::string& url, Lookup value) {
    SessionPlace place;
    const Poco::URI uri(url);
    place.secure = uri.getScheme() == "https";
    place.host = uri.getHost();
    place.port = uri.getPort();
    std::string host;
    std::string port;
    if (value(HTTP_PROXY_HOST, host) && value(HTTP_PROXY_PORT, port)) {
        place.proxied = true;
        place.proxy.host = host;
        place.proxy.port = proxyPortFromText(port);
        std::string user;
        std::string password;
        if (value(HTTP_PROXY_USER, user) && value(HTTP_PROXY_PASSWORD, password) && !user.empty() &&
            !password.empty()) {
            place.proxy.username = user;
            place.proxy.password = password;
            place.proxy.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_HTTP_BASIC;
        } else {
            // Without this the library sends empty basic credentials.
            place.proxy.authMethod = Poco::Net::HTTPClientSession::PROXY_AUTH_NONE;
        }
    }
    return place;
}

} // namespace

std::unique_ptr<Poco::Net::HTTPClientSession> CVConnector::createSession() const {
    // One consistent view of the settings for the whole session set-up.
    RecordMap::Map settings;
    if (!m_settings.empty() && m_settings[0])
        settings = m_settings[0]->snapshot();
    const SessionPlace place =
        placeOf(m_lanRoute ? m_lanURL : settings[URL_KEY], [&settings](const std::string& key, std::string& out) {
            const auto found = settings.find(key);
            if (found == settings.end())
                return false;
            out = found->second;
            return true;
        });
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (place.secure)
        session.reset(new Poco::Net::HTTPSClientSession(place.host, place.port));
    else
        session.reset(new Poco::Net::HTTPClientSession(place.host, place.port));
    if (place.proxied)
        session->setProxyConfig(place.proxy);
    return session;
}

bool CVConnector::leadsTo(const Poco::Net::HTTPClientSession& session) const {
    // Read key by key: a setting changed meanwhile is met by the next
    // request at the latest.
    const RecordPtr settings = m_settings.empty() ? RecordPtr() : m_settings[0];
    const auto value = [&settings](const std::string& key, std::string& out) {
        return settings && settings->tryGet(key, out);
    };
    std::string url;
    if (m_lanRoute)
        url = m_lanURL;
    else
        value(URL_KEY, url);
    const SessionPlace place = placeOf(url, value);
    const Poco::Net::HTTPClientSession::ProxyConfig& proxy =
        place.proxied ? place.proxy : Poco::Net::HTTPClientSession::getGlobalProxyConfig();
    const Poco::Net::HTTPClientSession::ProxyConfig& has = session.getProxyConfig();
    const bool secure = dynamic_cast<const Poco::Net::HTTPSClientSession*>(&session) != nullptr;
    return secure == place.secure && session.getHost() == place.host && session.getPort() == place.port &&
           has.host == proxy.host && has.port == proxy.port && has.username == proxy.username &&
           has.password == proxy.password && has.authMethod == proxy.authMethod;
}

// ---- The cycle ----

bool CVConnector::perform(const CVRequest& rq, CVReply& reply) {
    Poco::Logger& log = Poco::Logger::get("root");
    reply = CVReply();

    if (m_settings.empty() || !m_settings[0]) {
        log.error(rq.op + " : No configuration data loaded. Cannot send request");
        reply.refused = true;
        return false;
    }

    // Ends the exchange as failed: the reply says why, one error line is
    // logged, and the last error is set when asked for.
    auto fail = [&](const std::string& text, const std::string& errorClass, bool toLastError,
                    const std::string& lastErrorText) {
        reply.failed = true;
        reply.error = text;
        reply.errorClass = errorClass;
        if (reply.connectionLost && rq.quietConnectionLoss)
            log.debug(exceptionPrefix(rq) + text);
        else
            log.error(exceptionPrefix(rq) + text);
        if (toLastError) {
            m_lastError = lastErrorText;
            m_lastErrorClass = errorClass;
        }
    };

    try {
        std::unique_ptr<Poco::Net::HTTPClientSession> ownSession;
        Poco::Net::HTTPClientSession* session = rq.session;
        if (!session) {
            ownSession = createSession();
            session = ownSession.get();
        }

        if (!rq.notAuthenticatedText.empty() && !m_authenticated) {
            log.error(rq.notAuthenticatedText);
            reply.refused = true;
            return false;
        }
        if (rq.clearLastError)
            getLastError();

        Poco::Net::HTTPRequest request(rq.method, rq.path, rq.httpVersion);
        if (rq.connectorHeaders)
            setConnectorHeaders(request);
        for (const auto& header : rq.headers)
            request.set(header.first, header.second);

        if (rq.timeoutSeconds > 0)
            session->setTimeout(Poco::Timespan(rq.timeoutSeconds, 0));

        const bool isPost = rq.method == Poco::Net::HTTPRequest::HTTP_POST;
        const bool sendsForm = isPost && !rq.bodyWriter;
        if (sendsForm) {
            request.setContentType("application/x-www-form-urlencoded");
            request.setContentLength(static_cast<std::streamsize>(rq.form.size()));
        } else if (rq.bodyWriter) {
            if (!rq.bodyContentType.empty())
                request.setContentType(rq.bodyContentType);
            if (rq.bodyLength >= 0)
                request.setContentLength(rq.bodyLength);
            else
                request.setChunkedTransferEncoding(true);
        }

        if (rq.logRequest && log.trace()) {
            std::string line = rq.op + " : " + getServerURI() + rq.path;
            if (sendsForm)
                line += " " + maskSecrets(rq.form);
            log.trace(line);
        }

        std::ostream& out = session->sendRequest(request);
        reply.sent = true;
        if (sendsForm)
            out << rq.form;
        else if (rq.bodyWriter)
            rq.bodyWriter(out);

        std::istream& received = session->receiveResponse(reply.response);
        reply.received = true;

        if (rq.requireOK && reply.response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
            return false;

        // The body as the reader sees it: bounded unless a reader of its own
        // leaves the limit unset (a download into a file).
        std::optional<LimitedInputStream> bounded;
        const bool isBounded = rq.maxReplyBytes.has_value() || !rq.replyReader;
        if (isBounded) {
            const Poco::UInt64 limit = rq.maxReplyBytes.value_or(DEFAULT_MAX_REPLY_BYTES);
            // A body announced above the limit is refused before any of it is read.
            if (reply.response.hasContentLength() &&
                static_cast<Poco::UInt64>(reply.response.getContentLength64()) > limit)
                throw ReplyTooLargeException("the server announced a reply of " +
                                             std::to_string(reply.response.getContentLength64()) +
                                             " bytes; " + replyTooLargeText(limit));
            bounded.emplace(received, limit);
        }
        std::istream& in = isBounded ? static_cast<std::istream&>(*bounded) : received;

        if (rq.replyReader) {
            rq.replyReader(reply.response, in);
        } else if (rq.discardBody) {
            Poco::NullOutputStream sink;
            Poco::StreamCopier::copyStream(in, sink);
        } else {
            CVXmlHandler handler(rq.recordName);
            if (rq.keepBody) {
                Poco::StreamCopier::copyToString(in, reply.body);
                log.trace(rq.op + " : DATA = " + maskReplySecrets(reply.body));
                std::istringstream body(reply.body);
                parseReplyXml(handler, body);
            } else {
                parseReplyXml(handler, in);
            }
            reply.records = handler.getParsedData();
            reply.meta = handler.getMetaData();
        }
        return true;
    } catch (const ReplyTooLargeException& e) {
        // Whatever was read of such a reply is not used: the caller must not
        // take part of it for the whole.
        reply.tooLarge = true;
        fail(e.displayText(), e.className(), true, e.displayText());
    } catch (const Poco::XML::SAXException& e) {
        reply.parseError = true;
        fail(e.displayText(), e.className(), rq.exceptionToLastError, INVALID_RESPONSE_TEXT);
    } catch (const Poco::Exception& e) {
        reply.connectionLost = CVKeptSession::isConnectionLoss(e);
        reply.networkFault = isNetworkFault(e);
        fail(e.displayText(), e.className(), rq.exceptionToLastError, e.displayText());
    } catch (const std::bad_alloc&) {
        // A reply the client could not hold; the caller's thread goes on.
        fail(OUT_OF_MEMORY_TEXT, "std::bad_alloc", rq.exceptionToLastError, OUT_OF_MEMORY_TEXT);
    } catch (const std::exception& e) {
        fail(e.what(), "std::exception", rq.exceptionToLastError, e.what());
    }
    return false;
}

bool CVConnector::isNetworkFault(const Poco::Exception& e) {
    // About a reply that came: the server answered, whatever it said.
    if (dynamic_cast<const Poco::Net::MessageException*>(&e) || dynamic_cast<const Poco::Net::HTTPException*>(&e))
        return false;
    if (dynamic_cast<const Poco::Net::NetException*>(&e) || dynamic_cast<const Poco::TimeoutException*>(&e))
        return true;
    // The socket layer reports some of its errors as plain I/O errors
    // carrying the system's error number.
    if (!dynamic_cast<const Poco::IOException*>(&e))
        return false;
    switch (e.code()) {
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENOTCONN:
        return true;
    default:
        return false;
    }
}

bool CVConnector::judgeCommandReply(const CVReply& reply, const std::string& failText,
                                    const std::string& countText) {
    Poco::Logger& log = Poco::Logger::get("root");
    if (reply.records.size() != 1) {
        if (!countText.empty()) {
            log.error(countText);
            printRecords(reply.meta, reply.records);
        }
        return false;
    }
    const RecordPtr& record = reply.records[0];
    const std::string result = record ? record->get(RESULT_KEY) : std::string();
    if (result == SUCCESS_VALUE)
        return true;
    const std::string message = record ? record->get(MESSAGE_KEY) : std::string();
    log.error(failText + " result=" + result + " message: " + message);
    m_lastError = message;
    return false;
}

// ---- Log hygiene ----

bool CVConnector::isSecretKey(const std::string& rawName) {
    const std::string name = Poco::toLower(rawName);
    if (name == "no2facode") // a 0/1 flag, not a code
        return false;
    // A share link name is part of a bearer URL: whoever has it opens the share.
    static const char* const parts[] = {"password", "passwd", "token", "cookie", "code", "sharelink"};
    for (const char* part : parts) {
        if (name.find(part) != std::string::npos)
            return true;
    }
    // The device code and the secret answer travel under short names; the
    // stored credential is the CONFIG row "ENC", and the client's identity
    // towards the server is "RMC_CLIENT_ID".
    return name == "dsc" || name == "secretans" || name == "enc" || name == "rmc_client_id";
}

std::string CVConnector::maskSecrets(const std::string& formBody) {
    std::string out;
    out.reserve(formBody.size());
    std::size_t start = 0;
    while (start <= formBody.size()) {
        std::size_t end = formBody.find('&', start);
        if (end == std::string::npos)
            end = formBody.size();
        const std::string pair = formBody.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos && eq + 1 < pair.size() && CVConnector::isSecretKey(pair.substr(0, eq)))
            out += pair.substr(0, eq + 1) + TRACE_MASK;
        else
            out += pair;
        if (end == formBody.size())
            break;
        out += '&';
        start = end + 1;
    }
    return out;
}

std::string CVConnector::maskReplySecrets(const std::string& body) {
    static const std::string CDATA_OPEN = "<![CDATA[";
    static const std::string CDATA_CLOSE = "]]>";
    std::string out;
    out.reserve(body.size());
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t open = body.find('<', pos);
        if (open == std::string::npos) {
            out.append(body, pos, std::string::npos);
            break;
        }
        const std::size_t close = body.find('>', open);
        if (close == std::string::npos) {
            out.append(body, pos, std::string::npos);
            break;
        }
        out.append(body, pos, close + 1 - pos);
        pos = close + 1;
        // Only start tags with content: not "</x>", "<?x?>", "<!x>" or "<x/>".
        const char first = open + 1 < body.size() ? body[open + 1] : '>';
        if (first == '/' || first == '?' || first == '!' || body[close - 1] == '/')
            continue;
        std::size_t nameEnd = open + 1;
        while (nameEnd < close && !std::isspace(static_cast<unsigned char>(body[nameEnd])))
            ++nameEnd;
        std::string name = body.substr(open + 1, nameEnd - open - 1);
        const std::size_t colon = name.find(':');
        if (colon != std::string::npos)
            name.erase(0, colon + 1);
        if (!isSecretElement(name))
            continue;
        // The element's text: up to the next tag, or a whole CDATA section.
        std::size_t textEnd = body.find('<', pos);
        if (textEnd == pos && body.compare(pos, CDATA_OPEN.size(), CDATA_OPEN) == 0) {
            const std::size_t cdataEnd = body.find(CDATA_CLOSE, pos);
            textEnd = cdataEnd == std::string::npos ? std::string::npos : cdataEnd + CDATA_CLOSE.size();
        }
        if (textEnd == std::string::npos)
            textEnd = body.size();
        if (textEnd > pos) {
            out += TRACE_MASK;
            pos = textEnd;
        }
    }
    return out;
}

std::string CVConnector::maskHeaderValue(const std::string& name, const std::string& value) {
    const std::string lower = Poco::toLower(name);
    if (lower == "cookie" || lower == "set-cookie" || lower == "authorization" || lower == "proxy-authorization" ||
        CVConnector::isSecretKey(lower))
        return value.empty() ? value : TRACE_MASK;
    return value;
}

std::string CVConnector::describeHeaders(const Poco::Net::MessageHeader& headers) {
    std::string out;
    for (const auto& header : headers) {
        out += header.first + ": " + maskHeaderValue(header.first, header.second) + "\n";
    }
    return out;
}

} // namespace Cirvault
