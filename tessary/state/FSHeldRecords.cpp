/*
 * Keeps server records that could not be applied yet, one entry per record id, with the folder,
 * the reason, the number of tries and the time of the next one. The map in memory answers the
 * queries, while each hold and release is carried through to one CONFIG section of the database,
 * from which the constructor fills the map again. A caller holds a record, asks for those due,
 * tries them, and then either releases the record or holds it again, which lengthens its pause.
 * Entries are stored as length-prefixed text whose field order encode and decode share.
 */
#include "FSHeldRecords.h"

#include "FSUtil.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include <algorithm>

namespace Orvane {
namespace Sync {

const std::string FSHeldRecords::HELD_SECTION = "HELDRECORD";
const std::string FSHeldRecords::DEPENDS_SECTION = "HELDDEPENDS";
const std::string FSHeldRecords::STALE_SECTION = "HELDSTALE";
// The reason is stored as text inside an entry and waitingFor compares it exactly, so entries
// stored before a change of wording no longer match the new constant.
const std::string FSHeldRecords::NO_ROOM_REASON = "no room on the local disk";
const std::string FSHeldRecords::REFUSED_WRITES_REASON = "the local folder refuses writes";
const std::string FSHeldRecords::BEHIND_LINK_REASON = "a link that is not synced is in its way";

namespace {

// Fields as "<length>:<bytes>" one after the other: any byte may stand in a
// field, names and reasons included.
void put(std::string& out, const std::string& field) {
    // The length counts bytes, not characters: "abc" becomes "3:abc" and an empty field "0:".
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

void put(std::string& out, std::int64_t value) { put(out, std::to_string(value)); }

// Reads the field that starts at at and moves at behind it; on false, at and field stay as they
// were. With "3:abc" and at 0 the colon is at 1, the length is 3, the 3 bytes left suffice, and at
// becomes 5. At most 19 digits are taken, which always fit into 64 bits.
bool take(const std::string& in, std::size_t& at, std::string& field) {
    const std::size_t colon = in.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 19)
        return false;
    std::uint64_t length = 0;
    // The length is compared with the bytes left rather than added to the position first, since a
    // huge length could wrap the sum round and pass.
    if (!Poco::NumberParser::tryParseUnsigned64(in.substr(at, colon - at), length) || length > in.size() - colon - 1)
        return false;
    field = in.substr(colon + 1, static_cast<std::size_t>(length));
    at = colon + 1 + static_cast<std::size_t>(length);
    return true;
}

// When the field is there but is no number, at has already moved past it, so a caller has to give
// up the whole text, as decode does.
bool take(const std::string& in, std::size_t& at, std::int64_t& value) {
    std::string field;
    Poco::Int64 parsed = 0;
    if (!take(in, at, field) || !Poco::NumberParser::tryParse64(field, parsed))
        return false;
    value = parsed;
    return true;
}

// The first field of each entry. An entry with another value fails to decode and the constructor
// deletes it, so changing this drops what is stored unless decode also learns the old form.
const std::string FORMAT = "1";

} // namespace

FSHeldRecords::FSHeldRecords(FSSyncDB* db, const std::string& section) : m_db(db), m_section(section) {
    // Without a database the entries live in memory alone; store and release check for it too.
    if (!m_db)
        return;
    for (const auto& [name, value] : m_db->getConfigValues(m_section)) {
        Entry entry;
        // The id inside must also match the key: release deletes by the id's text, so an entry
        // under a different key would come back at every start.
        if (decode(value, entry) && entry.record && entry.record->getId().toString() == name) {
            m_entries[entry.record->getId()] = entry;
            continue;
        }
        syncLogger().error("Dropping a held-back server record that cannot be read: " + name);
        m_db->deleteConfigValue(m_section, name);
    }
}

// The pause doubles with each try: the first pause after try 1, twice that after try 2, four times
// after try 3. The loop stops once the longest pause is reached, so a large count cannot overflow,
// and the minimum cuts off an overshoot by the last doubling.
std::int64_t FSHeldRecords::pauseAfter(int tries) {
    std::int64_t pause = FIRST_PAUSE_SECS;
    for (int i = 1; i < tries && pause < LONGEST_PAUSE_SECS; ++i)
        pause *= 2;
    return std::min(pause, LONGEST_PAUSE_SECS);
}

// Returns true when the id was not held before. Holding it again replaces record, folder and
// reason but keeps since and goes on counting tries, even for a new reason; only a release starts
// them afresh.
bool FSHeldRecords::hold(const std::string& folder, const FSSyncRecord& record, const std::string& reason,
                         std::int64_t now) {
    auto found = m_entries.find(record.getId());
    const bool fresh = found == m_entries.end();
    Entry entry;
    if (!fresh) {
        entry = found->second;
    } else {
        entry.since = now;
    }
    entry.record = std::make_shared<FSSyncRecord>(record);
    entry.folder = folder;
    entry.reason = reason;
    ++entry.tries;
    entry.nextTry = now + pauseAfter(entry.tries);
    m_entries[record.getId()] = entry;
    store(entry);
    return fresh;
}

void FSHeldRecords::release(const Poco::UUID& id) {
    if (m_entries.erase(id) && m_db)
        m_db->deleteConfigValue(m_section, id.toString());
}

// The pointer leads into the map: releasing the id leaves it dangling, and holding the id again
// overwrites what it shows.
const FSHeldRecords::Entry* FSHeldRecords::find(const Poco::UUID& id) const {
    auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : &found->second;
}

// The records are copies, so changing them leaves the held ones alone. They also stay held and due
// until the caller releases them or holds them again.
std::vector<FSSyncRecordPtr> FSHeldRecords::due(const std::string& folder, std::int64_t now) const {
    std::vector<FSSyncRecordPtr> out;
    for (const auto& [id, entry] : m_entries) {
        if (entry.folder == folder && entry.nextTry <= now)
            out.push_back(std::make_shared<FSSyncRecord>(*entry.record));
    }
    return out;
}

std::vector<const FSHeldRecords::Entry*> FSHeldRecords::entries(const std::string& folder) const {
    std::vector<const Entry*> out;
    for (const auto& [id, entry] : m_entries) {
        if (folder.empty() || entry.folder == folder)
            out.push_back(&entry);
    }
    return out;
}

// 0 means that nothing is held.
std::int64_t FSHeldRecords::nextDue() const {
    std::int64_t earliest = 0;
    for (const auto& [id, entry] : m_entries) {
        if (earliest == 0 || entry.nextTry < earliest)
            earliest = entry.nextTry;
    }
    return earliest;
}

bool FSHeldRecords::waitingFor(const std::string& reason) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&reason](const auto& item) { return item.second.reason == reason; });
}

