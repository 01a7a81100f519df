// Which sync folders may be synced now: the guard compares the sync root and
// the local folder of each stored sync folder with the marker files written
// there (FSFolderMarker.h) and the ids the sync database keeps for them.
//
// A folder whose records were made in another folder than the one now at
// its place is not synced at all (nothing scanned, downloaded, deleted or
// sent), so that its records are never applied to the wrong tree:
//  - the folder is missing or is no folder (moved, renamed, disk not mounted);
//  - its marker is missing while the database keeps an id for it and the
//    folder at its place is another one (an empty folder or another tree put
//    at its place, "syncfolderlocation" pointing elsewhere, a bare mount
//    point);
//  - its marker holds another id, or names another server folder (another
//    sync folder's tree);
//  - the marker names another server or account than the one signed in;
//  - the marker cannot be read (a pipe, a folder or a large file at its
//    name) or written.
// A folder's place is its local folder as the sync writes into it: where its
// name is not there as given, the folder of that name spelled on disk in the
// other Unicode form or, where the file system folds letter case, in other
// letters' case. Such a place that holds another server folder's marker
// holds the folder, with records or without, and a new folder the server
// lists, told once with what to do; the hold covers that place.
// The sync root refused holds every folder. A root marked here is held when
// missing also once none of its folders keeps records; a root that goes
// while a check looks at its folders (a removal takes what the root holds
// first) is held alone, and what the check saw of its folders on the way
// (missing, or a copy) is not told. A folder without records (never
// synced here, records dropped, a new database) is taken up afresh: the
// first server pass merges it (nothing is deleted) and the marker is written
// once that pass went well (folderSynced). A database of an older version,
// which keeps no ids, gets them at the first check, where the folder is
// present and holds its synced items.
//
// The marker travels with a copy of the folder, so the database also keeps
// the identity of each marked folder: its device and inode, and a count
// that the marker holds too and that rises before a pass changes the folder
// (FSFolderCount.h). A folder whose marker holds the stored id but which is not the
// marked folder (another inode: a copy, a restored backup, markers copied
// into another folder; or an older count: a copy or backup of the folder
// put back) is a copy: its records are dropped and it is taken up afresh,
// so that what the copy lacks is never taken for deletions. The same inode
// and count on another device is the same folder mounted again (network and
// removable disks get a new device number at each mount). A marker removed
// from the very folder (same device and inode) that still holds every
// synced item is written again; one that lacks any is taken up as a copy.
//
// The team folders and the network folders follow the names the server
// gives them (FSAreaMove.h) at each check, before their folders are looked
// at. An area whose folder cannot take its new name waits: each of its sync
// folders is held at that name (nothing is fetched for it, nothing at that
// name is scanned, touched or sent), told once for the area with what to do.
//
// Each refusal is logged and told (SHOW_NOTIFICATION, level 2) once when it
// begins, and once more when the folder is back; a copy taken up and a
// marker written again are told once each.
#pragma once

#include "FSAreaMove.h"
#include "FSFolderClash.h"
#include "FSFolderMarker.h"
#include "FSSyncDB.h"
// The count of a marked folder, raised before a pass changes it.
#include "FSFolderCount.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Sync {

// The CONFIG section of the ids and the name of the sync root's row.
extern const char* const FOLDER_ID_SECTION;
extern const char* const FOLDER_ID_ROOT;
// How a notice of the guard begins: a folder is held, or syncs again.
extern const char* const FOLDER_HELD_NOTICE;
extern const char* const FOLDER_BACK_NOTICE;
// The CONFIG section of the folders' identities (same names as the ids).
extern const char* const FOLDER_IDENTITY_SECTION;
// The CONFIG section of the folders taken up afresh and not marked yet
// (same names as the ids): the records a failed or held first pass stored
// do not make such a folder one of an older database, marked at once.
extern const char* const FOLDER_FRESH_SECTION;
// How the notice of a folder taken up as a copy begins, and the notice of a
// marker written again.
extern const char* const FOLDER_COPY_NOTICE;
extern const char* const FOLDER_REMARKED_NOTICE;

