// FSWorker: the place on disk of a record whose names may be spelled here in
// the other Unicode form (composed or decomposed) than in the record.
#include "FSWorker.h"

#include "FSUtil.h"

namespace Orvane {
namespace Sync {

namespace {

bool allAscii(const std::string& text) {
    for (const unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

} // namespace

bool FSWorker::itemRecordedAt(const std::string& relative) const {
    if (m_syncDB) {
        FSSyncRecordPtr stored = m_syncDB->getFSSyncRecordFromLocalFullPath(relative);
        if (stored && !stored->isDeleted())
            return true;
    }
    // The delta's records and the scan's new ones are not stored yet.
    const auto live = [](const DataSync::DataSyncRecordPtr& base) -> const FSSyncRecord* {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(base.get());
        return record && !record->isDeleted() ? record : nullptr;
    };
    if (m_recordedSpellings) {
        if (!m_recordedSpellings->gathered) {
            for (const auto* list : {&m_deltaRecords, &m_fileSendList}) {
                for (const DataSync::DataSyncRecordPtr& base : *list) {
                    const FSSyncRecord* record = live(base);
                    if (record && !allAscii(record->getLocalFullPath()))
                        m_recordedSpellings->paths.insert(record->getLocalFullPath());
                }
            }
            m_recordedSpellings->gathered = true;
        }
        return m_recordedSpellings->paths.count(relative) != 0;
    }
    for (const auto* list : {&m_deltaRecords, &m_fileSendList}) {
        for (const DataSync::DataSyncRecordPtr& base : *list) {
            const FSSyncRecord* record = live(base);
            if (record && record->getLocalFullPath() == relative)
                return true;
        }
    }
    return false;
}

std::string FSWorker::placeOf(const std::string& path) const {
    const std::string placed = placeOnDisk(m_syncPath, path);
    if (placed == path)
        return path;
    // A name taken in its other spelling stands for the record's item only
    // while no record names that spelling: two items of one name in two
    // forms never take each other's place. Both paths have the same names,
    // some spelled otherwise, so the slashes fall on the same names.
    const std::string::size_type root = m_syncPath.size() + 1;
    std::string::size_type start = root;
    std::string::size_type placedStart = root;
    while (start < path.size() && placedStart < placed.size()) {
        std::string::size_type end = path.find('/', start);
        std::string::size_type placedEnd = placed.find('/', placedStart);
        if (end == std::string::npos)
            end = path.size();
        if (placedEnd == std::string::npos)
            placedEnd = placed.size();
        if (path.compare(start, end - start, placed, placedStart, placedEnd - placedStart) != 0 &&
            itemRecordedAt(placed.substr(root, placedEnd - root)))
            return path;
        start = end + 1;
        placedStart = placedEnd + 1;
    }
    return placed;
}

} // namespace Sync
} // namespace Orvane
