/*
 * Serves a browser of the server's folders: it holds the connection, a cache of listings by path
 * and a queue of jobs waiting for a transfer pool. init must have obtained a connection before
 * server operations can work; until then they log an error and fail. A cached listing stays in use
 * until its path is refreshed or cleared, and the methods that create, rename, copy or delete
 * leave the cache as it is.
 */
#include "FSBrowserDataStore.h"

#include "FSEvents.h"
#include "FSRefusedNames.h"
#include "FSUtil.h"

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

using namespace Orvane::Sync;

namespace {

// The favourite lists of the browser are those of this type.
const std::string FAVORITES_LIST_TYPE = "favorites";

Poco::Logger& browserLog() {
    return Poco::Logger::get("BROWSER");
}

} // namespace

const std::string FSBrowserDataStore::NOT_CONNECTED_TEXT = "Not connected to the server";

FSBrowserDataStore::FSBrowserDataStore() = default;

FSBrowserDataStore::~FSBrowserDataStore() = default;

// Tells only that a connection object is held, which is also so after a refused sign-in. Callers
// test it first, since the pointer is null before init.
bool FSBrowserDataStore::connected(const char* op) const {
    if (m_connection)
        return true;
    Poco::Logger::get("root").error(std::string("FSBrowserDataStore::") + op + " " + NOT_CONNECTED_TEXT);
    return false;
}

// Answers 1 when signed in, -2 when the login or a code has to be entered, -3 when the device code
// session ran out, and -1 for other failures. After a failed sign-in the connection object is
// kept, so getLastError can still ask it for the reason.
int FSBrowserDataStore::init(RecordList& settings) {
    bool ok = false;
    m_connection = initializeConnectionToServer(settings, ok, true);
    if (!m_connection)
        return -1;
    // Kept after a successful sign-in too: the caller reads it once.
    m_lastConnectorError = m_connection->getLastError();
    if (ok)
        return 1;
    // Tested before the session timeout, so when both hold the answer is -2 and no timeout event
    // is posted.
    if (m_connection->is2FARequired() || m_connection->isBadLogin() || m_connection->isDevAuthCodeRequired() ||
        m_connection->isDevAuthInvalidCode()) {
        Poco::Logger::get("root").error("2FA needed or Bad Login or Bad Device Auth Code");
        return -2;
    }
    if (m_connection->isDevAuthSessionTimeout()) {
        Poco::Logger::get("root").error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0, false);
        return -3;
    }
    return -1;
}

std::string FSBrowserDataStore::getLastConnectorError() {
    std::string error;
    // The swap hands the text over and empties the member, so a second call answers an empty
    // string until init stores a new one.
    error.swap(m_lastConnectorError);
    return error;
}

// Unlike getLastConnectorError, this asks the connection each time and clears nothing here.
std::string FSBrowserDataStore::getLastError() {
    return m_connection ? m_connection->getLastError() : NOT_CONNECTED_TEXT;
}

bool FSBrowserDataStore::getFileList(const std::string& path, RecordList& items, RecordList& meta, std::string& error,
                                     bool refresh, bool fileState, RecordList* unreadable) {
    if (refresh) {
        // Dropped before the fetch, so a refresh that fails leaves no old listing to be served by
        // the next call.
        m_cache.erase(path);
    } else {
        // A hit is answered before the connection is tested, so folders already listed can be
        // shown without one.
        const auto cached = m_cache.find(path);
        if (cached != m_cache.end()) {
            items = cached->second.items;
            meta = cached->second.meta;
            if (unreadable)
                *unreadable = cached->second.unreadable;
            return true;
        }
    }
    if (!connected("getFileList")) {
        error = NOT_CONNECTED_TEXT;
        return false;
    }
    RecordList skipped;
    const bool listed = m_connection->getFileList(path, items, meta, error, 0, false, fileState, nullptr, &skipped);
    // A failed listing is not cached, so the next call for this path asks the server again.
    if (!listed)
        return false;
    for (const RecordPtr& entry : skipped) {
        browserLog().error("BROWSER: " + path + ": not showing the entry named \"" + entry->get("name") +
                           "\": it holds characters XML cannot carry (shown escaped)");
    }
    // The skipped entries are cached with the listing, so later hits report them too, while the
    // log lines above are written only on a fetch. The copy has to be made before skipped is moved
    // from below.
    m_cache[path] = FSBrowserListing{items, meta, skipped};
    if (unreadable)
        *unreadable = std::move(skipped);
    return true;
}

