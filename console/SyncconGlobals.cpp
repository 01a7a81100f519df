// The front end's Custom globals; startConsole sets them before it reads
// anything.
#include "FSCustom.h"

namespace Orvane {
namespace Sync {
namespace Custom {

std::string gProductName;
std::string gStoreData;
std::string gUserData;
std::string gUpdateURL;

} // namespace Custom
} // namespace Sync
} // namespace Orvane
