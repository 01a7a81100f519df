// Uploads that failed: refused by the server (no write permission in a share
// whose flags do not say read-only, a server folder that is not there, a
// lock, no quota) or met a network fault (no answer came: the connection
// refused, reset or timed out), and new items of read-only folders that are
// never sent. A failed upload waits alone, with the growing pause of a held
// download (FSHeldRecords::pauseAfter), while the rest of the sync goes on:
// the send passes it over until it is due, then tries it once more. The
// user is told once when the wait begins, not at every try; a try that
// fails the other way (a refusal after network faults, or the reverse)
// begins a new streak and is told once more. A new item of a read-only
// folder is told once as well. A move the server refused waits the same
// way; the old place of a move kept on the server because its new place
// was not taken is told once.
//
// An upload whose local file could not be read here (a disk that fails, a
// file the user may not read) waits the same way, as a fault of its own:
// told once, as what it is, while the file stays unreadable.
//
// An upload's entry has no sync folder of its own: the entry's folder field
// holds how its last try failed ("" refused, NETWORK_FAULT_KIND,
// UNREADABLE_KIND), so that entries stored before it was kept read as
// refusals.
// Both are kept in the sync database (CONFIG sections), so that a restart
// neither tries a refused upload at once nor tells either again. An entry
// ends when its upload succeeds or its local item is gone.
//
// Upload jobs call hold and release from the transfer pool's threads: every
// member takes the object's lock.
#pragma once

#include "FSHeldRecords.h"
#include "FSSyncDB.h"
#include "FSSyncRecord.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Orvane {
namespace Sync {

class FSHeldUploads {
public:
    static const std::string UPLOADS_SECTION;
    static const std::string READ_ONLY_NEW_SECTION;
    static const std::string MOVE_KEPT_SECTION;

    explicit FSHeldUploads(FSSyncDB* db);

    // The kind of an entry whose last try met a network fault.
    static const std::string NETWORK_FAULT_KIND;
    // The kind of an entry whose local file could not be read.
    static const std::string UNREADABLE_KIND;

    // The upload of record (its server path) failed for reason at now (a
    // network fault when networkFault, else refused by the server): it
    // waits, one try more, for the pause that grows with each try. True
    // when it did not wait before, or its last try failed the other way (a
    // new streak begins and is to be told).
    bool hold(const FSSyncRecord& record, const std::string& reason, std::int64_t now, bool networkFault = false);
    // The same for an upload whose local file could not be read (reason:
    // the file and why).
    bool holdUnreadable(const FSSyncRecord& record, const std::string& reason, std::int64_t now);
    // The upload of serverPath went through (or its item is gone): it no
    // longer waits. True when it waited.
    bool release(const std::string& serverPath);
    // Ends the waits of every upload below the server folder (made just
    // now: a refusal for its absence no longer holds). True when one ended.
    bool releaseBelow(const std::string& serverFolder);
    // Whether the upload of serverPath waits at now (held, its pause not over).
    bool waiting(const std::string& serverPath, std::int64_t now) const;
    // The tries so far and the time of the next one (0, 0 when it does not wait).
    void triesOf(const std::string& serverPath, int& tries, std::int64_t& nextTry) const;
    // Why the server refused it the last time ("" when it does not wait).
    std::string reasonOf(const std::string& serverPath) const;
    // Whether its last try met a network fault (false when it does not wait).
    bool networkFaultOf(const std::string& serverPath) const;
    // Whether its last try could not read the local file.
    bool unreadableOf(const std::string& serverPath) const;
    // The earliest time a waiting upload is due; 0 when none waits.
    std::int64_t nextDue() const;
    std::size_t size() const;
    // Ends the waits of uploads whose local item gone(local full path)
    // says is gone.
    void releaseGone(const std::function<bool(const std::string& localFullPath)>& gone);

    // ---- Moves the server refused (a move of an item from one server path
    // to another, sent as one request) ----
    // The move from fromServer to toServer (whose local place is toLocal)
    // failed for reason at now: it waits as a refused upload does, and ends
    // as one does (its local item gone: the file at toLocal; a folder made
    // above toServer). True when its wait begins or the try failed the
    // other way (to be told).
    bool holdMove(const std::string& fromServer, const std::string& toServer, const std::string& toLocal,
                  const std::string& reason, std::int64_t now, bool networkFault);
    // The move went through, or is no longer wanted: true when it waited.
    bool releaseMove(const std::string& fromServer, const std::string& toServer);
    // Whether the move waits at now, its tries and next try, and why.
    bool moveWaiting(const std::string& fromServer, const std::string& toServer, std::int64_t now) const;
    void moveTriesOf(const std::string& fromServer, const std::string& toServer, int& tries,
                     std::int64_t& nextTry) const;
    std::string moveReasonOf(const std::string& fromServer, const std::string& toServer) const;

    // ---- Old places kept on the server for a move whose new place the
    // server has not taken (told once) ----
    // By the new place's local full path and the old place's server path:
    // true the first time (to be told), false once it was told.
    bool firstMoveKept(const std::string& newLocal, const std::string& oldServer);
    // The old place went (or the new place is gone): a later wait is told again.
    void forgetMoveKept(const std::string& newLocal);
    void forgetMoveKeptGone(const std::function<bool(const std::string& localFullPath)>& gone);

    // A new item of a read-only folder, by its local full path: true the
    // first time (to be told), false once it was told.
    bool firstReadOnlyNew(const std::string& localFullPath);
    // Forgets the told items that gone says are gone (a later item of that
    // name is told again).
    void forgetReadOnlyNewGone(const std::function<bool(const std::string& localFullPath)>& gone);

private:
    void loadReadOnlyNew();
    void loadMoveKept();
    bool holdId(const Poco::UUID& id, FSSyncRecord keyed, const std::string& reason, std::int64_t now,
                const std::string& kind);

    FSSyncDB* m_db;
    mutable std::mutex m_mutex;
    FSHeldRecords m_uploads;
    bool m_readOnlyNewLoaded = false;
    std::set<std::string> m_readOnlyNewTold;
    bool m_moveKeptLoaded = false;
    std::map<std::string, std::string> m_moveKeptTold;
};

} // namespace Sync
} // namespace Orvane
