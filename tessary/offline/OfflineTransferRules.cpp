/*
 * Decides, from path text, listing records and the file system's present state, where an offline
 * job may read or write and whether either side of a file has changed. A listing entry is judged
 * by its text first, then mapped to a local path, and that path can then be checked on disk for
 * links and for its real location. Change checks set a stored row against a LocalFileState
 * snapshot or against the listed size and time, reading content where the local state alone does
 * not settle it. Snapshots age, so contentSumOf looks at the file again after reading it. No state
 * is kept between calls; the rest names, places and recognises conflict copies and temporary
 * downloads.
 */
#include "OfflineTransferRules.h"
#include "OfflineJobShared.h"

#include "AttributeManager.h"
#include "FSFileState.h"
#include "FSListing.h"
#include "FSSkipRules.h"
#include "UtilPath.h"

#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

// The most conflict copies one file gets beside it; past that a conflict
// waits (its download fails and is tried again at the next run).
const int MAX_CONFLICT_COPIES = 1000;

// The base of a job's folder without a trailing "/" ("/" stays "/"), and the
// prefix every path below it begins with.
std::string withoutEndingSlash(const std::string& path) {
    std::string out = path;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// The ending "/" keeps "/a/bc" from counting as below "/a/b". An empty base gives "/", which
// begins any absolute path, so listingEntryProblem, refusedPathComponent and linkOnTheWay test for
// an empty base themselves.
std::string prefixOf(const std::string& base) {
    const std::string b = withoutEndingSlash(base);
    return b == "/" ? b : b + "/";
}

// The "/"-separated pieces of text, empty ones kept.
std::vector<std::string> pieces(const std::string& text) {
    // There is at least one piece, even for empty text, so back() on the result is valid. "a//b"
    // gives "a", "" and "b", and a trailing "/" gives a last empty piece, which is how
    // listingEntryProblem notices both.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        out.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return out;
        start = slash + 1;
    }
}

// Commas are dropped wherever they stand, so "1,048,576" gives 1048576. A minus sign is accepted,
// and value is left untouched on failure.
bool parseWholeNumber(const std::string& text, std::int64_t& value) {
    std::string digits;
    for (char c : text) {
        if (c != ',')
            digits += c;
    }
    if (digits.empty())
        return false;
    // strtoll reports overflow through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    value = parsed;
    return true;
}

std::string realPathOf(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr)
        return std::string();
    return buffer;
}

// Poco's UTC time values count steps of 100 nanoseconds.
const std::int64_t TICKS_PER_SECOND = 10000000;

} // namespace

// For the job folder "/a/b/" and the path "/a/b/c/d.txt" the pieces are "c" and "d.txt", so name
// must be "d.txt" and dirpath "/a/b/c". The tests work on text alone and do not touch the disk.
std::string listingEntryProblem(const std::string& jobRemotePath, const Cirvault::RecordMap& entry) {
    const std::string base = withoutEndingSlash(jobRemotePath);
    const std::string prefix = prefixOf(jobRemotePath);
    const std::string path = entry.get("path");
    if (base.empty() || !startsWith(path, prefix) || path.size() == prefix.size())
        return "path does not lie inside the job's folder";
    const std::vector<std::string> parts = pieces(path.substr(prefix.size()));
    for (const std::string& part : parts) {
        if (part.empty() || part == "." || part == "..")
            return "path has an empty, \".\" or \"..\" component";
    }
    if (entry.get("name") != parts.back())
        return "name is not the last component of the path";
    // A direct child takes base itself: below the job folder "/", cutting "/x" before its name
    // would leave "" instead of "/".
    const std::string folder = parts.size() == 1 ? base : path.substr(0, path.size() - parts.back().size() - 1);
    if (withoutEndingSlash(entry.get("dirpath")) != folder)
        return "dirpath is not the folder of the path";
    return std::string();
}

