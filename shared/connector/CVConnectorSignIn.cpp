// Signing in and checking the session: password and device-code sign-in,
// the device authorisation request, the second factor, the registration for
// remote management, the session's profile, the server status and the
// detection of a redirecting base URL. Each call sets the outcome flags that
// callers read to decide what to show or do next.
#include "CVConnector.h"
#include "CVConnectorXmlParser.h"

#include "CVDefs.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace Cirvault {

namespace {

// In seconds, like the one below. It bounds each sign-in request as well as the session check and
// the redirect probe, while the status request gets the longer limit.
const int SIGN_IN_TIMEOUT = 20;
const int SERVER_STATUS_TIMEOUT = 90;
const std::string LAN_REDIRECT_PAGE = "/ui/core/index.html";

// Poco's elapsed() counts microseconds, so 1500000 becomes "1.5".
std::string elapsedSeconds(const Poco::Stopwatch& watch) {
    std::ostringstream out;
    out << static_cast<double>(watch.elapsed()) / 1000000.0;
    return out.str();
}

// The status request passes true and logs at information level; the sign-in exchanges pass false
// and log at debug level.
void logElapsed(const std::string& op, const Poco::Stopwatch& watch, bool information) {
    const std::string line = op + " : Elapsed time = " + elapsedSeconds(watch) + " secs";
    if (information)
        rootLog().information(line);
    else
        rootLog().debug(line);
}

// A signed 32-bit decimal number with nothing else in the text: an optional
// sign and at least one digit.
bool parseInt32Strict(const std::string& text, int& value) {
    // Steps over one sign only, so that "" and a lone "-" both end at the size check below and are
    // refused.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i == text.size())
        return false;
    // strtoll alone would skip leading blanks and stop at the first foreign character, taking " 7"
    // as 7 and "12a" as 12. Checking each character first refuses both.
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9')
            return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE from
    // an earlier call would refuse a good number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    // Two limits apply: 2147483648 fits a long long and fails against INT_MAX, while a number too
    // long even for long long is caught through ERANGE.
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    // Written only on success, so a refused text leaves the caller's value as it was.
    value = static_cast<int>(parsed);
    return true;
}

// The fields that describe this client, ending the body of the sign-in,
// device, second-factor and registration requests. Every value is encoded
// so that no text of the settings can add or cut a field.
void appendClientDescription(CVRequest& request, const CVConnector& connector) {
    request.addEncoded("remote_client_id", connector.getSetting(RMC_CLIENT_ID));
    request.add("remote_client_api_level", "4");
    // The machine's node name follows the configured name in brackets: "Backup" on a node called
    // pc7 is sent as "Backup (pc7)".
    request.addEncoded("remote_client_disp_name",
                       connector.getSetting(RMC_CLIENT_DISP_NAME) + " (" + Poco::Environment::nodeName() + ")");
    request.addEncoded("remote_client_app_version", connector.getSetting(RMC_CLIENT_APP_VERSION));
    request.addEncoded("remote_client_os_type", connector.getSetting(RMC_CLIENT_OS_TYPE));
    request.addEncoded("remote_client_os_version", connector.getSetting(RMC_CLIENT_OS_VERSION));
    // The field is sent either way, with "0" standing in for a missing setting.
    if (connector.hasSetting(RMC_CLIENT_TYPE))
        request.addEncoded("remote_client_type", connector.getSetting(RMC_CLIENT_TYPE));
    else
        request.add("remote_client_type", "0");
}

// Starts the body with the user id, taken from the profile setting. Callers then add their own
// fields, such as the password or the code, and append the client description after them.
CVRequest signInPost(const std::string& op, const std::string& path, const CVConnector& connector) {
    CVRequest request = CVRequest::post(op, path);
    request.timeoutSeconds = SIGN_IN_TIMEOUT;
    request.addEncoded("userid", connector.getSetting(PROFILE_KEY));
    return request;
}

// One line of a refused command: text, " result=", the result, " message: "
// and the message.
void logRefusal(const std::string& text, const std::string& result, const std::string& message) {
    rootLog().error(text + " result=" + result + " message: " + message);
}

// The result and message of a sign-in reply, which holds exactly one record.
// Another record count logs the unexpected reply to command and its records
// and answers false.
bool readSignInResult(const CVReply& reply, const std::string& command, std::string& result, std::string& message) {
    // Guards the records[0] accesses below: an empty reply is turned away here just as one with
    // two records is.
    if (reply.records.size() != 1) {
        rootLog().error("Unexpected XML response for " + command + ". More than the expected records received!");
        printRecords(reply.meta, reply.records);
        return false;
    }
    result = reply.records[0]->get(RESULT_KEY);
    message = reply.records[0]->get(MESSAGE_KEY);
    return true;
}

// Sends a sign-in request and reads the result and message of its one
// record; with watch, logs the time the exchange took once the reply is in.
bool performSignIn(CVConnector& connector, const CVRequest& request, CVReply& reply, const std::string& command,
                   std::string& result, std::string& message, Poco::Stopwatch* watch = nullptr) {
    // False here means that no result was read, so callers return at once without judging result
    // or message, which are still empty.
    if (!connector.perform(request, reply))
        return false;
    // The clock stops before the records are looked at, so the time is logged even for a reply
    // whose record count is then refused. A failed exchange logs no time.
    if (watch != nullptr) {
        watch->stop();
        logElapsed(request.op, *watch, false);
    }
    return readSignInResult(reply, command, result, message);
}

} // namespace

