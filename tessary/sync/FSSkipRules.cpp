/*
 * Decides which local files and folders a scan leaves out of the sync, and keeps account of them.
 * The constructor turns the server's settings into lists, and ruleOf tests a name against them in
 * a fixed order without side effects. skipEntry acts on that answer for a scanned entry, while
 * uploadsName only asks it for a bare name, so both follow the same rules. What is left out goes
 * through skipped, or in bulk through the report methods, into the activity log and the ignored
 * totals. Checks that need the server mapping or the recorded entries take them from the caller's
 * lookups.
 */
#include "FSSkipRules.h"

#include "FSFolderMarker.h"

#include "CVDefs.h"
#include "ErrorCodes.h"
#include "FSActivity.h"
#include "FSMemoryFSCache.h"
#include "FSUtil.h"
#include "UtilPath.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/StringTokenizer.h>

#include <utf8proc.h>

#include <sys/stat.h>

#include <cstring>

namespace Orvane {
namespace Sync {

namespace {

const char* const kActor = "Local File";
// Longest relative path (with its leading "/") the server accepts, in bytes.
const std::size_t kMaxRelativePathBytes = 3500;

// Changes only the bytes of "A" to "Z", whatever the locale; the bytes of a multi-byte UTF-8
// character are all 0x80 or above and stay as they are.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Empty parts are dropped, so "exe||bat|" gives "exe" and "bat" and an empty setting gives
// nothing. An empty part kept in the ban list would match every file whose extension is empty.
// Spaces are not trimmed.
std::vector<std::string> barParts(const std::string& text) {
    std::vector<std::string> parts;
    Poco::StringTokenizer tokens(text, "|", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& part : tokens)
        parts.push_back(part);
    return parts;
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

bool validUTF8(const std::string& text) {
    const utf8proc_uint8_t* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        if (*p < 0x80) {
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t codepoint;
        const utf8proc_ssize_t used = utf8proc_iterate(p, left, &codepoint);
        // utf8proc answers the number of bytes it consumed, or a negative error. Stopping at zero
        // as well guarantees that each round of the loop moves forward.
        if (used <= 0)
            return false;
        p += used;
        left -= used;
    }
    return true;
}

// Files kept open by their programs while the user works on them; a scan
// never asks whether they are in use.
bool documentExtension(const std::string& extension) {
    static const std::set<std::string> kDocuments = {
        "doc",  "docx", "dotx", "docm", "dot",  "dotm", "txt",  "xls", "xlsx", "xlsb",
        "xlsm", "xlt",  "ppt",  "pptx", "potm", "potx", "pps",  "ppsm", "ppsx", "pptm",
        "pdf",  "bmp",  "jpg",  "jpeg", "png",  "gif",  "jfif", "tif", "tiff"};
    return kDocuments.count(extension) != 0;
}

// Whether the expression matches anywhere in the text (Poco's boolean
// match would demand the whole text).
bool matchesAnywhere(const Poco::RegularExpression& expression, const std::string& text) {
    // An expression compiled for UTF-8 makes Poco throw on malformed text, so callers test
    // validUTF8 first.
    Poco::RegularExpression::Match match;
    return expression.match(text, 0, match) > 0;
}

std::string withOneSlash(const std::string& path) {
    return FSUtilRemoveEndingSlash(path) + "/";
}

} // namespace

FSSkipRules::FSSkipRules(const RecordList& settings, FSSyncDBPtr syncDB)
    : m_syncDB(std::move(syncDB)), m_log(Poco::Logger::get("FolderCacheActivity")) {
    // Only the first record is read. With no record, or a null one, every setting reads as empty,
    // which leaves the lists empty and the expression unset.
    RecordPtr values = settings.empty() ? RecordPtr() : settings[0];
    auto read = [&values](const std::string& key) { return values ? values->get(key) : std::string(); };

    // The texts are kept beside the lists made from them because skipEntry quotes them in its
    // messages.
    m_uploadRestrictionsText = asciiLower(read(Cirvault::UPLOAD_RESTRICTIONS));
    m_uploadRestrictions = barParts(m_uploadRestrictionsText);
    m_restrictedFileNamesText = asciiLower(read(Cirvault::UPLOAD_RESTRICTIONS_FILENAMES));
    for (const std::string& part : barParts(m_restrictedFileNamesText))
        m_restrictedFileNames.insert(part);
    m_allowedFileListText = read(Cirvault::ALLOWED_FILELIST);
    for (const std::string& part : barParts(m_allowedFileListText))
        m_allowedFileList.insert(part);
    m_skipRegexText = read("skipregex");
    m_skipInUseCheck = read("skipinusecheck");
    m_disableDotDot = read(Cirvault::DISABLEDOTDOT);

    const int options = Poco::RegularExpression::RE_CASELESS | Poco::RegularExpression::RE_UTF8;
    // An empty expression would match every name and so skip everything; the null pointer stands
    // for "no such rule" instead. A pattern that does not compile makes Poco throw out of this
    // constructor.
    if (!m_skipRegexText.empty())
        m_skipRegex.reset(new Poco::RegularExpression(m_skipRegexText, options, true));
}

// The UTF-8 test must come before the expression, which cannot run on malformed text. A plain
// space is of another category and passes, while a zero-width joiner, as used inside some emoji,
// is a format character and is refused.
bool FSSkipRules::refusedNameCharacters(const std::string& name) {
    // A character of the category Other (control, white-space controls such
    // as tab and line feed included, format, unassigned, private use,
    // surrogate) or a line or paragraph separator.
    static const Poco::RegularExpression refused("[\\p{C}\\p{Zl}\\p{Zp}]", Poco::RegularExpression::RE_UTF8, true);
    // A backslash is a path separator to the server's other clients and to
    // the path conversions here: such a name would be fetched, written or
    // removed under another path.
    return name.find('\\') != std::string::npos || !validUTF8(name) || matchesAnywhere(refused, name);
}

void FSSkipRules::skipped(const Cirvault::ErrorInfo* code, const std::string& detail,
                          const std::string& path, bool counted, std::int64_t bytes) {
    // A null code means no activity entry; the item can still be counted below. The two are
    // independent, and without a database only the totals are kept.
    if (code && m_syncDB) {
        FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_SKIPPED,
                                                           code->getCode() + " " + detail, path, kActor);
        m_syncDB->activityAdd(entry);
    }
    if (counted) {
        ++m_ignoredCount;
        // The total is unsigned, so a negative size must not reach the cast: -1 would become the
        // largest 64-bit value.
        if (bytes > 0)
            m_ignoredBytes += static_cast<std::uint64_t>(bytes);
    }
}

void FSSkipRules::skipBadName(const std::string& relativePath, const FSEntry& entry, bool withActivity) {
    const SkipFileBadCharsErrorCode code;
    m_log.trace(code.getCode() + " FCA: Skipping files with invalid chars: " + relativePath);
    skipped(withActivity ? &code : nullptr, "", relativePath, true, entry.size);
}

bool FSSkipRules::matchesSkipRegex(const std::string& name) const {
    // The expression works on UTF-8; a name that is not valid UTF-8 is left
    // to the character rule, which skips it.
    return m_skipRegex && validUTF8(name) && matchesAnywhere(*m_skipRegex, name);
}

// An exact lookup, not a pattern match: "*.*" is an entry like any other, and the callers that
// treat it as "everything" ask for it by that text.
bool FSSkipRules::allowedExtension(const std::string& extension) const {
    return m_allowedFileList.count(extension) != 0;
}

// The order matters. The skip expression comes before the record test, so it also stops a folder
// that is already recorded; the mapping, sync folder and normalisation tests are for folders
// without a record.
bool FSSkipRules::skipFolder(const FSChildren& folder, bool hasRecord, const FSSkipLookups& lookups) const {
    Poco::Logger& log = m_log;
    if (matchesSkipRegex(folder.m_name)) {
        log.trace("FCA: Skipping Matched SKIP Regex for Directory: " + folder.m_path);
        return true;
    }
    if (folder.m_path.empty())
        return true;
    if (hasRecord)
        return false;
    // A lookup that is not set reads as "not mapped", so the folder is skipped. The normalisation
    // lookup further down works the other way: when it is not set, no conflict is assumed.
    const std::string serverPath = lookups.serverPath ? lookups.serverPath(folder.m_path) : std::string();
    if (serverPath.empty()) {
        log.trace("FCA: Ignoring not realtime sync path: " + folder.m_path);
        return true;
    }
    const std::string server = withOneSlash(serverPath);
    bool inSyncFolder = false;
    for (const std::string& syncFolder : lookups.syncFolders) {
        // Both sides end in a slash so that only whole names match: "/Docs" covers "/Docs" and
        // "/Docs/a", but not "/Docs2", since "/Docs2/" does not begin with "/Docs/".
        if (server.compare(0, withOneSlash(syncFolder).size(), withOneSlash(syncFolder)) == 0) {
            inSyncFolder = true;
            break;
        }
    }
    if (!inSyncFolder) {
        log.trace("FCA: Ignore Path not in sync folder list: " + folder.m_path);
        return true;
    }
    if (lookups.otherNormalisationExists && lookups.otherNormalisationExists(folder.m_parentPath, folder.m_name)) {
        log.trace("Skipping adding new file because of a UTF-8 normalization conflict with existing entry " +
                  folder.m_parentPath + "/" + folder.m_name);
        return true;
    }
    return false;
}

// The 1 is for the leading slash: 3499 bytes make exactly 3500 and pass, 3500 make 3501 and are
// too long. Bytes count, not characters.
bool FSSkipRules::pathTooLong(std::size_t relativePathBytes) { return 1 + relativePathBytes > kMaxRelativePathBytes; }

// The first rule that applies wins and so decides what is reported: a file "a\b.tmp" is refused
// for its backslash, not as a reserved name. Nothing is logged or counted here, which is what lets
// uploadsName ask without leaving a trace.
FSSkipRules::EntrySkip FSSkipRules::ruleOf(const std::string& name, const std::string& extension, bool isFile,
                                          bool hiddenOrLink, std::size_t relativePathBytes) const {
    if (matchesSkipRegex(name))
        return EntrySkip::SkipRegex;
    if (refusedNameCharacters(name))
        return EntrySkip::InvalidCharacters;
    if (isFile) {
        switch (fileNameSkip(name, extension, m_allowedFileList)) {
        case NameSkip::None:
            break;
        case NameSkip::ReservedName:
            return EntrySkip::ReservedName;
        case NameSkip::ShortcutOrThumbnail:
            return EntrySkip::ShortcutOrThumbnail;
        case NameSkip::DSStore:
            return EntrySkip::DSStore;
        }
        for (const std::string& banned : m_uploadRestrictions) {
            if (extension == banned)
                return EntrySkip::BannedExtension;
        }
        if (m_restrictedFileNames.count(name) != 0)
            return EntrySkip::RestrictedName;
    }
    if (pathTooLong(relativePathBytes))
        return EntrySkip::PathTooLong;
    // Comes last, so the allowed list frees a hidden entry or a link from this rule alone; a ban
    // or a bad character has already been answered.
    if (hiddenOrLink && !allowedExtension(extension) && !allowedExtension("*.*"))
        return EntrySkip::HiddenOrLink;
    return EntrySkip::None;
}

// Answers None when the entry is to be synced, otherwise the rule that stopped it. Each call
// reports an entry once at most, so asking twice for the same entry counts it twice.
FSSkipRules::EntrySkip FSSkipRules::skipEntry(const FSChildren& folder, const FSEntry& entry) {
    Poco::Logger& log = m_log;
    const std::string& name = entry.name;
    const std::string relativePath = folder.m_path.empty() ? name : folder.m_path + "/" + name;

    if (entry.unreadable) {
        log.trace("FCA: Skipping File with Exception Processing: " + relativePath);
        skipped(nullptr, "", relativePath, true, entry.size);
        return EntrySkip::Unreadable;
    }
    const EntrySkip rule =
        ruleOf(name, entry.extension, entry.type == FS_FILE, entry.hidden || entry.isLink, relativePath.size());
    switch (rule) {
    case EntrySkip::None:
        // ruleOf lets a hidden entry or a link through only by way of the allowed list, hence the
        // message.
        if (entry.hidden || entry.isLink)
            log.trace("Syncing " + name + " since it is part of allowed file list config : " +
                      m_allowedFileListText);
        break;
    // Never the answer of ruleOf; the unreadable case has returned above.
    case EntrySkip::Unreadable:
        break;
    case EntrySkip::SkipRegex: {
        const SkipFileRegexErrorCode code;
        log.trace(code.getCode() + " FCA: Skipping Matched SKIP Regex: " + relativePath);
        skipped(&code, m_skipRegexText, relativePath, true, entry.size);
        break;
    }
    case EntrySkip::InvalidCharacters:
    case EntrySkip::ReservedName:
        skipBadName(relativePath, entry, true);
        break;
    case EntrySkip::ShortcutOrThumbnail:
        // Thumbnail caches are too common to fill the activity log.
        skipBadName(relativePath, entry, !contains(name, "Thumbs.db") && !contains(name, "thumbs.db"));
        break;
    case EntrySkip::DSStore:
        // Added to the totals only, with neither a log line nor an activity entry.
        skipped(nullptr, "", relativePath, true, entry.size);
        break;
    case EntrySkip::BannedExtension: {
        const SkipInvalidExtensionErrorCode code;
        log.trace(code.getCode() + " FCA: Ignore File with banned extension: " + relativePath);
        skipped(&code, m_uploadRestrictionsText, relativePath, true, entry.size);
        break;
    }
    case EntrySkip::RestrictedName: {
        const SkipRestrictedFilenameErrorCode code;
        log.trace(code.getCode() + " FCA: Ignore File restricted by the server: " + relativePath);
        skipped(&code, m_restrictedFileNamesText, relativePath, true, entry.size);
        break;
    }
    case EntrySkip::PathTooLong: {
        log.trace("FCA: Ignore Path Too Long for Server: " + relativePath);
        const SkipFileBadCharsErrorCode code;
        skipped(&code, "", relativePath, true, entry.size);
        break;
    }
    case EntrySkip::HiddenOrLink:
        log.trace("FCA: Ignoring invalid file: " + relativePath);
        // A link that is not hidden is left out of the ignored totals.
        skipped(nullptr, "", relativePath, entry.hidden, entry.size);
        break;
    }
    return rule;
}

// The tests look for text anywhere in the name, not just at its end.
FSSkipRules::NameSkip FSSkipRules::fileNameSkip(const std::string& name, const std::string& extension,
                                                const std::set<std::string>& allowed) {
    // Must come first: ".tmpl" contains ".tmp", so "page.tmpl" would otherwise be taken for a
    // temporary file. It exempts the name from the other tests here too.
    if (contains(name, ".tmpl"))
        return NameSkip::None;
    if (contains(name, "orvane.db") || contains(name, ".tmp") || contains(name, "Conflict_") || name == "sync.ico" ||
        !Util::isAllowedFile(name))
        return NameSkip::ReservedName;
    const bool shortcutOrThumbnails = contains(name, "Thumbs.db") || contains(name, "thumbs.db") ||
                                      contains(name, ".lnk") || contains(name, "desktop.ini") ||
                                      contains(name, "Desktop.ini");
    // A listed extension frees these names; the settings do not free the reserved names above or
    // the ".DS_Store" below.
    if (shortcutOrThumbnails && allowed.count(extension) == 0)
        return NameSkip::ShortcutOrThumbnail;
    if (!shortcutOrThumbnails && contains(name, ".DS_Store"))
        return NameSkip::DSStore;
    return NameSkip::None;
}

bool FSSkipRules::remakeableFileName(const std::string& name, const std::set<std::string>& allowed) {
    static const char* const kPartialSuffix = ".tmp.part";
    const std::size_t suffix = std::strlen(kPartialSuffix);
    // Something must precede the suffix: "a.txt.tmp.part" has 14 bytes and is compared from byte
    // 5, while ".tmp.part" alone does not qualify.
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kPartialSuffix) == 0)
        return true;
    // The sync folder's marker is the engine's own and is written again
    // where a folder is synced.
    if (isFolderMarkerName(name))
        return true;
    // Whole names here, unlike the searches of fileNameSkip: "my Thumbs.db" is skipped by a scan
    // but is not taken for a cache that can be made again.
    static const std::set<std::string> kCaches = {"Thumbs.db", "desktop.ini", "Desktop.ini", ".DS_Store",
                                                  "sync.ico"};
    // A cache name the settings let sync is an ordinary file.
    return kCaches.count(name) != 0 && fileNameSkip(name, FSEntry::extensionOf(name), allowed) != NameSkip::None;
}

