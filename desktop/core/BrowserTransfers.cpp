/*
 * Runs one upload or download job to its end and turns the outcome into log lines and queue rows.
 * simulImpl picks the direction. A folder download first gathers the server's listings, parents
 * ahead of children, and then creates and fetches the entries one at a time; a folder upload works
 * through a list of local entries. Rows start with op 0 and are posted again under the same key
 * with op 1 for success or 2 for failure. The object holds only references to the reporter and the
 * abort event, so both must outlive it.
 */
#include "BrowserTransfers.h"

#include "AttributeManager.h"
#include "BrowserFolderWalk.h"
#include "BrowserPathTranslate.h"
#include "CVDefs.h"
#include "DesktopLogs.h"
#include "DesktopStrings.h"
#include "ErrorCodes.h"
#include "FSUtil.h"
#include "OfflineTransferRules.h"
#include "UtilPath.h"
#include "UtilEscape.h"
#include "UtilText.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <exception>

namespace Orvane {
namespace Sync {

const char* const BROWSER_PART_SUFFIX = ".tmp.part";
const char* const BROWSER_FILE_APP = "sync";
const char* const BROWSER_FOLDER_DOWNLOAD_APP = "Tessary";
const char* const BROWSER_FOLDER_UPLOAD_APP = "cloudbrowser";

namespace {

// The path without its last component and without a trailing "/".
std::string parentFolder(const std::string& path) {
    std::string name;
    std::string parent;
    Orvane::Util::splitFolder(path, name, parent);
    return FSUtilRemoveEndingSlash(parent);
}

bool hasBlankAtEnds(const std::string& name) { return Orvane::Util::trim(name) != name; }

// Poco's what() gives little more than the exception's class name, while displayText() adds the
// message, such as the path concerned. The cast picks the fuller text where there is one.
std::string describe(const std::exception& e) {
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e))
        return poco->displayText();
    return e.what();
}

// The date a created server folder carries: the UTC time text of the local
// folder's modification time (now when it cannot be read), URI-encoded.
std::string folderDate(const std::string& localFolder) {
    Poco::Timestamp when;
    try {
        // getLastModified throws when the folder is missing or unreadable. The date is only an
        // attribute of the new server folder, so that must not stop the upload.
        when = Poco::File(localFolder).getLastModified();
    } catch (...) {
        when = Poco::Timestamp();
    }
    std::string encoded;
    Poco::URI::encode(AttributeManager::getUTCTimeStrFromUTCTimestamp(when.utcTime()), Cirvault::URL_SPECIAL_CHARS,
                      encoded);
    return encoded;
}

// Whether a lock record says "locked"; a record without the field counts as
// unlocked.
bool lockedBy(const std::shared_ptr<Cirvault::CVConnector>& connector, const std::string& path) {
    RecordPtr lock;
    // A failed query or a null record also counts as unlocked, so a server that cannot answer
    // about locks does not block a transfer. The connector must not be null here; simulImpl checks
    // it before a job starts.
    return connector->getFileLockInfo(path, lock) && lock && lock->get("locked") == "1";
}

// Used on failure paths, where an exception from the cleanup would replace the error that is about
// to be reported.
void removeQuietly(const std::string& path) {
    try {
        Poco::File file(path);
        if (file.exists())
            file.remove();
    } catch (...) {
    }
}

} // namespace

std::string leftOutStatus(const std::string& why) {
    const std::string shown = Orvane::Util::holdsControls(why) ? Orvane::Util::escapeControls(why) : why;
    return "Failed Download: " + shown;
}

std::string folderDownloadEndLine(const std::string& remotePath, int arrived, int leftOut,
                                  const std::function<std::string(const std::string&)>& translate) {
    // The arrived count is used only when something was left out. With 9 arrived and 3 left out
    // the line ends in "9 arrived, 3 left out" and the hint about the failed rows.
    if (leftOut <= 0)
        return translate("Download: ") + remotePath + translate(" OK");
    return translate("Download: ") + remotePath + translate(" ended with items left out: ") +
           std::to_string(arrived) + translate(" arrived, ") + std::to_string(leftOut) +
           translate(" left out (each row marked Failed Download says why)");
}

