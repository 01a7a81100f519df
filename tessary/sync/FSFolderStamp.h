// What a folder's own metadata says at one moment, to tell whether its list
// of names may have changed since: making, removing or renaming an entry in
// it (a move into it or out of it included) moves its modification and
// change times on, and making or moving away a folder in it changes its
// link count. The walk takes each folder's stamp when it lists the folder;
// a folder whose stamp differs afterwards (or that is gone or replaced) was
// changed while the walk went on, and the walk's picture of the tree may
// hold an item twice or not at all.
#pragma once

#include <string>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

struct FolderStamp {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    struct timespec modified {};
    struct timespec changed {};

    // The stamp of a stat result.
    static FolderStamp of(const struct stat& st);
    // The stamp of the folder at path now (links followed, as a listing
    // does); not known when it cannot be examined.
    static FolderStamp at(const std::string& path);

    bool operator==(const FolderStamp& other) const;
    bool operator!=(const FolderStamp& other) const { return !(*this == other); }
};

} // namespace Sync
} // namespace Orvane
