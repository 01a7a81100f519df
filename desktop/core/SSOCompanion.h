// The single-sign-on companion program: how the login window starts it and
// what it hands back. The companion is started directly (never through a
// shell), so nothing typed as the address can run as a command; it gets the
// sign-in cookie from the server and posts it to the loopback endpoint
// "/ssologin".
#pragma once

#include <Poco/Timestamp.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// The companion, relative to the working directory (the program's folder).
extern const char* const SSO_COMPANION_PATH;

// Its arguments after the program name: the product name, "Sync", the
// loopback port and the address followed by "/auth/samlsso.php".
std::vector<std::string> ssoCompanionArguments(const std::string& productName, const std::string& ipcPort,
                                               const std::string& address);

// Starts program with the arguments (argv[0] is the program) without a
// shell and waits until it has ended. Answers its exit status, or -1 with
// error set when it could not be started or did not end normally.
int runProgramAndWait(const std::string& program, const std::vector<std::string>& arguments, std::string& error);

// A cookie text as the companion hands it over: "name=value" pieces
// separated by ",". Malformed when a (non-empty) piece has no "="; user is
// the value of "orvane-login-user" (empty when there is none).
struct SSOCookieCheck {
    bool wellFormed = true;
    std::string user;
};
SSOCookieCheck checkSSOCookie(const std::string& cookieText);

// Whether the login window waits for a cookie: from the start of the
// companion until that sign-in ends, or until the loopback arming lapses
// five minutes after the start.
class SSOSignInPending {
public:
    static const Poco::Timestamp::TimeDiff LAPSE;

    void begin(Poco::Timestamp now);
    void end();
    bool active(Poco::Timestamp now) const;

private:
    bool m_begun = false;
    Poco::Timestamp m_since;
};

} // namespace Sync
} // namespace Orvane
