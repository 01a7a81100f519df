// CVConnector: construction, session state, request headers and the small
// helpers of the connector unit.
#include "CVConnector.h"

#include "CVDefs.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Environment.h>
#include <Poco/Logger.h>
#include <Poco/Net/FTPStreamFactory.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

namespace Cirvault {

bool CVConnector::m_registered = false;
bool CVConnector::m_UploadInProgress = false;

CVConnector::CVConnector(RecordList settings, bool registerFactories, const std::string& userAgent,
                         const std::vector<Poco::Net::HTTPCookie>& cookies)
    : m_settings(std::move(settings)), m_userAgent(userAgent) {
    // Poco throws when a scheme is registered a second time, hence a flag shared by all connectors
    // instead of one per object.
    if (registerFactories && !m_registered) {
        Poco::Net::HTTPStreamFactory::registerFactory();
        Poco::Net::FTPStreamFactory::registerFactory();
        m_registered = true;
    }
    // Cookies passed in are taken as a finished sign-in; no request is made here to test them.
    if (!cookies.empty()) {
        m_cookies = cookies;
        m_authenticated = true;
    }
}

// Written out by hand because atomics and mutexes cannot be copied. The last error and its class,
// the progress callbacks, the list of running uploads and the byte counters are left out and start
// empty in the copy. A new session field has to be added both here and in the assignment operator.
CVConnector::CVConnector(const CVConnector& other)
    : m_authenticated(other.m_authenticated.load()),
      m_settings(other.m_settings),
      m_cookies(other.m_cookies),
      m_lanRoute(other.m_lanRoute.load()),
      m_lanURL(other.m_lanURL),
      m_badLogin(other.m_badLogin.load()),
      m_userAgent(other.m_userAgent),
      m_2faRequired(other.m_2faRequired.load()),
      m_2faToken(other.m_2faToken),
      m_devAuthCodeRequired(other.m_devAuthCodeRequired.load()),
      m_devAuthSessionTimeout(other.m_devAuthSessionTimeout.load()),
      m_devAuthInvalidCode(other.m_devAuthInvalidCode.load()),
      m_adminApprovalRequired(other.m_adminApprovalRequired.load()),
      m_rmcAckStatus(other.m_rmcAckStatus),
      m_rmcAckMessage(other.m_rmcAckMessage) {}

// Carries over the same fields as the copy constructor; those it leaves out keep the values this
// object already had.
CVConnector& CVConnector::operator=(const CVConnector& other) {
    if (this == &other)
        return *this;
    m_authenticated = other.m_authenticated.load();
    m_settings = other.m_settings;
    m_cookies = other.m_cookies;
    m_lanRoute = other.m_lanRoute.load();
    m_lanURL = other.m_lanURL;
    m_badLogin = other.m_badLogin.load();
    m_userAgent = other.m_userAgent;
    m_2faRequired = other.m_2faRequired.load();
    m_2faToken = other.m_2faToken;
    m_devAuthCodeRequired = other.m_devAuthCodeRequired.load();
    m_devAuthSessionTimeout = other.m_devAuthSessionTimeout.load();
    m_devAuthInvalidCode = other.m_devAuthInvalidCode.load();
    m_adminApprovalRequired = other.m_adminApprovalRequired.load();
    m_rmcAckStatus = other.m_rmcAckStatus;
    m_rmcAckMessage = other.m_rmcAckMessage;
    return *this;
}

CVConnector::~CVConnector() {
    Poco::Logger::get("root").trace("~CVConnector");
}

// The settings go too, so getServerURI answers an empty text afterwards. The user agent stays.
void CVConnector::resetSession() {
    m_authenticated = false;
    m_settings.clear();
    m_cookies.clear();
    m_lanRoute = false;
    m_lanURL.clear();
    m_badLogin = false;
    m_2faRequired = false;
    m_devAuthCodeRequired = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;
}

CVConnector::LockedText& CVConnector::LockedText::operator=(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text = text;
    return *this;
}

// Reading and emptying happen under one lock, so when two threads ask, one gets the text and the
// other an empty string.
std::string CVConnector::LockedText::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    text.swap(m_text);
    return text;
}

std::vector<Poco::Net::HTTPCookie> CVConnector::getCookies() const {
    return m_cookies;
}

std::string CVConnector::getServerURI() const {
    if (m_lanRoute)
        return m_lanURL;
    return getSetting(URL_KEY);
}

