// Names of conflict copies: a server version kept beside a local file that
// also changed is named after the file, a marker and a time stamp, so that
// the user, the conflict reminder and the resolution can find it.
#pragma once

#include <Poco/Timestamp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

const std::string CONFLICT_MARKER = "(Conflict_";
const std::string CONFLICT_MARKER_READONLY = "(Conflict_Read-Only_";

// A file name's base (up to, not including, its last ".") and extension
// (after it; empty without a "."). "notes." has base "notes" and no
// extension; ".profile" an empty base and extension "profile".
void splitConflictName(const std::string& fileName, std::string& base, std::string& extension);

// The record's time (UTC, 100-ns units since 1582-10-15) as local time text
// "%Y-%m-%d %H-%M-%S", shifted by the offset from UTC in effect at now.
std::string conflictStamp(std::int64_t modified, const Poco::Timestamp& now);

// The longest file name, in bytes, that the local file systems store.
const std::size_t MAX_NAME_BYTES = 255;

// The base and extension that the conflict copies of a file are named
// with: those of splitConflictName, unless a copy's longest name (the
// read-only marker, a stamp, a number up to "-100", ")" and the extension)
// would not fit in MAX_NAME_BYTES. The base is then cut, by whole UTF-8
// characters, to the length that fits, so that every copy of the file can
// be made and is found again under one base; where even an empty base does
// not leave room for the extension, the whole name, cut so, is the base and
// the extension is empty. Every test for a file's copies starts from these.
void conflictNameParts(const std::string& fileName, std::string& base, std::string& extension);

// base + marker + stamp + ")" and, when there is one, "." + extension, with
// the base and extension of conflictNameParts.
std::string conflictCopyName(const std::string& fileName, const std::string& marker, const std::string& stamp);

// Whether a folder entry is a conflict copy of a file with this extension:
// its name (normal form C) begins with one of the prefixes and the rest of
// the name after that prefix has the given extension (the text after its
// last ".", empty without one). The extension is read after the prefix so
// that a base which holds or ends in "." ("dot.ends." has the base
// "dot.ends") does not count as part of it.
bool isConflictCopyOf(const std::string& entry, const std::vector<std::string>& prefixes,
                      const std::string& extension);

// A conflict copy as the engine wrote it: its name in the folder, and its
// state right after the write: size, modification time and change time
// (nanoseconds since 1970) and inode number. A copy is the engine's to
// replace only while its state is still all of that; once anybody wrote,
// replaced or touched it, it is not. A mark read from the older text form
// has no change time and inode (complete false): its copy is never taken
// for the engine's.
struct ConflictCopyMark {
    std::string name;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;
    bool complete = false;
};

// The sync database's CONFIG section of the marks: one row per file, named
// by the file's local path.
const std::string CONFLICT_COPIES_SECTION = "conflictcopies";

// The marks of one file's copies as stored text, one line each:
// "c size modified changed inode name" (the older form "size modified name"
// still reads, as an incomplete mark; only complete marks are written). A
// name holding a line break is not kept (its copy then counts as the
// user's). Lines that do not read are passed over.
std::string formatConflictCopyMarks(const std::vector<ConflictCopyMark>& marks);
std::vector<ConflictCopyMark> parseConflictCopyMarks(const std::string& text);

} // namespace Sync
} // namespace Orvane
