// The connection factory every part of the system gets its connectors from,
// with the reader of the single-sign-on cookie text and the conversion of the
// server's date and time display formats.
#include "CVConnector.h"

#include "CVDefs.h"

#include <Poco/Logger.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <map>

namespace {

// Compared as exact text, so any other value of the mode, the empty one included, takes the
// Authenticate path.
const std::string LOGIN_MODE_SSO = "2";
const std::string LOGIN_USER_COOKIE = "orvane-login-user";

} // namespace

// Callers must test ok, not the pointer. Without a first settings record, or in single-sign-on
// mode without cookie text, the pointer is null; after a failed Authenticate it is a real
// connector with ok still false. In single-sign-on mode ok says that cookie text was present and
// handed to the connector, as Authenticate is not called here.
std::shared_ptr<Cirvault::CVConnector> initializeConnectionToServer(const RecordList& settings, bool& ok, bool no2fa) {
    Poco::Logger& log = Poco::Logger::root();
    ok = false;
    std::shared_ptr<Cirvault::CVConnector> connector;

    if (settings.empty() || !settings[0]) {
        log.error("No configuration data loaded. Cannot create a connection");
        return connector;
    }
    const RecordPtr& record = settings[0];
    const std::string loginMode = record->get(Cirvault::LOGINMODE_KEY);
    const std::string displayName = record->get(Cirvault::RMC_CLIENT_DISP_NAME);

    if (loginMode != LOGIN_MODE_SSO) {
        connector = std::make_shared<Cirvault::CVConnector>(settings, false, displayName);
        if (connector->Authenticate(true, no2fa))
            ok = true;
        else
            log.error("Failed to authenticate client");
        return connector;
    }

    const std::string cookieText = record->get(Cirvault::SSO_COOKIE_KEY);
    if (cookieText.empty()) {
        log.error("Cookies not available in SSO mode!");
        return connector;
    }
    std::string userName;
    const std::vector<Poco::Net::HTTPCookie> cookies = tokenizeCookies(cookieText, userName);
    connector = std::make_shared<Cirvault::CVConnector>(settings, false, displayName, cookies);
    ok = true;
    return connector;
}

// Splits at commas, then cuts each piece into name and value: "a=1, b=YQ==" gives a with "1" and b
// with "YQ==". userName is left as the caller set it when no login-user cookie is found, and the
// last one wins when there are several.
std::vector<Poco::Net::HTTPCookie> tokenizeCookies(std::string cookieText, std::string& userName) {
    std::vector<Poco::Net::HTTPCookie> cookies;
    Poco::StringTokenizer pairs(cookieText, ",", Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& pair : pairs) {
        // Cut at the first "=" only: values such as Base64 text end in "=".
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = Poco::trim(pair.substr(0, eq));
        const std::string value = Poco::trim(pair.substr(eq + 1));
        // A piece such as "=x" is dropped here, while "a=" stays as a cookie with an empty value.
        if (name.empty())
            continue;
        cookies.emplace_back(name, value);
        if (name == LOGIN_USER_COOKIE)
            userName = value;
    }
    return cookies;
}

// Looks up both halves by exact, case-sensitive text and joins them with a blank: "dd/MM/yyyy" and
// "HH:mm" give "%d/%m/%Y %H:%M". In Poco's patterns %M is minutes and %m is the month, the reverse
// of what the server's letters suggest.
std::string getPocoDateTimeFormat(std::string dateFormat, std::string timeFormat) {
    static const std::map<std::string, std::string> dates = {
        {"MMM dd, yyyy", "%b %d, %Y"}, {"dd/MM/yyyy", "%d/%m/%Y"}, {"dd.MM.yyyy", "%d.%m.%Y"},
        {"dd-MM-yyyy", "%d-%m-%Y"},    {"MM/dd/yyyy", "%m/%d/%Y"}, {"MM-dd-yyyy", "%m-%d-%Y"},
        {"yyyy.MM.dd", "%Y.%m.%d"},    {"yyyy/MM/dd", "%Y/%m/%d"}, {"yyyy-MM-dd", "%Y-%m-%d"},
    };
    static const std::map<std::string, std::string> times = {
        {"h:mm A", "%h:%M %A"},
        {"h:mm:ss A", "%h:%M:%S %A"},
        {"HH:mm", "%H:%M"},
        {"HH:mm:ss", "%H:%M:%S"},
    };
    auto date = dates.find(dateFormat);
    auto time = times.find(timeFormat);
    // Each half falls back by itself, so an unknown date format still keeps a known time format.
    return (date == dates.end() ? std::string("%b %d, %Y") : date->second) + " " +
           (time == times.end() ? std::string("%h:%M %A") : time->second);
}