CBQueueData jobQueueRow(const ActiveThreadContext& job, const std::string& status, int op) {
    CBQueueData row;
    row.op = op;
    row.status = status;
    // The key ties later updates to the row first posted, so it has to come out the same each time
    // for one job. Uploading /home/a/x.txt into /me gives the name x.txt and the key /me/x.txt; a
    // download takes both values from the job as they are.
    if (job.event == ACTIVE_UPLOAD) {
        row.name = lastComponent(job.localPath);
        row.key = joinRemotePath(job.remotePath, row.name);
    } else {
        row.name = job.fileName;
        row.key = job.remotePath;
    }
    return row;
}

BrowserTransfers::BrowserTransfers(BrowserTransferReporter& reporter, Poco::Event& abort)
    : m_reporter(reporter), m_abort(abort) {}

ActiveThreadContext BrowserTransfers::simulImpl(const ActiveThreadContext& job) {
    // The result starts as a copy of the job, so the completion callbacks can build the queue row
    // from it alone.
    ActiveThreadContext result(job);
    result.error.clear();
    result.success = false;
    if (job.event != ACTIVE_UPLOAD && job.event != ACTIVE_DOWNLOAD) {
        result.error = "Unknown Mode";
        return result;
    }
    std::string why;
    try {
        // Throwing inside the try sends a missing connection down the same path as other failures,
        // so it too ends with a failed row. The code below can then use the connector without
        // testing it.
        if (!job.connector)
            throw Poco::IllegalStateException("no server connection for the transfer");
        if (job.event == ACTIVE_DOWNLOAD)
            download(job, result);
        else
            upload(job, result);
        return result;
    } catch (const std::exception& e) {
        why = describe(e);
    } catch (...) {
        why = "unknown exception";
    }
    // Whatever went wrong, the job ends with a failed row and a reason.
    browserLog().error("BROWSER: Caught Unhandled Exception " + job.localPath + " FAILED: " + why);
    // Starting again from the job drops whatever the interrupted transfer had already written into
    // the result. success is set to true because it says that the kind of job was known, not that
    // the transfer worked.
    result = job;
    result.success = true;
    result.error = "Unhandled exception: " + why;
    // Reporting calls into the reporter and may throw as well. This second try keeps the promise
    // that nothing leaves the job body, which runs on a pool thread.
    try {
        if (job.event == ACTIVE_DOWNLOAD) {
            downloadFailed(result);
            say(tr("Download: ") + job.remotePath + tr(" Failed. ") + result.error);
        } else {
            uploadFailed(result);
            say(tr("Upload: ") + job.remotePath + tr(" Failed. ") + result.error);
        }
    } catch (...) {
        browserLog().error("BROWSER: Failed reporting the end of " + job.remotePath);
    }
    return result;
}

