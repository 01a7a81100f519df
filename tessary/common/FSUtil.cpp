#include "FSUtil.h"

#include "UtilPath.h"

#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// The components of path made absolute (from the working directory), with
// empty and "." components dropped and ".." taking away the one before it.
std::vector<std::string> absoluteComponents(const std::string& path) {
    std::string full = path;
    if (full.empty() || full[0] != '/')
        full = Poco::Path::current() + "/" + full;
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= full.size()) {
        std::string::size_type slash = full.find('/', start);
        if (slash == std::string::npos)
            slash = full.size();
        const std::string part = full.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    return parts;
}

std::string joinAbsolute(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i)
        out += "/" + parts[i];
    return out.empty() ? "/" : out;
}

// The absolute, lexically normalised form of path ("/" for the root).
std::string normalisedAbsolute(const std::string& path) {
    const std::vector<std::string> parts = absoluteComponents(path);
    return joinAbsolute(parts, parts.size());
}

// Opens an absolute folder path given in normalisation form C: as given, or
// when it is not there so, as spelled on disk (a folder named decomposed).
DIR* openFolderOfAnyForm(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir || errno != ENOENT || isAscii(folder) || folder.empty() || folder[0] != '/')
        return dir;
    const std::string spelled = spellingOnDisk(std::string(), folder.substr(1));
    return spelled.empty() || spelled == folder ? nullptr : ::opendir(spelled.c_str());
}

// The names in folder as they stand and in normalisation form C, so that a
// name matches as folderHasEntry matches it; false when the folder cannot be
// listed.
bool listFolderNames(const std::string& folder, std::unordered_set<std::string>& names) {
    DIR* dir = openFolderOfAnyForm(folder);
    if (!dir)
        return false;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        if (!isAscii(entryName))
            names.insert(convertToUTF8(entryName));
        names.insert(std::move(entryName));
    }
    ::closedir(dir);
    return true;
}

// Whether folder contains an entry whose name equals name (already in NFC)
// after normalisation. False when the folder cannot be listed.
bool folderHasEntry(const std::string& folder, const std::string& name) {
    DIR* dir = openFolderOfAnyForm(folder);
    if (!dir)
        return false;
    bool found = false;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        if (entryName == name || (!isAscii(entryName) && convertToUTF8(entryName) == name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The case-exact test over the components of path, asking has(folder,
// name) level by level from the last component upwards, with each folder
// spelled as given (of two folders whose names differ only in form, the one
// the path names) and each name in NFC; an empty name (the root) passes.
// Logs its answer.
template <typename Has>
bool componentsExist(const std::string& path, bool wholePath, Has has) {
    const std::vector<std::string> parts = absoluteComponents(path);
    bool exists = true;
    std::size_t depth = wholePath ? parts.size() : 1;
    for (std::size_t level = parts.size(); depth > 0 && level > 0; --level, --depth) {
        if (!has(joinAbsolute(parts, level - 1), convertToUTF8(parts[level - 1]))) {
            exists = false;
            break;
        }
    }
    Poco::Logger& log = Poco::Logger::get("caseSensitiveFileExists");
    if (log.trace())
        log.trace("caseSensitiveFileExists([" + path + "]): " + (exists ? "1" : "0"));
    return exists;
}

std::string errnoText() {
    return std::strerror(errno);
}

// Deletes path (relative to dirFd) and everything below it without following
// links. Answers false when anything could not be deleted; the walk goes on
// with the other entries all the same.
bool removeTree(int dirFd, const std::string& name, const std::string& shownPath, Poco::Logger& log) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        log.error("Wipe: cannot read " + shownPath + ": " + errnoText());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            log.error("Wipe: cannot delete " + shownPath + ": " + errnoText());
            return false;
        }
        return true;
    }

    bool ok = true;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        log.error("Wipe: cannot open " + shownPath + ": " + errnoText());
        ok = false;
    } else {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            log.error("Wipe: cannot list " + shownPath + ": " + errnoText());
            ok = false;
        } else {
            std::vector<std::string> children;
            while (struct dirent* entry = ::readdir(dir)) {
                const std::string child(entry->d_name);
                if (child != "." && child != "..")
                    children.push_back(child);
            }
            for (const std::string& child : children)
                ok = removeTree(::dirfd(dir), child, shownPath + "/" + child, log) && ok;
            ::closedir(dir);
        }
    }
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        log.error("Wipe: cannot delete " + shownPath + ": " + errnoText());
        ok = false;
    }
    return ok;
}

