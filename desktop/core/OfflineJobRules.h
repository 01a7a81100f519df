// The rules of the new offline job dialog that need no window: which local
// folders may be chosen, how a job record is built from the choices and in
// which order the choices are refused, and the path helpers.
#pragma once

#include "FOOfflineJobData.h"

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

extern const char* const JOB_KIND_NETWORKSHARE; // "NETWORKSHARE"
extern const char* const JOB_KIND_BACKUP;       // "BACKUP"

// s without one trailing "/" or, failing that, one trailing "\"; texts of at
// most one character unchanged.
std::string removeEndingSlash(const std::string& s);
// s without every trailing "/" and "\" ("/" gives "").
std::string removeSeparator(const std::string& s);

// Whether path is folder itself or lies below it, compared by whole
// components ("/data/doc2" does not lie in "/data/doc"); trailing
// separators do not count, and every absolute path lies in "/".
bool pathWithin(const std::string& path, const std::string& folder);

// Why a local folder chosen for a new job is refused.
enum class LocalChoiceRefusal {
    None,
    AlreadyAdded, // a stored job has that local folder
    Nested        // it lies in, or holds, the local folder of a backup job
};
// Checks a chosen local folder against the stored jobs, in their order.
LocalChoiceRefusal checkLocalChoice(const std::string& chosen, const std::vector<FOOfflineJobDataPtr>& jobs);

// The folder name a backup of localPath gets on the server; "" when there is
// none (a backup of "/").
std::string backupFolderName(const std::string& localPath);
// backupPath without trailing separators, "/", friendly name, "/", name.
std::string backupRemotePath(const std::string& backupPath, const std::string& friendlyName,
                             const std::string& name);

// What the engine tells the dialog when it builds a job.
struct NewJobContext {
    std::string backupPath;
    std::string profile;
    std::string friendlyName;
    std::string syncFolder;
    std::string networkFolderName;
    std::string teamFolderName;
    std::string teamFolderAccount;
};

// The local folder that mirrors a server folder inside the sync folder;
// "" when the path mapping gives no place for it.
std::string derivedLocalPath(const NewJobContext& context, const std::string& remotePath);

// What the user chose in the dialog.
struct NewJobChoices {
    std::string jobType; // JOB_KIND_NETWORKSHARE or JOB_KIND_BACKUP
    bool offline = false;
    std::string remotePath;
    std::string localPath;
    std::string schedule; // schedule string of the selected entry
    bool realtimeAllowed = false;
    int modeIndex = 0; // Mode choice (offline mode): 0 Sync, 1 Local to Remote, 2 Remote to Local
};

// Refusals of "Add Folder", in the order they are checked.
enum class NewJobRefusal {
    None,
    InsideBackupPath,   // a network folder in the backup path
    RealtimeNotAllowed, // "realtime" for a folder that does not allow it
    Unmapped,           // a network folder the path mapping leaves empty
    NoRemoteName        // a backup without a folder name
};

struct NewJobResult {
    NewJobRefusal refusal = NewJobRefusal::None;
    FOOfflineJobDataPtr job; // set when refusal is None
};
NewJobResult buildNewOfflineJob(const NewJobChoices& choices, const NewJobContext& context);

// Caption and text of the box that shows a refusal (untranslated keys).
struct RefusalBox {
    std::string caption;
    std::string text;
    bool errorIcon;
};
RefusalBox refusalBox(NewJobRefusal refusal);

} // namespace Sync
} // namespace Orvane
