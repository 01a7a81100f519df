// Server items whose names the sync folder's file system cannot hold as they
// stand wait alone, held back (FSHeldRecords) while the rest of the delta is
// applied, and are told once with a "Not synced:" line:
// - a name that differs only in letter case from another server item's at
//   the same level, where the file system there folds case: both would be
//   one item on disk. The one placed first keeps its place; the other (and
//   everything below it) is neither fetched nor placed into it, so nothing
//   of one goes into the other, and as it is never recorded as synced here
//   the scan never takes it for one deleted here;
// - a name the file system refuses (characters it does not take): found when
//   its placing failed, by a trial under the name the file is written under
//   first. It is fetched again when its server item changes; after the held
//   records' pause only the name is tried again, and the file is fetched
//   once the name is taken.
#include "FSWorker.h"

#include "FSEvents.h"
#include "FSFolderClash.h"
#include "FSListing.h"
#include "FSNameWaits.h"
#include "FSUtil.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const char* const NAME_WAITS_NOTICE = "Not synced: ";
const char* const CASE_TWIN_WAITS = ": its name differs only in letter case from ";
const char* const NAME_REFUSED_WAITS = ": the file system of the sync folder does not take the name ";

} // namespace

bool FSWorker::foldsCaseAt(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return false;
    return foldsCaseOn(st.st_dev, folder);
}

bool FSWorker::foldsCaseOn(dev_t device, const std::string& folder) {
    const auto known = m_caseFoldingByDevice.find(device);
    if (known != m_caseFoldingByDevice.end())
        return known->second;
    const CaseFolding answer = probeCaseFolding(folder);
    if (answer == CaseFolding::Unknown)
        return false;
    m_caseFoldingByDevice[device] = answer == CaseFolding::Folds;
    return answer == CaseFolding::Folds;
}

std::string FSWorker::caseTwinOf(const std::string& local, bool& ownLevel) {
    ownLevel = false;
    std::string folder = m_syncPath;
    std::string relative;
    // Each level's folder's device comes from the look at it one level up,
    // so that a path costs one look per level.
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0)
        return std::string();
    dev_t device = st.st_dev;
    std::string::size_type start = 0;
    while (start < local.size()) {
        std::string::size_type slash = local.find('/', start);
        if (slash == std::string::npos)
            slash = local.size();
        const std::string name = local.substr(start, slash - start);
        start = slash + 1;
        if (name.empty())
            return std::string();
        const bool folds = foldsCaseOn(device, folder);
        // The last name in a folder that tells case apart has no twin, and
        // nothing lies below it to look at.
        if (!folds && start >= local.size())
            return std::string();
        const std::string item = folder + "/" + name;
        // Nothing there in any spelling: nothing below it either.
        if (::lstat(item.c_str(), &st) != 0)
            return std::string();
        // A link's own device is its folder's; the folder below is where
        // it leads.
        if (S_ISLNK(st.st_mode) && ::stat(item.c_str(), &st) != 0)
            return std::string();
        device = st.st_dev;
        std::string spelled = name;
        if (folds) {
            const FolderListing listing = listFolder(folder);
            if (!listing.ok)
                return std::string();
            const std::vector<std::string>& names = listing.names;
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                // Listed in another Unicode form: the same name. In another
                // letter case: another item's.
                const std::string composed = convertToUTF8(name);
                const std::string folded = caseFolded(name);
                std::string sameForm;
                std::string otherCase;
                for (const std::string& listed : names) {
                    if (convertToUTF8(listed) == composed)
                        sameForm = listed;
                    else if (otherCase.empty() && caseFolded(listed) == folded)
                        otherCase = listed;
                }
                if (sameForm.empty() && !otherCase.empty()) {
                    ownLevel = start >= local.size();
                    return relative + otherCase;
                }
                if (!sameForm.empty())
                    spelled = sameForm;
            }
        }
        folder += "/" + spelled;
        relative += spelled + "/";
    }
    return std::string();
}

