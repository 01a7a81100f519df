/*
 * Compares whole path components by ending the folder path with "/" before testing it as a prefix
 * of the target.
 */
#include "BrowserPathMatch.h"

namespace Orvane {
namespace Sync {

bool browserPathLeadsTo(const std::string& folderPath, const std::string& target) {
    if (folderPath.empty())
        return false;
    if (target == folderPath)
        return true;
    const std::string prefix = folderPath.back() == '/' ? folderPath : folderPath + "/";
    return target.compare(0, prefix.size(), prefix) == 0;
}

} // namespace Sync
} // namespace Orvane
