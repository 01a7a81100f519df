// The count of a marked sync folder (FSFolderGuard.h): its marker holds it
// and the sync database keeps the same number with the folder's identity.
//
// The count rises before a pass changes the folder: before a server change
// is placed or applied in it, and before one of its uploads, deletes or
// renames is sent; once in each pass, not for each file, and never in a
// pass that changes nothing. A copy or backup of the folder taken before any
// change since the last rise therefore holds an older count, whenever it is
// put back (also into the very folder while a pass is still open, or after
// the program was stopped right after an upload): the next check takes it
// up as a copy and merges it, so that nothing it lacks is taken for a
// deletion.
//
// A pass that changed the folder raises its count once more when it ends,
// so that the folder leaves the pass with a count that no moment inside the
// pass had: a backup taken at any moment of the pass (after some files were
// placed, while a held download keeps the pass open) is older than the
// folder, and is merged when it is put back after the pass.
//
// A backup put back by a tool that passes over files of the same size and
// modification time ("rsync -a") replaces the marker too: each marker is
// written with a modification time in a whole second after the one of
// every marker written into that folder before (FSFolderMarker.h), however
// short the pass; the database keeps the last such second.
//
// Each rise is written to the database first (the count it rises to), then
// to the marker, then to the database again (the count risen). A stop at
// any point leaves one of these:
//  - the database names the rise and the marker holds the new count: the
//    rise is finished at the next check;
//  - the database names the rise and the marker holds the old count: for a
//    rise before the first change of a pass, nothing was changed since the
//    old count was written, and the folder is the one stored; for the rise
//    that ends a pass, the folder cannot be told from a backup taken inside
//    that pass, and it is taken up as a copy (merged, nothing deleted).
// A marker one ahead of a database that names no rise (left by an earlier
// version, which wrote the marker first) finishes that rise, as it did.
//
// A stop inside a pass before its ending rise begins leaves the count the
// pass raised in both the database and the marker, and a backup taken
// inside that pass holds that count too. The database therefore names the
// pass open from its first rise (stored with the risen count, before any
// change of the pass is made) until its ending rise is stored. A check
// that finds a pass open that no rise of this run began (an earlier run was
// stopped inside it) looks at what the folder holds: a folder missing any
// item the records name may be such a backup put back, and is taken up as
// a copy (merged, nothing deleted); a folder holding every one of them has
// that pass ended at once (its count rises as at the end of a pass), so
// that a backup of that pass put back later is older than the folder. A
// stop that left nothing missing thus costs one marker write: nothing is
// fetched or sent again for it. A database of an earlier version names no
// pass open.
//
// Not covered: such a backup that lacks no item the records name but holds
// an older version of a file the pass brought down after it was taken is
// the folder; that file's older version is sent as an edit. (Telling it
// apart would take every changed file of a stopped pass for a copy's,
// which makes an edit whose upload a stop cut a conflict.)
#pragma once

#include "FSFolderMarker.h"
#include "FSSyncDB.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Sync {

// The identity of a marked folder as the database keeps it.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The marker's count when it was last written.
    std::uint64_t count = 0;
    // A rise begun: the count the marker is being written with (0: none),
    // and whether it is the rise that ends a pass (FSFolderCount.h).
    std::uint64_t rising = 0;
    bool ending = false;
    // A pass raised the count before it changed the folder and has not
    // ended: a stop now leaves the folder matching any backup taken inside
    // that pass (FSFolderCount.h).
    bool open = false;
};
std::string encodeFolderIdentity(const FolderIdentity& identity);
bool decodeFolderIdentity(const std::string& text, FolderIdentity& identity);

// The CONFIG section that keeps, by the names of the ids, the whole second
// of the last marker written into each folder. It outlives the folder's id
// and identity (dropped when a copy is taken up), so that the marker
// written into the copy is later still than any before it.
extern const char* const FOLDER_MARKER_TIME_SECTION;

// Writes marker into the folder at path, whose rows in the database are
// named key (pin as writeFolderMarker takes it), with the time the next
// marker of that folder takes: kept in the database before the write (and
// again when the file system gave a later one). False with error set when
// it could not be written.
bool writeMarkerInTurn(FSSyncDB& db, const std::string& key, const std::string& path, const FolderMarker& marker,
                       std::string& error, FolderPin* pin);

