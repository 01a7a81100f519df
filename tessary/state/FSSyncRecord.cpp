/*
 * Fills, compares and stores the record that joins the server's view of an item with its local
 * state. Server text enters through fromSAXRecord, which parses and checks each value and derives
 * the local paths; stored rows enter through loadFSRecord and leave through saveFSRecord, with a
 * byte form built on the same rows. Repeated texts go through one process-wide pool guarded by a
 * mutex, while the record itself has no lock. The local-change checks run from cheap to costly:
 * size and times first, then inode and change time, and a read of the file only when those cannot
 * decide. The name has to be set before the friendly name, which is stored relative to it.
 */
#include "FSSyncRecord.h"

#include "CloudPath.h"
#include "FSUtil.h"
#include "RawData.h"
#include "UtilPath.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace Orvane {
namespace Sync {

namespace {

// These keys are used by both saveFSRecord and loadFSRecord. Changing a text makes rows stored
// under the old key unreadable, since the loader looks entries up by it.
const char* const FSTYPE = "FSTYPE";
const char* const FSNAME = "FSNAME";
const char* const FSPARENT = "FSPARENT";
const char* const FSFULLPATH = "FSFULLPATH";
const char* const FSSIZE = "FSSIZE";
const char* const FSMODIFIED = "FSMODIFIED";
const char* const FSATTRIBS = "FSATTRIBS";
const char* const FSFLAGS = "FSFLAGS";
const char* const FSFRIENDLY = "FSFRIENDLY";

// A signed decimal number with "," accepted (and ignored) as thousands
// separator: "1,024" reads as 1024. Leading white space and one sign are
// allowed; at least one digit is required and nothing may follow. False for
// anything else and for a value outside T.
template <typename T> bool parseDecimal(const std::string& text, T& out) {
    // out is written only on success, so a rejected text leaves the caller's old value in place.
    // Commas are skipped wherever they stand after the sign, but a text of commas alone has no
    // digit and is rejected.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate the magnitude against the limit of the sign's side.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(std::numeric_limits<T>::max()) + 1ull
                 : static_cast<unsigned long long>(std::numeric_limits<T>::max());
    unsigned long long magnitude = 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == ',')
            continue;
        if (c < '0' || c > '9')
            return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, so that magnitude never passes limit. For a 32-bit T the
        // positive limit is 2147483647: with magnitude 214748364 the digit 7 gives (limit - 7) /
        // 10 = 214748364 and passes, while 8 gives 214748363 and is rejected. With a minus sign
        // the limit is one higher, and the 8 passes.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
        digits = true;
    }
    if (!digits)
        return false;
    // The lowest value of T has no positive counterpart, so 2147483648 is negated as -(2147483647)
    // - 1, which stays in range at each step. Zero is split off because magnitude - 1 would wrap
    // around.
    if (negative)
        out = magnitude == 0 ? T(0) : static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
    else
        out = static_cast<T>(magnitude);
    return true;
}

// Reads minDigits to maxDigits decimal digits at text[pos] into value;
// false when there are fewer than minDigits.
bool readField(const std::string& text, std::size_t& pos, std::size_t minDigits,
               std::size_t maxDigits, int& value) {
    // pos moves past the digits read even when the answer is false, so a caller has to give up at
    // the first failure. Reading stops after maxDigits; a further digit stays in the text and
    // makes the following expect or end test fail. The small maxDigits of the callers also keeps
    // value from overflowing.
    std::size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < maxDigits &&
           std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos - start >= minDigits;
}

