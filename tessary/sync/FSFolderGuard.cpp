// FSFolderGuard: the checks of the sync root and the sync folders against
// their markers, and the notices of a folder held and back.
#include "FSFolderGuard.h"

#include "CloudPath.h"
#include "DataSyncRecordStore.h"
#include "FSEvents.h"
#include "FSFileNumbers.h"
#include "FSSyncRecord.h"
#include "FSUtil.h"
#include "ServerURL.h"
#include "UtilEscape.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>

namespace Orvane {
namespace Sync {

const char* const FOLDER_ID_SECTION = "FOLDERMARKER";
const char* const FOLDER_ID_ROOT = "*syncroot*";
const char* const FOLDER_HELD_NOTICE = "Not synced: ";
const char* const FOLDER_BACK_NOTICE = "Synced again: ";
const char* const FOLDER_IDENTITY_SECTION = "FOLDERIDENTITY";
const char* const FOLDER_FRESH_SECTION = "FOLDERFRESH";
const char* const FOLDER_COPY_NOTICE = "Taken up as a copy: ";
const char* const FOLDER_REMARKED_NOTICE = "Marked again: ";

namespace {

// The row of FOLDER_FRESH_SECTION that says the database began without
// records: none of its folders is one of an older version.
const char* const FRESH_DATABASE = "*database*";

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

// The device and inode of the folder at path; false when it is none.
bool folderIdOf(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

std::string shown(const std::string& text) { return Util::escapeControls(text); }

// The name of folder that name stands for where the file system there folds
// letter case: name itself when it is there so, else the one name of the
// folder equal to it case-folded (and composed); "" when none or several
// are, or the folder cannot be listed.
std::string foldedNameIn(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::string();
    const std::string wanted = caseFolded(name);
    std::string found;
    unsigned matches = 0;
    bool asGiven = false;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName == name) {
            asGiven = true;
            break;
        }
        if (entryName != "." && entryName != ".." && caseFolded(entryName) == wanted) {
            found = entryName;
            ++matches;
        }
    }
    ::closedir(dir);
    if (asGiven)
        return name;
    return matches == 1 ? found : std::string();
}

// The place, relative to root, where the sync puts the items of the local
// folder local (relative too): each name as spelled on disk. A name that is
// not there as given is taken in its other Unicode form (placeOnDisk, as the
// sync writes), and where the file system of its folder folds letter case,
// as the one name there of the same letters (as the file system opens it).
// From the first name found in no spelling on, the names stay as given.
std::string placeSpelledOnDisk(const std::string& root, const std::string& local, const FoldsCase& foldsCase) {
    std::string path = root;
    std::string place;
    bool there = true;
    for (const std::string& name : splitFields(local, '/')) {
        if (name.empty())
            continue;
        std::string spelled;
        if (there && foldsCase && foldsCase(path))
            spelled = foldedNameIn(path, name);
        if (there && spelled.empty()) {
            const std::string placed = placeOnDisk(path, path + "/" + name);
            struct stat st;
            if (::lstat(placed.c_str(), &st) == 0)
                spelled = placed.substr(path.size() + 1);
        }
        if (spelled.empty()) {
            there = false;
            spelled = name;
        }
        path += "/" + spelled;
        place += (place.empty() ? "" : "/") + spelled;
    }
    return place;
}

// The local folder local (relative to root) where the sync writes into it:
// itself when it is there as given, else its place as spelled on disk.
std::string placeInUse(const std::string& root, const std::string& local, const FoldsCase& foldsCase) {
    struct stat st;
    if (local.empty() || ::lstat((root + "/" + local).c_str(), &st) == 0)
        return local;
    return placeSpelledOnDisk(root, local, foldsCase);
}

FoldsCase foldsCaseOf(const FolderGuardContext& context) {
    return context.foldsCase ? context.foldsCase : FoldsCase(folderFoldsCase);
}

// foldsCase asked once for each folder: a check looks at the places of many
// folders below the same few.
FoldsCase askedOnce(const FoldsCase& foldsCase) {
    auto answers = std::make_shared<std::map<std::string, bool>>();
    return [foldsCase, answers](const std::string& folder) {
        const auto known = answers->find(folder);
        if (known != answers->end())
            return known->second;
        const bool folds = foldsCase(folder);
        answers->emplace(folder, folds);
        return folds;
    };
}

} // namespace

bool serversDiffer(const std::string& a, const std::string& b) { return !sameServerEitherScheme(a, b); }

namespace {

// Records the device and inode of the folder at place when its marker
// holds a stored id (keysById: id to the name of its row).
void recordMovedPlace(FSSyncDB& db, const std::map<std::string, std::string>& keysById, const std::string& place) {
    FolderMarker marker;
    std::string error;
    if (readFolderMarker(place, marker, error) != MarkerRead::Read)
        return;
    const auto key = keysById.find(marker.id);
    FolderIdentity identity;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (key == keysById.end() || !folderIdOf(place, device, inode))
        return;
    decodeFolderIdentity(db.getConfigValue(FOLDER_IDENTITY_SECTION, key->second, ""), identity);
    identity.device = device;
    identity.inode = inode;
    identity.count = marker.count;
    identity.rising = 0;
    identity.ending = false;
    db.setConfigValue(FOLDER_IDENTITY_SECTION, key->second, encodeFolderIdentity(identity));
}

} // namespace

void recordMovedFolders(FSSyncDB& db, const std::string& newRoot) {
    std::map<std::string, std::string> keysById;
    for (const auto& row : db.getConfigValues(FOLDER_ID_SECTION)) {
        if (!row.second.empty())
            keysById[row.second] = row.first;
    }
    std::string root = newRoot;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!keysById.empty())
        forEachMarkerPlace(root, [&](const std::string& place) { recordMovedPlace(db, keysById, place); });
}

namespace {

FolderGuardContext withRootTrimmed(FolderGuardContext context) {
    while (context.syncRoot.size() > 1 && context.syncRoot.back() == '/')
        context.syncRoot.pop_back();
    return context;
}

} // namespace

FSFolderGuard::FSFolderGuard(FolderGuardContext context, FSSyncDBPtr db)
    : m_context(withRootTrimmed(std::move(context))), m_db(std::move(db)), m_count(m_db),
      m_areas(m_context.syncRoot, m_db, [this](const std::string& wanted) { return areaPlaceFromRecords(wanted); },
              m_context.afterAreaRename) {
    m_count.setBeforeWrite(m_context.beforeMarkerWrite);
}

