#include "SettingsFileAside.h"

#include "FSAppRunner.h"
#include "RecordFile.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

std::mutex& asideListenerMutex() {
    static std::mutex mutex;
    return mutex;
}

SettingsFileSetAsideListener& asideListenerSlot() {
    static SettingsFileSetAsideListener listener;
    return listener;
}

// The paths already reported as left in place (under the listener's lock).
std::set<std::string>& pathsReportedInPlace() {
    static std::set<std::string> paths;
    return paths;
}

bool anythingAtPath(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Renames from to to unless something is at to. 0 when renamed; else the
// error, EEXIST when to is taken.
int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace rename: look first. Another
    // process would have to make the copy name in between to lose a copy.
    if (anythingAtPath(to))
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void tellAsideListener(const SettingsFileSetAside& event, bool leftInPlace) {
    SettingsFileSetAsideListener listener;
    {
        std::lock_guard<std::mutex> lock(asideListenerMutex());
        if (leftInPlace && !pathsReportedInPlace().insert(event.path).second)
            return;
        listener = asideListenerSlot();
    }
    if (listener)
        listener(event);
}

} // namespace

std::string settingsFileBadCopy(const std::string& path, int n) {
    return path + CLIENT_CONFIG_BAD_SUFFIX + (n <= 1 ? std::string() : "." + std::to_string(n));
}

SettingsFileAsideResult setAsideUnreadableSettingsFile(const std::string& path, std::string& copy) {
    if (!Data::nonRegularFileKind(path).empty()) {
        copy = path;
        tellAsideListener(SettingsFileSetAside{path, path}, true);
        return SettingsFileAsideResult::LeftInPlace;
    }
    int err = EEXIST;
    for (int n = 1; n <= kMaxSettingsFileCopies && err == EEXIST; ++n) {
        copy = settingsFileBadCopy(path, n);
        err = renameWithoutReplacing(path, copy);
    }
    if (err != 0) {
        errno = err;
        return SettingsFileAsideResult::Failed;
    }
    tellAsideListener(SettingsFileSetAside{path, copy}, false);
    return SettingsFileAsideResult::Moved;
}

void setSettingsFileSetAsideListener(SettingsFileSetAsideListener listener) {
    std::lock_guard<std::mutex> lock(asideListenerMutex());
    asideListenerSlot() = std::move(listener);
}

} // namespace Sync
} // namespace Orvane
