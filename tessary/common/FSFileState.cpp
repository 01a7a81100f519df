/*
 * Turns stat results into snapshots that can be compared, so that a change shows as a difference
 * in at least one field.
 */
#include "FSFileState.h"

#include "FSUtil.h"

namespace Orvane {
namespace Sync {

FSFileState fileStateOfStat(const struct stat& st) {
    FSFileState state;
    state.size = static_cast<std::int64_t>(st.st_size);
    // Nanoseconds are cut to whole microseconds, counted in 100 ns units: 1999 ns adds 10, so
    // times within one microsecond compare equal.
    state.modified = exactModifiedUtc(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    state.changed = exactModifiedUtc(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    state.inode = static_cast<std::int64_t>(st.st_ino);
    return state;
}

bool fileStateOf(const std::string& path, FSFileState& state) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    state = fileStateOfStat(st);
    return true;
}

bool sameFileState(const FSFileState& a, const FSFileState& b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.inode == b.inode;
}

} // namespace Sync
} // namespace Orvane