std::string FSFolderGuard::areaPlaceFromRecords(const std::string& wanted) {
    std::vector<std::string> folders;
    if (!m_db->getSyncFolders(folders))
        return std::string();
    const auto topOf = [](const std::string& path) { return path.substr(0, path.find('/')); };
    for (const std::string& folder : folders) {
        const std::string local = localFolderOf(folder);
        if (topOf(local) != wanted)
            continue;
        std::string first;
        visitSyncedItems(folder, [&](const std::string& path) {
            if (path == local)
                return true;
            first = path;
            return false;
        });
        const std::string top = topOf(first);
        if (!first.empty() && top != wanted && top != "My Files" && top != "Shared with Me" &&
            top != m_context.teamFolderName && top != m_context.networkFolderName)
            return top;
    }
    return std::string();
}

const AreaWait* FSFolderGuard::waitingAreaOf(const std::string& relativePath) const {
    for (const AreaWait& wait : m_areaWaits) {
        const std::string& area = wait.wanted;
        if (relativePath == area || (relativePath.size() > area.size() &&
                                     relativePath.compare(0, area.size(), area) == 0 && relativePath[area.size()] == '/'))
            return &wait;
    }
    return nullptr;
}

void FSFolderGuard::holdWaitingAreas(const std::vector<std::string>& storedFolders) {
    if (m_areaWaits.empty())
        return;
    std::vector<std::string> folders = storedFolders;
    folders.insert(folders.end(), m_listed.begin(), m_listed.end());
    for (const std::string& folder : folders) {
        const std::string local = localFolderOf(folder);
        const AreaWait* wait = local.empty() ? nullptr : waitingAreaOf(local);
        if (!wait || m_refused.count(folder) != 0)
            continue;
        Refusal refusal;
        refusal.local = wait->wanted;
        refusal.reason = "the server renamed " + areaTitle(wait->key) + " from \"" + shown(wait->place) + "\" to \"" +
                         shown(wait->wanted) + "\", and " + wait->reason;
        refusal.advice = Advice::AreaWaits;
        m_refused[folder] = refusal;
    }
}

std::string FSFolderGuard::localFolderOf(const std::string& serverFolder) const {
    // Every kind of sync folder has its own folder here, network folders
    // included: none is taken for the root and left unchecked.
    return CloudPath::convertToNativePath(CloudPath::translateToLocalPath(
        m_context.account, serverFolder, m_context.networkFolderName, m_context.teamFolderName,
        m_context.teamFolderAccount, false));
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

bool FSFolderGuard::visitSyncedItems(const std::string& serverFolder,
                                     const std::function<bool(const std::string&)>& visit) {
    DataSync::DataSyncStore store;
    if (!m_db->getDataStore(serverFolder, "", store))
        return false;
    for (std::int32_t i = 0;; ++i) {
        DataSync::DataSyncRecordPtr base = store.getRecord(i);
        if (!base)
            return true;
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record || record->getDeleted() != 0 || record->getFlags() == "SKIP" ||
            record->getLocalFullPath().empty())
            continue;
        if (!visit(record->getLocalFullPath()))
            return true;
    }
}

bool FSFolderGuard::holdsSyncedItems(const std::string& serverFolder, const std::string& absolute) {
    const std::string own = localFolderOf(serverFolder);
    int looked = 0;
    bool found = false;
    if (!visitSyncedItems(serverFolder, [&](const std::string& local) {
            if (local == own)
                return true;
            ++looked;
            std::string error;
            found = kindOf(m_context.syncRoot + "/" + local, error) != Kind::Missing;
            return !found && looked < UPGRADE_LOOKS;
        }))
        return false;
    // A folder whose records name no item of their own has nothing to find.
    if (looked == 0) {
        std::string error;
        return kindOf(absolute, error) == Kind::Folder;
    }
    return found;
}

bool FSFolderGuard::syncedElsewhere(const std::string& serverFolder, const std::string& local) {
    bool elsewhere = false;
    visitSyncedItems(serverFolder, [&](const std::string& path) {
        if (path == local)
            return true;
        elsewhere =
            !(path.size() > local.size() && path.compare(0, local.size(), local) == 0 && path[local.size()] == '/');
        return false;
    });
    return elsewhere;
}

bool FSFolderGuard::holdsEverySyncedItem(const std::string& serverFolder) {
    bool every = true;
    return visitSyncedItems(serverFolder,
                            [&](const std::string& local) {
                                std::string error;
                                const Kind kind = kindOf(m_context.syncRoot + "/" + local, error);
                                every = kind != Kind::Missing && kind != Kind::Unknown;
                                return every;
                            }) &&
           every;
}

std::string FSFolderGuard::foreignMarker(const FolderMarker& marker, const std::string& serverFolder) const {
    if (marker.account != m_context.account || serversDiffer(marker.serverURL, m_context.serverURL))
        return "it holds the files of the account " + shown(marker.account) + " on " + shown(marker.serverURL) +
               ", not of the account " + m_context.account + " on " + m_context.serverURL;
    if (marker.serverFolder != serverFolder) {
        if (serverFolder.empty())
            return "its marker is the one of the sync folder " + shown(marker.serverFolder) +
                   ", not of a sync root: the folder at this place is not the one that was synced";
        return "its marker is the one of " +
               (marker.serverFolder.empty() ? std::string("a sync root") : "the sync folder " + shown(marker.serverFolder)) +
               ": the folder at this place is not the one that was synced";
    }
    return std::string();
}

void FSFolderGuard::storeIdentity(const std::string& key, const std::string& path, std::uint64_t count) {
    FolderIdentity identity;
    if (!folderIdOf(path, identity.device, identity.inode))
        return;
    identity.count = count;
    m_db->setConfigValue(FOLDER_IDENTITY_SECTION, key, encodeFolderIdentity(identity));
    m_seen[key] = std::make_pair(identity.device, identity.inode);
}

bool FSFolderGuard::writeMarker(const std::string& folder, const std::string& serverFolder, const std::string& key,
                                std::string& error) {
    FolderMarker marker;
    marker.id = newFolderMarkerId();
    marker.serverURL = m_context.serverURL;
    marker.account = m_context.account;
    marker.serverFolder = serverFolder;
    // Only into the folder the check looked at, when it looked at one; the
    // identity stored is the one of the folder written into.
    FolderPin pin;
    const auto seen = m_seen.find(key);
    if (seen != m_seen.end()) {
        pin.device = seen->second.first;
        pin.inode = seen->second.second;
    }
    if (!writeMarkerInTurn(*m_db, key, folder, marker, error, &pin)) {
        guardLog().error("Cannot write the marker of the sync folder " + folder + ": " + error);
        return false;
    }
    m_db->setConfigValue(FOLDER_ID_SECTION, key, marker.id);
    FolderIdentity identity;
    identity.device = pin.device;
    identity.inode = pin.inode;
    identity.count = marker.count;
    m_db->setConfigValue(FOLDER_IDENTITY_SECTION, key, encodeFolderIdentity(identity));
    m_db->deleteConfigValue(FOLDER_FRESH_SECTION, key);
    m_seen[key] = std::make_pair(pin.device, pin.inode);
    guardLog().information("Marked the sync folder " + folder + " (" + marker.id + ")");
    return true;
}

