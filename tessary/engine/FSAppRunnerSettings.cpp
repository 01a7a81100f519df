// FSAppRunner: the per-user settings file and the settings members taken
// from it.
#include "FSAppRunner.h"
#include "FSAppRunnerShared.h"

#include "FSUtil.h"
#include "RecordFile.h"
#include "SettingsFileAside.h"
#include "UtilEscape.h"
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
    // Asked before the move, while the file is still at path.
    kind = Data::nonRegularFileKind(path);
    const SettingsFileAsideResult result = setAsideUnreadableSettingsFile(path, copy);
    // Moved is the one result that frees path for a new file; editClientConfig and
    // loadClientConfig both stop on the other two.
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

// The typed reads of the settings file. An entry stored with another type
// than its key has (a hand-edited file) cannot be used: its default stays,
// and a text naming it is added to the unreadable list.
class SettingsReader {
public:
    // Keeps references only, so the row and the list must outlive the reader. Reports are appended
    // to what the list already holds.
    SettingsReader(Data::VariantRow& row, std::vector<std::string>& unreadable)
        : m_row(row), m_unreadable(unreadable) {}

    // A string that replaces the default only when it is not empty.
    void nonEmptyText(const char* key, std::string& member) {
        // An empty string has the right type, so it is not reported: the default stays without a
        // word.
        if (const Data::VariantField* field = typed(key, Data::VT_STRING, member)) {
            const std::string value = field->getString();
            if (!value.empty())
                member = value;
        }
    }

    // A string taken as it is, empty included.
    void text(const char* key, std::string& member) {
        // Unlike in nonEmptyText, a stored "" overrides the default, so a setting such as
        // "skipregex" can be cleared in the file.
        if (const Data::VariantField* field = typed(key, Data::VT_STRING, member))
            member = field->getString();
    }

    // An int kept as its decimal text.
    void intText(const char* key, std::string& member) {
        // The int 300 becomes "300". The string "300" in the file is not converted: it is reported
        // and the default stays.
        if (const Data::VariantField* field = typed(key, Data::VT_INT, member))
            member = std::to_string(field->getInt());
    }

    void flag(const char* key, bool& member) {
        // The qualifier is needed because this method's name hides the free function, which turns
        // the default into text for a possible report.
        if (const Data::VariantField* field = typed(key, Data::VT_BOOL, Sync::flag(member)))
            member = field->getBool();
    }

    // A double kept in general notation with at most six significant digits
    // (1000000 gives "1e+06"); an empty field keeps the default.
    void doubleText(const char* key, std::string& member) {
        const Data::VariantField* field = m_row.find(key);
        // The empty test comes before typed, which would report an empty field. The last part
        // assigns field again, so the null that typed returns for a wrong type ends the method
        // too.
        if (field == nullptr || field->isEmpty() || !(field = typed(key, Data::VT_DOUBLE, member)))
            return;
        std::ostringstream out;
        // Keeps the decimal point and leaves out digit grouping whatever the global locale is: 2.5
        // gives "2.5", not "2,5".
        out.imbue(std::locale::classic());
        out << field->getDouble();
        member = out.str();
    }

private:
    // The field of key when the file holds it with the type wanted; null
    // when it is missing, and when it has another type (reported, with the
    // default that stays).
    const Data::VariantField* typed(const char* key, int type, const std::string& fallback) {
        // A missing key is normal and goes unreported; only an entry that is present but unusable
        // reaches the list.
        const Data::VariantField* field = m_row.find(key);
        if (field == nullptr)
            return nullptr;
        if (!field->isEmpty() && field->getType() == type)
            return field;
        const std::string stored = field->isEmpty() ? std::string("empty") : settingTypeWord(field->getType());
        // With "syncfrequency" stored as the string "300", the reason reads "stored as string
        // where int is expected". An empty field is reported with the word "empty" and no value.
        m_unreadable.push_back(unreadableSettingText(key, field->isEmpty() ? std::string() : settingFieldText(*field),
                                                     "stored as " + stored + " where " + settingTypeWord(type) +
                                                         " is expected",
                                                     fallback));
        return nullptr;
    }

