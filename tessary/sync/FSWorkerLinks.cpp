// The server pass and the links of the sync folder: a server item that lies
// behind a link the local scan does not enter is left out of the pass, and
// the server folder under the link's name is brought in step once the link
// is no longer in the way.
#include "FSWorker.h"

#include "CVDefs.h"
#include "FSFollowedLinks.h"
#include "FSRecordPathCheck.h"
#include "FSSyncDB.h"
#include "UtilEscape.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <sys/stat.h>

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

// Where the remembered server folders are kept in the sync database: one
// line each, the link's path and the server path apart by a unit
// separator. Neither can hold a line break or that separator: such names
// are never synced.
const char* const SKIPPED_SECTION = "sync";
const char* const SKIPPED_NAME = "skippedbehindlinks";
const char SKIPPED_SEPARATOR = '\x1f';

bool atOrBelowServer(const std::string& path, const std::string& folder) {
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

} // namespace

void FSWorker::rememberSkippedBehind(const std::string& link, const std::string& serverPath) {
    if (link.empty() || serverPath.empty() || link.find_first_of("\n\x1f") != std::string::npos ||
        serverPath.find_first_of("\n\x1f") != std::string::npos)
        return;
    if (!m_skippedBehindLoaded)
        bringInStepBehindGoneLinks(std::string()); // loads only
    const auto known = m_skippedBehind.find(link);
    if (known != m_skippedBehind.end() && known->second == serverPath)
        return;
    m_skippedBehind[link] = serverPath;
    storeSkippedBehind();
}

void FSWorker::storeSkippedBehind() {
    if (!m_syncDB)
        return;
    std::string text;
    for (const auto& entry : m_skippedBehind)
        text += entry.first + SKIPPED_SEPARATOR + entry.second + "\n";
    if (text.empty())
        m_syncDB->deleteConfigValue(SKIPPED_SECTION, SKIPPED_NAME);
    else
        m_syncDB->setConfigValue(SKIPPED_SECTION, SKIPPED_NAME, text);
}

void FSWorker::bringInStepBehindGoneLinks(const std::string& folder) {
    Poco::Logger& log = syncLogger();
    if (!m_skippedBehindLoaded) {
        m_skippedBehindLoaded = true;
        const std::string text = m_syncDB ? m_syncDB->getConfigValue(SKIPPED_SECTION, SKIPPED_NAME, "") : "";
        std::string::size_type start = 0;
        while (start < text.size()) {
            std::string::size_type end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            const std::string::size_type separator = line.find(SKIPPED_SEPARATOR);
            if (separator != std::string::npos && separator > 0 && separator + 1 < line.size())
                m_skippedBehind[line.substr(0, separator)] = line.substr(separator + 1);
            start = end + 1;
        }
    }
    if (folder.empty() || m_skippedBehind.empty())
        return;
    const WalkNameRules rules = walkRulesOf(m_settings);
    // The delta's own records come first: a later version of an item is
    // never replaced by the listing's.
    std::set<Poco::UUID> inDelta;
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords)
        inDelta.insert(base->getId());
    bool changed = false;
    for (auto it = m_skippedBehind.begin(); it != m_skippedBehind.end();) {
        const std::string& link = it->first;
        const std::string& serverPath = it->second;
        if (!atOrBelowServer(serverPath, folder)) {
            ++it;
            continue;
        }
        const std::string localPath = joinChecked(m_syncPath, link);
        if (localPath.empty()) {
            it = m_skippedBehind.erase(it);
            changed = true;
            continue;
        }
        if (!unfollowedLinkAtOrAbove(localPath, m_syncPath, rules).empty()) {
            ++it; // still in the way
            continue;
        }
        std::vector<FSSyncRecordPtr> items;
        if (!fetchFolderItems(folder, serverPath, items)) {
            ++it; // asked again at the next pass
            continue;
        }
        // What is not in step here: no live record of the item at its
        // server path, or one of another version.
        std::size_t added = 0;
        for (FSSyncRecordPtr& item : items) {
            if (!atOrBelowServer(item->getFullPath(), serverPath) || inDelta.count(item->getId()) != 0)
                continue;
            const FSSyncRecordPtr stored = m_syncDB ? m_syncDB->getFSSyncRecord(item->getFullPath()) : nullptr;
            if (stored && !stored->isDeleted() && stored->getId() == item->getId() &&
                stored->getUpdateVersion() == item->getUpdateVersion() &&
                stored->getUpdatePeer() == item->getUpdatePeer())
                continue;
            inDelta.insert(item->getId());
            // One behind another link that is in the way is left out again
            // by the download step, which remembers that link in turn; it
            // does not keep this folder waiting.
            const std::string itemPath = joinChecked(m_syncPath, item->getLocalFullPath());
            if (!itemPath.empty() && unfollowedLinkAtOrAbove(itemPath, m_syncPath, rules).empty())
                ++added;
            m_deltaRecords.push_back(std::move(item));
        }
        if (added == 0) {
            log.information("FS " + Util::escapeControls(serverPath) + " is in step here; the link " +
                            Util::escapeControls(link) + " that kept it out is gone");
            it = m_skippedBehind.erase(it);
            changed = true;
            continue;
        }
        log.information("FS Bringing " + Util::escapeControls(serverPath) + " in step: the link " +
                        Util::escapeControls(link) + " that kept it out is gone or now synced; " +
                        std::to_string(added) + " item(s) to bring here");
        ++it;
    }
    if (changed)
        storeSkippedBehind();
}

