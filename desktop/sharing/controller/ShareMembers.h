// What the users and groups tables of the advanced share window show: the
// column set of a folder or a file share and the texts of a member's row.
// No display needed; the window only copies these into its list controls.
#pragma once

#include "RecordList.h"

#include <string>
#include <vector>

namespace ShareMembers {

enum class Table { Users, Groups };

struct Column {
    std::string heading; // shown through the toolkit's translation lookup
    std::string key;     // record key of the cells
    int width;           // pixels
};

// The columns in display order: name, View, Download, Upload, Share, Sync
// for a folder share (widths 160, 60, 70, 62, 62, 60); name, View, Download,
// Share for a file share (175, 100, 100, 100). The name column is "Guest"
// from "name" for users and "Group" from "groupname" for groups.
std::vector<Column> columns(Table table, bool isFolder);

// A permission cell: "Yes" only when the value is exactly "true".
std::string permissionCell(const std::string& value);

// The value of key, "null" when the record lacks it.
std::string valueOr(const RecordMap::Map& record, const std::string& key);

// The cell texts of one row, one per column.
std::vector<std::string> rowTexts(Table table, bool isFolder, const RecordMap::Map& record);

// A group the server knows, as offered in the "Add Group" choice.
struct GroupChoice {
    std::string id;
    std::string name;
};

// The groups that can be offered, in list order: records without
// "groupid" are left out (nothing could be sent for them); a missing
// "groupname" shows "null".
std::vector<GroupChoice> groupChoices(const RecordList& groups);

} // namespace ShareMembers
