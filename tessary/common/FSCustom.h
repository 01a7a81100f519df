// Process-wide texts that each front end defines and sets before it
// constructs the engine: the product word of user-facing lines, the default
// data folder's name, the default sync folder's name and the address of the
// update manifest.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {
namespace Custom {

extern std::string gProductName;
extern std::string gStoreData;
extern std::string gUserData;
extern std::string gUpdateURL;

} // namespace Custom
} // namespace Sync
} // namespace Orvane