bool FSFolderGuard::endingRiseNamed(const std::string& key) {
    FolderIdentity stored;
    return decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), stored) &&
           stored.rising != 0 && stored.ending;
}

bool FSFolderGuard::sameStoredFolder(const std::string& key, const std::string& path) {
    FolderIdentity stored;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    return decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), stored) &&
           folderIdOf(path, device, inode) && device == stored.device && inode == stored.inode;
}

FSFolderGuard::Identity FSFolderGuard::compareIdentity(const std::string& key, const std::string& path,
                                                       const FolderMarker& marker) {
    FolderIdentity now;
    if (!folderIdOf(path, now.device, now.inode))
        return Identity::Copy;
    m_seen[key] = std::make_pair(now.device, now.inode);
    FolderIdentity stored;
    if (!decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), stored)) {
        // A database of an older version keeps no identity: the folder
        // whose marker holds the id is taken as the one synced.
        storeIdentity(key, path, marker.count);
        return Identity::Same;
    }
    // A rise is named in the database before the marker is written: a stop
    // in between leaves the marker at the old count or at the named one
    // (FSFolderCount.h).
    const FSFolderCount::Compared compared =
        FSFolderCount::compare(stored.count, stored.rising, stored.ending, marker.count);
    if (compared == FSFolderCount::Compared::Other)
        return Identity::Copy;
    // A file system that numbers its files afresh at each mount gives the
    // very folder another inode after a remount or a reboot: there the id
    // and the count alone tell the folder (a copy or a backup put back holds
    // an older count or another id).
    const bool renumbered = now.inode != stored.inode;
    if (renumbered && !folderRenumbersFiles(path))
        return Identity::Copy;
    if (now.device != stored.device || renumbered || compared == FSFolderCount::Compared::RiseFinished ||
        stored.rising != 0) {
        if (now.device != stored.device)
            guardLog().information("The sync folder " + path + " is on another device number than before (a disk "
                                   "mounted again): same folder, same count");
        if (renumbered)
            guardLog().information("The sync folder " + path + " has another inode than before on a file system "
                                   "that numbers its files afresh at each mount: same folder, same count");
        if (compared == FSFolderCount::Compared::RiseFinished)
            guardLog().information("The sync folder " + path + " holds the count of a rise the last run began: "
                                   "the rise is finished");
        // The rise that ends a pass finished: that pass is over.
        if (compared == FSFolderCount::Compared::RiseFinished && stored.ending)
            stored.open = false;
        stored.device = now.device;
        stored.inode = now.inode;
        stored.count = marker.count;
        stored.rising = 0;
        stored.ending = false;
        m_db->setConfigValue(FOLDER_IDENTITY_SECTION, key, encodeFolderIdentity(stored));
    }
    return Identity::Same;
}

bool FSFolderGuard::passLeftOpen(const std::string& key) {
    FolderIdentity stored;
    return decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), stored) &&
           m_count.leftOpen(key, stored);
}

void FSFolderGuard::closeLeftPass(const std::string& path, const std::string& key) {
    if (m_count.closeLeftPass(path, key))
        guardLog().information("The sync folder " + path + " holds every synced item after a pass that was stopped "
                               "before it ended: that pass is ended now");
    else
        guardLog().warning("The pass stopped before it ended in the sync folder " + path +
                           " could not be ended; the folder is looked at again at the next check");
}

void FSFolderGuard::tellCopy(const std::string& path) {
    // Told once the check is over and found the root still there.
    m_copyNotices.push_back(path);
}

void FSFolderGuard::tellCopies() {
    std::vector<std::string> paths;
    paths.swap(m_copyNotices);
    for (const std::string& path : paths) {
        const std::string text =
            FOLDER_COPY_NOTICE + path +
            " holds the marker of the synced folder but is not that folder (a copy, a restored backup or a folder "
            "on another disk). It is merged with the server as a new sync folder: nothing was deleted on either "
            "side, files found on one side only are copied to the other, and of two different files of one name "
            "both are kept.";
        guardLog().warning(text);
        postNotice(text, NOTICE_INFORMATION);
    }
}

std::string FSFolderGuard::takeUpCopy(const std::string& serverFolder) {
    // The id and identity go with the records, in one transaction: a stop
    // midway leaves the folder known as before (taken up again at the next
    // check) or forgotten whole (taken up afresh).
    if (!m_db->forgetFolder(serverFolder, {{FOLDER_ID_SECTION, serverFolder}, {FOLDER_IDENTITY_SECTION, serverFolder}}))
        return "its sync records cannot be dropped to take it up as a copy";
    m_fresh.insert(serverFolder);
    m_copies.push_back(serverFolder);
    // What the check saw stays: the copy seen is the folder to be marked.
    return std::string();
}

std::string FSFolderGuard::takeUpRootCopy() {
    std::vector<std::string> folders;
    if (!m_db->getSyncFolders(folders))
        return "its sync records cannot be read";
    for (const std::string& folder : folders) {
        const std::string reason = takeUpCopy(folder);
        if (!reason.empty())
            return reason;
    }
    // The root's own rows last: until they are gone the next check takes
    // the root up again and drops what is left.
    m_db->deleteConfigValue(FOLDER_IDENTITY_SECTION, FOLDER_ID_ROOT);
    m_db->deleteConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT);
    m_seen.erase(FOLDER_ID_ROOT);
    m_rootFresh = true;
    m_rootCopy = true;
    return std::string();
}

std::string FSFolderGuard::remark(const std::string& path, const std::string& serverFolder, const std::string& key) {
    FolderIdentity stored;
    decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), stored);
    FolderMarker marker;
    marker.id = m_db->getConfigValue(FOLDER_ID_SECTION, key, "");
    marker.serverURL = m_context.serverURL;
    marker.account = m_context.account;
    marker.serverFolder = serverFolder;
    marker.count = stored.count;
    std::string error;
    FolderPin pin;
    pin.device = stored.device;
    pin.inode = stored.inode;
    if (m_context.beforeMarkerWrite)
        m_context.beforeMarkerWrite(path);
    if (!writeMarkerInTurn(*m_db, key, path, marker, error, &pin))
        return "its marker was removed and cannot be written again (" + error + ")";
    // A rise named before the first change of a pass ends here: the marker
    // holds the stored count again.
    if (stored.rising != 0) {
        stored.rising = 0;
        stored.ending = false;
        m_db->setConfigValue(FOLDER_IDENTITY_SECTION, key, encodeFolderIdentity(stored));
    }
    m_seen[key] = std::make_pair(stored.device, stored.inode);
    const std::string text = FOLDER_REMARKED_NOTICE + path + ": its marker was removed and has been written again; "
                                                             "the folder syncs on.";
    guardLog().warning(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
    return std::string();
}

