// Folders no longer shared ("removeunshared" "1"): after the server's list
// of sync folders was had, the local folders under "Shared with Me" and the
// team folders that no stored shared sync folder maps to any more (a share
// taken away, a team folder of an account no longer configured, a folder the
// user made beside the shares) are cleaned.
//
// Only what is in step with the server's last records goes: a file whose
// record has its size, time (and content, FSSyncRecord::localContentUnchanged),
// a folder the sync made once it is empty, links the scan follows (the link
// itself). Everything else stays where it is: a file never uploaded, an
// edit not sent, a folder the user made, hidden and special items, links
// the scan does not follow. A folder that keeps something is not synced
// (the scan leaves it out, nothing of it is sent) and is told once.
//
// The records of a folder the server's list drops are removed with its row
// (FSSyncDB::updateSyncFolderList): they are read before, for this pass's
// clean-up only. A team folder of another account keeps its row; once its
// old place was cleaned, it is forgotten (records, status set, marker
// rows), so that what was removed here is never taken for a local delete
// and a return of the folder is merged afresh.
#include "FSWorker.h"

#include "CloudPath.h"
#include "DataSyncRecordStore.h"
#include "FSEvents.h"
#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "FSLocalDelete.h"
#include "FSSkipRules.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

// Its own namespace: a unity build puts this file beside others with
// helpers of the same names.
namespace unsharedclean {
namespace {

const std::string SHARED_WITH_ME = "Shared with Me";
const std::string MY_FILES = "My Files";
const std::string SHARED_PREFIX = "/SHARED/";

// How many kept items a notice names.
const std::size_t KEPT_NAMED = 5;

// Names of entries directly under a folder; false when it cannot be listed
// (nothing is then cleaned there).
bool listNames(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

// A folder, or a link to one (the sweep removes such a link itself).
bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path with links and "." or ".." resolved; the text as given when it
// cannot be resolved (a missing path).
std::string resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string out(real);
    std::free(real);
    return out;
}

bool atOrBelow(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The account part of a "/SHARED/<account>/..." server path.
std::string sharedAccountOf(const std::string& serverFolder) {
    if (serverFolder.compare(0, SHARED_PREFIX.size(), SHARED_PREFIX) != 0)
        return std::string();
    const std::string rest = serverFolder.substr(SHARED_PREFIX.size());
    return rest.substr(0, rest.find('/'));
}

// One sweep of an item no stored shared folder maps to: what is in step
// goes, the rest stays and is named in kept.
class UnsharedSweep {
public:
    UnsharedSweep(std::string root, std::function<FSSyncRecordPtr(const std::string&)> recordOf,
                  std::function<bool(const std::string&)> waitsToBeSent, const std::set<std::string>& syncMade,
                  std::set<std::string> remakeableAllowed)
        : m_root(std::move(root)), m_recordOf(std::move(recordOf)), m_waitsToBeSent(std::move(waitsToBeSent)),
          m_syncMade(syncMade), m_allowed(std::move(remakeableAllowed)) {}

    // Whether nothing is left at relative (a path below the sync folder).
    // The swept item itself, or a folder above it ("Shared with Me", a team
    // folder), may be a link the scan does not follow: it is the user's,
    // and nothing behind it is looked at or removed.
    bool run(const std::string& relative) {
        const std::string path = m_root + "/" + relative;
        std::string link;
        if (localLinkNotSynced(path, {m_root}, &link)) {
            if (link == path)
                return keep(relative, "a link that is not synced");
            const bool below = link.compare(0, m_root.size() + 1, m_root + "/") == 0;
            return keep(relative, "behind the link " + (below ? link.substr(m_root.size() + 1) : link) +
                                      ", which is not synced");
        }
        return entry(relative);
    }
    const std::vector<std::string>& kept() const { return m_kept; }

private:
    bool keep(const std::string& relative, const std::string& reason) {
        m_kept.push_back(relative + " (" + reason + ")");
        return false;
    }

    // A folder the sync made: it has a folder record, or it is the local
    // folder of a sync folder gone this pass or lies above one.
    bool madeBySync(const std::string& relative) {
        const FSSyncRecordPtr record = m_recordOf(relative);
        if (record && record->getType() == 0 && !record->isDeleted())
            return true;
        for (const std::string& made : m_syncMade) {
            if (atOrBelow(made, relative))
                return true;
        }
        return false;
    }

    bool entry(const std::string& relative) {
        const std::string path = m_root + "/" + relative;
        const std::string name = relative.substr(relative.rfind('/') + 1);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT || keep(relative, "cannot be read");
        if (S_ISLNK(st.st_mode)) {
            // A link the scan does not follow is the user's: it stays. One
            // it follows goes itself, never what it leads to.
            std::string why;
            if (localLinkNotSynced(path, {m_root}, nullptr, &why))
                return keep(relative, "a link that is not synced");
            return removeLocalItem(path, {m_root}) || keep(relative, "could not be removed");
        }
        if (S_ISDIR(st.st_mode))
            return folder(relative, path);
        if (!S_ISREG(st.st_mode))
            return keep(relative, "not a plain file");
        // A partial download or a system cache: made again when needed.
        if (FSSkipRules::remakeableFileName(name, m_allowed))
            return removeLocalItem(path, {m_root}) || keep(relative, "could not be removed");
        const FSSyncRecordPtr record = m_recordOf(relative);
        if (!record || record->getType() != 1 || record->isDeleted())
            return keep(relative, "never uploaded");
        try {
            std::int64_t size = 0;
            std::int64_t modified = 0;
            if (!FSWorker::sameSizeAndTime(path, *record, size, modified))
                return keep(relative, "changed since the last sync");
        } catch (const Poco::Exception&) {
            return keep(relative, "cannot be read");
        }
        if (m_waitsToBeSent(relative))
            return keep(relative, "waits to be sent");
        return removeLocalItem(path, {m_root}) || keep(relative, "could not be removed");
    }

    bool folder(const std::string& relative, const std::string& path) {
        std::vector<std::string> names;
        if (!listNames(path, names))
            return keep(relative, "cannot be listed");
        bool all = true;
        std::vector<std::string> markers;
        for (const std::string& name : names) {
            if (isFolderMarkerName(name)) {
                markers.push_back(name);
                continue;
            }
            all = entry(relative + "/" + name) && all;
        }
        if (!all)
            return false;
        if (!madeBySync(relative))
            return keep(relative, "a folder made here");
        // The marker of a sync folder goes last, with the emptied folder.
        for (const std::string& marker : markers) {
            if (!removeLocalItem(path + "/" + marker, {m_root}))
                return keep(relative + "/" + marker, "could not be removed");
        }
        return removeEmptyLocalFolder(path, {m_root}) || keep(relative, "could not be removed");
    }

    std::string m_root;
    std::function<FSSyncRecordPtr(const std::string&)> m_recordOf;
    std::function<bool(const std::string&)> m_waitsToBeSent;
    const std::set<std::string>& m_syncMade;
    std::set<std::string> m_allowed;
    std::vector<std::string> m_kept;
};

} // namespace
} // namespace unsharedclean


void FSWorker::keepRecordsOfUnsharedFolders(const RecordList& replyRecords) {
    m_unsharedRecords.clear();
    m_unsharedRoots.clear();
    m_otherAccountTeamFolders.clear();
    m_unsharedListed.clear();
    std::vector<std::string> stored;
    if (!m_removeUnshared || !m_syncDB || !m_syncDB->getSyncFolders(stored))
        return;
    std::set<std::string> listed;
    std::set<std::string> otherAccount;
    for (const RecordPtr& record : replyRecords) {
        if (!record)
            continue;
        listed.insert(record->get("name"));
        // The same test as the stored folder list's: such a team folder
        // stays stored but is not synced.
        if (record->get("teamfolder", "0") == "1" && record->get("teamfolderaccount") != m_teamFolderAccount)
            otherAccount.insert(record->get("name"));
        else
            m_unsharedListed.push_back(record->get("name"));
    }
    const RecordPtr settings = m_settings.empty() ? RecordPtr() : m_settings[0];
    auto setting = [&settings](const char* key) { return settings ? settings->get(key) : std::string(); };
    for (const std::string& folder : stored) {
        const bool gone = listed.count(folder) == 0;
        const bool other = otherAccount.count(folder) != 0;
        const std::string& shared = unsharedclean::SHARED_PREFIX;
        if ((!gone && !other) || folder.compare(0, shared.size(), shared) != 0)
            continue;
        if (other)
            m_otherAccountTeamFolders.push_back(folder);
        // Where it was synced: a team folder of another account in the team
        // folders, as when that account was the configured one.
        const std::string account = other ? unsharedclean::sharedAccountOf(folder) : setting("teamfolderaccount");
        const std::string local = CloudPath::convertToNativePath(CloudPath::translateToLocalPath(
            setting("profile"), folder, setting("networkfoldername"), setting("teamfoldername"), account, false));
        if (!local.empty())
            m_unsharedRoots.insert(local);
        if (!gone)
            continue; // its records stay stored until it is forgotten
        DataSync::DataSyncStore store;
        if (!m_syncDB->getDataStore(folder, "", store)) {
            // Without them nothing of it is in step: everything stays.
            syncLogger().error("Cannot read the sync records of " + folder + ", which is no longer shared");
            continue;
        }
        for (std::int32_t i = 0;; ++i) {
            DataSync::DataSyncRecordPtr base = store.getRecord(i);
            if (!base)
                break;
            FSSyncRecordPtr record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            if (!record || record->isDeleted() || record->getFlags() == "SKIP" || record->getLocalFullPath().empty())
                continue;
            m_unsharedRecords[record->getLocalFullPath()] = record;
        }
    }
}

void FSWorker::cleanOldSyncFolders() {
    cleanShared(unsharedclean::SHARED_WITH_ME, false);
    const std::string teamFolderName =
        m_settings.empty() || !m_settings[0] ? std::string() : m_settings[0]->get("teamfoldername");
    cleanShared(teamFolderName, true);

    // A team folder of another account than the configured one: its old
    // place is cleaned; its records go, so that nothing removed there is
    // taken for a local delete of the team's files.
    for (const std::string& folder : m_otherAccountTeamFolders) {
        if (m_syncDB &&
            m_syncDB->forgetFolder(folder, {{FOLDER_ID_SECTION, folder},
                                            {FOLDER_IDENTITY_SECTION, folder},
                                            {FOLDER_FRESH_SECTION, folder}}))
            syncLogger().information("The team folder " + folder +
                                     " belongs to another account than the configured one; its sync records were "
                                     "dropped");
    }
    m_unsharedRecords.clear();
    m_unsharedRoots.clear();
    m_otherAccountTeamFolders.clear();
    m_unsharedListed.clear();
}

void FSWorker::cleanShared(const std::string& name, bool secondLevel) {
    Poco::Logger& log = syncLogger();
    // Only a folder of its own directly under the sync folder is cleaned:
    // without a team folder the name is empty, and the clean-up would
    // otherwise run over the whole sync folder, "My Files" included.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name == unsharedclean::MY_FILES) {
        log.trace("Skipping Cleaning of '" + name + "': not a shared folder of the sync folder");
        return;
    }
    const std::string base = m_watchPath + "/" + name;
    if (unsharedclean::resolved(base) == unsharedclean::resolved(m_watchPath)) {
        log.trace("Skipping Cleaning of '" + name + "': it is the sync folder itself");
        return;
    }

