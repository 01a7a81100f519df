/*
 * Matches inode numbers between two views that the kernel gives under /proc: the socket tables
 * tell which inodes listen on a port, and the links in a process's fd folder tell which inodes
 * that process holds. What is in both is the process's own listeners, and asking this for each
 * process in turn names the holders of a port. A caller takes the set of inodes while a process
 * runs and passes it back later to learn whether those same sockets still listen. Nothing is
 * cached, so an answer is a picture of the moment of the call.
 */
#include "ListeningSockets.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace programtest {

namespace {

// The inodes of the sockets in the LISTEN state on port, from the kernel's
// tables of IPv4 and IPv6 sockets.
std::set<unsigned long> listeningOn(int port) {
    std::set<unsigned long> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            // The inode is the tenth column, so the ones before it must be read to reach it; a row
            // that breaks off earlier is skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            const std::string::size_type colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos ||
                std::strtol(local.c_str() + colon + 1, nullptr, 16) != port)
                continue;
            inodes.insert(inode);
        }
    }
    return inodes;
}

} // namespace

std::set<unsigned long> listeningSocketsOf(pid_t pid, int port) {
    const std::set<unsigned long> listening = listeningOn(port);
    std::set<unsigned long> held;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return held;
    while (const struct dirent* entry = ::readdir(dir)) {
        char target[128];
        const ssize_t n = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        // readlink() writes no terminating null, so the length it returns bounds the string.
        const std::string link(target, static_cast<std::size_t>(n));
        if (link.compare(0, 8, "socket:[") != 0)
            continue;
        // "socket:[" has 8 characters, and the number ends at the closing bracket: "socket:[4321]"
        // gives 4321.
        const unsigned long inode = std::strtoul(link.c_str() + 8, nullptr, 10);
        if (listening.count(inode) != 0)
            held.insert(inode);
    }
    ::closedir(dir);
    return held;
}

std::string listenersOf(int port) {
    const std::set<unsigned long> listening = listeningOn(port);
    std::string out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return out;
    while (const struct dirent* entry = ::readdir(proc)) {
        // Names that don't start with a number, such as "self", give 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || listeningSocketsOf(pid, port).empty())
            continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        out += (out.empty() ? "" : ", ") + std::to_string(pid) + " (" + name + ")";
    }
    ::closedir(proc);
    return out.empty() ? std::string("none") : out;
}

bool anyStillListening(const std::set<unsigned long>& sockets, int port) {
    for (const unsigned long inode : listeningOn(port)) {
        if (sockets.count(inode) != 0)
            return true;
    }
    return false;
}

} // namespace programtest