std::string refusedPathComponent(const std::string& jobRemotePath, const std::string& path) {
    const std::string prefix = prefixOf(jobRemotePath);
    if (withoutEndingSlash(jobRemotePath).empty() || !startsWith(path, prefix))
        return std::string();
    for (const std::string& part : pieces(path.substr(prefix.size()))) {
        if (FSSkipRules::refusedNameCharacters(part))
            return part;
    }
    return std::string();
}

std::string linkOnTheWay(const std::string& path, const std::string& folder) {
    const std::string base = withoutEndingSlash(folder);
    const std::string prefix = prefixOf(folder);
    if (base.empty() || !startsWith(path, prefix) || path.size() == prefix.size())
        return std::string();
    // The search starts behind the prefix, so the job's folder itself may be a link. For folder
    // "/s" and path "/s/a/b" it looks at "/s/a", then "/s/a/b".
    for (std::size_t slash = path.find('/', prefix.size());; slash = path.find('/', slash + 1)) {
        // A trailing "/" would make lstat follow the link instead of reporting it.
        const std::string entry = withoutEndingSlash(slash == std::string::npos ? path : path.substr(0, slash));
        struct stat st;
        if (::lstat(entry.c_str(), &st) != 0)
            return std::string(); // nothing further down exists to go through
        if (S_ISLNK(st.st_mode))
            return entry;
        if (slash == std::string::npos)
            return std::string();
    }
}

// With the bases "/srv/docs/" and "/home/docs", "/srv/docs/a/b.txt" becomes "/home/docs/a/b.txt".
// Components are not judged here: a ".." would be carried over, so listingEntryProblem has to come
// first for a listed path.
std::string offlineLocalPathOf(const std::string& serverPath, const std::string& jobRemotePath,
                               const std::string& jobLocalPath) {
    const std::string base = withoutEndingSlash(jobRemotePath);
    const std::string local = withoutEndingSlash(jobLocalPath);
    if (serverPath == base || withoutEndingSlash(serverPath) == base)
        return local;
    const std::string prefix = prefixOf(jobRemotePath);
    if (!startsWith(serverPath, prefix))
        return std::string();
    return prefixOf(local) + withoutEndingSlash(serverPath.substr(prefix.size()));
}

std::int64_t listedSize(const Cirvault::RecordMap& entry) {
    std::int64_t size = 0;
    return parseWholeNumber(entry.get("fullsize"), size) && size >= 0 ? size : 0;
}

std::int64_t listedTime(const Cirvault::RecordMap& entry) {
    std::int64_t seconds = 0;
    // The answer 0 cannot be mistaken for the listed second 0, because UTC time values count from
    // 1582 and 1970 is already a large positive number.
    return parseWholeNumber(entry.get("modifiedepoch"), seconds) ? utcTimeOfEpochSeconds(seconds) : 0;
}

std::int64_t utcTimeOfEpochSeconds(std::int64_t seconds) {
    return Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)).utcTime();
}

std::int64_t wholeSeconds(std::int64_t utcTime) {
    const std::int64_t rest = utcTime % TICKS_PER_SECOND;
    // The remainder of a negative value is negative in C++, so it is shifted to round down: -1
    // gives -10000000, just as 25000001 gives 20000000.
    return utcTime - (rest < 0 ? rest + TICKS_PER_SECOND : rest);
}

bool LocalFileState::unknown() const {
    return !exists && error != 0 && !isMissingError(error);
}

LocalFileState localFileState(const std::string& path, bool followLinks) {
    LocalFileState state;
    state.path = path;
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        // A failed lookup must carry a nonzero error, since unknown() reads 0 as no failure.
        state.error = errno != 0 ? errno : EIO;
        return state;
    }
    return localFileStateOfStat(path, st);
}

LocalFileState localFileStateOfStat(const std::string& path, const struct stat& st) {
    LocalFileState state;
    state.path = path;
    state.exists = true;
    state.isFile = S_ISREG(st.st_mode);
    const FSFileState file = fileStateOfStat(st);
    state.size = file.size;
    state.modified = file.modified;
    state.changed = file.changed;
    state.inode = file.inode;
    return state;
}