// Steps over c when it is the next character; on a mismatch or at the end of the text pos stays
// where it is.
bool expect(const std::string& text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Parses "%Y-%m-%d %H:%M:%S" as a UTC time and answers it in 100-ns ticks
// since 1582-10-15 (microseconds since 1970 x 10 + 122192928000000000).
// Anything else - stray text, missing fields, a field out of range - throws
// Poco::SyntaxException: a malformed time must never turn into a plausible
// one such as the year 0.
std::int64_t parseServerTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t pos = 0;
    // The && chain fixes the reading order, as each step starts where the one before left pos. The
    // year needs exactly four digits and the other fields take one or two, so "2024-3-7 9:05:00"
    // is accepted. The final size test rejects trailing text such as a zone or a fraction.
    bool shaped = readField(text, pos, 4, 4, year) && expect(text, pos, '-') &&
                  readField(text, pos, 1, 2, month) && expect(text, pos, '-') &&
                  readField(text, pos, 1, 2, day) && expect(text, pos, ' ') &&
                  readField(text, pos, 1, 2, hour) && expect(text, pos, ':') &&
                  readField(text, pos, 1, 2, minute) && expect(text, pos, ':') &&
                  readField(text, pos, 1, 2, second) && pos == text.size();
    if (!shaped)
        throw Poco::SyntaxException("not a time of the form YYYY-MM-DD HH:MM:SS", text);
    // The digit counts alone would let 2023-02-30 or an hour of 25 through; the calendar test
    // stops them before a DateTime is built.
    if (!Poco::DateTime::isValid(year, month, day, hour, minute, second))
        throw Poco::SyntaxException("date/time component out of range", text);
    Poco::DateTime utc(year, month, day, hour, minute, second);
    // One second after the start of 1970 is 1000000 microseconds, which gives 10000000 +
    // 122192928000000000 = 122192928010000000 ticks.
    return utc.utcTime();
}

// A name must be one path component: it becomes part of a local path.
bool isSingleComponent(const std::string& name) {
    // The NUL test matters because a std::string can carry one, while C file calls would end the
    // path there and reach another item.
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The last non-empty component of a path ("/a/b/" gives "b").
std::string lastComponent(const std::string& path) {
    std::string::size_type end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return std::string();
    // For "/a/b/" end is 4 after the trailing slash is dropped; the search backwards from index 3
    // finds the slash at 2, so one character from index 3 is taken. A path without a slash is its
    // own last component.
    const std::string::size_type slash = path.rfind('/', end - 1);
    const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end - start);
}

// The copies of the shared texts, by value. An entry whose copy has no
// holder left is reused when the value comes again, and the expired ones
// are swept out whenever the table has doubled since the last sweep.
struct SharedTextPool {
    // Guards both texts and sweepAt. Holders drop their copies without taking it, so an entry can
    // expire at any moment, even while the lock is held.
    std::mutex mutex;
    // The weak pointer does not keep a copy alive, but the key is a text of its own and occupies
    // memory until a sweep erases the entry.
    std::unordered_map<std::string, std::weak_ptr<const std::string>> texts;
    std::size_t sweepAt = 1024;
};

SharedTextPool& sharedTextPool() {
    // Never destroyed: records in static storage may outlive any other order.
    static SharedTextPool* pool = new SharedTextPool;
    return *pool;
}

// One empty text serves all empty values, so that a default SharedText has a string to refer to
// without a pool look-up or lock.
const std::shared_ptr<const std::string>& emptySharedText() {
    static const std::shared_ptr<const std::string>* empty =
        new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
    return *empty;
}

std::shared_ptr<const std::string> shareText(const std::string& text) {
    if (text.empty())
        return emptySharedText();
    SharedTextPool& pool = sharedTextPool();
    // Held from the look-up to the insertion. Otherwise two threads bringing the same new value
    // could each make a copy, and the value would no longer be shared.
    std::lock_guard<std::mutex> lock(pool.mutex);
    auto found = pool.texts.find(text);
    if (found != pool.texts.end()) {
        // lock() tests and takes hold in one step. Asking expired() first would leave a gap in
        // which the last holder could drop the copy.
        if (auto live = found->second.lock())
            return live;
    }
    auto made = std::make_shared<const std::string>(text);
    // The key is there but its copy has expired: the entry gets the new copy and the table does
    // not grow, so no sweep is needed.
    if (found != pool.texts.end()) {
        found->second = made;
        return made;
    }
    // Runs only when a new key is about to be added. A sweep that leaves n live entries sets the
    // next one at 2n or more, so at least n insertions lie between them and the cost spreads out.
    // With 900 left the next limit is 1800; with 300 left it stays at 1024.
    if (pool.texts.size() >= pool.sweepAt) {
        for (auto it = pool.texts.begin(); it != pool.texts.end();) {
            // erase invalidates its iterator and answers the next one, so the loop steps forward
            // itself only when it keeps an entry.
            if (it->second.expired())
                it = pool.texts.erase(it);
            else
                ++it;
        }
        pool.sweepAt = std::max<std::size_t>(1024, 2 * pool.texts.size());
    }
    pool.texts.emplace(text, made);
    return made;
}

} // namespace

