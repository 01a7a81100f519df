// The local-to-remote half of a job run: the local scan that finds what
// changed since the last run, the folders it creates on the server, the
// uploads it hands to the transfer pool, and the remote deletions of
// backups.
//
// On Linux a name is bytes: the scan reads, stats and descends under each
// name exactly as the folder lists it, while rows, duplicate tests and the
// name sent to the server use its NFC form. A file is taken as changed by
// the same rule the remote-to-local half uses (localFileChange: its exact
// state against its row, its content where only the change time or inode
// moved), whatever "checkmodtime" says: every edit is sent, whatever its
// time.
#include "OfflineJobActivity.h"
#include "OfflineJobShared.h"

#include "FOOfflineFolderGuard.h"
#include "FSFolderMarker.h"

#include "AttributeManager.h"
#include "CVDefs.h"
#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSListing.h"
#include "FSSimulWorker.h"
#include "FSUtil.h"
#include "OfflineTransferRules.h"
#include "UtilPath.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

const std::string SKIP_ACTOR = "Local File";
// 20971520 is 20 MiB (20 * 1048576). uploadFiles compares with a strict "greater than", so a file
// of exactly 20 MiB still goes up in one piece and one byte more makes it chunked.
const std::int64_t CHUNKED_ABOVE = 20971520;
const std::int64_t MIB = 1048576;

// The text after the last "." of a name ("" without one).
std::string extensionOf(const std::string& name) {
    // Only the last dot counts: "a.tar.gz" gives "gz", "name." gives "", and a leading dot counts
    // too, so ".bashrc" gives "bashrc". The allowed-list test for hidden names relies on that last
    // case. Letter case is kept, so callers that need it folded do so themselves.
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Compares without regard to case, so "Plan.DOCX" counts. The scan asks this before inUse: a
// document is listed for upload even while another program holds it open, where any other kind of
// file is put off.
bool isDocument(const std::string& name) {
    static const std::set<std::string> documents = {
        "doc", "docx", "dotx", "docm", "dot",  "dotm", "txt",  "xls",  "xlsx", "xlsb", "xlsm",
        "xlt", "ppt",  "pptx", "potm", "potx", "pps",  "ppsm", "ppsx", "pptm", "pdf"};
    return documents.count(Poco::toLower(extensionOf(name))) != 0;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Poco's utcTime counts units of 100 ns from 15 October 1582, not from 1970, so the result must
// not be mixed with plain epoch seconds. Nanoseconds are first cut to whole microseconds, which
// makes the last digit of the result 0.
std::int64_t utcTimeOf(const struct stat& st) {
    const Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1000;
    return modified.utcTime();
}

// A folder of the walk: its path on disk and its NFC path.
struct WalkFolder {
    // Both paths start out as the job folder and grow by one name per level, disk by the raw bytes
    // and path by the NFC name. They therefore stay different for the whole subtree below a folder
    // whose raw name is not NFC.
    std::string disk;
    std::string path;
};

} // namespace

void OfflineJobActivity::addSkipActivity(const std::string& message, const std::string& path) {
    // The activity type follows the kind of job, so that skips of a backup and of a two-way sync
    // can be told apart in the activity list.
    const FSActivity::Type type = job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE
                                      ? FSActivity::TYPE_SKIPPED_BACKUP
                                      : FSActivity::TYPE_SKIPPED_NETWORK;
    FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, type, message, path, SKIP_ACTOR);
    offlineDB->activityAdd_WithLocalLinkPath(entry, job.localPath);
}

// More than a test: a true result has already been logged and recorded as a skip, so the caller
// only has to move on. The scan passes the raw disk path for the test and the NFC path for the
// report, since the raw one is what opens the file.
bool OfflineJobActivity::inUse(const std::string& path, const std::string& reportedPath) {
    if (!fileInUse(path))
        return false;
    const std::string code = SkipFileInUseErrorCode().getCode();
    offlineJobLog().trace("OfflineJobActivity: Ignore file holding exclusive write lock: " + reportedPath);
    addSkipActivity(code + " ", reportedPath);
    return true;
}

