// The console's configuration file: entry types, selective sync and the
// offline folders.
#include "SyncconConfig.h"

#include "RecordFile.h"
#include "UtilXML.h"

#include <Poco/Logger.h>

#include <cstdlib>

#include <tinyxml.h>

using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;
using Orvane::Sync::FOOfflineJobData;
using Orvane::Sync::FOOfflineJobDataPtr;

namespace synccon {

namespace {

const std::string APP_SECTION = "APP";
const std::string LIMIT_SYNC_ROW = "LIMITSYNC";
const std::size_t OFFLINE_FIELD_COUNT = 6;

// The per-user settings file's entries that say where the data and the
// sync folder are; strings. Without them the console cannot start: another
// place would begin a sync of its own there.
const char* const CLIENT_CONFIG_LOCATION_ENTRIES[] = {"syncclientlocation", "syncfolderlocation"};

std::string typeLine(const std::string& file, const std::string& name, const std::string& type) {
    return "Error: The entry \"" + name + "\" of " + file + " must be of type " + type;
}

bool hasType(const VariantField& field, int type) { return !field.isEmpty() && field.getType() == type; }

// Whether name is "offline_folder_" followed by decimal digits only.
bool isOfflineEntryName(const std::string& name) {
    if (name.compare(0, OFFLINE_ENTRY_PREFIX.size(), OFFLINE_ENTRY_PREFIX) != 0 ||
        name.size() == OFFLINE_ENTRY_PREFIX.size())
        return false;
    for (std::size_t i = OFFLINE_ENTRY_PREFIX.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    return true;
}

bool sameSettings(const FOOfflineJobData& a, const FOOfflineJobData& b) {
    return a.syncType == b.syncType && a.recurse == b.recurse && a.schedule == b.schedule &&
           a.remoteDelete == b.remoteDelete && a.sendEmail == b.sendEmail;
}

std::string jobText(const FOOfflineJobData& job) { return job.localPath + " <--> " + job.remotePath; }

} // namespace

std::string recordFileProblem(const std::string& path) {
    std::string text;
    std::string problem;
    switch (Orvane::Data::readRecordFileText(path, text, problem)) {
    case Orvane::Data::RecordFileRead::Missing:
        return std::string();
    case Orvane::Data::RecordFileRead::NotRegular:
        return "it is " + problem + ", not a regular file";
    case Orvane::Data::RecordFileRead::Failed:
        return problem;
    case Orvane::Data::RecordFileRead::Read:
        break;
    }
    TiXmlDocument doc;
    const bool parsed =
        Orvane::Util::parseXML(doc, text, Orvane::Util::XMLWhiteSpace::Keep, Poco::Logger::root(), "read " + path);
    if (!parsed && !doc.Error())
        return "it is malformed: nested deeper than " + std::to_string(Orvane::Util::kMaxXMLNesting) + " levels";
    if (!parsed || doc.FirstChildElement() == nullptr) {
        const Orvane::Util::XMLReadStop stop = Orvane::Util::xmlReadStop(doc, text);
        return "it is malformed at line " + std::to_string(stop.line) + ", column " + std::to_string(stop.column) +
               " (" + stop.reason + ")";
    }
    return "it is not a record file (a variantrow element of rowentry elements, each with a name)";
}

void printLine(std::ostream& out, const std::string& text) { out << text << std::endl; }

std::string checkConsoleConfigTypes(const VariantRow& config) {
    for (const auto& entry : config.entries()) {
        const std::string& name = entry.first;
        const bool isString = name == URL_ENTRY || name == ACCOUNT_ENTRY || name == PASSWORD_ENTRY ||
                              name == LIMIT_FOLDERS_ENTRY || isOfflineEntryName(name);
        if (isString && !hasType(entry.second, Orvane::Data::VT_STRING))
            return typeLine(CONSOLE_CONFIG_FILE, name, "string");
        if (name == OFFLINE_COUNT_ENTRY && !hasType(entry.second, Orvane::Data::VT_INT))
            return typeLine(CONSOLE_CONFIG_FILE, name, "int");
    }
    return std::string();
}

std::string checkClientConfigTypes(const VariantRow& settingsFile) {
    for (const char* name : CLIENT_CONFIG_LOCATION_ENTRIES) {
        const VariantField* field = settingsFile.find(name);
        if (field && !hasType(*field, Orvane::Data::VT_STRING))
            return typeLine("syncclientconfig.xml", name, "string");
    }
    return std::string();
}

bool stringEntry(const VariantRow& row, const std::string& name, std::string& value) {
    const VariantField* field = row.find(name);
    if (!field || !hasType(*field, Orvane::Data::VT_STRING))
        return false;
    value = field->getString();
    return true;
}

std::vector<std::string> splitAtBars(const std::string& text) {
    std::vector<std::string> pieces;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type bar = text.find('|', from);
        pieces.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            return pieces;
        from = bar + 1;
    }
}

FOOfflineJobData offlineJobFromFields(const std::vector<std::string>& fields) {
    FOOfflineJobData job;
    job.localPath = fields.at(0);
    job.remotePath = fields.at(1);
    job.syncType = static_cast<std::int32_t>(std::strtol(fields.at(2).c_str(), nullptr, 10));
    job.schedule = fields.at(3);
    job.recurse = fields.at(4) == "1";
    job.remoteDelete = fields.at(5) == "1";
    job.sendEmail = false;
    return job;
}

bool wantedOfflineJobs(const VariantRow& config, std::vector<FOOfflineJobData>& jobs, std::string& failureLine) {
    jobs.clear();
    const VariantField* countField = config.find(OFFLINE_COUNT_ENTRY);
    if (!countField || !hasType(*countField, Orvane::Data::VT_INT))
        return true;
    const int count = countField->getInt();
    for (int i = 1; i <= count; ++i) {
        const std::string name = OFFLINE_ENTRY_PREFIX + std::to_string(i);
        std::string value;
        if (!stringEntry(config, name, value)) {
            failureLine = "ERROR: Missing Offline Folder Entry : " + name;
            return false;
        }
        const std::vector<std::string> fields = splitAtBars(value);
        if (fields.size() != OFFLINE_FIELD_COUNT) {
            failureLine = "ERROR: BAD Number of Params with Offline Folder Entry";
            return false;
        }
        jobs.push_back(offlineJobFromFields(fields));
    }
    return true;
}

void applySelectiveSync(const VariantRow& config, Orvane::Sync::FSSyncDB& db, std::ostream& out) {
    std::vector<std::string> folders;
    std::string value;
    if (stringEntry(config, LIMIT_FOLDERS_ENTRY, value) && !value.empty()) {
        for (const std::string& folder : splitAtBars(value)) {
            if (folder.empty())
                continue;
            folders.push_back(folder);
            printLine(out, "Using Selective Sync: " + folder);
        }
    }
    db.setConfigValue(APP_SECTION, LIMIT_SYNC_ROW, folders.empty() ? "0" : "1");
    db.clearAllLimitPaths();
    if (!folders.empty())
        db.addLimitPaths(folders);
}

bool applyOfflineFolders(const VariantRow& config, Orvane::Sync::FOOfflineDB& db, std::ostream& out) {
    std::vector<FOOfflineJobData> wanted;
    std::string failureLine;
    if (!wantedOfflineJobs(config, wanted, failureLine)) {
        printLine(out, failureLine);
        return false;
    }
    if (wanted.empty()) {
        db.deleteAllJobRecords();
        return true;
    }

    auto samePaths = [](const FOOfflineJobData& a, const FOOfflineJobData& b) {
        return a.localPath == b.localPath && a.remotePath == b.remotePath;
    };

    std::vector<FOOfflineJobDataPtr> stored;
    db.getAllFOJobRecord(stored);
    for (const FOOfflineJobDataPtr& job : stored) {
        bool named = false;
        for (const FOOfflineJobData& w : wanted)
            named = named || samePaths(*job, w);
        if (!named) {
            printLine(out, "Deleting Offline Folder: " + jobText(*job));
            db.FODeleteJobRecord(job.get());
        }
    }

    stored.clear();
    db.getAllFOJobRecord(stored);
    for (const FOOfflineJobData& w : wanted) {
        FOOfflineJobDataPtr match;
        for (const FOOfflineJobDataPtr& job : stored) {
            if (samePaths(*job, w)) {
                match = job;
                break;
            }
        }
        if (!match) {
            printLine(out, "Adding New Offline Folder: " + jobText(w));
            db.FOAddJobRecord(&w);
        } else if (!sameSettings(*match, w)) {
            printLine(out, "Updating Offline Folder: " + jobText(w));
            db.FOUpdateJobRecord(&w);
        }
    }
    return true;
}

} // namespace synccon