bool sameLocalFileState(const LocalFileState& seen, const LocalFileState& now) {
    // An unknown state equals nothing, not even another unknown one, so a failed lookup is never
    // taken as proof that a file stayed as it was.
    if (seen.unknown() || now.unknown() || seen.exists != now.exists)
        return false;
    return !seen.exists || (seen.isFile == now.isFile && seen.size == now.size && seen.modified == now.modified &&
                            seen.changed == now.changed && seen.inode == now.inode);
}

// Goes from cheap to costly: existence and size, then the recorded state, and the content last. A
// file whose inode alone moved passes the first two steps and is then read whole. A failed lookup
// has exists false and so counts as Content.
LocalChange localFileChange(const FOOfflineEntry& row, const LocalFileState& file) {
    if (!file.exists || !file.isFile || file.size != row.size)
        return LocalChange::Content;
    if (row.localChanged == 0) {
        // FILEMOD is compared as text, so the file's time goes through the same formatting that
        // noteLocalState uses to store it.
        const bool sameTime = !row.fileMod.empty()
                                  ? AttributeManager::getUTCTimeStrFromUTCTimestamp(file.modified) == row.fileMod
                                  : wholeSeconds(file.modified) == wholeSeconds(row.modified);
        return sameTime ? LocalChange::None : LocalChange::Content;
    }
    if (file.modified == row.localModified && file.changed == row.localChanged && file.inode == row.localInode)
        return LocalChange::None;
    // The times and size say nothing more: a program can put the
    // modification time back, and write within one clock step; a touch
    // moves the time without an edit. One same-size edit in four billion
    // keeps the CRC-32: it tells the content only where the time is the
    // row's, and only the SHA-256 tells it where the time moved.
    if (row.fileCRC.empty() ||
        (file.modified != row.localModified && Util::contentSumStrong(row.fileCRC).empty()))
        return LocalChange::Content;
    return Util::sameContentSum(row.fileCRC, contentSumOf(file)) ? LocalChange::StateOnly : LocalChange::Content;
}

bool localFileUnchanged(const FOOfflineEntry& row, const LocalFileState& file) {
    return localFileChange(row, file) != LocalChange::Content;
}

// Leaves FILECRC and MODIFIED alone, so the caller must see that FILECRC belongs to the content
// recorded here. Once localChanged is nonzero, localFileChange compares the exact state instead of
// whole seconds.
void noteLocalState(FOOfflineEntry& row, const LocalFileState& file) {
    row.size = file.size;
    row.fileMod = AttributeManager::getUTCTimeStrFromUTCTimestamp(file.modified);
    row.localModified = file.modified;
    row.localChanged = file.changed;
    row.localInode = file.inode;
}

std::string contentSumOf(const LocalFileState& file) {
    if (!file.isFile || file.path.empty())
        return std::string();
    std::string sum;
    if (!Util::getFileContentSum(file.path, sum, 0, file.size, nullptr))
        return std::string();
    // A write during the read moves the times, and a replacement moves the inode. Either could mix
    // old and new bytes in the sum, so it is dropped.
    FSFileState after;
    if (!fileStateOf(file.path, after) || after.size != file.size || after.modified != file.modified ||
        after.changed != file.changed || after.inode != file.inode)
        return std::string();
    return sum;
}

bool serverFileUnchanged(const FOOfflineEntry& row, std::int64_t size, std::int64_t time) {
    return size == row.size && time == row.modified;
}

std::string conflictCopyPath(const std::string& localPath) {
    const std::size_t slash = localPath.find_last_of('/');
    if (slash == std::string::npos)
        return "Conflict_" + localPath;
    return localPath.substr(0, slash + 1) + "Conflict_" + localPath.substr(slash + 1);
}

