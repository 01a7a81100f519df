#include "FSDeltaReader.h"

#include "FSFolderMarker.h"

#include "FSRecordPathCheck.h"
#include "FSSkipRules.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>
#include <utility>

namespace Orvane {
namespace Sync {

namespace {

// The most records room is made for ahead from a reply's count; a larger
// delta grows as it arrives.
const long long MAX_RESERVED_RECORDS = 1 << 18;

bool hasLocalPlace(const FSSyncRecord& record) {
    const std::string& local = record.getLocalFullPath();
    return !local.empty() && local != SKIP_FLAG;
}

} // namespace

std::string markerNamedItemOf(const FSSyncRecord& record) {
    if (!hasLocalPlace(record))
        return std::string();
    const std::string& local = record.getLocalFullPath();
    // A path too long for the sync is refused for its length, alone: the
    // paths counted by item stay of a length the sync takes.
    if (FSSkipRules::pathTooLong(local.size()))
        return std::string();
    return markerNamedPrefix(local);
}

std::string refusedNameProblem(const FSSyncRecord& record) {
    if (isFolderMarkerName(record.getName()))
        return "its name is the one of the sync folder's marker file, which is never synced";
    // Below a folder of the marker's name: bringing it down would make that
    // folder here, at the very place of a sync folder's marker.
    if (!markerNamedItemOf(record).empty())
        return "it lies in a folder named like the sync folder's marker file, which is never synced with anything "
               "below it";
    if (FSSkipRules::refusedNameCharacters(record.getName()))
        return "its name holds characters the sync folder does not take (control or format characters, line or "
               "paragraph separators, a backslash, or no UTF-8; shown escaped)";
    if (!hasLocalPlace(record))
        return std::string();
    const std::string& local = record.getLocalFullPath();
    // The scan's length rule, the same both ways: a path too long to be
    // sent is too long to be brought down.
    if (FSSkipRules::pathTooLong(local.size()))
        return "its path in the sync folder is " + std::to_string(local.size()) +
               " bytes long, longer than a synced path may be (shown cut)";
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = local.find('/', start);
        const std::string part = local.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (FSSkipRules::refusedNameCharacters(part))
            return "it lies in a folder whose name holds characters the sync folder does not take (shown escaped)";
        if (slash == std::string::npos)
            return std::string();
        start = slash + 1;
    }
}

std::vector<std::size_t> renamedIntoRefusedNames(const std::vector<DataSync::DataSyncRecordPtr>& delta,
                                                 const std::set<Poco::UUID>& madeIds) {
    if (madeIds.empty())
        return {};

    // The folders and files that stay, by local path.
    std::set<std::string> keptFolders;
    std::set<std::string> keptFiles;
    for (const DataSync::DataSyncRecordPtr& base : delta) {
        const FSSyncRecord* gone = dynamic_cast<const FSSyncRecord*>(base.get());
        if (!gone || !gone->isDeleted() || gone->getFlags() == SKIP_FLAG || !hasLocalPlace(*gone) ||
            gone->getId().isNull() || madeIds.count(gone->getId()) == 0)
            continue;
        (gone->getType() == 0 ? keptFolders : keptFiles).insert(gone->getLocalFullPath());
    }
    if (keptFolders.empty() && keptFiles.empty())
        return {};

    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < delta.size(); ++i) {
        const FSSyncRecord* record = dynamic_cast<const FSSyncRecord*>(delta[i].get());
        if (!record || !record->isDeleted() || record->getFlags() == SKIP_FLAG || !hasLocalPlace(*record))
            continue;
        const std::string& local = record->getLocalFullPath();
        bool keep = (record->getType() == 0 ? keptFolders.count(local) : keptFiles.count(local)) != 0;
        for (const std::string& folder : keptFolders) {
            if (keep)
                break;
            keep = local.size() > folder.size() && local.compare(0, folder.size(), folder) == 0 &&
                   local[folder.size()] == '/';
        }
        if (keep)
            kept.push_back(i);
    }
    return kept;
}

