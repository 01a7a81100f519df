// What the Home page shows, read from the engine in one go: the account,
// the sync switch, the server status, the statistics of both databases,
// the error and skipped counts, the offline jobs, the active hours and the
// bandwidth limits. The Home page's texts are computed from it (HomeModel).
#pragma once

#include "FOOfflineDB.h"
#include "FSSyncDB.h"

#include <cstdint>
#include <string>

namespace Orvane {
namespace Sync {

class DesktopEngine;

struct HomeView {
    bool engine = false;       // an engine object exists
    bool signedIn = false;     // "url" and "profile" are stored
    std::string profile;
    bool syncOn = true;        // stored "disablesync" is not "1"
    bool myFilesOn = true;     // "disablemyfiles" is not "1"

    // The server status's first record, when there is one.
    bool hasServerStatus = false;
    bool hasStorageFields = false; // both "storageusage" and "sizelimit"
    std::string storageUsage;
    std::string sizeLimit;
    bool hosted = false;           // "cloudmode" is "HOSTED_CLOUD"

    bool workerRunning = false;
    bool serverUnreachable = false; // the sync worker's last sign-in got no answer
    std::int64_t syncedBytes = 0;
    std::int64_t syncedFiles = 0;
    bool offlineManagerRunning = false;
    int networkFiles = 0;          // jobs of kinds 0 and 2
    std::int64_t networkBytes = 0;
    int backupFiles = 0;           // jobs of kind 1
    std::int64_t backupBytes = 0;

    int errorCount = 0;   // recent errors and conflicts of both logs
    int skippedCount = 0; // recent skipped entries of both logs

    bool timeActiveSet = false;    // "timeactivecontrolsset" is "1"
    bool documentEditOnly = false;
    bool activeDuringHours = true; // the active hours allow sync now

    bool limitSync = false;        // selective sync on (CONFIG APP/LIMITSYNC "1")
    std::size_t limitFolders = 0;  // folders selected for selective sync
    bool updateAvailable = false;

    bool advancedOffline = false;
    int networkJobs = 0;           // jobs of kind 0
    int backupJobs = 0;            // jobs of kind 1

    long uploadLimit = -1;         // KiB/s in effect now, -1 unlimited
    long downloadLimit = -1;
};

// Reads the view from the engine; without an engine only the defaults
// (not signed in, sync on) and the update flag.
HomeView readHomeView(DesktopEngine* engine, bool updateAvailable);
// The part of the view read from the two databases: the error and skipped
// counts of both activity logs, selective sync with its folders and the
// offline jobs by kind. A null database adds nothing.
void readHomeDatabases(HomeView& view, const FSSyncDBPtr& syncDB, const FOOfflineDBPtr& offlineDB,
                       const std::string& syncFolder);

} // namespace Sync
} // namespace Orvane
