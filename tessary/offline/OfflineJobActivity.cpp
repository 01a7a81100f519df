// Construction and stop of a job run, its path helpers and the texts it
// reports at its end.
#include "OfflineJobActivity.h"

#include "FSEvents.h"
#include "FSUtil.h"

#include <Poco/NumberFormatter.h>

#include <stdexcept>

#include <unistd.h>

namespace Orvane {
namespace Sync {


// Holds the two ends of a run's life, plus stateless helpers for paths and texts. Construction
// ties run() to the activity without starting it. Stopping takes two signals, the event that
// aborts running transfers and the activity's own stop flag; killJob() gives both and returns,
// while the destructor also joins the thread before it releases anything the run uses. The two
// translate functions swap one base folder for the other by length, in opposite directions.
OfflineJobActivity::OfflineJobActivity(const RecordList& settings, const FOOfflineJobData& job,
                                       FOOfflineDBPtr offlineDB, bool notifyOnFinish)
    : jobActivity(this, &OfflineJobActivity::run, "OfflineJob"),
      settings(settings),
      job(job),
      offlineDB(std::move(offlineDB)),
      notifyOnFinish(notifyOnFinish) {
    // Any other sync type leaves the label empty, so its progress texts get no prefix.
    if (job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE)
        jobLabel = "Backup: ";
    else if (job.syncType == FOOfflineJobData::SYNC_TWO_WAY)
        jobLabel = "Network Folder: ";
}

OfflineJobActivity::~OfflineJobActivity() {
    // The members below are destroyed before jobActivity: the run's thread
    // must have ended before any of them goes.
    stopEvent.set();
    jobActivity.stop();
    jobActivity.wait();
    // Closed only after the join, since the run works through this descriptor; -1 means no folder
    // was ever pinned.
    if (folderFd >= 0)
        ::close(folderFd);
    // Empty when the run never got a connection. The connection is shared and may outlive this
    // object, so empty callbacks replace the registered ones.
    if (connector) {
        connector->registerUploadProgressCallbackFunction(Cirvault::CVConnector::UploadProgressCallback());
        connector->registerDownloadProgressCallbackFunction(Cirvault::CVConnector::DownloadProgressCallback());
    }
}

// Does not wait for the run to end. The event is manual-reset, so it stays set for every transfer
// that looks at it later.
void OfflineJobActivity::killJob() {
    stopEvent.set();
    jobActivity.stop();
}

Poco::ActiveResult<ActiveThreadContext> OfflineJobActivity::startJob(const ActiveThreadContext& context) {
    return startSimulJob(this, &OfflineJobActivity::simulImpl, context);
}

std::string OfflineJobActivity::getTimeTakenStr(Poco::UInt64 elapsedMicroseconds) {
    const Poco::UInt64 seconds = elapsedMicroseconds / 1000000;
    if (seconds <= 120)
        return std::to_string(seconds) + " secs";
    // Compares whole minutes, so 3659 s still gives "60 mins"; hours are cut, not rounded: 7199 s
    // gives "1 hours".
    if (seconds / 60 > 60)
        return std::to_string(seconds / 3600) + " hours";
    return std::to_string(seconds / 60) + " mins";
}

void OfflineJobActivity::localUploadProgressCallback(const std::string& text) {
    uiPostEvent(UPLOAD_PROGRESS, text, 0, false);
}

void OfflineJobActivity::localDownloadProgressCallback(const std::string& path, const std::string& progress) {
    uiPostEvent(DOWNLOAD_PROGRESS, path + ":" + progress, 0, false);
}

// ---- Path helpers ----

bool sortNFDirsByShallowFirst(const FOOfflineEntryPtr& a, const FOOfflineEntryPtr& b) {
    // A folder's path is a prefix of its contents' paths and so sorts first, but the order is not
    // by depth: "/a/b/c" comes before "/d".
    return a->fullPath < b->fullPath;
}

std::string FOconvertToStdPath(const std::string& path) {
    return path;
}

std::string FOconvertToNativePath(const std::string& path) {
    return path;
}

std::string FORemoveEndingSlash(const std::string& path) {
    // Keeps a lone "/" from becoming an empty path.
    if (path.size() < 2)
        return path;
    const char last = path[path.size() - 1];
    if (last == '/' || last == '\\')
        return path.substr(0, path.size() - 1);
    return path;
}

std::string FOTranslateToRemotePath(const std::string& localPath, const std::string& remoteBase,
                                    const std::string& localBase) {
    // Measured without the trailing slash, so the remainder keeps its leading one: base
    // "/home/u/docs/" counts 12, and "/home/u/docs/a.txt" leaves "/a.txt". Only lengths are
    // compared; the caller must pass a path under the base.
    const std::size_t n = FORemoveEndingSlash(localBase).size();
    if (localPath.size() < n)
        throw std::out_of_range("local path shorter than its base: " + localPath);
    return FORemoveEndingSlash(remoteBase + localPath.substr(n));
}

std::string FOTranslateToNativePath(const std::string& remotePath, const std::string& remoteBase,
                                    const std::string& localBase) {
    // Here remoteBase is measured as given, so it must come without a trailing slash, or the
    // separator would be cut off with it.
    if (remotePath.size() < remoteBase.size())
        throw std::out_of_range("remote path shorter than its base: " + remotePath);
    return FORemoveEndingSlash(FORemoveEndingSlash(localBase) + remotePath.substr(remoteBase.size()));
}

// Searches only the given list, not the disk, and matches case exactly.
bool fileExists(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names) {
        if (n == name)
            return true;
    }
    return false;
}

std::string FOTrimName(const std::string& text, std::size_t limit) {
    if (text.size() < limit)
        return text;
    // The dots come on top of the limit: with limit 10, the 26-letter alphabet becomes
    // "abcde...vwxyz", 13 characters.
    const std::size_t half = limit / 2;
    return text.substr(0, half) + "..." + text.substr(text.size() - half);
}

// ---- Texts of a finished run ----

std::string buildJobSummary(const std::string& folderName, const std::string& timeTaken, int downloaded,
                            int uploaded, int conflicts, int deleted) {
    std::string text = "Completed Folder: " + folderName + "; Time taken : " + timeTaken + "; ";
    // Each part brings its own leading space, and zero counts are left out: 3 downloads and 1
    // conflict add " 3 files downloaded 1 conflicts".
    if (downloaded > 0)
        text += " " + std::to_string(downloaded) + " files downloaded";
    if (uploaded > 0)
        text += " " + std::to_string(uploaded) + " files uploaded";
    if (conflicts > 0)
        text += " " + std::to_string(conflicts) + " conflicts";
    if (deleted > 0)
        text += " " + std::to_string(deleted) + " deleted";
    return text;
}

std::string buildJobStatsText(const std::string& path, const std::string& lastRunLocal,
                              const std::string& timeTaken, int syncType) {
    // The line break after the sync type is part of the operation element's text, so whoever reads
    // that value gets it too.
    return "<resp><stats><path>" + escapeXml(path) + "</path><lastrun>" + escapeXml(lastRunLocal) +
           "</lastrun><lastruntimetaken>" + escapeXml(timeTaken) + "</lastruntimetaken><operation>" +
           std::to_string(syncType) + "\n</operation></stats></resp>";
}

} // namespace Sync
} // namespace Orvane
