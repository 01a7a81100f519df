/*
 * Works out the properties window's texts, picture and file name from plain strings. The functions
 * keep no state apart from a constant icon table. The server-path functions cut at the last "/" or
 * "\" through one helper, whereas the name for a downloaded version is cut at "/" only and then
 * checked before use.
 */
#include "ItemPropertiesRules.h"

#include "BrowserRows.h"

#include <vector>

namespace Orvane {
namespace Sync {

namespace {

struct IconGroup {
    std::vector<std::string> extensions;
    const char* icon;
};

// Built on the first call and returned by reference, so lookups copy nothing. Extensions stand
// without a dot and in lower case; as the comparison is exact, "PDF" gets the generic picture.
const std::vector<IconGroup>& iconGroups() {
    static const std::vector<IconGroup> groups = {
        {{"mp3", "wav", "wma", "m4a", "ogg", "flac", "aac", "m4b"}, "./music.png"},
        {{"avi", "mpg", "mpeg", "mp4", "mov", "wmv", "webm", "mkv", "m4v", "vob", "xvid", "flv", "3gp", "swf",
          "divx"},
         "./video.png"},
        {{"bmp", "dib", "jpg", "jpeg", "jpe", "jfif", "gif", "tif", "tiff", "png"}, "./image.png"},
        {{"doc", "docx"}, "./doc.png"},
        {{"pdf"}, "./pdf.png"},
        {{"xls", "xlsx", "csv"}, "./xls.png"},
        {{"ppt"}, "./ppt.png"},
    };
    return groups;
}

std::size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Empty parts are kept: "a--b" split at "-" gives "a", "" and "b". An empty text gives one empty
// part, so the result always has a first element.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// "." and ".." name folders rather than a file, a "/" would lead into another folder, and a NUL
// would cut the name short in C interfaces.
bool usableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string::npos &&
           name.find('/') == std::string::npos;
}

} // namespace

// The type matters only when the extension is empty, so a folder named with an extension gets the
// picture of that extension.
std::string propertiesIconForExtension(const std::string& ext, const std::string& type) {
    if (ext.empty())
        return type == "dir" ? "./folder.png" : std::string();
    for (const IconGroup& group : iconGroups()) {
        for (const std::string& e : group.extensions) {
            if (e == ext)
                return group.icon;
        }
    }
    return "./generic.png";
}

// "/a/b.txt" gives "/a", while "/a" gives an empty string, as its only separator is the first
// character.
std::string itemFolderPath(const std::string& serverPath) {
    const std::size_t at = lastSeparator(serverPath);
    return at == std::string::npos ? serverPath : serverPath.substr(0, at);
}

// "/a/b.txt" gives "b.txt"; a path that ends in a separator gives an empty name.
std::string itemName(const std::string& serverPath) {
    const std::size_t at = lastSeparator(serverPath);
    return at == std::string::npos ? serverPath : serverPath.substr(at + 1);
}

// "/a/b" gives "/a". On false, parent is left untouched, so callers must look at the result first.
bool parentListingFolder(const std::string& serverPath, std::string& parent) {
    const std::size_t at = lastSeparator(serverPath);
    if (at == std::string::npos || at == 0)
        return false;
    parent = serverPath.substr(0, at);
    return true;
}

std::string versionHistoryLine(const std::string& createdBy, const std::string& createdOn,
                               const std::string& profile) {
    std::string line = createdBy == profile ? "You " : createdBy + " ";
    line += "created this version at ";
    // Replaces the whole line, including the "You " that an empty name matching an empty profile
    // would have produced.
    if (createdBy.empty())
        line = "at ";
    const std::vector<std::string> parts = split(createdOn, ' ');
    // The time is added only when one space splits the text in two: "2020-01-31 10:15" by "jo"
    // ends as "jo created this version at 10:15 on 01 31 2020".
    if (parts.size() != 2)
        return line;
    line += parts[1];
    // The date goes after the time only when it reads year-month-day.
    const std::vector<std::string> date = split(parts[0], '-');
    if (date.size() == 3)
        line += " on " + date[1] + " " + date[2] + " " + date[0];
    return line;
}

// "v1/a.doc" gives "a.doc"; "v1/" leaves nothing after the slash and falls back to the item's
// name. Callers must handle an empty result.
std::string versionLocalName(const std::string& versionFileName, const std::string& itemName) {
    const std::size_t slash = versionFileName.find_last_of('/');
    const std::string last = slash == std::string::npos ? versionFileName : versionFileName.substr(slash + 1);
    if (usableName(last))
        return last;
    return usableName(itemName) ? itemName : std::string();
}

// The result is for display only, as escaping may make it differ from the real path.
std::string propertiesShownName(const std::string& serverPath, const std::string& name, bool folder) {
    return browserShownName(folder ? serverPath : name);
}

} // namespace Sync
} // namespace Orvane
