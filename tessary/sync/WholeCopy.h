// A fetched file copied into the sync folder whole or not at all.
//
// A copy that reads until the source gives no more bytes takes a source
// that ends early (a short read on a failing network or FUSE disk, a staged
// file whose writes were lost) for a whole one, and the cut copy would then
// be renamed into place. Here the length is known beforehand: a source that
// ends before it, or goes on after it, is a fault, never an end of file; the
// copy is flushed to its disk and read back, and its bytes must have the
// checksum expected. A fault names the file and the disk (the mount point)
// the read or write failed on.
#pragma once

#include <cstdint>
#include <string>

namespace Orvane {
namespace Sync {

struct CopyFault {
    std::string path;   // the file the read or write failed on ("" when none did)
    std::string disk;   // the mount point of the disk that holds it
    std::string what;   // what went wrong, e.g. "cannot read ...: Input/output error"
    int error = 0;      // errno of a failed call, 0 for a short or wrong copy
    bool failed() const { return !path.empty(); }
};

// The mount point of the disk that holds path (an absolute path), from the
// mount table (/proc/self/mountinfo): it is read there even when the disk
// no longer answers. "/" when none is longer.
std::string mountPointOf(const std::string& path);

// Copies exactly size bytes of from into the new file to (made with from's
// permission bits less the creation mask; an older file of that name is
// replaced), flushes it to its disk and reads it back. expectedSum is the
// content checksum the bytes must have (Util::getFileContentSum's form);
// empty: the checksum of the bytes read from `from` is taken. True when the
// copy holds those bytes, with their checksum in sum; otherwise false with
// fault set, and the partial copy is the caller's to remove.
bool copyWhole(const std::string& from, const std::string& to, std::int64_t size, const std::string& expectedSum,
               std::string& sum, CopyFault& fault);

} // namespace Sync
} // namespace Orvane
