// The file browser's transfer jobs: the job body that a transfer pool runs on
// a thread of the shared thread pool, the folder transfers it delegates to
// (the listing of a server tree, its download, the upload of a local tree)
// and the four completion callbacks that turn a job's end into queue-row
// updates. Everything the user sees goes through the reporter.
//
// Rules that keep the user's files safe:
//   - no listed name or path places a file outside the chosen folder: a
//     listed item whose name or path is refused gets a log line and a failed
//     row and is left out;
//   - every download is written to a part file (".tmp.part", a name the sync
//     folder's walk skips) and moved over the target only once it is
//     complete, so an existing file is never truncated or left half-written;
//   - every failure ends in a failed row: the body catches everything.
#pragma once

#include "ActiveThreadContext.h"
#include "BrowserQueue.h"
#include "BrowserTransferReporter.h"
#include "RecordList.h"

#include <functional>
#include <string>
#include <vector>

namespace Poco {
class Event;
}

namespace Orvane {
namespace Sync {

// Suffix of the file a download is written to before it is moved into place.
extern const char* const BROWSER_PART_SUFFIX;
// Application names sent with the transfers.
extern const char* const BROWSER_FILE_APP;          // single files
extern const char* const BROWSER_FOLDER_DOWNLOAD_APP; // files of a folder download
extern const char* const BROWSER_FOLDER_UPLOAD_APP;   // files of a folder upload

// The status of the queue row of an item a folder download left out:
// "Failed Download: " and why (shown escaped when it holds a control, layout
// or format character).
std::string leftOutStatus(const std::string& why);

// The log line that ends a folder download: "Download: ", the folder and
// " OK" when nothing was left out; otherwise how many items arrived and how
// many were left out.
std::string folderDownloadEndLine(const std::string& remotePath, int arrived, int leftOut,
                                  const std::function<std::string(const std::string&)>& translate);

// The queue row of a job as the commands post it and the callbacks update
// it: a download keyed by its remote path, an upload by the target folder +
// "/" + the local name.
CBQueueData jobQueueRow(const ActiveThreadContext& job, const std::string& status, int op);

class BrowserTransfers {
public:
    using Listing = std::vector<RecordList>;

    // abort: the window's abort event (manual reset), signalled at exit.
    BrowserTransfers(BrowserTransferReporter& reporter, Poco::Event& abort);

    // The job body: never throws; the result's success is false only for an
    // unknown kind.
    ActiveThreadContext simulImpl(const ActiveThreadContext& job);

    // Lists path and, depth first, its subfolders into lists; false when the
    // listing of path itself fails. Items whose name or path is refused are
    // left out (log line, failed row saying why); a failed subfolder listing
    // leaves its subtree out. leftOut, when given, grows by one for each
    // refused item and each subfolder whose listing failed.
    bool getRemoteFileList(const ActiveThreadContext& job, Listing& lists, const std::string& path,
                           int* leftOut = nullptr);
    // Creates the local folders and downloads the files of a listing; the
    // number of folders and files that failed.
    int downloadRemoteFiles(const Listing& lists, const ActiveThreadContext& job);
    bool processRemoteFolder(const RecordPtr& entry, const ActiveThreadContext& job);
    bool processRemoteFile(const RecordPtr& entry, const ActiveThreadContext& job);
    // Uploads a local folder tree into the job's remote folder; false when
    // nothing was found, the top folder could not be made, or any file or
    // folder failed.
    bool uploadFolder(const ActiveThreadContext& job);

    void uploadOK(ActiveThreadContext& result);
    void uploadFailed(ActiveThreadContext& result);
    void downloadOK(ActiveThreadContext& result);
    void downloadFailed(ActiveThreadContext& result);

private:
    void download(const ActiveThreadContext& job, ActiveThreadContext& result);
    void upload(const ActiveThreadContext& job, ActiveThreadContext& result);
    // A log line and a queue-row update; nothing once the application exits.
    void say(const std::string& text);
    void post(const CBQueueData& row);
    std::string tr(const std::string& text) { return m_reporter.translate(text); }

    BrowserTransferReporter& m_reporter;
    Poco::Event& m_abort;
};

} // namespace Sync
} // namespace Orvane
