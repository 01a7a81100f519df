// FSAppRunner: the per-user settings file and the settings members taken
// from it.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "FSUtil.h"
#include "RecordFile.h"
#include "SettingsFileAside.h"
#include "UtilPath.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// Deals with an unreadable settings file (SettingsFileAside.h) and logs what
// became of it; copy and kind say where its content is and, for one left in
// place, what it is. True when a new file may be written at path.
SettingsFileAsideResult setAsideLogged(const std::string& path, std::string& copy, std::string& kind) {
    kind = Data::nonRegularFileKind(path);
    const SettingsFileAsideResult result = setAsideUnreadableSettingsFile(path, copy);
    switch (result) {
    case SettingsFileAsideResult::Moved:
        syncLogger().warning("Cannot read " + path + "; it was moved to " + copy);
        break;
    case SettingsFileAsideResult::LeftInPlace:
        syncLogger().warning("Cannot read " + path + ": it is " + kind +
                             ", not a regular file; it is left as it is and not rewritten");
        break;
    case SettingsFileAsideResult::Failed:
        syncLogger().error("Cannot read " + path + " and cannot move it to " + copy + ": " + std::strerror(errno) +
                           "; it is left as it is and not rewritten");
        break;
    }
    return result;
}

// The typed reads of the settings file. A key of another stored type makes
// the field's getter throw, and construction fails with it.

// A string that replaces the default only when it is not empty.
void takeNonEmptyText(Data::VariantRow& row, const char* key, std::string& member) {
    if (!row.hasField(key))
        return;
    const std::string value = row[key].getString();
    if (!value.empty())
        member = value;
}

// A string taken as it is, empty included.
void takeText(Data::VariantRow& row, const char* key, std::string& member) {
    if (row.hasField(key))
        member = row[key].getString();
}

// An int kept as its decimal text.
void takeIntText(Data::VariantRow& row, const char* key, std::string& member) {
    if (row.hasField(key))
        member = std::to_string(row[key].getInt());
}

void takeFlag(Data::VariantRow& row, const char* key, bool& member) {
    if (row.hasField(key))
        member = row[key].getBool();
}

// A double kept in general notation with at most six significant digits
// (1000000 gives "1e+06"); an empty field keeps the default.
void takeDoubleText(Data::VariantRow& row, const char* key, std::string& member) {
    if (!row.hasField(key) || row[key].isEmpty())
        return;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << row[key].getDouble();
    member = out.str();
}

} // namespace

std::string FSAppRunner::getConfigFilePath() {
    std::string home;
    Util::addEndingSeparator(Util::getUserHomePath(), home);
    return home + CLIENT_CONFIG_FILE;
}

Data::VariantRow FSAppRunner::getClientConfig() {
    Data::VariantRow row;
    row.read(getConfigFilePath());
    return row;
}

bool FSAppRunner::editClientConfig(const std::function<bool(Data::VariantRow& row, bool wasRead)>& change) {
    std::lock_guard<std::mutex> lock(m_configFileMutex);
    const std::string path = getConfigFilePath();
    Data::VariantRow row;
    const bool wasRead = row.read(path);
    if (!wasRead) {
        row.clear();
        std::string copy;
        std::string kind;
        if (somethingAt(path) && setAsideLogged(path, copy, kind) != SettingsFileAsideResult::Moved)
            return false;
    }
    if (!change(row, wasRead))
        return true;
    if (!row.write(path)) {
        syncLogger().error("Cannot write the settings file " + path);
        return false;
    }
    return true;
}

