// Who is at the other end of a loopback connection. The loopback server
// serves only the user who runs the program: on Linux the kernel's socket
// tables (/proc/net/tcp and /proc/net/tcp6) name the owner of every TCP
// socket, and the client's socket of a connection is the entry whose local
// end is the connection's peer and whose remote end is our side of it.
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

// Looks through the text of a socket table in the format of /proc/net/tcp
// or /proc/net/tcp6 for the socket whose local end is `local` and whose
// remote end is `remote` (both address and port must match; an IPv4
// address matches its IPv4-mapped IPv6 form). True with that socket's owner
// in uid when found; a socket in TIME_WAIT has no owner any more and is
// not taken.
bool findSocketOwner(const std::string& table, const Poco::Net::SocketAddress& local,
                     const Poco::Net::SocketAddress& remote, uid_t& uid);

// The owner of the client's socket of an accepted connection, from
// /proc/net/tcp and then /proc/net/tcp6. False when it cannot be found
// (the client has gone, the tables cannot be read).
bool peerOwner(const Poco::Net::StreamSocket& accepted, uid_t& uid);

} // namespace Sync
} // namespace Orvane
