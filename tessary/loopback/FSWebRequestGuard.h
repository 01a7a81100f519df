// Who may drive the loopback endpoints. Only local programs that are not web
// pages: the Host must name the loopback address with our port (a page on
// another name that resolves to 127.0.0.1 is refused), and a request that a
// browser marks as coming from a page (an Origin header, or Sec-Fetch-Site
// other than "none", or a Referer of another site) is refused. "/webedit" is
// the one exception: the server's own web pages open it as a top-level
// navigation. One that names the account's server in its Origin or Referer
// goes ahead; any other navigation is put to the user first, since any web
// page can make a browser navigate there.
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
    std::string fetchUser;
};

FSWebRequestHeaders webRequestHeaders(const Poco::Net::HTTPServerRequest& request);

// Whether Host is 127.0.0.1:port, localhost:port or [::1]:port.
bool isLoopbackHost(const std::string& host, unsigned short port);

// Whether the request may reach an ordinary endpoint.
bool isLocalProgramRequest(const FSWebRequestHeaders& headers, unsigned short port);

// What becomes of a "/webedit" request.
enum class WebEditAccess {
    Refused, // answered 403 at once
    AskUser, // opened only when the user says so
    Allowed, // opened at once
};

// Refused: a Host other than the loopback one; where Sec-Fetch headers are
// sent, anything but a top-level navigation (Sec-Fetch-Dest "document")
// that a user's action started (Sec-Fetch-User "?1"); an Origin other than
// serverURL's; without Sec-Fetch headers, a Referer other than serverURL's.
// Allowed: Origin or Referer names serverURL's scheme, host and port (and
// neither names anything else). Both are compared as parsed addresses, read
// strictly: one with user information, a backslash or any other character a
// browser never sends names no server and counts as another site's. AskUser: the rest, a navigation without
// Origin and Referer or one from another site's page among them.
WebEditAccess webEditAccess(const FSWebRequestHeaders& headers, unsigned short port, const std::string& serverURL);

} // namespace Sync
} // namespace Orvane