bool FSFolderGuard::rootHoldsItems() {
    if (holdsSomething(m_context.syncRoot))
        return true;
    // An empty root is the one synced only when no record names an item.
    std::vector<std::string> folders;
    if (!m_db->getSyncFolders(folders))
        return false;
    for (const std::string& folder : folders) {
        bool named = false;
        if (!visitSyncedItems(folder, [&](const std::string&) { return !(named = true); }) || named)
            return false;
    }
    return true;
}

std::string FSFolderGuard::checkRoot(bool anyRecords, Advice& advice) {
    const std::string& root = m_context.syncRoot;
    advice = Advice::PutBack;
    std::string error;
    const Kind kind = kindOf(root, error);
    if (kind == Kind::Unknown)
        return "it cannot be examined (" + error + ")";
    if (kind != Kind::Folder) {
        // A root that was marked here is the one synced, also once none of
        // its sync folders keeps records (a folder taken up afresh while
        // the root was being removed): missing, it is held and told, as at
        // a start (syncRecordsKept), and never made again empty.
        if (!rootKept(anyRecords))
            return std::string();
        return kind == Kind::Missing ? "it is missing (moved, renamed or its disk not mounted)" : "it is no folder";
    }
    m_rootThere = true;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (folderIdOf(root, device, inode))
        m_seen[FOLDER_ID_ROOT] = std::make_pair(device, inode);
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, "");
    FolderMarker marker;
    switch (readFolderMarker(root, marker, error)) {
    case MarkerRead::Read: {
        const std::string foreign = foreignMarker(marker, "");
        if (!foreign.empty())
            return foreign;
        if (!storedId.empty() && marker.id == storedId) {
            // Compared also without records (its folders taken up afresh):
            // a copy let through as the marked root would never take the
            // rise of its count, and nothing of the server would be placed.
            if (compareIdentity(FOLDER_ID_ROOT, root, marker) == Identity::Same) {
                if (!passLeftOpen(FOLDER_ID_ROOT))
                    return std::string();
                // As for a sync folder (checkFolder): the root of a pass
                // stopped before it ended is the one synced only while
                // every folder in it holds every synced item. A folder
                // missing whole is held by its own check (and its own
                // count tells it when it is back).
                std::vector<std::string> folders;
                bool whole = m_db->getSyncFolders(folders);
                for (const std::string& folder : folders) {
                    std::string kindError;
                    const std::string local = localFolderOf(folder);
                    if (!local.empty() && kindOf(root + "/" + local, kindError) != Kind::Folder)
                        continue;
                    whole = whole && holdsEverySyncedItem(folder);
                }
                if (whole) {
                    closeLeftPass(root, FOLDER_ID_ROOT);
                    return std::string();
                }
            }
            const std::string reason = takeUpRootCopy();
            if (reason.empty())
                tellCopy(root);
            return reason;
        }
        // No records (a new database of this account) or an older database
        // without ids over a folder that holds its items: the marker is taken.
        if (!anyRecords) {
            // A new database of this account over its folder: marked anew
            // once a pass went well.
            m_rootFresh = true;
            return std::string();
        }
        if (storedId.empty() && stillFresh(FOLDER_ID_ROOT)) {
            m_rootFresh = true;
            return std::string();
        }
        if (storedId.empty() && rootHoldsItems()) {
            m_db->setConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, marker.id);
            compareIdentity(FOLDER_ID_ROOT, root, marker);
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
        if (storedId.empty() && stillFresh(FOLDER_ID_ROOT)) {
            m_rootFresh = true;
            return std::string();
        }
        if (storedId.empty() && rootHoldsItems()) {
            if (!writeMarker(root, "", FOLDER_ID_ROOT, error)) {
                advice = Advice::Writable;
                return "it cannot be marked as the synced folder: its marker cannot be written (" + error + ")";
            }
            return std::string();
        }
        if (storedId.empty())
            return "it is empty (its disk not mounted?)";
        // The very folder (same device and inode) that still holds its
        // items lost its marker: it is written again. Its count went with
        // the marker, so content put back in place (an older backup copied
        // over it) is told only by what it lacks: a folder missing any of
        // its synced items is taken up as a copy instead, so that nothing
        // it lacks is deleted.
        if (sameStoredFolder(FOLDER_ID_ROOT, root) && rootHoldsItems()) {
            std::vector<std::string> folders;
            // Nor when a pass's ending rise was named: the folder may be a
            // backup of that pass.
            bool whole = m_db->getSyncFolders(folders) && !endingRiseNamed(FOLDER_ID_ROOT);
            for (const std::string& folder : folders)
                whole = whole && holdsEverySyncedItem(folder);
            if (!whole) {
                const std::string reason = takeUpRootCopy();
                if (reason.empty())
                    tellCopy(root);
                return reason;
            }
            const std::string reason = remark(root, "", FOLDER_ID_ROOT);
            if (!reason.empty())
                advice = Advice::Writable;
            return reason;
        }
        return "its marker is missing: the folder at this place is not the one that was synced (moved, replaced "
               "or its disk not mounted)";
    case MarkerRead::Unreadable:
        if (!anyRecords) {
            // Nothing synced here yet: the marker is written anew.
            m_rootFresh = true;
            return std::string();
        }
        advice = Advice::RemoveItem;
        return "its marker cannot be read (" + error + ")";
    }
    return std::string();
}