// Gives path (relative to dirFd) and, for a folder, everything below it the
// mode 0700; links are skipped, never followed.
void restrictTree(int dirFd, const std::string& name) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::fchmodat(dirFd, name.c_str(), 0700, 0);
        return;
    }
    // First the folder itself, so that its entries can then be listed.
    ::fchmodat(dirFd, name.c_str(), 0700, 0);
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat opened;
    // The folder must still be the one examined above.
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> children;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string child(entry->d_name);
        if (child != "." && child != "..")
            children.push_back(child);
    }
    for (const std::string& child : children)
        restrictTree(::dirfd(dir), child);
    ::closedir(dir);
}

} // namespace

std::string resolvedPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

Poco::Logger& syncLogger() { return Poco::Logger::get("Sync"); }

std::int64_t secondsOfUtcTime(std::int64_t utcTime) {
    const std::int64_t unitsPerSecond = 10000000;
    std::int64_t s = utcTime / unitsPerSecond;
    if (utcTime % unitsPerSecond < 0)
        --s;
    return s;
}

std::int64_t exactModifiedUtc(std::int64_t seconds, long nanoseconds) {
    return Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)).utcTime() + (nanoseconds / 1000) * 10;
}

std::int64_t exactModifiedOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return exactModifiedUtc(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool isLinkFile(Poco::File& file) {
    try {
        return file.isLink();
    } catch (...) {
        return false;
    }
}

bool fileInUse(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

bool sameFileBytes(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = fa ? std::fopen(b.c_str(), "rb") : nullptr;
    bool same = fa && fb;
    while (same) {
        char bufA[65536];
        char bufB[65536];
        const std::size_t na = std::fread(bufA, 1, sizeof bufA, fa);
        const std::size_t nb = std::fread(bufB, 1, sizeof bufB, fb);
        if (na != nb || std::memcmp(bufA, bufB, na) != 0)
            same = false;
        else if (na < sizeof bufA)
            break;
    }
    if (same && (std::ferror(fa) || std::ferror(fb)))
        same = false;
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

bool hasDotComponent(const std::string& relative) {
    for (const std::string& part : splitFields(relative, '/'))
        if (part == "." || part == "..")
            return true;
    return false;
}

std::vector<std::string> splitFields(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type at = text.find(sep, from);
        if (at == std::string::npos) {
            out.push_back(text.substr(from));
            return out;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
}

long leadingNumber(const std::string& text) {
    const long CAP = 1000000000L;
    std::string::size_type i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min(CAP, value * 10 + (text[i] - '0'));
    return negative ? -value : value;
}

std::string escapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// text in the normalisation form options give; the text itself when it is
// not valid UTF-8.
std::string normalised(const std::string& text, int options) {
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &out, static_cast<utf8proc_option_t>(options));
    if (length < 0 || !out) {
        std::free(out);
        return text;
    }
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    std::free(out);
    return result;
}

} // namespace

std::string convertToUTF8(const std::string& text) {
    if (isAscii(text))
        return text;
    return normalised(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

const char* const PARTIAL_NAME_SUFFIX = ".tmp.part";

std::string partialPathFor(const std::string& path) {
    const std::string suffix = PARTIAL_NAME_SUFFIX;
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (path.size() - nameStart + suffix.size() <= static_cast<std::string::size_type>(NAME_MAX))
        return path + suffix;
    // One character off the end for each character of the suffix; a byte
    // that continues a UTF-8 sequence belongs to the character before it.
    std::string::size_type end = path.size();
    for (std::size_t dropped = 0; dropped < suffix.size() && end > nameStart; ++dropped) {
        --end;
        while (end > nameStart && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80)
            --end;
    }
    return path.substr(0, end) + suffix;
}

std::string caseFolded(const std::string& text) {
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    if (length < 0 || !out) {
        std::free(out);
        std::string lower = text;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    std::free(out);
    return result;
}

namespace {

// The name of folder equal to name in normalisation form C, when it is the
// only one; "" when none or several are, or the folder cannot be listed.
std::string onlySpellingIn(const std::string& folder, const std::string& name) {
    const std::string wanted = convertToUTF8(name);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::string();
    std::string found;
    unsigned matches = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string entryName(entry->d_name);
        if (entryName != "." && entryName != ".." && !isAscii(entryName) && convertToUTF8(entryName) == wanted) {
            found = entryName;
            ++matches;
        }
    }
    ::closedir(dir);
    return matches == 1 ? found : std::string();
}

// The canonical decomposition (normalisation form D) of a UTF-8 text; the
// text itself when it is not valid UTF-8.
std::string decomposedForm(const std::string& text) { return normalised(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE); }

// The name of folder that is name in its composed or decomposed form, when
// exactly one of the two other than name is there; "" otherwise. Two
// look-ups, no listing: a folder of many entries costs as little as any.
std::string otherFormIn(const std::string& folder, const std::string& name) {
    std::string found;
    for (const std::string& form : {convertToUTF8(name), decomposedForm(name)}) {
        struct stat st;
        if (form == name || form == found || ::lstat((folder + "/" + form).c_str(), &st) != 0)
            continue;
        if (!found.empty())
            return std::string();
        found = form;
    }
    return found;
}

// spellingOnDisk; with keepRest, a name found in no single spelling and the
// names after it are kept as given instead of answering "", and the other
// spelling is looked for in the composed and decomposed forms only.
std::string spelledOnDisk(const std::string& root, const std::string& relative, bool keepRest) {
    std::string path = root;
    std::string::size_type start = 0;
    while (start <= relative.size()) {
        const std::string::size_type from = start;
        std::string::size_type end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string name = relative.substr(from, end - from);
        start = end + 1;
        if (name.empty())
            continue;
        struct stat st;
        if (::lstat((path + "/" + name).c_str(), &st) == 0) {
            path += "/" + name;
            continue;
        }
        const std::string found =
            isAscii(name) ? std::string() : keepRest ? otherFormIn(path, name) : onlySpellingIn(path, name);
        if (found.empty()) {
            if (!keepRest)
                return std::string();
            // Not there: this name and the rest are what is to be made.
            return path + "/" + relative.substr(from);
        }
        path += "/" + found;
    }
    return path;
}

} // namespace

std::string spellingOnDisk(const std::string& root, const std::string& relative) {
    return spelledOnDisk(root, relative, false);
}

std::string placeOnDisk(const std::string& root, const std::string& path) {
    const std::string prefix = root + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 || isAscii(path))
        return path;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return path;
    return spelledOnDisk(root, path.substr(prefix.size()), true);
}

bool caseSensitiveFileExists(const std::string& path, bool wholePath) {
    return componentsExist(path, wholePath, folderHasEntry);
}

const std::unordered_set<std::string>* FSFolderNames::listing(const std::string& folder) {
    auto found = m_folders.find(folder);
    if (found != m_folders.end())
        return &found->second;
    std::unordered_set<std::string> names;
    ++m_reads;
    if (!listFolderNames(folder, names))
        return nullptr;
    return &m_folders.emplace(folder, std::move(names)).first->second;
}

bool FSFolderNames::exists(const std::string& path, bool wholePath) {
    return componentsExist(path, wholePath, [this](const std::string& folder, const std::string& name) {
        const std::unordered_set<std::string>* names = listing(folder);
        return names && names->count(name) > 0;
    });
}

void FSFolderNames::dropFrom(const std::string& folder) {
    // The folder and every folder below it: "<folder>/" up to "<folder>0".
    m_folders.erase(folder);
    const std::string below = folder == "/" ? folder : folder + "/";
    auto first = m_folders.lower_bound(below);
    auto last = first;
    while (last != m_folders.end() && last->first.compare(0, below.size(), below) == 0)
        ++last;
    m_folders.erase(first, last);
}

void FSFolderNames::dropOtherSpelling(const std::vector<std::string>& parts) {
    // Listings kept under the path's NFC spelling (asked for by a path of
    // that spelling, read from the folder spelled otherwise on disk) are
    // dropped from the first name spelled otherwise on: read again if asked.
    const std::vector<std::string> normal = absoluteComponents(convertToUTF8(joinAbsolute(parts, parts.size())));
    for (std::size_t i = 0; i < parts.size() && i < normal.size(); ++i) {
        if (parts[i] != normal[i]) {
            dropFrom(joinAbsolute(normal, i + 1));
            return;
        }
    }
}

void FSFolderNames::added(const std::string& path) {
    const std::vector<std::string> parts = absoluteComponents(path);
    if (parts.empty())
        return;
    dropOtherSpelling(parts);
    dropFrom(joinAbsolute(parts, parts.size()));
    for (std::size_t level = parts.size(); level > 0; --level) {
        auto found = m_folders.find(joinAbsolute(parts, level - 1));
        if (found != m_folders.end()) {
            found->second.insert(parts[level - 1]);
            found->second.insert(convertToUTF8(parts[level - 1]));
        }
    }
}

void FSFolderNames::removed(const std::string& path) {
    const std::vector<std::string> parts = absoluteComponents(path);
    if (parts.empty())
        return;
    dropOtherSpelling(parts);
    dropFrom(joinAbsolute(parts, parts.size()));
    auto found = m_folders.find(joinAbsolute(parts, parts.size() - 1));
    if (found == m_folders.end())
        return;
    // The listing may hold the name in another normal form as well: such a
    // folder is read again.
    if (isAscii(parts.back()))
        found->second.erase(parts.back());
    else
        m_folders.erase(found);
}

void FSFolderNames::reread(const std::string& path) {
    const std::vector<std::string> parts = absoluteComponents(path);
    if (parts.empty())
        return;
    m_folders.erase(joinAbsolute(parts, parts.size() - 1));
    const std::vector<std::string> normal = absoluteComponents(convertToUTF8(path));
    if (!normal.empty())
        m_folders.erase(joinAbsolute(normal, normal.size() - 1));
}

void FSUtilSplitFolder(const std::string& path, std::string& name, std::string& parent) {
    if (path.empty())
        return;
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        name = path;
        return;
    }
    name = path.substr(slash + 1);
    parent += path.substr(0, slash + 1);
}

std::string FSUtilRemoveEndingSlash(const std::string& path) {
    if (path.size() < 2)
        return path;
    if (path.back() == '/' || path.back() == '\\')
        return path.substr(0, path.size() - 1);
    return path;
}

std::string FSUtilRemoveDoubleSlash(const std::string& path) {
    if (path.size() <= 1)
        return path;
    if (path.compare(0, 2, "\\\\") == 0 && (path.size() == 2 || path[2] != '\\'))
        return path;
    std::string out = Poco::replace(path, std::string("//"), std::string("/"));
    return Poco::replace(out, std::string("\\\\"), std::string("\\"));
}

bool isProtectedWipePath(const std::string& path) {
    if (path.empty())
        return true;
    const std::string lexical = normalisedAbsolute(path);
    if (lexical == "/")
        return true;

    // The path as given and as reached through linked parent folders.
    std::vector<std::string> candidates{lexical};
    const std::string::size_type slash = lexical.rfind('/');
    const std::string parent = slash == 0 ? "/" : lexical.substr(0, slash);
    const std::string resolvedParent = resolvedPath(parent);
    if (!resolvedParent.empty())
        candidates.push_back((resolvedParent == "/" ? "" : resolvedParent) + lexical.substr(slash));

    std::vector<std::string> homes;
    try {
        const std::string home = Util::getUserHomePath();
        homes.push_back(normalisedAbsolute(home));
        const std::string resolvedHome = resolvedPath(home);
        if (!resolvedHome.empty())
            homes.push_back(resolvedHome);
    } catch (...) {
    }

    for (const std::string& candidate : candidates) {
        if (candidate == "/")
            return true;
        for (const std::string& home : homes) {
            if (home == candidate || home.compare(0, candidate.size() + 1, candidate + "/") == 0)
                return true;
        }
    }
    return false;
}

bool greedyRecursiveWipe(const std::string& path) {
    Poco::Logger& log = Poco::Logger::root();
    log.debug("##### Begin Wipe: === " + path);
    if (isProtectedWipePath(path)) {
        log.error("Wipe refused for a protected folder: " + path);
        return false;
    }
    const std::string target = normalisedAbsolute(path);
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return false;
    if (!removeTree(AT_FDCWD, target, target, log))
        return false;
    log.debug("######## End Wipe: === " + path);
    return true;
}

void setCustomPermissions(const std::string& path) {
    Poco::Logger::root().trace("Running CHMOD: for PATH: " + path);
    if (path.empty())
        return;
    restrictTree(AT_FDCWD, path);
}

bool isUNCPath(const std::string&) {
    return false;
}

std::string getLongPrefix(const std::string& path) {
    return path;
}

bool DeleteFileObjectWin32(const std::string&, bool) {
    return false;
}

} // namespace Sync
} // namespace Orvane
