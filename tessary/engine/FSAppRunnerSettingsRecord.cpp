// FSAppRunner: the settings record (getSettings, setSettings), the account
// change and the getters built on the stored account.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "CVDefs.h"
#include "DataSyncRecordStore.h"
#include "FSAreaNames.h"
#include "FSEvents.h"
#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "UtilText.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// Reads the stored account and client settings into one record, and stores a new account's
// settings in their place while the workers are stopped. setSettings holds the engine lock over
// the whole change: storeSettings stops the workers and writes the rows, then startup begins again
// and gets its settings through getSettings. When the account changes, or the sync folder's marker
// names another one, the old files are moved aside before the new account's rows are written. The
// credential is kept encrypted beside its salt, written by storeCredential and decrypted in
// getSettings.
const std::string ENC_ROW = "ENC";
const std::string SALT_ROW = "SALT";
const std::string OS_ROW = "os";

// The login mode picks the record key under which the credential travels, in getSettings and
// storeCredential alike. A mode other than this one and SSO_COOKIE_MODE is treated as a password
// sign-in.
const std::string DEVICE_CODE_MODE = "1";
const std::string CLIENT_DISPLAY_NAME = "Tessary";
const std::string CLIENT_TYPE = "3";

// Used by getSettings and by the two name getters, so that both give the same name while no row is
// stored.
const std::string DEFAULT_NETWORK_FOLDER_NAME = "Network Folders";
const std::string DEFAULT_TEAM_FOLDER_NAME = "Team Folders";

// The longest part of a profile that goes into a folder name, so that a
// long profile does not push the name past the file system's limit.
const std::size_t MAX_PROFILE_IN_NAME = 64;

// The profile as one file-name component: letters, digits, ".", "-", "_"
// and "@" stay, every other byte becomes "_"; at most MAX_PROFILE_IN_NAME.
std::string fileNameSafe(const std::string& profile) {
    std::string out;
    // The cut comes first and counts bytes, so a two-byte UTF-8 letter becomes "__". Different
    // profiles can end up alike ("a b" and "a/b" both give "a_b"); the time and counter that
    // keepOldAccountFolder appends keep their folders apart.
    for (char c : profile.substr(0, MAX_PROFILE_IN_NAME)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_' || c == '@';
        out += keep ? c : '_';
    }
    return out;
}

} // namespace

