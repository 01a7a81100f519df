// The properties window's rules that need no window: the picture for an
// item's extension, the folder, name and parent of a server path, the line
// of the version history, and the local name a downloaded version is saved
// under.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// The large picture of the details page for the item's "ext" and "type"
// (exact, case-sensitive comparison); "" keeps the page's default picture
// (an empty extension on anything but a folder).
std::string propertiesIconForExtension(const std::string& ext, const std::string& type);

// The server path up to, not including, its last "/" or "\\"; the whole
// path when it has neither.
std::string itemFolderPath(const std::string& serverPath);

// The last component of the server path ("/" or "\\" separated).
std::string itemName(const std::string& serverPath);

// The name row of the details page: a folder shows its server path, a file
// its name (the header under the picture shows the name of either); either shown escaped as a whole when it
// holds a control, layout or invisible format character (as the file list
// shows names), so that it can neither break the line nor read as another
// name. The window still acts on the real path.
std::string propertiesShownName(const std::string& serverPath, const std::string& name, bool folder);

// The folder whose listing gives a folder's date: the path up to its last
// separator, only when there is one and it is not the first character (a
// folder right below the root has no parent listing). False when none.
bool parentListingFolder(const std::string& serverPath, std::string& parent);

// The history line of one version: who made it and when. createdOn is the
// server's "createdon" ("year-month-day time"); profile is the signed-in
// user's profile name.
std::string versionHistoryLine(const std::string& createdBy, const std::string& createdOn,
                               const std::string& profile);

// The name a downloaded version gets inside the chosen folder: the part of
// the version's "filename" after its last "/"; when that is empty, "." or
// ".." or holds a NUL byte, the item's own name (checked the same way).
// "" when neither gives a usable name.
std::string versionLocalName(const std::string& versionFileName, const std::string& itemName);

} // namespace Sync
} // namespace Orvane
