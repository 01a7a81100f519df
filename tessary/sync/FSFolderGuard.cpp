// FSFolderGuard: the checks of the sync root and the sync folders against
// their markers, and the notices of a folder held and back.
#include "FSFolderGuard.h"

#include "CloudPath.h"
#include "DataSyncRecordStore.h"
#include "FSEvents.h"
#include "FSSyncRecord.h"
#include "FSUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

const char* const FOLDER_ID_SECTION = "FOLDERMARKER";
const char* const FOLDER_ID_ROOT = "*syncroot*";
const char* const FOLDER_HELD_NOTICE = "Not synced: ";
const char* const FOLDER_BACK_NOTICE = "Synced again: ";

namespace {

// How many of a folder's records the upgrade looks for before it gives up.
const int UPGRADE_LOOKS = 200;

Poco::Logger& guardLog() { return syncLogger(); }

enum class Kind { Folder, Missing, Other, Unknown };

Kind kindOf(const std::string& path, std::string& error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return Kind::Missing;
        error = std::strerror(code);
        return Kind::Unknown;
    }
    return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

// Whether the folder can be listed and holds a name besides the marker.
bool holdsSomething(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    bool any = false;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !isFolderMarkerName(name)) {
            any = true;
            break;
        }
    }
    ::closedir(dir);
    return any;
}

} // namespace

bool serversDiffer(const std::string& a, const std::string& b) {
    if (a == b)
        return false;
    const std::string::size_type atA = a.find("://");
    const std::string::size_type atB = b.find("://");
    if (atA == std::string::npos || atB == std::string::npos)
        return true;
    const std::string schemeA = a.substr(0, atA);
    const std::string schemeB = b.substr(0, atB);
    const bool httpPair = (schemeA == "http" && schemeB == "https") || (schemeA == "https" && schemeB == "http");
    return !httpPair || a.substr(atA) != b.substr(atB);
}

FSFolderGuard::FSFolderGuard(FolderGuardContext context, FSSyncDBPtr db)
    : m_context(std::move(context)), m_db(std::move(db)) {
    while (m_context.syncRoot.size() > 1 && m_context.syncRoot.back() == '/')
        m_context.syncRoot.pop_back();
}

std::string FSFolderGuard::localFolderOf(const std::string& serverFolder) const {
    return CloudPath::convertToNativePath(CloudPath::translateToLocalPath(
        m_context.account, serverFolder, m_context.networkFolderName, m_context.teamFolderName,
        m_context.teamFolderAccount, true));
}

bool FSFolderGuard::hasRecords(const std::string& serverFolder) {
    std::string statusSet;
    if (!m_db->getStatusSet(serverFolder, statusSet))
        return true; // unknown: treated as synced, so nothing is taken up afresh
    // A marked folder that has synced keeps records (or has none to keep):
    // the records are loaded only where no id says so.
    if (!statusSet.empty() && !m_db->getConfigValue(FOLDER_ID_SECTION, serverFolder, "").empty())
        return true;
    DataSync::DataSyncStore store;
    if (!m_db->getDataStore(serverFolder, "", store))
        return true;
    return store.totalCount() > 0;
}

bool FSFolderGuard::holdsSyncedItems(const std::string& serverFolder, const std::string& absolute) {
    DataSync::DataSyncStore store;
    if (!m_db->getDataStore(serverFolder, "", store))
        return false;
    const std::string own = localFolderOf(serverFolder);
    int looked = 0;
    for (std::int32_t i = 0; looked < UPGRADE_LOOKS; ++i) {
        DataSync::DataSyncRecordPtr base = store.getRecord(i);
        if (!base)
            break;
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record || record->getDeleted() != 0 || record->getFlags() == "SKIP")
            continue;
        const std::string& local = record->getLocalFullPath();
        if (local.empty() || local == own)
            continue;
        ++looked;
        std::string error;
        if (kindOf(m_context.syncRoot + "/" + local, error) != Kind::Missing)
            return true;
    }
    // A folder whose records name no item of their own has nothing to find.
    if (looked == 0) {
        std::string error;
        return kindOf(absolute, error) == Kind::Folder;
    }
    return false;
}