// The list holds one record even without a database; the record then has no keys.
RecordList FSAppRunner::getSettings() {
    RecordPtr record = Cirvault::makeRecord();
    RecordList list{record};
    if (!m_syncDB)
        return list;
    FSSyncDB& db = *m_syncDB;
    // One name serves as row name and record key. ENC and SALT are therefore read separately: the
    // record carries the decrypted credential, not these two rows.
    auto copy = [&](const std::string& name, const std::string& fallback) {
        record->set(name, db.getConfigValue(CONFIG_SECTION, name, fallback));
    };

    copy(Cirvault::URL_KEY, "");
    copy(Cirvault::PROFILE_KEY, "");
    const std::string enc = db.getConfigValue(CONFIG_SECTION, ENC_ROW, "");
    const std::string salt = db.getConfigValue(CONFIG_SECTION, SALT_ROW, "");
    const std::string loginMode = db.getConfigValue(CONFIG_SECTION, Cirvault::LOGINMODE_KEY, "");
    record->set(Cirvault::LOGINMODE_KEY, loginMode);
    // Decryption needs both rows. storeCredential writes them as a pair and blanks them as a pair,
    // so after a sign-in without a credential the plain row is read instead.
    if (!enc.empty() && !salt.empty()) {
        const std::string credential = decryptAES(enc, salt);
        if (loginMode == DEVICE_CODE_MODE)
            record->set(Cirvault::DEV_AUTH_CODE_KEY, credential);
        else if (loginMode == SSO_COOKIE_MODE)
            record->set(Cirvault::SSO_COOKIE_KEY, credential);
        else
            record->set(Cirvault::PASSWORD_KEY, credential);
    } else {
        // The plain row of older installations.
        copy(Cirvault::PASSWORD_KEY, "");
    }

    copy(Cirvault::SHA1_PASSWORD_KEY, "");
    copy(Cirvault::REMOTEANS_KEY, "");
    copy(CLIENT_ID_ROW, "");
    copy(FRIENDLY_NAME_ROW, "");
    copy(OS_ROW, "");
    copy(Cirvault::DISABLE_MYFILES_KEY, "0");
    copy(Cirvault::ALLOW_NETWORKFOLDERS_SYNC, "1");
    copy(Cirvault::NETWORKFOLDER_NAME_KEY, DEFAULT_NETWORK_FOLDER_NAME);
    copy(Cirvault::TEAMFOLDER_NAME_KEY, DEFAULT_TEAM_FOLDER_NAME);
    copy(Cirvault::TEAMFOLDER_ACCOUNT_KEY, "");
    copy(Cirvault::UPLOAD_RESTRICTIONS, "php|php5");
    copy(Cirvault::UPLOAD_RESTRICTIONS_FILENAMES, "");
    copy(Cirvault::DISABLEDOTDOT, "0");
    copy(DISABLE_SYNC_ROW, "0");
    copy(DOCUMENT_EDIT_ONLY_ROW, "0");

    {
        // The remote-management identity never changes once made: two first
        // calls at once must not each make and return their own.
        std::lock_guard<std::mutex> lock(m_clientIdentityMutex);
        // Each row is tested by itself, so one that is missing is filled in without replacing the
        // other.
        if (!db.doesConfigExist(CONFIG_SECTION, Cirvault::RMC_CLIENT_ID))
            db.setConfigValue(CONFIG_SECTION, Cirvault::RMC_CLIENT_ID,
                              Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
        if (!db.doesConfigExist(CONFIG_SECTION, Cirvault::RMC_CLIENT_DISP_NAME))
            db.setConfigValue(CONFIG_SECTION, Cirvault::RMC_CLIENT_DISP_NAME, CLIENT_DISPLAY_NAME);
    }
    // Copied after the block above, so that a first call already returns the identity it has just
    // made.
    copy(Cirvault::RMC_CLIENT_ID, "");
    copy(Cirvault::RMC_CLIENT_DISP_NAME, "");

    record->set(Cirvault::RMC_CLIENT_APP_VERSION, SYNC_BUILD_VERSION);
    record->set(Cirvault::RMC_CLIENT_OS_TYPE, Poco::Environment::osDisplayName());
    record->set(Cirvault::RMC_CLIENT_OS_VERSION, Poco::Environment::osVersion());
    record->set(Cirvault::RMC_CLIENT_TYPE, CLIENT_TYPE);

    // Host and port count only together, and user and password only together and beside a complete
    // host and port. A proxy user with an empty password is therefore left out, and the proxy goes
    // into the record without a sign-in.
    if (!m_httpProxyHost.empty() && !m_httpProxyPort.empty()) {
        record->set(Cirvault::HTTP_PROXY_HOST, m_httpProxyHost);
        record->set(Cirvault::HTTP_PROXY_PORT, m_httpProxyPort);
        if (!m_httpProxyUser.empty() && !m_httpProxyPassword.empty()) {
            record->set(Cirvault::HTTP_PROXY_USER, m_httpProxyUser);
            record->set(Cirvault::HTTP_PROXY_PASSWORD, m_httpProxyPassword);
        }
    }
    // From here on the values come from the engine's members, not from the database. Those passed
    // through flag() become "1" or "0"; the others go in as the member holds them.
    record->set("skipdownloadsforadvancedchecks", m_skipDownloadsForAdvancedChecks);
    record->set("checkmodtime", m_checkModTime);
    record->set("checkcrc", m_checkCRC);
    record->set("checkcrcfordocs", m_checkCRCDocs);
    record->set("language", m_language);
    record->set("ipcport", m_ipcPort);
    // With no frequency set the key is left out of the record instead of being set to an empty
    // text.
    if (!m_syncFrequency.empty())
        record->set("syncfrequency", m_syncFrequency);
    record->set(SYNC_FOLDER_LOCATION_KEY, m_syncFolder);
    record->set("removeunshared", flag(m_removeUnshared));
    record->set("skipnewfolders", flag(m_skipNewFolders));
    record->set("skipinusecheck", flag(m_skipInUseCheck));
    record->set("skipdeleteapproval", flag(m_skipDeleteApproval));
    record->set("scanremotebeforebackup", flag(m_scanRemoteBeforeBackup));
    record->set("skipregex", m_skipRegex);
    record->set("maxthreads", m_maxThreads);
    record->set("totalsecswithoutscan", m_totalSecsWithoutScan);
    record->set("deleteapprovalpct", m_deleteApprovalPct);
    record->set("deleteapprovaltimediff", m_deleteApprovalTimeDiff);
    record->set("excludepaths", m_excludePaths);
    record->set("ignorefilechangenotifications", flag(m_ignoreFileChangeNotifications));
    record->set(Cirvault::CHECK_LOCKED_BEFORE_FILE_UPLOAD, flag(m_checkLockedBeforeUpload));
    record->set(Cirvault::BACKUP_RESTRICTIONS, m_backupRestrictions);
    record->set(Cirvault::BACKUP_UPLOADLIMIT, m_backupSizeLimit);
    record->set(Cirvault::ALLOWED_FILELIST, m_allowedFileList);
    record->set("movetorecyclebin", flag(m_moveToRecycleBin));
    record->set("skippedfilesnotification", flag(m_skippedFilesNotification));
    // Read through the getter because this member is guarded by m_serverStatusMutex.
    record->set("concatenateddatetimeformat", getDateTimeFormat());
    record->set("usenewrenamelogic", flag(m_useNewRenameLogic));
    record->set("allowcentralmgmt", flag(m_allowCentralMgmt));
    return list;
}

// The engine lock is recursive, so storeSettings and startup can take it again. Holding it here as
// well keeps another thread from starting workers between the store and the restart. The restart
// also follows when storeSettings gave up because the old folder could not be moved: the workers
// then start again with the account rows stored before.
void FSAppRunner::setSettings(RecordList& settings) {
    EngineLock lock(*this);
    storeSettings(settings);
    if (!m_syncDB)
        return;
    startup(true);
    uiPostEvent(REFRESH_STATS, "", 0, false);
}

// Leaves the sync and offline workers stopped on every path; starting them again is left to the
// caller, as setSettings does. A return after a failed folder move comes before the account rows
// are written, so the stored account stays.
void FSAppRunner::storeSettings(RecordList& settings) {
    EngineLock lock(*this);
    // Must come first: a running sync worker would otherwise work in a folder that is being
    // renamed, with records that are being dropped.
    shutdown(true);
    if (!m_syncDB)
        return;
    FSSyncDB& db = *m_syncDB;
    const RecordMap empty;
    // An empty list or a null first record is read as a record without keys.
    const RecordMap& s = !settings.empty() && settings[0] ? *settings[0] : empty;

    // Runs before the friendly name from the settings is stored below, so that a name given there
    // has the last word.
    if (db.getConfigValue(CONFIG_SECTION, CLIENT_ID_ROW, "").empty() ||
        db.getConfigValue(CONFIG_SECTION, FRIENDLY_NAME_ROW, "").empty())
        updateIDs();

    const std::string storedProfile = db.getConfigValue(CONFIG_SECTION, Cirvault::PROFILE_KEY, "");
    const std::string storedURL = db.getConfigValue(CONFIG_SECTION, Cirvault::URL_KEY, "");
    // A change needs a stored profile to differ from. With "ann" stored, "bob" is a change, and so
    // is "ann" on another server; "ann" with only a new password is not, and keeps folder and
    // records. The profile comparison is exact, so "Ann" differs from "ann".
    const bool accountChanged =
        !storedProfile.empty() &&
        (s.get(Cirvault::PROFILE_KEY) != storedProfile || serversDiffer(s.get(Cirvault::URL_KEY), storedURL));
    // Without a stored account (a first sign-in, or a data folder removed)
    // the sync folder's own marker tells whose files it holds.
    std::string markedProfile;
    // The marker is asked only when no profile is stored, while accountChanged needs a stored one,
    // so at most one of the two moves below runs in a call. A marker that cannot be read does not
    // cause a move.
    if (storedProfile.empty()) {
        FolderMarker marker;
        std::string error;
        if (readFolderMarker(withoutTrailingSlashes(m_syncFolder), marker, error) == MarkerRead::Read &&
            (marker.account != s.get(Cirvault::PROFILE_KEY) || serversDiffer(marker.serverURL, s.get(Cirvault::URL_KEY))))
            markedProfile = marker.account;
    }
    if (!markedProfile.empty()) {
        Poco::Logger::root().information("The sync folder " + m_syncFolder + " holds the files of the account " +
                                         markedProfile + "; they are moved aside for the new account");
        if (!keepOldAccountFolder(markedProfile))
            return;
    }
    if (accountChanged) {
        // The old account's files must not reach the new one: without their
        // records the next local pass would upload them as new files.
        if (!keepOldAccountFolder(storedProfile))
            return;
        // Only after the folder has been moved. Dropped earlier, a failed move would leave the old
        // account in place with files that have lost their records.
        dropAccountData();
    }

    // An empty name keeps the stored one, while URL and profile below are written as given.
    if (!s.get(FRIENDLY_NAME_ROW).empty())
        db.setConfigValue(CONFIG_SECTION, FRIENDLY_NAME_ROW, s.get(FRIENDLY_NAME_ROW));
    db.setConfigValue(CONFIG_SECTION, Cirvault::URL_KEY, s.get(Cirvault::URL_KEY));
    db.setConfigValue(CONFIG_SECTION, Cirvault::PROFILE_KEY, s.get(Cirvault::PROFILE_KEY));

    storeCredential(s);

    for (const std::string& name : {Cirvault::REMOTEANS_KEY, OS_ROW, Cirvault::LOGINMODE_KEY,
                                    Cirvault::DISABLE_MYFILES_KEY})
        db.setConfigValue(CONFIG_SECTION, name, s.get(name));
    // The folder names only as names of folders of their own (another
    // area's name, or none, leaves the stored one).
    storeAreaNames(db, s.get(Cirvault::NETWORKFOLDER_NAME_KEY), s.get(Cirvault::TEAMFOLDER_NAME_KEY),
                   "the account settings");
    // startup reads the disable-sync row: a "1" stored here keeps the sync worker and the offline
    // manager off at the restart.
    for (const std::string& name : {Cirvault::TEAMFOLDER_ACCOUNT_KEY, DISABLE_SYNC_ROW})
        db.setConfigValue(CONFIG_SECTION, name, s.get(name));
}

// Chooses the one credential that belongs to the login mode and replaces hash, salt and encrypted
// text with its own. It uses m_syncDB without a test, so the caller must have made sure of a
// database, as storeSettings does.
void FSAppRunner::storeCredential(const RecordMap& s) {
    FSSyncDB& db = *m_syncDB;
    const std::string mode = s.get(Cirvault::LOGINMODE_KEY);
    std::string credential;
    std::string sha1;
    if (mode == DEVICE_CODE_MODE) {
        credential = s.get(Cirvault::DEV_AUTH_CODE_KEY);
    } else if (mode == SSO_COOKIE_MODE) {
        credential = s.get(Cirvault::SSO_COOKIE_KEY);
    } else if (!s.get(Cirvault::PASSWORD_KEY).empty()) {
        credential = s.get(Cirvault::PASSWORD_KEY);
        // Only a password gets a hash. In the two other modes sha1 stays empty, and storing it
        // below clears the hash left by an earlier password sign-in.
        sha1 = Util::getSHA1Hash(credential);
    } else {
        // No credential held.
        db.setConfigValue(CONFIG_SECTION, Cirvault::SHA1_PASSWORD_KEY, s.get(Cirvault::SHA1_PASSWORD_KEY));
        db.setConfigValue(CONFIG_SECTION, SALT_ROW, "");
        db.setConfigValue(CONFIG_SECTION, ENC_ROW, "");
        return;
    }
    // Each store makes a new salt. It has to be stored beside the text encrypted with it, since
    // getSettings passes both to decryptAES.
    const std::string salt = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    const std::string enc = encryptCredential(credential, salt);
    if (enc.empty()) {
        // An empty ENC beside a new SALT would lose the credential at the
        // next start; the one stored before stays usable instead.
        Poco::Logger::root().error("The credential could not be encrypted; the stored credential is left as it was");
        return;
    }
    // Written only once the encryption has succeeded, so that the hash and the encrypted text
    // belong to the same credential.
    db.setConfigValue(CONFIG_SECTION, Cirvault::SHA1_PASSWORD_KEY, sha1);
    db.setConfigValue(CONFIG_SECTION, SALT_ROW, salt);
    db.setConfigValue(CONFIG_SECTION, ENC_ROW, enc);
}

const char* const OLD_ACCOUNT_KEPT_NOTICE = "The files of the previous account were kept in ";

// Returns false only when the rename fails; the folder is then still in place and the caller must
// leave the account as it is. Failing to make the new folder is reported but still gives true,
// because the old files have already been moved out of the way.
bool FSAppRunner::keepOldAccountFolder(const std::string& oldProfile) {
    Poco::Logger& log = Poco::Logger::root();
    // The slashes must go before the suffix is added: "/data/sync/" would otherwise give
    // "/data/sync/.ann-...", a target inside the very folder being moved, which rename refuses.
    const std::string folder = withoutTrailingSlashes(m_syncFolder);
    if (somethingAt(folder)) {
        const std::string base = folder + "." + fileNameSafe(oldProfile) + "-" +
                                 Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%Y%m%d-%H%M%S");
        std::string kept = base;
        // The time in the name counts whole seconds, so a second move within one second finds its
        // name taken and tries "-2", then "-3". The test matters because rename would silently
        // replace an empty folder at the target.
        for (int n = 2; somethingAt(kept); ++n)
            kept = base + "-" + std::to_string(n);
        if (std::rename(folder.c_str(), kept.c_str()) != 0) {
            // Saved at once, since the logging and posting that follow may change errno.
            const std::string reason = std::strerror(errno);
            log.error("Cannot move the sync folder " + folder + " to " + kept + ": " + reason +
                      "; the account was not changed");
            uiPostEvent(SHOW_NOTIFICATION,
                        "The account was not changed: the sync folder " + folder +
                            " holds the files of the previous account and could not be moved aside (" + reason + ")",
                        2, false);
            return false;
        }
        log.information("The files of the previous account " + oldProfile + " were moved to " + kept);
        uiPostEvent(SHOW_NOTIFICATION, OLD_ACCOUNT_KEPT_NOTICE + kept, 0, false);
    }
    // Also reached when nothing was at the path, so that a missing sync folder is made too.
    if (!setupSyncDir(folder, m_resourceFolder, false)) {
        log.error("Cannot make a new sync folder " + folder);
        uiPostEvent(SHOW_NOTIFICATION, "The sync folder " + folder + " could not be created", 2, false);
    }
    return true;
}

// Removes what belongs to the old account in the databases: sync records, activity, selective-sync
// paths and offline jobs. A step that reports failure is logged and the remaining ones still run.
void FSAppRunner::dropAccountData() {
    FSSyncDB& db = *m_syncDB;
    std::vector<std::string> folders;
    if (!db.getSyncFolders(folders))
        Poco::Logger::root().error("Cannot read the sync folders of the previous account");
    for (const std::string& folder : folders) {
        DataSync::DataSyncStore store;
        if (!db.deleteDataStore(folder, store))
            Poco::Logger::root().error("Cannot drop the sync records of " + folder);
    }
    db.activityDeleteAll();
    db.clearAllLimitPaths();
    // The paths cleared above were the old account's choice, so selective sync is switched off
    // along with them.
    db.setConfigValue(APP_SECTION, LIMIT_SYNC_ROW, "0");
    if (!m_offlineDB->deleteAllJobRecords())
        Poco::Logger::root().error("Cannot drop the offline jobs of the previous account");
}

// An empty result means either no database or no stored profile; the caller cannot tell which.
std::string FSAppRunner::getProfileName() {
    return m_syncDB ? m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::PROFILE_KEY, "") : std::string();
}

