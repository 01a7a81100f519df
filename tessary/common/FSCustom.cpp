// The front end's Custom globals, empty until the program sets them before
// it constructs the engine.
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
