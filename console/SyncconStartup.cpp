// synccon's start-up, step by step. Every message is one line on standard
// output; every failure prints one line and answers 1.
#include "SyncconStartup.h"

#include "CVConnector.h"
#include "CVConnectorNetwork.h"
#include "CVDefs.h"
#include "DataFolderLock.h"
#include "FSCustom.h"
#include "SettingsFileAside.h"
#include "SyncconConfig.h"
#include "SyncconSignIn.h"
#include "UtilPath.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <sys/stat.h>

using Orvane::Data::VariantRow;
using Orvane::Sync::FSAppRunner;

namespace synccon {

namespace {

const std::string BANNER = "Tessary Client v";
const std::string DEFAULT_LOCATION = "DEFAULT";
const std::string DATA_LOCATION_ENTRY = "syncclientlocation";
const std::string SYNC_LOCATION_ENTRY = "syncfolderlocation";
const std::string LOG_LEVEL_ENTRY = "loglevel";
const std::string SSL_LEVEL_ENTRY = "ssllevel";
const std::string README_SECTION = "\"Trying synccon\" in README.md";

// The values the engine is started with.
struct StartValues {
    std::string dataDirectory;
    std::string syncFolder;
    std::string logLevel = "trace";
    std::string sslLevel = "CLIENT_USE";
    // Entries of synccon's own settings that could not be used, read before
    // the log is open: written to the log once the engine has opened it.
    std::vector<std::string> unusableEntries;
};

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and any missing parents, each private to the user.
bool makePrivateFolders(const std::string& path) {
    if (path.empty())
        return false;
    for (std::string::size_type at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && !isDirectory(part) && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            break;
    }
    return isDirectory(path);
}

// Writes the record to path; false when it could not be written.
bool writeRecord(const VariantRow& row, const std::string& path) {
    try {
        return row.write(path);
    } catch (const std::exception&) {
        return false;
    }
}

// A level entry of the settings file: a string replaces the default; one of
// another type is named in a warning line (kept for the log in unusable)
// and the default stays.
void takeLevelEntry(const VariantRow& row, const std::string& name, std::string& value,
                    std::vector<std::string>& unusable, std::ostream& out) {
    const Orvane::Data::VariantField* field = row.find(name);
    if (field == nullptr)
        return;
    if (!field->isEmpty() && field->getType() == Orvane::Data::VT_STRING) {
        value = field->getString();
        return;
    }
    const std::string stored = field->isEmpty() ? std::string("empty") : Orvane::Sync::settingTypeWord(field->getType());
    const std::string text = Orvane::Sync::unreadableSettingText(name, Orvane::Sync::settingFieldText(*field),
                                                                 "stored as " + stored + " where string is expected",
                                                                 value);
    printLine(out, "Warning: " + text + ".");
    unusable.push_back(text);
}

// Reads the per-user settings file, adds the two location entries when
// they are missing and takes the start-up values from it. A file that
// exists but cannot be read is kept beside the new one under a name of its
// own (".bad", or the next free ".bad.N": an earlier copy is never
// replaced), and one warning line names it: the settings it held are no
// longer in force. One that cannot be moved aside, or that is not a regular
// file (a pipe, never opened for reading), is left as it is, never
// overwritten, and the defaults are used. False, with the line to print, for
// a location entry of the wrong type.
bool readClientConfig(StartValues& values, std::string& failureLine, std::ostream& out) {
    const std::string path = FSAppRunner::getConfigFilePath();
    VariantRow row;
    bool writable = true;
    if (!row.read(path)) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            const std::string problem = recordFileProblem(path);
            const std::string why = " could not be read" + (problem.empty() ? std::string() : " (" + problem + ")");
            std::string kept;
            switch (Orvane::Sync::setAsideUnreadableSettingsFile(path, kept)) {
            case Orvane::Sync::SettingsFileAsideResult::Moved:
                printLine(out, "Warning: " + path + why + "; it is kept as " + kept +
                                   " and a new one with default settings is used: settings it held (such as "
                                   "skipdeleteapproval) are not in force until they are written into the new one.");
                break;
            case Orvane::Sync::SettingsFileAsideResult::LeftInPlace:
                printLine(out,
                          "Warning: " + path + why + "; it is left as it is and synccon runs on default settings.");
                writable = false;
                break;
            case Orvane::Sync::SettingsFileAsideResult::Failed:
                printLine(out, "Warning: " + path + why + " nor be moved to " + kept + " (" + std::strerror(errno) +
                                   "); it is left as it is and synccon runs on default settings.");
                writable = false;
                break;
            }
        }
        row.clear();
        row[DATA_LOCATION_ENTRY] = DEFAULT_LOCATION;
        if (writable)
            writeRecord(row, path);
    }
    for (const std::string& entry : {DATA_LOCATION_ENTRY, SYNC_LOCATION_ENTRY}) {
        if (!row.hasField(entry)) {
            row[entry] = DEFAULT_LOCATION;
            if (writable)
                writeRecord(row, path);
        }
    }
    failureLine = checkClientConfigTypes(row);
    if (!failureLine.empty())
        return false;