// FolderIdentity, encodeFolderIdentity and decodeFolderIdentity: FSFolderCount.h.

// After the program itself copied the sync root to newRoot (a new sync
// folder location): the root and the sync folders there whose markers hold
// the stored ids get their new identity recorded, so that the copy the
// program made is not taken for a user's copy.
void recordMovedFolders(FSSyncDB& db, const std::string& newRoot);

// Whether two server URLs name different servers (compared as
// sameServerURL does; "http" and "https" of one address name the same one).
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
    // How long a sync folder found missing (or without its marker) below a
    // root that stands is held before it is told (0: at once). The programs
    // use MISSING_SETTLE: "rm -rf" of the whole sync folder takes its
    // folders before the root, and a check in between would tell the folder
    // and then the root.
    std::chrono::milliseconds missingSettle{0};
    // Whether a folder's file system folds letter case; unset: looked at
    // on disk (folderFoldsCase).
    FoldsCase foldsCase;
    // Called with a marked folder's path after it was looked at and right
    // before its marker is written again or its count raised in it (the
    // moment another folder could be exchanged into its place); unset in
    // the programs.
    std::function<void(const std::string&)> beforeMarkerWrite;
    // Called right after an area's folder was renamed (from, to: names in
    // the root), before its records follow; unset in the programs.
    std::function<void(const std::string&, const std::string&)> afterAreaRename;
};

class FSFolderGuard {
public:
    FSFolderGuard(FolderGuardContext context, FSSyncDBPtr db);
    // The area move calls back into the guard it belongs to.
    FSFolderGuard(const FSFolderGuard&) = delete;
    FSFolderGuard& operator=(const FSFolderGuard&) = delete;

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
    // The local paths, relative to the root, of the refused folders (and
    // the folders of areas waiting for their new name).
    std::vector<std::string> refusedLocalFolders() const;
    // How many server sync folders the last check held.
    std::size_t heldFolderCount() const { return m_refused.size(); }
    // The areas waiting for their new name at the last check.
    const std::vector<AreaWait>& areaWaits() const { return m_areaWaits; }
    // Whether the folder is still the one the last check let through (its
    // marker in place with its id; a folder taken up afresh: its place not
    // taken by something else than a folder). Asked right before a step
    // writes into the folder, so that a folder moved away during the pass
    // is not made again at its place.
    bool stillSame(const std::string& serverFolder) const;
    // Whether the sync root and the stored sync folder holding the local
    // path (relative to the root) are still the very folders the last check
    // saw there (same device and inode; one it did not see counts as the
    // same). Two looks at the disk and no marker read: asked before every
    // write of a pass, so that a disk that went during the pass gets
    // nothing made or placed at its empty mount point.
    bool seenStillAt(const std::string& relativePath) const;
    // The server sync folder's pass went well: a folder taken up afresh
    // (no id or no marker of its id) gets its marker now.
    void folderSynced(const std::string& serverFolder);
    // Right before a step changes the folder of the server sync folder
    // (places or applies a server change in it) or sends one of its changes
    // to the server: its count and the root's rise, once in each pass (a
    // check begins a new one). False when they cannot (the folder is held,
    // or is not the one the check let through any more): nothing of the
    // folder may then be changed or sent.
    bool beforeChange(const std::string& serverFolder);
    // A pass ends: the folders it changed (their counts rose before) get
    // their counts raised once more (FSFolderCount::finishPass).
    void passEnded() { m_count.finishPass(); }
    // Called at each step of each rise of a count (FSFolderCount::Step);
    // unset in the programs.
    void setCountStepHook(std::function<void(const std::string&, bool, FSFolderCount::Step)> hook) {
        m_count.setStepHook(std::move(hook));
    }
    // The same for the stored sync folder that holds a local path (relative
    // to the root; the root alone when none does); local receives that
    // folder's local path ("" for the root).
    bool beforeChangeAt(const std::string& relativePath, std::string& local);
    // Whether a refusal ended at the last check (a scan is then wanted).
    bool cameBack() const { return m_cameBack; }
    // Whether a sync folder found missing (or without its marker) waits to
    // be told and has been so long enough that the next check tells it (a check is then
    // wanted; see MISSING_SETTLE).
    bool missingToTell() const;
    // The programs' FolderGuardContext::missingSettle: a removal of the
    // whole sync folder takes its folders first, and the root's own line
    // then tells it alone.
    static const std::chrono::milliseconds MISSING_SETTLE;
    // The server sync folders taken up as copies at the last check: their
    // records were dropped (every stored folder when the root was a copy).
    // Changes found against the old records must not be sent, and a scan
    // is wanted.
    const std::vector<std::string>& takenUpAsCopies() const { return m_copies; }
    bool rootTakenUpAsCopy() const { return m_rootCopy; }
    // The server's list of this pass (its order): a folder that would
    // share its local folder with another waits (FSFolderClash.h), refused
    // like a folder held, and is told once. (FSFolderGuardClash.cpp)
    void holdClashes(const std::vector<std::string>& listed);

