// A disk of another file system for a test: an image file in the test's
// temporary folder, attached to a free loop device and mounted on a folder
// of the test (mounting needs root; every mount is made in the test
// program's private mount namespace, MountNamespace.h).
//
//   exFAT  through FUSE (the exfat-fuse daemon, run as a child of the test
//          in the foreground): folds letter case, keeps no permissions or
//          links, refuses names with : ? " and the like.
//   btrfs  through the kernel, a second disk beside the machine's own.
//
// The loop device is attached with auto-clear: it is released when its last
// user closes it (the unmount, or the end of the daemon), so neither a test
// that ends early nor a killed test program leaves a device behind. The
// FUSE daemon gets SIGKILL when the thread that started it ends, so a killed
// test program leaves no daemon either. A test skips, naming why, where the
// disk cannot be made (unavailable() not empty).
//
// The disk can be taken away and brought back while a test runs: unmount()
// and mount() (the same file system, with what it held), remount(readOnly),
// and killDaemon() (exFAT: the folder then answers "Transport endpoint is
// not connected" until it is unmounted).
#pragma once

#include "common/EventLimit.h"
#include "common/MountNamespace.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace loopdisk {

enum class Kind { Exfat, Btrfs };

namespace detail {

// Runs a program (searched in PATH) with its output thrown away; its exit
// status, or -1 when it could not be run.
inline int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path as /proc/self/mountinfo writes it back to itself: blanks, tabs,
// new lines and backslashes come as three octal digits after a backslash.
inline std::string unescapeMountPath(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3 &&
            field[i + 1] >= '0' && field[i + 1] <= '7' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// Whether folder is a mount point of this process's namespace.
inline bool isMountPoint(const std::string& folder) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        fields >> id >> parent >> dev >> root >> point;
        if (unescapeMountPath(point) == folder)
            return true;
    }
    return false;
}

} // namespace detail

