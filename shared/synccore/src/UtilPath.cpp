/*
 * Gives the program its POSIX helpers for path text, well-known folders, folder creation, seeks in
 * large files and checksums of file contents. The functions that rewrite separators work on the
 * text alone and never look at the disk. For a content sum, fileSums reads the range piece by
 * piece and feeds each piece to a CRC-32 and, when asked, to a ContentHash, so both sums describe
 * the same bytes. The two are joined as one text, the CRC in decimal, a colon and the SHA-256 in
 * hex, which the contentSum functions take apart, check and compare.
 */
#include "UtilPath.h"

#include <Poco/Checksum.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Thread.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Util {

Poco::Logger& rootLogger() { return Poco::Logger::get("root"); }

namespace {

// The text before the last "/"; a text without "/" is returned unchanged.
std::string getPath(std::string path) {
    // A slash at position 0 leaves an empty text: "/exe" gives "", not "/".
    const std::string::size_type pos = path.rfind('/');
    if (pos != std::string::npos)
        path.erase(pos);
    return path;
}

bool hasEnding(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Folder of the running executable as the kernel reports it; empty when the
// link cannot be read.
std::string getCurrentExecutablePath() {
    const std::string link = "/proc/" + std::to_string(::getpid()) + "/exe";
    char buffer[2048];
    // readlink writes no terminator, so one byte is held back for it: n is at most 2047 and
    // buffer[n] stays inside the array.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0)
        return std::string();
    buffer[n] = '\0';
    return getPath(std::string(buffer));
}

void setWorkingDirectory(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0) {
        // errno is copied first, because building the message or fetching the logger may overwrite
        // it.
        const int err = errno;
        rootLogger().error(" Error changing directory to " + folder + " with errno " +
                           std::to_string(err));
    }
}

// Both separators, no trimming, empty tokens kept (a leading, doubled or
// trailing separator yields an empty element).
std::vector<std::string> splitPath(const std::string& path) {
    Poco::StringTokenizer tok(path, "/\\", 0);
    return std::vector<std::string>(tok.begin(), tok.end());
}

// Puts the separator between the parts only. The empty parts splitPath keeps are what preserve
// leading, doubled and trailing separators: "/a/b" splits into "", "a", "b" and becomes "\a\b"
// with a backslash as separator.
std::string joinPath(const std::string& path, const std::string& separator) {
    const std::vector<std::string> parts = splitPath(path);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += parts[i];
    }
    return out;
}

template <class Stream, class SeekFn>
bool largeFileSeek(Stream* stream, std::int64_t offset, const char* fnName, SeekFn seek) {
    try {
        // A stream that has read past its end carries a fail state, and seeks on it would do
        // nothing until it is cleared.
        stream->clear();
        seek(*stream, 0, std::ios::beg);
        std::int64_t remaining = offset;
        while (remaining != 0) {
            // No single step exceeds INT_MAX. An offset of 5000000000 is reached by 2147483647,
            // 2147483647 and 705032706, each relative to where the last one ended, which is why
            // the stream is first put at its beginning.
            const std::int64_t step = remaining < INT_MAX ? remaining : INT_MAX;
            seek(*stream, step, std::ios::cur);
            remaining -= step;
            if (stream->fail() || stream->bad())
                return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        rootLogger().error(std::string(fnName) + "Exception " + e.displayText());
    } catch (const std::exception& e) {
        rootLogger().error(std::string(fnName) + "std::exception " + e.what());
    }
    return false;
}

} // namespace

// Without a trailing slash, and an exception when the home folder is unknown; getUserPath instead
// ends in a slash and answers an unknown home with an empty text.
std::string getUserHomePath() {
    std::string home = Poco::Path::home();
    if (home.empty())
        throw std::out_of_range("getUserHomePath: the home folder is unknown");
    if (home.back() == '/')
        home.erase(home.size() - 1);
    return home;
}

std::string getUserPath() {
    std::string out;
    addEndingSeparator(Poco::Path::home(), out);
    return out;
}

std::string getDesktopPath() {
    std::string out;
    addEndingSeparator(Poco::Path::home(), out);
    return out + "Desktop";
}

