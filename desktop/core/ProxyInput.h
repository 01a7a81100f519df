// The proxy settings the user types: all four values (server, port, user,
// password) or none. Values are plain text: nothing is parsed, and a port
// is kept as typed.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

struct ProxyValues {
    std::string server;
    std::string port;
    std::string user;
    std::string password;
};

struct ProxyInputCheck {
    // True when the values may be stored: all four given, or none (which
    // clears the proxy).
    bool accepted = false;
    // The typed values without white space at either end.
    ProxyValues values;
};

// White space here is blank, tab, line feed, vertical tab, form feed and
// carriage return; a field of white space only counts as empty.
ProxyInputCheck checkProxyInput(const ProxyValues& typed);

} // namespace Sync
} // namespace Orvane