// Splits the setting just as the constructor does, for callers of the static tests that have no
// rules object.
std::set<std::string> FSSkipRules::allowedFileListOf(const RecordList& settings) {
    std::set<std::string> allowed;
    if (!settings.empty() && settings[0]) {
        for (const std::string& part : barParts(settings[0]->get(Cirvault::ALLOWED_FILELIST)))
            allowed.insert(part);
    }
    return allowed;
}

// Judges the name alone, after converting it, and changes no totals. Whether the item is a link is
// not known here, so only a leading dot counts as hidden.
bool FSSkipRules::uploadsName(const std::string& name, bool folder) const {
    const std::string normal = convertToUTF8(name);
    if (isFolderMarkerName(normal))
        return false;
    if (FSMemoryFSCache::rejectedName(normal, disableDotDot()))
        return false;
    const bool hidden = !normal.empty() && normal[0] == '.';
    // The walk enters a hidden folder only with "*.*".
    if (folder && hidden && !allowedExtension("*.*"))
        return false;
    // A length of 0 can never be too long, so the path's length has to be asked separately through
    // pathTooLong.
    return ruleOf(normal, FSEntry::extensionOf(normal), !folder, hidden, 0) == EntrySkip::None;
}

// Both server paths are filled in before either is tested, so the caller has them whatever the
// answer. The file and its folder must each be mapped; one alone is not enough.
bool FSSkipRules::skipUnmappedFile(const FSChildren& folder, const FSEntry& entry, const FSSkipLookups& lookups,
                                   std::string& serverPath, std::string& folderServerPath) const {
    const std::string relativePath = folder.m_path.empty() ? entry.name : folder.m_path + "/" + entry.name;
    serverPath = lookups.serverPath ? lookups.serverPath(relativePath) : std::string();
    folderServerPath = lookups.serverPath ? lookups.serverPath(folder.m_path) : std::string();
    if (serverPath.empty()) {
        m_log.trace("FCA: Ignore Unused Path: " + relativePath);
        return true;
    }
    if (folderServerPath.empty()) {
        m_log.trace("FCA: Ignore Unused Parent Path: " + folder.m_path + " for " + relativePath);
        return true;
    }
    return false;
}

