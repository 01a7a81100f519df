/*
 * Carries out one transfer job and reports the outcome in a copy of it. initRealtime loads the
 * kind, paths and record; runTransfer then chooses upload, sliced upload or download from event
 * and chunked, and calls the bound connector. It is const and writes results only to its copy, but
 * connector and keptSession are shared pointers, so copies of a job use the same connection
 * objects.
 */
#include "ActiveThreadContext.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>

#include <exception>

namespace Orvane {
namespace Sync {

namespace {

// The size a download must arrive with: that of the job's sync record or
// offline entry when it names a file, else unknown (-1).
Poco::Int64 expectedDownloadSize(const FSSyncRecord& record, const FOOfflineEntry& entry) {
    // The record is asked first: a type 1 record of size 500 gives 500 even when the offline entry
    // is a file of size 900.
    if (record.getType() == 1)
        return record.getSize();
    if (entry.type == 1)
        return entry.size;
    return -1;
}

} // namespace

ActiveThreadContext::ActiveThreadContext()
    : event(ACTIVE_NONE),
      chunked(false),
      syncType(0),
      isFolder(false),
      conflict(false),
      connectorIndex(-1),
      success(false) {}

ActiveThreadContext::ActiveThreadContext(const ActiveThreadContext& other) = default;
ActiveThreadContext& ActiveThreadContext::operator=(const ActiveThreadContext& other) = default;
ActiveThreadContext::~ActiveThreadContext() = default;

void ActiveThreadContext::initRealtime(ActiveEvent kind, const std::string& remote, const std::string& local,
                                       const FSSyncRecord& item, bool inSlices) {
    event = kind;
    remotePath = remote;
    localPath = local;
    chunked = inSlices;
    record = item;
    // runTransfer prefers fileName and downloadPath over the paths whenever they are set, so
    // values left from an earlier use would misdirect a download.
    fileName.clear();
    downloadPath.clear();
    isFolder = false;
    conflict = false;
    conflictCopy.clear();
}

ActiveThreadContext ActiveThreadContext::runTransfer() const {
    ActiveThreadContext done(*this);
    done.success = false;
    done.error.clear();
    try {
        // The kind is tested before the connection, so a job of another kind reports "Unknown
        // Mode" even when it has no connector.
        if (event != ACTIVE_UPLOAD && event != ACTIVE_DOWNLOAD) {
            done.error = "Unknown Mode";
            return done;
        }
        if (!connector) {
            done.error = "Failed: no server connection for the transfer";
            return done;
        }
        std::string error;
        if (event == ACTIVE_UPLOAD) {
            if (chunked) {
                // Nothing here sets this event, and it lives only for this call.
                Poco::Event never(Poco::Event::EVENT_MANUALRESET);
                done.success = connector->chunkedUploadFile(remotePath, localPath, error, never, TRANSFER_APP_NAME,
                                                            CHUNKED_UPLOAD_SIZE, std::string(), std::string(),
                                                            keptSession.get(), {}, &done.contentSum);
            } else {
                done.success = connector->uploadFile(remotePath, localPath, error, TRANSFER_APP_NAME, -1, std::string(),
                                                     keptSession.get(), {}, &done.contentSum);
            }
        } else {
            std::string name = fileName;
            if (name.empty()) {
                // "/SHARED/ann/a.txt" gives "a.txt"; a path without "/" is used whole.
                const std::string::size_type slash = remotePath.rfind('/');
                name = slash == std::string::npos ? remotePath : remotePath.substr(slash + 1);
            }
            const std::string target = downloadPath.empty() ? localPath : downloadPath;
            done.success = connector->downloadFile(remotePath, name, target, error, TRANSFER_APP_NAME, nullptr, -1, -1,
                                                   nullptr, expectedDownloadSize(record, offlineEntry),
                                                   keptSession.get(), &done.contentSum);
        }
        // A failure without a text from the connector still gets one naming remotePath; on success
        // any text in the local error is dropped.
        if (!done.success)
            done.error = error.empty() ? std::string("Failed: transfer of ") + remotePath : error;
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so this handler must stay first for
        // displayText() to be used.
        done.success = false;
        done.error = "Failed: " + e.displayText();
    } catch (const std::exception& e) {
        done.success = false;
        done.error = std::string("Failed: ") + e.what();
    } catch (...) {
        done.success = false;
        done.error = "Failed: unknown exception";
    }
    return done;
}

} // namespace Sync
} // namespace Orvane
