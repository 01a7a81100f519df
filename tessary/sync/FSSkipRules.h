// The rules by which the local scan leaves an item of the sync folder alone,
// and what a skipped item leaves behind: a log line on "FolderCacheActivity",
// an activity entry of type "skipped" (level 2, actor "Local File") and the
// scan's two statistics of ignored items.
//
// The folder walk (FSMemoryFSCache::initFromPath) already drops the names
// that can never be synced; the rules here are those the scan applies to the
// walk's snapshot: to whole folders (skipFolder), to each entry before its
// record is looked up (skipEntry), and to files it would create or update a
// record for (skipUnmappedFile, skipInUse, skipNormalisationConflict). Each
// answers true when the item must be left alone; the first rule that fires
// decides. The scan owns one object per run and reads the totals at its end.
//
// Settings are read once, from element 0 of the settings record, when the
// object is made; a change takes effect with the next scan. The list
// settings are split at each "|" and their parts taken exactly as written
// (a part " bat" does not match "bat").
#pragma once

#include "FSChildren.h"
#include "FSEntry.h"
#include "FSMemoryFSCache.h"
#include "FSSyncDB.h"
#include "RecordList.h"

#include <Poco/Logger.h>
#include <Poco/RegularExpression.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Cirvault {
class ErrorInfo;
}

namespace Orvane {
namespace Sync {

// What the rules need of the scan's path mapping and record store.
struct FSSkipLookups {
    // The server path of a path relative to the sync root; "" when the path
    // lies in no syncable area.
    std::function<std::string(const std::string& relativePath)> serverPath;
    // Server paths of every sync folder.
    std::vector<std::string> syncFolders;
    // Whether the folder at folderPath (relative) has a live record whose
    // name equals name (normalisation form C) only once it is normalised:
    // the same item stored under another Unicode normalisation.
    std::function<bool(const std::string& folderPath, const std::string& name)> otherNormalisationExists;
};

class FSSkipRules {
public:
    // Reads the settings. An invalid "skipregex" throws
    // Poco::RegularExpressionException, which ends the scan.
    // Skip entries go to syncDB's activity log.
    FSSkipRules(const RecordList& settings, FSSyncDBPtr syncDB);

    // "disabledotdot" is "1": the walk rejects names holding "..".
    bool disableDotDot() const { return m_disableDotDot == "1"; }

    // Whether the scan passes over a whole folder of the snapshot (neither
    // makes a record for it nor compares its entries nor marks its records
    // deleted): a folder whose name matches "skipregex"; the sync root,
    // whose items are the worker's root check's business; and a folder
    // without a record (hasRecord false) whose server path is empty, lies
    // in no sync folder, or names a record stored under another Unicode
    // normalisation. Logged only; not counted, no activity entry.
    bool skipFolder(const FSChildren& folder, bool hasRecord, const FSSkipLookups& lookups) const;

    // The rules applied to each entry of a processed folder before its
    // record is looked up, in this order: unreadable; name matches
    // "skipregex" (50026); a name the character rule refuses
    // (refusedNameCharacters, 50021); files: reserved names,
    // temporary files and conflict copies (50021; ".tmpl" is a normal file),
    // shortcuts and thumbnail caches unless "allowedfilelist" names their
    // extension (50021; "Thumbs.db" without an activity entry), ".DS_Store"
    // (no entry), an extension of "uploadrestrictions" (50022), a name of
    // "uploadrestrictionsfilename" (50033); a relative path of more than
    // 3,500 bytes with its leading "/" (50021); hidden entries and links
    // unless "allowedfilelist" holds their extension or "*.*" (no entry;
    // counted when hidden). Activity entries carry the relative path; every
    // skip but that of a link that is not hidden is counted with the entry's
    // size.
    //
    // Answers which rule fired (None: the entry goes on to be compared). A
    // folder entry passed over as hidden or linked (HiddenOrLink) still has
    // its record brought back to life by the scan when it is marked deleted.
    enum class EntrySkip {
        None,
        Unreadable,
        SkipRegex,
        InvalidCharacters,
        ReservedName,
        ShortcutOrThumbnail,
        DSStore,
        BannedExtension,
        RestrictedName,
        PathTooLong,
        HiddenOrLink
    };
    EntrySkip skipEntry(const FSChildren& folder, const FSEntry& entry);

    // For a file: its server path (serverPath) or its folder's
    // (folderServerPath) is empty. Logged only; never counted. The two
    // paths are handed back for the scan's record.
    bool skipUnmappedFile(const FSChildren& folder, const FSEntry& entry, const FSSkipLookups& lookups,
                          std::string& serverPath, std::string& folderServerPath) const;

    // Whether the in-use test applies to the file: "skipinusecheck" is not
    // "1" and its extension is not one of the document and picture types.
    bool inUseTestApplies(const FSEntry& entry) const;
    // The in-use test of a new or changed file, when it applies: absolutePath
    // names the file as on disk (FSChildren::absolutePathOf). A file that
    // cannot be opened for reading is skipped (50025, absolute path,
    // counted with its size read now). The file is only opened for reading:
    // its content, mode and times never change, and a read-only file is not
    // in use.
    bool skipInUse(const std::string& absolutePath, const FSEntry& entry);

