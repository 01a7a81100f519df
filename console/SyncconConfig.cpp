// The console's configuration file: entry types, selective sync and the
// offline folders.
#include "SyncconConfig.h"

#include "FOSchedule.h"
#include "FSAppRunner.h"
#include "RecordFile.h"
#include "UtilEscape.h"
#include "UtilXML.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>

#include <tinyxml.h>

using Orvane::Data::VariantField;
using Orvane::Data::VariantRow;
using Orvane::Sync::FOOfflineJobData;
using Orvane::Sync::FOOfflineJobDataPtr;

namespace synccon {

namespace {

// Turns the console's configuration row into engine state at start-up, and words the messages for
// a configuration that cannot be used. The type checks return one failure line for the caller,
// while offline entries are judged one by one in wantedOfflineJobs, which sorts them into usable
// jobs and refusals. applyOfflineFolders takes that result and brings the job database into line
// with it: refusals first, then deletions, then additions and updates. applySelectiveSync replaces
// the stored folder list outright. The functions share no mutable state and work on the row and
// database passed in.
const std::string APP_SECTION = "APP";
const std::string LIMIT_SYNC_ROW = "LIMITSYNC";
const std::size_t OFFLINE_FIELD_COUNT = 6;
const std::string OFFLINE_FIELDS = "local|remote|type|schedule|recurse|remotedelete";

// The per-user settings file's entries that say where the data and the
// sync folder are; strings. Without them the console cannot start: another
// place would begin a sync of its own there.
const char* const CLIENT_CONFIG_LOCATION_ENTRIES[] = {"syncclientlocation", "syncfolderlocation"};

std::string typeLine(const std::string& file, const std::string& name, const std::string& type) {
    return "Error: The entry \"" + name + "\" of " + file + " must be of type " + type;
}

// An empty field matches no type, so an entry that is present but has no value fails the type
// checks too.
bool hasType(const VariantField& field, int type) { return !field.isEmpty() && field.getType() == type; }

// The number N of an entry named "offline_folder_N" (N as std::to_string
// writes it, 1 to INT_MAX); 0 for any other name.
int offlineEntryNumber(const std::string& name) {
    // The min keeps the unsigned subtraction from wrapping when the name is shorter than the
    // prefix. "offline_folder_12" has 17 characters and the prefix 15, which leaves 2.
    const std::size_t digits = name.size() - std::min(name.size(), OFFLINE_ENTRY_PREFIX.size());
    // A leading zero is refused because wantedOfflineJobs rebuilds the name with std::to_string:
    // "offline_folder_03" would count as entry 3 but not be found under "offline_folder_3".
    // Testing digits == 0 first also keeps the index after the prefix within the name.
    if (name.compare(0, OFFLINE_ENTRY_PREFIX.size(), OFFLINE_ENTRY_PREFIX) != 0 || digits == 0 || digits > 10 ||
        name[OFFLINE_ENTRY_PREFIX.size()] == '0')
        return 0;
    long long number = 0;
    for (std::size_t i = OFFLINE_ENTRY_PREFIX.size(); i < name.size(); ++i) {
        // This also turns away "offline_folder_count", which shares the prefix.
        if (name[i] < '0' || name[i] > '9')
            return 0;
        number = number * 10 + (name[i] - '0');
    }
    // Ten digits can go beyond int, so the sum is kept in a long long: 2147483647 is returned as
    // it is, 2147483648 becomes 0.
    return number <= INT_MAX ? static_cast<int>(number) : 0;
}

// A local folder as entries are compared: without trailing "/" ("/" stays).
std::string folderKey(const std::string& path) {
    std::string key = path;
    // "/a//" becomes "/a" and "//" becomes "/"; the size test keeps the root from turning into an
    // empty key.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// What is wrong with the fields of an entry after its local path, or "".
std::string laterFieldProblem(const std::vector<std::string>& fields) {
    if (fields[1].empty())
        return "field 2 (remote) is empty; it must be the job's folder on the server";
    if (fields[2] != "0" && fields[2] != "1" && fields[2] != "2")
        return "field 3 (type) " + quoted(fields[2]) +
               " must be 0 (two-way network folder), 1 (backup, local to remote) or 2 (remote to local)";
    if (!Orvane::Sync::isKnownSchedule(fields[3]))
        return "field 4 (schedule) " + quoted(fields[3]) +
               " must be manual, realtime, 30m, 1h, 2h, 4h, 8h, 24h or Custom Schedule =D,D@HH:MM:SS[-HH:MM:SS] "
               "(days -1 for every day or 0 Sunday to 6 Saturday)";
    if (fields[4] != "0" && fields[4] != "1")
        return "field 5 (recurse) " + quoted(fields[4]) + " must be 0 or 1";
    if (fields[5] != "0" && fields[5] != "1")
        return "field 6 (remotedelete) " + quoted(fields[5]) + " must be 0 or 1";
    return std::string();
}

// Paths are left out because the caller has matched them already. sendEmail counts, and
// offlineJobFromFields sets it to false, so a stored job with it on is seen as changed and
// rewritten.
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
    // A failed parse that left no error in the document is reported as the nesting limit, since
    // there is no stop position to give.
    if (!parsed && !doc.Error())
        return "it is malformed: nested deeper than " + std::to_string(Orvane::Util::kMaxXMLNesting) + " levels";
    // Text that parses but holds no element, such as a lone comment, is reported here as well.
    if (!parsed || doc.FirstChildElement() == nullptr) {
        const Orvane::Util::XMLReadStop stop = Orvane::Util::xmlReadStop(doc, text);
        return "it is malformed at line " + std::to_string(stop.line) + ", column " + std::to_string(stop.column) +
               " (" + stop.reason + ")";
    }
    // Any text with a root element ends up here, a good record file included, as the row's form is
    // not tested. Ask for the problem only after reading the file as a record has failed.
    return "it is not a record file (a variantrow element of rowentry elements, each with a name)";
}

void printLine(std::ostream& out, const std::string& text) { out << text << std::endl; }

std::string checkConsoleConfigTypes(const VariantRow& config) {
    // Walks the entries that exist, so an absent one passes; the first mismatch ends the check.
    for (const auto& entry : config.entries()) {
        const std::string& name = entry.first;
        // An offline entry of another type is refused alone (wantedOfflineJobs).
        const bool isString =
            name == URL_ENTRY || name == ACCOUNT_ENTRY || name == PASSWORD_ENTRY || name == LIMIT_FOLDERS_ENTRY;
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
    // On false, value keeps what it held before.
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
        // A text with n bars gives n + 1 pieces, and an empty text gives one empty piece, so the
        // result has at least one element. For "a|" the second round starts at 2, the text's
        // length, where substr still yields "".
        pieces.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            return pieces;
        from = bar + 1;
    }
}

FOOfflineJobData offlineJobFromFields(const std::vector<std::string>& fields) {
    FOOfflineJobData job;
    // at() throws std::out_of_range when there are fewer than six fields.
    job.localPath = fields.at(0);
    job.remotePath = fields.at(1);
    job.syncType = static_cast<std::int32_t>(std::strtol(fields.at(2).c_str(), nullptr, 10));
    job.schedule = fields.at(3);
    job.recurse = fields.at(4) == "1";
    job.remoteDelete = fields.at(5) == "1";
    job.sendEmail = false;
    return job;
}

WantedOfflineJobs wantedOfflineJobs(const VariantRow& config) {
    WantedOfflineJobs wanted;
    const VariantField* countField = config.find(OFFLINE_COUNT_ENTRY);
    // Returning neither jobs nor refusals makes applyOfflineFolders delete every stored job. A
    // count of zero or below has the same result, because the loop does not run.
    if (!countField || !hasType(*countField, Orvane::Data::VT_INT))
        return wanted;
    const int count = countField->getInt();
    const std::string countText = " (" + OFFLINE_COUNT_ENTRY + " is " + std::to_string(count) + ")";

    // The entries present, so that a run of missing ones is passed in one
    // step however large the count.
    std::set<int> present;
    for (const auto& entry : config.entries()) {
        const int number = offlineEntryNumber(entry.first);
        if (number > 0)
            present.insert(number);
    }
    // Local folders taken so far, each by the first entry that names it.
    std::map<std::string, std::string> taken;

    // The counter is wider than int so that a count of INT_MAX can still be passed and the loop
    // ends.
    for (long long i = 1; i <= count; ++i) {
        const std::string name = OFFLINE_ENTRY_PREFIX + std::to_string(i);
        RefusedOfflineEntry refused;
        refused.entries = name;
        if (present.count(static_cast<int>(i)) == 0) {
            // Finds where the gap ends. With count 9 and entries 1, 2 and 5 present, i = 3 gives
            // last = 4; later i = 6 finds no next entry, so last = 9.
            const auto next = present.upper_bound(static_cast<int>(i));
            const long long last = next == present.end() ? count : std::min<long long>(count, *next - 1);
            refused.several = last > i;
            if (refused.several)
                refused.entries += " to " + OFFLINE_ENTRY_PREFIX + std::to_string(last);
            refused.reason = std::string(refused.several ? "the entries are missing" : "the entry is missing") +
                             countText + "; each entry up to the count must be a string of six fields " +
                             OFFLINE_FIELDS;
            wanted.refused.push_back(refused);
            // The loop's own increment then moves on to the first number after the gap.
            i = last;
            continue;
        }
        std::string value;
        if (!stringEntry(config, name, value)) {
            // The lookup finds the field, because present holds only numbers whose entry has
            // exactly this name; stringEntry failed on its type or emptiness.
            const VariantField& field = *config.find(name);
            refused.reason = (field.isEmpty() ? std::string("the entry is empty")
                                              : "the entry is of type " + Orvane::Sync::settingTypeWord(field.getType())) +
                             "; it must be a string of six fields " + OFFLINE_FIELDS;
            wanted.refused.push_back(refused);
            continue;
        }

        const std::vector<std::string> fields = splitAtBars(value);
        const std::string& local = fields[0];
        const bool absolute = !local.empty() && local[0] == '/';
        std::string takenBy;
        if (absolute) {
            // The folder is claimed before the other fields are judged, so a faulty entry holds it
            // too. If entry 1 names "/a/" with a bad schedule and entry 2 names "/a", both are
            // refused, and the stored job at "/a" is kept through entry 1. A failed emplace leaves
            // the earlier claim in place and points to it.
            const auto at = taken.emplace(folderKey(local), name);
            if (!at.second)
                takenBy = at.first->second;
            else
                refused.keptFolder = folderKey(local);
        }

        // The field count comes first because laterFieldProblem relies on it.
        if (fields.size() != OFFLINE_FIELD_COUNT) {
            refused.reason = "it holds " + std::to_string(fields.size()) +
                             (fields.size() == 1 ? " field" : " fields") +
                             " separated by \"|\" where six are needed: " + OFFLINE_FIELDS;
        } else if (local.empty()) {
            refused.reason = "field 1 (local) is empty; it must be an absolute path beginning with \"/\"";
        } else if (!absolute) {
            refused.reason = "field 1 (local) " + quoted(local) +
                             " is relative; it must be an absolute path beginning with \"/\"";
        } else if (!takenBy.empty()) {
            refused.reason = "field 1 (local) " + quoted(local) + " is the folder of " + takenBy +
                             " already; one job per local folder, the earlier entry is used";
        } else {
            refused.reason = laterFieldProblem(fields);
        }
        if (refused.reason.empty())
            wanted.jobs.push_back(offlineJobFromFields(fields));
        else
            wanted.refused.push_back(refused);
    }
    return wanted;
}

std::string refusedEntryLine(const RefusedOfflineEntry& refused, const std::string& keptJob) {
    std::string line = "Warning: " + refused.entries + " of " + CONSOLE_CONFIG_FILE +
                       (refused.several ? " are refused: " : " is refused: ") + refused.reason;
    if (!keptJob.empty())
        line += "; the stored job at " + keptJob + " is left as it was";
    line += "; the other offline jobs go on.";
    // Escaping the finished line covers both the reason and the stored path, which carry the
    // user's text.
    return Orvane::Util::holdsControls(line) ? Orvane::Util::escapeControls(line) : line;
}

void applySelectiveSync(const VariantRow& config, Orvane::Sync::FSSyncDB& db, std::ostream& out) {
    std::vector<std::string> folders;
    std::string value;
    if (stringEntry(config, LIMIT_FOLDERS_ENTRY, value) && !value.empty()) {
        for (const std::string& folder : splitAtBars(value)) {
            // Empty pieces from doubled or trailing bars are dropped; a value of just "|"
            // therefore counts as no folders and turns the limit off.
            if (folder.empty())
                continue;
            folders.push_back(folder);
            printLine(out, "Using Selective Sync: " + folder);
        }
    }
    db.setConfigValue(APP_SECTION, LIMIT_SYNC_ROW, folders.empty() ? "0" : "1");
    // Cleared even when new folders follow, so that one taken out of the configuration does not
    // stay in the list.
    db.clearAllLimitPaths();
    if (!folders.empty())
        db.addLimitPaths(folders);
}

bool applyOfflineFolders(const VariantRow& config, Orvane::Sync::FOOfflineDB& db, std::ostream& out) {
    const WantedOfflineJobs wanted = wantedOfflineJobs(config);
    // Lines that echo the user's paths show control characters escaped.
    auto print = [&out](const std::string& text) {
        printLine(out, Orvane::Util::holdsControls(text) ? Orvane::Util::escapeControls(text) : text);
    };

    std::vector<FOOfflineJobDataPtr> stored;
    db.getAllFOJobRecord(stored);
    // The stored jobs a refused entry keeps, by local folder.
    std::set<std::string> keptFolders;
    // Refusals are handled before any deletion, since they decide which stored jobs must survive
    // it.
    for (const RefusedOfflineEntry& refused : wanted.refused) {
        std::string keptJob;
        for (const FOOfflineJobDataPtr& job : stored) {
            if (!refused.keptFolder.empty() && folderKey(job->localPath) == refused.keptFolder) {
                keptJob = job->localPath;
                // The normalized key is stored, so the deletion pass below spares a job whose path
                // differs only by trailing slashes.
                keptFolders.insert(refused.keptFolder);
                break;
            }
        }
        // Goes to printLine directly because refusedEntryLine has escaped the text already; print
        // could escape it a second time.
        printLine(out, refusedEntryLine(refused, keptJob));
    }

    // Refusals alone do not lead here: then the jobs are weighed one by one below, so that kept
    // ones survive.
    if (wanted.jobs.empty() && wanted.refused.empty()) {
        db.deleteAllJobRecords();
        return true;
    }

    auto samePaths = [](const FOOfflineJobData& a, const FOOfflineJobData& b) {
        // The pair of paths identifies a job. If an entry's remote path changes, the stored job no
        // longer matches, so it is deleted and a new one is added instead of an update.
        return a.localPath == b.localPath && a.remotePath == b.remotePath;
    };

    for (const FOOfflineJobDataPtr& job : stored) {
        // A job survives when a refused entry protects its folder or a good entry names both its
        // paths.
        bool named = keptFolders.count(folderKey(job->localPath)) > 0;
        for (const FOOfflineJobData& w : wanted.jobs)
            named = named || samePaths(*job, w);
        if (!named) {
            print("Deleting Offline Folder: " + jobText(*job));
            db.FODeleteJobRecord(job.get());
        }
    }

    // Emptied and read again so that matches come from the jobs left after the deletions, not from
    // the first list.
    stored.clear();
    db.getAllFOJobRecord(stored);
    for (const FOOfflineJobData& w : wanted.jobs) {
        FOOfflineJobDataPtr match;
        for (const FOOfflineJobDataPtr& job : stored) {
            if (samePaths(*job, w)) {
                match = job;
                break;
            }
        }
        if (!match) {
            print("Adding New Offline Folder: " + jobText(w));
            db.FOAddJobRecord(&w);
        } else if (!sameSettings(*match, w)) {
            print("Updating Offline Folder: " + jobText(w));
            db.FOUpdateJobRecord(&w);
        }
    }
    return true;
}

} // namespace synccon