class FSFolderCount {
public:
    explicit FSFolderCount(FSSyncDBPtr db);

    // How the count of a folder's marker stands to the stored one, and to
    // the rise the database names (rising: 0 for none; ending: the rise
    // that ends a pass).
    enum class Compared {
        // The folder as last stored (also after a rise before any change
        // whose marker was never written).
        Same,
        // The marker holds the count of the rise named (none named: one
        // more): the marker was written, the database not.
        RiseFinished,
        // Older, further ahead, or the old count while the rise that ends
        // a pass was named: not the folder.
        Other
    };
    static Compared compare(std::uint64_t stored, std::uint64_t rising, bool ending, std::uint64_t marker);

    // A new pass: each folder's count may rise once more.
    void newPass();

    // Whether the stored identity of key names a pass that changed the
    // folder and never ended, begun by an earlier run (or by this one before
    // a finishPass that could not raise the count): the folder then matches
    // any backup taken inside that pass.
    bool leftOpen(const std::string& key, const FolderIdentity& stored) const;
    // Ends such a pass for the marked folder at path (key): its count
    // rises as at the end of a pass, so that a backup taken inside it is
    // older than the folder from now on. False when it cannot: not the
    // marked folder (the pass stays open), or its marker cannot be written
    // (the ending rise stays named, and the next check takes the folder up
    // as a copy, as after finishPass).
    bool closeLeftPass(const std::string& path, const std::string& key);

    // Raises the count of the marked folder at path, whose rows in the
    // database are named key, unless this pass raised it already. False
    // when it cannot: the folder at path is not the marked one of key any
    // more (another id, another inode, or a marker whose count is not the
    // stored one, as a backup put back into the very folder holds), or its
    // marker cannot be written. Nothing of the folder may then be changed.
    bool raiseOnce(const std::string& path, const std::string& key);

    // A pass that changed folders ends: the count of each folder raised
    // since the last end rises once more, and the next change raises it
    // again before it is made. A folder that is not the marked one any more
    // is left as it is (logged), as in raiseOnce.
    void finishPass();

    // Called with the folder's path after it was looked at and right before
    // its marker is written with the raised count (FolderGuardContext).
    void setBeforeWrite(std::function<void(const std::string&)> hook) { m_beforeWrite = std::move(hook); }

    // The points of a rise, for a hook that stops the program there.
    enum class Step {
        Looked,   // the folder was looked at; nothing written yet
        Named,    // the database names the rise; the marker is not written
        Written,  // the marker holds the new count; the database names the rise
        Stored    // the database holds the new count
    };
    // Called at each step of each rise with the folder's key and whether
    // the rise ends a pass; unset in the programs.
    void setStepHook(std::function<void(const std::string&, bool, Step)> hook) { m_stepHook = std::move(hook); }

private:
    struct Rise {
        std::string key;
        std::string path;
        FolderIdentity stored;
        FolderMarker marker;
        MarkerTime time;
        bool written = false;
    };
    // Whether the folder at path is the marked one of key as stored, with
    // no rise named (rise receives what the rise needs).
    bool lookAt(const std::string& path, const std::string& key, bool ending, Rise& rise) const;
    // The rises of folders looked at: their times and rises named in the
    // database (one write each), their markers written, their counts
    // stored (one write). False when any could not rise.
    bool raise(std::vector<Rise>& rises, bool ending);
    void step(const std::string& key, bool ending, Step at) const {
        if (m_stepHook)
            m_stepHook(key, ending, at);
    }

    FSSyncDBPtr m_db;
    // The folders (by key) whose count rose in this pass.
    std::set<std::string> m_raised;
    // The folders (key to path) whose count rose since the last finishPass,
    // checks between included.
    std::map<std::string, std::string> m_changed;
    std::function<void(const std::string&)> m_beforeWrite;
    std::function<void(const std::string&, bool, Step)> m_stepHook;
};

} // namespace Sync
} // namespace Orvane
