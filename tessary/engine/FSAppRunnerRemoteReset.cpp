// FSAppRunner: what remote management does to a client beyond its
// settings: blocking the login (with or without wiping the synced folders),
// the resets of the databases and the upload of the client's log.
//
// Each stops a sync worker the engine holds, running or not, before it
// touches the databases or the folders; the remote-management worker keeps
// running (it may be the caller).
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "CVConnector.h"
#include "CVDefs.h"
#include "FSAreaNames.h"
#include "FSEvents.h"
#include "FSUtil.h"
#include "UtilPath.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Environment.h>
#include <Poco/Event.h>
#include <Poco/File.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

#include <exception>

#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const std::string BLOCKED_NOTICE = "Admin has blocked this client. Login disallowed";
const std::string WIPED_NOTICE = "Admin has blocked and issued remote wipe of this client. Login disallowed";
// 20 * 1024 * 1024, passed to chunkedUploadFile for both logs.
const long LOG_UPLOAD_SLICE = 20971520;

// Whether a is b or a folder above it, on the text of both.
bool isAtOrAbove(const std::string& a, const std::string& b) {
    // The size test keeps b[a.size()] in range, and the "/" after the shared start keeps siblings
    // apart: "/home/a" is above "/home/a/Sync" (b[7] is "/") but not above "/home/ab" (b[7] is
    // "b"). The root has its own case because it already ends in the slash.
    return a == b || (b.size() > a.size() && b.compare(0, a.size(), a) == 0 && (a == "/" || b[a.size()] == '/'));
}

// The profile as part of a file name: letters, digits, ".", "-", "_" and
// "@" stay, every other byte becomes "_".
std::string safeNamePart(const std::string& profile) {
    // Cuts to 64 bytes, then replaces byte for byte: "jane doe/x" gives "jane_doe_x", and a
    // two-byte UTF-8 letter gives "__". No "/" is kept, so the part cannot move the file it names
    // into another folder. An empty profile gives an empty part.
    std::string out;
    for (char c : profile.substr(0, 64)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_' || c == '@';
        out += keep ? c : '_';
    }
    return out;
}

} // namespace

void FSAppRunner::stopHeldWorkers() {
    EngineLock lock(*this);
    // Tests that the objects exist, not that they run; with neither held the call does nothing.
    // The wipe and the resets call this with an EngineLock of their own in place, so the lock must
    // admit the same thread twice.
    if (m_syncWorker || m_offlineManager)
        shutdown(false);
}

// resetConfigData catches std::exception itself, so both events still go out after a failed
// database reset.
void FSAppRunner::processLoginBlocked() {
    Poco::Logger::get("Sync").debug("++++++++++++ Process LOGIN BLOCK");
    stopHeldWorkers();
    resetConfigData();
    uiPostEvent(LOGIN_BLOCKED, "Unauthorized", 1, false);
    uiPostEvent(SHOW_NOTIFICATION, BLOCKED_NOTICE, 2, false);
}

void FSAppRunner::processLoginBlockedAndWipe() {
    Poco::Logger::get("Sync").debug("++++++++++++ Process LOGIN BLOCK and WIPE");
    stopHeldWorkers();
    // The wipe must come before the reset: it finds the jobs' folders through the records that
    // resetSyncData deletes.
    doRemoteWipe();
    resetSyncData();
    uiPostEvent(LOGIN_BLOCKED, "Wipe", 1, false);
    uiPostEvent(SHOW_NOTIFICATION, WIPED_NOTICE, 2, false);
}