std::string getDocumentsPath() { return std::string(); }
std::string getDownloadsPath() { return std::string(); }
std::string getMusicPath() { return std::string(); }
std::string getMoviesPath() { return std::string(); }
std::string getPicturesPath() { return std::string(); }
std::string getMacAppPluginsFolderPath() { return std::string(); }

std::string getCurrentExePath() {
    const std::string folder = getCurrentExecutablePath();
    try {
        Poco::Path p(folder);
        p.makeAbsolute();
        return p.toString();
    } catch (...) {
        // A path that Poco refuses is handed back as the kernel gave it, so the caller gets an
        // answer rather than an exception.
        return folder;
    }
}

// The working directory belongs to the whole process, so relative paths change meaning in every
// thread. The folder is returned even when the change failed; that shows only in the log.
std::string setWorkingDirectoryToExePath() {
    const std::string folder = getCurrentExecutablePath();
    setWorkingDirectory(folder);
    return folder;
}

// Replaces the whole run of slashes and backslashes at the end with one "/": "a/b\\/" becomes
// "a/b/", and "/" stays "/". An empty path stays empty, so it never turns into the root. The
// result is built before out is assigned, so both arguments may be the same string.
void addEndingSeparator(const std::string& path, std::string& out) {
    if (path.empty()) {
        out.clear();
        return;
    }
    std::string::size_type end = path.size();
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\'))
        --end;
    out = path.substr(0, end) + "/";
}

// Takes off one backslash at most and leaves a forward slash alone: "a\" becomes "a", while "a/"
// is unchanged.
void removeEndingSeparator(std::string& path) {
    if (!path.empty() && hasEnding(path, "\\"))
        path.erase(path.size() - 1);
}

// Unlike addEndingSeparator, this leaves slashes already there as they are and does not count a
// backslash as a separator: "x//" stays "x//".
void addSeparatorToURL(const std::string& url, std::string& out) {
    if (url.empty())
        out.clear();
    else if (hasEnding(url, "/"))
        out = url;
    else
        out = url + "/";
}

// The parent is appended to, not assigned, so callers pass it in empty. "/a/b" gives parent "/a/"
// and name "b"; "a/b/" gives parent "a/b/" and an empty name, because the part after the last
// separator is empty. An empty path leaves both outputs untouched.
void splitFolder(const std::string& path, std::string& name, std::string& parent) {
    if (path.empty())
        return;
    const std::vector<std::string> parts = splitPath(path);
    if (parts.empty())
        return;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        parent += parts[i];
        parent += "/";
    }
    name = parts.back();
}

std::string convertPathToNative(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string convertPathToNonNative(const std::string& path) { return joinPath(path, "\\"); }

std::string convertPathToWindows(const std::string& path) { return joinPath(path, "//"); }

void createDirectories(Poco::File folder) {
    try {
        if (folder.exists())
            return;
        Poco::Path p(folder.path());
        // Makes the last name count as a folder in depth(): "/a/b/c" then has depth 3 and not 2.
        p.makeDirectory();
        // Parents come first, one level per call. The recursion ends at depth 2, so for "/a/b" the
        // folder "/a" has to exist already. Each level catches and logs its own failure, and the
        // caller learns of it only by looking for the folder.
        if (p.depth() > 2)
            createDirectories(Poco::File(p.parent()));
        folder.createDirectory();
    } catch (const Poco::Exception& e) {
        rootLogger().error("createDirectories" + std::string("Exception ") + e.displayText());
    }
}

// Only the last folder is made private; those created above it get the usual permissions under the
// umask. An existing folder is accepted and its permissions are tightened.
bool createPrivateFolder(const std::string& path) {
    static const std::string FN = "createPrivateFolder";
    std::string folder = path;
    // With a slash left at the end, the split below would take the folder for its own parent and
    // create it with ordinary permissions. A lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty()) {
        rootLogger().error(FN + " No folder named");
        return false;
    }
    try {
        const std::string::size_type slash = folder.rfind('/');
        // A name without a slash, or with its only slash at the front, has no parent to create.
        if (slash != std::string::npos && slash > 0) {
            Poco::File parent(folder.substr(0, slash));
            if (!parent.exists())
                parent.createDirectories();
        }
    } catch (const Poco::Exception& e) {
        rootLogger().error(FN + " Cannot create the folders above " + folder + ": " + e.displayText());
        return false;
    }
    // The mode is given at creation, so a new folder is never open to others, not even briefly.
    // EEXIST also comes back when a plain file has the name; the stat below sorts that out.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        rootLogger().error(FN + " Cannot create " + folder + ": " + std::strerror(errno));
        return false;
    }
    // The umask may have taken bits off a new folder; an existing one may
    // let others in.
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        rootLogger().error(FN + " " + folder + " is not a folder");
        return false;
    }
    // The mask takes in the setuid, setgid and sticky bits too, so a folder at 02700 is also reset
    // to 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        rootLogger().error(FN + " Cannot make " + folder + " private: " + std::strerror(errno));
        return false;
    }
    return true;
}

