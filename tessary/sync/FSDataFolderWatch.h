// Whether the data folder (the sync database, its lock, the staging folder)
// is still the one the sync opened. Its disk can go while the sync runs: a
// USB disk pulled or unmounted, a FUSE daemon ended. The open database then
// answers nothing but errors (or, unmounted lazily, writes to a file no
// longer at its name), and what the sync would write by name (the staging
// folder, the journal) would land in the empty folder below the mount.
//
// The watch keeps the database file open and compares it with the file at
// its name: the same file (device and inode) is the folder the sync opened.
// A file that cannot be looked at, or another file or none at its name,
// means the folder went. It is back once a regular file stands at the name
// again; the sync then opens it anew (noteOpened).
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

class FSDataFolderWatch {
public:
    // databaseFile: the sync database's file in the data folder.
    explicit FSDataFolderWatch(std::string databaseFile);
    ~FSDataFolderWatch();
    FSDataFolderWatch(const FSDataFolderWatch&) = delete;
    FSDataFolderWatch& operator=(const FSDataFolderWatch&) = delete;

    // The file at the name is the one the database has open from now on.
    void noteOpened();
    // Whether the watch holds the file noted (false: none could be opened).
    bool watching() const { return m_fd >= 0; }
    // Whether the file noted is still the one at its name.
    bool same() const;
    // Whether a regular file stands at the name (the folder is back).
    bool fileThere() const;

private:
    std::string m_file;
    int m_fd = -1;
};

} // namespace Sync
} // namespace Orvane
