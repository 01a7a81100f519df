#include "PlacedFileCheck.h"

#include "UtilPath.h"

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

PlacedCheck checkPlacedFile(const std::string& path, const FSFileState* staged, const std::string& sum,
                            FSFileState& placed) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return PlacedCheck::UNREADABLE;
    // Something else put at the place (a link, a folder) is no download.
    if (!S_ISREG(st.st_mode))
        return PlacedCheck::CHANGED;
    placed = fileStateOfStat(st);
    if (staged && (placed.inode != staged->inode || placed.size != staged->size || placed.modified != staged->modified))
        return PlacedCheck::CHANGED;
    if (sum.empty())
        return PlacedCheck::AS_STAGED;
    std::string now;
    if (!Util::getFileContentSum(path, now, 0, placed.size, nullptr) || !Util::sameContentSum(sum, now))
        return PlacedCheck::CHANGED;
    // A write during the read would leave another state: the bytes read
    // are then not known to be the file's.
    FSFileState after;
    if (!fileStateOf(path, after) || !sameFileState(after, placed))
        return PlacedCheck::CHANGED;
    return PlacedCheck::AS_STAGED;
}

} // namespace Sync
} // namespace Orvane