// The scan calls this only when no row has the item's full path, so a hit means that a row of the
// same folder stores the name in another Unicode form. For example, a row holding "e" plus a
// combining accent matches a file now seen as the single character "é". Without the test, the same
// item would be queued a second time as new.
bool OfflineJobActivity::checkIfUTF8PathExists(const std::multimap<std::string, std::string>& names,
                                               const std::string& parent, const std::string& name) {
    const auto range = names.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it) {
        if (convertToUTF8(it->second) == name) {
            offlineJobLog().trace(
                "Skipping adding new file because of a UTF-8 normalization conflict with existing entry " + parent +
                "/" + it->second);
            return true;
        }
    }
    return false;
}

// Answers from the listing already held in remoteFileList, without asking the server, so a folder
// missing from that listing counts as holding nothing. A folder entry matches by name alone; a
// file must also have the given size and, unless modified is -1, the given time.
bool OfflineJobActivity::remoteExists(const std::string& remoteFolder, const std::string& name, std::int64_t size,
                                      std::int64_t modified) {
    const auto found = remoteFileList.find(remoteFolder);
    if (found == remoteFileList.end())
        return false;
    for (const RecordPtr& entry : found->second) {
        if (!entry || entry->get("name") != name)
            continue;
        if (entry->get("type") == "dir")
            return true;
        if (listedSize(*entry) != size)
            continue;
        if (modified == -1)
            return true;
        // The server keeps an upload's time to the second; a file listed
        // with another time is another version, even of the same size.
        const std::int64_t listed = listedTime(*entry);
        if (listed == wholeSeconds(modified))
            return true;
        offlineJobLog().trace("Remote File Doesn't Match Timestamp: " + std::to_string(listed) +
                              " Local DB Value: " + std::to_string(modified));
        // The two mismatches end differently: another size goes on to the next entry of that name,
        // while the right size with another time settles the answer at once.
        return false;
    }
    return false;
}

