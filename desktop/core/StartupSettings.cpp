/*
 * Prepares the paths and settings the program starts with. The steps build on one another: default
 * paths come from the home folder, the settings file found there is read or recreated into a row,
 * and the row's values then override paths and settings. Fields missing from the row leave the
 * caller's values alone, so paths and settings must hold their defaults before takeStartupSettings
 * runs.
 */
#include "StartupSettings.h"

#include "CVConnectorDefaultCfg.h"
#include "DefaultCfgCompletion.h"
#include "DesktopLogs.h"
#include "FSAppRunner.h"
#include "FSUtil.h"
#include "RecordFile.h"
#include "SettingsFileAside.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>

namespace {

using Orvane::Sync::desktopLog;

// lstat does not follow links, so a dangling symbolic link counts as something present. Any lstat
// failure counts as nothing there.
bool somethingAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string withSeparator(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/')
        return folder;
    return folder + "/";
}

// A location from the row: its text when neither empty nor "DEFAULT".
bool takeLocation(Orvane::Data::VariantRow& row, const char* key, std::string& out) {
    // On false, out is left untouched, so callers must use it only after true.
    if (!row.hasField(key))
        return false;
    const std::string value = row[key].getString();
    if (value.empty() || value == LOCATION_DEFAULT_VALUE)
        return false;
    out = value;
    return true;
}

} // namespace

StartupPaths defaultStartupPaths(const std::string& home, const Branding& branding) {
    // With home "/home/u", the data directory is "/home/u/", the branding's storeData and
    // "/client"; the web edit and staging folders lie inside it.
    const std::string base = withSeparator(home);
    StartupPaths p;
    p.settingsFile = base + Orvane::Sync::CLIENT_CONFIG_FILE;
    p.dataDirectory = base + branding.storeData + "/" + "client";
    p.syncFolder = base + branding.userData;
    p.webEditFolder = p.dataDirectory + "/" + "webedit";
    p.stagingFolder = p.dataDirectory + "/" + "temp";
    return p;
}

void prepareSettingsFile(const std::string& path, Orvane::Data::VariantRow& row) {
    // This overload only supplies the defaults; reading, repair and writing happen in the one
    // below.
    Cirvault::CVDefaultCfg cfg;
    prepareSettingsFile(path, row, AdminDefaults(cfg));
}

void prepareSettingsFile(const std::string& path, Orvane::Data::VariantRow& row, const AdminDefaults& defaults) {
    try {
        bool writable = true;
        if (!row.read(path)) {
            // Clearing drops whatever a failed read may have left in the row, so the defaults
            // start from nothing.
            row.clear();
            // When nothing exists at the path there is nothing to rescue, and a new file is
            // written below.
            if (somethingAt(path)) {
                std::string copy;
                switch (Orvane::Sync::setAsideUnreadableSettingsFile(path, copy)) {
                case Orvane::Sync::SettingsFileAsideResult::Moved:
                    desktopLog().warning("Cannot read the settings file " + path + "; it was moved to " + copy);
                    break;
                case Orvane::Sync::SettingsFileAsideResult::LeftInPlace:
                    // Neither read nor replaced: the program runs on the
                    // defaults.
                    desktopLog().warning("Cannot read the settings file " + path + ": it is " +
                                         Orvane::Data::nonRegularFileKind(path) +
                                         ", not a regular file; it is left as it is and default settings are used");
                    // Keeps the write below from being tried on something that is not a regular
                    // file.
                    writable = false;
                    break;
                case Orvane::Sync::SettingsFileAsideResult::Failed:
                    // Throwing here stops before the write, which could otherwise destroy the
                    // settings that could not be read.
                    throw std::runtime_error("cannot read " + path + " and cannot move it to " + copy + ": " +
                                             std::strerror(errno));
                }
            }
        }
        // Runs after a successful read as well, and the row is then written back, so a readable
        // file is also rewritten at each call.
        initDefaultCfg(row, defaults);
        if (writable && !row.write(path))
            throw std::runtime_error("cannot write " + path);
    } catch (const std::exception& e) {
        // Logged here and rethrown, so the caller still has to handle it. The row may already be
        // cleared or changed by then.
        desktopLog().error(std::string("Settings file not prepared: ") + e.what());
        throw;
    } catch (...) {
        desktopLog().error("Settings file not prepared: unknown failure with " + path);
        throw;
    }
}

void takeStartupSettings(Orvane::Data::VariantRow& row, StartupPaths& paths, StartupSettings& settings) {
    std::string location;
    // The two subfolders were derived from the old data directory and must move with it:
    // "/srv/data" gives "/srv/data/webedit" and "/srv/data/temp".
    if (takeLocation(row, "syncclientlocation", location)) {
        paths.dataDirectory = location;
        paths.webEditFolder = location + "/" + "webedit";
        paths.stagingFolder = location + "/" + "temp";
    }
    if (takeLocation(row, "syncfolderlocation", location))
        paths.syncFolder = Orvane::Sync::FSUtilRemoveDoubleSlash(location);

    // Each entry pairs a field name with the member it fills, so a new text setting needs just one
    // more line. Unlike the locations above, an empty value is taken over too.
    const struct {
        const char* key;
        std::string StartupSettings::*member;
    } texts[] = {{"loglevel", &StartupSettings::logLevel},
                 {"ssllevel", &StartupSettings::sslLevel},
                 {"sslverify", &StartupSettings::sslVerify},
                 {"language", &StartupSettings::language}};
    for (const auto& t : texts) {
        if (row.hasField(t.key))
            settings.*(t.member) = row[t.key].getString();
    }
    const struct {
        const char* key;
        bool StartupSettings::*member;
    } flags[] = {{"checkupdates", &StartupSettings::checkUpdates},
                 {"usewhiteprogressicon", &StartupSettings::useWhiteProgressIcon},
                 {"showallerrornotifications", &StartupSettings::showAllErrorNotifications}};
    for (const auto& f : flags) {
        // A flag missing from the row keeps the value settings came in with, rather than becoming
        // false.
        if (row.hasField(f.key))
            settings.*(f.member) = row[f.key].getBool();
    }
}