void BrowserTransfers::download(const ActiveThreadContext& job, ActiveThreadContext& result) {
    if (job.isFolder) {
        Listing lists;
        int leftOut = 0;
        // Only a failed listing of the chosen folder itself ends the job here. Refused items and
        // subfolders that could not be listed are counted in leftOut, and the rest is still
        // downloaded.
        if (!getRemoteFileList(job, lists, job.remotePath, &leftOut)) {
            result.success = true;
            downloadFailed(result);
            say(tr("Download: ") + job.remotePath + tr(" Failed. ") + result.error);
            return;
        }
        const int failed = downloadRemoteFiles(lists, job);
        int listed = 0;
        // Null entries are passed over here just as downloadRemoteFiles does, so that listed minus
        // failed is right. With 10 entries kept, 1 failed and 2 refused during listing, the end
        // line reports 9 arrived and 3 left out. Files skipped as already present count as
        // arrived.
        for (const RecordList& list : lists) {
            for (const RecordPtr& entry : list)
                listed += entry ? 1 : 0;
        }
        result.success = true;
        result.error.clear();
        // The folder's own row ends as finished even when items were left out; those have failed
        // rows of their own, and the closing log line gives the numbers.
        downloadOK(result);
        say(folderDownloadEndLine(job.remotePath, listed - failed, leftOut + failed,
                                  [this](const std::string& text) { return tr(text); }));
        return;
    } else {
        // Without a path of its own the part file lies beside the target: /home/a/x.txt is fetched
        // into /home/a/x.txt.tmp.part. Being in the same folder, it can be moved into place by a
        // plain rename.
        const std::string part = job.downloadPath.empty() ? job.localPath + BROWSER_PART_SUFFIX : job.downloadPath;
        std::string error;
        if (!job.connector->downloadFile(job.remotePath, job.fileName, part, error, BROWSER_FILE_APP, &m_abort, -1,
                                         -1, nullptr)) {
            removeQuietly(part);
            std::string text = "Failed Download for: " + job.remotePath + ";" + error + DownloadFailedErrorCode().getCode();
            // The lock is looked up only after the download has failed, to give the user a clearer
            // reason in place of the connector's error text. A successful download costs no extra
            // request.
            if (lockedBy(job.connector, job.remotePath))
                text = "Failed Download for: " + job.remotePath + " - file is locked by another user";
            result.success = true;
            result.error = text;
            downloadFailed(result);
            say(text);
            return;
        }
        try {
            Poco::File(part).renameTo(job.localPath);
        } catch (...) {
            browserLog().error("BROWSER: Moving Download Part File to " + job.localPath + " FAILED");
            result.success = true;
            result.error = "Failed Moving Part file";
            downloadFailed(result);
            say(tr("Download: ") + job.remotePath + tr(" Failed. ") + "Failed Moving Part file");
            return;
        }
        // The server's time when the command knew it; a zero time (1582)
        // would only mislead the next comparison.
        if (job.offlineEntry.modified != 0)
            AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(job.offlineEntry.modified),
                                              job.localPath);
        browserLog().debug("BROWSER: Download Remote File to " + job.localPath + " OK");
    }
    result.success = true;
    result.error.clear();
    downloadOK(result);
    say(tr("Download: ") + job.remotePath + tr(" OK"));
}

void BrowserTransfers::upload(const ActiveThreadContext& job, ActiveThreadContext& result) {
    const RecordList settings = m_reporter.settings();
    const std::string name = lastComponent(job.localPath);
    const bool blankAtEnds = hasBlankAtEnds(name);
    // Left empty for a name with blanks at its ends, which turns off the lock query below. Such a
    // name is refused further down anyway, so asking the server about it would be wasted.
    const std::string remoteFile = blankAtEnds ? std::string() : joinRemotePath(job.remotePath, name);

    // The lock check is optional and needs a first settings record with the value "1". Empty
    // settings, a null record or another value mean that the upload goes ahead without asking.
    const bool checkLock = !settings.empty() && settings[0] &&
                           settings[0]->get(Cirvault::CHECK_LOCKED_BEFORE_FILE_UPLOAD) == "1";
    if (checkLock && !remoteFile.empty() && lockedBy(job.connector, remoteFile)) {
        const std::string text = "The file : " + remoteFile + " shall not be uploaded, since it is locked";
        result.success = true;
        result.error = text;
        uploadFailed(result);
        say(text);
        return;
    }

    bool isFolder = false;
    try {
        // isDirectory throws when the path does not exist, so this call also serves as the test
        // that there is something to upload. It comes before the name check, so a missing file is
        // reported as missing even if its name is invalid too.
        isFolder = Poco::File(job.localPath).isDirectory();
    } catch (...) {
        result.success = true;
        result.error = "Failed to find file for upload";
        uploadFailed(result);
        return;
    }

    if (blankAtEnds) {
        browserLog().error("BROWSER: Invalid Name. Names cannot have spaces at the start or end. " + name + " FAILED");
        result.success = true;
        result.error = "Invalid Name. Names cannot have spaces at the start or end.";
        uploadFailed(result);
        say("Upload: " + joinRemotePath(job.remotePath, name) + " Failed. " + result.error);
        return;
    }

    if (isFolder) {
        // uploadFolder writes its own log lines for the entries that fail, so this branch only
        // marks the job's row as failed. Entries that were sent before or after a failed one stay
        // on the server.
        if (!uploadFolder(job)) {
            result.success = true;
            result.error.clear();
            uploadFailed(result);
            return;
        }
    } else {
        std::string error;
        bool sent = false;
        // For a single file the choice was made beforehand and arrives in the job; uploadFolder
        // decides for itself from each file's size. The chunked call is also the one that is
        // handed the abort event.
        if (job.chunked)
            sent = job.connector->chunkedUploadFile(job.remotePath, job.localPath, error, m_abort, BROWSER_FILE_APP,
                                                    CHUNKED_UPLOAD_SIZE, std::string(), std::string());
        else
            sent = job.connector->uploadFile(job.remotePath, job.localPath, error, BROWSER_FILE_APP, -1, std::string());
        if (!sent) {
            browserLog().debug("BROWSER: Upload File to " + job.remotePath + " FAILED");
            result.success = true;
            result.error = error;
            uploadFailed(result);
            say(tr("Upload: ") + joinRemotePath(job.remotePath, name) + tr(" Failed. ") + error);
            return;
        }
    }
    result.success = true;
    result.error.clear();
    uploadOK(result);
    say(tr("Upload: ") + job.remotePath + tr(" OK"));
}

