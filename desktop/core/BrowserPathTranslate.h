// Path translations of the file browser's transfers and the checks that keep
// a server's names and paths from placing a file outside the folder the user
// chose.
#pragma once

#include "RecordList.h"

#include <string>

namespace Orvane {
namespace Sync {

class DesktopEngine;

// root + path without its first prefix.size() characters, in the local form,
// with one trailing separator removed. Throws std::out_of_range when path is
// shorter than prefix; callers pass paths that lie inside prefix.
std::string UTranslateToNativePath(const std::string& path, const std::string& prefix, const std::string& root);
// The same in the server form. Note the order of root and prefix.
std::string UTranslateToRemotePath(const std::string& path, const std::string& root, const std::string& prefix);

// What the sync folder mapping needs of the engine.
struct SyncFolderNames {
    std::string syncFolder;
    std::string profile;
    std::string networkFolderName;
    std::string teamFolderName;
    std::string teamFolderAccount;
};
SyncFolderNames syncFolderNamesOf(DesktopEngine& engine);

// The place of a server path below the sync folder, relative ("My Files/...",
// the team folder, "Shared with Me/<owner>/...", the network folder), through
// the engine's mapping; "" for a path the mapping does not cover.
std::string syncFolderRelativePath(const std::string& remotePath, const SyncFolderNames& names);
// The sync folder + "/" + syncFolderRelativePath: for an unmapped path the
// sync folder itself followed by "/".
std::string UTranslateToLocalFromRemote(const std::string& remotePath, const SyncFolderNames& names);

// The local path of a path a chooser gave (UTF-8): its normalisation form C,
// unless that names nothing while the path as given does (file names are
// bytes here: a name stored decomposed must still be found).
std::string chosenLocalPath(const std::string& chosen);

// Whether a server's item name may become a local file name: not empty, not
// "." or "..", and without "/" or NUL.
bool isSafeItemName(const std::string& name);
// "" when a server's item name may become a local file name; otherwise why
// not, the name shown escaped: it must be safe (isSafeItemName) and pass
// the sync's character rule (no line break, tab, other control or format
// character, valid UTF-8).
std::string itemNameProblem(const std::string& name);
// "" when every name of a path (split at "/") passes the sync's character
// rule; otherwise why not, naming the first refused name escaped.
std::string pathNamesProblem(const std::string& path);
// "" when a listed item may be used by a folder download of jobRemotePath;
// otherwise why not: its "name" must be safe and its "path" must lie below
// jobRemotePath, component by component, with no empty, "." or ".."
// component after it; neither the name nor any component after
// jobRemotePath may be refused by the character rule.
std::string listedItemProblem(const std::string& jobRemotePath, const Cirvault::RecordMap& item);

// A server folder and an item name joined with one "/" ("" + "a" gives "/a").
std::string joinRemotePath(const std::string& folder, const std::string& name);

} // namespace Sync
} // namespace Orvane
