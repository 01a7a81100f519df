/*
 * Builds folder stamps from stat data and compares them field by field, with times down to the
 * nanosecond.
 */
#include "FSFolderStamp.h"

namespace Orvane {
namespace Sync {

FolderStamp FolderStamp::of(const struct stat& st) {
    FolderStamp stamp;
    stamp.known = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.links = st.st_nlink;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

FolderStamp FolderStamp::at(const std::string& path) {
    struct stat st;
    // A path that now names a file gives the unknown stamp too, which differs from a stamp made by
    // of.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FolderStamp();
    return of(st);
}

// Two unknown stamps are equal, since their fields all hold the defaults.
bool FolderStamp::operator==(const FolderStamp& other) const {
    return known == other.known && device == other.device && inode == other.inode && links == other.links &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

} // namespace Sync
} // namespace Orvane
