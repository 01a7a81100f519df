// Which sync folders may be synced now: the guard compares the sync root and
// the local folder of each stored sync folder with the marker files written
// there (FSFolderMarker.h) and the ids the sync database keeps for them.
//
// A folder whose records were made in another folder than the one now at
// its place is not synced at all (nothing scanned, downloaded, deleted or
// sent), so that its records are never applied to the wrong tree:
//  - the folder is missing or is no folder (moved, renamed, disk not mounted);
//  - its marker is missing while the database keeps an id for it (an empty
//    folder or another tree put at its place, "syncfolderlocation" pointing
//    elsewhere, a bare mount point);
//  - its marker holds another id (another sync folder's tree);
//  - the marker names another server or account than the one signed in;
//  - the marker cannot be read or written.
// The sync root refused holds every folder. A folder without records (never
// synced here, records dropped, a new database) is taken up afresh: the
// first server pass merges it (nothing is deleted) and the marker is written
// once that pass went well (folderSynced). A database of an older version,
// which keeps no ids, gets them at the first check, where the folder is
// present and holds its synced items.
//
// Each refusal is logged and told (SHOW_NOTIFICATION, level 2) once when it
// begins, and once more when the folder is back.
#pragma once

#include "FSFolderMarker.h"
#include "FSSyncDB.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// The CONFIG section of the ids and the name of the sync root's row.
extern const char* const FOLDER_ID_SECTION;
extern const char* const FOLDER_ID_ROOT;
// How a notice of the guard begins: a folder is held, or syncs again.
extern const char* const FOLDER_HELD_NOTICE;
extern const char* const FOLDER_BACK_NOTICE;

// Whether two server URLs name different servers ("http" and "https" of one
// address name the same one).
bool serversDiffer(const std::string& a, const std::string& b);

struct FolderGuardContext {
    std::string syncRoot;
    // The data folder, named in the advice how to start afresh.
    std::string dataFolder;
    std::string serverURL;
    std::string account;
    std::string networkFolderName;
    std::string teamFolderName;
    std::string teamFolderAccount;
};

class FSFolderGuard {
public:
    FSFolderGuard(FolderGuardContext context, FSSyncDBPtr db);

    // Looks at the sync root and every stored sync folder, writes the
    // markers an upgraded or new root needs, and tells each change of a
    // refusal. Answers whether the root may be synced.
    bool check();
    bool rootRefused() const { return !m_rootReason.empty(); }
    // Whether the server sync folder may not be synced (the root refused
    // refuses every folder).
    bool folderRefused(const std::string& serverFolder) const;
    // Whether a local path relative to the sync root lies in a refused folder.
    bool localPathRefused(const std::string& relativePath) const;
    // The local paths, relative to the root, of the refused folders.
    std::vector<std::string> refusedLocalFolders() const;
    // Whether the folder is still the one the last check let through (its
    // marker in place with its id; a folder taken up afresh: its place not
    // taken by something else than a folder). Asked right before a step
    // writes into the folder, so that a folder moved away during the pass
    // is not made again at its place.
    bool stillSame(const std::string& serverFolder) const;
    // The server sync folder's pass went well: a folder taken up afresh
    // (no id or no marker of its id) gets its marker now.
    void folderSynced(const std::string& serverFolder);
    // Whether a refusal ended at the last check (a scan is then wanted).
    bool cameBack() const { return m_cameBack; }

    // The local folder of a server sync folder, relative to the root ("" for
    // the root itself).
    std::string localFolderOf(const std::string& serverFolder) const;

private:
    bool hasRecords(const std::string& serverFolder);
    bool holdsSyncedItems(const std::string& serverFolder, const std::string& absolute);
    // Whether a sync root of an older database (no id) is the one synced:
    // it holds something, or no record names an item to find.
    bool rootHoldsItems();
    std::string checkRoot(bool anyRecords);
    std::string checkFolder(const std::string& serverFolder, const std::string& absolute, bool withRecords);
    // "" when the marker belongs to this server and account, else why not.
    std::string foreignAccount(const FolderMarker& marker) const;
    bool writeMarker(const std::string& folder, const std::string& serverFolder, const std::string& key,
                     std::string& error);
    void tell(const std::map<std::string, std::string>& before);
    std::string advice(const std::string& path) const;

    FolderGuardContext m_context;
    FSSyncDBPtr m_db;
    std::string m_rootReason;
    // Refused server folders: their local path (relative) and the reason.
    std::map<std::string, std::pair<std::string, std::string>> m_refused;
    // What was told last, by folder ("" for the root): the reason.
    std::map<std::string, std::string> m_told;
    bool m_cameBack = false;
    // Folders without records at the last check: taken up afresh.
    std::set<std::string> m_fresh;
    // The stored sync folders at the last check.
    std::set<std::string> m_checked;
    // The sync root had no records at the last check: taken up afresh.
    bool m_rootFresh = false;
};

} // namespace Sync
} // namespace Orvane
