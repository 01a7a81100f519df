// Names of conflict copies: a server version kept beside a local file that
// also changed is named after the file, a marker and a time stamp, so that
// the user, the conflict reminder and the resolution can find it.
#pragma once

#include <Poco/Timestamp.h>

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

// base + marker + stamp + ")" and, when there is one, "." + extension.
std::string conflictCopyName(const std::string& fileName, const std::string& marker, const std::string& stamp);

// Whether a folder entry is a conflict copy of a file with this extension:
// its name (normal form C) begins with one of the prefixes and its
// extension equals the given one.
bool isConflictCopyOf(const std::string& entry, const std::vector<std::string>& prefixes,
                      const std::string& extension);

// A conflict copy as the engine wrote it: its name in the folder, and its
// size and modification time (nanoseconds since 1970) right after the
// write. A copy is the engine's to replace only while it still has both;
// once the user changed it, it is the user's.
struct ConflictCopyMark {
    std::string name;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
};

// The sync database's CONFIG section of the marks: one row per file, named
// by the file's local path.
const std::string CONFLICT_COPIES_SECTION = "conflictcopies";

// The marks of one file's copies as stored text, one "size time name" line
// each; a name holding a line break is not kept (its copy then counts as
// the user's). Lines that do not read are passed over.
std::string formatConflictCopyMarks(const std::vector<ConflictCopyMark>& marks);
std::vector<ConflictCopyMark> parseConflictCopyMarks(const std::string& text);

} // namespace Sync
} // namespace Orvane