    // The local folder of a server sync folder, relative to the root ("" for
    // the root itself).
    std::string localFolderOf(const std::string& serverFolder) const;

private:
    // What a refused folder's notice advises.
    enum class Advice {
        PutBack,     // moved, replaced or not mounted: put it back or start afresh
        Writable,    // its marker cannot be written: make the folder writable
        RemoveItem,  // something that is no marker stands at the marker's name
        Clash,       // another server folder has its local folder
        OtherFolder, // its marker names another server folder than the place's
        AreaWaits    // its area cannot take its new name: something stands there
    };
    struct Refusal {
        std::string local; // relative to the root
        std::string reason;
        Advice advice = Advice::PutBack;
    };
    enum class Identity { Same, Copy };

    bool hasRecords(const std::string& serverFolder);
    // Calls visit with the local path (relative to the root) of each item
    // the folder's records name, until visit answers false; false when the
    // records cannot be read.
    bool visitSyncedItems(const std::string& serverFolder, const std::function<bool(const std::string&)>& visit);
    bool holdsSyncedItems(const std::string& serverFolder, const std::string& absolute);
    // Whether the first item the records of the folder name lies outside
    // local (its local folder now): the folder was synced at another place.
    bool syncedElsewhere(const std::string& serverFolder, const std::string& local);
    // Whether every item the records of the folder name is in place.
    bool holdsEverySyncedItem(const std::string& serverFolder);
    // Whether a sync root of an older database (no id) is the one synced:
    // it holds something, or no record names an item to find.
    bool rootHoldsItems();
    std::string checkRoot(bool anyRecords, Advice& advice);
    std::string checkFolder(const std::string& serverFolder, const std::string& absolute, bool withRecords,
                            Advice& advice);
    // "" when the marker belongs to this server, account and server folder
    // ("" for the root), else why not (its fields shown escaped).
    std::string foreignMarker(const FolderMarker& marker, const std::string& serverFolder) const;
    // Compares the folder at path, whose marker holds the stored id of key,
    // with the stored identity (an older database's folder gets it now).
    Identity compareIdentity(const std::string& key, const std::string& path, const FolderMarker& marker);
    // Drops the records of the sync folder (a copy) so that it is taken up
    // afresh; "" when done, else why the folder is held instead.
    std::string takeUpCopy(const std::string& serverFolder);
    std::string takeUpRootCopy();
    // Writes the removed marker of the very folder again (the stored id and
    // count); "" when done, else why not.
    std::string remark(const std::string& path, const std::string& serverFolder, const std::string& key);
    // Whether path is the folder the stored identity of key names (device
    // and inode); false without one.
    bool sameStoredFolder(const std::string& key, const std::string& path);
    // Whether the stored identity of key names a pass an earlier run began
    // in the folder and never ended (FSFolderCount::leftOpen).
    bool passLeftOpen(const std::string& key);
    // Ends that pass for the folder at path, which holds every synced item.
    void closeLeftPass(const std::string& path, const std::string& key);
    // Whether the database names the rise that ends a pass for key, its
    // marker not yet written with it (FSFolderCount.h).
    bool endingRiseNamed(const std::string& key);
    bool writeMarker(const std::string& folder, const std::string& serverFolder, const std::string& key,
                     std::string& error);
    // Whether the folder of key (a server folder or FOLDER_ID_ROOT) was
    // taken up afresh and is not marked yet; remembers that it is.
    bool stillFresh(const std::string& key);
    void rememberFresh(const std::string& key);
    void storeIdentity(const std::string& key, const std::string& path, std::uint64_t count);
    // A folder taken up as a copy is told once the check is over
    // (tellCopies), unless the root went meanwhile.
    void tellCopy(const std::string& path);
    void tellCopies();
    // Whether a missing root is the synced one, to be held: its sync
    // folders keep records, or the root was marked here.
    bool rootKept(bool anyRecords) const;
    // Whether the sync root, there when the check looked at it, is missing
    // now, and is one to hold (rootKept).
    bool rootGoneSince(bool anyRecords) const;
    void tell(const std::map<std::string, std::string>& before);
    // Refuses the folders that wait for another's local folder (those of
    // the database and of the last server list), in place of the refusals
    // of that kind before.
    void addClashes();
    std::string advice(const std::string& path, Advice kind) const;
    // Why a place that now stands for serverFolder is held: its marker
    // names another server folder.
    std::string otherFolderReason(const FolderMarker& marker, const std::string& serverFolder) const;
    // Why the folder at place (relative to the root), where the items of
    // serverFolder would go, is held for it: its marker names another
    // server folder, account or server. "" when it does not, or has none.
    std::string otherFolderAt(const std::string& serverFolder, const std::string& place) const;
    // Holds the places of sync folders that are no stored folder's and
    // whose marker names another server folder than the one they stand for,
    // and the listed folders not stored whose place as spelled on disk
    // holds another server folder's marker.
    void checkMarkedPlaces(const std::vector<std::string>& storedFolders);
    // Where the records of the area now named wanted were made, when that is
    // another folder of the root (a database that kept no place for it).
    std::string areaPlaceFromRecords(const std::string& wanted);
    // The waiting area whose new name holds the local path, if any.
    const AreaWait* waitingAreaOf(const std::string& relativePath) const;
    // Holds the stored and listed folders of the areas that wait.
    void holdWaitingAreas(const std::vector<std::string>& storedFolders);
    // Whether the folder at path is the one the check saw under key (same
    // device and inode); true when the check saw none.
    bool seenAt(const std::string& key, const std::string& path) const;