// Fills changedList, and diskPathOf where raw and NFC paths differ, by walking the tree with an
// explicit stack instead of recursion. Each "continue" in the tests on a child also keeps a folder
// off the stack, so rejecting a folder leaves out everything below it. A stop request returns with
// a partial list, which is why uploadFiles checks for a stop again before using it.
void OfflineJobActivity::loadChangedList(const std::string& localFolder) {
    if (stopRequested())
        return;
    uiPostEvent(CREATE_PROGRESS_DIALOG, jobLabel + "Checking for Changes", 100, false);

    // The first settings record may be absent or null. The lambda below then gives "" for every
    // key, which leaves the allowed list without "*.*" and the sync folder test switched off.
    const RecordPtr record = settings.empty() ? RecordPtr() : settings[0];
    auto setting = [&record](const std::string& key) { return record ? record->get(key) : std::string(); };
    const std::vector<std::string> allowedList = barPieces(setting(Cirvault::ALLOWED_FILELIST));
    const std::set<std::string> allowed(allowedList.begin(), allowedList.end());
    const bool allowAll = allowed.count("*.*") != 0;
    std::string limitText = record && record->has(Cirvault::BACKUP_UPLOADLIMIT)
                                ? setting(Cirvault::BACKUP_UPLOADLIMIT)
                                : std::string("-1");
    // Lowered once here because test 12 compares it with the lowered path of each folder in a
    // backup. Only an equal path matches; what lies below that folder is left out because the
    // folder is never entered.
    const std::string syncFolder = Poco::toLower(setting("syncfolderlocation"));
    const bool backup = job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE;
    bool limited = false;
    double limit = 0;
    // The limit is in MiB and applies to backups only; "-1" and "0" mean none. stod reads the
    // leading number, so "500MB" gives 500, while empty or non-numeric text throws and leaves the
    // job without a limit.
    if (backup && limitText != "-1" && limitText != "0") {
        try {
            std::size_t used = 0;
            limit = std::stod(limitText, &used);
            limited = used > 0;
        } catch (const std::exception&) {
            limited = false;
        }
    }

    const int options = Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8;
    std::unique_ptr<Poco::RegularExpression> skipPattern;
    if (!skipRegex.empty()) {
        try {
            // A pattern that does not compile is logged and leaves skipPattern null, so the run
            // goes on with test 4 switched off instead of failing.
            skipPattern.reset(new Poco::RegularExpression(skipRegex, options, true));
        } catch (const Poco::Exception& e) {
            offlineJobLog().error("FCA: bad skip regex " + skipRegex + " : " + e.displayText());
        }
    }
    const Poco::RegularExpression otherCategory("[^\\PC\\s]", options, true);

    std::map<std::string, FOOfflineEntryPtr> rows;
    std::multimap<std::string, std::string> names;
    // One call fills both lookups: rows by full path, for the change test, and names by parent
    // folder, for the normalization test in checkIfUTF8PathExists.
    offlineDB->getFOCachedFullPathList(rows, names);
    const std::string folderName = lastName(FORemoveEndingSlash(job.remotePath));
    const std::string badChars = SkipFileBadCharsErrorCode().getCode();

    // Device and inode together identify a folder whatever path leads to it. The job folder goes
    // in first, so a link elsewhere that points back to it cannot start the walk again, and a ring
    // of links comes to an end.
    std::set<std::pair<dev_t, ino_t>> entered;
    std::vector<WalkFolder> stack;
    {
        struct stat st;
        if (::stat(localFolder.c_str(), &st) == 0)
            entered.insert({st.st_dev, st.st_ino});
        stack.push_back({localFolder, localFolder});
    }
    int processed = 0;
    while (!stack.empty()) {
        if (stopRequested()) {
            uiPostEvent(CLOSE_PROGRESS_DIALOG, std::string(), 0, false);
            return;
        }
        // The last folder pushed is taken first, so the walk is depth first. The order in which
        // items are found does not matter, because uploadFiles sorts the list before acting on it.
        const WalkFolder folder = stack.back();
        stack.pop_back();
        ++processed;
        if (processed % 100 == 0)
            offlineJobLog().trace("... FO Change Detection. Processed: " + std::to_string(processed) + " Added: " +
                                  std::to_string(changedList.size()) + " folders, entering " + folder.path + "  done");
        uiPostEvent(PULSE_PROGRESS_DIALOG, folderName + " : " + FOTrimName(folder.path, 40), 0, false);

        // A folder that cannot be read is reported once and left out: its
        // items keep their rows and are neither sent nor taken for deleted.
        FolderListing listing = listFolder(folder.disk);
        if (!listing.ok) {
            if (listing.missing())
                offlineJobLog().error("Error listing children for Path : " + folder.path + " (" +
                                      errorText(listing.error) + ")");
            else
                noteFolderRead(folder.path, listing.error);
            continue;
        }
        const std::vector<std::string>& children = listing.names;
        // Holds the raw names as listed. The conflict test below therefore looks for the
        // "Conflict_" sibling under both the raw and the NFC spelling of the name.
        const std::set<std::string> childSet(children.begin(), children.end());
        for (const std::string& raw : children) {
            if (stopRequested()) {
                uiPostEvent(CLOSE_PROGRESS_DIALOG, std::string(), 0, false);
                return;
            }
            // The handler sits inside the loop over the children, so an exception costs only the
            // child it came from and the rest of the folder is still scanned.
            try {
                const std::string disk = folder.disk + "/" + raw;
                const std::string n = convertToUTF8(raw);
                const std::string p = folder.path + "/" + n;

                // The job's marker (and the sync's) is never sent.
                if (isFolderMarkerName(n))
                    continue;
                // 1-3: names the server cannot take.
                if (n[0] == '~' || n.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos ||
                    (disableDotDot == "1" && n.find("..") != std::string::npos)) {
                    offlineJobLog().trace(badChars + " FCA: Ignore with Bad Chars : " + p);
                    addSkipActivity(badChars + " skipping file/folder with invalid characters", p);
                    continue;
                }
                // "Conflict_" is looked for anywhere in the name, not just at its start, so "old
                // Conflict_a.txt" is left out as well. Whitespace is refused only at either end;
                // "my file.txt" passes.
                if (n == ".cache" || n.find("Conflict_") != std::string::npos || isSpace(n.front()) ||
                    isSpace(n.back())) {
                    offlineJobLog().trace(badChars + " FCA: Ignore with Bad Chars : " + p);
                    addSkipActivity(badChars + " Skipping file/folder with bad characters", p);
                    continue;
                }
                // 4.
                bool matched = false;
                if (skipPattern) {
                    try {
                        // Poco's match with a subject alone succeeds only when the pattern covers
                        // the whole name: ".*\.tmp" skips "a.TMP", as case is ignored, but "\.tmp"
                        // does not. If matching throws, the name counts as not matched and goes on
                        // to the next test.
                        matched = skipPattern->match(n);
                    } catch (const Poco::Exception&) {
                        matched = false;
                    }
                }
                if (matched) {
                    offlineJobLog().trace("FCA: Skipping Matched SKIP Regex: " + p);
                    continue;
                }
                // 5. A name that is no valid UTF-8 counts as holding such a
                // character: it has no form the server could store.
                bool otherChars = false;
                try {
                    otherChars = otherCategory.match(n);
                } catch (const Poco::Exception&) {
                    otherChars = true;
                }
                if (otherChars) {
                    offlineJobLog().trace(badChars + " : FCA: Skipping files with invalid chars: " + p);
                    addSkipActivity(badChars + " Skipping files with invalid chars", p);
                    continue;
                }
                // 6.
                if (excludePaths.count(p) != 0) {
                    offlineJobLog().trace("FCA: Skipping Excluded Path: " + p);
                    addSkipActivity("FCA: Skipping Excluded Path: ", p);
                    continue;
                }
                // 7.
                struct stat own;
                // lstat looks at the link itself; stat would follow it, and links could then not
                // be told from what they point to. errno is copied at once because later calls may
                // overwrite it.
                if (::lstat(disk.c_str(), &own) != 0) {
                    const int error = errno;
                    // Gone since the listing, or of unknown state: either
                    // way nothing to send in this run.
                    if (!isMissingError(error))
                        reportSkipped("Skipping " + p + ": it cannot be looked at (" + errorText(error) + ")", p);
                    continue;
                }
                const bool link = S_ISLNK(own.st_mode);
                // Hidden items and links go up only if the allowed list has "*.*" or their
                // extension, compared here with its letter case: ".bashrc" needs "bashrc", a link
                // "report.pdf" needs "pdf". Folders fall under the same rule, so ".git" needs
                // "git" before the walk enters it.
                if (n[0] == '.' || link) {
                    if (!allowAll && allowed.count(extensionOf(n)) == 0)
                        continue;
                    offlineJobLog().trace("Syncing " + n + "since it is part of allowed file list config : " +
                                          setting(Cirvault::ALLOWED_FILELIST));
                }
                // From here on st describes the target when the item is a link, so the type, size
                // and time used below are those of the content that would be sent, while own keeps
                // those of the link.
                struct stat st = own;
                if (link && ::stat(disk.c_str(), &st) != 0)
                    continue; // a dangling link, or one that leads round in a loop
                const bool isDir = S_ISDIR(st.st_mode);
                if (link && isDir && pathInsideFolder(disk, job.localPath)) {
                    // A link back into the job's folder (to the folder itself
                    // or to one the walk lists anyway) is not followed: its
                    // items would go up twice, under two names.
                    offlineJobLog().trace("FCA: Not following the link " + p + ", which leads into the job's folder");
                    continue;
                }
                if (!isDir && !S_ISREG(st.st_mode)) {
                    offlineJobLog().trace("FCA: Ignore item that is neither file nor folder: " + p);
                    continue;
                }

                if (!isDir) {
                    // Lowered so that "PHOTO.JPG" is tested as "jpg". The entries of
                    // uploadRestrictions are compared as they stand and so have to be in lower
                    // case to take effect.
                    const std::string ext = Poco::toLower(extensionOf(n));
                    // 8.
                    if (!ext.empty() &&
                        std::find(uploadRestrictions.begin(), uploadRestrictions.end(), ext) !=
                            uploadRestrictions.end()) {
                        const std::string code = SkipInvalidExtensionErrorCode().getCode();
                        offlineJobLog().trace(code + " : FCA: Ignore File with banned extension: " + p);
                        addSkipActivity(code + " " + "Skipping Banned Extension " + uploadRestrictionsText, p);
                        continue;
                    }
                    // 9.
                    if (uploadRestrictionFileNames.count(n) != 0) {
                        const std::string code = SkipRestrictedFilenameErrorCode().getCode();
                        offlineJobLog().trace(code + " : FCA: Ignore File restricted by the server: " + p);
                        addSkipActivity(code + " " + uploadRestrictionsFileNameText, p);
                        continue;
                    }
                    // 10.
                    if (ext == "part") {
                        offlineJobLog().trace("FCA: Ignore File with extension: " + p);
                        addSkipActivity(badChars + " " + "FCA: Ignore File with extension: ", p);
                        continue;
                    }
                    // 11.
                    const std::int64_t mib = static_cast<std::int64_t>(st.st_size) / MIB;
                    if (limited && static_cast<double>(mib) > limit) {
                        const std::string code = SkipLargeBackupFileErrorCode().getCode();
                        offlineJobLog().trace(code + " : FCA: Ignore Large Files for backup: " + p + " File size: " +
                                              std::to_string(mib) + " MB, Upload limit: " + limitText + "MB");
                        addSkipActivity(code + " " + "Skipping Large Files for Backup ", p);
                        continue;
                    }
                } else if (backup && !syncFolder.empty() && Poco::toLower(p) == syncFolder) {
                    // 12.
                    continue;
                }

                // The change test.
                const auto row = rows.find(p);
                // No row means the job has not recorded this path, so the item is new. A
                // normalization conflict found below also keeps a folder from being entered, not
                // just from being listed.
                if (row == rows.end()) {
                    if (!isDir && !isDocument(n) && skipInUseCheck != "1" && inUse(disk, p))
                        continue;
                    if (checkIfUTF8PathExists(names, folder.path, n))
                        continue;
                    FOOfflineEntryPtr item = std::make_shared<FOOfflineEntry>(
                        p, isDir ? 0 : 1, n, folder.path, isDir ? 0 : static_cast<std::int64_t>(st.st_size),
                        utcTimeOf(st), job.localPath, "", "");
                    if (checkModTime)
                        item->fileMod = AttributeManager::getUTCTimeStrFromUTCTimestamp(item->modified);
                    offlineJobLog().trace("Adding New Entry to Upload List : " + p);
                    changedList.push_back(item);
                    // Only paths that differ are stored; uploadFiles falls back to fullPath when
                    // it finds no entry here. Without the entry, the file would be opened under a
                    // name that does not exist on disk.
                    if (disk != p)
                        diskPathOf[p] = disk;
                } else if (!isDir) {
                    FOOfflineEntryPtr& item = row->second;
                    const LocalFileState now = localFileStateOfStat(disk, st);
                    // A row of another type than 1 belongs to something that was no file, such as
                    // a folder since replaced by a file of that name, and its recorded state says
                    // nothing about this content. StateOnly only brings the recorded state up to
                    // date, so nothing is sent for it.
                    const LocalChange change = item->type == 1 ? localFileChange(*item, now) : LocalChange::Content;
                    if (change == LocalChange::StateOnly)
                        refreshLocalState(*item, now);
                    bool unchanged = change != LocalChange::Content;
                    // With checkCRC on, an unchanged state is not taken as proof: the content is
                    // summed and compared with the recorded checksum. If the sum cannot be taken,
                    // the file counts as changed. Rows without a checksum skip this step, since
                    // there is nothing to compare with.
                    if (unchanged && checkCRC && !item->fileCRC.empty()) {
                        std::string sum;
                        unchanged = Util::getFileContentSum(disk, sum, 0, now.size, nullptr) &&
                                    Util::sameContentSum(item->fileCRC, sum);
                    }
                    if (!unchanged) {
                        // A changed file with a "Conflict_" copy beside it is held back on every
                        // run until that copy is gone, so an unsettled conflict is not decided by
                        // an upload.
                        if (childSet.count("Conflict_" + raw) != 0 || childSet.count("Conflict_" + n) != 0) {
                            offlineJobLog().trace("Ignoring file because conflict file exists : " + p);
                            continue;
                        }
                        if (!isDocument(n) && skipInUseCheck != "1" && inUse(disk, p))
                            continue;
                        offlineJobLog().trace("Adding Updated File to Upload List : " + p + " Current Size: " +
                                              std::to_string(now.size) + " DB Size: " + std::to_string(item->size));
                        // The type is set as well because the row may have been that of a folder;
                        // uploadFiles reads 0 as "create a folder" and would never send the bytes.
                        item->type = 1;
                        item->size = now.size;
                        item->modified = now.modified;
                        if (checkModTime)
                            item->fileMod = AttributeManager::getUTCTimeStrFromUTCTimestamp(now.modified);
                        // Its checksum is taken with its transfer.
                        changedList.push_back(item);
                        if (disk != p)
                            diskPathOf[p] = disk;
                    }
                }

                // A folder is entered once, whichever way the walk reaches it.
                if (isDir && job.recurse && entered.insert({st.st_dev, st.st_ino}).second)
                    stack.push_back({disk, p});
            } catch (const std::exception& e) {
                offlineJobLog().error("FCA: exception processing : " + std::string(e.what()));
            } catch (...) {
                offlineJobLog().error("FCA: unknown exception processing : " + localFolder);
            }
        }
    }
    uiPostEvent(CLOSE_PROGRESS_DIALOG, std::string(), 0, false);
}