// The first parameter has no effect. False covers more than a wrong password: the flags set by
// doGuestLogin tell a needed second factor, a timed-out device session and an invalid code from a
// bad login.
bool CVConnector::Authenticate(bool /*unused*/, bool no2fa) {
    Poco::Logger& log = rootLog();
    log.trace("Authenticate");
    // doGuestLogin dereferences m_settings[0] when it looks up the device code, so both an empty
    // list and a null first entry have to stop here.
    if (m_settings.empty() || !m_settings[0]) {
        log.error("No configuration data loaded. Authentication cannot be performed");
        return false;
    }
    try {
        // Only Poco exceptions are turned into false; an exception of another kind passes on to
        // the caller.
        return doGuestLogin(no2fa);
    } catch (const Poco::Exception& e) {
        log.error("Authenticate : Caught Exception " + e.displayText());
    }
    return false;
}

// Picks the credential by login mode, sends it with the client description, and maps the result
// text to one outcome. Only the success result returns true and replaces the session cookies;
// every other path returns false.
bool CVConnector::doGuestLogin(bool no2fa) {
    Poco::Logger& log = rootLog();
    Poco::Stopwatch watch;
    watch.start();
    getLastError();

    CVRequest request = signInPost("doGuestLogin", ORVANE_LOGINGUEST_COMMAND, *this);
    request.exceptionToLastError = true;

    // Login mode: a number other than 0 selects the device code; a missing
    // key, 0 or a text that is not a number selects the password.
    int loginMode = 0;
    bool modeParsed = false;
    if (hasSetting(LOGINMODE_KEY))
        modeParsed = parseInt32Strict(getSetting(LOGINMODE_KEY), loginMode);
    if (!modeParsed)
        loginMode = 0;

    // Modes such as "2" or "-1" also take the device code, although the invalid-code reply further
    // down gets its own treatment only for mode 1.
    if (loginMode != 0) {
        std::string code;
        // tryGet separates a missing key from a stored but empty code, so that each gets its own
        // log line. Neither case sends a request.
        if (!m_settings[0]->tryGet(DEV_AUTH_CODE_KEY, code)) {
            log.error("Cannot find plain text key for Guest Login");
            return false;
        }
        if (code.empty()) {
            log.error("No dev auth code available");
            return false;
        }
        request.addEncoded("dsc", code);
    } else {
        const std::string password = getSetting(PASSWORD_KEY);
        if (password.empty()) {
            log.error("Cannot find plain text key for Guest Login");
            return false;
        }
        request.addEncoded("password", password);
    }
    appendClientDescription(request, *this);
    request.add("no2facode", no2fa ? "1" : "0");

    // Cleared just before sending, so that after the exchange the flags describe this attempt
    // alone. The returns above, for a missing code or password, come earlier and leave the flags
    // as they were.
    m_authenticated = false;
    m_badLogin = false;
    m_2faRequired = false;
    m_devAuthCodeRequired = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;

    CVReply reply;
    std::string result;
    std::string message;
    if (!performSignIn(*this, request, reply, "loginguest", result, message, &watch))
        return false;

    if (result == SUCCESS_VALUE) {
        m_authenticated = true;
        // The cookies of an earlier session are dropped, so that later requests do not mix them
        // with those of this reply.
        m_cookies.clear();
        reply.response.getCookies(m_cookies);
        return true;
    }
    // For this result the message field carries a token, not a text to show. It is kept in
    // m_2faToken for do2FAVerification, which sends it back with the user's code. m_badLogin stays
    // false, as the sign-in is only half done.
    if (result == TWO_FA_LOGIN_REQ_VALUE) {
        m_2faRequired = true;
        m_2faToken = message;
        log.information("TWO FA Required");
        return false;
    }
    // m_badLogin stays false here too, which lets callers tell an expired browser login from
    // refused credentials.
    if (result == DEV_AUTH_SESSION_TIMEOUT_VALUE) {
        m_devAuthSessionTimeout = true;
        log.information("Authentication code timed out (Requires user to refresh login in browser)");
        return false;
    }
    // Sets two flags: one asks for a new authorisation, the other says why. In any other login
    // mode the same result falls through to the bad login below.
    if (result == DEV_AUTH_INVALID_VALUE && modeParsed && loginMode == 1) {
        m_devAuthCodeRequired = true;
        m_devAuthInvalidCode = true;
        log.information("Authorization code is invalid. Required re authorization flow");
        return false;
    }
    m_badLogin = true;
    m_lastError = message;
    logRefusal("Guest Login failed. ", result, message);
    return false;
}

