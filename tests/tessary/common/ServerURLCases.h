// Pairs of server URLs and whether they name one server, as a folder's
// marker is compared with the account's URL (http and https of one
// address taken as one server). Shared by the URL compare's own test and the
// folder guard's.
#pragma once

#include <vector>

namespace serverurltest {

struct ServerPair {
    const char* name;
    const char* first;
    const char* second;
    bool oneServer;         // with http and https of one address as one
    bool oneServerAsStored; // the scheme compared too
};

inline const std::vector<ServerPair>& serverPairs() {
    static const std::vector<ServerPair> pairs = {
        {"the same URL", "https://files.example.test", "https://files.example.test", true, true},
        {"case and a trailing slash", "HTTPS://Files.Example.Test/", "https://files.example.test", true, true},
        {"the scheme's port written", "https://files.example.test:443", "https://files.example.test", true, true},
        {"http and https, each on its own port", "http://files.example.test", "https://files.example.test", true,
         false},
        {"http and https, each on its own port written", "http://files.example.test:80",
         "https://files.example.test:443", true, false},
        {"http and https on one other port", "http://files.example.test:8080", "https://files.example.test:8080",
         true, false},
        {"http and https on two other ports", "http://files.example.test:8080", "https://files.example.test:8443",
         false, false},
        {"http on another port, https on its own", "http://files.example.test:8080", "https://files.example.test",
         false, false},
        {"http on its own port, https on another", "http://files.example.test", "https://files.example.test:8443",
         false, false},
        {"http on https's port, https on http's", "http://files.example.test:443", "https://files.example.test:80",
         false, false},
        {"a user named in one URL", "https://alice@files.example.test", "https://files.example.test", false, false},
        {"two users named", "https://alice@files.example.test", "https://bob@files.example.test", false, false},
        {"a user named, http and https", "http://alice@files.example.test", "https://files.example.test", false,
         false},
        {"ftp and http on one port", "ftp://files.example.test:8080", "http://files.example.test:8080", false,
         false},
        {"ftp on http's port and http", "ftp://files.example.test:80", "http://files.example.test", false, false},
        {"two unknown schemes", "ws://files.example.test", "wss://files.example.test", false, false},
        {"an unknown scheme and https on one port", "dav://files.example.test:443", "https://files.example.test",
         false, false},
        {"another host", "https://files.example.test", "https://other.example.test", false, false},
        {"another path", "https://files.example.test/cloud", "https://files.example.test/other", false, false},
        {"text that is no URL, with a trailing slash", "not a url/", "not a url", true, true},
    };
    return pairs;
}

} // namespace serverurltest
