// The listening TCP sockets of a process, told apart from any other socket
// that listens on the same port later: once a program has ended, its port
// may be taken by any other process on the machine (a test server that
// asked for a free port), which says nothing of the program's own socket.
#pragma once

#include <set>
#include <string>

#include <sys/types.h>

namespace programtest {

// The inodes of the sockets listening on the loopback or any address at
// port that the process pid holds open (none when it holds none, or has
// ended).
std::set<unsigned long> listeningSocketsOf(pid_t pid, int port);

// Whether one of these sockets still listens on port (held open by any
// process: the program, or a child that inherited it).
bool anyStillListening(const std::set<unsigned long>& sockets, int port);

// The processes that hold a socket listening on port, as "pid (name)" each
// (for a failure's message).
std::string listenersOf(int port);

} // namespace programtest
