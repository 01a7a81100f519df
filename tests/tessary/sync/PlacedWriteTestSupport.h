// A write in the moment right after a fetched file is renamed into its
// place, before the worker looks at the placed file: a worker whose hook
// that runs right after the rename a test sets, on the local pass fixture,
// and the write itself (the same inode, its time put back).
#pragma once

#include "LocalPassTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace placedwrite {

class PlacedHookWorker : public sendtest::SendWorker {
public:
    using SendWorker::SendWorker;
    using FSWorker::m_placedRenameHook;
};

class WriteAfterPlacingFixture : public sendtest::LocalPassFixture {
protected:
    std::unique_ptr<PlacedHookWorker> makeHooked() { return makeSender<PlacedHookWorker>(); }

    // Writes text over the file in place (same inode) and puts its
    // modification time back to what it was.
    static void writeKeepingTime(const std::string& path, const std::string& text) {
        struct stat before;
        ASSERT_EQ(0, ::stat(path.c_str(), &before)) << path;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(static_cast<ssize_t>(text.size()), ::pwrite(fd, text.data(), text.size(), 0));
        ::close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
    }
};

} // namespace placedwrite
