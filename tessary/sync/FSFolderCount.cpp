// FSFolderCount: the count of a marked sync folder, raised before a pass
// changes the folder.
#include "FSFolderCount.h"

#include "FSFolderGuard.h"
#include "FSFolderMarker.h"
#include "FSUtil.h"

#include <Poco/Logger.h>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

FSFolderCount::FSFolderCount(FSSyncDBPtr db) : m_db(std::move(db)) {}

FSFolderCount::Compared FSFolderCount::compare(std::uint64_t stored, std::uint64_t marker) {
    if (marker == stored)
        return Compared::Same;
    if (marker == stored + 1)
        return Compared::RiseBegun;
    return Compared::Other;
}

void FSFolderCount::newPass() { m_raised.clear(); }

bool FSFolderCount::raiseOnce(const std::string& path, const std::string& key) {
    if (m_raised.count(key) != 0)
        return true;
    if (!raise(path, key))
        return false;
    m_raised.insert(key);
    m_changed[key] = path;
    return true;
}

void FSFolderCount::finishPass() {
    std::map<std::string, std::string> changed;
    changed.swap(m_changed);
    m_raised.clear();
    for (const auto& [key, path] : changed) {
        if (raise(path, key))
            syncLogger().debug("The pass that changed the sync folder " + path + " ended: its count rose again");
    }
}

bool FSFolderCount::raise(const std::string& path, const std::string& key) {
    if (!m_db)
        return true;
    Poco::Logger& log = syncLogger();
    const std::string storedId = m_db->getConfigValue(FOLDER_ID_SECTION, key, "");
    FolderIdentity stored;
    if (storedId.empty() || !decodeFolderIdentity(m_db->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), stored)) {
        log.warning("The sync folder " + path + " is not marked as synced; its changes wait for the next check");
        return false;
    }
    FolderMarker marker;
    std::string error;
    struct stat st;
    // Only the folder the check let through, still at its place and as it
    // was stored: a backup put back into it since holds an older count.
    const bool same = readFolderMarker(path, marker, error) == MarkerRead::Read && marker.id == storedId &&
                      ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                      static_cast<std::uint64_t>(st.st_dev) == stored.device &&
                      static_cast<std::uint64_t>(st.st_ino) == stored.inode &&
                      compare(stored.count, marker.count) == Compared::Same;
    if (!same) {
        log.warning("The sync folder " + path +
                    " is not the one the last check let through (replaced, or a copy put back into it); its changes "
                    "wait for the next check");
        return false;
    }
    marker.count = stored.count + 1;
    // The folder looked at above, even when another is exchanged into its
    // place between that look and the write.
    FolderPin pin;
    pin.device = stored.device;
    pin.inode = stored.inode;
    if (m_beforeWrite)
        m_beforeWrite(path);
    if (!writeFolderMarker(path, marker, error, &pin)) {
        log.error("Cannot write the marker of the sync folder " + path + ": " + error +
                  "; its changes wait until it can be written");
        return false;
    }
    stored.count = marker.count;
    // A stop before this leaves the marker one ahead: the next check takes
    // that as the rise.
    m_db->setConfigValue(FOLDER_IDENTITY_SECTION, key, encodeFolderIdentity(stored));
    log.debug("Count of the sync folder " + path + " raised to " + std::to_string(stored.count));
    return true;
}

} // namespace Sync
} // namespace Orvane