SharedText::SharedText() : m_text(emptySharedText()) {}

SharedText::SharedText(const std::string& text) : m_text(shareText(text)) {}

SharedText& SharedText::operator=(const std::string& text) {
    // Setting the value already held returns without the pool's lock, which is the common case
    // when a record is refreshed.
    if (*m_text != text)
        m_text = shareText(text);
    return *this;
}

FSSyncRecord::FSSyncRecord() = default;

// The exact local time stays UNKNOWN_LOCAL_TIME and the content checksum empty. Until they are
// set, localSizeAndTimeUnchanged compares with modified to the second.
FSSyncRecord::FSSyncRecord(const Poco::UUID& id, std::int32_t type, const std::string& name,
                           const std::string& parent, const std::string& fullPath,
                           std::int64_t size, std::int64_t modified, const std::string& attribs,
                           const std::string& flags, const std::string& friendlyName,
                           const std::string& syncFolderPath, const std::string& localParent,
                           const std::string& localFullPath)
    : DataSync::DataSyncRecord(id),
      m_size(size),
      m_modified(modified),
      m_type(type),
      m_name(name),
      m_fullPath(fullPath),
      m_localFullPath(localFullPath),
      m_parent(parent),
      m_localParent(localParent),
      m_syncFolderPath(syncFolderPath),
      m_attribs(attribs),
      m_flags(flags) {
    // Done in the body because assignFriendlyName compares with m_name, which has to hold its
    // value first.
    assignFriendlyName(friendlyName);
}

// The change time, inode and content checksum are not arguments: they start as unknown and have
// setters of their own. While the change time is 0, localFileUnchanged judges by size and time
// alone.
FSSyncRecord::FSSyncRecord(const DataSync::DataSyncRecord& base, std::int32_t type, std::string name,
                           const std::string& parent, std::string fullPath, std::int64_t size,
                           std::int64_t modified, const std::string& attribs, const std::string& flags,
                           const std::string& friendlyName, const std::string& syncFolderPath,
                           const std::string& localParent, std::string localFullPath, std::string fileCRC,
                           std::string fileModTime, std::string fileID, std::int64_t localModified)
    : DataSync::DataSyncRecord(base.getId(), base.getUpdateVersion(), base.getUpdatePeer(),
                               base.getCreateVersion(), base.getCreatePeer(), base.getDeleted(),
                               base.getRenamed(), base.getRenamedStr(),
                               base.getDeferredDelete()),
      m_size(size),
      m_modified(modified),
      m_localModified(localModified),
      m_type(type),
      m_name(std::move(name)),
      m_fullPath(std::move(fullPath)),
      m_localFullPath(std::move(localFullPath)),
      m_parent(parent),
      m_localParent(localParent),
      m_syncFolderPath(syncFolderPath),
      m_attribs(attribs),
      m_flags(flags),
      m_fileCRC(std::move(fileCRC)),
      m_fileModTime(std::move(fileModTime)),
      m_fileID(std::move(fileID)) {
    // The argument name has been moved from by now; the comparison inside uses m_name, which holds
    // the text.
    assignFriendlyName(friendlyName);
}

