// One transfer job of a transfer pool (FSSimulWorker): what to send or fetch,
// the server connection of the slot it runs on, and, once its body has run,
// its outcome. Jobs travel by value: the pool hands a copy to the owner's
// job body and receives a copy back with success and error set.
#pragma once

#include "CVConnector.h"
#include "CVKeptSession.h"
#include "FOOfflineEntry.h"
#include "FSSyncRecord.h"

#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

// The kind of a transfer job. Any other value is a job a body fails with
// "Unknown Mode"; a default-constructed job holds ACTIVE_NONE.
enum ActiveEvent : int {
    ACTIVE_NONE = -1,
    ACTIVE_UPLOAD = 0,   // send the local file to the server
    ACTIVE_DOWNLOAD = 1  // fetch the server file into a local file
};

// Files larger than this are uploaded in slices of this size.
const long CHUNKED_UPLOAD_SIZE = 20971520;
// The application name transfer jobs send to the server.
const std::string TRANSFER_APP_NAME = "sync";

class ActiveThreadContext {
public:
    // Empty texts, no connection, a default record and offline entry, kind
    // ACTIVE_NONE, no slot (-1), not yet successful.
    ActiveThreadContext();
    ActiveThreadContext(const ActiveThreadContext& other);
    ActiveThreadContext& operator=(const ActiveThreadContext& other);
    virtual ~ActiveThreadContext();

    // Fills a job of the real-time sync folder: kind, both paths, chunking and
    // a copy of the item's record; clears fileName, downloadPath, isFolder,
    // conflict and conflictCopy. The other fields keep their values.
    void initRealtime(ActiveEvent event, const std::string& remotePath, const std::string& localPath,
                      const FSSyncRecord& record, bool chunked);

    // The transfer itself, for job bodies: runs the job's kind with its bound
    // connection and answers a copy with success and error set (connectorIndex
    // unchanged). An upload sends localPath into the server folder remotePath
    // under the local file's name, in slices when chunked is set; a download
    // fetches remotePath (under fileName when set, else the last component of
    // remotePath) into downloadPath when set, else into localPath, and leaves
    // moving it to localPath to the body; when the record (or, for offline
    // jobs, the offline entry) names a file, the download must arrive with
    // its size. Another kind fails with "Unknown Mode". Never throws.
    ActiveThreadContext runTransfer() const;

    ActiveEvent event;
    // Server path: the source of a download, the target of an upload.
    std::string remotePath;
    // Local path: the source of an upload, the final place of a download.
    std::string localPath;
    // The connection of the job's slot, bound by FSSimulWorker::addJob and
    // shared with the pool's other jobs.
    std::shared_ptr<Cirvault::CVConnector> connector;
    // The kept connection of the job's slot, bound with connector: the slot's
    // jobs run one after the other on it, so a run of transfers reuses one
    // connection instead of opening one per file. Null: each transfer opens
    // its own.
    std::shared_ptr<Cirvault::CVKeptSession> keptSession;
    // Upload in slices of CHUNKED_UPLOAD_SIZE bytes instead of one request.
    bool chunked;
    // The sync record of the item (real-time jobs).
    FSSyncRecord record;
    // The offline item (offline jobs: its size and time are the expected ones
    // of a download).
    FOOfflineEntry offlineEntry;
    // The item's name on the server (offline jobs and the browser).
    std::string fileName;
    // Where a download is written before it is moved to localPath (offline
    // jobs and the browser).
    std::string downloadPath;
    // Sync type of the offline job the transfer belongs to.
    int syncType;
    // The browser's download of a whole folder.
    bool isFolder;
    // An offline download that makes a conflict copy: the file arrives at
    // downloadPath and goes to a "Conflict_" copy beside localPath, which
    // itself is left alone.
    bool conflict;
    // Where the body placed that conflict copy (a name of its own when an
    // earlier copy lies beside the file).
    std::string conflictCopy;
    // The pool slot the job runs on; a body returns it unchanged.
    int connectorIndex;
    // Outcome, set by the body: false makes the pool's failure sticky.
    bool success;
    // Why the job failed; empty on success.
    std::string error;
    // The job failed for the network (the server's answer never came), not
    // by the server's refusal.
    bool networkFault = false;
    // A real-time upload: the file's state when its read began (all 0 when
    // it could not be read) and whether it was still so when the read had
    // ended (the file went up whole).
    FSFileState readState;
    bool readSteady = false;
    // A transfer that succeeded: the checksum of the bytes it moved
    // (CVConnector's contentSum; empty when not known).
    std::string contentSum;
};

} // namespace Sync
} // namespace Orvane
