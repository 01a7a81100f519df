// What the desktop program reads before it starts the engine: the paths it
// works with and the settings of the per-user settings file
// "syncclientconfig.xml", completed with the administrator's defaults.
#pragma once

#include "Branding.h"
#include "Variant.h"

#include <string>

// The value of the two location keys that means "the built-in place".
const std::string LOCATION_DEFAULT_VALUE = "DEFAULT";

struct StartupPaths {
    std::string settingsFile;  // home + "syncclientconfig.xml"
    std::string dataDirectory; // home + storeData + "/client", or syncclientlocation
    std::string syncFolder;    // home + userData, or syncfolderlocation
    std::string webEditFolder; // data directory + "/webedit"
    std::string stagingFolder; // data directory + "/temp"
};

struct StartupSettings {
    std::string logLevel = "trace";
    std::string sslLevel = "CLIENT_USE";
    std::string sslVerify = "VERIFY_STRICT";
    std::string language; // empty means "english"
    bool checkUpdates = true;
    bool useWhiteProgressIcon = false;
    bool showAllErrorNotifications = false;
};

// The built-in paths under the home folder (given with or without a
// trailing "/").
StartupPaths defaultStartupPaths(const std::string& home, const Branding& branding);

// Reads the settings file into row, completes it with the administrator's
// defaults and writes it back (mode 0600, replaced as a whole). A file that
// is there but cannot be read as a settings row is first moved to a copy of
// its own name, path + ".bad" or the next free ".bad.N" (logged), so that its
// content stays available. Something there that is not a regular file (a
// pipe, socket, device or folder) is not read: it is left where it is and
// not written, and row holds the defaults alone. Throws on any failure: the
// file cannot be set aside or written, or a default does not convert (the
// exception names the key); the failure is logged.
void prepareSettingsFile(const std::string& path, Orvane::Data::VariantRow& row);
// The same with the given administrator defaults.
class AdminDefaults;
void prepareSettingsFile(const std::string& path, Orvane::Data::VariantRow& row, const AdminDefaults& defaults);

// Takes the start-up settings and the two locations from a completed row:
// a location that is neither empty nor "DEFAULT" replaces the built-in one
// (the sync folder with doubled "/" collapsed), and the folders below the
// data directory follow it. Throws when a key holds a value of another type.
void takeStartupSettings(Orvane::Data::VariantRow& row, StartupPaths& paths, StartupSettings& settings);
