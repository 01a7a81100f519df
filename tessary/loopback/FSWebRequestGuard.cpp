#include "FSWebRequestGuard.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/String.h>

namespace Orvane {
namespace Sync {

namespace {

void take(const Poco::Net::HTTPServerRequest& request, const std::string& name, bool& has, std::string& value) {
    has = request.has(name);
    if (has)
        value = request.get(name);
}

bool isUrlLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isUrlDigit(char c) { return c >= '0' && c <= '9'; }
bool isUrlHexDigit(char c) { return isUrlDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The characters a browser writes in an Origin or Referer: printable ASCII
// that a URL may hold as it stands (anything else it percent-encodes).
// Controls, spaces, backslashes, quotes, angle brackets, braces, "|", "^"
// and "`" are never sent, nor bytes past ASCII.
bool isUrlCharacter(char c) {
    if (isUrlLetter(c) || isUrlDigit(c))
        return true;
    static const std::string OTHERS = "-._~:/?#[]@!$&'()*+,;=%";
    return OTHERS.find(c) != std::string::npos;
}

// Scheme (lower case), host (lower case) and port (the scheme's default
// when none is written) of an http or https address in the form a browser
// sends it: "scheme://host[:port]" followed by nothing or by a path, query
// or fragment. Anything else is no origin at all: user information ("@"
// in the authority), characters a browser never sends (a backslash
// above all, which some parsers take for a slash), an empty or malformed
// host, a port that is not a number from 1 to 65535.
bool originOf(const std::string& address, std::string& scheme, std::string& host, unsigned short& port) {
    for (char c : address)
        if (!isUrlCharacter(c))
            return false;
    const std::string::size_type separator = address.find("://");
    if (separator == std::string::npos)
        return false;
    scheme = Poco::toLower(address.substr(0, separator));
    unsigned defaultPort = 0;
    if (scheme == "http")
        defaultPort = 80;
    else if (scheme == "https")
        defaultPort = 443;
    else
        return false;
    const std::string::size_type begin = separator + 3;
    std::string::size_type end = address.find_first_of("/?#", begin);
    if (end == std::string::npos)
        end = address.size();
    const std::string authority = address.substr(begin, end - begin);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    std::string portText;
    if (authority[0] == '[') {
        // An IPv6 literal: hex digits, colons and dots within brackets.
        const std::string::size_type close = authority.find(']');
        if (close == std::string::npos || close < 3)
            return false;
        host = authority.substr(1, close - 1);
        for (char c : host)
            if (!isUrlHexDigit(c) && c != ':' && c != '.')
                return false;
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            portText = rest.substr(1);
            if (portText.empty())
                return false;
        }
    } else {
        const std::string::size_type colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty())
                return false;
        }
        // A name or an IPv4 address: letters, digits, hyphens and dots.
        if (host.empty())
            return false;
        for (char c : host)
            if (!isUrlLetter(c) && !isUrlDigit(c) && c != '-' && c != '.')
                return false;
    }
    host = Poco::toLower(host);
    unsigned long value = defaultPort;
    if (!portText.empty()) {
        if (portText.size() > 5)
            return false;
        value = 0;
        for (char c : portText) {
            if (!isUrlDigit(c))
                return false;
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value < 1 || value > 65535)
            return false;
    }
    port = static_cast<unsigned short>(value);
    return true;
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
    std::string scheme, host;
    unsigned short itsPort = 0;
    if (!originOf(address, scheme, host, itsPort) || scheme != "http")
        return false;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return isLoopbackHost(host + ":" + std::to_string(itsPort), port);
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
