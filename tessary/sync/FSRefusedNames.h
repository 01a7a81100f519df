// Server names that never become names on this disk. The scan's character
// rule (FSSkipRules::refusedNameCharacters) is the one rule for every route
// that turns a server name into a local path: the sync, the web edit and the
// file browser's downloads. A path is refused when any of its names is.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// The first "/"-separated name of path that the character rule refuses;
// empty when it refuses none (an empty name is never refused by it).
std::string refusedComponent(const std::string& path);

// Whether the web edit of the server file remotePath is refused because a
// name on its path is refused by the character rule. When it is, a warning
// goes to the log "Sync" and an error notice to the front end, each naming
// the path and the name escaped (Util::escapeControls); the caller then
// downloads nothing and opens nothing.
bool refuseWebEditOfRefusedName(const std::string& remotePath);

} // namespace Sync
} // namespace Orvane