// "/d/report.txt" with number 2 gives "/d/Conflict_report (2).txt", and "a.tar.gz" gives
// "Conflict_a.tar (2).gz", as the last "." counts.
std::string conflictCopyPath(const std::string& localPath, int number) {
    const std::string first = conflictCopyPath(localPath);
    if (number <= 1)
        return first;
    const std::size_t slash = first.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The "." of the extension lies after the "Conflict_" prefix and is not
    // the file name's first character.
    const std::size_t ownName = nameStart + std::string("Conflict_").size();
    const std::size_t dot = first.find_last_of('.');
    const std::string numbered = " (" + std::to_string(number) + ")";
    // For ".bashrc" the "." stands exactly at ownName, so the number goes to the end:
    // "Conflict_.bashrc (2)". A "." in a folder's name is no extension either.
    if (dot == std::string::npos || dot <= ownName || (slash != std::string::npos && dot < slash))
        return first + numbered;
    return first.substr(0, dot) + numbered + first.substr(dot);
}

std::string freeConflictCopyPath(const std::string& localPath) {
    for (int number = 1; number < MAX_CONFLICT_COPIES; ++number) {
        const std::string candidate = conflictCopyPath(localPath, number);
        struct stat st;
        // Only ENOENT means free; a name that cannot be looked up counts as taken. The name is not
        // reserved, so something may still land there before it is used.
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT)
            return candidate;
    }
    return conflictCopyPath(localPath, MAX_CONFLICT_COPIES);
}

std::string placeConflictCopy(const std::string& fromPath, const std::string& localPath) {
    for (int number = 1; number <= MAX_CONFLICT_COPIES; ++number) {
        const std::string candidate = conflictCopyPath(localPath, number);
        // RENAME_NOREPLACE makes the test for a free name and the move one step, so nothing can
        // slip in between them as it could after a separate lookup.
        if (::renameat2(AT_FDCWD, fromPath.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        // Errors other than these two concern the move itself, not the name, so another number
        // would not help; errno is left for the caller.
        if (errno != EINVAL && errno != ENOSYS)
            return std::string();
        // A file system without that kind of rename: a hard link is made
        // only where nothing lies, then the temporary name goes.
        if (::link(fromPath.c_str(), candidate.c_str()) == 0) {
            ::unlink(fromPath.c_str());
            return candidate;
        }
        if (errno != EEXIST)
            return std::string();
    }
    errno = EEXIST;
    return std::string();
}

std::string downloadTempPath(const std::string& localPath) {
    const std::size_t slash = localPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : localPath.substr(0, slash + 1);
    std::string id = Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    // The hyphens must go before the cut: isDownloadTempName accepts hexadecimal digits alone, and
    // the first 16 characters of a UUID's text contain two hyphens. The finished name has 30
    // characters, 9 + 16 + 5.
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return folder + ".offline-" + id.substr(0, 16) + ".part";
}

bool isDownloadTempName(const std::string& name) {
    const std::string head = ".offline-";
    const std::string tail = ".part";
    // The exact length is tested first, which keeps the offsets of the later comparisons inside
    // the name.
    if (name.size() != head.size() + 16 + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (std::size_t i = head.size(); i < head.size() + 16; ++i) {
        // isxdigit is undefined for negative values, which a plain char can hold for bytes above
        // 127.
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

bool pathInsideFolder(const std::string& path, const std::string& folder) {
    const std::string realFolder = realPathOf(folder);
    if (realFolder.empty())
        return false;
    // Below the part that exists, names count as written: none may step up.
    for (const std::string& part : pieces(path)) {
        if (part == "." || part == "..")
            return false;
    }
    std::string existing = withoutEndingSlash(path);
    struct stat st;
    // Climbs to the deepest entry that exists. With only "/s" there, "/s/new/a.txt" is judged by
    // "/s". lstat also finds a dangling link, which realPathOf then cannot resolve, so the answer
    // is false rather than a climb past the link.
    while (::lstat(existing.c_str(), &st) != 0) {
        const std::size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        existing = existing.substr(0, slash);
    }
    const std::string real = realPathOf(existing);
    if (real.empty())
        return false;
    // If "/s/out" links to "/other", a path below it resolves to "/other" and fails here. The
    // prefix ends in "/", so "/s2" is not inside "/s".
    return real == realFolder || startsWith(real, prefixOf(realFolder));
}

} // namespace Sync
} // namespace Orvane