bool largeFileSeekg(Poco::FileInputStream* stream, std::int64_t offset) {
    // The seek is passed in because an input stream has only seekg and an output stream only
    // seekp; the stepping is shared.
    return largeFileSeek(stream, offset, "largeFileSeekg",
                         [](Poco::FileInputStream& s, std::int64_t off, std::ios::seekdir dir) {
                             s.seekg(static_cast<std::streamoff>(off), dir);
                         });
}

bool largeFileSeekp(Poco::FileOutputStream* stream, std::int64_t offset) {
    return largeFileSeek(stream, offset, "largeFileSeekp",
                         [](Poco::FileOutputStream& s, std::int64_t off, std::ios::seekdir dir) {
                             s.seekp(static_cast<std::streamoff>(off), dir);
                         });
}

namespace {

// Largest piece read at once, and so the longest stretch between two looks at the cancel flag. It
// must fit in an unsigned, the length type given to Poco::Checksum. A range of 7000000 bytes is
// read as 3072000, 3072000 and 856000.
constexpr std::int64_t kCRCPieceSize = 3072000;

// Done and Failed both end the work at once; Retry, set only for a Poco exception, allows a second
// attempt.
enum class CRCAttempt { Done, Failed, Retry };

// An open read-only descriptor, closed when it goes out of scope.
class ReadFd {
public:
    // O_CLOEXEC keeps the descriptor out of programs started while the file is being read. A
    // failed open leaves a negative descriptor, which callers test through get().
    explicit ReadFd(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by then it could belong to another open file.
    ReadFd(const ReadFd&) = delete;
    ReadFd& operator=(const ReadFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads exactly n bytes unless the file ends first or an error occurs;
// returns the count read, or -1 on an error.
std::int64_t readFully(int fd, char* buf, std::int64_t n) {
    std::int64_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buf + got, static_cast<std::size_t>(n - got));
        if (r < 0) {
            // A signal arrived before any byte was read; nothing is lost, so the read is repeated.
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

} // namespace

namespace {

// The SHA-256 implementation, looked up once: a digest set up by name looks
// its implementation up again at every start, which costs a small file's
// checksum more than its bytes do.
const EVP_MD* sha256Digest() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static const EVP_MD* const digest = [] {
        // The fetched digest is shared by all hashes and kept until the process ends, so no Engine
        // frees it. If the fetch fails, EVP_sha256() stands in with the same algorithm.
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return digest;
#else
    return EVP_sha256();
#endif
}

} // namespace

struct ContentHash::Engine {
    Engine() : context(EVP_MD_CTX_new()) {
        // A failed allocation leaves context null; the short circuit then keeps it away from
        // OpenSSL, and ok stays false for good.
        ok = context && EVP_DigestInit_ex(context, sha256Digest(), nullptr) == 1;
    }
    ~Engine() { EVP_MD_CTX_free(context); }
    EVP_MD_CTX* context;
    // False when the digest could not be set up or an update failed: the
    // digest is then never given.
    bool ok;
};

ContentHash::ContentHash() : m_engine(new Engine) {}
ContentHash::~ContentHash() = default;

// A failure is not reported here: it clears ok, later bytes are ignored, and hex() answers with an
// empty text.
void ContentHash::update(const char* data, std::size_t length) {
    if (m_engine->ok && EVP_DigestUpdate(m_engine->context, data, length) != 1)
        m_engine->ok = false;
}

std::string ContentHash::hex() const {
    // Finishing a digest ends it: a copy of the state is finished instead,
    // so that more bytes may follow and the digest may be asked again.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_engine->ok || !copy || EVP_MD_CTX_copy_ex(copy.get(), m_engine->context) != 1 ||
        EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        return std::string();
    // Lower case is part of the format: isContentSumText refuses capitals, and sameContentSum
    // compares the digits as text. The high half of a byte comes first, so 0x3C is written "3c".
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

namespace {

// The CRC-32 (and, when strong is given, the SHA-256) of a byte range of a
// file, read once: getFileCRC's rules.
bool fileSums(const std::string& path, std::uint32_t& crc, std::string* strong, std::int64_t offset,
              std::int64_t length, volatile bool* cancel) {
    Poco::Logger& log = rootLogger();
    log.trace("CHECKSUM CALC:[" + path + "][" + std::to_string(offset) + "][" +
              std::to_string(length) + "] START");

    bool result = false;
    int pieceCounter = 0;  // shared by both attempts: the yield rhythm runs on
    std::unique_ptr<char[]> buffer;

    for (int attempt = 0; attempt < 2; ++attempt) {
        CRCAttempt outcome = CRCAttempt::Failed;
        try {
            // One look tells whether the file is there and, when the range
            // runs to its end, its size.
            struct stat st;
            // The break leaves the attempt loop itself, so a missing file fails at once, without
            // the pause and second try.
            if (::stat(path.c_str(), &st) != 0)
                break;
            // An offset of -1 stands for the start of the file; any other negative one fails just
            // below.
            const std::int64_t start = offset == -1 ? 0 : offset;
            const std::int64_t total = length == -1 ? static_cast<std::int64_t>(st.st_size) : length;
            if (start < 0 || total < 0)
                break;

            // A plain descriptor read in whole pieces: the file streams would
            // split every piece into page-sized system calls.
            ReadFd fd(path);
            if (fd.get() < 0) {
                log.error("getFileCRC" + std::string("Exception ") + "Cannot open " + path + ": " +
                          std::strerror(errno));
                break;
            }
            // A file just opened is read from its start.
            if (start != 0 && ::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) != static_cast<off_t>(start))
                break;

            // Allocated only once a file is open, and kept for the second attempt.
            if (!buffer)
                buffer.reset(new char[kCRCPieceSize]);
            // Each attempt starts a fresh checksum: a retry never adds to the
            // pieces of a failed one.
            Poco::Checksum sum(Poco::Checksum::TYPE_CRC32);
            std::unique_ptr<ContentHash> hash(strong ? new ContentHash : nullptr);
            std::int64_t added = 0;
            bool complete = true;
            while (added < total) {
                // Cancelling gives the same false as a failed read; a caller that must tell them
                // apart looks at its own flag.
                if (cancel && *cancel) {
                    complete = false;
                    break;
                }
                const std::int64_t want =
                    (total - added) < kCRCPieceSize ? (total - added) : kCRCPieceSize;
                if (readFully(fd.get(), buffer.get(), want) != want) {
                    // A read error, or the file ended before the range did:
                    // it is shorter than asked or shrank while being read.
                    complete = false;
                    break;
                }
                sum.update(buffer.get(), static_cast<unsigned>(want));
                if (hash)
                    hash->update(buffer.get(), static_cast<std::size_t>(want));
                // The counter reaches 50 after fifty pieces and the next one yields, so the thread
                // gives way once in 51 pieces, about 157 MB.
                if (pieceCounter == 50) {
                    Poco::Thread::yield();
                    pieceCounter = 0;
                } else {
                    ++pieceCounter;
                }
                added += want;
            }
            // An empty digest means the hash failed. The whole sum fails with it, since
            // contentSumText would otherwise write the CRC alone and pass it off as a complete
            // answer.
            if (complete && hash) {
                *strong = hash->hex();
                complete = !strong->empty();
            }
            if (complete) {
                crc = sum.checksum();
                outcome = CRCAttempt::Done;
            }
        } catch (const Poco::Exception& e) {
            log.error("getFileCRC" + std::string("Exception ") + e.displayText());
            outcome = CRCAttempt::Retry;
        }

        if (outcome == CRCAttempt::Done) {
            result = true;
            break;
        }
        if (outcome == CRCAttempt::Failed)
            break;
        // The pause lies between the attempts only; after the second one the failure is returned
        // without waiting.
        if (attempt == 0)
            Poco::Thread::sleep(1000);
    }

    log.trace("CHECKSUM CALC:[" + path + "] END");
    return result;
}

} // namespace

bool getFileCRC(const std::string& path, std::string& crc, std::int64_t offset, std::int64_t length,
                volatile bool* cancel) {
    std::uint32_t value = 0;
    if (!fileSums(path, value, nullptr, offset, length, cancel))
        return false;
    // Written only on success: after a false the caller's text is what it was before.
    crc = std::to_string(value);
    return true;
}

bool getFileContentSum(const std::string& path, std::string& sum, std::int64_t offset, std::int64_t length,
                       volatile bool* cancel) {
    std::uint32_t crc = 0;
    std::string strong;
    if (!fileSums(path, crc, &strong, offset, length, cancel))
        return false;
    sum = contentSumText(crc, strong);
    return true;
}

std::string contentSumText(std::uint32_t crc, const std::string& strong) {
    return contentSumText(std::to_string(crc), strong);
}

std::string contentSumText(const std::string& crc, const std::string& strong) {
    return strong.empty() ? crc : crc + ":" + strong;
}

// Without a colon, find gives npos and substr returns the whole text, so a sum made of a CRC alone
// works too.
std::string contentSumCRC(const std::string& sum) { return sum.substr(0, sum.find(':')); }

std::string contentSumStrong(const std::string& sum) {
    const std::string::size_type colon = sum.find(':');
    return colon == std::string::npos ? std::string() : sum.substr(colon + 1);
}

// Ten digits are enough for the largest 32-bit value, 4294967295; the value itself is not checked,
// so 9999999999 passes. The strong part is 32 bytes in hex, hence 64 digits. "12" is accepted, but
// "12:" is not, because a colon calls for a digest after it.
bool isContentSumText(const std::string& text) {
    const std::string crc = contentSumCRC(text);
    if (crc.empty() || crc.size() > 10 || crc.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (crc.size() == text.size())
        return true;
    const std::string strong = contentSumStrong(text);
    return strong.size() == 64 && strong.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// An empty sum means unknown and equals nothing, not even another empty one. When either side
// lacks the strong part, the CRC alone decides. The relation therefore does not carry over: "5"
// matches both "5:" with one digest and "5:" with another, though those two differ, so it cannot
// serve to group files.
bool sameContentSum(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return false;
    const std::string strongA = contentSumStrong(a);
    const std::string strongB = contentSumStrong(b);
    if (!strongA.empty() && !strongB.empty())
        return strongA == strongB && contentSumCRC(a) == contentSumCRC(b);
    return contentSumCRC(a) == contentSumCRC(b);
}

bool setCustomPermissions(const std::string&, bool) { return true; }

bool isFixedDrive(const std::string&) { return true; }

// Gives the text after the last dot of the file name, without the dot: "a.tar.gz" gives "gz". A
// dot in a folder name does not count.
std::string getExtension(const std::string& path) {
    try {
        return Poco::Path(path).getExtension();
    } catch (const Poco::Exception& e) {
        rootLogger().trace("getExtension" + std::string("Exception ignored ") + e.displayText());
    }
    return std::string();
}

bool isAllowedFile(const std::string& name) {
    // Entries must be in lower case, since they are looked for in the lowered name. They match
    // anywhere in it, so "Profile.db-wal" is refused along with "profile.db", and so is "mini.db",
    // which contains "ini.db".
    static const char* const kExcluded[] = {"ini.db", "profile.db", "profile.vr", ".orvanedb",
                                            "rootlist.xml"};
    const std::string lower = Poco::toLower(name);
    for (const char* ex : kExcluded)
        if (lower.find(ex) != std::string::npos)
            return false;
    return true;
}

} // namespace Util
} // namespace Orvane