    std::vector<std::string> folders;
    if (!m_syncDB || !m_syncDB->getSyncFolders(folders) || folders.empty()) {
        log.trace("Skipping Cleaning because no sync folders found ");
        return;
    }
    // A folder the server lists that has no pass yet (a new share, a new
    // data folder) is shared as well: its first pass takes up what is there.
    folders.insert(folders.end(), m_unsharedListed.begin(), m_unsharedListed.end());

    const RecordPtr settings = m_settings.empty() ? RecordPtr() : m_settings[0];
    auto setting = [&settings](const char* key) { return settings ? settings->get(key) : std::string(); };
    std::vector<std::string> sharedPaths;
    for (const std::string& folder : folders) {
        if (folder.compare(0, unsharedclean::SHARED_PREFIX.size(), unsharedclean::SHARED_PREFIX) != 0)
            continue;
        // A team folder of another account is not synced here any more.
        if (std::find(m_otherAccountTeamFolders.begin(), m_otherAccountTeamFolders.end(), folder) !=
            m_otherAccountTeamFolders.end())
            continue;
        const std::string local = CloudPath::convertToNativePath(
            CloudPath::translateToLocalPath(setting("profile"), folder, setting("networkfoldername"),
                                            setting("teamfoldername"), setting("teamfolderaccount"), false));
        if (!local.empty())
            sharedPaths.push_back(m_watchPath + "/" + local);
    }
    // A path is still shared when a stored shared folder lies at it or below
    // it, and so is everything inside a stored shared folder: what is synced
    // is never cleaned away.
    auto isShared = [&sharedPaths](const std::string& path) {
        for (const std::string& shared : sharedPaths) {
            if (shared.find(path) != std::string::npos || path.compare(0, shared.size() + 1, shared + "/") == 0)
                return true;
        }
        return false;
    };

