// The permissions of one share member while an editor window changes them:
// the editor's own copy of the member's access record, which boxes are
// ticked, and the rules between the boxes. The window shows the boxes and
// the messages; every decision is made here, without a display.
//
// Rules: Share (and Sync, on a folder) may be ticked only while Download
// (and Upload, on a folder) are ticked; Download (and Upload) cannot be
// unticked while Share (or Sync) is ticked. View cannot be changed here:
// a click on it only explains how to remove the member and the box is
// ticked again. A refused click is undone and changes nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

class PermissionEdit {
public:
    using Record = std::map<std::string, std::string>;

    struct Box {
        std::string label; // shown as it stands, and how clicks are told apart
        std::string key;   // record key
        bool ticked;
    };

    // What a click on a box comes to.
    struct Verdict {
        bool accepted = false; // the new state is kept and written into the record
        bool tickAfter = false; // the state the box must show afterwards
        std::string message;   // shown when not empty
        bool warning = false;  // the message carries the warning icon (else information)
    };

    static const std::string VIEW_MESSAGE;
    static const std::string FOLDER_TICK_MESSAGE;
    static const std::string FILE_TICK_MESSAGE;
    static const std::string FOLDER_UNTICK_MESSAGE;
    static const std::string FILE_UNTICK_MESSAGE;

    // The boxes in display order, each ticked only when its key's value is
    // exactly "true": View, Download, Upload, Share, Sync on a folder share;
    // View, Download, Share on a file share. Loading applies no rule.
    PermissionEdit(const Record& record, bool isFolder);

    const std::vector<Box>& boxes() const { return m_boxes; }
    bool isFolder() const { return m_isFolder; }
    bool ticked(const std::string& label) const;
    const Record& record() const { return m_record; }

    // The user clicked the box with this label, which now shows nowTicked.
    // An accepted click writes "true" or "false" into the record, but only
    // for a key the record already holds. A label that is not a box gives
    // a verdict that keeps the box as it is and says nothing.
    Verdict click(const std::string& label, bool nowTicked);

    // The value sent for a key: the record's, "null" when it lacks the key.
    std::string value(const std::string& key) const;

private:
    Box* find(const std::string& label);

    Record m_record;
    bool m_isFolder;
    std::vector<Box> m_boxes;
};
