// Server records the sync worker could not apply yet (a download that failed,
// a place that refused the write, no room on the disk), kept in the sync
// database so that they outlive the pass and a restart while the folder's
// status set moves on past them. Each is tried again at a later pass after a
// pause that grows with every failed try (capped at a few minutes), and ends
// when it applies or when a later server record of the same item replaces it.
//
// One entry per item (the record's id): holding an item again keeps when it
// was first held and counts the try. The entries are CONFIG rows of section
// HELD_SECTION, named by the record's id, whose value carries the sync folder,
// the reason, the tries, the next due time and the whole record.
//
// Every member is called from the sync worker's thread; the database takes
// its own lock.
#pragma once

#include "FSSyncDB.h"
#include "FSSyncRecord.h"

#include <Poco/UUID.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Sync {

class FSHeldRecords {
public:
    static const std::string HELD_SECTION;
    // The section of the server deletes that wait with a held record: the
    // old place of an item renamed or moved on the server whose new place
    // is held, and a folder holding such an old place (keyed by the
    // delete's id, which a rename shares with the held record).
    static const std::string DEPENDS_SECTION;
    // The section of the copies left of held items whose sync folder was
    // deselected: the stored record of the version the sync had placed
    // (keyed by the item's id), so that when the folder is selected again a
    // copy still as that record is known for a stale one, not the user's.
    static const std::string STALE_SECTION;
    // The pause after the first failed try, and the longest pause.
    static constexpr std::int64_t FIRST_PAUSE_SECS = 10;
    static constexpr std::int64_t LONGEST_PAUSE_SECS = 300;

    // A reason that waits for room on the local disk (see waitingForRoom).
    static const std::string NO_ROOM_REASON;
    // A reason that waits for a local folder to take writes again.
    static const std::string REFUSED_WRITES_REASON;
    // A reason that waits for the user's link (one the scan does not follow)
    // at or above the item's place to go: a local obstacle, reported as a
    // skipped item naming the link, never as an error.
    static const std::string BEHIND_LINK_REASON;

    struct Entry {
        FSSyncRecordPtr record;
        std::string folder;
        std::string reason;
        int tries = 0;
        std::int64_t since = 0;   // seconds since the epoch, first held
        std::int64_t nextTry = 0; // seconds since the epoch
    };

    // Reads the stored entries of section (none without a database); an
    // entry that cannot be read is dropped from the database and logged.
    // Another section keeps another set of entries of the same form.
    explicit FSHeldRecords(FSSyncDB* db, const std::string& section = HELD_SECTION);

    // The pause after tries failed tries.
    static std::int64_t pauseAfter(int tries);

    // Holds the record (of folder) back: a new entry, or one more try of the
    // stored one, due again after the pause. True when the item was not held
    // before.
    bool hold(const std::string& folder, const FSSyncRecord& record, const std::string& reason, std::int64_t now);
    // Ends the item's entry; nothing when it is not held.
    void release(const Poco::UUID& id);
    bool isHeld(const Poco::UUID& id) const { return m_entries.count(id) != 0; }
    const Entry* find(const Poco::UUID& id) const;

    // Copies of the records of folder that are due at now.
    std::vector<FSSyncRecordPtr> due(const std::string& folder, std::int64_t now) const;
    // The entries of folder (all folders when folder is empty).
    std::vector<const Entry*> entries(const std::string& folder = std::string()) const;
    // The earliest due time of all entries; 0 when none is held.
    std::int64_t nextDue() const;
    // Whether an entry waits for room on the disk.
    bool waitingForRoom() const { return waitingFor(NO_ROOM_REASON); }
    // Whether an entry's reason is reason.
    bool waitingFor(const std::string& reason) const;
    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }

    // The stored text of an entry and back (exposed for the tests).
    static std::string encode(const Entry& entry);
    static bool decode(const std::string& text, Entry& entry);

private:
    void store(const Entry& entry);

    FSSyncDB* m_db;
    std::string m_section;
    std::map<Poco::UUID, Entry> m_entries;
};

} // namespace Sync
} // namespace Orvane