bool BrowserTransfers::getRemoteFileList(const ActiveThreadContext& job, Listing& lists, const std::string& path,
                                         int* leftOut) {
    say("Getting Remote File List for " + path);
    RecordList entries;
    RecordList meta;
    std::string error;
    const bool listed = job.connector && job.connector->getFileList(path, entries, meta, error, 0, false, false);
    // The call can succeed while the server's answer is still a refusal: a first meta record with
    // the result "0" counts as a failed listing. Missing meta data is not treated as a failure.
    if (!listed || (!meta.empty() && meta[0] && meta[0]->get("result") == "0")) {
        say("Get Remote File List Failed");
        // lists tells the two cases apart. It is empty only while the chosen folder itself is
        // being listed, whose failure the caller reports; a parent adds its list before going
        // deeper, so a subfolder finds it filled. Callers must therefore pass in an empty lists.
        if (leftOut != nullptr && !lists.empty()) {
            // A subfolder: what it holds is left out.
            ++*leftOut;
            CBQueueData row;
            row.op = 0;
            row.name = Orvane::Util::escapeControls(lastComponent(path));
            row.key = Orvane::Util::escapeControls(path);
            row.status = leftOutStatus("the server did not list what the folder holds");
            post(row);
        }
        return false;
    }
    // Each item must lie directly or deeper below the folder just listed:
    // that keeps every local path inside the chosen folder and the walk
    // from listing a folder twice.
    RecordList kept;
    for (const RecordPtr& entry : entries) {
        if (!entry)
            continue;
        // An empty text means that the item is accepted; otherwise it holds the reason, which goes
        // into both the log line and the row. Refused directories never reach kept, so they are
        // not listed either.
        const std::string problem = listedItemProblem(path, *entry);
        if (problem.empty()) {
            kept.push_back(entry);
            continue;
        }
        // The item is named as it is, its line breaks and controls escaped:
        // what the server sent must not pass for lines or rows of its own.
        const std::string refused = "Refused listed item \"" + Orvane::Util::escapeControls(entry->get("path")) +
                                    "\" of " + Orvane::Util::escapeControls(path) + ": " + problem;
        browserLog().error("BROWSER: " + refused);
        say(refused);
        CBQueueData row;
        row.op = 0;
        row.name = Orvane::Util::escapeControls(entry->get("name"));
        row.key = Orvane::Util::escapeControls(entry->get("path"));
        row.status = leftOutStatus("refused: " + problem);
        post(row);
        if (leftOut != nullptr)
            ++*leftOut;
    }
    // Added before the recursion so that a folder's entry comes earlier in lists than its
    // contents. For a folder holding A and B, where A holds C, the order is top, A, C, B, and
    // downloadRemoteFiles can create folders simply by going from front to back.
    lists.push_back(kept);
    for (const RecordPtr& entry : kept) {
        // The return value is not needed: a subfolder that fails has already added to leftOut and
        // posted its row, and its siblings are still listed.
        if (entry->get("type") == "dir")
            getRemoteFileList(job, lists, entry->get("path"), leftOut);
    }
    return true;
}

