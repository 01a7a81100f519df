/*
 * Judges a folder chosen for a job and assembles a new job from the choices made. Both slash
 * characters count as separators when paths are trimmed or tested for containment, but the rest of
 * a path is compared byte for byte. A network share starts from the remote path and may derive the
 * local one; a backup starts from the local path and derives the remote one. Assembly stops at the
 * first refusal, which refusalBox turns into the text to show.
 */
#include "OfflineJobRules.h"

#include "CloudPath.h"
#include "DesktopStrings.h"
#include "UtilPath.h"

namespace Orvane {
namespace Sync {

const char* const JOB_KIND_NETWORKSHARE = "NETWORKSHARE";
const char* const JOB_KIND_BACKUP = "BACKUP";

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A run of separators counts once, so "/home//me/" has two components and "D:\" has one.
int countComponents(const std::string& path) {
    int count = 0;
    bool inside = false;
    for (char c : path) {
        if (isSeparator(c)) {
            inside = false;
        } else if (!inside) {
            inside = true;
            ++count;
        }
    }
    return count;
}

} // namespace

// A lone "/" is kept, unlike in removeSeparator, which reduces it to an empty text that pathWithin
// then takes for the root.
std::string removeEndingSlash(const std::string& s) {
    if (s.size() <= 1)
        return s;
    if (s.back() == '/' || s.back() == '\\')
        return s.substr(0, s.size() - 1);
    return s;
}

std::string removeSeparator(const std::string& s) {
    std::string out = s;
    while (!out.empty() && isSeparator(out.back()))
        out.pop_back();
    return out;
}

bool pathWithin(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty())
        return false;
    const std::string f = removeSeparator(folder);
    const std::string p = removeSeparator(path);
    if (f.empty()) // the root folder
        return isSeparator(path[0]);
    // The separator test after the shared prefix keeps "/a/bc" out of "/a/b", while "/a/b/c" and
    // "/a/b" itself are within.
    return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && isSeparator(p[f.size()]));
}

// The first job that objects decides. Containment is tested both ways, since either folder could
// hold the other, and only against jobs that sync local to remote. "/data/" beside such a job on
// "/data" differs as text and so comes out as nested.
LocalChoiceRefusal checkLocalChoice(const std::string& chosen, const std::vector<FOOfflineJobDataPtr>& jobs) {
    for (const FOOfflineJobDataPtr& job : jobs) {
        if (!job)
            continue;
        if (chosen == job->localPath)
            return LocalChoiceRefusal::AlreadyAdded;
        if (job->syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE &&
            (pathWithin(chosen, job->localPath) || pathWithin(job->localPath, chosen)))
            return LocalChoiceRefusal::Nested;
    }
    return LocalChoiceRefusal::None;
}

// A drive alone has no folder name to use, so "D:\" loses its slash and becomes "D_Drive".
std::string backupFolderName(const std::string& localPath) {
    if (countComponents(localPath) >= 2)
        return lastComponent(localPath);
    std::string top = removeEndingSlash(localPath);
    std::string renamed;
    for (char c : top) {
        if (c == ':')
            renamed += "_Drive";
        else
            renamed += c;
    }
    return lastComponent(renamed);
}

std::string backupRemotePath(const std::string& backupPath, const std::string& friendlyName,
                             const std::string& name) {
    return removeSeparator(backupPath) + "/" + friendlyName + "/" + name;
}

std::string derivedLocalPath(const NewJobContext& context, const std::string& remotePath) {
    const std::string mapped =
        CloudPath::translateToLocalPath(context.profile, remotePath, context.networkFolderName,
                                        context.teamFolderName, context.teamFolderAccount, false);
    // Tested before the join: with the sync folder in front the result would no longer be empty,
    // and buildNewOfflineJob would miss the refusal.
    if (mapped.empty())
        return std::string();
    return context.syncFolder + "/" + CloudPath::convertToNativePath(mapped);
}

NewJobResult buildNewOfflineJob(const NewJobChoices& choices, const NewJobContext& context) {
    NewJobResult result;
    auto job = std::make_shared<FOOfflineJobData>();
    job->recurse = true;
    const bool network = choices.jobType == JOB_KIND_NETWORKSHARE;

    if (network) {
        const std::string& backup = context.backupPath;
        if (backup.compare(0, 10, "/EXTERNAL/") == 0 && pathWithin(choices.remotePath, backup)) {
            result.refusal = NewJobRefusal::InsideBackupPath;
            return result;
        }
        // Stays two-way outside the offline mode or for an index outside 0 to 2. A valid index is
        // stored unchanged as the sync type, so the order of the modes must follow the sync type
        // constants.
        job->syncType = FOOfflineJobData::SYNC_TWO_WAY;
        if (choices.offline && choices.modeIndex >= 0 && choices.modeIndex <= 2)
            job->syncType = choices.modeIndex;
    } else {
        job->syncType = FOOfflineJobData::SYNC_LOCAL_TO_REMOTE;
    }

    job->schedule = choices.schedule;
    // Applies to both kinds of job and comes before the paths are worked out, so it wins over
    // Unmapped and NoRemoteName.
    if (!choices.realtimeAllowed && job->schedule == "realtime") {
        result.refusal = NewJobRefusal::RealtimeNotAllowed;
        return result;
    }

    if (network) {
        job->remotePath = choices.remotePath;
        if (choices.offline) {
            job->localPath = choices.localPath;
        } else {
            // Outside the offline mode the job lives inside the sync folder;
            // a server folder without a place there would make the job the
            // sync folder itself.
            job->localPath = derivedLocalPath(context, choices.remotePath);
            if (job->localPath.empty()) {
                result.refusal = NewJobRefusal::Unmapped;
                return result;
            }
        }
    } else {
        job->localPath = choices.localPath;
        const std::string name = backupFolderName(choices.localPath);
        if (name.empty()) {
            result.refusal = NewJobRefusal::NoRemoteName;
            return result;
        }
        job->remotePath = backupRemotePath(context.backupPath, context.friendlyName, name);
    }
    // Handed over only here, so each refusal above returns a result without the half-built job.
    result.job = job;
    return result;
}

RefusalBox refusalBox(NewJobRefusal refusal) {
    switch (refusal) {
    case NewJobRefusal::InsideBackupPath:
        return {"Warning", "The selected folder is Backup folder path, and cannot be chosen for syncing.", true};
    case NewJobRefusal::RealtimeNotAllowed:
        return {"Error",
                "Automatic Syncing is not available for this network share, please contact your administrator",
                false};
    case NewJobRefusal::Unmapped:
        return {"Error", "This folder cannot be mapped into the sync folder", true};
    case NewJobRefusal::NoRemoteName:
        return {"Error", "Failed to set Correct Remote Name", false};
    case NewJobRefusal::None:
        break;
    }
    return {"", "", false};
}

} // namespace Sync
} // namespace Orvane
