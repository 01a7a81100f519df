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

void FSWorker::skipRecordsBehindUnfollowedLinks() {
    const RecordPtr settings = m_settings.empty() ? RecordPtr() : m_settings[0];
    WalkNameRules rules;
    rules.enterHidden = settings && settings->get(Cirvault::ALLOWED_FILELIST).find("*.*") != std::string::npos;
    rules.disableDotDot = settings && settings->get(Cirvault::DISABLEDOTDOT) == "1";
    // Folders the delta deletes (or renames away): the records below a link
    // that goes itself stay, for the apply step removes or renames the link
    // alone and never acts below it (FSLocalDelete refuses it as well).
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
        const std::string link = localPath.empty() ? std::string() : unfollowedLinkAbove(localPath, m_syncPath, rules, &reason);
        if (link.empty())
            return false;
        const std::string shownLink = link.substr(m_syncPath.size() + 1);
        if (record->isDeleted() && deletedFolders.count(shownLink) != 0)
            return false;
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
