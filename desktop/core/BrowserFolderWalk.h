// The walk of a local folder that decides what a folder upload of the file
// browser sends: every file and folder below the chosen folder except cache
// folders, conflict copies, "~" files, names with reserved characters,
// hidden items, links and ".php" files. Runs on a transfer job's thread.
#pragma once

#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

// One item the walk found.
struct fileEntry {
    std::string path;   // the listed folder + "/" + name
    std::string name;   // as the directory listing gives it (not normalised)
    int kind = 0;       // 1 file, 0 folder
    std::string parent; // the folder holding the item, no trailing "/"
};

// Whether the walk drops a child of that name and kind (the name rules first,
// then hidden, link and ".php" file). isLink: the child is a symbolic link.
bool walkSkipsChild(const std::string& name, bool isFolder, bool isLink);

// Appends every item below root that passes the skip rules; root itself is no
// entry. Iterative: a folder's children come together in directory order,
// then the walk descends into the last subfolder put on the stack first, so
// every folder comes before what it holds. A folder that cannot be listed is
// logged ("BROWSER") and left out with everything below it.
void loadChangedList(const std::string& root, std::vector<fileEntry>& entries);

} // namespace Sync
} // namespace Orvane
