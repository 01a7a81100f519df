#include "FSWebPeerOwner.h"

#include <Poco/Net/StreamSocket.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Orvane {
namespace Sync {

namespace {

// An address in its IPv6 form (IPv4 as IPv4-mapped) and a port.
struct Endpoint {
    std::array<unsigned char, 16> address{};
    unsigned port = 0;
};

bool operator==(const Endpoint& a, const Endpoint& b) { return a.address == b.address && a.port == b.port; }

void mapIPv4(const unsigned char four[4], std::array<unsigned char, 16>& out) {
    out.fill(0);
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, four, 4);
}

Endpoint endpointOf(const Poco::Net::SocketAddress& address) {
    Endpoint e;
    e.port = address.port();
    const Poco::Net::IPAddress& host = address.host();
    const unsigned char* raw = static_cast<const unsigned char*>(host.addr());
    if (host.family() == Poco::Net::IPAddress::IPv4)
        mapIPv4(raw, e.address);
    else
        std::memcpy(e.address.data(), raw, 16);
    return e;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool parseHex(const std::string& text, std::size_t from, std::size_t count, std::uint32_t& value) {
    value = 0;
    if (from + count > text.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

// "ADDRESS:PORT" of a socket table: the address as 8 (IPv4) or 32 (IPv6)
// hex digits, each group of 8 a 32-bit word that the kernel prints in the
// machine's own byte order; the port as 4 hex digits of its value.
bool parseEndpoint(const std::string& text, Endpoint& e) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || text.size() - colon - 1 != 4)
        return false;
    std::uint32_t port = 0;
    if (!parseHex(text, colon + 1, 4, port))
        return false;
    e.port = port;
    if (colon == 8) {
        std::uint32_t word = 0;
        if (!parseHex(text, 0, 8, word))
            return false;
        unsigned char four[4];
        std::memcpy(four, &word, 4);
        mapIPv4(four, e.address);
        return true;
    }
    if (colon == 32) {
        for (std::size_t w = 0; w < 4; ++w) {
            std::uint32_t word = 0;
            if (!parseHex(text, w * 8, 8, word))
                return false;
            std::memcpy(e.address.data() + w * 4, &word, 4);
        }
        return true;
    }
    return false;
}

const char* const TIME_WAIT = "06";

std::string slurp(const char* path) {
    std::ifstream in(path);
    if (!in)
        return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

bool findSocketOwner(const std::string& table, const Poco::Net::SocketAddress& local,
                     const Poco::Net::SocketAddress& remote, uid_t& uid) {
    const Endpoint wantLocal = endpointOf(local);
    const Endpoint wantRemote = endpointOf(remote);
    // The table has a line for every socket of the system: only lines that
    // hold the local port (as the kernel writes it, or in lower case) are
    // taken apart.
    char upper[8], lower[8];
    std::snprintf(upper, sizeof upper, ":%04X ", wantLocal.port);
    std::snprintf(lower, sizeof lower, ":%04x ", wantLocal.port);
    std::size_t begin = 0;
    while (begin < table.size()) {
        std::size_t end = table.find('\n', begin);
        if (end == std::string::npos)
            end = table.size();
        const std::string line = table.substr(begin, end - begin);
        begin = end + 1;
        if (line.find(upper) == std::string::npos && line.find(lower) == std::string::npos)
            continue;
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, owner;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> owner))
            continue;
        Endpoint l, r;
        if (!parseEndpoint(localText, l) || !parseEndpoint(remoteText, r))
            continue;
        if (!(l == wantLocal) || !(r == wantRemote) || state == TIME_WAIT)
            continue;
        if (owner.empty() || owner.find_first_not_of("0123456789") != std::string::npos)
            continue;
        try {
            uid = static_cast<uid_t>(std::stoul(owner));
        } catch (...) {
            continue;
        }
        return true;
    }
    return false;
}

bool peerOwner(const Poco::Net::StreamSocket& accepted, uid_t& uid) {
    try {
        // The client's socket: its local end is our peer, its remote end us.
        const Poco::Net::SocketAddress client = accepted.peerAddress();
        const Poco::Net::SocketAddress server = accepted.address();
        for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
            if (findSocketOwner(slurp(path), client, server, uid))
                return true;
    } catch (...) {
    }
    return false;
}

} // namespace Sync
} // namespace Orvane
