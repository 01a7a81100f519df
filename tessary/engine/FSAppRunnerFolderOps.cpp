// FSAppRunner: moving the sync folder, forgetting the sync records of one or
// of all folders when selective sync changes, the advanced settings of the
// settings file, and the path expansion of pushed configurations.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "CVConnectorDefaultCfg.h"
#include "DataSyncRecordStore.h"
#include "FSEvents.h"
#include "FSFolderCopy.h"
#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const std::string CHANGE_FAILED = "Error when changing sync folder";
const std::string COPY_FAILED =
    "Error when changing sync folder, failed to copy content. Please exit sync and fix this first.";

void errorNotice(const std::string& text) { uiPostEvent(SHOW_NOTIFICATION, text, 2, false); }

// An absolute path without "." or ".." components or a trailing "/", so
// that two spellings of one folder compare equal.
std::string normalFolder(const std::string& path) {
    std::string out = Poco::Path(path).makeAbsolute().toString();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool sameOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Reads one entry of the settings file with its type's getter. An entry
// stored with another type (a hand-edited file) counts as absent: logged,
// the value keeps its default.
template <typename T, typename Getter>
void readEntry(Data::VariantRow& row, const char* key, T& value, Getter get) {
    if (!row.hasField(key))
        return;
    try {
        value = get(row[key]);
    } catch (...) {
        syncLogger().warning(std::string("The settings entry ") + key + " has another type; its default is used");
    }
}

// Removes the sync folder markers of the tree at folder (the root's and
// those of the sync folders in it; links are not followed): the copy that
// took the sync folder's place holds them now, and the old tree must never
// pass for it again.
void removeMarkers(const std::string& folder) {
    forEachMarkerPlace(folder, [](const std::string& place) {
        const std::string marker = place + "/" + FOLDER_MARKER_NAME;
        if (::unlink(marker.c_str()) == 0)
            syncLogger().information("Removed the marker of the former sync folder " + place);
    });
}

// The folder a move writes to, as the file system resolves it (a link the
// user chose as the new place leads there); path itself when it cannot be
// resolved.
std::string resolvedFolder(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    const std::string out = resolved;
    std::free(resolved);
    return out;
}

} // namespace

const std::string FSAppRunner::MOVES_SECTION = "SYNCFOLDERMOVE";

void FSAppRunner::removeStoppedMoveLeftovers() {
    if (!m_syncDB)
        return;
    for (const auto& row : m_syncDB->getConfigValues(MOVES_SECTION)) {
        // Without its time no file can be told from a user's older one.
        Poco::Int64 since = 0;
        if (Poco::NumberParser::tryParse64(row.second, since) && since > 0) {
            const std::size_t removed = removeMoveLeftovers(row.first, since);
            syncLogger().information("A move of the sync folder into " + Util::escapeControls(row.first) +
                                     " was stopped midway; temporary files it left removed: " +
                                     std::to_string(removed));
        }
        m_syncDB->deleteConfigValue(MOVES_SECTION, row.first);
    }
}