std::string FSAppRunner::getServerURL() {
    return m_syncDB ? m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::URL_KEY, "") : std::string();
}

std::string FSAppRunner::getNetworkFolderName() {
    return m_syncDB ? m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::NETWORKFOLDER_NAME_KEY,
                                               DEFAULT_NETWORK_FOLDER_NAME)
                    : DEFAULT_NETWORK_FOLDER_NAME;
}

std::string FSAppRunner::getTeamFolderName() {
    return m_syncDB ? m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::TEAMFOLDER_NAME_KEY, DEFAULT_TEAM_FOLDER_NAME)
                    : DEFAULT_TEAM_FOLDER_NAME;
}

std::string FSAppRunner::getTeamFolderAccount() {
    return m_syncDB ? m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::TEAMFOLDER_ACCOUNT_KEY, "") : std::string();
}

std::string FSAppRunner::getPackedCookies() {
    if (!m_syncDB)
        return std::string();
    // The result is copied while the lock is held, so the caller's string does not change with
    // later updates of the member.
    Poco::Mutex::ScopedLock lock(m_serverStatusMutex);
    return m_packedCookies;
}

std::string FSAppRunner::getDateTimeFormat() {
    Poco::Mutex::ScopedLock lock(m_serverStatusMutex);
    return m_concatenatedDateTimeFormat;
}

} // namespace Sync
} // namespace Orvane