int BrowserTransfers::downloadRemoteFiles(const Listing& lists, const ActiveThreadContext& job) {
    int failed = 0;
    for (const RecordList& list : lists) {
        for (const RecordPtr& entry : list) {
            if (!entry)
                continue;
            // One failure does not stop the walk. Both calls catch their own exceptions and post
            // their own failed rows, so only the count is kept here.
            const bool ok = entry->get("type") == "dir" ? processRemoteFolder(entry, job) : processRemoteFile(entry, job);
            failed += ok ? 0 : 1;
        }
    }
    return failed;
}

bool BrowserTransfers::processRemoteFolder(const RecordPtr& entry, const ActiveThreadContext& job) {
    // A folder that cannot be made is left out with a row saying why.
    const auto leftOut = [&](const std::string& why) {
        say("Failed Creating Local Directory");
        CBQueueData row;
        row.op = 0;
        row.name = entry->get("name");
        row.key = entry->get("path");
        row.status = leftOutStatus(why);
        post(row);
        return false;
    };
    try {
        const std::string local = UTranslateToNativePath(entry->get("path"), job.remotePath, job.localPath);
        Poco::File folder(local);
        if (!folder.exists())
            folder.createDirectories();
        // Checked again because the path may exist as an ordinary file. exists() alone would
        // accept it, and each file below that folder would then fail one by one.
        if (!folder.exists() || !folder.isDirectory())
            return leftOut("the local folder could not be made (something else is in its place)");
        return true;
    } catch (const std::exception& e) {
        browserLog().error("BROWSER: Failed creating the folder of " + entry->get("path") + ": " + describe(e));
        return leftOut("the local folder could not be made: " + describe(e));
    }
}