std::string FSFolderGuard::checkFolder(const std::string& serverFolder, const std::string& absolute,
                                       bool withRecords, Advice& advice) {
    advice = Advice::PutBack;
    std::string error;
    const Kind kind = kindOf(absolute, error);
    if (kind == Kind::Unknown)
        return withRecords ? "it cannot be examined (" + error + ")" : std::string();
    if (kind != Kind::Folder) {
        if (!withRecords)
            return std::string();
        return kind == Kind::Missing ? "it is missing (moved, renamed or its disk not mounted)" : "it is no folder";
    }
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (folderIdOf(absolute, device, inode))
        m_seen[serverFolder] = std::make_pair(device, inode);
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, serverFolder, "");
    FolderMarker marker;
    switch (readFolderMarker(absolute, marker, error)) {
    case MarkerRead::Read: {
        // A folder without records takes any marker of this account: it is
        // merged and marked anew.
        const std::string foreign = foreignMarker(marker, withRecords ? serverFolder : marker.serverFolder);
        if (!foreign.empty())
            return foreign;
        // Not even then the files of another server folder: they would be
        // synced into this one.
        if (!withRecords && marker.serverFolder != serverFolder) {
            advice = Advice::OtherFolder;
            return otherFolderReason(marker, serverFolder);
        }
        if (!withRecords)
            return std::string();
        if (!storedId.empty() && marker.id == storedId) {
            // A pass of an earlier run that changed the folder and was
            // stopped before it ended leaves the count a backup taken inside
            // it holds too: a folder lacking any synced item may be that
            // backup put back, and is a copy.
            if (compareIdentity(serverFolder, absolute, marker) == Identity::Same) {
                if (!passLeftOpen(serverFolder))
                    return std::string();
                if (holdsEverySyncedItem(serverFolder)) {
                    closeLeftPass(absolute, serverFolder);
                    return std::string();
                }
            }
            const std::string reason = takeUpCopy(serverFolder);
            if (reason.empty())
                tellCopy(absolute);
            return reason;
        }
        if (storedId.empty() && stillFresh(serverFolder)) {
            m_fresh.insert(serverFolder);
            return std::string();
        }
        if (storedId.empty() && holdsSyncedItems(serverFolder, absolute)) {
            m_db->setConfigValue(FOLDER_ID_SECTION, serverFolder, marker.id);
            compareIdentity(serverFolder, absolute, marker);
            return std::string();
        }
        return "its marker is another sync folder's: the folder at this place is not the one that was synced";
    }
    case MarkerRead::Missing:
        if (!withRecords)
            return std::string();
        if (storedId.empty() && stillFresh(serverFolder)) {
            m_fresh.insert(serverFolder);
            return std::string();
        }
        if (storedId.empty()) {
            if (!holdsSyncedItems(serverFolder, absolute))
                return "it holds none of its synced items (its disk not mounted?)";
            if (!writeMarker(absolute, serverFolder, serverFolder, error)) {
                advice = Advice::Writable;
                return "it cannot be marked as the synced folder: its marker cannot be written (" + error + ")";
            }
            return std::string();
        }
        if (sameStoredFolder(serverFolder, absolute) && holdsSyncedItems(serverFolder, absolute)) {
            // As at the root: missing any synced item, it is a copy.
            if (endingRiseNamed(serverFolder) || !holdsEverySyncedItem(serverFolder)) {
                const std::string reason = takeUpCopy(serverFolder);
                if (reason.empty())
                    tellCopy(absolute);
                return reason;
            }
            const std::string reason = remark(absolute, serverFolder, serverFolder);
            if (!reason.empty())
                advice = Advice::Writable;
            return reason;
        }
        return "its marker is missing: the folder at this place is not the one that was synced (moved, replaced "
               "or its disk not mounted)";
    case MarkerRead::Unreadable:
        advice = Advice::RemoveItem;
        return withRecords ? "its marker cannot be read (" + error + ")" : std::string();
    }
    return std::string();
}

bool FSFolderGuard::check() {
    m_cameBack = false;
    // Each check begins a pass: the folders' counts may rise once more.
    m_count.newPass();
    const std::map<std::string, std::string> before = m_told;
    m_refused.clear();
    m_fresh.clear();
    m_checked.clear();
    m_copies.clear();
    m_seen.clear();
    m_rootCopy = false;
    m_rootFresh = false;
    m_copyNotices.clear();
    m_rootThere = false;
    m_rootReason.clear();
    m_rootAdvice = Advice::PutBack;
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
    m_rootReason = checkRoot(any, m_rootAdvice);
    m_areaWaits.clear();
    if (m_rootReason.empty()) {
        // The areas' folders follow their names before anything in them is
        // looked at; a folder moved is another folder for the watcher.
        bool moved = false;
        m_areaWaits = m_areas.follow(m_context.networkFolderName, m_context.teamFolderName, moved);
        m_cameBack = moved;
    }
    if (m_rootCopy) {
        // Every folder of a copied root is a copy: taken up afresh.
        for (auto& folder : withRecords)
            folder.second = false;
    }
    if (m_rootReason.empty()) {
        // A folder that waits for another's place is not looked at: its
        // place holds the other's folder and marker.
        addClashes();
        holdWaitingAreas(folders);
        const FoldsCase folds = askedOnce(foldsCaseOf(m_context));
        for (const std::string& folder : folders) {
            const std::string local = localFolderOf(folder);
            if (local.empty() || m_refused.count(folder) != 0)
                continue; // the root itself, checked above, or waiting
            Refusal refusal;
            refusal.local = local;
            // The sync puts the folder's items at its place as spelled on
            // disk. Where that is spelled otherwise than its name and holds
            // another server folder's marker, the folder is held there,
            // with records or without: its files are the other's.
            const std::string place = placeSpelledOnDisk(m_context.syncRoot, local, folds);
            if (place != local) {
                refusal.reason = otherFolderAt(folder, place);
                if (!refusal.reason.empty() && !syncedElsewhere(folder, local)) {
                    refusal.local = place;
                    refusal.advice = Advice::OtherFolder;
                    m_refused[folder] = refusal;
                    continue;
                }
                // Not there as its name is spelled: the folder is the one at
                // its place. The same folder under other letters' case (a
                // file system that folds it): a hold covers it as the scan
                // names it.
                std::uint64_t device = 0;
                std::uint64_t inode = 0;
                std::uint64_t placeDevice = 0;
                std::uint64_t placeInode = 0;
                const bool asSpelled = folderIdOf(m_context.syncRoot + "/" + local, device, inode);
                if (folderIdOf(m_context.syncRoot + "/" + place, placeDevice, placeInode) &&
                    (!asSpelled || (device == placeDevice && inode == placeInode)))
                    refusal.local = place;
            }
            refusal.reason = checkFolder(folder, m_context.syncRoot + "/" + placeInUse(m_context.syncRoot, local, folds),
                                         withRecords[folder], refusal.advice);
            if (!refusal.reason.empty() && syncedElsewhere(folder, local)) {
                // Its records were made at another place (a team folder of
                // an account no longer configured): it is not synced, and
                // its new place is nothing to put it back at.
                guardLog().debug("The sync folder " + folder + " was synced at another place than " + local +
                                 "; not checked here");
                continue;
            }
            if (!refusal.reason.empty())
                m_refused[folder] = refusal;
        }
    }
    if (m_rootReason.empty())
        checkMarkedPlaces(folders);
    if (rootGoneSince(any)) {
        // The root went while the check looked at it and its folders
        // (removed whole: a removal takes what is inside first). What the
        // check found on the way (a marker gone, a folder missing or taken
        // for a copy) is that removal under way: the root alone is held and
        // told, once, as missing.
        m_rootReason = "it is missing (moved, renamed or its disk not mounted)";
        m_rootAdvice = Advice::PutBack;
        m_refused.clear();
        m_copyNotices.clear();
    }
    // Folders taken up afresh stay so until they are marked, whatever
    // records a pass stores before that.
    if (!any && m_db->getConfigValue(FOLDER_FRESH_SECTION, FRESH_DATABASE, "").empty())
        m_db->setConfigValue(FOLDER_FRESH_SECTION, FRESH_DATABASE, "1");
    if (m_rootFresh)
        rememberFresh(FOLDER_ID_ROOT);
    for (const std::string& folder : m_fresh)
        rememberFresh(folder);
    tell(before);
    tellCopies();
    return m_rootReason.empty();
}