std::string FSFolderGuard::foreignAccount(const FolderMarker& marker) const {
    if (marker.account == m_context.account && !serversDiffer(marker.serverURL, m_context.serverURL))
        return std::string();
    return "it holds the files of the account " + marker.account + " on " + marker.serverURL +
           ", not of the account " + m_context.account + " on " + m_context.serverURL;
}

bool FSFolderGuard::writeMarker(const std::string& folder, const std::string& serverFolder, const std::string& key,
                                std::string& error) {
    FolderMarker marker;
    marker.id = newFolderMarkerId();
    marker.serverURL = m_context.serverURL;
    marker.account = m_context.account;
    marker.serverFolder = serverFolder;
    if (!writeFolderMarker(folder, marker, error)) {
        guardLog().error("Cannot write the marker of the sync folder " + folder + ": " + error);
        return false;
    }
    m_db->setConfigValue(FOLDER_ID_SECTION, key, marker.id);
    guardLog().information("Marked the sync folder " + folder + " (" + marker.id + ")");
    return true;
}

bool FSFolderGuard::rootHoldsItems() {
    if (holdsSomething(m_context.syncRoot))
        return true;
    // An empty root is the one synced only when no record names an item.
    std::vector<std::string> folders;
    if (!m_db->getSyncFolders(folders))
        return false;
    for (const std::string& folder : folders) {
        DataSync::DataSyncStore store;
        if (!m_db->getDataStore(folder, "", store))
            return false;
        for (std::int32_t i = 0;; ++i) {
            DataSync::DataSyncRecordPtr base = store.getRecord(i);
            if (!base)
                break;
            const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
            if (record && record->getDeleted() == 0 && record->getFlags() != "SKIP" &&
                !record->getLocalFullPath().empty())
                return false;
        }
    }
    return true;
}

std::string FSFolderGuard::checkRoot(bool anyRecords) {
    const std::string& root = m_context.syncRoot;
    std::string error;
    const Kind kind = kindOf(root, error);
    if (kind == Kind::Unknown)
        return "it cannot be examined (" + error + ")";
    if (kind != Kind::Folder) {
        if (!anyRecords)
            return std::string();
        return kind == Kind::Missing ? "it is missing (moved, renamed or its disk not mounted)" : "it is no folder";
    }
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, "");
    FolderMarker marker;
    switch (readFolderMarker(root, marker, error)) {
    case MarkerRead::Read: {
        const std::string foreign = foreignAccount(marker);
        if (!foreign.empty())
            return foreign;
        if (marker.id == storedId)
            return std::string();
        // No records (a new database of this account) or an older database
        // without ids over a folder that holds its items: the marker is taken.
        if (!anyRecords) {
            // A new database of this account over its folder: marked anew
            // once a pass went well.
            m_rootFresh = true;
            return std::string();
        }
        if (storedId.empty() && rootHoldsItems()) {
            m_db->setConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, marker.id);
            return std::string();
        }
        return "its marker is another sync folder's: the folder at this place is not the one that was synced";
    }
    case MarkerRead::Missing:
        // Taken up afresh: marked once a pass went well (folderSynced).
        if (!anyRecords) {
            m_rootFresh = true;
            return std::string();
        }
        if (storedId.empty() && rootHoldsItems()) {
            if (!writeMarker(root, "", FOLDER_ID_ROOT, error))
                return "its marker cannot be written (" + error + ")";
            return std::string();
        }
        if (storedId.empty())
            return "it is empty (its disk not mounted?)";
        return "its marker is missing: the folder at this place is not the one that was synced (moved, replaced "
               "or its disk not mounted)";
    case MarkerRead::Unreadable:
        if (!anyRecords) {
            // Nothing synced here yet: the marker is written anew.
            m_rootFresh = true;
            return std::string();
        }
        return "its marker cannot be read (" + error + ")";
    }
    return std::string();
}

