// The test server's sync protocol model: per account, every file and folder
// under the account's sync folders has an id, a create and an update version
// (one counter per account, raised by every change) and, once gone, a
// tombstone. The model learns about changes by comparing the store on disk
// with what it last saw (`reconcile`), which the sync routes do before every
// answer: uploads, item routes, TestServer::writeFile and files changed by
// hand in the data folder all show in the next folder list and delta. The
// state is kept in dataDir()/sync, so a server restarted on the same data
// folder hands out the same ids and status sets.
//
// Tests reach it with syncModel(server()); its routes are in RoutesSync.cpp:
//   POST /app/sync/getsyncfolderlist       -> "syncfolder" records, meta "allowsync"
//   POST /app/sync/getsyncfolderstatusset  count, path1..pathN -> the same records for those paths
//   POST /app/sync/getsyncdelta            ?path=FOLDER, status=SET -> the delta ("record" records)
//   POST /app/sync/recheckrecord           path -> command record, journaled
//   POST /app/backup/addbackuprecord       backup fields -> command record, journaled
//   GET  /app/sync/lock, unlock, refreshlock -> a "lock" / "unlock" record
//   GET  /app/sync/getchecksum, skipupload   -> a command record
// All want a valid session (401 and a command record otherwise).
#pragma once

#include "XmlReply.h"

#include <Poco/Types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace testsrv {

class TestServer;

// A sync folder of an account: its server path and the marks the folder list
// reports with it.
struct SyncFolder {
    std::string path;              // "/alice", "/SHARED/team", "/EXTERNAL/net"
    bool teamFolder = false;       // "teamfolder" "1"
    std::string teamFolderAccount; // "teamfolderaccount"
    bool skipDetect = false;       // "skipdetect" "1"
};

// One item as the model knows it.
struct SyncItem {
    std::string id;   // UUID text
    std::string path; // server full path
    int type = 1;     // 0 folder, 1 file
    Poco::Int64 createVersion = 0;
    Poco::Int64 updateVersion = 0;
    bool deleted = false;
    // What the store showed when the item was last seen.
    Poco::Int64 size = 0;
    Poco::Int64 modifiedUs = 0; // modification time, microseconds since 1970 (UTC)
    Poco::Int64 changedNs = 0;  // change time, nanoseconds since 1970
    bool executable = false;
    std::string digest; // content digest, kept while the change time is too recent to trust
};

// A request the server only records: its account and decoded fields.
struct SyncCall {
    std::string route; // "/app/sync/recheckrecord" or "/app/backup/addbackuprecord"
    std::string user;
    std::map<std::string, std::string> fields;
};

// What the tests set to bend the replies, and the journal of recheck and
// backup requests. Read and changed through SyncModel::with.
struct SyncKnobs {
    bool allowSync = true;                  // folder lists: meta "allowsync" "1" or "0"
    std::string protocolVersion = "2";      // delta meta "syncprotocolversion"
    int numRecordsOffset = 0;               // delta meta "numrecords" = records sent + this
    bool thousandsSeparators = false;       // numbers written "1,234,567"
    std::size_t pageSize = 0;               // most records per delta reply; 0: all
    bool gzip = true;                       // false: never compress, even when asked
    bool replaceLocalStatus = false;        // true: delta meta "localstatus" = localStatus
    std::string localStatus;                //   instead of the status set sent
    std::map<std::string, std::string> flags; // server path -> record "flags" ("READONLY", "NODELETE", "SKIP")
    std::set<std::string> sizeOffByOne;     // server paths whose delta "size" is one more than the file's
    std::set<std::string> malformedId;      // server paths whose delta "id" is "not-an-id" (no UUID)
    // "/core/getaccessdetailsforpath" per path ("1"/"0"; delete and share
    // follow write); paths not listed keep the route's own rule.
    struct Access {
        std::string read = "1";
        std::string write = "1";
        // Properties window: "sync" and "emailnotifications" of the answer.
        std::string sync = "1";
        std::string emailNotifications = "1";
    };
    std::map<std::string, Access> access;
    // Records added as given to the end of the next delta reply (whatever its
    // folder), then dropped; counted in "numrecords", fields XML-escaped.
    std::vector<Fields> rawRecords;
    std::string recheckResult = "1"; // "result" of the recheck answer
    std::string backupResult = "1";  // "result" of the backup record answer
    std::vector<SyncCall> calls;     // every recheck and backup request, in order
    // The lock and single-file routes ("lock" records for lock and
    // refreshlock, "unlock" for unlock, command records for the others).
    std::string lockSuccess = "true";     // lock: "success"
    std::string lockReason;               //   "reason"
    std::string lockSyncVersion = "2";    //   "syncversion"
    std::string lockUploadPath = "/upload/lock1"; // "uploadpath"
    std::string unlockSuccess = "true";   // unlock: "success"
    std::string refreshSuccess = "true";  // refreshlock: "success"
    std::string checksumResult = "1";     // getchecksum: "result"
    std::string checksumMessage = "0f343b0931126a20f133d67c2b018a3b"; //  "message" (the checksum)
    std::string skipResult = "1";         // skipupload: "result"
    int lockStatus = 200;                 // HTTP status of all five
};

