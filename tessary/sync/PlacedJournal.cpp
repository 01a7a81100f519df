#include "PlacedJournal.h"

#include "FSFileState.h"
#include "FSHeldRecords.h"
#include "FSRecordPathCheck.h"

#include <map>
#include <sstream>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {
namespace PlacedJournal {

namespace {

// An entry: "[placing ]<change time> <inode> <length>:<the record as a held
// record's text>\n". The held text carries the record's local state and
// checksum too; the change time and inode stand before it as well, for
// entries written when held texts did not carry them.
const char* const PLACING = "placing";

std::string entryText(const FSSyncRecordPtr& record, bool placing) {
    FSHeldRecords::Entry entry;
    entry.record = record;
    const std::string text = FSHeldRecords::encode(entry);
    return (placing ? std::string(PLACING) + " " : std::string()) + std::to_string(record->getLocalChanged()) + " " +
           std::to_string(record->getLocalInode()) + " " + std::to_string(text.size()) + ":" + text + "\n";
}

struct Read {
    FSSyncRecordPtr record;
    bool placing = false;
};

// The whole entries of a journal's text, in order; a torn last entry ends
// the reading, an entry whose record cannot be read is skipped.
std::vector<Read> entriesOf(const std::string& text) {
    std::vector<Read> entries;
    std::istringstream in(text);
    for (;;) {
        Read read;
        std::string first;
        if (!(in >> first))
            break;
        if (first == PLACING) {
            read.placing = true;
            if (!(in >> first))
                break;
        }
        std::int64_t changed = 0;
        std::int64_t inode = 0;
        std::size_t length = 0;
        char colon = 0;
        try {
            std::size_t used = 0;
            changed = std::stoll(first, &used);
            if (used != first.size())
                break;
        } catch (const std::exception&) {
            break;
        }
        if (!(in >> inode >> length) || !in.get(colon) || colon != ':' || length > text.size())
            break;
        std::string body(length, '\0');
        if (!in.read(&body[0], static_cast<std::streamsize>(length)) || in.get() != '\n')
            break;
        FSHeldRecords::Entry entry;
        if (!FSHeldRecords::decode(body, entry))
            continue;
        entry.record->setLocalChanged(changed);
        entry.record->setLocalInode(inode);
        read.record = entry.record;
        entries.push_back(read);
    }
    return entries;
}

} // namespace

std::string placingEntry(const FSSyncRecordPtr& record) { return entryText(record, true); }

std::string placedEntry(const FSSyncRecordPtr& record) { return entryText(record, false); }

std::vector<FSSyncRecordPtr> stillPlaced(const std::string& text, const std::string& syncRoot) {
    const std::vector<Read> entries = entriesOf(text);
    std::map<Poco::UUID, std::size_t> last;
    for (std::size_t i = 0; i < entries.size(); ++i)
        last[entries[i].record->getId()] = i;
    std::vector<FSSyncRecordPtr> records;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FSSyncRecordPtr& record = entries[i].record;
        if (last[record->getId()] != i)
            continue;
        const std::string path = joinChecked(syncRoot, record->getLocalFullPath());
        struct stat st;
        if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const FSFileState state = fileStateOfStat(st);
        const FSSyncRecord::LocalCheck check = record->checkLocalFile(path, state);
        if (check == FSSyncRecord::LocalCheck::CHANGED)
            continue;
        // The same content with another change time or inode (the rename
        // into place may have moved the change time on): the state it has
        // now is recorded.
        if (check == FSSyncRecord::LocalCheck::SAME_CONTENT)
            record->setLocalState(state, record->getLocalSum());
        records.push_back(record);
    }
    return records;
}

} // namespace PlacedJournal
} // namespace Sync
} // namespace Orvane
