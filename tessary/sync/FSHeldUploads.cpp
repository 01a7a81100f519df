/*
 * Keeps the waits of failed uploads and moves, and remembers what the user was already told.
 * Uploads and moves share one FSHeldRecords store and are told apart by ids computed from their
 * server paths, so an entry can be found again from the paths alone. Both ways of holding end in
 * holdId, which also decides whether the failure is news. The two told lists are read from the
 * database at first use and then changed in memory and database together. One mutex guards all of
 * this, and the callbacks passed in run while it is held.
 */
#include "FSHeldUploads.h"

#include <Poco/UUIDGenerator.h>

#include <vector>

namespace Orvane {
namespace Sync {

// These names are the database sections the rows are stored under; with another name, rows already
// stored would no longer be found.
const std::string FSHeldUploads::UPLOADS_SECTION = "HELDUPLOAD";
const std::string FSHeldUploads::READ_ONLY_NEW_SECTION = "READONLYNEWTOLD";
const std::string FSHeldUploads::MOVE_KEPT_SECTION = "MOVEKEPTTOLD";
const std::string FSHeldUploads::NETWORK_FAULT_KIND = "network";
const std::string FSHeldUploads::UNREADABLE_KIND = "unreadable";

namespace {

// The key of an upload: one id per server path, the same in every run (the
// scan gives a new item no id of its own).
Poco::UUID idOf(const std::string& serverPath) {
    // A name-based UUID depends only on its input, so the same path gives the same id after a
    // restart. The "upload:" and "move:" prefixes keep the two sorts apart in the shared store.
    return Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::uri(), "upload:" + serverPath);
}

// The key of a move: one id per pair of server paths.
Poco::UUID moveIdOf(const std::string& fromServer, const std::string& toServer) {
    // The line break marks where one path ends: without it, "/a" with "/b/c" and "/a/b" with "/c"
    // would give the same id.
    return Poco::UUIDGenerator::defaultGenerator().createFromName(Poco::UUID::uri(),
                                                                  "move:" + fromServer + "\n" + toServer);
}

} // namespace

FSHeldUploads::FSHeldUploads(FSSyncDB* db) : m_db(db), m_uploads(db, UPLOADS_SECTION) {}

bool FSHeldUploads::hold(const FSSyncRecord& record, const std::string& reason, std::int64_t now,
                         bool networkFault) {
    // The path is converted before it is hashed, and release and the queries hash the server path
    // they are given as it stands. They find the entry only when given that same converted form.
    return holdId(idOf(FSSyncDB::convertToLinuxPath(record.getFullPath())), record, reason, now,
                  networkFault ? NETWORK_FAULT_KIND : std::string());
}

bool FSHeldUploads::holdUnreadable(const FSSyncRecord& record, const std::string& reason, std::int64_t now) {
    return holdId(idOf(FSSyncDB::convertToLinuxPath(record.getFullPath())), record, reason, now, UNREADABLE_KIND);
}

// The record comes by value, so that its id can be replaced without touching the caller's record.
bool FSHeldUploads::holdId(const Poco::UUID& id, FSSyncRecord keyed, const std::string& reason, std::int64_t now,
                           const std::string& kind) {
    keyed.setId(id);
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* before = m_uploads.find(keyed.getId());
    // Compared before hold is called, since hold stores the new kind. An entry held as refused
    // ("") that now fails with "network" gives true here, so the caller tells the user again.
    const bool otherKind = before && before->folder != kind;
    // hold stands first, because after a true otherKind the || would skip it and the try would not
    // be recorded.
    return m_uploads.hold(kind, keyed, reason, now) || otherKind;
}

bool FSHeldUploads::holdMove(const std::string& fromServer, const std::string& toServer, const std::string& toLocal,
                             const std::string& reason, std::int64_t now, bool networkFault) {
    // Kept under its new place: that is where its local item is, and
    // where a folder made on the server ends its wait.
    FSSyncRecord keyed;
    keyed.setType(1);
    keyed.setFullPath(toServer);
    keyed.setLocalFullPath(toLocal);
    // The id comes from both paths while the record carries only the new place. That is why
    // releaseBelow and releaseGone, which look at the record's paths, end moves as well.
    return holdId(moveIdOf(fromServer, toServer), keyed, reason, now,
                  networkFault ? NETWORK_FAULT_KIND : std::string());
}

bool FSHeldUploads::releaseMove(const std::string& fromServer, const std::string& toServer) {
    const Poco::UUID id = moveIdOf(fromServer, toServer);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_uploads.isHeld(id))
        return false;
    m_uploads.release(id);
    return true;
}

