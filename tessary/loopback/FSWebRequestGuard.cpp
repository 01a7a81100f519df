#include "FSWebRequestGuard.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Sync {

namespace {

void take(const Poco::Net::HTTPServerRequest& request, const std::string& name, bool& has, std::string& value) {
    has = request.has(name);
    if (has)
        value = request.get(name);
}

// Scheme, host (lower case) and port (the scheme's default when none is
// written) of an address; false when it has no scheme or host.
bool originOf(const std::string& address, std::string& scheme, std::string& host, unsigned short& port) {
    try {
        Poco::URI uri(address);
        scheme = Poco::toLower(uri.getScheme());
        host = Poco::toLower(uri.getHost());
        if (scheme.empty() || host.empty())
            return false;
        port = uri.getPort();
        return true;
    } catch (...) {
        return false;
    }
}

bool sameOrigin(const std::string& address, const std::string& serverURL) {
    std::string scheme1, host1, scheme2, host2;
    unsigned short port1 = 0, port2 = 0;
    if (!originOf(address, scheme1, host1, port1) || !originOf(serverURL, scheme2, host2, port2))
        return false;
    return scheme1 == scheme2 && host1 == host2 && port1 == port2;
}

// Whether an address is one of this server's own pages (what a browser
// sends as Referer for a page the server itself answered).
bool isLoopbackAddress(const std::string& address, unsigned short port) {
    try {
        Poco::URI uri(address);
        if (Poco::toLower(uri.getScheme()) != "http")
            return false;
        std::string host = Poco::toLower(uri.getHost());
        if (host.find(':') != std::string::npos)
            host = "[" + host + "]";
        return isLoopbackHost(host + ":" + std::to_string(uri.getPort()), port);
    } catch (...) {
        return false;
    }
}

} // namespace

FSWebRequestHeaders webRequestHeaders(const Poco::Net::HTTPServerRequest& request) {
    FSWebRequestHeaders h;
    take(request, "Host", h.hasHost, h.host);
    take(request, "Origin", h.hasOrigin, h.origin);
    take(request, "Referer", h.hasReferer, h.referer);
    take(request, "Sec-Fetch-Site", h.hasFetchSite, h.fetchSite);
    take(request, "Sec-Fetch-Dest", h.hasFetchDest, h.fetchDest);
    take(request, "Sec-Fetch-Mode", h.hasFetchMode, h.fetchMode);
    take(request, "Sec-Fetch-User", h.hasFetchUser, h.fetchUser);
    return h;
}

bool isLoopbackHost(const std::string& host, unsigned short port) {
    const std::string suffix = ":" + std::to_string(port);
    const std::string lower = Poco::toLower(host);
    return lower == "127.0.0.1" + suffix || lower == "localhost" + suffix || lower == "[::1]" + suffix;
}

bool isLocalProgramRequest(const FSWebRequestHeaders& headers, unsigned short port) {
    if (!headers.hasHost || !isLoopbackHost(headers.host, port))
        return false;
    if (headers.hasOrigin)
        return false;
    // A page's Referer; an older browser sends no Sec-Fetch headers with it.
    if (headers.hasReferer && !isLoopbackAddress(headers.referer, port))
        return false;
    if (headers.hasFetchSite && Poco::toLower(headers.fetchSite) != "none")
        return false;
    return true;
}

WebEditAccess webEditAccess(const FSWebRequestHeaders& headers, unsigned short port, const std::string& serverURL) {
    if (!headers.hasHost || !isLoopbackHost(headers.host, port))
        return WebEditAccess::Refused;
    const bool anyFetch = headers.hasFetchSite || headers.hasFetchDest || headers.hasFetchMode || headers.hasFetchUser;
    if (anyFetch) {
        if (!(headers.hasFetchDest && Poco::toLower(headers.fetchDest) == "document"))
            return WebEditAccess::Refused;
        // A navigation a page made on its own, without the user's click.
        if (!(headers.hasFetchUser && headers.fetchUser == "?1"))
            return WebEditAccess::Refused;
    }
    if (headers.hasOrigin && !sameOrigin(headers.origin, serverURL))
        return WebEditAccess::Refused;
    const bool serverReferer = headers.hasReferer && sameOrigin(headers.referer, serverURL);
    if (headers.hasReferer && !serverReferer) {
        if (!anyFetch)
            return WebEditAccess::Refused;
        return WebEditAccess::AskUser;
    }
    if (headers.hasOrigin || serverReferer)
        return WebEditAccess::Allowed;
    return WebEditAccess::AskUser;
}

} // namespace Sync
} // namespace Orvane
