// FSAppRunner: the client health report that remote management sends with
// every command fetch: a status code and an XML document of name/value
// records about sync, folders, optional features, active hours and
// bandwidth limits.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "FSUtil.h"

#include "CVDefs.h"
#include "FOOfflineJobData.h"
#include "FSActivity.h"
#include "UtilText.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

namespace Orvane {
namespace Sync {

namespace {

// Key of the record that holds the warning text. Both the early exit for a missing login and the
// full report write it; in the full report its value stays empty when nothing is wrong.
const std::string STATUS_RECORD = "attr:Status";
const std::string NOT_LOGGED_IN = "WARNING: Account not logged in";
const std::string RECENT_ERRORS = "Recent sync errors detected";
const std::string NO_SELECTED_FOLDERS = "WARNING: Selective Sync is enabled but no folders have been selected";
const std::string SYNC_DISABLED = "WARNING: Sync is disabled, nothing will be synced";
const std::string NO_LIMITS = "No Rate Limits Set";
const std::string NO_LIMIT = "No limit applied";
// Appended after each path, the last one included, so two folders read "A|B|" and an empty list
// stays an empty string.
const std::string LIST_SEPARATOR = "|";
// Activity filter: conflicts and errors.
const int CONFLICTS_AND_ERRORS = -2;

// Guards nodeIdSource(). As a local static it is built on first use, so it is ready even for a
// caller that runs during static initialization.
std::mutex& healthSeamMutex() {
    static std::mutex mutex;
    return mutex;
}

// An empty function means that the machine's own address is used. Hold healthSeamMutex() whenever
// touching the returned reference.
std::function<std::string()>& nodeIdSource() {
    static std::function<std::string()> source;
    return source;
}

// The five XML entities and character references for control characters.
std::string encoded(const std::string& text) {
    std::string out;
    // EncodeString appends to its output, hence the fresh string for each call.
    TiXmlBase::EncodeString(text, &out);
    return out;
}

// The same, keeping line feeds as they are: the multi-line texts (the
// bandwidth limits and window) have always been sent with plain line feeds.
std::string encodedLines(const std::string& text) {
    std::string out;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type at = text.find('\n', from);
        // Each piece between line feeds is encoded alone, so the encoder never sees a line feed to
        // turn into a character reference. "a\nb\n" gives "a", "b" and an empty last piece, which
        // keeps the trailing line feed.
        out += encoded(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return out;
        out += '\n';
        from = at + 1;
    }
}

// "Every Monday,Every Tuesday @ 08:00:00-18:00:00" for an active-hours
// schedule "Custom Schedule =1,2@08:00:00-18:00:00"; empty without "=" or "@".
std::string activeHoursText(const std::string& schedule) {
    const std::vector<std::string> halves = splitFields(schedule, '=');
    if (halves.size() < 2)
        return std::string();
    const std::vector<std::string> parts = splitFields(halves[1], '@');
    if (parts.size() < 2)
        return std::string();
    std::string text;
    // With an empty day part the result is the time window alone, without the " @ ".
    if (!parts[0].empty()) {
        for (const std::string& day : splitFields(parts[0], ',')) {
            if (!text.empty())
                text += ",";
            text += getDayOfTheWeek(static_cast<int>(leadingNumber(day)));
        }
        text += " @ ";
    }
    return text + parts[1];
}

// Only -1 means unlimited; 0 is shown as "0 KiB/s".
std::string limitText(long kib) { return kib == -1 ? NO_LIMIT : std::to_string(kib) + " KiB/s"; }

// Both directions unlimited give one short text without prefixes or line feeds. Otherwise each
// gets its own line: up 100 and down -1 give "100 KiB/s" and "No limit applied" behind their
// prefixes.
std::string limitsText(long up, long down, const std::string& upPrefix, const std::string& downPrefix) {
    if (up == -1 && down == -1)
        return NO_LIMITS;
    return upPrefix + limitText(up) + "\n" + downPrefix + limitText(down) + "\n";
}

std::string statsText(std::int64_t bytes, std::int64_t files) {
    return Util::readableFileSize(bytes, 2) + ", " + std::to_string(files) + " files";
}

std::string enabled(bool on) { return on ? "Enabled" : "Disabled"; }

} // namespace

// Passing an empty function brings back the machine's own address.
void FSAppRunner::setNodeIdSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(healthSeamMutex());
    nodeIdSource() = std::move(source);
}

// The source is copied under the lock and called after its release, so a slow source blocks nobody
// and one that calls setNodeIdSource itself does not deadlock.
std::string FSAppRunner::nodeId() {
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> lock(healthSeamMutex());
        source = nodeIdSource();
    }
    try {
        return source ? source() : Poco::Environment::nodeId();
    } catch (const Poco::Exception& e) {
        // No Ethernet interface: the report goes out without an address.
        Poco::Logger::root().debug("No Ethernet address for the health report: " + e.displayText());
        return std::string();
    }
}