bool FSHeldUploads::moveWaiting(const std::string& fromServer, const std::string& toServer, std::int64_t now) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* entry = m_uploads.find(moveIdOf(fromServer, toServer));
    // An entry is due at the very second of nextTry: with nextTry 100 it waits at 99 and no longer
    // at 100.
    return entry && entry->nextTry > now;
}

void FSHeldUploads::moveTriesOf(const std::string& fromServer, const std::string& toServer, int& tries,
                                std::int64_t& nextTry) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* entry = m_uploads.find(moveIdOf(fromServer, toServer));
    tries = entry ? entry->tries : 0;
    nextTry = entry ? entry->nextTry : 0;
}

std::string FSHeldUploads::moveReasonOf(const std::string& fromServer, const std::string& toServer) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* entry = m_uploads.find(moveIdOf(fromServer, toServer));
    return entry ? entry->reason : std::string();
}

// Called with m_mutex held; it must not lock it itself, since std::mutex cannot be locked twice by
// one thread.
void FSHeldUploads::loadMoveKept() {
    if (m_moveKeptLoaded)
        return;
    // Set before the database check, so that without a database the lists simply start empty and
    // live in memory only.
    m_moveKeptLoaded = true;
    if (!m_db)
        return;
    for (const auto& row : m_db->getConfigValues(MOVE_KEPT_SECTION))
        m_moveKeptTold[row.first] = row.second;
}

bool FSHeldUploads::firstMoveKept(const std::string& newLocal, const std::string& oldServer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadMoveKept();
    const auto found = m_moveKeptTold.find(newLocal);
    // Told means the same pair: if the new place now belongs to another old server path, the row
    // is overwritten and the answer is true again.
    if (found != m_moveKeptTold.end() && found->second == oldServer)
        return false;
    m_moveKeptTold[newLocal] = oldServer;
    if (m_db)
        m_db->setConfigValue(MOVE_KEPT_SECTION, newLocal, oldServer);
    return true;
}

void FSHeldUploads::forgetMoveKept(const std::string& newLocal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadMoveKept();
    // The database is touched only when there was something to erase.
    if (m_moveKeptTold.erase(newLocal) != 0 && m_db)
        m_db->deleteConfigValue(MOVE_KEPT_SECTION, newLocal);
}

// gone runs under the lock, so it must not call back into this object.
void FSHeldUploads::forgetMoveKeptGone(const std::function<bool(const std::string&)>& gone) {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadMoveKept();
    // Collected first and erased afterwards, because erasing the current element would invalidate
    // the iterator of the running loop.
    std::vector<std::string> ended;
    for (const auto& told : m_moveKeptTold) {
        if (gone(told.first))
            ended.push_back(told.first);
    }
    for (const std::string& path : ended) {
        m_moveKeptTold.erase(path);
        if (m_db)
            m_db->deleteConfigValue(MOVE_KEPT_SECTION, path);
    }
}

bool FSHeldUploads::release(const std::string& serverPath) {
    const Poco::UUID id = idOf(serverPath);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_uploads.isHeld(id))
        return false;
    m_uploads.release(id);
    return true;
}