// A copied record refers to the same shared texts as the original: only reference counts change,
// and the pool is not consulted.
FSSyncRecord::FSSyncRecord(const FSSyncRecord& other) = default;

FSSyncRecord& FSSyncRecord::operator=(const FSSyncRecord& other) = default;

FSSyncRecord::~FSSyncRecord() = default;

// Since the bytes are those of the saveFSRecord row, the exact local time, change time, inode and
// content checksum do not survive a trip through them.
std::shared_ptr<Data::RawData> FSSyncRecord::toRawData() {
    Data::VariantRow row = saveFSRecord();
    auto data = std::make_shared<Data::RawData>(row.getSize());
    row.write(data);
    return data;
}

// Fields that the row does not carry, such as the local paths, keep the values they had before the
// call. Exceptions from loadFSRecord pass through to the caller.
void FSSyncRecord::fromRawData(std::shared_ptr<Data::RawData>& data) {
    Data::VariantRow row;
    row.read(data);
    loadFSRecord(row);
}

std::int32_t FSSyncRecord::getType() const { return m_type; }
void FSSyncRecord::setType(std::int32_t type) { m_type = type; }
const std::string& FSSyncRecord::getName() const { return m_name; }
// Goes through assignName, because a plain assignment would also change a friendly name that is
// stored as "same as the name".
void FSSyncRecord::setName(const std::string& name) { assignName(name); }
// The reference points into the shared copy, which may be freed once this record is given another
// parent. Copy the text if it has to outlast such a change; the same holds for the other shared
// texts.
const std::string& FSSyncRecord::getParent() const { return m_parent.get(); }
void FSSyncRecord::setParent(const std::string& parent) { m_parent = parent; }
const std::string& FSSyncRecord::getLocalParent() const { return m_localParent.get(); }
void FSSyncRecord::setLocalParent(const std::string& localParent) { m_localParent = localParent; }
const std::string& FSSyncRecord::getFullPath() const { return m_fullPath; }
void FSSyncRecord::setFullPath(const std::string& fullPath) { m_fullPath = fullPath; }
const std::string& FSSyncRecord::getLocalFullPath() const { return m_localFullPath; }
void FSSyncRecord::setLocalFullPath(const std::string& localFullPath) {
    m_localFullPath = localFullPath;
}
std::int64_t FSSyncRecord::getSize() const { return m_size; }
void FSSyncRecord::setSize(std::int64_t size) { m_size = size; }
std::int64_t FSSyncRecord::getModified() const { return m_modified; }
void FSSyncRecord::setModified(std::int64_t modified) { m_modified = modified; }
const std::string& FSSyncRecord::getAttribs() const { return m_attribs.get(); }
void FSSyncRecord::setAttribs(const std::string& attribs) { m_attribs = attribs; }
const std::string& FSSyncRecord::getFlags() const { return m_flags.get(); }
void FSSyncRecord::setFlags(const std::string& flags) { m_flags = flags; }
// m_friendlyName is empty while the flag is set, so code must read the friendly name through this
// method. The reference may be to m_name and would then show the new name after a rename.
const std::string& FSSyncRecord::getFriendlyName() const {
    return m_friendlyIsName ? m_name : m_friendlyName;
}
void FSSyncRecord::setFriendlyName(const std::string& friendlyName) { assignFriendlyName(friendlyName); }
const std::string& FSSyncRecord::getSyncFolderPath() const { return m_syncFolderPath.get(); }
void FSSyncRecord::setSyncFolderPath(const std::string& syncFolderPath) {
    m_syncFolderPath = syncFolderPath;
}
// The change checks below use neither this checksum nor m_fileModTime; they go by the m_local
// fields, m_size and m_modified.
const std::string& FSSyncRecord::getFileCRC() const { return m_fileCRC; }
void FSSyncRecord::setFileCRC(const std::string& fileCRC) { m_fileCRC = fileCRC; }
const std::string& FSSyncRecord::getFileModTime() const { return m_fileModTime; }
void FSSyncRecord::setFileModTime(const std::string& fileModTime) { m_fileModTime = fileModTime; }
const std::string& FSSyncRecord::getFileID() const { return m_fileID; }
void FSSyncRecord::setFileID(const std::string& fileID) { m_fileID = fileID; }