std::string CVConnector::getLastError() {
    return m_lastError.take();
}

void CVConnector::setLastError(const std::string& error) {
    m_lastError = error;
}

std::string CVConnector::getLastErrorClass() {
    return m_lastErrorClass.take();
}

void CVConnector::setRmcClientAckPayload(const std::string& status, const std::string& message) {
    m_rmcAckStatus = status;
    m_rmcAckMessage = message;
}

// Only element 0 of the list is consulted. The guard covers the empty list that resetSession
// leaves behind and a null first record.
std::string CVConnector::getSetting(const std::string& key) const {
    if (m_settings.empty() || !m_settings[0])
        return std::string();
    return m_settings[0]->get(key);
}

// Tells an absent key from one stored with an empty value, which getSetting cannot do.
bool CVConnector::hasSetting(const std::string& key) const {
    return !m_settings.empty() && m_settings[0] && m_settings[0]->has(key);
}

// User agent "Agent" on host "pc1" gives "Agent%28pc1%29"; the encoding keeps blanks and non-ASCII
// bytes of a host name out of the header.
std::string CVConnector::getDeviceInfo() const {
    return encodeFormValue(m_userAgent + "(" + Poco::Environment::nodeName() + ")");
}

void CVConnector::setConnectorHeaders(Poco::Net::HTTPRequest& request) {
    request.set("User-Agent", m_userAgent);
    request.set("Device-Info", getDeviceInfo());
    if (!m_cookies.empty()) {
        Poco::Net::NameValueCollection cookies;
        // Only name and value belong in a request's Cookie header. Every stored cookie is sent,
        // without a look at its domain, path or expiry.
        for (const auto& cookie : m_cookies)
            cookies.add(cookie.getName(), cookie.getValue());
        // Unlike set() above, which replaces an earlier value, this adds a further Cookie header,
        // so the connector headers should be applied once per request.
        request.setCookies(cookies);
    }
}

// Does not ask for a sign-in, unlike prepareHTTPRequest, so it also serves requests sent before
// there is a session.
void CVConnector::createGetMessage(Poco::Net::HTTPRequest& request, const std::string& path) {
    request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
    request.setURI(path);
    setConnectorHeaders(request);
}

void CVConnector::createPostMessage(Poco::Net::HTTPRequest& request, const std::string& path) {
    request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
    request.setURI(path);
    setConnectorHeaders(request);
}

bool CVConnector::prepareHTTPRequest(Poco::Net::HTTPRequest& request) {
    if (!m_authenticated)
        return false;
    setConnectorHeaders(request);
    return true;
}

// Must be applied once only, since "%" is encoded as well: "a b" becomes "a%20b", and a second
// pass would make it "a%2520b".
std::string encodeFormValue(const std::string& value) {
    std::string encoded;
    Poco::URI::encode(value, URL_SPECIAL_CHARS, encoded);
    return encoded;
}

void splitFolder(const std::string& path, std::string& name, std::string& folder) {
    if (path.empty())
        return;
    // Empty pieces are kept, so a leading slash survives: "/a/b.txt" splits into "", "a" and
    // "b.txt", giving folder "/a/" and name "b.txt". Backslashes come out as "/". As folder is
    // appended to, callers pass it empty unless they want a prefix.
    Poco::StringTokenizer pieces(path, "/\\");
    if (pieces.count() == 0)
        return;
    for (std::size_t i = 0; i + 1 < pieces.count(); ++i)
        folder += pieces[i] + "/";
    name = pieces[pieces.count() - 1];
}

std::string trimMessage(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the pair is dropped: "a\r\nb\nc" becomes "ab\nc", with no blank put where the break
        // was. The length test keeps a CR at the very end from reading past the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// An input of 122192928000000000 is the Unix epoch and yields "1970-01-01%2000%3A00%3A00". The
// result is already encoded, so it must not pass through encodeFormValue again.
std::string UtilGetUTCTimeStrFromUTCTimestamp(Poco::Int64 utcTime) {
    Poco::Timestamp ts = Poco::Timestamp::fromUtcTime(utcTime);
    return encodeFormValue(Poco::DateTimeFormatter::format(ts, Poco::DateTimeFormat::SORTABLE_FORMAT));
}

Poco::Logger& rootLog() {
    return Poco::Logger::get("root");
}

} // namespace Cirvault
