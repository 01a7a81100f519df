// A small disk for a test that fills one: a tmpfs of a given size mounted on
// a folder of the test (mounting needs root). A test skips, naming why, when
// the disk cannot be mounted. The size can change while it is mounted (to
// give space back); the disk goes, with what it holds, when the object does,
// and with the test program's mount namespace when the program is killed
// first (MountNamespace.h).
#pragma once

#include "common/MountNamespace.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mount.h>

namespace smalldisk {

class SmallDisk {
public:
    // Mounts a tmpfs of size (as mount takes it: "4m", "64k") on folder, an
    // existing folder, hiding what it holds.
    SmallDisk(const std::string& folder, const std::string& size) : m_folder(folder) {
        m_unavailable = mountns::privateMountsUnavailable();
        const std::string options = "size=" + size + ",mode=0755";
        if (m_unavailable.empty() &&
            ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            m_unavailable = "cannot mount a small disk on " + folder + ": " + std::strerror(errno);
    }
    ~SmallDisk() {
        if (m_unavailable.empty())
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why the disk is not there ("" when it is).
    const std::string& unavailable() const { return m_unavailable; }
    // Gives the disk another size; false when that failed.
    bool resize(const std::string& size) {
        return ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                       ("size=" + size + ",mode=0755").c_str()) == 0;
    }

private:
    std::string m_folder;
    std::string m_unavailable;
};

} // namespace smalldisk