// Sets the four values together because the checks treat them as one snapshot. The sum is replaced
// even when empty, so that a checksum of earlier content cannot be paired with the new state. The
// size is not taken over: state.size has to equal m_size already, or later checks find a change.
void FSSyncRecord::setLocalState(const FSFileState& state, const std::string& sum) {
    m_localModified = state.modified;
    m_localChanged = state.changed;
    m_localInode = state.inode;
    m_localSum = sum;
}

bool FSSyncRecord::localSizeAndTimeUnchanged(const FSFileState& state) const {
    // LOCAL_DIFFERS is tested ahead of the times because it is a marker: the file counts as
    // changed even when size and second agree.
    if (state.size != m_size || m_localModified == LOCAL_DIFFERS)
        return false;
    if (m_localModified != UNKNOWN_LOCAL_TIME)
        return state.modified == m_localModified;
    // Without an exact time there is only m_modified, which in a server record has whole seconds.
    // A file written at 12:00:05.7 therefore matches a record of 12:00:05.
    return secondsOfUtcTime(state.modified) == secondsOfUtcTime(m_modified);
}

bool FSSyncRecord::localFileUnchanged(const FSFileState& state) const {
    // A change time of 0 means unknown and switches off the inode test as well, so an inode set
    // alone has no effect. An edit followed by setting the old modification time back still moves
    // the change time and is caught here.
    if (m_localChanged != 0 && (state.changed != m_localChanged || state.inode != m_localInode))
        return false;
    return localSizeAndTimeUnchanged(state);
}

FSSyncRecord::LocalCheck FSSyncRecord::checkLocalFile(const std::string& path, const FSFileState& state) const {
    if (localFileUnchanged(state))
        return LocalCheck::UNCHANGED;
    // Each of these settles the answer without reading the file: nothing to compare with, no
    // complete recorded state, another size, or content already known to differ.
    if (m_localSum.empty() || m_localChanged == 0 || state.size != m_size || m_localModified == LOCAL_DIFFERS)
        return LocalCheck::CHANGED;
    // One same-size edit in four billion keeps the CRC-32: it tells the
    // content only of a file whose modification time is the recorded one.
    // Where the time moved, only the SHA-256 can tell the same bytes.
    if (Util::contentSumStrong(m_localSum).empty() && !localSizeAndTimeUnchanged(state))
        return LocalCheck::CHANGED;
    // Getting here means the size matches and either the SHA-256 is known or only the change time
    // or inode moved. After a chmod the modification time still agrees, so the CRC-32 is enough;
    // after a touch it is not.
    std::string sum;
    // A file that cannot be read counts as changed, so a failure is not mistaken for matching
    // content.
    if (!Util::getFileContentSum(path, sum, 0, state.size, nullptr) || !Util::sameContentSum(m_localSum, sum))
        return LocalCheck::CHANGED;
    // A write during the read would leave another state: the bytes read
    // are then not known to be the file's.
    FSFileState after;
    if (!fileStateOf(path, after) || !sameFileState(after, state))
        return LocalCheck::CHANGED;
    // The method is const and leaves the recorded state as it was. Until the caller stores the new
    // state, each further check of this file reads it again.
    return LocalCheck::SAME_CONTENT;
}

void FSSyncRecord::assignName(const std::string& name) {
    // The old name has to be saved before m_name is overwritten. Renaming "a.txt" to "b.txt" while
    // the friendly name is the name stores "a.txt" as friendly text and clears the flag. An
    // unchanged name keeps the compact form.
    if (m_friendlyIsName && name != m_name) {
        m_friendlyName = m_name;
        m_friendlyIsName = false;
    }
    m_name = name;
}

