// The activity log of both databases as the main window reads it: the
// sync database's and the offline database's entries of one query type,
// narrowed by a path search, their counts for the Home page, and clearing
// both. The window reads both databases whenever the engine exists, whether
// or not its workers run: while sync is paused the log is still there to
// read and to clear.
#pragma once

#include "FOOfflineDB.h"
#include "FSActivity.h"
#include "FSSyncDB.h"

#include <string>

namespace Orvane {
namespace Sync {

class DesktopEngine;

class ActivityLog {
public:
    // Query types of activityCollectionGet.
    static const int QUERY_ERRORS = -2;  // conflicts and errors
    static const int QUERY_ALL = -3;     // everything but skipped entries
    static const int QUERY_SKIPPED = -4; // skipped entries

    // Offline paths are made relative to the sync folder. A null database
    // reads as an empty log.
    ActivityLog(FSSyncDBPtr syncDB, FOOfflineDBPtr offlineDB, std::string syncFolder);
    // The engine's two databases; without an engine an empty log.
    static ActivityLog of(DesktopEngine* engine);

    // Replaces rows with the entries of the query type, the sync database's
    // first (full local paths), then the offline database's, each newest
    // first (at most 2000 each); then narrows them by the search text.
    void load(int queryType, const std::string& search, FSActivityList& rows) const;
    // How many entries of the query type both databases hold (each at most
    // its 2000 newest).
    int count(int queryType) const;
    // Deletes every entry of both databases.
    void clearAll() const;
    // Adds an error entry to the sync database, counted among the Recent
    // Errors: a problem of the program itself (its settings file, its
    // loopback port), shown with the text and the path of the file it is
    // about. False when there is no open database.
    bool addProgramError(const std::string& message, const std::string& path) const;

    // Keeps the rows whose path contains the search text, both in ASCII
    // lower case, in their order; an empty search keeps every row. Only the
    // path is searched.
    static void narrow(FSActivityList& rows, const std::string& search);

private:
    void collect(int queryType, FSActivityList& rows) const;

    FSSyncDBPtr m_syncDB;
    FOOfflineDBPtr m_offlineDB;
    std::string m_syncFolder;
};

} // namespace Sync
} // namespace Orvane
