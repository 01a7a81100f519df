// synccon's configuration file "syncconconfig.xml" (a record file beside the
// program) and the two set-up steps that make the engine's databases follow
// it on every start: the selective-sync list and the offline jobs. The file
// is the one source of both: what it does not name is removed.
//
// Entries: "url", "account", "password" (strings, read by the first run
// only), "limitfolders" (string: server folders separated by "|"),
// "offline_folder_count" (int) and "offline_folder_1" ... (strings of six
// fields separated by "|": local path, remote path, sync type, schedule,
// recurse, remote delete).
#pragma once

#include "FOOfflineDB.h"
#include "FOOfflineJobData.h"
#include "FSSyncDB.h"
#include "Variant.h"

#include <ostream>
#include <string>
#include <vector>

namespace synccon {

const std::string CONSOLE_CONFIG_FILE = "syncconconfig.xml";
const std::string URL_ENTRY = "url";
const std::string ACCOUNT_ENTRY = "account";
const std::string PASSWORD_ENTRY = "password";
const std::string LIMIT_FOLDERS_ENTRY = "limitfolders";
const std::string OFFLINE_COUNT_ENTRY = "offline_folder_count";
const std::string OFFLINE_ENTRY_PREFIX = "offline_folder_";

// Why a record file (the console's own or the per-user settings file) could
// not be read, for a line that names it: "" when it does not exist; "it is a
// pipe, not a regular file" (a folder, socket, device), never opened for
// reading; "it is malformed at line L, column C (reason)" for text that is
// not well-formed XML or holds no element, with the place where reading
// stopped ("the file ends inside an element" for a cut file, "it holds no
// XML element", else the parser's reason); "it is not a record file" for XML
// of another form; else the system's reason.
std::string recordFileProblem(const std::string& path);

// Prints text on out as one line and flushes it.
void printLine(std::ostream& out, const std::string& text);

// The failure line for the first entry of the console's configuration that
// does not have the type the console reads it as; "" when all have theirs.
std::string checkConsoleConfigTypes(const Orvane::Data::VariantRow& config);
// The same for the location entries the console reads from the per-user
// settings file ("syncclientlocation", "syncfolderlocation"); its other
// entries fall back to their defaults (readClientConfig).
std::string checkClientConfigTypes(const Orvane::Data::VariantRow& settingsFile);

// The text of a string entry; false when the entry is absent or not a string.
bool stringEntry(const Orvane::Data::VariantRow& row, const std::string& name, std::string& value);

// text split at every "|"; empty pieces are kept ("a|" gives "a" and "").
std::vector<std::string> splitAtBars(const std::string& text);

// The offline job of an entry's six fields: sync type read as strtol reads
// a decimal number, recurse and remote delete true only for "1", send-e-mail
// off, no last run. wantedOfflineJobs passes only fields it has checked.
Orvane::Sync::FOOfflineJobData offlineJobFromFields(const std::vector<std::string>& fields);

// Entries of the configuration that are not used, each refused alone.
struct RefusedOfflineEntry {
    // "offline_folder_3"; for a run of missing entries the first and the
    // last ("offline_folder_3 to offline_folder_9"), so that a count far
    // beyond the entries gives one line.
    std::string entries;
    bool several = false;
    // What is wrong and what it must be ("field 4 (schedule) \"0\" must be
    // ..."), as the user wrote it (not escaped).
    std::string reason;
    // The entry's local folder, without trailing "/", when the entry gives
    // an absolute one that no earlier entry takes: a stored job there is
    // kept as it is. "" otherwise.
    std::string keptFolder;
};

struct WantedOfflineJobs {
    // The jobs of the good entries, in entry order.
    std::vector<Orvane::Sync::FOOfflineJobData> jobs;
    // The refused entries, in entry order.
    std::vector<RefusedOfflineEntry> refused;
};

// Judges each entry offline_folder_1 .. offline_folder_<count> alone. An
// entry is refused when it is missing or not a string, does not hold six
// fields, its local path is empty or relative or is the folder (compared
// without trailing "/") of an earlier entry, good or refused (the earlier
// one wins), its remote path is empty, its type is not "0", "1" or "2", its
// schedule is not one the settings take (isKnownSchedule), or its recurse or
// remote delete is not "0" or "1". No jobs without the count.
WantedOfflineJobs wantedOfflineJobs(const Orvane::Data::VariantRow& config);

// The line for a refused entry, escaped when it holds control characters;
// keptJob is the local path of the stored job it leaves alone, or "".
std::string refusedEntryLine(const RefusedOfflineEntry& refused, const std::string& keptJob);

// Makes the sync database's selective-sync list the folders of
// "limitfolders" (printing "Using Selective Sync: " and each) and sets
// APP/LIMITSYNC to "1"; without folders sets it to "0" and empties the list.
void applySelectiveSync(const Orvane::Data::VariantRow& config, Orvane::Sync::FSSyncDB& db, std::ostream& out);

// Makes the offline jobs of the database those of the configuration: jobs
// not named are deleted, changed ones rewritten, new ones added, unchanged
// ones left alone (each change printed). A refused entry is told in one
// line (refusedEntryLine) and a stored job at its local folder is neither
// deleted nor rewritten: deleting a job drops the records of what it
// synced. Without the count every job is deleted, also those another front
// end made. Answers true: no entry ends the start.
bool applyOfflineFolders(const Orvane::Data::VariantRow& config, Orvane::Sync::FOOfflineDB& db, std::ostream& out);

} // namespace synccon