void FSSyncRecord::assignFriendlyName(const std::string& friendlyName) {
    // Compares with the present m_name, so callers that set both have to assign the name first.
    m_friendlyIsName = friendlyName == m_name;
    // Swapping with a temporary gives the old buffer back, whereas clear() may keep its capacity;
    // the string has to be empty while the flag is set.
    if (m_friendlyIsName)
        std::string().swap(m_friendlyName);
    else
        m_friendlyName = friendlyName;
}

void FSSyncRecord::setIsDeleted(bool deleted) {
    m_deleted = deleted ? 1 : 0;
}

bool FSSyncRecord::fromSAXRecord(const std::string& profile, const std::string& syncFolder,
                                 const Cirvault::RecordPtr& record,
                                 const std::string& networkFolderName,
                                 const std::string& teamFolderName,
                                 const std::string& teamFolderAccount, bool logFailures) {
    static const std::string FN = "fromSAXRecord";
    // Looked up only for a rejection: a record read well takes no lock.
    const auto log = []() -> Poco::Logger& { return Poco::Logger::get("Sync"); };
    // Values are written straight into the fields as they are read, so a rejection at any step
    // leaves a mixture of new and old values. The caller must not use the record after false.
    try {
        if (!record) {
            if (logFailures)
                log().error(FN + " No record to read");
            return false;
        }
        const Cirvault::RecordMap& rec = *record;

        m_syncFolderPath = syncFolder;
        // A malformed id throws and ends in the handlers below. It is read ahead of the numbers
        // because their messages quote it.
        m_id.parse(rec.get("id"));
        const std::string idText = m_id.toString();

        if (!parseDecimal(rec.get("updateversion"), m_updateVersion)) {
            if (logFailures)
                log().trace(FN + "Bad Update Version for ID " + idText);
            return false;
        }
        m_updatePeer = rec.get("updatepeer");
        if (!parseDecimal(rec.get("createversion"), m_createVersion)) {
            if (logFailures)
                log().trace(FN + "Bad Create Version for ID " + idText);
            return false;
        }
        m_createPeer = rec.get("createpeer");
        if (!parseDecimal(rec.get("isdeleted"), m_deleted)) {
            if (logFailures)
                log().trace(FN + "Bad isDeleted for ID " + idText);
            return false;
        }
        if (!parseDecimal(rec.get("type"), m_type)) {
            if (logFailures)
                log().trace(FN + "Bad type for ID " + idText);
            return false;
        }
        m_flags = rec.get("flags");
        // Precedes the fullpath comparison and the friendly name, both of which depend on m_name.
        assignName(rec.get("name"));
        // The name joins local paths; a server must not be able to smuggle
        // separators or parent references into it.
        if (!isSingleComponent(m_name)) {
            if (logFailures)
                log().error(FN + " Bad name for ID " + idText);
            return false;
        }

        // Only the exact flag word selects this branch. The name check above and the size and time
        // checks below apply to such records too, so a bad size still rejects one.
        if (m_flags.get() == SKIP_FLAG) {
            // Nothing local is ever made for such a record; the rest of the
            // engine checks the flags before it uses a local path.
            m_parent = SKIP_FLAG;
            m_fullPath = SKIP_FLAG;
            m_localParent = SKIP_FLAG;
            m_localFullPath = SKIP_FLAG;
        } else {
            const std::string parent = rec.get("parent");
            // The server root becomes an empty parent here, while the local parent is translated
            // from the server's own text, "/" included.
            m_parent = parent == "/" ? std::string() : CloudPath::convertToNativePath(parent);
            m_localParent = CloudPath::convertToNativePath(CloudPath::translateToLocalPath(
                profile, parent, networkFolderName, teamFolderName, teamFolderAccount, false));
            const std::string fullPath = rec.get("fullpath");
            m_fullPath = CloudPath::convertToNativePath(fullPath);
            m_localFullPath = CloudPath::convertToNativePath(CloudPath::translateToLocalPath(
                profile, fullPath, networkFolderName, teamFolderName, teamFolderAccount, false));
            // Joined to the sync folder, an empty relative path would name the sync folder itself,
            // so the record must not go on with one.
            if (m_localFullPath.empty()) {
                if (logFailures)
                    log().error(FN + " Empty Local Full Path trying to translate: " + fullPath +
                                " with profile " + profile);
                return false;
            }
            // The path must name the item itself: a full path of one of its
            // folders (a root such as "/<profile>" with another name) would
            // give the record that folder's local path, and a later delete
            // of the record would remove the whole folder.
            if (lastComponent(fullPath) != m_name) {
                // With the name "notes.txt" the path "/docs/notes.txt" passes, while "/docs" ends
                // here because its last component is "docs". The server's text is compared, before
                // any conversion to native form.
                if (logFailures)
                    log().error(FN + " Bad fullpath for ID " + idText);
                return false;
            }
        }

        if (!parseDecimal(rec.get("size"), m_size)) {
            if (logFailures)
                log().trace(FN + " Bad size for ID " + idText);
            return false;
        }
        // An empty time is allowed and leaves m_modified as it was, 0 in a new record. A malformed
        // one throws and rejects the whole record.
        const std::string modified = rec.get("modified");
        if (!modified.empty())
            m_modified = parseServerTime(modified);
        m_attribs = rec.get("attribs");
        assignFriendlyName(rec.get("friendly"));
        return true;
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so its handler has to come first or its
        // text would be lost to the general message.
        if (logFailures)
            log().error(FN + " Poco Exception caught : " + e.displayText() + " " + e.message());
    } catch (const std::exception&) {
        if (logFailures)
            log().error(FN + " Exception caught processing record");
    } catch (...) {
        if (logFailures)
            log().error(FN + " Exception caught processing record");
    }
    // Reached only after a handler has run, as each path through the try block returns by itself.
    return false;
}

