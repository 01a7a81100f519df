#include "ServerURL.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Sync {

namespace {

std::string withoutTrailingSlashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The port the URL's own scheme uses when none is written (http or https).
unsigned short schemePort(const std::string& scheme) { return scheme == "https" ? 443 : 80; }

// Both parsed as URLs with a scheme and a host; sameScheme says whether
// the schemes must match (else http and https are one).
bool sameURL(const std::string& first, const std::string& second, bool sameScheme, bool& parsed) {
    parsed = false;
    try {
        const Poco::URI a(first);
        const Poco::URI b(second);
        if (a.getScheme().empty() || a.getHost().empty())
            return false;
        parsed = true;
        const std::string schemeA = Poco::toLower(a.getScheme());
        const std::string schemeB = Poco::toLower(b.getScheme());
        bool schemes = schemeA == schemeB;
        bool ports = a.getPort() == b.getPort();
        if (!sameScheme && !schemes && isWebScheme(schemeA) && isWebScheme(schemeB)) {
            schemes = true;
            // Each on its own scheme's port is one server moved to TLS.
            ports = ports || (a.getPort() == schemePort(schemeA) && b.getPort() == schemePort(schemeB));
        }
        return schemes && ports && Poco::toLower(a.getHost()) == Poco::toLower(b.getHost()) &&
               withoutTrailingSlashes(a.getPath()) == withoutTrailingSlashes(b.getPath()) &&
               a.getRawQuery() == b.getRawQuery() && a.getUserInfo() == b.getUserInfo();
    } catch (const Poco::Exception&) {
    }
    return false;
}

} // namespace

bool sameServerURL(const std::string& first, const std::string& second) {
    bool parsed = false;
    const bool same = sameURL(first, second, true, parsed);
    return parsed ? same : withoutTrailingSlashes(first) == withoutTrailingSlashes(second);
}

bool sameServerEitherScheme(const std::string& first, const std::string& second) {
    bool parsed = false;
    const bool same = sameURL(first, second, false, parsed);
    return parsed ? same : withoutTrailingSlashes(first) == withoutTrailingSlashes(second);
}

} // namespace Sync
} // namespace Orvane