// True means that the request was accepted and approval is still outstanding, not that the session
// is signed in. The flags change only once a reply with a single record has been read, so a failed
// exchange leaves them alone.
bool CVConnector::requestDeviceAccess() {
    Poco::Logger& log = rootLog();
    getLastError();

    CVRequest request = signInPost("requestDeviceAccess", ORVANE_REQUEST_DEVICE_ACCESS_COMMAND, *this);
    appendClientDescription(request, *this);

    CVReply reply;
    std::string result;
    std::string message;
    if (!performSignIn(*this, request, reply, "loginguest", result, message))
        return false;

    // Both results share one path and set m_devAuthCodeRequired; m_adminApprovalRequired alone
    // tells callers whether an administrator has to approve first.
    if (result == DEVAUTH_ADMIN_APPROVAL_REQ_VALUE || result == DEVAUTH_USER_APPROVAL_REQ_VALUE) {
        const bool admin = result == DEVAUTH_ADMIN_APPROVAL_REQ_VALUE;
        log.debug(admin ? "Authorization submitted. Admin Approval Required first"
                        : "Authorization submitted. Require User Auth code");
        m_devAuthCodeRequired = true;
        m_adminApprovalRequired = admin;
        m_authenticated = false;
        m_badLogin = false;
        m_2faRequired = false;
        m_devAuthSessionTimeout = false;
        m_devAuthInvalidCode = false;
        // The server's message is stored on this successful path as well, so a filled m_lastError
        // does not by itself mean failure.
        m_lastError = message;
        return true;
    }
    logRefusal("Authorization  failed. ", result, message);
    m_lastError = message;
    m_authenticated = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;
    m_badLogin = true;
    return false;
}

// Finishes a sign-in that doGuestLogin left at the second factor, and relies on the token stored
// there. The token is not changed here, so another call after a refused code sends the same one.
bool CVConnector::do2FAVerification(const std::string& code) {
    Poco::Logger& log = rootLog();
    getLastError();

    CVRequest request = signInPost("do2FAVerification", ORVANE_2FALOGIN_COMMAND, *this);
    request.addEncoded("code", code);
    request.addEncoded("token", m_2faToken);
    appendClientDescription(request, *this);
    log.debug(" RMC Display Name = " + getSetting(RMC_CLIENT_DISP_NAME));

    CVReply reply;
    // Calls perform and readSignInResult separately, where the other sign-in calls use
    // performSignIn, because the HTTP status is traced between the two.
    if (!perform(request, reply))
        return false;

    log.trace(std::to_string(static_cast<int>(reply.response.getStatus())) + " " + reply.response.getReason());

    std::string result;
    std::string message;
    if (!readSignInResult(reply, "2falogin", result, message))
        return false;
    if (result == SUCCESS_VALUE) {
        log.trace("2FA Login successful!");
        m_authenticated = true;
        // As after a password sign-in, the cookies of this reply replace the whole earlier set.
        m_cookies.clear();
        reply.response.getCookies(m_cookies);
        return true;
    }
    logRefusal("2FA login failed. ", result, message);
    m_lastError = message;
    m_authenticated = false;
    m_badLogin = true;
    return false;
}

// Clears the second-factor and device-code flags before sending, so they are false even if the
// exchange fails. m_authenticated and m_badLogin are not touched: a refusal shows only in the
// return value and m_lastError.
bool CVConnector::registerRMCClient() {
    Poco::Stopwatch watch;
    watch.start();
    getLastError();
    m_2faRequired = false;
    m_devAuthCodeRequired = false;
    m_devAuthSessionTimeout = false;
    m_devAuthInvalidCode = false;

    CVRequest request = signInPost("registerRMCClient", ORVANE_REGISTER_RMC_COMMAND, *this);
    request.exceptionToLastError = true;
    appendClientDescription(request, *this);

    CVReply reply;
    std::string result;
    std::string message;
    if (!performSignIn(*this, request, reply, "registerrmcclient", result, message, &watch))
        return false;
    if (result == SUCCESS_VALUE)
        return true;
    logRefusal("Command failed. ", result, message);
    m_lastError = message;
    return false;
}

