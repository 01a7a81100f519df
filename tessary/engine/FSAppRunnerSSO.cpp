// FSAppRunner: the arming of the single-sign-on hand-over. The loopback
// endpoint "/ssologin" signs the desktop in with whatever cookie it is
// given, so it is open only for the one request that the companion started
// by the login window makes; any other page or process is refused.
#include "FSAppRunner.h"

namespace Orvane {
namespace Sync {

namespace {

// How long an arming waits for the companion's request.
const Poco::Timestamp::TimeDiff SSO_LOGIN_WINDOW = 5LL * 60 * Poco::Timestamp::resolution();

} // namespace

void FSAppRunner::armSSOLogin() {
    std::lock_guard<std::mutex> lock(m_ssoLoginMutex);
    m_ssoLoginArmed = true;
    m_ssoLoginArmedAt = m_clock->now();
}

bool FSAppRunner::takeSSOLoginArming() {
    std::lock_guard<std::mutex> lock(m_ssoLoginMutex);
    if (!m_ssoLoginArmed)
        return false;
    m_ssoLoginArmed = false;
    const Poco::Timestamp::TimeDiff elapsed = m_clock->now() - m_ssoLoginArmedAt;
    return elapsed >= 0 && elapsed <= SSO_LOGIN_WINDOW;
}

} // namespace Sync
} // namespace Orvane
