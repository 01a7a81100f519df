// A local file's state: what tells a change of the file since it was last
// seen, whatever a program did to its times.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

// What a local file is at one moment, as far as telling a change goes: its
// size, its modification time and its change time (UTC time values to the
// microsecond) and its inode number. A program can put the modification
// time back (touch -r, cp -p) but not the change time, which every write,
// rename into place and time change moves on; a file replaced by another
// of the same name has another inode. 0 in a field means not known.
struct FSFileState {
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::int64_t inode = 0;
};
// The state stat(2) gave.
FSFileState fileStateOfStat(const struct stat& st);
// The state of the file at path, links followed; false (state untouched)
// when it cannot be read.
bool fileStateOf(const std::string& path, FSFileState& state);
// Whether two states are the same in every field.
bool sameFileState(const FSFileState& a, const FSFileState& b);

} // namespace Sync
} // namespace Orvane
