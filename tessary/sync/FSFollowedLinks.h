// Which names and links of the sync folder the scan's folder walk passes
// over, written once for the three places that must agree on it: the walk
// itself (FSMemoryFSCache), the server pass, which skips a server item that
// lies behind a link the walk does not enter or under its name, and the one
// door for local removes, renames and writes (FSLocalDelete), which never
// acts on such a link nor through it.
//
// The walk does not enter a link to a folder whose name it rejects or that
// is hidden (unless hidden folders are synced), nor one whose target is the
// sync folder, lies inside it or holds it (the root "/", the home folder, any
// folder above the sync folder): entering it would sync one file twice, or
// walk the whole disk. A link to a folder elsewhere is entered and its files
// are synced under the link's name.
//
// Safe to call from any thread. The one state kept is the rules in force
// for each sync folder (setRootWalkRules), so that the door for local
// changes judges links by the settings as the walk does.
#pragma once

#include "FSUtil.h"

#include <string>

namespace Orvane {
namespace Sync {

// How the walk treats names, from the settings.
struct WalkNameRules {
    bool enterHidden = false;  // "allowedfilelist" holds "*.*": hidden folders are entered
    bool disableDotDot = true; // names holding ".." are rejected
};

// Sets the rules the walk of the sync folder at root follows (from its
// settings; the sync worker sets them as it reads them and at each server
// pass). rootWalkRules answers them, or WalkNameRules() for a root never
// set: hidden folders not entered, ".." rejected.
void setRootWalkRules(const std::string& root, const WalkNameRules& rules);
WalkNameRules rootWalkRules(const std::string& root);

// Whether the walk rejects a name (normalisation form C): it gets no entry
// and is reported as skipped. A name beginning with "~" or holding a
// character the server cannot store, ".cache", a name holding ".tmp.part",
// a name with blank space at either end, and with disableDotDot one holding "..".
bool walkRejectsName(const std::string& name, bool disableDotDot);

// Whether the resolved target of a folder link is the resolved sync root,
// lies inside it or holds it.
bool linkTargetMeetsRoot(const std::string& target, const std::string& root);

// Why the walk does not enter the symbolic link at path ("" when path is
// no link, a link to a file, or a link the walk enters). resolvedRoot is
// the sync root with every link resolved (resolvedPath).
std::string unfollowedLinkReason(const std::string& path, const std::string& resolvedRoot,
                                 const WalkNameRules& rules);

// The first symbolic link to a folder between root and path (path's own
// entry not counted) that the walk does not enter, as an absolute path; ""
// when there is none (also for a path not below root). reason, when given,
// says why the walk passes it over.
std::string unfollowedLinkAbove(const std::string& path, const std::string& root, const WalkNameRules& rules,
                                std::string* reason = nullptr);

// unfollowedLinkAbove with path's own entry counted too: path itself when
// it is a link the walk does not enter, else the first such link above it.
// linkAbove, when given, is told by the same one walk whether a link of
// any kind, followed or not, stands between root and path (path's own
// entry not counted) as far down as the path exists: where a link the walk
// does not enter is found, it holds what the walk met up to it.
std::string unfollowedLinkAtOrAbove(const std::string& path, const std::string& root, const WalkNameRules& rules,
                                    std::string* reason = nullptr, bool* linkAbove = nullptr);

} // namespace Sync
} // namespace Orvane
