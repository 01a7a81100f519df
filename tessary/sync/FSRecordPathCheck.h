// The check every server record passes before any local path is made from
// it: the record's local path must stay below the sync folder (and so below
// the staging folder that mirrors it), its name must be one path component
// and the last one of a file's local path, and its server path must be its
// parent's path followed by that name. A
// record that fails is never downloaded, written or removed for.
#pragma once

#include "FSSyncRecord.h"

#include <string>

namespace Orvane {
namespace Sync {

// A path relative to a root: not empty, no leading "/", and no component
// that is empty, "." or ".."; no NUL anywhere.
bool isSafeRelativePath(const std::string& path);

// root alone for an empty relative path, else root + "/" + relative; empty
// when the relative path is neither empty nor safe.
std::string joinChecked(const std::string& root, const std::string& relative);

// Whether the record's name and paths are safe to act on (see above). A
// record flagged "SKIP" with no local place passes once its name is one
// component. reason says what failed.
bool checkRecordPaths(const FSSyncRecord& record, std::string& reason);

} // namespace Sync
} // namespace Orvane