bool parseDeltaCount(const std::string& text, long long& out) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    long long value = 0;
    bool digits = false;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == ',')
            continue;
        if (c < '0' || c > '9')
            return false;
        if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10)
            return false;
        value = value * 10 + (c - '0');
        digits = true;
    }
    if (!digits)
        return false;
    out = value;
    return true;
}

DeltaReader::DeltaReader(Cirvault::CVXmlHandler& handler, std::string profile, std::string folder,
                         std::string networkFolder, std::string teamFolder, std::string teamAccount)
    : m_handler(handler), m_profile(std::move(profile)), m_folder(std::move(folder)),
      m_networkFolder(std::move(networkFolder)), m_teamFolder(std::move(teamFolder)),
      m_teamAccount(std::move(teamAccount)) {
    handler.setRecordSink([this](RecordPtr fields) { take(std::move(fields)); });
    // A record that cannot be read is skipped alone with its report.
    handler.keepUnreadableApart(true);
}

void DeltaReader::take(RecordPtr fields) {
    if (m_entries.empty()) {
        // Room for the records the reply announces, when its meta element
        // (with "numrecords") came before the first record.
        const RecordList metas = m_handler.getMetaData();
        long long count = 0;
        if (!metas.empty() && metas[0] && parseDeltaCount(metas[0]->get("numrecords"), count) && count > 0)
            m_entries.reserve(static_cast<std::size_t>(std::min(count, MAX_RESERVED_RECORDS)));
    }
    DeltaEntry entry;
    FSSyncRecordPtr record = std::make_shared<FSSyncRecord>();
    if (fields && record->fromSAXRecord(m_profile, m_folder, fields, m_networkFolder, m_teamFolder, m_teamAccount,
                                        false)) {
        checkRecordPaths(*record, entry.unsafe);
        if (entry.unsafe.empty()) {
            entry.unsafe = refusedNameProblem(*record);
            entry.refusedName = !entry.unsafe.empty();
        }
        if (entry.refusedName && !record->isDeleted() && !record->getId().isNull())
            m_refusedIds.insert(record->getId());
        const std::string markerNamedItem = entry.refusedName ? markerNamedItemOf(*record) : std::string();
        if (!markerNamedItem.empty()) {
            countMarkerNamed(markerNamedItem, *record, *fields);
            return;
        }
        if (entry.refusedName) {
            // Kept by its naming fields within the bound of records set
            // aside, its record read again from them; past the bound only
            // counted.
            entry.fields = m_refusedNames.add(*fields);
            if (!entry.fields)
                return;
            record = std::make_shared<FSSyncRecord>();
            if (record->fromSAXRecord(m_profile, m_folder, entry.fields, m_networkFolder, m_teamFolder, m_teamAccount,
                                      false))
                entry.record = std::move(record);
        } else {
            entry.record = std::move(record);
            if (!entry.unsafe.empty())
                entry.fields = std::move(fields);
        }
    } else {
        entry.fields = std::move(fields);
    }
    m_entries.push_back(std::move(entry));
}

void DeltaReader::countMarkerNamed(const std::string& itemPath, const FSSyncRecord& record,
                                   const Cirvault::RecordMap& fields) {
    const auto known = m_markerNamedIndex.find(itemPath);
    if (known != m_markerNamedIndex.end()) {
        ++m_markerNamed[known->second].records;
        return;
    }
    if (m_markerNamed.size() >= Cirvault::MAX_UNREADABLE_KEPT) {
        ++m_markerNamedPast;
        return;
    }
    MarkerNamedItem item;
    item.localPath = itemPath;
    // The server path of the item: the record's own, less what lies below
    // the item (the same names on both sides).
    const std::string below = record.getLocalFullPath().substr(itemPath.size());
    item.serverPath = fields.get("fullpath");
    if (item.serverPath.size() > below.size() &&
        item.serverPath.compare(item.serverPath.size() - below.size(), below.size(), below) == 0)
        item.serverPath.resize(item.serverPath.size() - below.size());
    item.records = 1;
    m_markerNamedIndex.emplace(itemPath, m_markerNamed.size());
    m_markerNamed.push_back(std::move(item));
}

} // namespace Sync
} // namespace Orvane
