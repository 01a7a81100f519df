// The one way the sync worker removes something local: a file, a symbolic
// link (the link itself, never what it points at) or a folder with all it
// holds, and only below one of the given roots (the sync folder and the
// staging folder).
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// Whether path lies strictly below one of the roots, judged on the text of
// both: absolute, no empty, "." or ".." component after the root.
bool isBelowRoots(const std::string& path, const std::vector<std::string>& roots);

// Removes the item at path when isBelowRoots; links met anywhere in a folder
// are removed without being followed. True when nothing is left at path (a
// missing path included); false when refused or the removal failed.
bool removeLocalItem(const std::string& path, const std::vector<std::string>& roots);

} // namespace Sync
} // namespace Orvane
