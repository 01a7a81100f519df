/*
 * Covers a companion sign-in from start to cookie: it builds the arguments, runs the program,
 * checks the cookie text and keeps the time window in which a cookie is expected. The parts share
 * no state; the caller joins them. runProgramAndWait blocks its thread until the child ends, and
 * SSOSignInPending has no lock or clock of its own.
 */
#include "SSOCompanion.h"

#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <cerrno>
#include <cstring>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace Orvane {
namespace Sync {

const char* const SSO_COMPANION_PATH = "Velloran/Velloran";
// Poco counts in microseconds, so this is 300,000,000.
const Poco::Timestamp::TimeDiff SSOSignInPending::LAPSE = 5LL * 60 * Poco::Timestamp::resolution();

std::vector<std::string> ssoCompanionArguments(const std::string& productName, const std::string& ipcPort,
                                               const std::string& address) {
    return {productName, "Sync", ipcPort, address + "/auth/samlsso.php"};
}

int runProgramAndWait(const std::string& program, const std::vector<std::string>& arguments, std::string& error) {
    std::vector<std::string> texts;
    texts.reserve(arguments.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once texts is complete; adding a string later could move the others
    // and leave argv dangling.
    for (std::string& text : texts)
        argv.push_back(&text[0]);
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int started = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not read here.
    if (started != 0) {
        error = "cannot start " + program + ": " + std::strerror(started);
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs; only other errors end it.
        if (errno != EINTR) {
            error = std::string("cannot wait for ") + program + ": " + std::strerror(errno);
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        error = program + " did not end normally";
        return -1;
    }
    return WEXITSTATUS(status);
}

SSOCookieCheck checkSSOCookie(const std::string& cookieText) {
    SSOCookieCheck check;
    Poco::StringTokenizer pieces(cookieText, ",", Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& piece : pieces) {
        const std::size_t eq = piece.find('=');
        if (eq == std::string::npos) {
            check.wellFormed = false;
            continue;
        }
        // Only the first "=" splits, so a value may contain more of them. If the name occurs
        // twice, the last one counts.
        if (Poco::trim(piece.substr(0, eq)) == "orvane-login-user")
            check.user = Poco::trim(piece.substr(eq + 1));
    }
    return check;
}

void SSOSignInPending::begin(Poco::Timestamp now) {
    m_begun = true;
    m_since = now;
}

void SSOSignInPending::end() { m_begun = false; }

bool SSOSignInPending::active(Poco::Timestamp now) const {
    if (!m_begun)
        return false;
    const Poco::Timestamp::TimeDiff elapsed = now - m_since;
    // A clock set back before the start gives a negative time and counts as lapsed; exactly five
    // minutes is still active.
    return elapsed >= 0 && elapsed <= LAPSE;
}

} // namespace Sync
} // namespace Orvane