bool FSHeldUploads::releaseBelow(const std::string& serverFolder) {
    // With the slash, "/Docs" matches "/Docs/a" but neither "/Docs2/a" nor an entry for "/Docs"
    // itself.
    const std::string prefix = serverFolder + "/";
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids are copied out first, as releasing changes the store whose entries are being walked.
    std::vector<Poco::UUID> ended;
    for (const FSHeldRecords::Entry* entry : m_uploads.entries()) {
        const std::string path = FSSyncDB::convertToLinuxPath(entry->record->getFullPath());
        if (path.compare(0, prefix.size(), prefix) == 0)
            ended.push_back(entry->record->getId());
    }
    for (const Poco::UUID& id : ended)
        m_uploads.release(id);
    return !ended.empty();
}

bool FSHeldUploads::waiting(const std::string& serverPath, std::int64_t now) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* entry = m_uploads.find(idOf(serverPath));
    // No entry and an entry whose pause is over both give false; triesOf tells them apart.
    return entry && entry->nextTry > now;
}

void FSHeldUploads::triesOf(const std::string& serverPath, int& tries, std::int64_t& nextTry) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* entry = m_uploads.find(idOf(serverPath));
    tries = entry ? entry->tries : 0;
    nextTry = entry ? entry->nextTry : 0;
}

std::string FSHeldUploads::reasonOf(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* entry = m_uploads.find(idOf(serverPath));
    return entry ? entry->reason : std::string();
}

bool FSHeldUploads::networkFaultOf(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* entry = m_uploads.find(idOf(serverPath));
    // The folder field holds the kind of the last failure, not a folder.
    return entry && entry->folder == NETWORK_FAULT_KIND;
}

bool FSHeldUploads::unreadableOf(const std::string& serverPath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const FSHeldRecords::Entry* entry = m_uploads.find(idOf(serverPath));
    return entry && entry->folder == UNREADABLE_KIND;
}

std::int64_t FSHeldUploads::nextDue() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploads.nextDue();
}

std::size_t FSHeldUploads::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploads.size();
}

void FSHeldUploads::releaseGone(const std::function<bool(const std::string&)>& gone) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Poco::UUID> ended;
    for (const FSHeldRecords::Entry* entry : m_uploads.entries()) {
        // For a move this is the local path of its new place, set in holdMove. As in the other
        // callbacks, gone is called with the lock held.
        if (gone(entry->record->getLocalFullPath()))
            ended.push_back(entry->record->getId());
    }
    for (const Poco::UUID& id : ended)
        m_uploads.release(id);
}

// Needs m_mutex held by the caller, like loadMoveKept. Only the keys matter here; the stored value
// is not read.
void FSHeldUploads::loadReadOnlyNew() {
    if (m_readOnlyNewLoaded)
        return;
    m_readOnlyNewLoaded = true;
    if (!m_db)
        return;
    for (const auto& row : m_db->getConfigValues(READ_ONLY_NEW_SECTION))
        m_readOnlyNewTold.insert(row.first);
}

bool FSHeldUploads::firstReadOnlyNew(const std::string& localFullPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadReadOnlyNew();
    // insert does the test and the marking in one step, so of two threads asking about the same
    // path only one gets true.
    if (!m_readOnlyNewTold.insert(localFullPath).second)
        return false;
    if (m_db)
        m_db->setConfigValue(READ_ONLY_NEW_SECTION, localFullPath, "1");
    return true;
}

void FSHeldUploads::forgetReadOnlyNewGone(const std::function<bool(const std::string&)>& gone) {
    std::lock_guard<std::mutex> lock(m_mutex);
    loadReadOnlyNew();
    std::vector<std::string> ended;
    for (const std::string& path : m_readOnlyNewTold) {
        if (gone(path))
            ended.push_back(path);
    }
    for (const std::string& path : ended) {
        m_readOnlyNewTold.erase(path);
        // The row goes along with the entry in memory; if it stayed, the path would count as told
        // again after a restart.
        if (m_db)
            m_db->deleteConfigValue(READ_ONLY_NEW_SECTION, path);
    }
}

} // namespace Sync
} // namespace Orvane
