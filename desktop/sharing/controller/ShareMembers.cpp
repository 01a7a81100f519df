/*
 * Turns member and group records into what the share tables and the group choice display. columns
 * is the one source of order and record keys, and rowTexts walks it, so headings and cells cannot
 * drift apart. Missing keys become the text "null" instead of an error.
 */
#include "ShareMembers.h"

namespace ShareMembers {

std::vector<Column> columns(Table table, bool isFolder) {
    const bool users = table == Table::Users;
    Column name{users ? "Guest" : "Group", users ? "name" : "groupname", isFolder ? 160 : 175};
    if (isFolder)
        return {name,
                {"View", "read", 60},
                {"Download", "download", 70},
                {"Upload", "write", 62},
                {"Share", "share", 62},
                {"Sync", "sync", 60}};
    return {name, {"View", "read", 100}, {"Download", "download", 100}, {"Share", "share", 100}};
}

std::string permissionCell(const std::string& value) { return value == "true" ? "Yes" : "No"; }

std::string valueOr(const RecordMap::Map& record, const std::string& key) {
    const auto found = record.find(key);
    return found == record.end() ? "null" : found->second;
}

std::vector<std::string> rowTexts(Table table, bool isFolder, const RecordMap::Map& record) {
    std::vector<std::string> texts;
    const std::vector<Column> set = columns(table, isFolder);
    for (std::size_t i = 0; i < set.size(); ++i) {
        // The name column shows the raw value, so a missing name appears as "null"; in the
        // permission columns the same "null" becomes "No".
        const std::string value = valueOr(record, set[i].key);
        texts.push_back(i == 0 ? value : permissionCell(value));
    }
    return texts;
}

std::vector<GroupChoice> groupChoices(const RecordList& groups) {
    std::vector<GroupChoice> choices;
    for (const RecordPtr& group : groups) {
        if (!group)
            continue;
        // The id and the name are both read from this one copy of the record.
        const RecordMap::Map record = group->snapshot();
        const auto id = record.find("groupid");
        if (id == record.end())
            continue;
        choices.push_back({id->second, valueOr(record, "groupname")});
    }
    return choices;
}

} // namespace ShareMembers