// Collects its targets from two fixed names, the offline job records and the area names in the
// sync database. Each one ends up in the wipe lambda, which decides whether it may go. The lock is
// held until the last folder is done.
void FSAppRunner::doRemoteWipe() {
    Poco::Logger& log = Poco::Logger::root();
    EngineLock lock(*this);
    stopHeldWorkers();
    log.debug("############# Begin Remote Wipe Operation Requested by Remote Admin");

    // The checks below compare text, so these paths and each target lose their trailing slashes
    // alike; otherwise "/home/a/" and "/home/a" would count as different.
    const std::string syncFolder = withoutTrailingSlashes(m_syncFolder);
    const std::string dataFolder = withoutTrailingSlashes(m_dataDirectory);
    const std::string home = withoutTrailingSlashes(Util::getUserHomePath());
    auto wipe = [&](const std::string& path) {
        const std::string target = withoutTrailingSlashes(path);
        // Refuses an empty or relative path and one equal to or above the sync, data or home
        // folder. With the sync folder "/home/a/Sync", "/home/a" is refused and "/home/a/Sync/My
        // Files" goes on. ".." is refused in the middle and at the end, because comparing text
        // cannot tell where such a path leads.
        if (target.empty() || target[0] != '/' || isAtOrAbove(target, syncFolder) ||
            isAtOrAbove(target, dataFolder) || isAtOrAbove(target, home) || target.find("/../") != std::string::npos ||
            (target.size() >= 3 && target.compare(target.size() - 3, 3, "/..") == 0)) {
            log.error("Remote wipe refused for " + path);
            return;
        }
        log.debug("############# Begin Remote Wipe Operation Requested by Remote Admin: " + target);
        // A failure in one folder ends here, so the folders after it still get their turn.
        try {
            greedyRecursiveWipe(target);
            // A plain file or a link left at the path itself.
            struct stat st;
            // lstat looks at a link itself, not at what it points to, so a link to a folder is
            // unlinked as well.
            if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                ::unlink(target.c_str());
        } catch (...) {
        }
    };
    auto topFolder = [&](const std::string& name) {
        // Joined to the sync folder, an empty name or "." would mean that folder itself, and ".."
        // or a name with "/" could lead out of it.
        if (!isSingleFolderName(name)) {
            log.error("Remote wipe skips the folder name " + name);
            return;
        }
        wipe(syncFolder + "/" + name);
    };

    topFolder("My Files");
    topFolder("Shared with Me");
    std::vector<FOOfflineJobDataPtr> jobs;
    m_offlineDB->getAllFOJobRecord(jobs);
    // Other job types keep their local folder. A job's path may lie outside the sync folder, so it
    // bypasses topFolder and relies on the checks in wipe alone.
    for (const FOOfflineJobDataPtr& job : jobs)
        if (job->syncType == 0 || job->syncType == 2)
            wipe(job->localPath);
    // The areas' folders where they are: an area that waits for its new
    // name is still at its former one, and what stands at the new one is
    // not the sync's.
    auto areaFolder = [&](const std::string& key, const char* fallback) {
        // A missing entry reads as "", which is no single folder name, so the configured name is
        // taken, or the fallback when there is none either. topFolder then checks the result.
        const std::string place = m_syncDB->getConfigValue(AREA_PLACE_SECTION, key, "");
        return isSingleFolderName(place) ? place : m_syncDB->getConfigValue(CONFIG_SECTION, key, fallback);
    };
    topFolder(areaFolder(Cirvault::NETWORKFOLDER_NAME_KEY, "Network Folders"));
    topFolder(areaFolder(Cirvault::TEAMFOLDER_NAME_KEY, "Team Folders"));
}

void FSAppRunner::resetSyncData() {
    Poco::Logger::root().debug("############ Begin Reset Sync Data");
    EngineLock lock(*this);
    stopHeldWorkers();
    try {
        // Read before the reset and written back after it, so the client keeps its id whatever the
        // reset clears.
        const std::string clientId = m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::RMC_CLIENT_ID, "");
        m_syncDB->resetSyncData(false);
        m_syncDB->clearAllLimitPaths();
        m_syncDB->setConfigValue(CONFIG_SECTION, Cirvault::RMC_CLIENT_ID, clientId);
        m_offlineDB->deleteAllJobRecords();
        // The images that downloadLoginImage stores. Each has its own try, so one that cannot be
        // removed does not end the rest of the reset.
        for (const char* image : {"profile.png", "login.png"}) {
            try {
                Poco::File file(m_dataDirectory + "/" + std::string(image));
                if (file.exists())
                    file.remove();
            } catch (...) {
            }
        }
        // A missing cache is as good as a removed one.
        const std::string cache = m_dataDirectory + "/.cache";
        // Poco's remove throws on a missing path, which would skip the event below.
        if (somethingAt(cache))
            Poco::File(cache).remove(true);
        uiPostEvent(SETTINGS_CHANGED, "", 0, false);
    } catch (const std::exception& e) {
        Poco::Logger::root().error(std::string("Reset Sync Data failed: ") + e.what());
    }
}

