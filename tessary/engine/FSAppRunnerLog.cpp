// FSAppRunner: the process log ("syncclient.log" in the data folder), the
// masking of logged values and the settings dump.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "CVConnector.h"
#include "FSLogFile.h"
#include "Variant.h"

#include <Poco/AutoPtr.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <exception>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const char* const DEFAULT_ROTATION = "10 M";
const char* const DEFAULT_PURGE_COUNT = "10";
const char* const PURGE_AGE = "7 days";

// Creates the log file 0600 when missing and checks that it can be written;
// false when it cannot (a read-only file, a folder of that name).
bool prepareLogFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Tightens the log file and the rotated files ("syncclient.log.N") beside it.
void makeLogFilesPrivate(const std::string& dataDirectory) {
    const std::string prefix = SYNC_LOG_FILE + ".";
    for (Poco::DirectoryIterator it(dataDirectory), end; it != end; ++it) {
        const std::string& name = it.name();
        if (name == SYNC_LOG_FILE || name.compare(0, prefix.size(), prefix) == 0)
            makeLogFilePrivate(it.path().toString());
    }
}

// A text setting of the log, when the settings file holds a non-empty one.
// One of another type cannot be used: it is reported and the default stays.
void takeLogSetting(Data::VariantRow& config, const char* key, std::string& value,
                    std::vector<std::string>& unreadable) {
    const Data::VariantField* field = config.find(key);
    if (field == nullptr)
        return;
    if (field->isEmpty() || field->getType() != Data::VT_STRING) {
        unreadable.push_back(unreadableSettingText(
            key, settingFieldText(*field),
            "stored as " + (field->isEmpty() ? std::string("empty") : settingTypeWord(field->getType())) +
                " where string is expected",
            value));
        return;
    }
    if (!field->getString().empty())
        value = field->getString();
}

// Gives the file channel a property from the settings file; a text the
// channel rejects is reported and the default taken instead.
void setLogProperty(LogFileChannel& file, const std::string& property, const char* key, const std::string& text,
                    const std::string& fallback, const std::string& why, std::vector<std::string>& unreadable) {
    if (text != fallback) {
        try {
            file.setProperty(property, text);
            return;
        } catch (const std::exception&) {
            unreadable.push_back(unreadableSettingText(key, text, why, fallback));
        }
    }
    file.setProperty(property, fallback);
}

} // namespace

int logPriorityFromName(const std::string& name) {
    static const std::pair<const char*, int> levels[] = {
        {"fatal", Poco::Message::PRIO_FATAL},     {"critical", Poco::Message::PRIO_CRITICAL},
        {"error", Poco::Message::PRIO_ERROR},     {"warning", Poco::Message::PRIO_WARNING},
        {"notice", Poco::Message::PRIO_NOTICE},   {"information", Poco::Message::PRIO_INFORMATION},
        {"debug", Poco::Message::PRIO_DEBUG},
    };
    for (const auto& level : levels) {
        if (name == level.first)
            return level.second;
    }
    return Poco::Message::PRIO_TRACE;
}

std::string loggedValue(const std::string& key, const std::string& value) {
    return !value.empty() && Cirvault::CVConnector::isSecretKey(key) ? std::string("***") : value;
}

void setupLogging(const std::string& dataDirectory, const std::string& logLevel,
                  const std::string& configFilePath, std::vector<std::string>* unreadable) {
    Poco::AutoPtr<LogLineFormatter> formatter(new LogLineFormatter);
    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter));

    // A rotation or purge count the log cannot use gives way to its default:
    // the program runs on with a log rather than stop over one entry.
    std::vector<std::string> problems;
    std::string rotation = DEFAULT_ROTATION;
    std::string purgeCount = DEFAULT_PURGE_COUNT;
    Data::VariantRow config;
    if (config.read(configFilePath)) {
        takeLogSetting(config, "logfilesize", rotation, problems);
        takeLogSetting(config, "numlogfiles", purgeCount, problems);
    }

    Poco::AutoPtr<LogFileChannel> file(new LogFileChannel);
    setLogProperty(*file, Poco::FileChannel::PROP_ROTATION, "logfilesize", rotation, DEFAULT_ROTATION,
                   "not a rotation the log takes, such as \"10 M\"", problems);
    file->setProperty(Poco::FileChannel::PROP_PURGEAGE, PURGE_AGE);
    setLogProperty(*file, Poco::FileChannel::PROP_PURGECOUNT, "numlogfiles", purgeCount, DEFAULT_PURGE_COUNT,
                   "not a number of log files", problems);
    if (unreadable)
        unreadable->insert(unreadable->end(), problems.begin(), problems.end());

    // From here on a failure leaves the process without a file log.
    try {
        const std::string path = dataDirectory + "/" + SYNC_LOG_FILE;
        if (!prepareLogFile(path))
            return;
        makeLogFilesPrivate(dataDirectory);
        file->setProperty(Poco::FileChannel::PROP_PATH, path);
        formatting->setChannel(file);
        formatting->open();

        // Every logger takes the channel and level, also those made before
        // this set-up (the database and record loggers), which would
        // otherwise keep writing nowhere.
        const int priority = logPriorityFromName(logLevel);
        Poco::Logger::root().setChannel(formatting);
        Poco::Logger::root().setLevel(priority);
        Poco::Logger::setChannel("", formatting);
        Poco::Logger::setLevel("", priority);
        Poco::Logger::root().information("***********TESSARY CLIENT LOG STARTUP **********");
    } catch (...) {
    }
}

