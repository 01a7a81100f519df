// Whether a folder of the browser's tree lies on the way to a target path.
// Needs no display.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {

// True when target is the folder itself or lies below it: equal to
// folderPath, or beginning with folderPath and "/" ("/alice/Docs" leads to
// "/alice/Docs/x" and "/alice/Docs/", not to "/alice/Docs2/x"). A folder path that ends with
// "/" (the root "/") leads to every target below it. An empty folder path
// leads nowhere.
bool browserPathLeadsTo(const std::string& folderPath, const std::string& target);

} // namespace Sync
} // namespace Orvane