    std::string value;
    if (stringEntry(row, DATA_LOCATION_ENTRY, value) && !value.empty() && value != DEFAULT_LOCATION)
        values.dataDirectory = value;
    if (stringEntry(row, SYNC_LOCATION_ENTRY, value) && !value.empty() && value != DEFAULT_LOCATION)
        values.syncFolder = value;
    takeLevelEntry(row, LOG_LEVEL_ENTRY, values.logLevel, values.unusableEntries, out);
    takeLevelEntry(row, SSL_LEVEL_ENTRY, values.sslLevel, values.unusableEntries, out);
    return true;
}

bool isHttps(const std::string& url) {
    try {
        return Poco::URI(url).getScheme() == "https";
    } catch (const Poco::Exception&) {
        return false;
    }
}

// The console's file holds a password: others should not read it.
void warnWhenReadableByOthers(const std::string& path, std::ostream& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        printLine(out, "Warning: " + path + " holds a password and can be read by other users; "
                       "make it private with: chmod 600 " + path);
}

} // namespace

void setConsoleGlobals() {
    Orvane::Sync::Custom::gProductName = "Cirvault";
    Orvane::Sync::Custom::gStoreData = "CirvaultSyncData";
    Orvane::Sync::Custom::gUserData = "Cirvault";
    // The console never checks for updates.
    Orvane::Sync::Custom::gUpdateURL = "";
}