    FolderGuardContext m_context;
    FSSyncDBPtr m_db;
    // The folders' counts, raised before a pass changes them.
    FSFolderCount m_count;
    std::string m_rootReason;
    Advice m_rootAdvice = Advice::PutBack;
    // Refused server folders: their local path (relative) and the reason.
    std::map<std::string, Refusal> m_refused;
    // What was told last, by folder ("" for the root): the reason.
    std::map<std::string, std::string> m_told;
    // Where each held folder was told of, and what that advised.
    struct Told {
        std::string path;
        Advice advice = Advice::PutBack;
    };
    std::map<std::string, Told> m_toldAt;
    // Sync folders held as missing below a root that stood, not told yet,
    // and when each was first found so.
    std::map<std::string, std::chrono::steady_clock::time_point> m_untold;
    bool m_cameBack = false;
    // Folders without records at the last check: taken up afresh.
    std::set<std::string> m_fresh;
    // The stored sync folders at the last check.
    std::set<std::string> m_checked;
    // The sync root had no records at the last check: taken up afresh.
    bool m_rootFresh = false;
    std::vector<std::string> m_copies;
    // The places taken up as copies at this check, told at its end.
    std::vector<std::string> m_copyNotices;
    // The check found the root a folder.
    bool m_rootThere = false;
    bool m_rootCopy = false;
    // The device and inode of each folder (key as the ids') at the last
    // check, to tell a folder exchanged during the pass.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> m_seen;
    // The server's last list of sync folders, in its order.
    std::vector<std::string> m_listed;
    // The areas' folders following their names, and those that wait.
    FSAreaMove m_areas;
    std::vector<AreaWait> m_areaWaits;
};

} // namespace Sync
} // namespace Orvane