void FSAppRunner::logSettingsDump() {
    auto flag = [](bool value) { return std::string(value ? "1" : "0"); };
    // (label, settings key, value) in the dump's order; the proxy password
    // is never logged.
    const std::vector<std::pair<std::string, std::pair<const char*, std::string>>> lines = {
        {"SyncPath: ", {"", m_syncFolder}},
        {"SyncDataPath: ", {"", m_dataDirectory}},
        {"ProxyHost: ", {"httpproxyhost", m_httpProxyHost}},
        {"ProxyPort: ", {"httpproxyport", m_httpProxyPort}},
        {"ProxyUser: ", {"httpproxyuser", m_httpProxyUser}},
        {"SyncFrequency: ", {"syncfrequency", m_syncFrequency}},
        {"Language: ", {"language", m_language}},
        {"Remove Unshared: ", {"removeunshared", flag(m_removeUnshared)}},
        {"Check Mod Time: ", {"checkmodtime", m_checkModTime}},
        {"Skip Downloads for Advanced Checks: ", {"skipdownloadsforadvancedchecks", m_skipDownloadsForAdvancedChecks}},
        {"Check CRC: ", {"checkcrc", m_checkCRC}},
        {"Check CRC Docs Only: ", {"checkcrcdocs", m_checkCRCDocs}},
        {"Skip Regex: ", {"skipregex", m_skipRegex}},
        {"Max Threads: ", {"maxthreads", m_maxThreads}},
        {"Advanced Offline: ", {"advancedoffline", flag(m_advancedOffline)}},
        {"Skip InUse Check: ", {"skipinusecheck", flag(m_skipInUseCheck)}},
        {"Skip NewFolders : ", {"skipnewfolders", flag(m_skipNewFolders)}},
        {"Skip Delete Approval Check: ", {"skipdeleteapproval", flag(m_skipDeleteApproval)}},
        {"Scan Remote Before Backup: ", {"scanremotebeforebackup", flag(m_scanRemoteBeforeBackup)}},
        {"Total time without scan: ", {"totalsecswithoutscan", m_totalSecsWithoutScan}},
        {"Delete Approval Percent: ", {"deleteapprovalpct", m_deleteApprovalPct}},
        {"Delete Approval Time Diff: ", {"deleteapprovaltimediff", m_deleteApprovalTimeDiff}},
        {"Exclude Paths: ", {"excludepaths", m_excludePaths}},
        {"Ignore File Change Notifications: ", {"ignorefilechangenotifications", flag(m_ignoreFileChangeNotifications)}},
        {"Allow Central Management: ", {"allowcentralmgmt", flag(m_allowCentralMgmt)}},
        {"Disable Notifications: ", {"disablenotifications", flag(m_disableNotifications)}},
        {"Show Locks: ", {"showlocks", flag(m_showLocks)}},
        {"Always show Error Notifications: ", {"showallerrornotifications", flag(m_showAllErrorNotifications)}},
        {"Lexora Disabled: ", {"officehelperdisabled", flag(m_officeHelperDisabled)}},
        {"Lexora Lock On Edit: ", {"officehelperlockonedit", flag(m_officeHelperLockOnEdit)}},
        {"Check Locked Files Before Upload: ", {"checklockedbeforeupload", flag(m_checkLockedBeforeUpload)}},
        {"Backup restrictions of file extensions: ", {"backuprestrictions", m_backupRestrictions}},
        {"Backup Upload Size Limit: ", {"backupsizelimit", m_backupSizeLimit}},
        {"Allowed files list: ", {"allowedfilelist", m_allowedFileList}},
    };
    Poco::Logger& log = Poco::Logger::root();
    log.information(" === SETTINGS === ");
    for (const auto& line : lines)
        log.information(line.first + loggedValue(line.second.first, line.second.second));
    log.information(" === SETTINGS === ");
}

} // namespace Sync
} // namespace Orvane