    Data::VariantRow& m_row;
    std::vector<std::string>& m_unreadable;
};

} // namespace

// A type without a word of its own, an unknown number included, gives "blob".
std::string settingTypeWord(int type) {
    switch (type) {
    case Data::VT_BOOL:
        return "bool";
    case Data::VT_INT:
        return "int";
    case Data::VT_DOUBLE:
        return "double";
    case Data::VT_STRING:
        return "string";
    case Data::VT_INT64:
        return "int64";
    case Data::VT_UINT64:
        return "uint64";
    case Data::VT_UINT32:
        return "uint32";
    default:
        return "blob";
    }
}

// Formats a double just as SettingsReader::doubleText does, so a report shows it the way the
// setting would have held it. A type with no text form gives "", the same as an empty field; the
// type word in the report tells the two apart.
std::string settingFieldText(const Data::VariantField& field) {
    if (field.isEmpty())
        return std::string();
    switch (field.getType()) {
    case Data::VT_BOOL:
        return flag(field.getBool());
    case Data::VT_INT:
        return std::to_string(field.getInt());
    case Data::VT_DOUBLE: {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << field.getDouble();
        return out.str();
    }
    case Data::VT_STRING:
        return field.getString();
    case Data::VT_INT64:
        return std::to_string(field.getInt64());
    case Data::VT_UINT64:
        return std::to_string(field.getUInt64());
    case Data::VT_UINT32:
        return std::to_string(field.getUInt32());
    default:
        return std::string();
    }
}

std::string unreadableSettingText(const std::string& key, const std::string& value, const std::string& why,
                                  const std::string& fallback) {
    // Escaping comes last, after loggedValue has seen the key and the raw value, so it covers
    // whatever loggedValue returns.
    return "The entry \"" + Util::escapeControls(key) + "\" of " + CLIENT_CONFIG_FILE + " holds \"" +
           Util::escapeControls(loggedValue(key, value)) + "\", which cannot be used (" + why + "); its default \"" +
           Util::escapeControls(fallback) + "\" is used instead";
}

std::string FSAppRunner::getConfigFilePath() {
    std::string home;
    Util::addEndingSeparator(Util::getUserHomePath(), home);
    return home + CLIENT_CONFIG_FILE;
}

// Only reads: an unreadable file is neither moved nor replaced, and the failure is not passed on.
// Callers must expect missing keys, as isRemoteMgmtAllowed does by answering false.
Data::VariantRow FSAppRunner::getClientConfig() {
    Data::VariantRow row;
    row.read(getConfigFilePath());
    return row;
}

// The mutex spans read, change and write, so two edits through this method cannot undo each other.
// change runs while it is held and must not call editClientConfig or loadClientConfig, since
// std::mutex is not recursive. The result is false when the old file could not be moved away or
// the write failed.
bool FSAppRunner::editClientConfig(const std::function<bool(Data::VariantRow& row, bool wasRead)>& change) {
    std::lock_guard<std::mutex> lock(m_configFileMutex);
    const std::string path = getConfigFilePath();
    Data::VariantRow row;
    const bool wasRead = row.read(path);
    if (!wasRead) {
        // Drops whatever a failed read may have left in the row, so that change starts from an
        // empty one and no fragment is written back.
        row.clear();
        std::string copy;
        std::string kind;
        // With nothing at path the edit goes on and creates the file. Something that is there and
        // was not moved must not be overwritten, so the edit ends before change runs.
        if (somethingAt(path) && setAsideLogged(path, copy, kind) != SettingsFileAsideResult::Moved)
            return false;
    }
    // change found nothing to write: the file stays untouched, and this counts as success.
    if (!change(row, wasRead))
        return true;
    if (!row.write(path)) {
        syncLogger().error("Cannot write the settings file " + path);
        return false;
    }
    return true;
}