// One delta reply's content, before it is written out.
struct SyncDelta {
    bool known = false;        // the folder lies in one of the account's sync folders
    std::vector<SyncItem> records;
    std::string remoteStatus;  // the status set this reply brings the client to
    std::string fullStatus;    // the folder's status set
};

class SyncModel {
public:
    // The peer name of the server in status sets and records.
    static const std::string PEER;

    // Binds the model to its server (done by the route installer) so that it
    // reads the store and keeps its state in dataDir()/sync.
    void attach(TestServer& server);

    // ---- Sync folders: "/" + user always, then the added ones in order ----
    // Adds (or replaces, by path) a folder and makes it in the store when
    // missing; the account may download from it.
    void addSyncFolder(const std::string& user, const SyncFolder& folder);
    void removeSyncFolder(const std::string& user, const std::string& path);
    std::vector<SyncFolder> syncFolders(const std::string& user);
    // Whether path lies in one of the account's sync folders.
    bool inSyncFolder(const std::string& user, const std::string& path);

    // ---- Acting as another user: change the store, then reconcile every
    // account the model knows, so each call is one step of versions ----
    void write(const std::string& path, const std::string& content);
    void remove(const std::string& path);
    // Keeps the ids of the item and of what lies below it, as a server does.
    void rename(const std::string& from, const std::string& to);
    // Told by the item routes after they moved from to to in the store:
    // reconciles with the ids kept, as rename does.
    void movedInStore(const std::string& from, const std::string& to);
    // Sets the modification time to now (makes an empty file when missing).
    void touch(const std::string& path);

    // ---- State ----
    // Compares the account's sync folders on disk with the model and records
    // every difference as a change; answers whether there was one.
    bool reconcile(const std::string& user);
    // Status set of a folder: "<PEER>,<highest version under it>;" ("" when
    // nothing was ever seen there).
    std::string statusSet(const std::string& user, const std::string& folder);
    // The id of the live item at path, "" when none.
    std::string idOf(const std::string& user, const std::string& path);
    // Every item of the account, tombstones included, in version order.
    std::vector<SyncItem> items(const std::string& user);
    // The delta of a folder from a status set (not reconciled; the route does that).
    SyncDelta delta(const std::string& user, const std::string& folder, const std::string& statusSet);

    // Reads or changes the knobs and the journal under the model's lock. Do
    // not call other SyncModel members from inside.
    template <typename F>
    auto with(F&& f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(m_knobs);
    }

private:
    struct Account {
        bool loaded = false;
        Poco::Int64 version = 0;
        std::vector<SyncFolder> folders;          // the added ones
        std::map<std::string, SyncItem> live;     // by path
        std::vector<SyncItem> tombstones;
    };

    Account& account(const std::string& user);
    std::vector<SyncFolder> foldersOf(const std::string& user, Account& account) const;
    bool reconcileLocked(const std::string& user, Account& account);
    void reconcileAllLocked();
    void load(const std::string& user, Account& account);
    void save(const std::string& user, const Account& account);
    std::string stateFile(const std::string& user) const;
    std::string statusSetLocked(Account& account, const std::string& folder) const;
    void keepIdsLocked(const std::string& from, const std::string& to);

    std::mutex m_mutex;
    TestServer* m_server = nullptr;
    std::map<std::string, Account> m_accounts;
    SyncKnobs m_knobs;
};

// The model of a server's sync routes, made on first use and kept alive by the routes.
std::shared_ptr<SyncModel> syncModel(TestServer& server);

} // namespace testsrv