// Runs the scan, then goes through the list on this thread: folders are created directly, files
// are queued in the pool and sent by its workers. It returns only after waiting for the queued
// jobs, including when the loop ended early.
void OfflineJobActivity::uploadFiles() {
    loadChangedList(job.localPath);
    if (stopRequested() || changedList.empty())
        return;

    offlineJobLog().trace(" -------- SORTING LIST ----------");
    // A folder is created by name under its parent, and that step does not create the parent.
    // Entries for parents therefore have to come before those for what lies inside them.
    std::sort(changedList.begin(), changedList.end(), sortNFDirsByShallowFirst);
    const int total = static_cast<int>(changedList.size());
    uiPostEvent(CREATE_PROGRESS_DIALOG, jobLabel + "Upload Changes", total, false);

    // The worker count is the number of items capped at maxThreads, but at least 1: 3 items with
    // maxThreads 8 give 3 workers, and maxThreads 0 gives 1.
    FSSimulWorker pool(this, std::max(1, std::min(total, maxThreads)), settings);
    pool.init(connector);

    const bool backup = job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE;
    // Server folders known to exist in this run, so that a backup asks once
    // per folder and not once per file.
    std::set<std::string> knownFolders;
    for (int i = 0; i < total && !stopRequested() && !jobFolderGone(); ++i) {
        const FOOfflineEntryPtr& item = changedList[static_cast<std::size_t>(i)];
        uiPostEvent(UPDATE_PROGRESS_DIALOG,
                    "Upload: (" + std::to_string(i) + "/" + std::to_string(total) + ") " + FOTrimName(item->name, 80),
                    i, false);
        const auto disk = diskPathOf.find(item->fullPath);
        const std::string diskPath = disk == diskPathOf.end() ? item->fullPath : disk->second;
        const std::string rp = FOTranslateToRemotePath(item->parent, job.remotePath, job.localPath);

        if (item->type == 0) {
            const std::string r = FOTranslateToRemotePath(item->fullPath, job.remotePath, job.localPath);
            // With a server scan at hand, the listing answers without a request, and the two -1
            // values are fillers because a folder matches by name alone. Without one, the server
            // is asked for each folder.
            bool present = scanRemote ? remoteExists(rp, item->name, -1, -1) : connector->remoteFileExists(r);
            if (present) {
                offlineJobLog().trace("Remote Folder : " + r + " exists, skipping");
            } else {
                std::int64_t modified = item->modified;
                struct stat st;
                // The time is read afresh because the folder may have changed since the scan; if
                // it can no longer be read, the scanned time is used.
                if (::stat(diskPath.c_str(), &st) == 0)
                    modified = utcTimeOf(st);
                present = connector->createRemoteFolder(item->name, rp,
                                                        AttributeManager::getUTCTimeStrFromUTCTimestamp(modified));
            }
            if (present) {
                // The row is written only once the folder is known to be on the server. After a
                // failed creation there is no new row, so the next scan finds the folder as new
                // and tries again.
                knownFolders.insert(r);
                if (offlineDB->getFORecord(item->fullPath))
                    offlineDB->FOUpdateRecord(item.get());
                else
                    offlineDB->FOAddRecord(item.get());
                continue;
            }
            offlineJobLog().error(FailedRemoteCreateErrorCode().getCode() +
                                  " FS Folder Creation FAILED: " + item->fullPath);
            // Creation can fail because the server holds the name in another letter case, say
            // "photos" for "Photos". Renaming that one settles it, and only if this fails too is
            // an error recorded for the user.
            if (renameIfExists(rp, item->name)) {
                knownFolders.insert(r);
                offlineJobLog().trace(" Renamed existing remote item " + item->fullPath);
                continue;
            }
            addActivity(FSActivity::TYPE_ERROR,
                        FailedRemoteCreateErrorCode().getCode() + " Failed to Create Remote Folder  " + item->fullPath,
                        r);
            uiPostEvent(REFRESH_STATS, std::string(), 0, false);
            continue;
        }

        ActiveThreadContext context;
        context.event = ACTIVE_UPLOAD;
        context.remotePath = rp;
        context.localPath = diskPath;
        context.chunked = item->size > CHUNKED_ABOVE;
        context.syncType = job.syncType;

        // A server file of the local file's size and time is taken for the
        // one it was sent as, unless it is still the version the row
        // recorded: then the local file changed to the same size within
        // that second (or its time was put back), and goes up.
        const FOOfflineEntryPtr recorded = offlineDB->getFORecord(item->fullPath);
        if (recorded && recorded->type == 1 && olderThanRecorded(*recorded, item->modified)) {
            // Older bytes than the job recorded (put back from a backup) go
            // nowhere over the server's version: a two-way job fetched that
            // beside it already, a backup does so now.
            if (backup && olderBytes(*recorded, localFileState(diskPath), item->fullPath))
                fetchBesideOlderBytes(*recorded, item->fullPath, rp, pool);
            continue;
        }
        const bool serverHoldsRecorded =
            recorded && recorded->type == 1 && remoteExists(rp, item->name, recorded->size, recorded->modified);
        // Example: the row says 90 bytes, while the local file and the server both have 100 bytes
        // and the same second. The server then already holds this version and nothing is sent. If
        // the row also said 100 bytes and that second, serverHoldsRecorded would be true and the
        // file would be sent.
        if (scanRemote && !serverHoldsRecorded && remoteExists(rp, item->name, item->size, item->modified)) {
            offlineJobLog().trace("Remote File : " + item->fullPath + " exists, skipping");
            updateObjectProps(diskPath, *item, true);
            context.offlineEntry = *item;
            // uploadOK is normally the end of a transfer; calling it here gives the skipped file
            // the same bookkeeping. The entry is copied into the context after updateObjectProps,
            // so that it carries the refreshed values.
            uploadOK(context);
            continue;
        }
        // A backup makes sure of the target folder itself, creating missing levels if need be.
        // When that fails, the whole loop stops instead of just this file; uploads already queued
        // are still waited for below.
        if (backup && knownFolders.count(rp) == 0) {
            if (!connector->remoteFileExists(rp) && !createFolderRecursive(rp)) {
                offlineJobLog().error("Failed to create remote folder path, stopping Upload: " + rp);
                break;
            }
            knownFolders.insert(rp);
        }
        // The checksum is the transfer's, taken when the file has been sent.
        updateObjectProps(diskPath, *item, false);
        context.offlineEntry = *item;
        if (!pool.addJob(context)) {
            offlineJobLog().error("Failed to add New Job, stopping Upload");
            break;
        }
    }

    // Must stay on every path out of the loop: the pool was given this object and lives on this
    // stack frame, so its jobs have to end before the function returns.
    if (!pool.waitForAllJobs())
        offlineJobLog().error("Jobs Failed at end of SimulUpload Worker");
    uiPostEvent(CLOSE_PROGRESS_DIALOG, "Completed", 0, false);
}

