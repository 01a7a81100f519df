// The mounts of a test program end with its process. A test that mounts (a
// small disk, a bind mount) and is ended by a time limit or a kill never
// unmounts; in the system's own mount namespace its mount would stay and
// keep its temporary folder from being removed. So every test program that
// includes this header moves, as it starts and before it has made a thread
// (unshare moves only the calling thread), into a mount namespace of its
// own whose mounts do not propagate back: the kernel removes the namespace,
// with every mount made in it, when the process and its children have
// ended, however they ended. Mounting needs root: where the namespace cannot
// be made (an ordinary user) the tests that mount skip, as they do when the
// mount itself is refused.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/mount.h>

namespace mountns {

// Moves the calling thread into a new mount namespace and makes every mount
// in it private, so that mounts made afterwards are seen neither by the
// namespace it came from nor by any other. "" when done, else why not. A
// namespace made but left with shared mounts is no use: what is mounted in
// it would show in the system's namespace too.
inline std::string enterPrivateMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("cannot make a mount namespace of the test program's own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts of the test program's namespace private: ") + std::strerror(errno);
    return std::string();
}

// Whether this process mounts in a private namespace of its own: "" when
// it does, else why not (a test then mounts nothing and skips).
inline const std::string& privateMountsUnavailable() {
    static const std::string why = enterPrivateMountNamespace();
    return why;
}

namespace detail {
// Made while the program's objects are initialised, before main and before
// any thread exists.
inline const std::string& enteredAtStart = privateMountsUnavailable();
} // namespace detail

} // namespace mountns
