// One server connection with a cache of remote folder listings, the remote
// file operations of the browser and the engine, and transfer jobs waiting
// for a free slot of a transfer pool.
//
// The cache is keyed by the remote path exactly as the caller gave it ("/a"
// and "/a/" are two entries). It has no expiry, no size bound and no lock:
// an entry is added only by a successful listing and removed only by a
// refreshing listing, clearCacheForPath, clearAllCache and destruction. The
// item operations never touch it; a caller that changes a folder drops or
// refreshes that folder's listing itself.
//
// Every remote operation is one call on the connection made by init, whose
// result it returns unchanged. Without a connection (init never called, or
// it made none) each of them answers false and sends nothing; a listing the
// cache holds is still answered.
//
// A store takes no lock: one thread at a time may call it.
#pragma once

#include "ActiveThreadContext.h"
#include "CVConnector.h"
#include "FSSimulWorker.h"
#include "RecordList.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Poco {
class Event;
}

// One cached folder listing: the item records and the meta records as the
// connection's getFileList delivered them. Copies share the records.
struct FSBrowserListing {
    RecordList items;
    RecordList meta;
    // Entries left out because they hold characters XML cannot carry
    // (escaped), as the connection's getFileList gave them.
    RecordList unreadable;
};

class FSBrowserDataStore {
public:
    // The error text of operations refused for want of a connection.
    static const std::string NOT_CONNECTED_TEXT;

    // Empty cache, no connection, no pending job, empty error text.
    FSBrowserDataStore();
    virtual ~FSBrowserDataStore();
    FSBrowserDataStore(const FSBrowserDataStore&) = delete;
    FSBrowserDataStore& operator=(const FSBrowserDataStore&) = delete;

    // ---- Sign-in and errors ----
    // Signs in from the settings (no second factor) and makes the result the
    // store's connection, replacing the previous one. 1: signed in; -2: bad
    // login, a second factor, a pending device authorisation or an invalid
    // device code; -3: the device-code session timed out (the front end has
    // been sent SHOW_AUTHCODE_TIMEOUT_DIALOG); -1: anything else. Only 1
    // gives a usable connection. The cache and the pending jobs stay.
    int init(RecordList& settings);
    // The error text init took from the connection it made, once; "" afterwards.
    std::string getLastConnectorError();
    // The connection's last error (cleared there); NOT_CONNECTED_TEXT without
    // a connection.
    std::string getLastError();

    // ---- Listings ----
    // The listing of path: from the cache unless refresh is set (then the
    // entry is dropped first), else from the server, and cached when that
    // succeeds. A cached answer contacts no server and leaves error alone.
    // fileState is passed to the server but is not part of the key.
    // Entries the server sent with characters XML cannot carry are not
    // among items: each is logged once, when the listing is fetched, and
    // unreadable (when given) receives them, from the cache too.
    bool getFileList(const std::string& path, RecordList& items, RecordList& meta, std::string& error, bool refresh,
                     bool fileState, RecordList* unreadable = nullptr);
    // Drops the entry of exactly this path; entries below it stay.
    void clearCacheForPath(const std::string& path);
    void clearAllCache();
    bool getFavoritesList(RecordList& lists);
    bool getFavoritesInList(const std::string& id, RecordList& items);

    // ---- Remote operations ----
    // A new folder dated now (UTC).
    bool createFolder(const std::string& parentPath, const std::string& name);
    // Never overwrites.
    bool renameOrMoveRemoteFile(const std::string& fromPath, const std::string& toPath);
    bool renameRemoteFile(const std::string& path, const std::string& name, const std::string& newName);
    bool copyRemoteFile(const std::string& path, const std::string& name, const std::string& copyToPath);
    bool deleteItem(const std::string& path, const std::string& name);
    // A read lock without expiration.
    bool lockFile(const std::string& path);
    bool unlockFile(const std::string& path);
    // The whole file, stopped early when cancel is set; contentSum, when
    // given, gets the checksum of the bytes saved (as the connector's).
    bool downloadFile(const std::string& serverFilePath, const std::string& fileName, const std::string& localFile,
                      std::string& errorText, Poco::Event* cancel, std::string* contentSum = nullptr);
    // Opens the server file for editing on the desktop (launchQuickEdit);
    // a path with a name the character rule refuses is refused with a notice
    // (refuseWebEditOfRefusedName), before anything is asked or written.
    bool quickEdit(const std::string& baseFolder, const std::string& remotePath);

    // ---- Pending transfer jobs ----
    // Appends a copy of the job.
    void addJob(const Orvane::Sync::ActiveThreadContext& job);
    // Hands the oldest pending job to the pool when it is available; the job
    // leaves the list whether the pool takes it or refuses it.
    void tickTimer(Orvane::Sync::FSSimulWorker* pool);

private:
    // False (logged) when there is no connection to call.
    bool connected(const char* op) const;

    std::map<std::string, FSBrowserListing> m_cache;
    std::shared_ptr<Cirvault::CVConnector> m_connection;
    std::vector<Orvane::Sync::ActiveThreadContext> m_pendingJobs;
    std::string m_lastConnectorError;
};