// The return value says whether the answer could be read, and otherProfile whether the session
// belongs to a profile other than the configured one. On false, otherProfile keeps its old value
// and must not be relied on.
bool CVConnector::getAuthenticationInfo(bool& otherProfile) {
    Poco::Logger& log = rootLog();
    CVRequest request = CVRequest::get("getAuthenticationInfo", ORVANE_GETAUTHENTICATIONINFO_COMMAND);
    request.timeoutSeconds = SIGN_IN_TIMEOUT;
    request.recordName = AUTHENTICATIONINFO_RECORD;
    request.exceptionLogPrefix = "getAuthenticationInfo: Caught Exception ";

    CVReply reply;
    if (!perform(request, reply))
        return false;

    if (reply.records.size() != 1) {
        log.error("Unexpected XML response for getauthenticationinfo. Record count other than 1!");
        printRecords(reply.meta, reply.records);
        return false;
    }
    // An exact comparison, so names that differ only in case count as different profiles.
    otherProfile = reply.records[0]->get("profile") != getSetting(PROFILE_KEY);
    return true;
}

bool CVConnector::getServerStatus(RecordList& status, bool requireAuthenticated) {
    Poco::Logger& log = rootLog();
    Poco::Stopwatch watch;
    watch.start();

    CVRequest request = CVRequest::get("getServerStatus", ORVANE_GETSYSTEMSTATUS_COMMAND);
    request.timeoutSeconds = SERVER_STATUS_TIMEOUT;
    request.recordName = STATUS_RECORD;
    request.requireOK = true;
    // This text is the only thing requireAuthenticated changes in the request.
    if (requireAuthenticated)
        request.notAuthenticatedText = "getServerStatus : Not authenticated. Cannot get server status";

    CVReply reply;
    bool result = perform(request, reply);
    // When reply.failed is set, control goes on to the timing below, so the time spent on such an
    // exchange is still logged before false is returned.
    if (!result && !reply.failed)
        return false; // refused, or a status other than 200: nothing to report

    if (result) {
        if (reply.records.empty()) {
            // Callers read the first status record: an answer without one is
            // a failure, and the caller's list stays as it was.
            log.error("getServerStatus : No status record in the reply");
            result = false;
        } else {
            status = reply.records;
        }
    }
    watch.stop();
    logElapsed("getServerStatus", watch, true);
    return result;
}

// Probes the base path and reads the redirect itself instead of following it. The route is reset
// first, so every early return leaves it off with an empty URL.
void CVConnector::detectLan() {
    Poco::Logger& log = rootLog();
    m_lanRoute = false;
    m_lanURL.clear();

    CVRequest request = CVRequest::get("detectLan", "/");
    request.connectorHeaders = false;
    request.timeoutSeconds = SIGN_IN_TIMEOUT;
    request.discardBody = true;

    CVReply reply;
    if (!perform(request, reply))
        return;
    // Only status 302 counts; a 301 or 307 leaves the route off even with a Location header.
    if (reply.response.getStatus() != Poco::Net::HTTPResponse::HTTP_FOUND || !reply.response.has("Location"))
        return;

    const std::string location = reply.response.get("Location");
    log.trace("detectLan : Got Redirect Location " + location);
    std::string url = location;
    // Cuts the page and whatever follows it, such as a query, to leave the bare base URL. A
    // Location without the page is kept whole.
    const std::size_t page = url.find(LAN_REDIRECT_PAGE);
    if (page != std::string::npos)
        url.erase(page);
    // A Location of just "/ui/core/index.html" is cut down to nothing: it names no new base, so
    // the configured one stays in use.
    if (url.empty())
        return;

    // The connector sends its cookies and passwords to the new base from now
    // on: follow it only to an https URL or to the same host as configured.
    try {
        // Poco::URI throws on text it cannot parse; the handler below then logs the location and
        // leaves the route off.
        const Poco::URI current(getServerURI());
        const Poco::URI target(url);
        // Over https any non-empty host passes. Over http the host must equal the configured one,
        // ignoring case; the port is not compared. A relative path such as "/login" has neither
        // scheme nor host and fails both tests.
        const bool secure = target.getScheme() == "https" && !target.getHost().empty();
        const bool sameHost = (target.getScheme() == "http" || target.getScheme() == "https") &&
                              !target.getHost().empty() && Poco::icompare(target.getHost(), current.getHost()) == 0;
        if (!secure && !sameHost) {
            log.warning("detectLan : ignoring Redirect Location " + url + " (neither https nor the same host)");
            return;
        }
    } catch (const Poco::Exception& e) {
        log.warning("detectLan : ignoring Redirect Location " + url + " : " + e.displayText());
        return;
    }
    // Set together and only after the checks, so m_lanRoute is never true here with an empty or
    // refused URL.
    m_lanRoute = true;
    m_lanURL = url;
    log.trace("detectLan : using Redirect Location " + url);
}

} // namespace Cirvault
