// FSAppRunner: configuration documents. A document is XML in which each
// "tessary" element holds one child per key. The engine writes its
// selective-sync folders and offline jobs as such a document and applies
// one (from remote management or an import): selective sync, offline jobs,
// settings-file keys, active hours and bandwidth. Applying a document that
// matches the client changes nothing, restarts nothing and posts nothing.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "CVConnector.h"
#include "CVConnectorXmlParser.h"
#include "CVDefs.h"
#include "FSEvents.h"
#include "UtilEscape.h"
#include "UtilPath.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <tinyxml.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>

namespace Orvane {
namespace Sync {

namespace {

// Names the element that exportConfigXML writes and that isRMCXMLValid and loadConfigFromXML look
// for, so an exported document can be applied again.
const std::string CONFIG_RECORD = "tessary";
const std::string LIMIT_FOLDERS_KEY = "limitfolders";
const std::string OFFLINE_COUNT_KEY = "offline_folder_count";
// A job's key is this prefix and its number counted from 1, so two jobs are offline_folder_1 and
// offline_folder_2. The count key begins with the same letters but ends in a word, so no numbered
// entry can collide with it.
const std::string OFFLINE_ENTRY_PREFIX = "offline_folder_";

// Escapes the characters XML reserves, so a folder named "R&D" doesn't break the document.
std::string encode(const std::string& text) {
    TIXML_STRING out;
    TiXmlBase::EncodeString(TIXML_STRING(text.c_str()), &out);
    return std::string(out.c_str());
}

bool has(const RecordMap::Map& config, const std::string& key) { return config.count(key) != 0; }

// A missing key and an empty value both come back as "". A caller that must tell them apart asks
// has() first.
std::string valueOf(const RecordMap::Map& config, const std::string& key) {
    const auto it = config.find(key);
    return it == config.end() ? std::string() : it->second;
}

// Nothing but the exact text "1" counts as set: "true", "yes", an empty value and a missing key
// all read as false.
bool flagOf(const RecordMap::Map& config, const std::string& key) { return valueOf(config, key) == "1"; }

// Empty pieces are kept, so n bars give n + 1 pieces: "a||b|" gives "a", "", "b" and "". The check
// for seven job fields depends on this, because an empty schedule must still count as a field.
std::vector<std::string> splitAtBars(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type bar = text.find('|', from);
        out.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            return out;
        from = bar + 1;
    }
}

// A count written in decimal, "," allowed between digit groups ("1,234").
bool readCount(const std::string& text, long& count) {
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A comma is skipped only when a character stands on both sides and the one before isn't a
        // comma. "1,234" gives 1234, while ",5", "5," and "1,,2" reach the digit test below and
        // are refused. The length of the groups isn't checked.
        if (c == ',' && i > 0 && i + 1 < text.size() && text[i - 1] != ',')
            continue;
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    // Nine digits give at most 999,999,999, which fits a 32-bit long, so the conversion below
    // can't overflow. On refusal count keeps the value the caller gave it.
    if (digits.empty() || digits.size() > 9)
        return false;
    count = std::strtol(digits.c_str(), nullptr, 10);
    return true;
}

// A whole decimal number with an optional sign and nothing else.
bool readWholeNumber(const std::string& text, long& value) {
    std::size_t at = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        at = 1;
    // Refuses an empty text and a sign with nothing after it, since in both cases no character is
    // left at this index. Eighteen digits stay within the range of a 64-bit long.
    if (at == text.size() || text.size() - at > 18)
        return false;
    // strtol alone would skip leading blanks and stop at the first letter, reading "10kb" as 10.
    // Checking each character first refuses such a text before value is touched.
    for (std::size_t i = at; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

// Changes only the bytes A to Z, whatever the locale, so the bytes of a UTF-8 character pass
// through unharmed.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// True only strictly below the folder, never for the folder itself. The test for the slash keeps
// "/home/ann2" from counting as inside "/home/ann". The folder must come without a trailing slash,
// and an empty folder would hold every absolute path, which is why the caller tests for an empty
// home first.
bool isInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Why a pushed job may not use this local folder; "" when it may. A pushed
// job reads or writes its folder, so it is kept to plain folders of the
// user's own below the home folder, away from the engine's data.
std::string refusedLocalPath(const std::string& localPath, const std::string& dataDirectory) {
    const std::string home = withoutTrailingSlashes(Util::getUserHomePath());
    const std::string path = withoutTrailingSlashes(localPath);
    if (path.empty() || path[0] != '/')
        return "not an absolute path";
    {
        // The tests below compare plain text, so "/home/ann/../bob" would pass as inside
        // "/home/ann" if it weren't refused here. Whole components are compared, so a folder named
        // "a..b" is still allowed.
        std::istringstream parts(path);
        std::string component;
        while (std::getline(parts, component, '/'))
            if (component == "..")
                return "contains \"..\"";
    }
    // The home folder itself is refused too, because isInside is strict. A home that is empty or
    // "/" would make nearly the whole disk acceptable, so it refuses every path.
    if (home.empty() || home == "/" || !isInside(path, home))
        return "not inside the home folder";
    // Only the part below the home folder is tested for hidden names, so a home that itself lies
    // under a dotted folder still works. A double slash shows up here as an empty component.
    std::string below = path.substr(home.size() + 1);
    std::istringstream parts(below);
    std::string component;
    while (std::getline(parts, component, '/'))
        if (component.empty() || component[0] == '.')
            return "a hidden or empty folder name";
    const std::string data = withoutTrailingSlashes(dataDirectory);
    // Tested in both directions: a job on a parent of the data folder would take in the engine's
    // data just as a job inside it would.
    if (path == data || isInside(path, data) || isInside(data, path))
        return "the data folder";
    return std::string();
}

// The job of one entry's seven fields.
FOOfflineJobData jobFromFields(FSAppRunner& engine, const std::vector<std::string>& fields,
                               const std::string& account) {
    // The indexes follow the order exportConfigXML writes: local path, remote path, sync type,
    // schedule, recurse, remote delete, email. The constructor is given fields[1] before
    // fields[0], so the paths swap places here. The caller must have checked that there are seven
    // fields; they aren't checked again.
    return FOOfflineJobData(engine.expandPath(fields[1], account), engine.expandPath(fields[0], account),
                            static_cast<std::int32_t>(std::strtol(fields[2].c_str(), nullptr, 10)), fields[4] == "1",
                            fields[3], "", "", fields[5] == "1", fields[6] == "1");
}

// Leaves the paths out, since samePaths has already settled that both are the same job. A setting
// added to the pushed entry must be compared here too, or a change to it alone would go unnoticed.
bool sameSettings(const FOOfflineJobData& a, const FOOfflineJobData& b) {
    return a.syncType == b.syncType && a.recurse == b.recurse && a.schedule == b.schedule &&
           a.remoteDelete == b.remoteDelete && a.sendEmail == b.sendEmail;
}

// The pair of paths is what identifies a job. A pushed entry with a new local path is therefore
// not an update: the old job is no longer named and is removed, and the new one is added.
bool samePaths(const FOOfflineJobData& a, const FOOfflineJobData& b) {
    return a.localPath == b.localPath && a.remotePath == b.remotePath;
}

} // namespace

// Every failure is logged and ends in an empty list, dropping what was read up to then. Callers
// thus can't tell malformed XML from a document without the wanted element, and treat both as
// nothing to apply.
RecordList parseXml(std::string xml, std::string recordName) {
    try {
        Cirvault::CVXmlHandler handler(recordName);
        std::istringstream in(xml);
        Cirvault::parseReplyXml(handler, in);
        return handler.getParsedData();
    } catch (const Poco::Exception& e) {
        Poco::Logger::root().error(e.displayText());
    } catch (const std::exception& e) {
        Poco::Logger::root().error(e.what());
    }
    return RecordList();
}

// Builds the whole text in memory from the two databases before the file is opened. Only selective
// sync and the offline jobs are written, not the settings, active hours or bandwidth.
void FSAppRunner::exportConfigXML(const std::string& path) {
    std::string doc = "<xml>\r\n\n<" + CONFIG_RECORD + ">\r\n\n";
    // The element is left out altogether when selective sync is off, because
    // applySelectiveSyncConfig takes a missing key as "off". An empty element would mean selective
    // sync with no folders.
    if (m_syncDB->getConfigValue(APP_SECTION, LIMIT_SYNC_ROW, "0") == "1") {
        std::vector<std::string> folders;
        m_syncDB->getLimitPaths(folders);
        doc += "<" + LIMIT_FOLDERS_KEY + ">";
        // A bar follows each folder, the last one included. Splitting "a|b|" gives an empty third
        // piece, which the reading side skips.
        for (const std::string& folder : folders)
            doc += encode(folder) + "|";
        doc += "</" + LIMIT_FOLDERS_KEY + ">\r\n";
    }
    std::vector<FOOfflineJobDataPtr> jobs;
    m_offlineDB->getAllFOJobRecord(jobs);
    doc += "<" + OFFLINE_COUNT_KEY + ">" + std::to_string(jobs.size()) + "</" + OFFLINE_COUNT_KEY + ">\r\n";
    // Entries count from 1 while the vector counts from 0, hence jobs[n - 1]. The reader walks
    // from 1 to the count and gives up on a gap, so the numbers must stay consecutive.
    for (std::size_t n = 1; n <= jobs.size(); ++n) {
        const FOOfflineJobData& job = *jobs[n - 1];
        const std::string name = OFFLINE_ENTRY_PREFIX + std::to_string(n);
        // Seven fields with six bars; the order must stay in step with jobFromFields, which reads
        // them by position.
        doc += "<" + name + ">" + encode(job.localPath) + "|" + encode(job.remotePath) + "|" +
               std::to_string(job.syncType) + "|" + job.schedule + "|" + (job.recurse ? "1" : "0") + "|" +
               (job.remoteDelete ? "1" : "0") + "|" + (job.sendEmail ? "1" : "0") + "</" + name + ">\r\n";
    }
    doc += "</" + CONFIG_RECORD + ">\r\n\n</xml>\r\n\n";

    // Binary mode keeps the "\r\n" pairs as they were built, and an existing file at this path is
    // replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        Poco::Logger::get("Sync").information("Failed to create exported config xml at " + path + " exiting");
        return;
    }
    try {
        out << doc;
        out.flush();
        out.close();
    } catch (...) {
    }
}

// Valid means only that the document parses and holds at least one "tessary" element. The values
// are judged later, by the step that applies each of them.
bool FSAppRunner::isRMCXMLValid(const std::string& xml) {
    if (!parseXml(xml, CONFIG_RECORD).empty())
        return true;
    Poco::Logger::root().trace(
        " Ignoring RMC APPLY CONFIG since it does not contain commands for tessary. Please verify the same");
    return false;
}

// Logs the fields of every record, with secret values masked, before anything is applied.
// applyConfig then uses only the first record.
void FSAppRunner::loadConfigFromXML(const std::string& xml) {
    RecordList records = parseXml(xml, CONFIG_RECORD);
    Poco::Logger& log = Poco::Logger::root();
    for (std::size_t i = 0; i < records.size(); ++i) {
        log.information("==== RECORD " + std::to_string(i) + " =====================");
        for (const auto& field : records[i]->snapshot())
            log.information(field.first + " : " +
                            (Cirvault::CVConnector::isSecretKey(field.first) ? std::string("*********")
                                                                             : field.second));
    }
    log.information("===================================");
    applyConfig(records);
}

// Runs the steps in a fixed order: permissions first, since later steps read them, then the
// settings, then one restart for all of them together. False means only that there was no record;
// a value or job refused along the way is logged and the result is still true.
bool FSAppRunner::applyConfig(RecordList& records) {
    Poco::Logger& log = Poco::Logger::root();
    log.trace(" ==== APPLY CONFIG STARTING ==== ");
    RecordList settings = getSettings();
    std::string account;
    // The profile counts as the account only when a URL is stored with it. Otherwise the paths are
    // expanded with an empty account.
    if (!settings.empty() && !settings[0]->get(Cirvault::URL_KEY).empty() &&
        !settings[0]->get(Cirvault::PROFILE_KEY).empty())
        account = settings[0]->get(Cirvault::PROFILE_KEY);
    if (records.empty()) {
        log.error(" #### ==== Empty Configuration provided");
        return false;
    }
    const RecordMap::Map config = records[0]->snapshot();
    tellIgnoredConfig(config);

    // Permissions don't carry over from an earlier document: a key that is missing withdraws the
    // permission, just as a value other than "1" does.
    m_userCanChangeBackups = false;
    m_userCanChangeNetworkFolders = false;
    m_userCanChangeSelectiveSync = false;
    if (has(config, "allowuserconfigforbackup"))
        m_userCanChangeBackups = flagOf(config, "allowuserconfigforbackup");
    if (has(config, "allowuserconfigfornwfolders"))
        m_userCanChangeNetworkFolders = flagOf(config, "allowuserconfigfornwfolders");
    if (has(config, "allowuserconfigforlimitsync"))
        m_userCanChangeSelectiveSync = flagOf(config, "allowuserconfigforlimitsync");

    // What changed, one entry each, for the user's notice.
    std::vector<ConfigChange> changes;
    // A user who may choose the folders keeps that choice, and the document's folder list is then
    // not looked at.
    if (!m_userCanChangeSelectiveSync)
        applySelectiveSyncConfig(config, account, changes);
    applyOfflineJobsConfig(config, account, changes);
    applySettingsFileConfig(config, changes);
    applyActiveHoursConfig(config, changes);
    // The bandwidth needs no restart of the workers.
    const bool restart = !changes.empty();
    applyBandwidthConfig(config, changes);

    // Only changes found before the bandwidth step lead here. A document that changes just an
    // upload limit skips the restart but still posts the refresh and the notice below.
    if (restart) {
        shutdown(false);
        startup(false);
        uiPostEvent(SETTINGS_CHANGED, "", 0, false);
    }
    if (!changes.empty()) {
        uiPostEvent(REFRESH_STATS, "", 0, false);
        uiPostEvent(SHOW_NOTIFICATION, configAppliedNotice(changes), 2, false);
    }
    log.trace(" ==== APPLY CONFIG COMPLETE ==== ");
    return true;
}

// Tells of keys the engine doesn't apply, once for each key and value, so a document pushed again
// and again doesn't repeat its notice. A new value for the same key is told again.
void FSAppRunner::tellIgnoredConfig(const RecordMap::Map& config) {
    std::vector<ConfigChange> ignored;
    {
        // The lock covers only the set of what was told. The notice is logged and posted after it
        // is released.
        std::lock_guard<std::mutex> lock(m_toldIgnoredConfigMutex);
        for (const auto& field : config) {
            if (isAppliedConfigKey(field.first))
                continue;
            // Masked before it enters the set, so the secret is neither kept nor shown. Two
            // different secrets under one key therefore count as the same entry and are told once.
            const std::string value =
                Cirvault::CVConnector::isSecretKey(field.first) ? std::string("*********") : field.second;
            if (m_toldIgnoredConfig.insert(field.first + "=" + value).second)
                ignored.push_back({field.first, value});
        }
    }
    if (ignored.empty())
        return;
    const std::string notice = configIgnoredNotice(ignored);
    Poco::Logger::root().warning(notice);
    uiPostEvent(SHOW_NOTIFICATION, notice, NOTICE_INFORMATION, false);
}

// Synced data is removed only when selective sync is switched on or off. A new folder list while
// it stays on replaces the stored paths and leaves that removal out.
void FSAppRunner::applySelectiveSyncConfig(const RecordMap::Map& config, const std::string& account,
                                           std::vector<ConfigChange>& changes) {
    Poco::Logger& log = Poco::Logger::root();
    const std::string limitSync = m_syncDB->getConfigValue(APP_SECTION, LIMIT_SYNC_ROW, "0");
    if (!has(config, LIMIT_FOLDERS_KEY)) {
        if (limitSync != "0") {
            log.trace(" #### ==== Removing Selective Sync");
            m_syncDB->setConfigValue(APP_SECTION, LIMIT_SYNC_ROW, "0");
            removeAllSyncedData();
            m_syncDB->clearAllLimitPaths();
            changes.push_back({"selective sync", "off"});
        }
        return;
    }
    const bool turnedOn = limitSync != "1";
    if (turnedOn) {
        log.trace(" #### ==== Changing to Selective Sync");
        m_syncDB->setConfigValue(APP_SECTION, LIMIT_SYNC_ROW, "1");
        removeAllSyncedData();
    }
    // The folders in order, each once.
    std::vector<std::string> wanted;
    std::set<std::string> wantedSet;
    // Pieces are compared after expansion, so two spellings of one folder count once: "a|b|a|"
    // leaves a and b.
    for (const std::string& piece : splitAtBars(valueOf(config, LIMIT_FOLDERS_KEY))) {
        if (piece.empty())
            continue;
        const std::string folder = expandPath(piece, account);
        if (wantedSet.insert(folder).second)
            wanted.push_back(folder);
    }
    std::vector<std::string> stored;
    m_syncDB->getLimitPaths(stored);
    const std::set<std::string> storedSet(stored.begin(), stored.end());
    const ConfigChange change{"selective sync", std::to_string(wanted.size()) + " folder(s)"};
    // Sets are compared, so order and repeats don't matter: "b|a" against stored a and b is no
    // change. If the mode was just switched on, that still has to be reported.
    if (wantedSet == storedSet) {
        if (turnedOn)
            changes.push_back(change);
        return;
    }
    // Serves the log only, naming the first new folder. The list below is replaced even when
    // folders were merely dropped and this loop finds none.
    for (const std::string& folder : wanted)
        if (!storedSet.count(folder)) {
            log.trace(" #### ==== Selective Sync Not Found in existing config: " + folder);
            break;
        }
    log.trace(" #### ==== Applying New Paths to Selective Sync");
    // Cleared first so that the pushed list replaces the stored one; adding alone would keep
    // folders the document no longer names.
    m_syncDB->clearAllLimitPaths();
    m_syncDB->addLimitPaths(wanted);
    changes.push_back(change);
}

// Reads every entry before touching the database, so one missing or malformed entry leaves all
// jobs as they were. After that come the deletions, then the updates and additions, each job on
// its own.
void FSAppRunner::applyOfflineJobsConfig(const RecordMap::Map& config, const std::string& account,
                                         std::vector<ConfigChange>& changes) {
    Poco::Logger& log = Poco::Logger::root();
    // A document without the count key leaves this at 0, which means that no jobs are wanted.
    long count = 0;
    if (has(config, OFFLINE_COUNT_KEY) && !readCount(valueOf(config, OFFLINE_COUNT_KEY), count)) {
        // Read as 0 this would delete every job; a bad count keeps them.
        log.error(" #### ==== Invalid Offline_folder_count value:  Selective Sync" + valueOf(config, OFFLINE_COUNT_KEY));
        return;
    }
    std::vector<FOOfflineJobData> wanted;
    for (long n = 1; n <= count; ++n) {
        const std::string name = OFFLINE_ENTRY_PREFIX + std::to_string(n);
        if (!has(config, name)) {
            log.error("#### ====  ERROR: Missing Offline Folder Entry : " + name);
            return;
        }
        const std::vector<std::string> fields = splitAtBars(valueOf(config, name));
        if (fields.size() != 7) {
            log.error("#### ====  ERROR: BAD Number of Params with Offline Folder Entry: " + valueOf(config, name));
            return;
        }
        wanted.push_back(jobFromFields(*this, fields, account));
    }

    // Sync type 1 falls under the backup permission, types 0 and 2 under the one for network
    // folders. Where the user holds the permission, pushed additions, updates and deletions of
    // that kind are skipped. Other types can always be pushed.
    auto mayChange = [this](const FOOfflineJobData& job) {
        if (job.syncType == 1)
            return !m_userCanChangeBackups;
        if (job.syncType == 0 || job.syncType == 2)
            return !m_userCanChangeNetworkFolders;
        return true;
    };

    std::vector<FOOfflineJobDataPtr> stored;
    m_offlineDB->getAllFOJobRecord(stored);
    if (wanted.empty()) {
        if (stored.empty())
            return;
        // Deleting everything at once is right only if neither kind belongs to the user. Otherwise
        // control goes on to the loop below, which spares the kind the user may change.
        if (!m_userCanChangeBackups && !m_userCanChangeNetworkFolders) {
            m_offlineDB->deleteAllJobRecords();
            return;
        }
    }
    for (const FOOfflineJobDataPtr& job : stored) {
        bool named = false;
        for (const FOOfflineJobData& w : wanted)
            named = named || samePaths(w, *job);
        if (named || !mayChange(*job))
            continue;
        log.trace("#### ==== Deleting Offline Folder: " + job->localPath + " <--> " + job->remotePath);
        // Each change to a record is framed the same way, here and below: clearAllOfflineJobs
        // before it and syncRealtimeJobs after it, whether or not the database accepted the
        // change.
        clearAllOfflineJobs();
        const bool removed = m_offlineDB->FODeleteJobRecord(job.get());
        syncRealtimeJobs();
        if (removed)
            changes.push_back({"offline folder removed", job->localPath});
        else
            log.error("The offline folder " + job->localPath + " could not be removed as pushed");
    }

    // Read again after the deletions, so that the pushed jobs are matched against the records that
    // remain.
    stored.clear();
    m_offlineDB->getAllFOJobRecord(stored);
    for (const FOOfflineJobData& job : wanted) {
        if (!mayChange(job))
            continue;
        FOOfflineJobDataPtr match;
        for (const FOOfflineJobDataPtr& s : stored)
            if (!match && samePaths(*s, job))
                match = s;
        // Comes before the path check, so a job already stored exactly as pushed is neither
        // refused nor announced each time the document arrives.
        if (match && sameSettings(*match, job))
            continue;
        // Guards updates as well as additions. A refused job is skipped and the remaining ones are
        // still applied.
        const std::string why = refusedLocalPath(job.localPath, m_dataDirectory);
        if (!why.empty()) {
            log.error("Refusing the pushed offline folder " + job.localPath + " <--> " + job.remotePath + ": " + why);
            uiPostEvent(SHOW_NOTIFICATION,
                        "An offline folder pushed by the administrator was refused: " + job.localPath, 2, false);
            continue;
        }
        clearAllOfflineJobs();
        if (match) {
            log.trace("#### ==== Updating Offline Folder: " + job.localPath + " <--> " + job.remotePath);
            if (m_offlineDB->FOUpdateJobRecord(&job))
                changes.push_back({"offline folder changed", job.localPath});
            else
                log.error("The offline folder " + job.localPath + " could not be changed as pushed");
        } else {
            log.trace("#### ==== Adding New Offline Folder: " + job.localPath + " <--> " + job.remotePath);
            if (m_offlineDB->FOAddJobRecord(&job)) {
                uiPostEvent(SHOW_NOTIFICATION,
                            "An offline folder was added by the administrator: " + job.localPath + " <--> " +
                                job.remotePath,
                            0, false);
                changes.push_back({"offline folder added", job.localPath});
            } else {
                log.error("The offline folder " + job.localPath + " could not be added as pushed");
            }
        }
        syncRealtimeJobs();
    }
}

// The members hold the values in force, and each is set only after its key was written. After a
// failed write the old value stays, so the next document finds the difference again and retries.
void FSAppRunner::applySettingsFileConfig(const RecordMap::Map& config, std::vector<ConfigChange>& changes) {
    // Writes one key of the settings file and logs it; only a key that was
    // written is a change, announced with the value as stored.
    auto write = [&](const std::string& key, const Data::VariantField& field, const std::string& logged,
                     const std::string& stored) {
        const bool written = editClientConfig([&](Data::VariantRow& row, bool) {
            row[key] = field;
            return true;
        });
        if (!written) {
            Poco::Logger::root().error(" SETTING NOT STORED: " + key + " " + Util::escapeControls(logged));
            return false;
        }
        Poco::Logger::root().trace(" SETTING CHANGE: " + key + " " + logged);
        changes.push_back({key, stored});
        return true;
    };
    // Compares as booleans, so "0" and "no" are the same value. logAsNumber only decides whether
    // the log shows 1 or 0 or the text as pushed.
    auto flag = [&](const std::string& key, bool& member, bool logAsNumber) {
        if (!has(config, key))
            return;
        const bool value = flagOf(config, key);
        if (value == member)
            return;
        if (write(key, Data::VariantField(value), logAsNumber ? (value ? "1" : "0") : valueOf(config, key),
                  value ? "1" : "0"))
            member = value;
    };
    auto text = [&](const std::string& key, std::string& member) {
        if (!has(config, key) || valueOf(config, key) == member)
            return;
        const std::string value = valueOf(config, key);
        if (write(key, Data::VariantField(value), value, value))
            member = value;
    };

    flag("disablenotifications", m_disableNotifications, false);
    flag("officehelperlockonedit", m_officeHelperLockOnEdit, false);
    flag("officehelperdisabled", m_officeHelperDisabled, false);
    flag("showlocks", m_showLocks, false);
    if (has(config, "syncfrequency")) {
        // Stored as a number: a text that reads as the number in force
        // changes nothing.
        const std::string pushed = valueOf(config, "syncfrequency");
        // With "60" in force, a pushed "060" differs as text but not as a number and is left
        // alone. The file receives the number, the member the text.
        const int seconds = static_cast<int>(std::strtol(pushed.c_str(), nullptr, 10));
        if (pushed != m_syncFrequency && seconds != static_cast<int>(std::strtol(m_syncFrequency.c_str(), nullptr, 10)) &&
            write("syncfrequency", Data::VariantField(seconds), pushed, std::to_string(seconds)))
            m_syncFrequency = pushed;
    }
    text("checkmodtime", m_checkModTime);
    text("checkcrc", m_checkCRC);
    flag("removeunshared", m_removeUnshared, false);
    if (has(config, "maxthreads")) {
        // Compared as numbers, so "08" against "8" changes nothing. The member then takes the
        // plain decimal form, not the pushed text.
        const long wanted = std::strtol(valueOf(config, "maxthreads").c_str(), nullptr, 10);
        if (wanted != std::strtol(m_maxThreads.c_str(), nullptr, 10) &&
            write("maxthreads", Data::VariantField(static_cast<int>(wanted)), std::to_string(wanted),
                  std::to_string(wanted)))
            m_maxThreads = std::to_string(wanted);
    }
    text("deleteapprovalpct", m_deleteApprovalPct);
    text("deleteapprovaltimediff", m_deleteApprovalTimeDiff);
    flag("skipdeleteapproval", m_skipDeleteApproval, true);
    if (has(config, "currentlanguage")) {
        // The document's key is "currentlanguage" but the file's key is "language". Lowering the
        // case first keeps "EN" from counting as a change from "en".
        const std::string language = lowerAscii(valueOf(config, "currentlanguage"));
        if (language != m_language && write("language", Data::VariantField(language), language, language))
            m_language = language;
    }
    flag("movetorecyclebin", m_moveToRecycleBin, true);
    flag("checklockedbeforeupload", m_checkLockedBeforeUpload, true);
}

// These values live in the sync database, not in the settings file. A row not yet stored reads as
// "", so pushing an empty value there is no change.
void FSAppRunner::applyActiveHoursConfig(const RecordMap::Map& config, std::vector<ConfigChange>& changes) {
    if (has(config, "timeactivecontrolsset")) {
        const std::string value = valueOf(config, "timeactivecontrolsset");
        if (value != m_syncDB->getConfigValue(CONFIG_SECTION, "timeactivecontrolsset", "")) {
            m_syncDB->setConfigValue(CONFIG_SECTION, "timeactivecontrolsset", value);
            changes.push_back({"timeactivecontrolsset", value});
            Poco::Logger::root().trace(" SETTING CHANGE: timeactivecontrolsset " + value);
        }
    }
    if (has(config, "activesync_daysofweek")) {
        // Days and time are stored as one text, joined by "@". Only the days key is tested, so a
        // time pushed without days is ignored, and days without a time end in "@".
        const std::string schedule = "Custom Schedule =" + valueOf(config, "activesync_daysofweek") + "@" +
                                     valueOf(config, "activesync_timeofday");
        if (schedule != m_syncDB->getConfigValue(CONFIG_SECTION, "activesyncschedule", "")) {
            m_syncDB->setConfigValue(CONFIG_SECTION, "activesyncschedule", schedule);
            changes.push_back({"activesyncschedule", schedule});
            Poco::Logger::root().trace(" SETTING CHANGE: activesyncschedule " + schedule);
        }
    }
}

// Works in three stages: read the values, compare them with those in force, then save them in a
// single call. A return before the save adds nothing to changes.
void FSAppRunner::applyBandwidthConfig(const RecordMap::Map& config, std::vector<ConfigChange>& changes) {
    Poco::Logger& log = Poco::Logger::root();
    static const char* const numberKeys[] = {"globalbwforupload", "globalbwfordownload", "altbwforupload",
                                             "altbwfordownload"};
    // Every number is read before any is used: one bad value leaves the
    // bandwidth as it is and the rest of the document still applies.
    long numbers[4] = {-1, -1, -1, -1};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (!has(config, numberKeys[i]))
            continue;
        any = true;
        if (!readWholeNumber(valueOf(config, numberKeys[i]), numbers[i])) {
            log.error(std::string("applyConfig Error : Bad bandwidth value for ") + numberKeys[i] + ": " +
                      valueOf(config, numberKeys[i]) + "; the bandwidth settings are left as they are");
            return;
        }
    }
    const std::string fromTime = valueOf(config, "altbwfromtime");
    const std::string toTime = valueOf(config, "altbwtotime");
    int dayOfWeek = -1;
    if (has(config, "altbwschedule_dayofweek"))
        dayOfWeek = static_cast<int>(std::strtol(valueOf(config, "altbwschedule_dayofweek").c_str(), nullptr, 10));
    // A document that names no bandwidth key must leave at this point, before the lock is touched.
    any = any || has(config, "altbwfromtime") || has(config, "altbwtotime") || has(config, "altbwschedule_dayofweek");
    if (!any)
        return;

