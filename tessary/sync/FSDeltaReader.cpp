#include "FSDeltaReader.h"

#include "FSRecordPathCheck.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

namespace Orvane {
namespace Sync {

namespace {

// The most records room is made for ahead from a reply's count; a larger
// delta grows as it arrives.
const long long MAX_RESERVED_RECORDS = 1 << 18;

} // namespace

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
        entry.record = std::move(record);
        if (!entry.unsafe.empty())
            entry.fields = std::move(fields);
    } else {
        entry.fields = std::move(fields);
    }
    m_entries.push_back(std::move(entry));
}

} // namespace Sync
} // namespace Orvane
