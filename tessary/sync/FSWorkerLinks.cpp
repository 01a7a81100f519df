// The server pass and the links of the sync folder: a server item that lies
// behind a link the local scan does not enter is left out of the pass.
#include "FSWorker.h"

#include "CVDefs.h"
#include "FSFollowedLinks.h"
#include "FSRecordPathCheck.h"

#include <algorithm>
#include <set>

namespace Orvane {
namespace Sync {

namespace {

WalkNameRules walkRulesOf(const RecordList& settingsList) {
    const RecordPtr settings = settingsList.empty() ? RecordPtr() : settingsList[0];
    WalkNameRules rules;
    rules.enterHidden = settings && settings->get(Cirvault::ALLOWED_FILELIST).find("*.*") != std::string::npos;
    rules.disableDotDot = settings && settings->get(Cirvault::DISABLEDOTDOT) == "1";
    return rules;
}

} // namespace

std::string FSWorker::unfollowedLinkOf(const std::string& localPath, std::string* reason) const {
    return localPath.empty() ? std::string()
                             : unfollowedLinkAtOrAbove(localPath, m_syncPath, walkRulesOf(m_settings), reason);
}

void FSWorker::skipRecordsBehindUnfollowedLinks() {
    const WalkNameRules rules = walkRulesOf(m_settings);
    // Folders the delta deletes (or renames away): the records below a link
    // whose own record goes are left out with it, under its one entry.
    std::set<std::string> deletedFolders;
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (record && record->isDeleted() && record->getType() == 0)
            deletedFolders.insert(record->getLocalFullPath());
    }
    auto behind = [this, &rules, &deletedFolders](const DataSync::DataSyncRecordPtr& base) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record || record->getLocalFullPath().empty())
            return false;
        const std::string localPath = joinChecked(m_syncPath, record->getLocalFullPath());
        std::string reason;
        const std::string link =
            localPath.empty() ? std::string() : unfollowedLinkAtOrAbove(localPath, m_syncPath, rules, &reason);
        if (link.empty())
            return false;
        const std::string shownLink = link.substr(m_syncPath.size() + 1);
        if (link == localPath) {
            // The server's item under the name of the user's link: the link
            // is never taken for it, whatever the server does with it. Not
            // recorded against the link, it is neither renamed nor removed
            // with it, nor brought back as a folder of the user's.
            reportError("Skipped the server item " + record->getFullPath() + ": here " + shownLink +
                            " is a link, which is not synced (" + reason + "); the link stays as it is",
                        record->getLocalFullPath(), record->getFriendlyName(), FSActivity::TYPE_SKIPPED, false);
            return true;
        }
        if (record->isDeleted() && deletedFolders.count(shownLink) != 0)
            return true; // left out with the link's own record, under its entry
        // Written, removed or renamed here it would land in the folder behind
        // the link, which the scan never syncs. The entry is one of the
        // skipped items (the scan's own entries are replaced by the next
        // scan; the error log keeps the line).
        reportError("Skipped the server item " + record->getFullPath() + ": it lies behind the link " + shownLink +
                        ", which is not synced (" + reason + ")",
                    record->getLocalFullPath(), record->getFriendlyName(), FSActivity::TYPE_SKIPPED, false);
        return true;
    };
    m_deltaRecords.erase(std::remove_if(m_deltaRecords.begin(), m_deltaRecords.end(), behind), m_deltaRecords.end());
}

} // namespace Sync
} // namespace Orvane
