// Which file a conflict request or a logged conflict is about: activity
// rows hold a full path or a path relative to the sync folder, and a
// request from outside (engine event 19) may name any path at all.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// The path under which a logged path exists on disk: the path itself when
// something exists there, else the sync folder + "/" + path when something
// exists there, else the path unchanged.
std::string getRealPath(const std::string& path, const std::string& syncFolder);

// Whether a conflict request's path is the sync folder or lies below it,
// both made canonical (".", "..", repeated "/" and links of existing
// folders resolved), so that no request can make the conflict dialog
// delete or move files elsewhere. A relative path is taken below the sync
// folder. On true, path receives the path to act on: the request's path,
// or the sync folder joined with it when it was relative.
bool conflictPathInSyncFolder(const std::string& requested, const std::string& syncFolder, std::string& path);

} // namespace Sync
} // namespace Orvane