std::string FSWorker::serverTwinOf(const FSSyncRecord& record, const std::string& twin) {
    if (m_syncDB) {
        FSSyncRecordPtr stored = m_syncDB->getFSSyncRecordFromLocalFullPath(twin);
        if (!stored)
            stored = m_syncDB->getFSSyncRecordFromLocalFullPath(convertToUTF8(twin));
        if (stored && !stored->isDeleted() && stored->getId() != record.getId())
            return stored->getFullPath();
    }
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        const FSSyncRecord* other = dynamic_cast<const FSSyncRecord*>(base.get());
        if (other && !other->isDeleted() && other->getId() != record.getId() &&
            convertToUTF8(other->getLocalFullPath()) == convertToUTF8(twin))
            return other->getFullPath();
    }
    return std::string();
}

bool FSWorker::caseTwinWaits(const FSSyncRecord& record, std::string& reason, bool tell) {
    const std::string& local = record.getLocalFullPath();
    bool ownLevel = false;
    const std::string twin = caseTwinOf(local, ownLevel);
    if (twin.empty())
        return false;
    // Only another server item keeps the place: an item of the user's there
    // in another letter case is met as the conflicts of a place are.
    const std::string other = serverTwinOf(record, twin);
    if (other.empty())
        return false;
    // The item whose name differs is the record itself, or a folder above
    // it, which waits and is told in its own right.
    std::string waiting = record.getFullPath();
    if (!ownLevel) {
        const std::string::size_type depth = std::count(twin.begin(), twin.end(), '/');
        std::string::size_type cut = waiting.size();
        for (std::string::size_type below = std::count(local.begin(), local.end(), '/'); below > depth; --below)
            cut = waiting.rfind('/', cut - 1);
        waiting = waiting.substr(0, cut);
    }
    reason = std::string(NAME_WAITS_NOTICE) + Util::escapeControls(waiting) + CASE_TWIN_WAITS +
             Util::escapeControls(other) +
             ", and the file system of the sync folder does not tell letter case apart; it waits until " +
             Util::escapeControls(twin) + " is gone from the sync folder";
    if (tell && ownLevel)
        tellNameWaits(record, reason);
    return true;
}

bool FSWorker::nameRefusedByDisk(const std::string& localPath) {
    const std::string::size_type slash = localPath.rfind('/');
    if (slash == std::string::npos)
        return false;
    struct stat st;
    if (::lstat(localPath.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    if (::stat(localPath.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // The name the file is written under first holds the whole name: a file
    // system that refuses the name refuses that one too.
    const std::string trial = partialPathFor(localPath);
    const int fd = ::open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(trial.c_str());
        return false;
    }
    const int error = errno;
    // A folder that went meanwhile is no answer.
    if (::stat(localPath.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return error == ENOENT || error == EINVAL || error == EILSEQ || error == ENAMETOOLONG;
}

std::string refusedNameReason(const FSSyncRecord& record) {
    return std::string(NAME_WAITS_NOTICE) + Util::escapeControls(record.getFullPath()) + NAME_REFUSED_WAITS +
           Util::escapeControls(record.getName()) + "; it waits, and is tried again when it changes on the server";
}

bool waitsForItsName(const std::string& reason) {
    return reason.rfind(NAME_WAITS_NOTICE, 0) == 0 &&
           (reason.find(CASE_TWIN_WAITS) != std::string::npos || reason.find(NAME_REFUSED_WAITS) != std::string::npos);
}

void FSWorker::nameRefusedWaits(const FSSyncRecord& record) {
    const std::string reason = refusedNameReason(record);
    {
        std::lock_guard<std::mutex> lock(m_failedMutex);
        m_firstReported = reason;
    }
    tellNameWaits(record, reason);
}

void FSWorker::tellNameWaits(const FSSyncRecord& record, const std::string& text) {
    // Told when the item begins to wait; a held item tried again is not
    // told again.
    if (heldRecords().isHeld(record.getId()) || !m_namesToldThisPass.insert(record.getId()).second)
        return;
    syncLogger().warning(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 2, false);
}

} // namespace Sync
} // namespace Orvane