bool FSAppRunner::changeSyncFolder(const std::string& newPath) {
    Poco::Logger& log = syncLogger();
    log.debug("----------- >> Changing Sync Folder: " + newPath);
    const std::string oldPath = m_syncFolder;
    std::string oldNormal;
    std::string newNormal;
    try {
        oldNormal = normalFolder(oldPath);
        newNormal = normalFolder(newPath);
    } catch (const Poco::Exception&) {
    }
    // Copying a folder into itself, or onto a folder that holds it, would
    // never end or would copy the new folder into itself.
    if (newPath.empty() || newNormal.empty() || sameOrBelow(newNormal, oldNormal) ||
        sameOrBelow(oldNormal, newNormal)) {
        log.error("----------- >> Error Changing Sync Folder. The new folder is the sync folder, lies in it or "
                  "holds it: " +
                  newPath);
        errorNotice(CHANGE_FAILED);
        return false;
    }
    shutdown(true);
    bool switched = false;
    try {
        if (!setupSyncDir(newPath, m_resourceFolder, false)) {
            startup(true);
            errorNotice(CHANGE_FAILED);
            log.error("----------- >> Error Changing Sync Folder. Error setting  up sync folder ");
            return false;
        }
        if (!Poco::File(newPath).exists()) {
            startup(true);
            errorNotice(CHANGE_FAILED);
            log.error("----------- >> Error Changing Sync Folder. Error setting  up new sync folder ");
            return false;
        }
        if (!Poco::File(oldPath).exists()) {
            startup(true);
            errorNotice(CHANGE_FAILED);
            log.error("----------- >> Error Changing Sync Folder. Missing sync data folder");
            return false;
        }
        // An incomplete copy is never used: the next pass would take the
        // missing files for deletions and remove them on the server. What
        // the new folder holds already is never replaced: where an item
        // there has other content, the sync folder's goes beside it.
        std::vector<KeptBeside> kept;
        std::string problem;
        // Noted until the copy ends, so that a start after a kill midway
        // removes the temporary file it was writing.
        const std::string destination = resolvedFolder(newPath);
        if (m_syncDB)
            m_syncDB->setConfigValue(MOVES_SECTION, destination, std::to_string(static_cast<long long>(::time(nullptr))));
        const bool copied = copyContentKeepingExisting(oldPath, newPath, kept, problem);
        if (m_syncDB)
            m_syncDB->deleteConfigValue(MOVES_SECTION, destination);
        for (const KeptBeside& pair : kept)
            log.warning("Both kept when moving the sync folder: \"" + Util::escapeControls(pair.existing) +
                        "\" (already in the new folder) and \"" + Util::escapeControls(pair.copy) +
                        "\" (from the sync folder)");
        if (!copied) {
            errorNotice(COPY_FAILED);
            log.error("----------- >> Error Changing Sync Folder. Failed copying data " +
                      Util::escapeControls(problem));
            startup(true);
            return false;
        }
        const bool stored = editClientConfig([&](Data::VariantRow& row, bool wasRead) {
            if (!wasRead)
                log.debug("Unable to read " + CLIENT_CONFIG_FILE + ", creating one");
            row[SYNC_FOLDER_LOCATION_KEY] = Data::VariantField(newPath);
            return true;
        });
        if (!stored) {
            errorNotice(CHANGE_FAILED);
            log.error("----------- >> Error Changing Sync Folder. Cannot store the new location");
            startup(true);
            return false;
        }
        m_syncFolder = newPath;
        switched = true;
        // The copy made here is the sync folder now, not a user's copy.
        if (m_syncDB)
            recordMovedFolders(*m_syncDB, newPath);
        // The markers went with the copy; the old tree keeps none, so that
        // pointing the sync at it again later is refused, not synced.
        removeMarkers(withoutTrailingSlashes(oldPath));

        // Jobs in the old folder move with it (backups keep their paths);
        // a job elsewhere, also one in a sibling such as ".../Sync2", stays.
        std::vector<FOOfflineJobDataPtr> jobs;
        if (m_offlineDB && m_offlineDB->getAllFOJobRecord(jobs)) {
            for (const FOOfflineJobDataPtr& job : jobs) {
                if (!job || job->syncType == 1 || !sameOrBelow(job->localPath, oldPath))
                    continue;
                m_offlineDB->FODeleteJobRecord(job.get());
                job->localPath = newPath + job->localPath.substr(oldPath.size());
                if (!m_offlineDB->FOAddJobRecord(job.get()))
                    log.error("----------- >> Cannot store the moved offline job " + job->localPath);
            }
        }
        log.debug("----------- >> Finished Changing Sync Folder OK: " + newPath);
        startup(true);
        // The new folder's files were never seen by the watcher (and what
        // it held already never by the sync): a scan looks at it now.
        checkForFSChanges();
        return true;
    } catch (...) {
        errorNotice(CHANGE_FAILED);
        log.error("----------- >> Error Changing Sync Folder. Caught Exception");
    }
    // Before the new location was stored the engine goes on in the old one.
    if (!switched)
        m_syncFolder = oldPath;
    startup(true);
    return false;
}

bool FSAppRunner::forgetFolderRecords(const std::string& folder) {
    const std::string host = m_syncDB->getConfigValue("config", "hostname", "");
    DataSync::DataSyncStore store;
    if (!m_syncDB->getDataStore(folder, host, store))
        return false;
    return m_syncDB->deleteDataStore(folder, store);
}

bool FSAppRunner::removeLimitFolder(const std::string& folder) {
    shutdown(false);
    bool ok = false;
    try {
        ok = m_syncDB && forgetFolderRecords(folder);
        if (!ok)
            syncLogger().error("Cannot forget the sync records of " + folder);
    } catch (...) {
        ok = false;
    }
    startup(false);
    return ok;
}

bool FSAppRunner::removeAllSyncedData() {
    shutdown(false);
    bool ok = false;
    try {
        std::vector<std::string> folders;
        ok = m_syncDB && m_syncDB->getSyncFolders(folders);
        for (const std::string& folder : folders) {
            if (!forgetFolderRecords(folder)) {
                syncLogger().error("Cannot forget the sync records of " + folder);
                ok = false;
            }
        }
        if (ok)
            ok = m_syncDB->activityDeleteAll();
    } catch (...) {
        ok = false;
    }
    startup(false);
    return ok;
}