void FSWorker::addFoldersBehindGoneLinks() {
    if (!m_skippedBehindLoaded)
        bringInStepBehindGoneLinks(std::string()); // loads only
    if (m_skippedBehind.empty() || !m_syncDB)
        return;
    std::vector<std::string> folders;
    if (!m_syncDB->getSyncFolders(folders))
        return;
    const WalkNameRules rules = walkRulesOf(m_settings);
    for (const auto& entry : m_skippedBehind) {
        const std::string localPath = joinChecked(m_syncPath, entry.first);
        if (localPath.empty() || !unfollowedLinkAtOrAbove(localPath, m_syncPath, rules).empty())
            continue;
        // The innermost sync folder that holds the server folder.
        std::string holder;
        for (const std::string& folder : folders) {
            if (atOrBelowServer(entry.second, folder) && folder.size() > holder.size())
                holder = folder;
        }
        if (holder.empty())
            continue;
        const bool listed = std::any_of(m_syncFolders.begin(), m_syncFolders.end(),
                                        [&holder](const std::pair<std::string, bool>& f) { return f.first == holder; });
        if (!listed)
            m_syncFolders.emplace_back(holder, false);
    }
}

std::string FSWorker::unfollowedLinkOf(const std::string& localPath, std::string* reason) const {
    return localPath.empty() ? std::string()
                             : unfollowedLinkAtOrAbove(localPath, m_syncPath, walkRulesOf(m_settings), reason);
}

void FSWorker::shareWalkRules() { setRootWalkRules(m_syncPath, walkRulesOf(m_settings)); }

void FSWorker::skipRecordsBehindUnfollowedLinks() {
    const WalkNameRules rules = walkRulesOf(m_settings);
    // The door for local changes judges links by the same rules.
    setRootWalkRules(m_syncPath, rules);
    // Folders the delta deletes (or renames away): the records below a link
    // whose own record goes are left out with it, under its one entry.
    std::set<std::string> deletedFolders;
    for (const DataSync::DataSyncRecordPtr& base : m_deltaRecords) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (record && record->isDeleted() && record->getType() == 0)
            deletedFolders.insert(record->getLocalFullPath());
    }
    // The unfollowed link at or above each folder, judged once per folder
    // in this pass rather than every part of the path for every file.
    std::map<std::string, std::pair<std::string, std::string>> folderLinks; // folder -> link, reason
    std::string resolvedRoot;
    auto linkAtOrAbove = [this, &rules, &folderLinks, &resolvedRoot](const std::string& localPath, std::string& reason) {
        const std::string::size_type slash = localPath.rfind('/');
        const std::string parent = localPath.substr(0, slash);
        std::string link;
        if (slash != std::string::npos && parent.size() > m_syncPath.size()) {
            auto known = folderLinks.find(parent);
            if (known == folderLinks.end()) {
                std::string why;
                const std::string found = unfollowedLinkAtOrAbove(parent, m_syncPath, rules, &why);
                known = folderLinks.emplace(parent, std::make_pair(found, why)).first;
            }
            link = known->second.first;
            reason = known->second.second;
        }
        struct stat st;
        if (link.empty() && ::lstat(localPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (resolvedRoot.empty())
                resolvedRoot = resolvedPath(m_syncPath);
            reason = unfollowedLinkReason(localPath, resolvedRoot, rules);
            if (!reason.empty())
                link = localPath;
        }
        return link;
    };
    auto behind = [this, &deletedFolders, &linkAtOrAbove](const DataSync::DataSyncRecordPtr& base) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!record || record->getLocalFullPath().empty())
            return false;
        const std::string localPath = joinChecked(m_syncPath, record->getLocalFullPath());
        std::string reason;
        const std::string link = localPath.empty() ? std::string() : linkAtOrAbove(localPath, reason);
        if (link.empty())
            return false;
        const std::string shownLink = link.substr(m_syncPath.size() + 1);
        // The server folder under the link's name is brought in step once
        // the link is gone (bringInStepBehindGoneLinks).
        const std::string below = localPath.substr(link.size());
        const std::string& full = record->getFullPath();
        if (full.size() >= below.size() && full.compare(full.size() - below.size(), below.size(), below) == 0 &&
            !(record->isDeleted() && deletedFolders.count(shownLink) != 0))
            rememberSkippedBehind(shownLink, full.substr(0, full.size() - below.size()));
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