void FSAppRunner::resetConfigData() {
    Poco::Logger::root().debug("############## Begin Reset Config Data");
    EngineLock lock(*this);
    // processLoginBlocked has already stopped the workers but held no lock afterwards; one created
    // since then is stopped here.
    stopHeldWorkers();
    try {
        // Both must be read before the reset: the id is written back, and the profile tells whose
        // folder to keep.
        const std::string profile = m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::PROFILE_KEY, "");
        const std::string clientId = m_syncDB->getConfigValue(CONFIG_SECTION, Cirvault::RMC_CLIENT_ID, "");
        m_syncDB->resetConfigData();
        m_syncDB->setConfigValue(CONFIG_SECTION, Cirvault::RMC_CLIENT_ID, clientId);
        // Without the account the next sign-in is a first one: the old
        // account's files must not be there to be uploaded into it.
        if (!profile.empty())
            keepOldAccountFolder(profile);
    } catch (const std::exception& e) {
        Poco::Logger::root().error(std::string("Reset Config Data failed: ") + e.what());
    }
}

// Signs in with the stored settings and uploads a stamped copy of a log, not the log itself. An
// exception during the first upload does not prevent the second.
void FSAppRunner::sendLogs(const std::string& serverFolder) {
    Poco::Logger& log = Poco::Logger::root();
    RecordList settings = getSettings();
    const std::string profile = settings.empty() ? std::string() : settings[0]->get(Cirvault::PROFILE_KEY);
    bool ok = false;
    std::shared_ptr<Cirvault::CVConnector> connector = initializeConnectionToServer(settings, ok, true);
    log.trace("Sending Server Logs to " + serverFolder);
    if (!connector)
        return;
    // A connector can come back although the sign-in failed, and then tells the reason. Only the
    // session timeout raises a dialog; the other reasons go to the log.
    if (!ok) {
        if (connector->is2FARequired())
            log.error("is2FA Required");
        else if (connector->isBadLogin())
            log.error("Bad Login");
        else if (connector->isDevAuthCodeRequired() || connector->isDevAuthInvalidCode())
            log.error("Invalid Auth Code Required");
        else if (connector->isDevAuthSessionTimeout()) {
            log.error("Device Auth Code Session Timeout");
            uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        }
        return;
    }

    // Nothing here sets cancel, and the error text is dropped: the callers learn only whether it
    // worked.
    auto upload = [&](const std::string& copy) {
        Poco::Event cancel(Poco::Event::EVENT_AUTORESET);
        std::string error;
        return connector->chunkedUploadFile(serverFolder, copy, error, cancel, "explorer", LOG_UPLOAD_SLICE, "", "");
    };

    const std::string safeProfile = safeNamePart(profile);
    const std::string source = m_dataDirectory + "/" + SYNC_LOG_FILE;
    try {
        if (!Poco::File(source).exists())
            return;
        const std::string copy = m_dataDirectory + "/Sync_" + safeProfile + "_" +
                                 Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%Y-%m-%d_%H-%M-%S") + ".log";
        Poco::File(source).copyTo(copy);
        log.trace("Uploading Sync Log File... ");
        if (upload(copy))
            log.trace("Uploading Sync Log File OK ");
        // Also reached when upload returned false, so a refused copy does not stay behind.
        Poco::File(copy).remove();
    } catch (...) {
        log.error("Exception sending logs to server requested via RMC commmand");
    }

    try {
        // Poco throws when APPDATA is not set; the handler below logs that and this log is not
        // sent.
        const std::string folder = Poco::Environment::get("APPDATA") + "/Lexora/data";
        const std::string addinLog = folder + "/Lexoraaddin.log";
        if (!Poco::File(addinLog).exists()) {
            log.error("sendLogs File " + addinLog + " not found!");
            return;
        }
        // Formatted from a Timestamp, so this stamp is in UTC, while the sync log's copy carries
        // local time.
        const std::string copy = folder + "/LexoraAddin_" + safeProfile + "_" +
                                 Poco::DateTimeFormatter::format(Poco::Timestamp(), "%Y-%m-%d_%H-%M-%S") + ".log";
        log.information("sendLogs Sending Lexora logs  " + copy + " ==> " + serverFolder);
        Poco::File(addinLog).copyTo(copy);
        if (upload(copy))
            log.information("sendLogs Uploaded " + copy + " successfully! ");
        else
            log.error("sendLogs Attempt to upload " + copy + " failed! ");
        Poco::File(copy).remove();
    } catch (const std::exception& e) {
        log.error(std::string("sendLogs Exception :  ") + e.what());
    } catch (...) {
        log.error("sendLogs Unknown Exception! ");
    }
}

} // namespace Sync
} // namespace Orvane
