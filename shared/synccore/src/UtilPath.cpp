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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Util {

Poco::Logger& rootLogger() { return Poco::Logger::get("root"); }

namespace {

// The text before the last "/"; a text without "/" is returned unchanged.
std::string getPath(std::string path) {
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
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0)
        return std::string();
    buffer[n] = '\0';
    return getPath(std::string(buffer));
}

void setWorkingDirectory(const std::string& folder) {
    if (::chdir(folder.c_str()) != 0) {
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
        stream->clear();
        seek(*stream, 0, std::ios::beg);
        std::int64_t remaining = offset;
        while (remaining != 0) {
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
        return folder;
    }
}

std::string setWorkingDirectoryToExePath() {
    const std::string folder = getCurrentExecutablePath();
    setWorkingDirectory(folder);
    return folder;
}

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

void removeEndingSeparator(std::string& path) {
    if (!path.empty() && hasEnding(path, "\\"))
        path.erase(path.size() - 1);
}

void addSeparatorToURL(const std::string& url, std::string& out) {
    if (url.empty())
        out.clear();
    else if (hasEnding(url, "/"))
        out = url;
    else
        out = url + "/";
}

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
        p.makeDirectory();
        if (p.depth() > 2)
            createDirectories(Poco::File(p.parent()));
        folder.createDirectory();
    } catch (const Poco::Exception& e) {
        rootLogger().error("createDirectories" + std::string("Exception ") + e.displayText());
    }
}

bool createPrivateFolder(const std::string& path) {
    static const std::string FN = "createPrivateFolder";
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty()) {
        rootLogger().error(FN + " No folder named");
        return false;
    }
    try {
        const std::string::size_type slash = folder.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            Poco::File parent(folder.substr(0, slash));
            if (!parent.exists())
                parent.createDirectories();
        }
    } catch (const Poco::Exception& e) {
        rootLogger().error(FN + " Cannot create the folders above " + folder + ": " + e.displayText());
        return false;
    }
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
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        rootLogger().error(FN + " Cannot make " + folder + " private: " + std::strerror(errno));
        return false;
    }
    return true;
}

bool largeFileSeekg(Poco::FileInputStream* stream, std::int64_t offset) {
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

constexpr std::int64_t kCRCPieceSize = 3072000;

enum class CRCAttempt { Done, Failed, Retry };

// An open read-only descriptor, closed when it goes out of scope.
class ReadFd {
public:
    explicit ReadFd(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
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

bool getFileCRC(const std::string& path, std::string& crc, std::int64_t offset, std::int64_t length,
                volatile bool* cancel) {
    Poco::Logger& log = rootLogger();
    log.trace("CHECKSUM CALC:[" + path + "][" + std::to_string(offset) + "][" +
              std::to_string(length) + "] START");

    bool result = false;
    int pieceCounter = 0;  // shared by both attempts: the yield rhythm runs on
    std::unique_ptr<char[]> buffer;

    for (int attempt = 0; attempt < 2; ++attempt) {
        CRCAttempt outcome = CRCAttempt::Failed;
        try {
            Poco::File file(path);
            if (!file.exists())
                break;
            const std::int64_t start = offset == -1 ? 0 : offset;
            const std::int64_t total =
                length == -1 ? static_cast<std::int64_t>(file.getSize()) : length;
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
            if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) != static_cast<off_t>(start))
                break;

            if (!buffer)
                buffer.reset(new char[kCRCPieceSize]);
            // Each attempt starts a fresh checksum: a retry never adds to the
            // pieces of a failed one.
            Poco::Checksum sum(Poco::Checksum::TYPE_CRC32);
            std::int64_t added = 0;
            bool complete = true;
            while (added < total) {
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
                if (pieceCounter == 50) {
                    Poco::Thread::yield();
                    pieceCounter = 0;
                } else {
                    ++pieceCounter;
                }
                added += want;
            }
            if (complete) {
                crc = std::to_string(sum.checksum());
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
        if (attempt == 0)
            Poco::Thread::sleep(1000);
    }

    log.trace("CHECKSUM CALC:[" + path + "] END");
    return result;
}

bool setCustomPermissions(const std::string&, bool) { return true; }

bool isFixedDrive(const std::string&) { return true; }

std::string getExtension(const std::string& path) {
    try {
        return Poco::Path(path).getExtension();
    } catch (const Poco::Exception& e) {
        rootLogger().trace("getExtension" + std::string("Exception ignored ") + e.displayText());
    }
    return std::string();
}

bool isAllowedFile(const std::string& name) {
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