    std::vector<ConfigChange> bandwidthChanges;
    {
        const BandwidthControlParams current = getBWParams();
        const long currentNumbers[4] = {current.globalUpload, current.globalDownload, current.altUpload,
                                        current.altDownload};
        for (int i = 0; i < 4; ++i) {
            if (!has(config, numberKeys[i]))
                continue;
            // Set because the key is present, even if its number equals the one in force: the lock
            // follows what the document names, not what it changes.
            m_bandwidthLocked = true;
            if (numbers[i] != currentNumbers[i]) {
                log.trace(std::string(" SETTING CHANGE: ") + numberKeys[i] + " " + std::to_string(numbers[i]));
                bandwidthChanges.push_back({numberKeys[i], std::to_string(numbers[i])});
            }
        }
        auto textKey = [&](const std::string& key, const std::string& value, const std::string& now) {
            if (!has(config, key))
                return;
            m_bandwidthLocked = true;
            if (value != now) {
                log.trace(" SETTING CHANGE: " + key + " " + value);
                bandwidthChanges.push_back({key, value});
            }
        };
        textKey("altbwfromtime", fromTime, current.altFromTime);
        textKey("altbwtotime", toTime, current.altToTime);
        if (has(config, "altbwschedule_dayofweek")) {
            m_bandwidthLocked = true;
            if (dayOfWeek != current.altDayOfWeek) {
                log.trace(" SETTING CHANGE: altbwschedule_dayofweek " + std::to_string(dayOfWeek));
                bandwidthChanges.push_back({"altbwschedule_dayofweek", std::to_string(dayOfWeek)});
            }
        }
    }
    if (has(config, "altbwforupload") && (fromTime.empty() || toTime.empty())) {
        m_bandwidthLocked = false;
        log.error("applyConfigError : Missing RMC params for Alternative Bandwidth settings");
        return;
    }
    // Values that match end here without a save, but the lock set above remains.
    if (bandwidthChanges.empty())
        return;
    // All seven values go in together. A key the document left out is passed as -1, or as an empty
    // text for the times, not as the value in force.
    saveBWData(numbers[0], numbers[1], numbers[2], numbers[3], fromTime, toTime, dayOfWeek);
    changes.insert(changes.end(), bandwidthChanges.begin(), bandwidthChanges.end());
}

} // namespace Sync
} // namespace Orvane