std::string FSFolderGuard::checkFolder(const std::string& serverFolder, const std::string& absolute,
                                       bool withRecords) {
    std::string error;
    const Kind kind = kindOf(absolute, error);
    if (kind == Kind::Unknown)
        return withRecords ? "it cannot be examined (" + error + ")" : std::string();
    if (kind != Kind::Folder) {
        if (!withRecords)
            return std::string();
        return kind == Kind::Missing ? "it is missing (moved, renamed or its disk not mounted)" : "it is no folder";
    }
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, serverFolder, "");
    FolderMarker marker;
    switch (readFolderMarker(absolute, marker, error)) {
    case MarkerRead::Read: {
        const std::string foreign = foreignAccount(marker);
        if (!foreign.empty())
            return foreign;
        if (marker.id == storedId || !withRecords)
            return std::string();
        if (storedId.empty() && marker.serverFolder == serverFolder && holdsSyncedItems(serverFolder, absolute)) {
            m_db->setConfigValue(FOLDER_ID_SECTION, serverFolder, marker.id);
            return std::string();
        }
        return "its marker is another sync folder's: the folder at this place is not the one that was synced";
    }
    case MarkerRead::Missing:
        if (!withRecords)
            return std::string();
        if (storedId.empty()) {
            if (!holdsSyncedItems(serverFolder, absolute))
                return "it holds none of its synced items (its disk not mounted?)";
            if (!writeMarker(absolute, serverFolder, serverFolder, error))
                return "its marker cannot be written (" + error + ")";
            return std::string();
        }
        return "its marker is missing: the folder at this place is not the one that was synced (moved, replaced "
               "or its disk not mounted)";
    case MarkerRead::Unreadable:
        return withRecords ? "its marker cannot be read (" + error + ")" : std::string();
    }
    return std::string();
}

bool FSFolderGuard::check() {
    m_cameBack = false;
    const std::map<std::string, std::string> before = m_told;
    m_refused.clear();
    m_fresh.clear();
    m_checked.clear();
    m_rootFresh = false;
    m_rootReason.clear();
    if (!m_db)
        return true;
    std::vector<std::string> folders;
    if (!m_db->getSyncFolders(folders)) {
        m_rootReason = "its sync records cannot be read";
        tell(before);
        return false;
    }
    std::map<std::string, bool> withRecords;
    bool any = false;
    for (const std::string& folder : folders) {
        m_checked.insert(folder);
        withRecords[folder] = hasRecords(folder);
        any = any || withRecords[folder];
        if (!withRecords[folder])
            m_fresh.insert(folder);
    }
    m_rootReason = checkRoot(any);
    if (m_rootReason.empty()) {
        for (const std::string& folder : folders) {
            const std::string local = localFolderOf(folder);
            if (local.empty())
                continue; // the root itself, checked above
            const std::string reason = checkFolder(folder, m_context.syncRoot + "/" + local, withRecords[folder]);
            if (!reason.empty())
                m_refused[folder] = std::make_pair(local, reason);
        }
    }
    tell(before);
    return m_rootReason.empty();
}

std::string FSFolderGuard::advice(const std::string& path) const {
    return "Nothing in it is synced until it is back. If it was moved or its disk is not mounted, put it back at " +
           path + " or mount the disk: it then syncs again by itself. To sync the folder now at that place instead, "
           "stop the sync, remove the data folder " + m_context.dataFolder +
           " and start again: the first pass then merges that folder with the server and deletes nothing.";
}

void FSFolderGuard::tell(const std::map<std::string, std::string>& before) {
    std::map<std::string, std::string> now;
    std::map<std::string, std::string> paths;
    if (!m_rootReason.empty()) {
        now[""] = m_rootReason;
        paths[""] = m_context.syncRoot;
        // While the root is held its folders are not looked at: what was
        // told of them stands.
        for (const auto& told : before) {
            if (!told.first.empty())
                now[told.first] = told.second;
        }
    } else {
        for (const auto& refused : m_refused) {
            now[refused.first] = refused.second.second;
            paths[refused.first] = m_context.syncRoot + "/" + refused.second.first;
        }
    }
    for (const auto& item : now) {
        if (paths.count(item.first) == 0)
            continue;
        const std::string& path = paths[item.first];
        // A folder held before is told once, however its reason changes
        // while it stays held (a check that ran while the folder was moved
        // away saw its marker gone; the next sees the folder gone): the
        // advice is the same, and only the log names the new reason.
        const auto was = before.find(item.first);
        if (was != before.end()) {
            if (was->second != item.second)
                guardLog().warning("Still not synced: " + path + ": " + item.second);
            continue;
        }
        const std::string text = FOLDER_HELD_NOTICE + path + ": " + item.second + ". " + advice(path);
        guardLog().warning(text);
        uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
    }
    for (const auto& item : before) {
        if (now.count(item.first) != 0)
            continue;
        const std::string path =
            item.first.empty() ? m_context.syncRoot : m_context.syncRoot + "/" + localFolderOf(item.first);
        const std::string text = FOLDER_BACK_NOTICE + path + " is back and syncs again.";
        guardLog().information(text);
        uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
        m_cameBack = true;
    }
    m_told = now;
}

