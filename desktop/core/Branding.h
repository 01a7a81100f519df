// Branding of the desktop program: the product name, the data folder name,
// the user (sync) folder name and the update-manifest address. The built-in
// values can be replaced by "custom.xml" beside the program.
#pragma once

#include <string>

// The four texts live in the engine (Orvane::Sync::Custom); the desktop
// sets them from its branding before it constructs the engine.
#include "FSCustom.h"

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