void FSAppRunner::getAdvancedData(std::string& proxyHost, std::string& proxyPort, std::string& proxyUser,
                                  std::string& proxyPassword, int& syncFrequency, bool& disableNotifications,
                                  bool& useWhiteProgressIcon, std::string& language, bool& allowCentralMgmt,
                                  bool& showLocks, bool& officeHelperLockOnEdit, bool& officeHelperDisabled) {
    proxyHost.clear();
    proxyPort.clear();
    proxyUser.clear();
    proxyPassword.clear();
    syncFrequency = 120;
    language = "english";
    allowCentralMgmt = false;
    showLocks = false;
    officeHelperLockOnEdit = true;
    officeHelperDisabled = false;
    Data::VariantRow row;
    if (!row.read(getConfigFilePath()))
        return;
    auto text = [](Data::VariantField& f) { return f.getString(); };
    auto flag = [](Data::VariantField& f) { return f.getBool(); };
    readEntry(row, "httpproxyhost", proxyHost, text);
    readEntry(row, "httpproxyport", proxyPort, text);
    readEntry(row, "httpproxyuser", proxyUser, text);
    readEntry(row, "httpproxypassword", proxyPassword, text);
    readEntry(row, "syncfrequency", syncFrequency, [](Data::VariantField& f) { return f.getInt(); });
    readEntry(row, "disablenotifications", disableNotifications, flag);
    readEntry(row, "usewhiteprogressicon", useWhiteProgressIcon, flag);
    readEntry(row, "language", language, text);
    readEntry(row, "allowcentralmgmt", allowCentralMgmt, flag);
    readEntry(row, "showlocks", showLocks, flag);
    readEntry(row, "officehelperlockonedit", officeHelperLockOnEdit, flag);
    readEntry(row, "officehelperdisabled", officeHelperDisabled, flag);
}

void FSAppRunner::setAdvancedData(const std::string& proxyHost, const std::string& proxyPort,
                                  const std::string& proxyUser, const std::string& proxyPassword, int syncFrequency,
                                  bool disableNotifications, bool useWhiteProgressIcon, const std::string& language,
                                  bool allowCentralMgmt, bool showLocks, bool officeHelperLockOnEdit,
                                  bool officeHelperDisabled) {
    editClientConfig([&](Data::VariantRow& row, bool wasRead) {
        if (!wasRead)
            syncLogger().debug("Unable to read " + CLIENT_CONFIG_FILE + ", creating one");
        row["httpproxyhost"] = Data::VariantField(proxyHost);
        row["httpproxyport"] = Data::VariantField(proxyPort);
        row["httpproxyuser"] = Data::VariantField(proxyUser);
        row["httpproxypassword"] = Data::VariantField(proxyPassword);
        row["syncfrequency"] = Data::VariantField(static_cast<std::int32_t>(syncFrequency));
        row["disablenotifications"] = Data::VariantField(disableNotifications);
        row["usewhiteprogressicon"] = Data::VariantField(useWhiteProgressIcon);
        row["language"] = Data::VariantField(language);
        row["allowcentralmgmt"] = Data::VariantField(allowCentralMgmt);
        row["showlocks"] = Data::VariantField(showLocks);
        row["officehelperlockonedit"] = Data::VariantField(officeHelperLockOnEdit);
        row["officehelperdisabled"] = Data::VariantField(officeHelperDisabled);
        return true;
    });
    m_httpProxyHost = proxyHost;
    m_httpProxyPort = proxyPort;
    m_httpProxyUser = proxyUser;
    m_httpProxyPassword = proxyPassword;
    m_disableNotifications = disableNotifications;
    m_language = language;
    m_allowCentralMgmt = allowCentralMgmt;
    m_showLocks = showLocks;
    m_officeHelperLockOnEdit = officeHelperLockOnEdit;
    m_officeHelperDisabled = officeHelperDisabled;
}

std::string FSAppRunner::expandPath(const std::string& path, const std::string& userId) {
    Cirvault::CVDefaultCfg defaults;
    std::string expanded = defaults.expandString(path);
    const std::string variable = "${USERID}";
    for (std::string::size_type at = expanded.find(variable); at != std::string::npos;
         at = expanded.find(variable, at + userId.size()))
        expanded.replace(at, variable.size(), userId);
    if (expanded != path)
        Poco::Logger::root().debug("Expanding Path : " + path + " to " + expanded);
    return expanded;
}

} // namespace Sync
} // namespace Orvane