// Only the exact setting "1" turns the test off; an empty or different value leaves it on.
bool FSSkipRules::inUseTestApplies(const FSEntry& entry) const {
    return m_skipInUseCheck != "1" && !documentExtension(entry.extension);
}

bool FSSkipRules::skipInUse(const std::string& absolutePath, const FSEntry& entry) {
    // fileInUse is asked last, so documents and a switched-off test never cost a look at the file.
    if (!inUseTestApplies(entry) || !fileInUse(absolutePath))
        return false;
    const SkipFileReadonlyErrorCode code;
    m_log.trace(code.getCode() + "FCA: Ignore unreadable file: " + absolutePath);
    struct stat st;
    // A file that vanished since the test still counts as one ignored item, with 0 bytes.
    const std::int64_t bytes = ::stat(absolutePath.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    skipped(&code, "", absolutePath, true, bytes);
    return true;
}

// Leaves only a trace line: no activity entry is written and the totals do not change.
bool FSSkipRules::skipNormalisationConflict(const FSChildren& folder, const FSEntry& entry,
                                            const FSSkipLookups& lookups) const {
    if (!lookups.otherNormalisationExists || !lookups.otherNormalisationExists(folder.m_path, entry.name))
        return false;
    m_log.trace("Skipping adding new file because of a UTF-8 normalization conflict with existing entry " +
                   folder.m_path + "/" + entry.name);
    return true;
}

void FSSkipRules::reportWalkRejects(const std::vector<std::string>& absolutePaths) {
    const SkipFileBadCharsErrorCode code;
    for (const std::string& path : absolutePaths) {
        // The size of the item itself: a rejected link is not followed.
        struct stat st;
        // A path that is gone ends the whole report: those before it are already recorded and
        // counted, those after it are not.
        if (::lstat(path.c_str(), &st) != 0)
            throw Poco::FileNotFoundException(path);
        skipped(&code, "", path, true, static_cast<std::int64_t>(st.st_size));
    }
}

// Writes its entries itself because their text begins with the item's path, where skipped would
// put an error code.
void FSSkipRules::reportNotSynced(const std::vector<FSMemoryFSCache::NotSynced>& items) {
    for (const FSMemoryFSCache::NotSynced& item : items) {
        m_log.trace("FCA: Not synced: " + item.path + " " + item.detail);
        if (m_syncDB) {
            FSActivityPtr entry = std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::TYPE_SKIPPED,
                                                               item.path + " " + item.detail, item.path, kActor);
            m_syncDB->activityAdd(entry);
        }
        struct stat st;
        ++m_ignoredCount;
        // Unlike in reportWalkRejects, an item that can no longer be examined stays counted and
        // merely adds no bytes.
        if (::lstat(item.path.c_str(), &st) == 0 && st.st_size > 0)
            m_ignoredBytes += static_cast<std::uint64_t>(st.st_size);
    }
}

} // namespace Sync
} // namespace Orvane