bool BrowserTransfers::processRemoteFile(const RecordPtr& entry, const ActiveThreadContext& job) {
    // Starts as the server path so that the handler at the end still has something to name in the
    // log if the translation to a local path throws.
    std::string local = entry->get("path");
    CBQueueData row;
    row.op = 0;
    row.name = entry->get("name");
    row.key = entry->get("path");
    row.status = "Starting Download";
    // Remembers whether the queue already has this row. The handler at the end uses it to choose
    // between updating the row with op 2 and posting a first one with op 0.
    bool posted = false;
    try {
        local = UTranslateToNativePath(entry->get("path"), job.remotePath, job.localPath);
        const std::int64_t size = listedSize(*entry);
        const std::int64_t time = listedTime(*entry);
        const std::string parent = parentFolder(local);

        // The same file as the server's (size and time to the second): no
        // need to fetch it again.
        const LocalFileState present = localFileState(local);
        // A zero time never counts as a match, so such a file is fetched again. Times are compared
        // in whole seconds, so a difference in the fraction alone does not cause a new download. A
        // skipped file gets a log line but no queue row.
        if (present.isFile && present.size == size && time != 0 &&
            wholeSeconds(present.modified) == wholeSeconds(time)) {
            browserLog().error("BROWSER: Skipping Downloading Remote File to " + local);
            say("Skipping Remote File");
            return true;
        }

        try {
            Poco::File folder(parent);
            if (!folder.exists())
                folder.createDirectories();
            // Leaving here happens before the starting row is posted, so the failed row goes out
            // with op 0 as the first one for this file. An exception, by contrast, is only logged,
            // and the fetch is still tried.
            if (!folder.exists()) {
                browserLog().error("BROWSER: Failed creating directory " + parent);
                row.status = leftOutStatus("its local folder could not be made");
                post(row);
                return false;
            }
        } catch (...) {
            browserLog().error("BROWSER: Failed creating directory " + parent);
        }

        post(row);
        posted = true;

        const std::string part = local + BROWSER_PART_SUFFIX;
        std::string error;
        bool ok = job.connector->downloadFile(entry->get("path"), entry->get("name"), part, error,
                                              BROWSER_FOLDER_DOWNLOAD_APP, &m_abort, -1, -1, nullptr);
        if (ok) {
            try {
                Poco::File(part).renameTo(local);
            } catch (const std::exception& e) {
                // A failed move joins the path of a failed download below, so the part file is
                // removed and the row updated in one place. Until the rename succeeds, an existing
                // local file keeps its old content.
                ok = false;
                error = "Failed Moving Part file: " + describe(e);
            }
        }
        if (!ok) {
            removeQuietly(part);
            browserLog().error("BROWSER: Download Remote File to " + local + " FAILED: " + error);
            say("Download file FAILED: " + error);
            row.status = leftOutStatus(error);
            row.op = 2;
            post(row);
            return false;
        }
        // Done after the move, on the final name. Giving the file the server's time is what lets
        // the comparison above skip it when the folder is downloaded again.
        if (time != 0)
            AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(time), local);
        const std::string message = "Download file " + entry->get("name") + " ok";
        browserLog().trace("BROWSER: " + message);
        row.op = 1;
        post(row);
        say(message);
        return true;
    } catch (...) {
        browserLog().error("BROWSER: Unhandled Exception Processing " + local);
        say("Unhandled Exception Processing...");
        row.status = leftOutStatus("an unexpected error while it was fetched");
        row.op = posted ? 2 : 0;
        post(row);
        return false;
    }
}