void FSBrowserDataStore::clearCacheForPath(const std::string& path) {
    m_cache.erase(path);
}

void FSBrowserDataStore::clearAllCache() {
    m_cache.clear();
}

bool FSBrowserDataStore::getFavoritesList(RecordList& lists) {
    return connected("getFavoritesList") && m_connection->getAllFavoriteLists(FAVORITES_LIST_TYPE, lists);
}

bool FSBrowserDataStore::getFavoritesInList(const std::string& id, RecordList& items) {
    return connected("getFavoritesInList") && m_connection->getFavoritesInList(id, items);
}

bool FSBrowserDataStore::createFolder(const std::string& parentPath, const std::string& name) {
    if (!connected("createFolder"))
        return false;
    // The folder's date: now, in UTC, as URI-encoded sortable text.
    const std::string date = Cirvault::UtilGetUTCTimeStrFromUTCTimestamp(Poco::Timestamp().utcTime());
    return m_connection->createRemoteFolder(name, parentPath, date);
}

bool FSBrowserDataStore::renameOrMoveRemoteFile(const std::string& fromPath, const std::string& toPath) {
    return connected("renameOrMoveRemoteFile") && m_connection->renameOrMoveRemoteFile(fromPath, toPath, false);
}

bool FSBrowserDataStore::renameRemoteFile(const std::string& path, const std::string& name,
                                          const std::string& newName) {
    return connected("renameRemoteFile") && m_connection->renameRemoteFile(path, name, newName);
}

bool FSBrowserDataStore::copyRemoteFile(const std::string& path, const std::string& name,
                                        const std::string& copyToPath) {
    return connected("copyRemoteFile") && m_connection->copyRemoteFile(path, name, copyToPath);
}

bool FSBrowserDataStore::deleteItem(const std::string& path, const std::string& name) {
    return connected("deleteItem") && m_connection->deleteRemoteFile(path, name);
}

bool FSBrowserDataStore::lockFile(const std::string& path) {
    return connected("lockFile") && m_connection->lockFile(path, 1, "");
}

bool FSBrowserDataStore::unlockFile(const std::string& path) {
    return connected("unlockFile") && m_connection->unlockFile(path);
}

bool FSBrowserDataStore::downloadFile(const std::string& serverFilePath, const std::string& fileName,
                                      const std::string& localFile, std::string& errorText, Poco::Event* cancel,
                                      std::string* contentSum) {
    // errorText is filled here only for the missing connection; for other failures it is passed on
    // to the connection's download.
    if (!connected("downloadFile")) {
        errorText = NOT_CONNECTED_TEXT;
        return false;
    }
    return m_connection->downloadFile(serverFilePath, fileName, localFile, errorText, std::string(), cancel, -1, -1,
                                      nullptr, -1, nullptr, contentSum);
}

bool FSBrowserDataStore::quickEdit(const std::string& baseFolder, const std::string& remotePath) {
    // The name is checked first, so a refused one ends here without the connection being tested or
    // the editor launched.
    return !refuseWebEditOfRefusedName(remotePath) && connected("quickEdit") &&
           launchQuickEdit(m_connection, baseFolder, remotePath);
}

void FSBrowserDataStore::addJob(const ActiveThreadContext& job) {
    // Only queued: a job starts when a later tickTimer finds the pool available.
    m_pendingJobs.push_back(job);
}

void FSBrowserDataStore::tickTimer(FSSimulWorker* pool) {
    // Each call hands over at most one job, oldest first, so three pending jobs need three calls
    // that find the pool available. Otherwise the queue is left as it stands for the next tick.
    if (m_pendingJobs.empty() || !pool || !pool->available())
        return;
    // Copied out because the erase below destroys the element in the queue.
    ActiveThreadContext job = m_pendingJobs.front();
    // A refused job is dropped, not retried: the pool refuses only once it
    // has failed or cannot start a job at all.
    m_pendingJobs.erase(m_pendingJobs.begin());
    if (!pool->addJob(job))
        browserLog().error("BROWSER: Failed to start pending job");
}

