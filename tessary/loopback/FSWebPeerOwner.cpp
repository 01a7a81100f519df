#include "FSWebPeerOwner.h"

#include <Poco/Net/StreamSocket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

// The state column of a socket table for a listening socket.
bool isListenState(const std::string& state) {
    return state == "0A" || state == "0a";
}

std::string slurp(const char* path) {
    std::ifstream in(path);
    if (!in)
        return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Closes a descriptor at the end of a scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Asks the kernel's socket-diagnostics interface for the one TCP socket
// whose local end is `local` and whose remote end is `remote`: the kernel
// looks it up by its ends in its connection table, so the cost does not
// grow with the number of sockets on the system.
KernelAnswer askKernelForOwner(const Endpoint& local, const Endpoint& remote, uid_t& uid) {
    static const unsigned char MAPPED_PREFIX[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool v4 = std::memcmp(local.address.data(), MAPPED_PREFIX, 12) == 0 &&
                    std::memcmp(remote.address.data(), MAPPED_PREFIX, 12) == 0;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return KernelAnswer::Unanswered;
    FdCloser closer{fd};
    // A kernel that never answers must not hold the connection's thread.
    timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message;
    std::memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(local.port));
    message.request.id.idiag_dport = htons(static_cast<std::uint16_t>(remote.port));
    if (v4) {
        std::memcpy(&message.request.id.idiag_src[0], local.address.data() + 12, 4);
        std::memcpy(&message.request.id.idiag_dst[0], remote.address.data() + 12, 4);
    } else {
        std::memcpy(message.request.id.idiag_src, local.address.data(), 16);
        std::memcpy(message.request.id.idiag_dst, remote.address.data(), 16);
    }
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof message))
        return KernelAnswer::Unanswered;

    alignas(nlmsghdr) char reply[8192];
    ssize_t got = 0;
    do {
        got = ::recv(fd, reply, sizeof reply, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return KernelAnswer::Unanswered;
    int length = static_cast<int>(got);
    for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(h, length);
         h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_seq != 1)
            continue;
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                return KernelAnswer::Unanswered;
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            // No socket with these ends; anything else (no diagnostics
            // module, not allowed) leaves the question open.
            return error->error == -ENOENT ? KernelAnswer::NoSocket : KernelAnswer::Unanswered;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // The answer must be the socket asked for, held by a process: a
        // lookup by ends also finds a listening socket on the local end,
        // and a connection that its program has closed is held by the
        // kernel alone (TIME_WAIT, or FIN_WAIT2), without an inode and with
        // the owner 0, which is root's. A socket its program still holds
        // has its inode and its owner in any state, half-closed included
        // (a client that sent its request and shut its sending side).
        Endpoint foundLocal, foundRemote;
        foundLocal.port = ntohs(found->id.idiag_sport);
        foundRemote.port = ntohs(found->id.idiag_dport);
        if (found->idiag_family == AF_INET) {
            unsigned char four[4];
            std::memcpy(four, &found->id.idiag_src[0], 4);
            mapIPv4(four, foundLocal.address);
            std::memcpy(four, &found->id.idiag_dst[0], 4);
            mapIPv4(four, foundRemote.address);
        } else {
            std::memcpy(foundLocal.address.data(), found->id.idiag_src, 16);
            std::memcpy(foundRemote.address.data(), found->id.idiag_dst, 16);
        }
        if (!(foundLocal == local) || !(foundRemote == remote) || found->idiag_state == TCP_LISTEN ||
            found->idiag_inode == 0)
            return KernelAnswer::NoSocket;
        uid = static_cast<uid_t>(found->idiag_uid);
        return KernelAnswer::Owner;
    }
    return KernelAnswer::Unanswered;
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
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, owner, timeout, inode;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> owner >>
              timeout >> inode))
            continue;
        Endpoint l, r;
        if (!parseEndpoint(localText, l) || !parseEndpoint(remoteText, r))
            continue;
        if (!(l == wantLocal) || !(r == wantRemote) || isListenState(state))
            continue;
        // Held by a process: an inode other than 0 (see askKernelForOwner).
        if (inode.find_first_not_of("0123456789") != std::string::npos ||
            inode.find_first_not_of('0') == std::string::npos)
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

KernelAnswer askKernelForSocketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote,
                                     uid_t& uid) {
    return askKernelForOwner(endpointOf(local), endpointOf(remote), uid);
}

bool socketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote, uid_t& uid) {
    switch (askKernelForOwner(endpointOf(local), endpointOf(remote), uid)) {
    case KernelAnswer::Owner:
        return true;
    case KernelAnswer::NoSocket:
        return false;
    case KernelAnswer::Unanswered:
        break;
    }
    // Only where the kernel has no socket diagnostics: its tables, read whole.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (findSocketOwner(slurp(path), local, remote, uid))
            return true;
    return false;
}

bool peerOwner(const Poco::Net::StreamSocket& accepted, uid_t& uid) {
    try {
        // The client's socket: its local end is our peer, its remote end us.
        return socketOwner(accepted.peerAddress(), accepted.address(), uid);
    } catch (...) {
        return false;
    }
}

} // namespace Sync
} // namespace Orvane
