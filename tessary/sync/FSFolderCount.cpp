// FSFolderCount: the count of a marked sync folder, raised before a pass
// changes the folder, and the times its markers are written with.
#include "FSFolderCount.h"

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "FSUtil.h"

#include <Poco/Logger.h>

#include <sstream>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

const char* const FOLDER_MARKER_TIME_SECTION = "FOLDERMARKERTIME";

namespace {

std::int64_t lastMarkerTime(FSSyncDB& db, const std::string& key) {
    const std::string text = db.getConfigValue(FOLDER_MARKER_TIME_SECTION, key, "");
    try {
        return text.empty() ? 0 : static_cast<std::int64_t>(std::stoll(text));
    } catch (const std::exception&) {
        return 0;
    }
}

void keepMarkerTime(FSSyncDB& db, const std::string& key, std::int64_t second) {
    db.setConfigValue(FOLDER_MARKER_TIME_SECTION, key, std::to_string(second));
}

// The time the next marker of the folder at path is written with, kept in
// the database before it is written: a stop after the write leaves a kept
// time no earlier than the marker's.
std::int64_t plannedMarkerTime(FSSyncDB& db, const std::string& key, const std::string& path) {
    const std::int64_t planned = nextMarkerTime(path, lastMarkerTime(db, key));
    keepMarkerTime(db, key, planned);
    return planned;
}

} // namespace

bool writeMarkerInTurn(FSSyncDB& db, const std::string& key, const std::string& path, const FolderMarker& marker,
                       std::string& error, FolderPin* pin) {
    MarkerTime time;
    time.at = plannedMarkerTime(db, key, path);
    if (!writeFolderMarker(path, marker, error, pin, &time))
        return false;
    if (time.written > time.at)
        keepMarkerTime(db, key, time.written);
    return true;
}

// The fourth field held a hash of the folder's status set when the count
// rose at the end of a pass, then "-". It now names a rise begun and
// whether a pass that changed the folder is open, comma-separated: "-" for
// neither, "open" (a pass raised the count and has not ended), "rise:<count>"
// or "end:<count>" (the rise that ends a pass), "open,rise:<count>" (a rise
// named while a pass is open). Any other text there (the old hash) is
// neither.
std::string encodeFolderIdentity(const FolderIdentity& identity) {
    std::string fourth;
    if (identity.open)
        fourth = "open";
    if (identity.rising != 0)
        fourth += std::string(fourth.empty() ? "" : ",") + (identity.ending ? "end:" : "rise:") +
                  std::to_string(identity.rising);
    if (fourth.empty())
        fourth = "-";
    return std::to_string(identity.device) + " " + std::to_string(identity.inode) + " " +
           std::to_string(identity.count) + " " + fourth;
}

namespace {

bool readRise(const std::string& field, const std::string& prefix, std::uint64_t& count) {
    if (field.compare(0, prefix.size(), prefix) != 0 || field.size() == prefix.size() ||
        field.size() > prefix.size() + 19)
        return false;
    std::uint64_t value = 0;
    for (std::size_t i = prefix.size(); i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(field[i] - '0');
    }
    count = value;
    return true;
}

} // namespace

bool decodeFolderIdentity(const std::string& text, FolderIdentity& identity) {
    std::istringstream in(text);
    FolderIdentity read;
    std::string rise;
    if (!(in >> read.device >> read.inode >> read.count >> rise))
        return false;
    std::string rest;
    if (in >> rest)
        return false;
    std::string::size_type at = 0;
    while (at <= rise.size()) {
        std::string::size_type comma = rise.find(',', at);
        if (comma == std::string::npos)
            comma = rise.size();
        const std::string field = rise.substr(at, comma - at);
        std::uint64_t count = 0;
        if (field == "open") {
            read.open = true;
        } else if (readRise(field, "end:", count)) {
            read.rising = count;
            read.ending = true;
        } else if (readRise(field, "rise:", count)) {
            read.rising = count;
            read.ending = false;
        }
        at = comma + 1;
    }
    identity = read;
    return true;
}

FSFolderCount::FSFolderCount(FSSyncDBPtr db) : m_db(std::move(db)) {}

FSFolderCount::Compared FSFolderCount::compare(std::uint64_t stored, std::uint64_t rising, bool ending,
                                               std::uint64_t marker) {
    if (rising != 0 && marker == rising)
        return Compared::RiseFinished;
    // The ending rise named, the marker not written: the folder holds the
    // count it had inside that pass, as any backup taken inside it does.
    if (rising != 0 && ending)
        return Compared::Other;
    if (marker == stored)
        return Compared::Same;
    // One ahead with no rise named: an earlier version wrote the marker
    // before the database, and a stop in between left this (or a database
    // put back from right before a rise). No backup holds a count above
    // the folder's: the rise is finished, as it always was.
    return rising == 0 && marker == stored + 1 ? Compared::RiseFinished : Compared::Other;
}

void FSFolderCount::newPass() { m_raised.clear(); }

bool FSFolderCount::leftOpen(const std::string& key, const FolderIdentity& stored) const {
    return stored.open && stored.rising == 0 && m_changed.count(key) == 0;
}

bool FSFolderCount::closeLeftPass(const std::string& path, const std::string& key) {
    std::vector<Rise> rises(1);
    if (!lookAt(path, key, true, rises.front()))
        return false;
    return raise(rises, true);
}

