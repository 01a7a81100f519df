/*
 * Decides what a click on a permission box comes to and keeps two states in step: the ticks in
 * m_boxes and the copied record. The constructor derives the ticks from the record. A click is
 * tested against the ticks as they were before it, and both states are written only once it is
 * accepted. The caller must then put tickAfter on the box, because the display has already changed
 * when click is called.
 */
#include "PermissionEdit.h"

const std::string PermissionEdit::VIEW_MESSAGE =
    "Revoking \"View\" rights is eqivalent to removing the user itself. To remove a user please select Remove User "
    "button in the main window.  ";
const std::string PermissionEdit::FOLDER_TICK_MESSAGE =
    "Please allow upload and download access before allowing share or sync access";
const std::string PermissionEdit::FILE_TICK_MESSAGE = "Please allow download access before allowing share access";
const std::string PermissionEdit::FOLDER_UNTICK_MESSAGE =
    "Download and Upload access cannot be removed when share or sync access is allowed.";
const std::string PermissionEdit::FILE_UNTICK_MESSAGE =
    "Download access cannot be removed when share access is allowed.";

PermissionEdit::PermissionEdit(const Record& record, bool isFolder) : m_record(record), m_isFolder(isFolder) {
    std::vector<std::pair<std::string, std::string>> set = {{"View", "read"}, {"Download", "download"}};
    if (isFolder) {
        set.emplace_back("Upload", "write");
        set.emplace_back("Share", "share");
        set.emplace_back("Sync", "sync");
    } else {
        set.emplace_back("Share", "share");
    }
    // A key the record lacks reads as "null" and so starts unticked.
    for (const auto& entry : set)
        m_boxes.push_back({entry.first, entry.second, value(entry.second) == "true"});
}

PermissionEdit::Box* PermissionEdit::find(const std::string& label) {
    for (Box& box : m_boxes) {
        if (box.label == label)
            return &box;
    }
    return nullptr;
}

bool PermissionEdit::ticked(const std::string& label) const {
    for (const Box& box : m_boxes) {
        if (box.label == label)
            return box.ticked;
    }
    return false;
}

std::string PermissionEdit::value(const std::string& key) const {
    const auto found = m_record.find(key);
    return found == m_record.end() ? "null" : found->second;
}

PermissionEdit::Verdict PermissionEdit::click(const std::string& label, bool nowTicked) {
    Verdict verdict;
    Box* box = find(label);
    if (!box) {
        verdict.tickAfter = nowTicked;
        return verdict;
    }
    if (label == "View") {
        verdict.tickAfter = true;
        verdict.message = VIEW_MESSAGE;
        verdict.warning = true;
        return verdict;
    }
    bool refused = false;
    if (label == "Share" || label == "Sync") {
        if (nowTicked) {
            // Upload counts only on a folder: there Download alone is not enough, on a file it is.
            const bool ready = ticked("Download") && (!m_isFolder || ticked("Upload"));
            if (!ready) {
                refused = true;
                verdict.message = m_isFolder ? FOLDER_TICK_MESSAGE : FILE_TICK_MESSAGE;
            }
        }
    } else if (!nowTicked) {
        // Download or Upload.
        const bool dependent = ticked("Share") || (m_isFolder && ticked("Sync"));
        // Without this test Download could go while Share still rests on it.
        if (dependent) {
            refused = true;
            verdict.message = m_isFolder ? FOLDER_UNTICK_MESSAGE : FILE_UNTICK_MESSAGE;
        }
    }
    if (refused) {
        // The display already shows nowTicked, so its opposite restores the box.
        verdict.tickAfter = !nowTicked;
        return verdict;
    }
    verdict.accepted = true;
    verdict.tickAfter = nowTicked;
    box->ticked = nowTicked;
    // A missing key is not added, so value keeps giving "null" for it even after its box was
    // ticked.
    const auto field = m_record.find(box->key);
    if (field != m_record.end())
        field->second = nowTicked ? "true" : "false";
    return verdict;
}