int startConsole(std::ostream& out, std::unique_ptr<FSAppRunner>& engine, SyncNotices* notices) {
    printLine(out, BANNER + Orvane::Sync::SYNC_BUILD_VERSION);
    std::string programFolder = Orvane::Util::setWorkingDirectoryToExePath();
    while (programFolder.size() > 1 && programFolder.back() == '/')
        programFolder.pop_back();
    setConsoleGlobals();

    const std::string configPath = programFolder + "/" + CONSOLE_CONFIG_FILE;
    VariantRow config;
    if (!config.read(CONSOLE_CONFIG_FILE)) {
        const std::string problem = recordFileProblem(CONSOLE_CONFIG_FILE);
        if (problem.empty())
            printLine(out, "Error: Failed to read " + CONSOLE_CONFIG_FILE + " (expected at " + configPath +
                               "; a first run needs the entries url, account and password: see " + README_SECTION +
                               ")");
        else
            printLine(out, "Error: Failed to read " + CONSOLE_CONFIG_FILE + " (" + configPath + "): " + problem +
                               "; see " + README_SECTION + " for its form");
        return 1;
    }
    std::string line = checkConsoleConfigTypes(config);
    if (!line.empty()) {
        printLine(out, line);
        return 1;
    }
    warnWhenReadableByOthers(configPath, out);

    const std::string home = Orvane::Util::getUserHomePath();
    StartValues values;
    values.dataDirectory = home + "/" + Orvane::Sync::Custom::gStoreData + "/client";
    values.syncFolder = home + "/" + Orvane::Sync::Custom::gUserData;
    if (!readClientConfig(values, line, out)) {
        printLine(out, line);
        return 1;
    }

    // Without a TLS context plain HTTP servers can still be reached: the
    // failure ends start-up only for an https server (below).
    std::string tlsError;
    try {
        Cirvault::CVConnector::initSSL(values.sslLevel, "VERIFY_STRICT");
        // Files left out make every https certificate check fail: name them.
        const Cirvault::TlsSetUp tls = Cirvault::lastTlsSetUp();
        for (const std::string& file : tls.missing)
            tlsError += (tlsError.empty() ? "missing " : " and ") + file;
        if (!tlsError.empty())
            tlsError += " in " + tls.folder;
    } catch (const Poco::Exception& e) {
        tlsError = e.displayText();
    }

    if (!makePrivateFolders(values.dataDirectory)) {
        printLine(out, "Error: Failed to create data directory.. Exiting Application " + values.dataDirectory);
        return 1;
    }

    // One program per data folder, taken before the engine opens anything
    // in it and held until the process ends; without it synccon does not
    // start.
    static Orvane::Sync::DataFolderLock dataFolderLock;
    switch (dataFolderLock.acquire(values.dataDirectory, "synccon")) {
    case Orvane::Sync::DataFolderLock::Result::Acquired:
        break;
    case Orvane::Sync::DataFolderLock::Result::HeldByOther:
        printLine(out, "Error: " + dataFolderLock.refusal(values.dataDirectory));
        return 1;
    case Orvane::Sync::DataFolderLock::Result::Unavailable:
        printLine(out, "Error: " + dataFolderLock.unusable(values.dataDirectory));
        return 1;
    }

    try {
        engine.reset(new FSAppRunner(programFolder, values.dataDirectory, values.syncFolder, values.logLevel, false));
    } catch (const std::exception& e) {
        printLine(out, std::string("Error: Failed to start the sync engine.. Exiting Application ") + e.what());
        return 1;
    } catch (...) {
        printLine(out, "Error: Failed to start the sync engine (sync folder " + values.syncFolder +
                           ", data directory " + values.dataDirectory + ").. Exiting Application ");
        return 1;
    }

    // Entries of the settings file that could not be used: each named once,
    // with the default that runs in its place.
    for (const std::string& text : engine->unreadableSettings())
        printLine(out, "Warning: " + text + ".");
    // synccon's own entries were shown before the log was open; the engine
    // has logged its own, these join them.
    for (const std::string& text : values.unusableEntries)
        Poco::Logger::root().warning(text);

    RecordList settings = engine->getSettings();
    const bool setUp = isSetUp(settings);
    if (setUp) {
        const std::string change = accountChangeLine(config, *settings[0], configPath, values.dataDirectory);
        if (!change.empty())
            printLine(out, change);
    }
    std::string url = settings[0]->get(Cirvault::URL_KEY);
    if (!setUp)
        stringEntry(config, URL_ENTRY, url);
    if (!tlsError.empty() && isHttps(url)) {
        printLine(out, "Error: Failed to set up TLS for " + url + " (" + tlsError +
                           "); the server's CA certificate clientca.pem and clientcert.pem belong in " +
                           programFolder);
        engine.reset();
        return 1;
    }
    const std::string insecure = url.empty() ? std::string() : Orvane::Sync::insecureConnectionWarning(url);
    if (!insecure.empty())
        printLine(out, "Warning: " + insecure);

    // A first sign-in that meets a network fault tries again at the
    // interval the sync uses between its passes.
    int retrySeconds = FIRST_RUN_RETRY_SECONDS;
    if (!setUp) {
        std::string host, port, user, password, language;
        int frequency = 0;
        bool noNotices = false, whiteIcon = false, central = false, locks = false, lockOnEdit = false,
             helperOff = false;
        engine->getAdvancedData(host, port, user, password, frequency, noNotices, whiteIcon, language, central, locks,
                                lockOnEdit, helperOff);
        if (frequency > 0)
            retrySeconds = frequency;
    }
    if (!setUp && !firstRunSignIn(*engine, settings, config, out, retrySeconds)) {
        engine.reset();
        return 1;
    }
    // A refused password is not sent again: nothing starts, and the process
    // stays (a service manager that restarted it would send it once more at
    // every start) until the user gives a new one and starts it again.
    if (setUp && !signInStoredAccount(*engine, config, configPath, out))
        return 0;
    engine->updateServerStatus(true);
    applySelectiveSync(config, *engine->m_syncDB, out);
    // A wrong offline entry is refused alone with a line of its own; the
    // other jobs and the sync go on.
    applyOfflineFolders(config, *engine->m_offlineDB, out);
    // Workers start only now, once selective sync and the offline jobs are
    // in place, so that nothing is synced by an outdated list.
    if (notices)
        notices->setContext(noticeContextOf(*engine, configPath));
    engine->m_runMode = 3;
    engine->startup(true);
    // The start collects the commands queued for this client: a block
    // ends the program before it syncs.
    if (notices && notices->endStatus() != 0)
        return notices->endStatus();
    printLine(out, "Starting Sync...");
    return 0;
}

} // namespace synccon
