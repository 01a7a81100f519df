// Branding of the desktop program: the product name, the data folder name,
// the user (sync) folder name and the update-manifest address. The built-in
// values can be replaced by "custom.xml" beside the program.
#pragma once

#include <string>

namespace Orvane {
namespace Sync {
namespace Custom {

// Set by the front end before it constructs the engine; the engine reads the
// first three for names and folders.
extern std::string gProductName;
extern std::string gStoreData;
extern std::string gUserData;
extern std::string gUpdateURL;

} // namespace Custom
} // namespace Sync
} // namespace Orvane

struct Branding {
    std::string productName;
    std::string storeData;
    std::string userData;
    std::string updateURL;
};

// The file beside the program that can replace the built-in branding.
const std::string BRANDING_FILE = "custom.xml";

// The built-in branding.
Branding builtInBranding();

// Replaces each of "productname", "storedata", "userdata", "updateurl" that
// the variant-row file at path holds (as a string, even when empty). A
// missing or unreadable file changes nothing; false then.
bool applyBrandingFile(const std::string& path, Branding& branding);

// Makes the branding the process-wide Custom strings.
void installBranding(const Branding& branding);