bool FSFolderGuard::rootKept(bool anyRecords) const {
    return anyRecords || !m_db->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, "").empty();
}

bool FSFolderGuard::rootGoneSince(bool anyRecords) const {
    std::string error;
    return m_rootThere && kindOf(m_context.syncRoot, error) == Kind::Missing && rootKept(anyRecords);
}

bool FSFolderGuard::stillFresh(const std::string& key) {
    // A database that began without records (a new account, or every
    // folder taken up afresh) marks each of its folders after a good pass:
    // one of its folders without an id was never marked, whatever records
    // a failed pass stored. Only a database of an older version marks its
    // folders at the check.
    return !m_db->getConfigValue(FOLDER_FRESH_SECTION, key, "").empty() ||
           !m_db->getConfigValue(FOLDER_FRESH_SECTION, FRESH_DATABASE, "").empty();
}

void FSFolderGuard::rememberFresh(const std::string& key) {
    if (!stillFresh(key))
        m_db->setConfigValue(FOLDER_FRESH_SECTION, key, "1");
}

std::string FSFolderGuard::otherFolderReason(const FolderMarker& marker, const std::string& serverFolder) const {
    const std::string named =
        marker.serverFolder.empty() ? std::string("a sync root") : "the sync folder " + shown(marker.serverFolder);
    return "its marker is the one of " + named + ", while this place now stands for " + shown(serverFolder) +
           ": its files are never synced into that folder";
}

std::string FSFolderGuard::otherFolderAt(const std::string& serverFolder, const std::string& place) const {
    FolderMarker marker;
    std::string error;
    if (readFolderMarker(m_context.syncRoot + "/" + place, marker, error) != MarkerRead::Read)
        return std::string();
    const std::string foreign = foreignMarker(marker, marker.serverFolder);
    if (!foreign.empty())
        return foreign;
    return marker.serverFolder == serverFolder ? std::string() : otherFolderReason(marker, serverFolder);
}

