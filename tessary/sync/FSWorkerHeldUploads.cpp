// Uploads the server refused, that met a network fault or whose local file
// could not be read, and new items of read-only folders (FSHeldUploads): a
// failed upload waits alone with the growing pause of a held download and
// is told once, when its wait begins (and once more when a try fails
// another way: a refusal is told as one, a try that no answer came to as a
// network fault, a file that could not be read as such); the send passes it over
// until it is due, and the run loop asks for the scan that brings it back
// into the send list once it is. A new item of a read-only folder is never
// sent and is told once.
#include "FSWorker.h"

#include "ErrorCodes.h"
#include "FSEvents.h"
#include "FSHeldUploads.h"
#include "FSListing.h"
#include "FSRecordPathCheck.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>

#include <cerrno>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

const std::string FSWorker::UPLOAD_WAITS_TEXT = "Upload refused, tried again later: ";
const std::string FSWorker::NETWORK_WAITS_TEXT = "Upload not sent, the server was not reached, tried again later: ";
const std::string FSWorker::READ_ONLY_NEW_TEXT = "Not sent: ";

FSHeldUploads& FSWorker::heldUploads() {
    std::lock_guard<std::mutex> lock(m_heldUploadsMutex);
    if (!m_heldUploads)
        m_heldUploads = std::make_unique<FSHeldUploads>(m_syncDB.get());
    return *m_heldUploads;
}

bool FSWorker::localItemGone(const std::string& localFullPath) const {
    const std::string path = joinChecked(m_syncPath, localFullPath);
    if (path.empty() || localFullPath.empty())
        return true;
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && isMissingError(errno);
}

void FSWorker::releaseGoneUploads() {
    heldUploads().releaseGone([this](const std::string& local) { return localItemGone(local); });
}

bool FSWorker::uploadWaits(const FSSyncRecord& record) {
    const std::string serverPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    const std::int64_t now = heldClockNow();
    if (!heldUploads().waiting(serverPath, now))
        return false;
    int tries = 0;
    std::int64_t nextTry = 0;
    heldUploads().triesOf(serverPath, tries, nextTry);
    const bool network = heldUploads().networkFaultOf(serverPath);
    const bool unreadable = heldUploads().unreadableOf(serverPath);
    syncLogger().debug("FS Upload waits after " + Poco::NumberFormatter::format(tries) +
                       (network ? " tries that met a network fault" : " refused tries") + ", next try in " +
                       Poco::NumberFormatter::format(nextTry - now) +
                       " s: " + Util::escapeControls(record.getLocalFullPath()));
    // The local pass cleared the upload errors: the activity log keeps one
    // entry for each waiting upload, with the server's reason or the fault.
    if (m_syncDB) {
        const std::string reason = Util::escapeControls(heldUploads().reasonOf(serverPath));
        const std::string message = unreadable ? reason + ": not sent, tried again later"
                                    : UploadFailedErrorCode().getCode() + " - " + reason +
                                          (network ? ": the server was not reached, tried again later"
                                                   : ": refused by the server, tried again later");
        FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_UPLOAD_ERROR,
                                                           message, record.getLocalFullPath(),
                                                           record.getFriendlyName());
        m_syncDB->activityAdd(entry);
    }
    return true;
}

bool FSWorker::holdRefusedUpload(const FSSyncRecord& record, const std::string& error, bool networkFault) {
    const bool first = heldUploads().hold(record, error, heldClockNow(), networkFault);
    if (!first) {
        int tries = 0;
        std::int64_t nextTry = 0;
        heldUploads().triesOf(FSSyncDB::convertToLinuxPath(record.getFullPath()), tries, nextTry);
        syncLogger().debug(std::string(networkFault ? "FS Upload met a network fault again (try "
                                                    : "FS Upload refused again (try ") +
                           Poco::NumberFormatter::format(tries) +
                           "), it waits " +
                           Poco::NumberFormatter::format(FSHeldRecords::pauseAfter(tries)) +
                           " s: " + Util::escapeControls(record.getLocalFullPath()) + " " +
                           Util::escapeControls(error));
    }
    return first;
}

bool FSWorker::holdUnreadableUpload(const FSSyncRecord& record, const std::string& error) {
    const bool first = heldUploads().holdUnreadable(record, error, heldClockNow());
    if (!first)
        syncLogger().debug("FS Upload could not read the file again, it waits: " + Util::escapeControls(error));
    return first;
}

void FSWorker::releaseRefusedUpload(const std::string& serverPath) {
    if (heldUploads().release(serverPath))
        syncLogger().information("FS Upload that waited after a failed try went through: " +
                                 Util::escapeControls(serverPath));
}

void FSWorker::folderMadeOnServer(const std::string& serverFolder) {
    releaseRefusedUpload(serverFolder);
    if (heldUploads().releaseBelow(serverFolder))
        syncLogger().information("FS Uploads into " + Util::escapeControls(serverFolder) +
                                 " wait no longer: the folder was made on the server");
}

void FSWorker::askScanForDueUploads() {
    const std::int64_t due = heldUploads().nextDue();
    if (due == 0 || due > heldClockNow() || due == m_uploadRetryAsked)
        return;
    m_uploadRetryAsked = due;
    if (m_scanRequested)
        return;
    syncLogger().trace("===> Starting Manual FS Scan: a refused upload is due for its next try");
    m_scanRequested = true;
}

void FSWorker::tellReadOnlyNew(const FSSyncRecord& record) {
    if (!heldUploads().firstReadOnlyNew(record.getLocalFullPath()))
        return;
    const std::string text = READ_ONLY_NEW_TEXT + "\"" + Util::escapeControls(record.getLocalFullPath()) +
                             "\" is new in a read-only folder; the server takes no new items there, so it "
                             "stays on this computer only.";
    syncLogger().warning(text);
    uiPostEvent(SHOW_NOTIFICATION, text, 0, false);
}

void FSWorker::forgetGoneReadOnlyNew() {
    heldUploads().forgetReadOnlyNewGone([this](const std::string& local) { return localItemGone(local); });
}

} // namespace Sync
} // namespace Orvane