std::string FSAppRunner::loadClientConfig(Data::VariantRow& config) {
    std::lock_guard<std::mutex> lock(m_configFileMutex);
    const std::string path = getConfigFilePath();
    if (config.read(path))
        return std::string();
    config.clear();
    std::string note;
    if (somethingAt(path)) {
        std::string copy;
        std::string kind;
        switch (setAsideLogged(path, copy, kind)) {
        case SettingsFileAsideResult::Moved:
            note = "Settings file " + path + " could not be read; it was kept as " + copy +
                   " and a new one was written";
            break;
        case SettingsFileAsideResult::LeftInPlace:
            return "Settings file " + path + " is " + kind +
                   ", not a regular file, and was not read; it is left as it is; running on defaults";
        case SettingsFileAsideResult::Failed:
            return "Settings file " + path + " cannot be read nor moved aside; running on defaults";
        }
    }
    syncLogger().debug("Unable to read " + CLIENT_CONFIG_FILE + ", creating one");
    config[SYNC_FOLDER_LOCATION_KEY] = Data::VariantField(SYNC_FOLDER_LOCATION_DEFAULT);
    if (!config.write(path)) {
        syncLogger().error("Cannot write the settings file " + path);
        return note.empty() ? "Cannot write the settings file " + path : note;
    }
    return note;
}

bool FSAppRunner::takeSettings(Data::VariantRow& config) {
    takeNonEmptyText(config, "httpproxyhost", m_httpProxyHost);
    takeNonEmptyText(config, "httpproxyport", m_httpProxyPort);
    takeNonEmptyText(config, "httpproxyuser", m_httpProxyUser);
    takeNonEmptyText(config, "httpproxypassword", m_httpProxyPassword);
    takeIntText(config, "syncfrequency", m_syncFrequency);
    takeFlag(config, "removeunshared", m_removeUnshared);
    takeText(config, "skipregex", m_skipRegex);
    takeFlag(config, "skipinusecheck", m_skipInUseCheck);
    takeFlag(config, "skipnewfolders", m_skipNewFolders);
    takeFlag(config, "skipdeleteapproval", m_skipDeleteApproval);
    takeFlag(config, "advancedoffline", m_advancedOffline);
    takeIntText(config, "maxthreads", m_maxThreads);
    takeFlag(config, "scanremotebeforebackup", m_scanRemoteBeforeBackup);
    takeNonEmptyText(config, "checkmodtime", m_checkModTime);
    takeNonEmptyText(config, "skipdownloadsforadvancedchecks", m_skipDownloadsForAdvancedChecks);
    takeNonEmptyText(config, "checkcrc", m_checkCRC);
    takeNonEmptyText(config, "checkcrcdocs", m_checkCRCDocs);
    takeNonEmptyText(config, "language", m_language);
    takeNonEmptyText(config, "ipcport", m_ipcPort);
    takeNonEmptyText(config, "totalsecswithoutscan", m_totalSecsWithoutScan);
    takeNonEmptyText(config, "deleteapprovalpct", m_deleteApprovalPct);
    takeNonEmptyText(config, "deleteapprovaltimediff", m_deleteApprovalTimeDiff);
    takeFlag(config, "disablenotifications", m_disableNotifications);
    takeFlag(config, "showallerrornotifications", m_showAllErrorNotifications);
    takeFlag(config, "officehelperlockonedit", m_officeHelperLockOnEdit);
    takeFlag(config, "officehelperdisabled", m_officeHelperDisabled);
    takeFlag(config, "showlocks", m_showLocks);
    takeFlag(config, "allowcentralmgmt", m_allowCentralMgmt);
    takeText(config, "excludepaths", m_excludePaths);
    takeFlag(config, "ignorefilechangenotifications", m_ignoreFileChangeNotifications);
    takeFlag(config, "checklockedbeforeupload", m_checkLockedBeforeUpload);
    takeFlag(config, "movetorecyclebin", m_moveToRecycleBin);
    takeText(config, "backuprestrictions", m_backupRestrictions);
    takeDoubleText(config, "backupsizelimit", m_backupSizeLimit);
    takeText(config, "allowedfilelist", m_allowedFileList);
    takeFlag(config, "skippedfilesnotification", m_skippedFilesNotification);
    takeText(config, "alwaysresolveconflictwith", m_alwaysResolveConflictWith);
    // Used by the constructor only.
    bool quickCheck = false;
    takeFlag(config, "dbquickcheck", quickCheck);
    takeFlag(config, "usenewrenamelogic", m_useNewRenameLogic);
    return quickCheck;
}

} // namespace Sync
} // namespace Orvane
