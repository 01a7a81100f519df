// FSFolderGuard: the sync folders that wait because another server folder
// has their local folder (FSFolderClash.h).
#include "FSFolderGuard.h"

#include "UtilEscape.h"

#include <algorithm>

namespace Orvane {
namespace Sync {

namespace {

// Turns the kind text of a clash into the words shown to the user. A text that matches neither
// named kind falls through to the plain statement that both have the same local folder.
std::string howShown(const std::string& how) {
    if (how == "Unicode form")
        return "their names differ only in Unicode form (composed and decomposed)";
    if (how == "letter case")
        return "their names differ only in letter case, which the file system there does not tell apart";
    return "both have the same local folder";
}

} // namespace

// Builds the Clash refusals anew from the stored folders and m_listed. The earlier ones are
// dropped first, so a folder whose clash has ended does not stay refused; refusals with other
// advice are left in the map.
void FSFolderGuard::addClashes() {
    for (auto it = m_refused.begin(); it != m_refused.end();) {
        if (it->second.advice == Advice::Clash)
            it = m_refused.erase(it);
        else
            ++it;
    }
    std::vector<std::string> stored;
    if (!m_db || !m_db->getSyncFolders(stored))
        return;
    std::vector<ClashCandidate> candidates;
    for (const std::string& folder : stored) {
        ClashCandidate candidate;
        candidate.serverFolder = folder;
        candidate.local = localFolderOf(folder);
        // Standing tells the candidates apart: 0 for a stored folder with a folder id, 1 for a
        // stored one without, 2 below for one that is only listed.
        candidate.standing = m_db->getConfigValue(FOLDER_ID_SECTION, folder, "").empty() ? 1 : 0;
        candidates.push_back(candidate);
    }
    for (const std::string& folder : m_listed) {
        // A folder both stored and listed enters once, with the standing taken from the database;
        // a second entry would set it against itself.
        if (std::find(stored.begin(), stored.end(), folder) != stored.end())
            continue;
        ClashCandidate candidate;
        candidate.serverFolder = folder;
        candidate.local = localFolderOf(folder);
        candidate.standing = 2;
        candidates.push_back(candidate);
    }
    const FoldsCase foldsCase = m_context.foldsCase ? m_context.foldsCase : FoldsCase(folderFoldsCase);
    for (const FolderClash& clash : findFolderClashes(m_context.syncRoot, candidates, foldsCase)) {
        Refusal refusal;
        refusal.local = clash.waitingLocal;
        refusal.advice = Advice::Clash;
        refusal.reason = "the server folder " + Util::escapeControls(clash.waiting) +
                         " waits: its local folder would be the one of the server folder " +
                         Util::escapeControls(clash.keeper) + ", " +
                         Util::escapeControls(m_context.syncRoot + "/" + clash.keeperLocal) + " (" +
                         howShown(clash.how) + ")";
        // This replaces a refusal the folder may already have for another cause.
        m_refused[clash.waiting] = refusal;
    }
}

void FSFolderGuard::holdClashes(const std::vector<std::string>& listed) {
    // Kept before the early return, so that a later addClashes still sees the newest list.
    m_listed = listed;
    if (!m_db || !m_rootReason.empty())
        return;
    // Copied before the refusals change, because tell at the end needs the earlier state.
    const std::map<std::string, std::string> before = m_told;
    addClashes();
    // A folder that stops waiting, or is new in the list, is held as well
    // where its place on disk holds another server folder's files; the
    // places of the folders this list names are looked at again.
    std::vector<std::string> stored;
    if (m_db->getSyncFolders(stored)) {
        for (auto it = m_refused.begin(); it != m_refused.end();) {
            // Only folders not yet stored lose their OtherFolder refusal here; for stored ones it
            // stays.
            if (it->second.advice == Advice::OtherFolder &&
                std::find(stored.begin(), stored.end(), it->first) == stored.end())
                it = m_refused.erase(it);
            else
                ++it;
        }
        checkMarkedPlaces(stored);
    }
    tell(before);
}

} // namespace Sync
} // namespace Orvane