class LoopDisk {
public:
    // Makes an image of sizeBytes at image (sparse), formats it with kind and
    // mounts it on folder (an existing folder; the exFAT daemon takes only an
    // empty one). folder must be an
    // absolute path without a trailing "/" as /proc/self/mountinfo spells it.
    LoopDisk(const std::string& image, const std::string& folder, Kind kind,
             std::uint64_t sizeBytes = 128ull << 20)
        : m_image(image), m_folder(folder), m_kind(kind) {
        m_unavailable = mountns::privateMountsUnavailable();
        if (!m_unavailable.empty())
            return;
        const std::string mkfs = kind == Kind::Exfat ? "mkfs.exfat" : "mkfs.btrfs";
        const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(sizeBytes)) != 0) {
            m_unavailable = "cannot make the disk image " + image + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::close(fd);
        const std::vector<std::string> format = kind == Kind::Exfat
            ? std::vector<std::string>{mkfs, image}
            : std::vector<std::string>{mkfs, "-q", "-f", image};
        if (detail::run(format) != 0) {
            m_unavailable = mkfs + " could not format " + image + " (is it installed?)";
            return;
        }
        m_unavailable = mountDisk(false);
    }

    ~LoopDisk() {
        if (m_unavailable.empty())
            unmount();
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    // Why the disk is not there ("" when it is).
    const std::string& unavailable() const { return m_unavailable; }
    const std::string& folder() const { return m_folder; }
    bool mounted() const { return detail::isMountPoint(m_folder); }

    // The disk goes: unmounted (lazily, as a pulled disk leaves open files
    // failing) and, for exFAT, its daemon ended. The folder below shows again.
    bool unmount() {
        bool ok = true;
        if (detail::isMountPoint(m_folder))
            ok = ::umount2(m_folder.c_str(), MNT_DETACH) == 0;
        endDaemon(SIGTERM);
        return ok;
    }

    // The same disk, with what it holds, mounted again on the folder.
    bool mount(bool readOnly = false) {
        if (detail::isMountPoint(m_folder))
            return false;
        return mountDisk(readOnly).empty();
    }

    // Mounted again read-only (true) or writable (false), as a disk with
    // errors is remounted.
    bool remount(bool readOnly) {
        if (m_kind == Kind::Btrfs)
            return ::mount(nullptr, m_folder.c_str(), nullptr,
                           MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
        // A FUSE file system's daemon decides what it writes: mount it anew.
        if (!unmount())
            return false;
        return mount(readOnly);
    }

    // exFAT: the daemon is killed; the folder stays a mount point that
    // answers ENOTCONN ("Transport endpoint is not connected").
    bool killDaemon() {
        if (m_daemon <= 0)
            return false;
        endDaemon(SIGKILL);
        return true;
    }

private:
    // Attaches the image to a free loop device with auto-clear; the device's
    // path, and its descriptor in fd (kept open until the mount holds it).
    std::string attach(int& fd) {
        fd = -1;
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return std::string();
        const int image = ::open(m_image.c_str(), O_RDWR | O_CLOEXEC);
        std::string device;
        for (int tries = 0; tries < 20 && image >= 0 && fd < 0; ++tries) {
            const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0)
                break;
            device = "/dev/loop" + std::to_string(n);
            const int dev = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            if (dev < 0)
                continue;
            if (::ioctl(dev, LOOP_SET_FD, image) != 0) { // taken meanwhile: another
                ::close(dev);
                continue;
            }
            loop_info64 info;
            std::memset(&info, 0, sizeof info);
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            std::snprintf(reinterpret_cast<char*>(info.lo_file_name), LO_NAME_SIZE, "%s", m_image.c_str());
            ::ioctl(dev, LOOP_SET_STATUS64, &info);
            fd = dev;
        }
        if (image >= 0)
            ::close(image);
        ::close(control);
        return fd >= 0 ? device : std::string();
    }

    std::string mountDisk(bool readOnly) {
        int fd = -1;
        const std::string device = attach(fd);
        if (device.empty())
            return "no free loop device for " + m_image + ": " + std::strerror(errno);
        std::string why;
        if (m_kind == Kind::Btrfs) {
            if (::mount(device.c_str(), m_folder.c_str(), "btrfs", readOnly ? MS_RDONLY : 0, nullptr) != 0)
                why = "cannot mount a btrfs disk on " + m_folder + ": " + std::strerror(errno);
        } else {
            why = startDaemon(device, readOnly);
        }
        ::close(fd); // the mount (or the daemon) holds the device from here on
        return why;
    }

    std::string startDaemon(const std::string& device, bool readOnly) {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0)
            return std::string("cannot start the exFAT daemon: ") + std::strerror(errno);
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            // -d keeps the daemon in the foreground, a child of the test.
            if (readOnly)
                ::execlp("mount.exfat-fuse", "mount.exfat-fuse", "-d", "-o", "ro", device.c_str(),
                         m_folder.c_str(), static_cast<char*>(nullptr));
            else
                ::execlp("mount.exfat-fuse", "mount.exfat-fuse", "-d", device.c_str(), m_folder.c_str(),
                         static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_daemon = pid;
        const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (!detail::isMountPoint(m_folder)) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                m_daemon = -1;
                return "the exFAT daemon ended before it mounted " + m_folder + " (is exfat-fuse installed?)";
            }
            if (std::chrono::steady_clock::now() > end) {
                endDaemon(SIGKILL);
                return "the exFAT daemon did not mount " + m_folder;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string();
    }

    void endDaemon(int signal) {
        if (m_daemon <= 0)
            return;
        ::kill(m_daemon, signal);
        int status = 0;
        while (::waitpid(m_daemon, &status, 0) < 0 && errno == EINTR) {
        }
        m_daemon = -1;
    }

    std::string m_image;
    std::string m_folder;
    Kind m_kind;
    pid_t m_daemon = -1;
    std::string m_unavailable;
};

} // namespace loopdisk