// Status starts at "0" and later checks overwrite both it and the warning, so the last problem
// found is the one reported: recent errors give "1", disabled sync "1", selective sync without
// folders "2". The facts are collected first, then put into the record map, which dumpHealthData
// turns into XML. False is returned only for a missing login, and even then status and report are
// filled.
bool FSAppRunner::getRMCHealthStatus(std::string& status, std::string& report) {
    status = "0";
    report.clear();
    std::string warning;
    std::map<std::string, std::string> records;

    const RecordList settings = getSettings();
    if (settings.empty() || !settings[0] || settings[0]->get(Cirvault::URL_KEY).empty() ||
        settings[0]->get(Cirvault::PROFILE_KEY).empty()) {
        status = "2";
        records[STATUS_RECORD] = encoded(NOT_LOGGED_IN);
        report = dumpHealthData(records);
        return false;
    }
    const RecordMap& s = *settings[0];
    // Anything but "1" leaves sync enabled, while the two flags below need an explicit "1" to be
    // on.
    const bool syncEnabled = s.get("disablesync") != "1";
    const bool myFilesDisabled = s.get(Cirvault::DISABLE_MYFILES_KEY) == "1";
    const bool remoteManagement = s.get("allowcentralmgmt") == "1";

    // Recent conflicts and errors of the running workers.
    const bool syncRunning = isRunning();
    // Both running states are read once, so the activity check and the statistics below go by the
    // same answer.
    const bool offlineRunning = isOfflineManagerRunning();
    FSActivityList entries;
    if (syncRunning)
        m_syncDB->activityCollectionGet(entries, CONFLICTS_AND_ERRORS);
    if (offlineRunning)
        m_offlineDB->activityCollectionGet(entries, m_syncFolder, CONFLICTS_AND_ERRORS);
    if (!entries.empty()) {
        status = "1";
        warning = RECENT_ERRORS;
    }

    const std::string realtime =
        syncRunning ? statsText(m_syncDB->getTotalFSSize(), m_syncDB->getTotalFSFiles()) : statsText(0, 0);
    std::string offline = statsText(0, 0);
    std::string backup = statsText(0, 0);
    if (offlineRunning) {
        int files = 0;
        std::int64_t size = 0;
        m_offlineDB->getAllOfflineFOJobRecordStats(files, size);
        offline = statsText(size, files);
        // Zeroed again, so that a call that leaves them untouched yields zeros instead of the
        // offline figures.
        files = 0;
        size = 0;
        m_offlineDB->getAllBackupFOJobRecordStats(files, size);
        backup = statsText(size, files);
    }

    std::string selectedFolders;
    if (syncEnabled) {
        if (m_syncDB->getConfigValue("APP", "LIMITSYNC", "0") == "1") {
            std::vector<std::string> paths;
            m_syncDB->getLimitPaths(paths);
            if (paths.empty()) {
                // Replaces a "1" and its text set for recent errors above.
                status = "2";
                warning = NO_SELECTED_FOLDERS;
            }
            for (const std::string& path : paths)
                selectedFolders += path + LIST_SEPARATOR;
        }
    } else {
        // Takes the place of the recent errors text. The selected folders are not looked up in
        // this case, so their record is sent empty.
        status = "1";
        warning = SYNC_DISABLED;
    }

    std::string offlineFolders;
    std::string backupFolders;
    std::vector<FOOfflineJobDataPtr> jobs;
    // Unlike the statistics, the folder lists are read whether or not the offline manager runs.
    m_offlineDB->getAllFOJobRecord(jobs);
    for (const FOOfflineJobDataPtr& job : jobs) {
        // Offline jobs are listed by their remote path, backups by their local one; a job of
        // another type appears in neither list.
        if (job->syncType == 0)
            offlineFolders += job->remotePath + LIST_SEPARATOR;
        else if (job->syncType == 1)
            backupFolders += job->localPath + LIST_SEPARATOR;
    }

    const bool activeHoursOn = m_syncDB->getConfigValue(CONFIG_SECTION, "timeactivecontrolsset", "") == "1";
    const std::string schedule = m_syncDB->getConfigValue(CONFIG_SECTION, "activesyncschedule", "");

    const BandwidthControlParams bw = getBWParams();

    // Every value is escaped: folder names, schedules and window times may
    // come from the user or from a pushed configuration.
    records["Backup Folders:"] = encoded(backupFolders);
    records["Backup:"] = encoded(backup);
    records["Bandwidth Limits (Alternative)"] =
        encodedLines(limitsText(bw.altUpload, bw.altDownload, "Alternative Upload Rate Limit   : ",
                                ", Alternative Download Rate Limit : "));
    records["Bandwidth Limits (Global)"] =
        encodedLines(limitsText(bw.globalUpload, bw.globalDownload, "Global Upload Rate Limit        : ",
                                ", Global Download Rate Limit      : "));
    // With both alternative limits at -1 the schedule record is left out altogether, not sent
    // empty.
    if (bw.altUpload != -1 || bw.altDownload != -1)
        records["Alternative Bandwidth Limits Schedule"] = encodedLines(
            getDayOfTheWeek(bw.altDayOfWeek) + " @ " + bw.altFromTime + "-" + bw.altToTime + "\n");
    records["Lexora Lock On Edit:"] = enabled(m_officeHelperLockOnEdit);
    records["Lexora:"] = enabled(!m_officeHelperDisabled);
    records["Mac Address:"] = encoded(nodeId());
    records["Offline Folders:"] = encoded(offlineFolders);
    records["Offline:"] = encoded(offline);
    records["Realtime:"] = encoded(realtime);
    records["Remote Management:"] = enabled(remoteManagement);
    records["Selected Folders:"] = encoded(selectedFolders);
    records["Sync:"] = enabled(syncEnabled);
    records["Time Active Controls:"] = enabled(activeHoursOn);
    if (activeHoursOn)
        records["Time Active Schedule:"] = encoded(activeHoursText(schedule));
    records[STATUS_RECORD] = encoded(warning);
    records["attr:accountloggedin"] = "1";
    records["attr:disablemyfiles"] = enabled(myFilesDisabled);

    report = dumpHealthData(records);
    return true;
}

// Names and values are written as they are, so callers must escape them beforehand. The map sorts
// by name, which makes the output order independent of the order of assignment: the "attr:"
// records follow those that start with a capital. An empty map gives just the root element.
std::string dumpHealthData(std::map<std::string, std::string>& records) {
    std::string out = "<tessary>";
    for (const auto& record : records)
        out += "<record><name>" + record.first + "</name><value>" + record.second + "</value></record>";
    return out + "</tessary>";
}

} // namespace Sync
} // namespace Orvane
