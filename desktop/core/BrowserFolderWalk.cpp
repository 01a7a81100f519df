/*
 * Collects the items of a folder upload by a depth-first walk that keeps its own stack of folders
 * instead of recursing. loadChangedList lists one folder, puts each name through nameRefused and
 * walkSkipsChild, appends what passes to the caller's list and pushes the folders among it for
 * later. An exception in one folder or item is logged and the walk goes on with the rest.
 */
#include "BrowserFolderWalk.h"

#include "DesktopLogs.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

namespace {

// Rules that look at the name only.
bool nameRefused(const std::string& name) {
    // Found anywhere in the name, not only at its start or end.
    if (name.find(".orvanecache") != std::string::npos)
        return true;
    if (name.find("Conflict_") != std::string::npos)
        return true;
    if (!name.empty() && name[0] == '~')
        return true;
    return name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos;
}

std::string parentOf(const std::string& path) {
    const std::string::size_type cut = path.find_last_of("/\\");
    if (cut == std::string::npos)
        return std::string();
    // The slash is kept at first so that the root survives: "/a/b" gives "/a/" and then "/a",
    // while "/a" gives "/", too short to be trimmed.
    std::string parent = path.substr(0, cut + 1);
    if (parent.size() >= 2 && (parent.back() == '/' || parent.back() == '\\'))
        parent.pop_back();
    return parent;
}

} // namespace

bool walkSkipsChild(const std::string& name, bool isFolder, bool isLink) {
    if (nameRefused(name))
        return true;
    if (!name.empty() && name[0] == '.')
        return true;
    if (isLink)
        return true;
    if (!isFolder) {
        // Only the last ending counts, in any case: "x.PHP" is dropped, "x.php.txt" is kept, and
        // so is a folder named "x.php".
        const std::string::size_type dot = name.rfind('.');
        if (dot != std::string::npos && Poco::toLower(name.substr(dot + 1)) == "php")
            return true;
    }
    return false;
}

void loadChangedList(const std::string& root, std::vector<fileEntry>& entries) {
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string folder = stack.back();
        stack.pop_back();
        // Names are gathered before any is processed, so a listing that fails halfway adds none of
        // the folder's children.
        std::vector<std::string> names;
        try {
            if (!Poco::File(folder).isDirectory())
                throw Poco::FileNotFoundException(folder);
            for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
                names.push_back(it.name());
        } catch (...) {
            browserLog().error("BROWSER: Error listing children for Path : " + folder);
            continue;
        }
        for (const std::string& name : names) {
            try {
                const std::string full = folder + "/" + name;
                if (nameRefused(name))
                    continue;
                struct stat link {};
                // lstat describes a link itself and not its target, so a link to a folder is never
                // taken for a folder and cannot lead the walk in a circle. An item that can't be
                // examined, such as one deleted since the listing, is left out without a log line.
                if (::lstat(full.c_str(), &link) != 0)
                    continue;
                const bool isLink = S_ISLNK(link.st_mode);
                const bool isFolder = S_ISDIR(link.st_mode);
                if (walkSkipsChild(name, isFolder, isLink))
                    continue;
                fileEntry entry;
                entry.path = full;
                entry.name = name;
                entry.kind = isFolder ? 0 : 1;
                entry.parent = parentOf(full);
                browserLog().trace("BROWSER: Adding New Entry to Upload List : " + full);
                entries.push_back(entry);
                if (isFolder)
                    stack.push_back(full);
            } catch (...) {
                browserLog().error("BROWSER: Exception processing : " + root);
            }
        }
    }
}

} // namespace Sync
} // namespace Orvane
