// Who is at the other end of a loopback connection. The loopback server
// serves only the user who runs the program: the client's socket of a
// connection is the TCP socket whose local end is the connection's peer and
// whose remote end is our side of it, and the kernel knows its owner. It is
// asked for that one socket by its two ends through the socket-diagnostics
// netlink interface, a lookup whose cost does not grow with the sockets
// other users hold open; only a kernel without that interface has its
// socket tables (/proc/net/tcp and /proc/net/tcp6) read whole.
#pragma once

#include <Poco/Net/SocketAddress.h>

#include <string>
#include <sys/types.h>

namespace Poco {
namespace Net {
class StreamSocket;
}
} // namespace Poco

namespace Orvane {
namespace Sync {

// Only a connection's socket that a process holds is taken, in any state
// but listening (a half-closed one included): a listening socket has no
// peer, and a socket its program has closed (TIME_WAIT, or FIN_WAIT2
// after the close) is held by the kernel alone, without an inode and with
// the owner 0, root's.

// Looks through the text of a socket table in the format of /proc/net/tcp
// or /proc/net/tcp6 for the socket whose local end is `local` and whose
// remote end is `remote` (both address and port must match; an IPv4
// address matches its IPv4-mapped IPv6 form). True with that socket's owner
// in uid when found held by a process (its inode is not 0).
bool findSocketOwner(const std::string& table, const Poco::Net::SocketAddress& local,
                     const Poco::Net::SocketAddress& remote, uid_t& uid);

// What the kernel's socket-diagnostics interface says of the TCP socket
// whose local end is `local` and whose remote end is `remote`.
enum class KernelAnswer {
    Owner,     // found held by a process, owner in uid
    NoSocket,  // there is no such socket, or the kernel alone holds it
    Unanswered // the interface could not be used
};
KernelAnswer askKernelForSocketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote,
                                     uid_t& uid);

// The owner of the TCP socket whose local end is `local` and whose remote
// end is `remote`: the kernel's answer, or where the kernel cannot be asked
// its socket tables. False when no process holds such a socket (gone,
// closed by its program, only a listening socket on that port) or it
// cannot be found.
bool socketOwner(const Poco::Net::SocketAddress& local, const Poco::Net::SocketAddress& remote, uid_t& uid);

// The owner of the client's socket of an accepted connection. False when it
// cannot be found (the client has gone, the kernel cannot be asked).
bool peerOwner(const Poco::Net::StreamSocket& accepted, uid_t& uid);

} // namespace Sync
} // namespace Orvane
