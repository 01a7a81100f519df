// A snapshot of the local sync folder taken by one walk of its folders: for
// every folder reached, the entries it holds. The local scan fills one with
// initFromPath and then compares it, folder by folder, with the sync
// records. Filled once and read once by the scan's own thread; not locked.
//
// The walk also drops the names that can never be synced (see
// FSSkipRules.h): they get no entry and are listed, by absolute path, in
// skippedPaths() for the scan to report.
//
// Names and relative paths are in Unicode normalisation form C (a name
// stored decomposed on disk is recorded composed); absolute paths are
// spelled as on disk, so they can always be opened.
#pragma once

#include "FSChildren.h"
#include "FSListing.h"
#include "RecordList.h"

#include <Poco/Event.h>

#include <dirent.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// Whether a name is present in a folder, by listing the folder (names
// compared in normalisation form C).
enum class EntryPresence { Present, Missing, Unknown };
// Missing only when the folder was listed to its end without the name, or
// is gone itself (isMissingError); Unknown when it cannot be listed or its
// listing breaks off for any other reason, whose text then goes to reason.
EntryPresence entryPresence(const std::string& folder, const std::string& name, std::string* reason = nullptr);

class FSMemoryFSCache {
public:
    // Absolute local path of a folder to its entries.
    typedef std::map<std::string, std::shared_ptr<FSChildren>> FolderMap;

    FSMemoryFSCache();
    virtual ~FSMemoryFSCache();
    FSMemoryFSCache(const FSMemoryFSCache&) = delete;
    FSMemoryFSCache& operator=(const FSMemoryFSCache&) = delete;

    // Walks rootPath (the sync root, no trailing "/") depth first and fills
    // the snapshot (a walk taken again replaces all the earlier one found).
    // cancelEvent is only tested, never waited on: after every
    // 101 folders and after every 2,000 names of one listing; when set the
    // walk returns at once and leaves a partial snapshot. Element 0 of
    // settings is read for "allowedfilelist" ("*.*" in it lets the walk
    // enter hidden folders). disableDotDot rejects names holding "..".
    // Posts START_RT and STOP_RT "Scanning.." (100) around the walk (no
    // STOP_RT when cancelled) and a PULSE_RT for every 50th folder entered.
    //
    // Every folder is listed at most once, however often it is reached: a
    // symbolic link to a folder is listed under the link's path only when
    // the folder behind it is not listed anyway, and folders reached through
    // links are listed after all the others, so a link never takes the place
    // of the real folder. A link to a folder that is the sync folder, lies
    // in it or holds it is not entered at all (see notSynced).
    void initFromPath(const std::string& rootPath, Poco::Event& cancelEvent, RecordList& settings,
                      bool disableDotDot);

    // Whether a folder the walk listed has changed its names since (an item
    // made, removed or moved in or out; see FSFolderStamp.h), or is gone
    // or replaced: the snapshot may then hold an item that moved during the
    // walk twice, or not at all, and is no picture of the tree at any one
    // moment. where: the first such folder. One stat per folder listed.
    bool changedSinceWalk(std::string& where) const;

    // A folder whose listing fails is kept with no entries, marked Gone
    // when it was no longer there and Failed for any other failure (see
    // FSChildren::Listing); a listing that breaks off part way is Failed
    // too. Every failure is logged at error level with the folder and the
    // reason.
    //
    // One element per folder whose listing the walk attempted, the root
    // included; a folder that could not be listed has no entries.
    const FolderMap& folders() const { return m_folders; }
    // Absolute paths of the names the walk rejected, in the order met.
    const std::vector<std::string>& skippedPaths() const { return m_skippedPaths; }
    // Items the walk found and leaves alone for what they are rather than
    // for their name: pipes, sockets and devices (no entry), links to a
    // folder that is the sync folder, lies in it or holds it (kept as an
    // entry, never entered; see FSFollowedLinks.h), and the second of two
    // names of one folder that differ only in their Unicode form (no entry,
    // not entered; the first one listed is the folder's entry).
    struct NotSynced {
        std::string path;   // absolute, as on disk
        std::string detail; // what it is and why it is not synced
    };
    const std::vector<NotSynced>& notSynced() const { return m_notSynced; }
    // Entries recorded with type file (unreadable ones included).
    std::int64_t fileCount() const { return m_fileCount; }
    bool disableDotDot() const { return m_disableDotDot; }

    // Whether the walk rejects a (normalised) name: no entry, listed as
    // skipped. disableDotDot: names holding ".." are rejected too.
    static bool rejectedName(const std::string& name, bool disableDotDot);

protected:
    // Opens a folder for listing (opendir); null with errno set when it
    // cannot. Tests override it to make a chosen folder fail.
    virtual DIR* openFolder(const std::string& path);

private:
    // Lists the name at path, which the folder already holds in another
    // Unicode form, as not synced.
    void noteFormTwin(const FSChildren& folder, const std::string& name, const std::string& path);

    FolderMap m_folders;
    std::vector<std::string> m_skippedPaths;
    std::vector<NotSynced> m_notSynced;
    std::int64_t m_fileCount;
    bool m_disableDotDot;
};

} // namespace Sync
} // namespace Orvane