bool FSFolderGuard::folderRefused(const std::string& serverFolder) const {
    return !m_rootReason.empty() || m_refused.count(serverFolder) != 0;
}

bool FSFolderGuard::localPathRefused(const std::string& relativePath) const {
    if (!m_rootReason.empty())
        return true;
    for (const auto& refused : m_refused) {
        const std::string& folder = refused.second.first;
        if (relativePath == folder ||
            (relativePath.size() > folder.size() && relativePath.compare(0, folder.size(), folder) == 0 &&
             relativePath[folder.size()] == '/'))
            return true;
    }
    return false;
}

std::vector<std::string> FSFolderGuard::refusedLocalFolders() const {
    std::vector<std::string> out;
    for (const auto& refused : m_refused)
        out.push_back(refused.second.first);
    return out;
}

bool FSFolderGuard::stillSame(const std::string& serverFolder) const {
    if (folderRefused(serverFolder))
        return false;
    std::string error;
    const std::string storedRoot = m_db ? m_db->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, "") : "";
    FolderMarker marker;
    if (!storedRoot.empty() && !m_rootFresh &&
        (readFolderMarker(m_context.syncRoot, marker, error) != MarkerRead::Read || marker.id != storedRoot))
        return false;
    if (m_fresh.count(serverFolder) != 0 || m_checked.count(serverFolder) == 0)
        return true;
    const std::string local = localFolderOf(serverFolder);
    if (local.empty())
        return true;
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, serverFolder, "");
    return !storedId.empty() &&
           readFolderMarker(m_context.syncRoot + "/" + local, marker, error) == MarkerRead::Read &&
           marker.id == storedId;
}

void FSFolderGuard::folderSynced(const std::string& serverFolder) {
    if (!m_db || folderRefused(serverFolder))
        return;
    std::string error;
    if (m_rootFresh && writeMarker(m_context.syncRoot, "", FOLDER_ID_ROOT, error))
        m_rootFresh = false;
    // Only a folder taken up afresh: without records at the last check, or
    // not stored then (new in the server's list of this pass). One that had
    // records was marked at the check, or is refused.
    if (m_fresh.count(serverFolder) == 0 && m_checked.count(serverFolder) != 0)
        return;
    const std::string local = localFolderOf(serverFolder);
    if (local.empty())
        return;
    const std::string absolute = m_context.syncRoot + "/" + local;
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, serverFolder, "");
    FolderMarker marker;
    if (!storedId.empty() && readFolderMarker(absolute, marker, error) == MarkerRead::Read && marker.id == storedId)
        return;
    std::string kindError;
    const Kind kind = kindOf(absolute, kindError);
    if (kind == Kind::Missing) {
        // A sync folder with nothing in it yet: made now, so that it is
        // marked before anything is put into it.
        try {
            Poco::File(absolute).createDirectories();
        } catch (const Poco::Exception& e) {
            guardLog().error("Cannot make the sync folder " + absolute + ": " + e.displayText());
            return;
        }
    } else if (kind != Kind::Folder) {
        return;
    }
    if (writeMarker(absolute, serverFolder, serverFolder, error)) {
        m_fresh.erase(serverFolder);
        m_checked.insert(serverFolder);
    }
}

} // namespace Sync
} // namespace Orvane