// Fills config and returns a note on what went wrong. The note is empty when the file was read,
// and also when it was merely missing and a new one could be written.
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
        // Only Moved goes on to write a new file. The other two return with config empty, so
        // takeSettings finds no keys in it and the members keep their defaults.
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
    // The new file starts with this single entry; the other keys are missing and so stay on their
    // defaults. config holds the entry even if the write below fails.
    config[SYNC_FOLDER_LOCATION_KEY] = Data::VariantField(SYNC_FOLDER_LOCATION_DEFAULT);
    if (!config.write(path)) {
        syncLogger().error("Cannot write the settings file " + path);
        return note.empty() ? "Cannot write the settings file " + path : note;
    }
    return note;
}

// Expects the members to hold their defaults on entry, because a missing or unusable entry leaves
// its member alone. The reader method picked for a key fixes the type it accepts and what an empty
// string does, so changing it changes which existing files are understood.
bool FSAppRunner::takeSettings(Data::VariantRow& config) {
    SettingsReader read(config, m_unreadableSettings);
    read.nonEmptyText("httpproxyhost", m_httpProxyHost);
    read.nonEmptyText("httpproxyport", m_httpProxyPort);
    read.nonEmptyText("httpproxyuser", m_httpProxyUser);
    read.nonEmptyText("httpproxypassword", m_httpProxyPassword);
    read.intText("syncfrequency", m_syncFrequency);
    read.flag("removeunshared", m_removeUnshared);
    read.text("skipregex", m_skipRegex);
    read.flag("skipinusecheck", m_skipInUseCheck);
    read.flag("skipnewfolders", m_skipNewFolders);
    read.flag("skipdeleteapproval", m_skipDeleteApproval);
    read.flag("advancedoffline", m_advancedOffline);
    read.intText("maxthreads", m_maxThreads);
    read.flag("scanremotebeforebackup", m_scanRemoteBeforeBackup);
    // This key and the three after it are strings, not flags: a bool stored under one of them is
    // reported and the default stays.
    read.nonEmptyText("checkmodtime", m_checkModTime);
    read.nonEmptyText("skipdownloadsforadvancedchecks", m_skipDownloadsForAdvancedChecks);
    read.nonEmptyText("checkcrc", m_checkCRC);
    read.nonEmptyText("checkcrcdocs", m_checkCRCDocs);
    read.nonEmptyText("language", m_language);
    // Stored as a string, unlike "syncfrequency" and "maxthreads": an int 8080 here would be
    // reported and not used. The same holds for the three keys that follow.
    read.nonEmptyText("ipcport", m_ipcPort);
    read.nonEmptyText("totalsecswithoutscan", m_totalSecsWithoutScan);
    read.nonEmptyText("deleteapprovalpct", m_deleteApprovalPct);
    read.nonEmptyText("deleteapprovaltimediff", m_deleteApprovalTimeDiff);
    read.flag("disablenotifications", m_disableNotifications);
    read.flag("showallerrornotifications", m_showAllErrorNotifications);
    read.flag("officehelperlockonedit", m_officeHelperLockOnEdit);
    read.flag("officehelperdisabled", m_officeHelperDisabled);
    read.flag("showlocks", m_showLocks);
    // The key that allowRemoteMgmt writes. That method also sets this member, while
    // isRemoteMgmtAllowed reads the file again and does not look at it.
    read.flag("allowcentralmgmt", m_allowCentralMgmt);
    read.text("excludepaths", m_excludePaths);
    read.flag("ignorefilechangenotifications", m_ignoreFileChangeNotifications);
    read.flag("checklockedbeforeupload", m_checkLockedBeforeUpload);
    read.flag("movetorecyclebin", m_moveToRecycleBin);
    read.text("backuprestrictions", m_backupRestrictions);
    // The one key whose empty field keeps the default without a report.
    read.doubleText("backupsizelimit", m_backupSizeLimit);
    read.text("allowedfilelist", m_allowedFileList);
    read.flag("skippedfilesnotification", m_skippedFilesNotification);
    read.text("alwaysresolveconflictwith", m_alwaysResolveConflictWith);
    // Used by the constructor only.
    bool quickCheck = false;
    // A missing or unusable entry leaves the local at false, so the quick check has to be asked
    // for in the file.
    read.flag("dbquickcheck", quickCheck);
    read.flag("usenewrenamelogic", m_useNewRenameLogic);
    return quickCheck;
}

} // namespace Sync
} // namespace Orvane