    unsharedclean::UnsharedSweep sweep(
        m_watchPath,
        [this](const std::string& relative) {
            const auto gone = m_unsharedRecords.find(relative);
            if (gone != m_unsharedRecords.end())
                return gone->second;
            return m_syncDB ? m_syncDB->getFSSyncRecordFromLocalFullPath(relative) : FSSyncRecordPtr();
        },
        [this](const std::string& relative) { return inSendList(relative, false); }, m_unsharedRoots,
        FSSkipRules::allowedFileListOf(m_settings));
    std::set<std::string> keptNow;
    auto cleanItem = [&](const std::string& path) {
        if (!unsharedclean::isFolder(path)) {
            log.trace("Skipping Clean of single file for remove unshared option: " + path);
            return;
        }
        log.trace("Cleaning unwanted Folder for remove unshared option: " + path);
        const std::string relative = path.substr(m_watchPath.size() + 1);
        const std::size_t before = sweep.kept().size();
        if (sweep.run(relative))
            return;
        keptNow.insert(relative);
        std::vector<std::string> kept(sweep.kept().begin() + static_cast<std::ptrdiff_t>(before), sweep.kept().end());
        tellUnsharedKept(relative, kept);
    };

    std::vector<std::string> kept;
    std::vector<std::string> names;
    unsharedclean::listNames(base, names);
    for (const std::string& entry : names) {
        const std::string path = base + "/" + entry;
        if (isShared(path))
            kept.push_back(path);
        else
            cleanItem(path);
    }
    if (secondLevel) {
        for (const std::string& folder : kept) {
            if (!unsharedclean::isFolder(folder))
                break;
            std::vector<std::string> inner;
            unsharedclean::listNames(folder, inner);
            for (const std::string& entry : inner) {
                const std::string path = folder + "/" + entry;
                if (isShared(path))
                    log.trace("Skipping Clean of single file for remove unshared option: " + path);
                else
                    cleanItem(path);
            }
        }
    }