void FSFolderGuard::checkMarkedPlaces(const std::vector<std::string>& storedFolders) {
    // The places where the local folder of a sync folder lies: directly in
    // "My Files", the team folders and the network folders, and in an
    // owner's folder of "Shared with Me". A marker there names the server
    // folder its files belong to; a place that now stands for another one
    // (a team folder account changed to the name of a user who shares, a
    // team folder put into "My Files") is held, whether or not that other
    // folder is synced: nothing of it goes there. A stored sync folder's own
    // place was checked with it.
    const std::set<std::string> stored(storedFolders.begin(), storedFolders.end());
    auto children = [](const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const struct dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                struct stat st;
                if (name != "." && name != ".." && !isFolderMarkerName(name) &&
                    ::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    };
    std::vector<std::string> places;
    for (const std::string& area :
         {std::string("My Files"), m_context.teamFolderName, m_context.networkFolderName}) {
        if (area.empty() || area == "." || area == ".." || area.find('/') != std::string::npos ||
            waitingAreaOf(area))
            continue;
        for (const std::string& name : children(m_context.syncRoot + "/" + area))
            places.push_back(area + "/" + name);
    }
    const std::string shares = "Shared with Me";
    for (const std::string& owner : children(m_context.syncRoot + "/" + shares)) {
        for (const std::string& name : children(m_context.syncRoot + "/" + shares + "/" + owner))
            places.push_back(shares + "/" + owner + "/" + name);
    }
    const FoldsCase folds = askedOnce(foldsCaseOf(m_context));
    for (const std::string& place : places) {
        FolderMarker marker;
        std::string error;
        if (readFolderMarker(m_context.syncRoot + "/" + place, marker, error) != MarkerRead::Read)
            continue;
        const std::string now = CloudPath::translateToRemotePath(m_context.account, place, m_context.networkFolderName,
                                                                 m_context.teamFolderName, m_context.teamFolderAccount,
                                                                 false);
        if (now.empty() || now == marker.serverFolder || stored.count(now) != 0 || m_refused.count(now) != 0)
            continue;
        // The place of the folder its marker names, whose name is spelled
        // here in the other Unicode form or letter case: that folder syncs
        // at it (the one the place's name stands for is held, where it is
        // stored or listed, by its own check).
        if (placeSpelledOnDisk(m_context.syncRoot, localFolderOf(marker.serverFolder), folds) == place)
            continue;
        Refusal refusal;
        refusal.local = place;
        refusal.reason = otherFolderReason(marker, now);
        refusal.advice = Advice::OtherFolder;
        m_refused[now] = refusal;
    }
    // A folder the server lists that is not stored (new, or one that
    // waited) is synced at its place as spelled on disk, which may be
    // another spelling of its name than the place above that stands for
    // it: held when the place holds another server folder's marker.
    for (const std::string& folder : m_listed) {
        const std::string local = localFolderOf(folder);
        if (local.empty() || stored.count(folder) != 0 || m_refused.count(folder) != 0)
            continue;
        Refusal refusal;
        refusal.local = placeSpelledOnDisk(m_context.syncRoot, local, folds);
        refusal.reason = otherFolderAt(folder, refusal.local);
        refusal.advice = Advice::OtherFolder;
        if (!refusal.reason.empty())
            m_refused[folder] = refusal;
    }
}

std::string FSFolderGuard::advice(const std::string& path, Advice kind) const {
    switch (kind) {
    case Advice::OtherFolder:
        return "Nothing in it is synced, and nothing of it is sent to the server folder this place stands for. To "
               "keep its files, move the folder out of " +
               m_context.syncRoot + "; nothing else is needed.";
    case Advice::Writable:
        return "Nothing in it is synced until its marker can be written: make the folder writable (or free room on "
               "its disk); it then syncs again by itself.";
    case Advice::RemoveItem:
        return "Nothing in it is synced until that is mended: remove or rename what stands at " + path + "/" +
               FOLDER_MARKER_NAME + "; if the folder is the one that was synced, its marker is then written again "
               "and it syncs again by itself.";
    case Advice::AreaWaits:
        return "Nothing of them is synced, and nothing at " + path + " is touched or sent. Move what stands there "
               "out of " + m_context.syncRoot + " (or rename it): they then move to " + path +
               " and sync again by themselves.";
    case Advice::Clash:
        return "Nothing is synced for it, and nothing is placed into or deleted from the other folder on its behalf, "
               "while both are on the server; it syncs by itself once the other is gone from the server or renamed "
               "there.";
    case Advice::PutBack:
        break;
    }
    return "Nothing in it is synced until it is back. If it was moved or its disk is not mounted, put it back at " +
           path + " or mount the disk: it then syncs again by itself. To sync the folder now at that place instead, "
           "stop the sync, remove the data folder " + m_context.dataFolder +
           " and start again: the first pass then merges that folder with the server and deletes nothing.";
}

const std::chrono::milliseconds FSFolderGuard::MISSING_SETTLE(2000);

bool FSFolderGuard::missingToTell() const {
    const auto clockNow = std::chrono::steady_clock::now();
    for (const auto& untold : m_untold) {
        if (clockNow - untold.second >= m_context.missingSettle)
            return true;
    }
    return false;
}

void FSFolderGuard::tell(const std::map<std::string, std::string>& before) {
    std::map<std::string, std::string> now;
    std::map<std::string, std::string> paths;
    std::map<std::string, Advice> advices;
    if (!m_rootReason.empty()) {
        now[""] = m_rootReason;
        paths[""] = m_context.syncRoot;
        advices[""] = m_rootAdvice;
        // While the root is held its folders are not looked at: what was
        // told of them stands.
        for (const auto& told : before) {
            if (!told.first.empty())
                now[told.first] = told.second;
        }
    } else {
        for (const auto& refused : m_refused) {
            now[refused.first] = refused.second.reason;
            paths[refused.first] = m_context.syncRoot + "/" + refused.second.local;
            advices[refused.first] = refused.second.advice;
        }
    }
    std::map<std::string, Told> toldAt;
    for (const auto& item : now) {
        if (paths.count(item.first) != 0)
            toldAt[item.first] = Told{paths[item.first], advices[item.first]};
        else if (m_toldAt.count(item.first) != 0)
            toldAt[item.first] = m_toldAt[item.first];
    }
    // Whether the place of key is told of already, with the same advice, for
    // another folder held before or just now: two server folders held at one
    // place (the one the place's name stands for and one whose name is
    // spelled otherwise there) are one notice.
    const auto placeTold = [&](const std::string& key, const Told& told) {
        for (const auto& was : m_toldAt) {
            if (was.first != key && before.count(was.first) != 0 && was.second.path == told.path &&
                was.second.advice == told.advice)
                return true;
        }
        for (const auto& held : toldAt) {
            if (held.first < key && held.second.path == told.path && held.second.advice == told.advice)
                return true;
        }
        return false;
    };
    const auto clockNow = std::chrono::steady_clock::now();
    for (const auto& item : now) {
        if (paths.count(item.first) == 0)
            continue;
        const std::string& path = paths[item.first];
        // A sync folder missing (or found without its marker) below a root
        // that stands is told once it has stayed so for a while: "rm -rf" of
        // the whole sync folder takes its folders before the root, and a
        // check in between would tell the folder and then the root. Held
        // from the first check all the same.
        const bool untoldBefore = m_untold.count(item.first) != 0;
        if (!item.first.empty() && advices[item.first] == Advice::PutBack &&
            (before.count(item.first) == 0 || untoldBefore)) {
            const auto since = m_untold.emplace(item.first, clockNow).first->second;
            if (clockNow - since < m_context.missingSettle) {
                if (!untoldBefore)
                    guardLog().warning("Not synced for now: " + path + ": " + item.second +
                                       " (told if it stays so)");
                continue;
            }
            m_untold.erase(item.first);
            const std::string text =
                FOLDER_HELD_NOTICE + path + ": " + item.second + ". " + advice(path, advices[item.first]);
            guardLog().warning(text);
            uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
            continue;
        }
        // A folder held before is told once, however its reason changes
        // while it stays held (a check that ran while the folder was moved
        // away saw its marker gone; the next sees the folder gone): the
        // advice is the same, and only the log names the new reason. When
        // what to do changes (a folder that waited for another to go from
        // the server now holds the other's files), it is told again.
        // Held for another reason before it was told: told now, as new.
        const auto was = m_untold.erase(item.first) != 0 ? before.end() : before.find(item.first);
        const auto told = m_toldAt.find(item.first);
        if ((was != before.end() && (told == m_toldAt.end() || told->second.advice == advices[item.first])) ||
            placeTold(item.first, toldAt[item.first])) {
            if (was == before.end() || was->second != item.second)
                guardLog().warning("Still not synced: " + path + ": " + item.second);
            continue;
        }
        const std::string text =
            FOLDER_HELD_NOTICE + path + ": " + item.second + ". " + advice(path, advices[item.first]);
        guardLog().warning(text);
        uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
    }
    std::set<std::string> back;
    for (const auto& item : before) {
        if (now.count(item.first) != 0)
            continue;
        m_cameBack = true;
        // Back before it was told: nothing to tell.
        if (m_untold.erase(item.first) != 0) {
            guardLog().information("Back before it was told: " + item.first);
            continue;
        }
        // Its place still held for another folder, or told back for
        // another just now: one notice.
        const auto told = m_toldAt.find(item.first);
        bool toldOf = told != m_toldAt.end() && !back.insert(told->second.path).second;
        for (const auto& held : toldAt)
            toldOf = toldOf || (told != m_toldAt.end() && held.second.path == told->second.path);
        const std::string path =
            item.first.empty() ? m_context.syncRoot : m_context.syncRoot + "/" + localFolderOf(item.first);
        if (toldOf) {
            guardLog().information("No longer held for " + item.first + ": " + path);
            continue;
        }
        const std::string text = FOLDER_BACK_NOTICE + path + " is back and syncs again.";
        guardLog().information(text);
        uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
    }
    for (auto untold = m_untold.begin(); untold != m_untold.end();) {
        if (now.count(untold->first) == 0)
            untold = m_untold.erase(untold);
        else
            ++untold;
    }
    m_told = now;
    m_toldAt = toldAt;
}

bool FSFolderGuard::folderRefused(const std::string& serverFolder) const {
    if (!m_rootReason.empty() || m_refused.count(serverFolder) != 0)
        return true;
    // A folder of an area that waits, new in the server's list since the
    // check: nothing of it goes into the item at the area's new name.
    const std::string local = m_areaWaits.empty() ? std::string() : localFolderOf(serverFolder);
    return !local.empty() && waitingAreaOf(local) != nullptr;
}

bool FSFolderGuard::localPathRefused(const std::string& relativePath) const {
    if (!m_rootReason.empty())
        return true;
    for (const std::string& folder : refusedLocalFolders()) {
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
        out.push_back(refused.second.local);
    // An area that waits: its folder where it still is, and the item at its
    // new name.
    for (const AreaWait& wait : m_areaWaits) {
        out.push_back(wait.place);
        out.push_back(wait.wanted);
    }
    return out;
}

bool FSFolderGuard::stillSame(const std::string& serverFolder) const {
    if (folderRefused(serverFolder))
        return false;
    // The folder seen at the check, not another one exchanged into its
    // place since (a copy holding the same marker included).
    const auto seenStill = [this](const std::string& key, const std::string& path) { return seenAt(key, path); };
    std::string error;
    const std::string storedRoot = m_db ? m_db->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, "") : "";
    FolderMarker marker;
    if (!storedRoot.empty() && !m_rootFresh &&
        (readFolderMarker(m_context.syncRoot, marker, error) != MarkerRead::Read || marker.id != storedRoot ||
         !seenStill(FOLDER_ID_ROOT, m_context.syncRoot)))
        return false;
    const std::string local = localFolderOf(serverFolder);
    if (local.empty())
        return true;
    const std::string absolute =
        m_context.syncRoot + "/" + placeInUse(m_context.syncRoot, local, foldsCaseOf(m_context));
    if (m_fresh.count(serverFolder) != 0 || m_checked.count(serverFolder) == 0)
        return seenStill(serverFolder, absolute);
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, serverFolder, "");
    return !storedId.empty() && readFolderMarker(absolute, marker, error) == MarkerRead::Read &&
           marker.id == storedId && seenStill(serverFolder, absolute);
}

