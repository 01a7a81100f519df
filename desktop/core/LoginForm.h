// The login window's form, without the window: the sign-in modes and what
// each shows, which mode and values a refilled form starts with, and the
// checks of the address, account and password before a sign-in starts.
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// The values of the settings key "loginmode".
enum class LoginMode { Password = 0, DeviceCode = 1, SingleSignOn = 2 };

// The "loginmode" text of a mode: "0", "1" or "2".
std::string loginModeValue(LoginMode mode);

// What the form shows in a mode. Labels are the English texts (translation
// keys).
struct LoginModeView {
    bool accountShown;
    bool passwordShown;
    std::string buttonLabel;
    std::string deviceLinkLabel; // the link in the device-code row
    std::string ssoLinkLabel;    // the link in the single-sign-on row
};
LoginModeView loginModeView(LoginMode mode);

// English labels of the mode links; a link's URL is its (translated) label.
extern const char* const USE_PASSWORD_LABEL;
extern const char* const USE_DEVICE_CODE_LABEL;
extern const char* const USE_SSO_LABEL;

// The mode a clicked mode link asks for, given its URL and the translated
// labels of the device-code and single-sign-on links; any other URL asks for
// the password.
LoginMode modeForLink(const std::string& url, const std::string& deviceLabel, const std::string& ssoLabel);

// The mode a refilled form takes: a stored "loginmode" of "1" or "2" wins;
// another stored value keeps the form's mode. Without a stored value, the
// administrator's "authmode": "" or "password", "devauth", "sso"; anything
// else keeps the form's mode.
LoginMode resolveLoginMode(LoginMode current, const std::string& storedLoginMode, const std::string& defaultAuthMode);

// The address field of a refilled form: the stored address, else the
// administrator's (expanded) default, else "https://".
std::string initialServerAddress(const std::string& stored, const std::string& adminDefault);
// The account field of a refilled form: the stored account, else the
// administrator's (expanded) default, else empty.
std::string initialAccount(const std::string& stored, const std::string& adminDefault);

// The example address the form names in its tool tip and its first address
// error.
extern const char* const EXAMPLE_SERVER_ADDRESS;

// The outcome of the form's checks, in the order they run: the address's
// scheme, whether it parses, its path or query, then the account and the
// password.
struct LoginFormCheck {
    enum class Problem { None, AddressScheme, AddressUnparsable, AddressHasPath, Password, Account, TlsFilesMissing };
    Problem problem = Problem::None;
    // The address trimmed, as it is stored (never rebuilt).
    std::string address;
    // The account with A to Z made lower case, then trimmed.
    std::string account;
    // For AddressHasPath: scheme, "://", host and a port that is not the
    // scheme's default. For TlsFilesMissing: the missing files and their
    // folder.
    std::string suggestion;

    bool ok() const { return problem == Problem::None; }
    // The English text of the problem (a translation key); the suggestion
    // follows it for AddressHasPath.
    std::string messageKey() const;
};

// The password is taken as typed (not trimmed); single sign-on needs no
// account and no password. An https address with TLS files missing
// (missingTlsFiles, from tlsFolder) cannot be signed in to.
LoginFormCheck checkLoginForm(LoginMode mode, const std::string& address, const std::string& account,
                              const std::string& password,
                              const std::vector<std::string>& missingTlsFiles = std::vector<std::string>(),
                              const std::string& tlsFolder = std::string());

// The address without a path or query: scheme, host and a port that is not
// the scheme's default; "" when it does not parse.
std::string suggestedServerAddress(const std::string& address);

} // namespace Sync
} // namespace Orvane