bool BrowserTransfers::uploadFolder(const ActiveThreadContext& job) {
    std::vector<fileEntry> entries;
    loadChangedList(job.localPath, entries);
    // An empty list counts as a failure, and the test comes before any request, so nothing is
    // created on the server in that case.
    if (entries.empty()) {
        browserLog().error("BROWSER: No files found to upload ");
        return false;
    }
    const std::string folderName = lastComponent(job.localPath);
    const std::string remoteRoot = joinRemotePath(job.remotePath, folderName);
    // A folder that is already there is reused and the upload merges into it. The top folder must
    // exist before the loop, since the remote paths below are built on remoteRoot.
    if (!job.connector->remoteFileExists(remoteRoot)) {
        if (!job.connector->createRemoteFolder(folderName, job.remotePath, folderDate(job.localPath))) {
            browserLog().error("BROWSER: FS Folder Creation FAILED: " + remoteRoot);
            return false;
        }
        say("Created Remote Folder " + remoteRoot);
    }

    bool allSent = true;
    const std::string count = Poco::NumberFormatter::format(entries.size());
    // Entries are handled in the order in which loadChangedList gave them; nothing here sorts
    // folders ahead of their contents. A failed entry clears allSent and the loop goes on.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const fileEntry& entry = entries[i];
        browserLog().trace("BROWSER: Processing: (" + Poco::NumberFormatter::format(i) + "/" + count + ") " +
                           entry.name);
        if (entry.kind == 1) {
            std::string name;
            std::string parent;
            Orvane::Util::splitFolder(entry.path, name, parent);
            // Swaps the local root for the remote one. With /home/a/Docs going to /me/Docs, a file
            // in /home/a/Docs/sub belongs in /me/Docs/sub.
            const std::string remoteParent = UTranslateToRemotePath(parent, remoteRoot, job.localPath);
            CBQueueData row;
            row.op = 0;
            row.name = name;
            row.key = remoteParent + "/" + name;
            row.status = "Starting Upload";
            post(row);
            // getSize throws when the file has vanished since the list was made. Catching it here
            // costs only this file; an exception from outside this block leaves the loop and ends
            // the whole job in simulImpl.
            try {
                std::string error;
                bool sent = false;
                // A file of exactly CHUNKED_UPLOAD_SIZE still goes up in one piece; one byte more
                // and it is sent in chunks.
                if (static_cast<long>(Poco::File(entry.path).getSize()) <= CHUNKED_UPLOAD_SIZE)
                    sent = job.connector->uploadFile(remoteParent, entry.path, error, BROWSER_FOLDER_UPLOAD_APP, -1,
                                                     std::string());
                else
                    sent = job.connector->chunkedUploadFile(remoteParent, entry.path, error, m_abort,
                                                            BROWSER_FOLDER_UPLOAD_APP, CHUNKED_UPLOAD_SIZE,
                                                            std::string(), std::string());
                if (sent) {
                    browserLog().debug("BROWSER: Upload File to " + remoteParent + " OK");
                    say(tr("Upload: ") + remoteRoot + "/" + name + tr(" OK"));
                    row.op = 1;
                } else {
                    allSent = false;
                    browserLog().error("BROWSER: FS Upload FAILED: " + error + " " + entry.path);
                    say(tr("Upload: ") + entry.path + tr(" Failed ") + error);
                    row.status = "Failed Upload";
                    row.op = 2;
                }
            } catch (const std::exception& e) {
                allSent = false;
                browserLog().error("BROWSER: FS Upload FAILED: " + entry.path + ": " + describe(e));
                say(tr("Upload: ") + entry.path + tr(" Failed ") + describe(e));
                row.status = "Failed Upload";
                row.op = 2;
            }
            // The second post for the same key closes the row opened above, on success, on a
            // refused upload and after an exception alike.
            post(row);
        } else {
            const std::string remoteFolder = UTranslateToRemotePath(entry.path, remoteRoot, job.localPath);
            // An existing folder counts as done and does not affect allSent. Unlike files, folders
            // get log lines but no queue rows.
            if (job.connector->remoteFileExists(remoteFolder))
                continue;
            const std::string remoteParent = UTranslateToRemotePath(entry.parent, remoteRoot, job.localPath);
            if (job.connector->createRemoteFolder(entry.name, remoteParent, folderDate(job.localPath))) {
                say("Created Remote Folder " + remoteFolder);
            } else {
                allSent = false;
                browserLog().error("BROWSER: FS Folder Creation FAILED: " + entry.path);
                say("Create Remote Folder: " + remoteFolder + " Failed ");
            }
        }
    }
    return allSent;
}

// The exit test is repeated for each line and row because the application may begin to close while
// a long folder transfer is still running.
void BrowserTransfers::say(const std::string& text) {
    if (!m_reporter.exiting())
        m_reporter.logLine(text);
}

void BrowserTransfers::post(const CBQueueData& row) {
    if (!m_reporter.exiting())
        m_reporter.queueRow(row);
}

void BrowserTransfers::uploadOK(ActiveThreadContext& result) {
    if (m_reporter.exiting())
        return;
    // The view is reloaded before the row is marked as finished. Downloads need no reload, since
    // they change nothing on the server.
    if (!m_reporter.exiting()) m_reporter.reload();
    post(jobQueueRow(result, std::string(), 1));
}

void BrowserTransfers::uploadFailed(ActiveThreadContext& result) {
    if (m_reporter.exiting())
        return;
    post(jobQueueRow(result, "Failed Upload", 2));
}

void BrowserTransfers::downloadOK(ActiveThreadContext& result) {
    if (m_reporter.exiting())
        return;
    post(jobQueueRow(result, std::string(), 1));
    say("Download Finished: " + result.remotePath);
}

void BrowserTransfers::downloadFailed(ActiveThreadContext& result) {
    if (m_reporter.exiting())
        return;
    post(jobQueueRow(result, "Failed Download", 2));
}

} // namespace Sync
} // namespace Orvane
