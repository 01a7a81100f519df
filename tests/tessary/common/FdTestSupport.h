// What the process holds of descriptors and inotify watches, read from
// /proc/self: for tests that check a watcher leaves nothing behind.
#pragma once

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace fdtest {

// The descriptors this process holds now.
inline std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            fds.insert(std::atoi(entry->d_name));
    }
    fds.erase(::dirfd(dir));
    ::closedir(dir);
    return fds;
}

// Watches the kernel holds on every inotify descriptor of this process.
inline int kernelWatchCount() {
    int count = 0;
    for (int fd : openDescriptors()) {
        char target[64] = {0};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(link.c_str(), target, sizeof(target) - 1) < 0 ||
            std::string(target) != "anon_inode:inotify")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
        std::string line;
        while (std::getline(info, line)) {
            if (line.rfind("inotify wd:", 0) == 0)
                ++count;
        }
    }
    return count;
}

// The inotify descriptors this process holds.
inline int inotifyDescriptorCount() {
    int count = 0;
    for (int fd : openDescriptors()) {
        char target[64] = {0};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(link.c_str(), target, sizeof(target) - 1) >= 0 && std::string(target) == "anon_inode:inotify")
            ++count;
    }
    return count;
}

} // namespace fdtest
