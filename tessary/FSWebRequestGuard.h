// Who may drive the loopback endpoints. Only local programs that are not web
// pages: the Host must name the loopback address with our port (a page on
// another name that resolves to 127.0.0.1 is refused), and a request that a
// browser marks as coming from a page (an Origin header, or Sec-Fetch-Site
// other than "none") is refused. "/webedit" is the one exception: the
// server's own web pages open it as a top-level navigation, so it is taken
// as a navigation whose Origin and Referer, where present, are the account's
// server.
#pragma once

#include <string>

namespace Poco {
namespace Net {
class HTTPServerRequest;
}
} // namespace Poco

namespace Orvane {
namespace Sync {

// The headers the guard looks at; an absent header is empty with its flag
// false.
struct FSWebRequestHeaders {
    bool hasHost = false;
    std::string host;
    bool hasOrigin = false;
    std::string origin;
    bool hasReferer = false;
    std::string referer;
    bool hasFetchSite = false;
    std::string fetchSite;
    bool hasFetchDest = false;
    std::string fetchDest;
    bool hasFetchMode = false;
    std::string fetchMode;
    bool hasFetchUser = false;
};

FSWebRequestHeaders webRequestHeaders(const Poco::Net::HTTPServerRequest& request);

// Whether Host is 127.0.0.1:port, localhost:port or [::1]:port.
bool isLoopbackHost(const std::string& host, unsigned short port);

// Whether the request may reach an ordinary endpoint.
bool isLocalProgramRequest(const FSWebRequestHeaders& headers, unsigned short port);

// Whether the request may reach "/webedit": the loopback Host, a top-level
// navigation (Sec-Fetch-Dest "document", or no Sec-Fetch headers at all), and
// Origin and Referer, where present, with the scheme, host and port of
// serverURL.
bool isWebEditNavigation(const FSWebRequestHeaders& headers, unsigned short port, const std::string& serverURL);

} // namespace Sync
} // namespace Orvane
