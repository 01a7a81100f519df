// A network disk for a test: a folder of the test (the share, as the file
// server's own disk holds it) served by an SFTP server on a free port of
// 127.0.0.1 and mounted through sshfs on another folder of the test
// (mounting needs root; the mount is made in the test program's private
// mount namespace, MountNamespace.h).
//
// The SFTP server is the system's sftp-server program, run by the test for
// the one connection sshfs makes (sshfs -o directport: TCP straight to the
// server, without ssh's login). Both run as children of the test and get
// SIGKILL when the thread that started them ends, so a killed test program
// leaves neither behind.
//
// What a network disk does that a local one does not:
//   - each mount numbers files and folders afresh (sshfs gives FUSE's own
//     node numbers, not the share's inodes), so a remount shows every file
//     under a new inode number;
//   - what is changed in the share's own folder (another machine) is not
//     reported to inotify on the mount;
//   - the connection can be lost (cutConnection(): the server ends; the
//     mount then answers "Transport endpoint is not connected" or an I/O
//     error until it is unmounted).
// A test skips, naming why, where the disk cannot be made (unavailable()
// not empty): not root, no sshfs or no sftp-server.
#pragma once

#include "common/EventLimit.h"
#include "common/LoopDisk.h"
#include "common/MountNamespace.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sshfsdisk {

// Where Debian keeps the SFTP server program of its ssh server.
inline const char* sftpServerPath() { return "/usr/lib/openssh/sftp-server"; }

class SshfsDisk {
public:
    // Mounts share (an existing folder, absolute) on folder (an existing
    // empty folder, absolute, without a trailing "/"). options are extra
    // sshfs "-o" options (e.g. "cache=no", "reconnect").
    SshfsDisk(const std::string& share, const std::string& folder, std::vector<std::string> options = {})
        : m_share(share), m_folder(folder), m_options(std::move(options)) {
        m_unavailable = mountns::privateMountsUnavailable();
        if (!m_unavailable.empty())
            return;
        if (::access(sftpServerPath(), X_OK) != 0) {
            m_unavailable = std::string("no SFTP server program at ") + sftpServerPath() + " (is openssh-server installed?)";
            return;
        }
        m_unavailable = mountDisk();
    }

    ~SshfsDisk() {
        if (m_unavailable.empty())
            unmount();
        endChild(m_server, SIGKILL);
    }
    SshfsDisk(const SshfsDisk&) = delete;
    SshfsDisk& operator=(const SshfsDisk&) = delete;

    // Why the disk is not there ("" when it is).
    const std::string& unavailable() const { return m_unavailable; }
    const std::string& folder() const { return m_folder; }
    const std::string& share() const { return m_share; }
    bool mounted() const { return loopdisk::detail::isMountPoint(m_folder); }

    // The disk goes: unmounted lazily (as a lost share leaves open files
    // failing), sshfs and the server ended. The folder below shows again.
    bool unmount() {
        bool ok = true;
        if (loopdisk::detail::isMountPoint(m_folder))
            ok = ::umount2(m_folder.c_str(), MNT_DETACH) == 0;
        endChild(m_sshfs, SIGTERM);
        endChild(m_server, SIGKILL);
        return ok;
    }

    // The share mounted again on the folder (a new connection; every file
    // gets a new number).
    bool mount() {
        if (loopdisk::detail::isMountPoint(m_folder))
            return false;
        return mountDisk().empty();
    }

    // The connection is lost: the server ends at once. sshfs then fails
    // every request; the folder stays a mount point until unmount().
    bool cutConnection() {
        if (m_server <= 0)
            return false;
        endChild(m_server, SIGKILL);
        return true;
    }

private:
    static void quietChild() {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
    }

    std::string mountDisk() {
        // A listening socket on a free port of the loopback address.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return std::string("cannot make a socket: ") + std::strerror(errno);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const std::string why = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
            ::close(listener);
            return why;
        }
        const std::string port = std::to_string(ntohs(address.sin_port));

        std::vector<std::string> argv = {"sshfs", "-f", "-o", "directport=" + port};
        for (const std::string& option : m_options) {
            argv.push_back("-o");
            argv.push_back(option);
        }
        argv.push_back("127.0.0.1:" + m_share);
        argv.push_back(m_folder);
        const pid_t parent = ::getpid();
        const pid_t sshfs = ::fork();
        if (sshfs < 0) {
            ::close(listener);
            return std::string("cannot start sshfs: ") + std::strerror(errno);
        }
        if (sshfs == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            quietChild();
            std::vector<char*> args;
            for (std::string& arg : argv)
                args.push_back(&arg[0]);
            args.push_back(nullptr);
            ::execvp("sshfs", args.data());
            ::_exit(127);
        }
        m_sshfs = sshfs;

        // The one connection sshfs makes, served by an SFTP server whose
        // standard input and output are the connection.
        pollfd waiting{listener, POLLIN, 0};
        const int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(EVENT_LIMIT).count());
        int connection = -1;
        if (::poll(&waiting, 1, waitMs) == 1)
            connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        if (connection < 0) {
            endChild(m_sshfs, SIGKILL);
            return "sshfs did not connect to the SFTP server (is sshfs installed?)";
        }
        const pid_t server = ::fork();
        if (server < 0) {
            ::close(connection);
            endChild(m_sshfs, SIGKILL);
            return std::string("cannot start the SFTP server: ") + std::strerror(errno);
        }
        if (server == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            quietChild();
            ::dup2(connection, 0);
            ::dup2(connection, 1);
            ::execl(sftpServerPath(), sftpServerPath(), "-d", m_share.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(connection);
        m_server = server;

        const auto end = std::chrono::steady_clock::now() + EVENT_LIMIT;
        while (!loopdisk::detail::isMountPoint(m_folder)) {
            int status = 0;
            if (::waitpid(m_sshfs, &status, WNOHANG) == m_sshfs) {
                m_sshfs = -1;
                endChild(m_server, SIGKILL);
                return "sshfs ended before it mounted " + m_folder;
            }
            if (std::chrono::steady_clock::now() > end) {
                endChild(m_sshfs, SIGKILL);
                endChild(m_server, SIGKILL);
                return "sshfs did not mount " + m_folder;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string();
    }

    static void endChild(pid_t& pid, int signal) {
        if (pid <= 0)
            return;
        ::kill(pid, signal);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }

    std::string m_share;
    std::string m_folder;
    std::vector<std::string> m_options;
    pid_t m_sshfs = -1;
    pid_t m_server = -1;
    std::string m_unavailable;
};

} // namespace sshfsdisk