void OfflineJobActivity::doDeleteRemoteFiles() {
    Poco::Logger& own = Poco::Logger::get("OfflineJobActivity.doDeleteRemoteFiles");
    own.trace("OfflineJobActivity - doDeleteRemoteFiles (called for OPERATION_UPLOADONLY)");
    if (!job.remoteDelete) {
        own.information("doDeleteRemoteFiles - Remote Delete option not enabled for : " + job.localPath);
        return;
    }
    for (const auto& folder : remoteFileList) {
        for (const RecordPtr& entry : folder.second) {
            // Asked before each entry because a job folder that vanishes midway, such as an
            // unmounted drive, would make every remaining file look deleted locally and take its
            // server copy with it.
            if (stopRequested() || jobFolderGone())
                return;
            if (!entry)
                continue;
            const std::string problem = listingEntryProblem(job.remotePath, *entry);
            if (!problem.empty()) {
                reportSkipped(UnexpectedBadFSServerResponseErrorCode().getCode() + " Skipping listing entry " +
                                  entry->get("path") + ": " + problem,
                              entry->get("path"));
                continue;
            }
            if (entry->get("type") == "dir") {
                processRemoteFolder(entry, false);
                continue;
            }
            const std::string local = localPathOf(entry->get("path"));
            // Absence proves nothing for a path with no local counterpart, below a folder the run
            // could not read, or outside the job folder, so the server copy is kept.
            if (local.empty() || !unreadableFolderOf(folderOf(local)).empty() || !insideJobFolder(local))
                continue;
            // A file whose lookup fails for another reason than its absence
            // is not gone.
            if (localFileState(local).unknown())
                continue;
            // All three must hold: the file is absent, the job once recorded it, and
            // missingItemDeleted confirms the deletion. A server file without a row was never
            // known to this job and stays, for instance one put there by another device.
            if (!caseSensitiveFileExists(local, false) && offlineDB->getFORecord(local) &&
                missingItemDeleted(local, entry->get("path")))
                deleteRemoteFile(entry);
        }
    }
}

// Looks for an entry of the folder that equals name apart from letter case and renames it to name.
// Only the first match is tried, and its result is returned. A failed listing gives false, which
// the caller treats like a failed creation. Poco's toLower folds ASCII letters only, so "É" and
// "é" do not match.
bool OfflineJobActivity::renameIfExists(const std::string& folder, const std::string& name) {
    RecordList entries;
    RecordList meta;
    std::string error;
    if (!connector->getFileList(folder, entries, meta, error, 0, false, false))
        return false;
    const std::string lowered = Poco::toLower(name);
    for (const RecordPtr& entry : entries) {
        if (!entry || Poco::toLower(entry->get("name")) != lowered)
            continue;
        const bool renamed = connector->renameRemoteFile(folder, entry->get("name"), name);
        // After a rename in a backup, rows kept under the old letter case would no longer fit the
        // server's name, so they are cleared; other job types keep theirs.
        if (renamed && job.syncType == FOOfflineJobData::SYNC_LOCAL_TO_REMOTE)
            clearDifferentCaseItemsDB(folder, name);
        return renamed;
    }
    return false;
}

} // namespace Sync
} // namespace Orvane
