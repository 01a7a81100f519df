/*
 * Decides what the sign-in form shows and whether its input may start a sign-in, working on plain
 * values with no state kept between calls. A mode comes from the stored settings or from a clicked
 * link, and it selects both the visible fields and the later demands on account and password. The
 * check tidies the input first, then stops at the first problem: scheme, host, path, secure
 * connection files, and last the credentials. Its outcome carries the tidied values together with
 * the problem, from which the message is looked up.
 */
#include "LoginForm.h"

#include "StartupMessages.h"
#include "UtilText.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Sync {

const char* const USE_PASSWORD_LABEL = "Use Password";
const char* const USE_DEVICE_CODE_LABEL = "Use Device Authorization Code";
const char* const USE_SSO_LABEL = "Use SSO";
const char* const EXAMPLE_SERVER_ADDRESS = "https://cloud.example.com";

namespace {

// Changes only the ASCII letters, so the bytes of other UTF-8 characters pass through unaltered
// whatever the locale.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

} // namespace

std::string loginModeValue(LoginMode mode) { return std::to_string(static_cast<int>(mode)); }

// In single sign-on mode the device-code row offers the password and the single sign-on row offers
// the device code, so a click has to be resolved by its label, as modeForLink does, and not by its
// row.
LoginModeView loginModeView(LoginMode mode) {
    switch (mode) {
    case LoginMode::DeviceCode:
        return {true, false, "Request Access", USE_PASSWORD_LABEL, USE_SSO_LABEL};
    case LoginMode::SingleSignOn:
        return {false, false, "Login with SSO", USE_PASSWORD_LABEL, USE_DEVICE_CODE_LABEL};
    case LoginMode::Password:
        break;
    }
    return {true, true, "Login", USE_DEVICE_CODE_LABEL, USE_SSO_LABEL};
}

LoginMode modeForLink(const std::string& url, const std::string& deviceLabel, const std::string& ssoLabel) {
    if (url == deviceLabel)
        return LoginMode::DeviceCode;
    if (url == ssoLabel)
        return LoginMode::SingleSignOn;
    return LoginMode::Password;
}

LoginMode resolveLoginMode(LoginMode current, const std::string& storedLoginMode, const std::string& defaultAuthMode) {
    if (!storedLoginMode.empty()) {
        if (storedLoginMode == "1")
            return LoginMode::DeviceCode;
        if (storedLoginMode == "2")
            return LoginMode::SingleSignOn;
        // A stored "0" ends here too: it keeps the current mode and stops the administrator's
        // default from being consulted.
        return current;
    }
    if (defaultAuthMode.empty() || defaultAuthMode == "password")
        return LoginMode::Password;
    if (defaultAuthMode == "devauth")
        return LoginMode::DeviceCode;
    if (defaultAuthMode == "sso")
        return LoginMode::SingleSignOn;
    return current;
}

std::string initialServerAddress(const std::string& stored, const std::string& adminDefault) {
    if (!stored.empty())
        return stored;
    if (!adminDefault.empty())
        return adminDefault;
    return "https://";
}

std::string initialAccount(const std::string& stored, const std::string& adminDefault) {
    return stored.empty() ? adminDefault : stored;
}

std::string suggestedServerAddress(const std::string& address) {
    try {
        const Poco::URI uri(address);
        std::string host = uri.getHost();
        // A colon in the host means an IPv6 address; without brackets its colons would run into
        // the port.
        if (host.find(':') != std::string::npos)
            host = "[" + host + "]";
        std::string suggestion = uri.getScheme() + "://" + host;
        const unsigned short port = uri.getPort();
        // Poco reports a scheme's well-known port when the address names none, so the default has
        // to be recognised to stay out of the suggestion: with https, port 8443 is kept and port
        // 443 is dropped.
        const unsigned short defaultPort = uri.getScheme() == "http" ? 80 : uri.getScheme() == "https" ? 443 : 0;
        if (port != 0 && port != defaultPort)
            suggestion += ":" + std::to_string(port);
        return suggestion;
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

std::string LoginFormCheck::messageKey() const {
    switch (problem) {
    case Problem::AddressScheme:
    case Problem::AddressUnparsable:
        return std::string("Invalid Server URL specified, URL must be of the form ") + EXAMPLE_SERVER_ADDRESS;
    case Problem::AddressHasPath:
        return "Invalid Server URL specified, please specify URL like ";
    case Problem::Password:
        return "Invalid password specified";
    case Problem::Account:
        return "Invalid account specified";
    case Problem::TlsFilesMissing:
        return "A secure (https) server cannot be reached without the secure connection files ";
    case Problem::None:
        break;
    }
    return std::string();
}

LoginFormCheck checkLoginForm(LoginMode mode, const std::string& address, const std::string& account,
                              const std::string& password, const std::vector<std::string>& missingTlsFiles,
                              const std::string& tlsFolder) {
    LoginFormCheck check;
    // Both tidied values are filled in before the first test, so a refused check carries them as
    // well.
    check.address = Util::trim(address);
    check.account = Util::trim(lowerAscii(account));
    if (!startsWith(check.address, "http://") && !startsWith(check.address, "https://")) {
        check.problem = LoginFormCheck::Problem::AddressScheme;
        return check;
    }
    try {
        const Poco::URI uri(check.address);
        // An address without a host ("https://" as the form starts) cannot
        // name a server.
        if (uri.getHost().empty()) {
            check.problem = LoginFormCheck::Problem::AddressUnparsable;
            return check;
        }
        // A lone trailing slash is already a path to Poco, so it is refused too, with the address
        // without the slash as the suggestion.
        if (!uri.getPath().empty() || !uri.getRawQuery().empty() || !uri.getFragment().empty()) {
            check.problem = LoginFormCheck::Problem::AddressHasPath;
            check.suggestion = suggestedServerAddress(check.address);
            return check;
        }
    } catch (const Poco::Exception&) {
        check.problem = LoginFormCheck::Problem::AddressUnparsable;
        return check;
    }
    if (startsWith(check.address, "https://") && !missingTlsFiles.empty()) {
        check.problem = LoginFormCheck::Problem::TlsFilesMissing;
        check.suggestion = tlsFileList(missingTlsFiles) + ": put " + (missingTlsFiles.size() == 1 ? "it" : "them") +
                           " in the folder " + tlsFolder + " and start the program again.";
        return check;
    }
    // The account is judged first: with both fields empty in password mode, the problem reported
    // is the account. Single sign-on passes with or without an account.
    if (!check.account.empty()) {
        if (mode == LoginMode::Password && password.empty())
            check.problem = LoginFormCheck::Problem::Password;
    } else if (mode != LoginMode::SingleSignOn) {
        check.problem = LoginFormCheck::Problem::Account;
    }
    return check;
}

} // namespace Sync
} // namespace Orvane