Data::VariantRow FSSyncRecord::saveFSRecord() const {
    Data::VariantRow row;
    // The casts fix the stored integer type to the one loadFSRecord asks for: getInt for the type,
    // getInt64 for size and time.
    row[FSTYPE] = Data::VariantField(static_cast<std::int32_t>(m_type));
    row[FSNAME] = Data::VariantField(m_name);
    // Paths are converted on the way out and converted back in loadFSRecord. The two conversions
    // have to stay paired, for this entry and for the full path.
    row[FSPARENT] = Data::VariantField(CloudPath::convertToStdPath(m_parent.get()));
    row[FSFULLPATH] = Data::VariantField(CloudPath::convertToStdPath(m_fullPath));
    row[FSSIZE] = Data::VariantField(static_cast<std::int64_t>(m_size));
    row[FSMODIFIED] = Data::VariantField(static_cast<std::int64_t>(m_modified));
    row[FSATTRIBS] = Data::VariantField(m_attribs.get());
    row[FSFLAGS] = Data::VariantField(m_flags.get());
    // Taken from the getter because m_friendlyName is empty whenever the friendly name equals the
    // name.
    row[FSFRIENDLY] = Data::VariantField(getFriendlyName());
    saveBase(row);
    return row;
}

void FSSyncRecord::loadFSRecord(Data::VariantRow& row) {
    loadBase(row);
    m_type = row[FSTYPE].getInt();
    // May keep the record's former name as friendly text for a moment; the last step replaces it.
    // That step has to stay after this one, since it compares with the name just loaded.
    assignName(row[FSNAME].getString());
    m_parent = CloudPath::convertToNativePath(row[FSPARENT].getString());
    m_fullPath = CloudPath::convertToNativePath(row[FSFULLPATH].getString());
    m_size = row[FSSIZE].getInt64();
    m_modified = row[FSMODIFIED].getInt64();
    m_attribs = row[FSATTRIBS].getString();
    m_flags = row[FSFLAGS].getString();
    assignFriendlyName(row[FSFRIENDLY].getString());
}

} // namespace Sync
} // namespace Orvane