    // For a file without record: a record of the same file under another
    // Unicode normalisation exists in its folder. Logged only.
    bool skipNormalisationConflict(const FSChildren& folder, const FSEntry& entry,
                                   const FSSkipLookups& lookups) const;

    // Reports the names the walk rejected: an activity entry 50021 with the
    // absolute path each, counted with the size read now. A path gone since
    // the walk throws Poco::FileNotFoundException (the scan logs it).
    void reportWalkRejects(const std::vector<std::string>& absolutePaths);

    // Reports what the walk leaves alone for what it is (special files,
    // links into or above the sync folder): one activity entry each, with
    // the absolute path and the detail, counted with the item's own size.
    // An item gone since the walk is counted without bytes.
    void reportNotSynced(const std::vector<FSMemoryFSCache::NotSynced>& items);

    // Items and bytes counted as ignored so far.
    std::uint64_t ignoredCount() const { return m_ignoredCount; }
    std::uint64_t ignoredBytes() const { return m_ignoredBytes; }

    // The rules a file's name alone decides, whatever the settings but the
    // extensions of "allowedfilelist" (allowed): reserved names, temporary
    // files and conflict copies (".tmpl" files are ordinary), shortcuts and
    // thumbnail caches, ".DS_Store". What they pass over is never uploaded;
    // it may still be the user's only copy of something.
    enum class NameSkip { None, ReservedName, ShortcutOrThumbnail, DSStore };
    static NameSkip fileNameSkip(const std::string& name, const std::string& extension,
                                 const std::set<std::string>& allowed);
    // What a folder deleted on the server may lose without a look at the
    // sync database, as the engine or the operating system made it and can
    // make it again: the engine's own partial downloads (names ending in
    // ".tmp.part") and, as whole names, the thumbnail and folder-view caches
    // "Thumbs.db", "desktop.ini", "Desktop.ini", ".DS_Store" and "sync.ico",
    // unless "allowedfilelist" (allowed) makes them files that sync. Any
    // other name may be somebody's only copy of their work.
    static bool remakeableFileName(const std::string& name, const std::set<std::string>& allowed);
    // The parts of the settings' "allowedfilelist" (element 0), as the
    // rules read them.
    static std::set<std::string> allowedFileListOf(const RecordList& settings);
    // Whether this scan's rules would send a new item of this name (folder:
    // a folder) up, judged on the name and the settings alone: the walk
    // takes it and enters it (a folder), and no rule of "skipregex", of the
    // characters, of the name, of "uploadrestrictions",
    // "uploadrestrictionsfilename" or of hidden names passes it over.
    bool uploadsName(const std::string& name, bool folder) const;

    // The character rule: whether a name holds a control or format
    // character (tab and line breaks included), a line or paragraph
    // separator or another character of the category Other, a backslash,
    // or is not UTF-8. The scan skips such an entry; a server item of such
    // a name is never brought into the sync folder.
    static bool refusedNameCharacters(const std::string& name);
    // Whether a path of that many bytes below the sync folder (its path
    // relative to the sync folder, without a leading "/") is too long to be
    // synced: the scan skips such an item, and a server item at such a path
    // is never brought into the sync folder.
    static bool pathTooLong(std::size_t relativePathBytes);

    // The settings as read.
    const std::vector<std::string>& uploadRestrictions() const { return m_uploadRestrictions; }
    const std::set<std::string>& restrictedFileNames() const { return m_restrictedFileNames; }
    const std::set<std::string>& allowedFileList() const { return m_allowedFileList; }

private:
    // Adds the activity entry (unless code is null) with the code's display
    // form, a blank and detail as message; counts the item when counted.
    void skipped(const Cirvault::ErrorInfo* code, const std::string& detail, const std::string& path,
                 bool counted, std::int64_t bytes);
    // A name the server cannot take (50021), with or without activity entry.
    void skipBadName(const std::string& relativePath, const FSEntry& entry, bool withActivity);
    bool matchesSkipRegex(const std::string& name) const;
    bool allowedExtension(const std::string& extension) const;
    // The first rule, in the scan's order, that passes over an entry of
    // this name and extension (isFile: a file; hiddenOrLink: a name
    // beginning with "." or a link; relativePathBytes: the length of its
    // path in the sync folder), judged without a look at the disk and
    // without logging; EntrySkip::None when none does. The scan and
    // uploadsName both decide through it.
    EntrySkip ruleOf(const std::string& name, const std::string& extension, bool isFile, bool hiddenOrLink,
                     std::size_t relativePathBytes) const;

    FSSyncDBPtr m_syncDB;
    Poco::Logger& m_log;

    std::vector<std::string> m_uploadRestrictions;
    std::set<std::string> m_restrictedFileNames;
    std::string m_skipRegexText;
    std::string m_skipInUseCheck;
    std::string m_disableDotDot;
    std::string m_uploadRestrictionsText;
    std::string m_restrictedFileNamesText;
    std::string m_allowedFileListText;
    std::set<std::string> m_allowedFileList;

    std::unique_ptr<Poco::RegularExpression> m_skipRegex;

    std::uint64_t m_ignoredCount = 0;
    std::uint64_t m_ignoredBytes = 0;
};

} // namespace Sync
} // namespace Orvane