void FSHeldRecords::store(const Entry& entry) {
    if (m_db)
        m_db->setConfigValue(m_section, entry.record->getId().toString(), encode(entry));
}

// The order here is the format: decode reads the fields by position, so a new one goes at the end
// and must be optional there.
std::string FSHeldRecords::encode(const Entry& entry) {
    const FSSyncRecord& r = *entry.record;
    std::string out;
    put(out, FORMAT);
    put(out, entry.folder);
    put(out, entry.reason);
    put(out, entry.tries);
    put(out, entry.since);
    put(out, entry.nextTry);
    put(out, r.getId().toString());
    put(out, r.getUpdateVersion());
    put(out, r.getUpdatePeer());
    put(out, r.getCreateVersion());
    put(out, r.getCreatePeer());
    put(out, r.getDeleted());
    put(out, r.getDeferredDelete());
    put(out, r.getType());
    put(out, r.getName());
    put(out, r.getParent());
    put(out, r.getFullPath());
    put(out, r.getSize());
    put(out, r.getModified());
    put(out, r.getAttribs());
    put(out, r.getFlags());
    put(out, r.getFriendlyName());
    put(out, r.getSyncFolderPath());
    put(out, r.getLocalParent());
    put(out, r.getLocalFullPath());
    put(out, r.getFileCRC());
    put(out, r.getFileModTime());
    put(out, r.getFileID());
    put(out, r.getLocalModified());
    // Added later: entries written before lack them, and read without.
    put(out, r.getLocalChanged());
    put(out, r.getLocalInode());
    put(out, r.getLocalSum());
    return out;
}

bool FSHeldRecords::decode(const std::string& text, Entry& entry) {
    std::size_t at = 0;
    std::string format, idText, updatePeer, createPeer, name, parent, fullPath, attribs, flags, friendly,
        syncFolder, localParent, localFullPath, crc, fileMod, fileID, localSum;
    std::int64_t tries = 0, updateVersion = 0, createVersion = 0, deleted = 0, deferred = 0, type = 0, size = 0,
                 modified = 0, localModified = 0, localChanged = 0, localInode = 0;
    if (!take(text, at, format) || format != FORMAT || !take(text, at, entry.folder) ||
        !take(text, at, entry.reason) || !take(text, at, tries) || !take(text, at, entry.since) ||
        !take(text, at, entry.nextTry) || !take(text, at, idText) || !take(text, at, updateVersion) ||
        !take(text, at, updatePeer) || !take(text, at, createVersion) || !take(text, at, createPeer) ||
        !take(text, at, deleted) || !take(text, at, deferred) || !take(text, at, type) || !take(text, at, name) ||
        !take(text, at, parent) || !take(text, at, fullPath) || !take(text, at, size) || !take(text, at, modified) ||
        !take(text, at, attribs) || !take(text, at, flags) || !take(text, at, friendly) ||
        !take(text, at, syncFolder) || !take(text, at, localParent) || !take(text, at, localFullPath) ||
        !take(text, at, crc) || !take(text, at, fileMod) || !take(text, at, fileID) ||
        !take(text, at, localModified))
        return false;
    // The file's change time, inode and content checksum, in entries that
    // have them.
    if (at != text.size() &&
        (!take(text, at, localChanged) || !take(text, at, localInode) || !take(text, at, localSum)))
        return false;
    // Bytes left over mean fields this code does not know; the entry is refused rather than read
    // in part.
    if (at != text.size())
        return false;
    Poco::UUID id;
    if (!id.tryParse(idText))
        return false;
    entry.tries = static_cast<int>(tries);
    // The 0 and the empty string fill two base values that encode does not store.
    const DataSync::DataSyncRecord base(id, updateVersion, updatePeer, createVersion, createPeer,
                                        static_cast<std::int32_t>(deleted), 0, std::string(),
                                        static_cast<std::int32_t>(deferred));
    entry.record = std::make_shared<FSSyncRecord>(base, static_cast<std::int32_t>(type), name, parent, fullPath, size,
                                                  modified, attribs, flags, friendly, syncFolder, localParent,
                                                  localFullPath, crc, fileMod, fileID, localModified);
    // With either of these two marks in place of a local time, the three values are not set. An
    // entry stored without them passes 0, 0 and an empty string.
    if (localModified != FSSyncRecord::UNKNOWN_LOCAL_TIME && localModified != FSSyncRecord::LOCAL_DIFFERS) {
        entry.record->setLocalChanged(localChanged);
        entry.record->setLocalInode(localInode);
        entry.record->setLocalSum(localSum);
    }
    return true;
}

} // namespace Sync
} // namespace Orvane