bool FSFolderGuard::seenAt(const std::string& key, const std::string& path) const {
    const auto seen = m_seen.find(key);
    if (seen == m_seen.end())
        return true;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    return folderIdOf(path, device, inode) && std::make_pair(device, inode) == seen->second;
}

bool FSFolderGuard::seenStillAt(const std::string& relativePath) const {
    const auto same = [this](const std::string& key, const std::string& path) { return seenAt(key, path); };
    if (!same(FOLDER_ID_ROOT, m_context.syncRoot))
        return false;
    // The deepest sync folder seen at the check that holds the path.
    std::string holder;
    std::string holderLocal;
    for (const auto& seen : m_seen) {
        if (seen.first == FOLDER_ID_ROOT)
            continue;
        const std::string local = localFolderOf(seen.first);
        const bool holds = !local.empty() &&
                           (relativePath == local ||
                            (relativePath.size() > local.size() && relativePath.compare(0, local.size(), local) == 0 &&
                             relativePath[local.size()] == '/'));
        if (holds && local.size() > holderLocal.size()) {
            holder = seen.first;
            holderLocal = local;
        }
    }
    if (holder.empty())
        return true;
    return same(holder, m_context.syncRoot + "/" + placeInUse(m_context.syncRoot, holderLocal, foldsCaseOf(m_context)));
}

void FSFolderGuard::folderSynced(const std::string& serverFolder) {
    if (!m_db || folderRefused(serverFolder))
        return;
    std::string error;
    if (m_rootFresh && writeMarker(m_context.syncRoot, "", FOLDER_ID_ROOT, error))
        m_rootFresh = false;
    const std::string local = localFolderOf(serverFolder);
    // Where the pass put its items: the folder as its name is spelled on
    // disk, when it is not there as given.
    const std::string absolute =
        m_context.syncRoot + "/" + placeInUse(m_context.syncRoot, local, foldsCaseOf(m_context));
    // A folder that had records and was let through is marked: its count
    // rose before the pass changed it (beforeChange).
    if (m_fresh.count(serverFolder) == 0 && m_checked.count(serverFolder) != 0)
        return;
    // Only a folder taken up afresh: without records at the last check, or
    // not stored then (new in the server's list of this pass). One that had
    // records was marked at the check, or is refused.
    if (local.empty())
        return;
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, serverFolder, "");
    FolderMarker marker;
    if (!storedId.empty() && readFolderMarker(absolute, marker, error) == MarkerRead::Read && marker.id == storedId)
        return;
    std::string kindError;
    const Kind kind = kindOf(absolute, kindError);
    if (kind == Kind::Missing) {
        // Its name spelled in the other Unicode form is here: this pass put
        // its items there. A second folder made beside it would make them
        // read as deleted.
        if (placeOnDisk(m_context.syncRoot, absolute) != absolute) {
            guardLog().warning("The sync folder " + absolute +
                               " is not made: its name is here in the other Unicode form");
            return;
        }
        // A sync folder with nothing in it yet: made now, so that it is
        // marked before anything is put into it; only in the sync root
        // the check saw, never at the mount point of a disk that went.
        if (!seenStillAt(local)) {
            guardLog().warning("The sync folder " + absolute + " is not made: the sync root went");
            return;
        }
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

bool FSFolderGuard::beforeChange(const std::string& serverFolder) {
    if (!m_db)
        return true;
    if (folderRefused(serverFolder))
        return false;
    const std::string local = localFolderOf(serverFolder);
    // A folder taken up afresh (without records at the check, or new in
    // the server's list) has no count until its first good pass marks it.
    if (!local.empty() && m_fresh.count(serverFolder) == 0 && m_checked.count(serverFolder) != 0 &&
        !m_count.raiseOnce(m_context.syncRoot + "/" + placeInUse(m_context.syncRoot, local, foldsCaseOf(m_context)),
                           serverFolder))
        return false;
    // The root's count tells a copy or backup of the whole tree; a root
    // taken up afresh has none until it is marked.
    return m_rootFresh || m_count.raiseOnce(m_context.syncRoot, FOLDER_ID_ROOT);
}

bool FSFolderGuard::beforeChangeAt(const std::string& relativePath, std::string& local) {
    local.clear();
    std::string holder;
    bool found = false;
    for (const std::string& folder : m_checked) {
        const std::string folderLocal = localFolderOf(folder);
        const bool holds = folderLocal.empty() || relativePath == folderLocal ||
                           (relativePath.size() > folderLocal.size() &&
                            relativePath.compare(0, folderLocal.size(), folderLocal) == 0 &&
                            relativePath[folderLocal.size()] == '/');
        if (holds && (!found || folderLocal.size() > local.size())) {
            found = true;
            holder = folder;
            local = folderLocal;
        }
    }
    if (found)
        return beforeChange(holder);
    if (!m_db)
        return true;
    if (!m_rootReason.empty())
        return false;
    return m_rootFresh || m_count.raiseOnce(m_context.syncRoot, FOLDER_ID_ROOT);
}

} // namespace Sync
} // namespace Orvane