    // What this area keeps now replaces what it kept before; a folder no
    // longer kept (moved away, emptied) is told again should it come back.
    const std::string area = name + "/";
    for (auto it = m_unsharedKept.begin(); it != m_unsharedKept.end();) {
        if (it->compare(0, area.size(), area) == 0 && keptNow.count(*it) == 0) {
            m_unsharedTold.erase(*it);
            it = m_unsharedKept.erase(it);
        } else {
            ++it;
        }
    }
    m_unsharedKept.insert(keptNow.begin(), keptNow.end());
}

void FSWorker::tellUnsharedKept(const std::string& relative, const std::vector<std::string>& kept) {
    if (!m_unsharedTold.insert(relative).second)
        return;
    const std::string path = m_watchPath + "/" + relative;
    // A folder the guard holds was told by it.
    if (m_folderGuard && m_folderGuard->localPathRefused(relative)) {
        syncLogger().information("Kept " + Util::escapeControls(path) +
                                 ", which is no longer shared: it holds what exists only here");
        return;
    }
    std::string named;
    for (std::size_t i = 0; i < kept.size() && i < unsharedclean::KEPT_NAMED; ++i) {
        // Named below the folder; the folder itself by its own name.
        const std::string& item = kept[i];
        const bool below = item.compare(0, relative.size() + 1, relative + "/") == 0;
        named += (i ? ", " : "") + (below ? item.substr(relative.size() + 1) : item);
    }
    if (kept.size() > unsharedclean::KEPT_NAMED)
        named += " and " + std::to_string(kept.size() - unsharedclean::KEPT_NAMED) + " more";
    const std::string text = Util::escapeControls(
        std::string(FOLDER_HELD_NOTICE) + path +
        ": it is no shared folder (any more). What in it was in step with the server was removed; what exists "
        "only here stays where it is and is not synced: " +
        named + ". Move what you want to keep out of " + path + ".");
    syncLogger().warning(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
}

bool FSWorker::inUnsharedKept(const std::string& relativePath) const {
    for (const std::string& folder : m_unsharedKept) {
        if (unsharedclean::atOrBelow(relativePath, folder))
            return true;
    }
    return false;
}

std::vector<std::string> FSWorker::unsharedKeptFolders() const {
    return std::vector<std::string>(m_unsharedKept.begin(), m_unsharedKept.end());
}

} // namespace Sync
} // namespace Orvane