bool FSFolderCount::raiseOnce(const std::string& path, const std::string& key) {
    if (m_raised.count(key) != 0)
        return true;
    std::vector<Rise> rises(1);
    if (!lookAt(path, key, false, rises.front()))
        return false;
    if (!raise(rises, false))
        return false;
    m_raised.insert(key);
    m_changed[key] = path;
    return true;
}

void FSFolderCount::finishPass() {
    std::map<std::string, std::string> changed;
    changed.swap(m_changed);
    m_raised.clear();
    // Every folder's ending rise is named in one write: a stop after it
    // leaves none of them at the count it had inside the pass unnamed.
    std::vector<Rise> rises;
    for (const auto& [key, path] : changed) {
        Rise rise;
        if (lookAt(path, key, true, rise))
            rises.push_back(std::move(rise));
    }
    if (raise(rises, true))
        syncLogger().debug("A pass that changed sync folders ended: their counts rose again");
}

bool FSFolderCount::lookAt(const std::string& path, const std::string& key, bool ending, Rise& rise) const {
    Poco::Logger& log = syncLogger();
    rise.key = key;
    rise.path = path;
    if (!m_db)
        return true;
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, key, "");
    if (storedId.empty() ||
        !decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), rise.stored)) {
        log.warning("The sync folder " + path + " is not marked as synced; its changes wait for the next check");
        return false;
    }
    std::string error;
    struct stat st;
    // Only the folder the check let through, still at its place and as it
    // was stored: a backup put back into it since holds an older count.
    const FolderIdentity& stored = rise.stored;
    const bool same = readFolderMarker(path, rise.marker, error) == MarkerRead::Read && rise.marker.id == storedId &&
                      ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                      static_cast<std::uint64_t>(st.st_dev) == stored.device &&
                      static_cast<std::uint64_t>(st.st_ino) == stored.inode && stored.rising == 0 &&
                      rise.marker.count == stored.count;
    if (!same) {
        log.warning("The sync folder " + path +
                    " is not the one the last check let through (replaced, or a copy put back into it); its changes "
                    "wait for the next check");
        return false;
    }
    step(key, ending, Step::Looked);
    return true;
}

bool FSFolderCount::raise(std::vector<Rise>& rises, bool ending) {
    if (!m_db || rises.empty())
        return !rises.empty();
    Poco::Logger& log = syncLogger();
    // The times first, then the rises: a stop between the two names none.
    std::vector<std::pair<std::string, std::string>> times;
    std::vector<std::pair<std::string, std::string>> named;
    for (Rise& rise : rises) {
        rise.marker.count = rise.stored.count + 1;
        rise.time.at = nextMarkerTime(rise.path, lastMarkerTime(*m_db, rise.key));
        times.emplace_back(rise.key, std::to_string(rise.time.at));
        FolderIdentity identity = rise.stored;
        identity.rising = rise.marker.count;
        identity.ending = ending;
        named.emplace_back(rise.key, encodeFolderIdentity(identity));
    }
    m_db->setConfigValues(FOLDER_MARKER_TIME_SECTION, times);
    if (!m_db->setConfigValues(FOLDER_IDENTITY_SECTION, named)) {
        log.error("Cannot store the rise of the counts of the sync folders; their changes wait");
        return false;
    }
    for (const Rise& rise : rises)
        step(rise.key, ending, Step::Named);
    std::vector<std::pair<std::string, std::string>> risen;
    std::vector<std::pair<std::string, std::string>> later;
    for (Rise& rise : rises) {
        // The folder looked at above, even when another is exchanged into
        // its place between that look and the write.
        FolderPin pin;
        pin.device = rise.stored.device;
        pin.inode = rise.stored.inode;
        if (m_beforeWrite)
            m_beforeWrite(rise.path);
        std::string error;
        if (!writeFolderMarker(rise.path, rise.marker, error, &pin, &rise.time)) {
            if (ending) {
                // The folder keeps the count it had inside the pass: its
                // rise stays named, and the next check takes it up as a
                // copy rather than as the one stored.
                log.error("Cannot write the marker of the sync folder " + rise.path + " at the end of a pass: " +
                          error + "; the next check merges the folder with the server");
            } else {
                risen.emplace_back(rise.key, encodeFolderIdentity(rise.stored));
                log.error("Cannot write the marker of the sync folder " + rise.path + ": " + error +
                          "; its changes wait until it can be written");
            }
            rise.written = false;
            continue;
        }
        rise.written = true;
        step(rise.key, ending, Step::Written);
        FolderIdentity identity = rise.stored;
        identity.count = rise.marker.count;
        // Open from the first rise of a pass until its ending rise is
        // stored: the pass's changes are made only after this write.
        identity.open = !ending;
        risen.emplace_back(rise.key, encodeFolderIdentity(identity));
        if (rise.time.written > rise.time.at)
            later.emplace_back(rise.key, std::to_string(rise.time.written));
    }
    m_db->setConfigValues(FOLDER_IDENTITY_SECTION, risen);
    m_db->setConfigValues(FOLDER_MARKER_TIME_SECTION, later);
    bool all = true;
    for (const Rise& rise : rises) {
        all = all && rise.written;
        if (!rise.written)
            continue;
        step(rise.key, ending, Step::Stored);
        log.debug("Count of the sync folder " + rise.path + " raised to " + std::to_string(rise.marker.count));
    }
    return all;
}

} // namespace Sync
} // namespace Orvane
