#include "FSLogFile.h"

#include "UtilEscape.h"

#include <Poco/Ascii.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Mutex.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timestamp.h>
#include <Poco/Timezone.h>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const std::int64_t MICROS = 1000000;

// How often the log file is compared with the file at its name.
const std::chrono::seconds LOOK_EVERY(1);

std::int64_t floorDiv(std::int64_t value, std::int64_t by) {
    const std::int64_t quotient = value / by;
    return (value % by != 0 && value < 0) ? quotient - 1 : quotient;
}

void appendTwoDigits(std::string& text, int value) {
    text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
}

// "MM-DD-YY HH:MM:SS:" of a local second.
std::string datePrefix(std::int64_t localSecond) {
    const Poco::DateTime when{Poco::Timestamp(localSecond * MICROS)};
    std::string prefix;
    prefix.reserve(18);
    appendTwoDigits(prefix, when.month());
    prefix += '-';
    appendTwoDigits(prefix, when.day());
    prefix += '-';
    appendTwoDigits(prefix, when.year() % 100);
    prefix += ' ';
    appendTwoDigits(prefix, when.hour());
    prefix += ':';
    appendTwoDigits(prefix, when.minute());
    prefix += ':';
    appendTwoDigits(prefix, when.second());
    prefix += ':';
    return prefix;
}

// The first letters of the priority names, "Fatal" (1) to "Trace" (8).
char priorityLetter(Poco::Message::Priority priority) {
    static const char letters[] = "FCEWNIDT";
    const int index = static_cast<int>(priority) - 1;
    return index >= 0 && index < 8 ? letters[index] : '?';
}

// A file channel whose log files are readable by the user alone, for the
// rotations the log channel leaves to it. The file is made 0600 before it is
// opened; a rotation gives the new file the process's usual mode, so it is
// tightened right after the message that rotated it (the data folder,
// private itself, keeps it closed meanwhile). Archived files are renamed,
// so they keep their mode.
class PrivateFileChannel : public Poco::FileChannel {
public:
    void log(const Poco::Message& msg) override {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        const Poco::UInt64 before = size();
        Poco::FileChannel::log(msg);
        const Poco::UInt64 after = size();
        // Without a rotation the file grew by the line and its line break; a
        // new file holds that one line alone.
        if (after < before || (before > 0 && after <= msg.getText().size() + 1))
            makeLogFilePrivate(path());
    }

protected:
    ~PrivateFileChannel() override = default;

private:
    Poco::FastMutex m_mutex;
};

} // namespace

namespace {

// Ends the last line of the file at path with a line break when a failed
// write cut it short. True when the file now ends with a whole line (or is
// empty or missing), false when it could not be read or written.
bool endCutLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT;
    bool ended = false;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        char last = '\n';
        if (st.st_size == 0 || (::pread(fd, &last, 1, st.st_size - 1) == 1 && last == '\n'))
            ended = true;
        else
            ended = ::write(fd, "\n", 1) == 1;
    }
    ::close(fd);
    return ended;
}

} // namespace

void makeLogFilePrivate(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), st.st_mode & 0700);
}

void LogLineFormatter::format(const Poco::Message& msg, std::string& text) {
    const std::int64_t utc = msg.getTime().epochMicroseconds();
    const std::int64_t utcSecond = floorDiv(utc, MICROS);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_cached || utcSecond != m_utcSecond) {
            // The offsets are whole seconds: the milliseconds stay as they are.
            m_offset = static_cast<std::int64_t>(Poco::Timezone::utcOffset()) + Poco::Timezone::dst();
            m_utcSecond = utcSecond;
            const std::int64_t localSecond = utcSecond + m_offset;
            if (!m_cached || localSecond != m_localSecond) {
                m_prefix = datePrefix(localSecond);
                m_localSecond = localSecond;
            }
            m_cached = true;
        }
        text.append(m_prefix);
    }
    const int millis = static_cast<int>((utc - utcSecond * MICROS) / 1000);
    text += static_cast<char>('0' + millis / 100);
    appendTwoDigits(text, millis % 100);
    text.append(" [");
    Poco::NumberFormatter::append(text, msg.getTid());
    text.append("] :");
    text += priorityLetter(msg.getPriority());
    text.append(": ");
    // A message carries outside text (names, server replies): one with a
    // line break or another control or layout character is written escaped,
    // so that it stays on its entry's line and no text of its own begins a
    // line. The common message, holding none, is read once and copied.
    const std::string& body = msg.getText();
    if (Util::holdsControls(body))
        text.append(Util::escapeControls(body));
    else
        text.append(body);
}

LogFileChannel::LogFileChannel() : m_file(new PrivateFileChannel) {}

LogFileChannel::~LogFileChannel() {
    closeFile();
}

bool LogFileChannel::sizeRotation(const std::string& rotation, Poco::UInt64& limit) {
    // Read as the file channel reads it: blanks, a number, blanks, a unit;
    // a "," or ":" anywhere makes it a time of day.
    if (rotation.find(',') != std::string::npos || rotation.find(':') != std::string::npos)
        return false;
    auto it = rotation.begin();
    const auto end = rotation.end();
    std::uint64_t number = 0;
    while (it != end && Poco::Ascii::isSpace(*it))
        ++it;
    while (it != end && Poco::Ascii::isDigit(*it)) {
        number = number * 10 + static_cast<std::uint64_t>(*it++ - '0');
        if (number > INT_MAX)
            return false;
    }
    while (it != end && Poco::Ascii::isSpace(*it))
        ++it;
    std::string unit;
    while (it != end && Poco::Ascii::isAlpha(*it))
        unit += *it++;
    std::uint64_t factor = 0;
    if (unit.empty())
        factor = 1;
    else if (unit == "K")
        factor = 1024;
    else if (unit == "M")
        factor = 1024 * 1024;
    else if (unit == "never") {
        limit = 0;
        return true;
    } else {
        return false;
    }
    // The file channel counts in an int: a size beyond it, and a size of
    // nothing, stay the file channel's own affair.
    if (number == 0 || number * factor > INT_MAX)
        return false;
    limit = number * factor;
    return true;
}

void LogFileChannel::setProperty(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The held channel rejects what the file channel rejects, before
    // anything here changes.
    m_file->setProperty(name, value);
    if (name == Poco::FileChannel::PROP_PATH) {
        closeFile();
        m_path = value;
    } else if (name == Poco::FileChannel::PROP_ROTATION) {
        closeFile();
        m_file->close();
        m_bySize = sizeRotation(value, m_limit);
    }
}

std::string LogFileChannel::getProperty(const std::string& name) const {
    return m_file->getProperty(name);
}

void LogFileChannel::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bySize) {
        m_file->open();
        return;
    }
    if (m_fd < 0)
        openFile();
}

void LogFileChannel::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    closeFile();
    m_file->close();
}

void LogFileChannel::log(const Poco::Message& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Logging never fails its caller, whatever thread it runs on: a line
    // that cannot be written (a full disk, a read-only or failing file
    // system, a file that cannot be made) is dropped. The file is closed
    // then, and the next line opens it anew, after ending a line the failed
    // write left cut short; while that cannot be done, lines are dropped.
    try {
        if (m_failed && !m_bySize) {
            if (!endCutLine(m_path))
                return;
            m_failed = false;
        }
        if (!m_bySize) {
            m_file->log(msg);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const bool lookNow = now - m_lookedAt >= LOOK_EVERY;
        // The file written is still the one at its name: not another disk
        // mounted meanwhile, nor the empty folder below a mount point.
        if (m_fd >= 0 && lookNow) {
            m_lookedAt = now;
            if (!fileAtPath()) {
                closeFile();
                m_away = true;
            }
        }
        if (m_fd < 0) {
            if (m_away && !lookNow) {
                lineToStandardError(msg.getText());
                return;
            }
            m_lookedAt = now;
            if (!openFile()) {
                m_away = true;
                lineToStandardError(msg.getText());
                return;
            }
            m_away = false;
        }
        if (m_limit > 0 && m_size >= m_limit)
            rotate();
        try {
            writeLine(msg.getText());
        } catch (...) {
            // A failed write is a reason to look at once: its line is not
            // lost while the file is away.
            m_lookedAt = now - LOOK_EVERY;
            if (m_fd >= 0 && !fileAtPath())
                lineToStandardError(msg.getText());
            throw;
        }
    } catch (...) {
        m_failed = true;
        closeFile();
        try {
            m_file->close();
        } catch (...) {
        }
    }
}

Poco::UInt64 LogFileChannel::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd < 0 ? 0 : m_size;
}

bool LogFileChannel::openFile() {
    const std::string::size_type slash = m_path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : m_path.substr(0, slash));
    struct stat at;
    const bool folderThere = ::stat(folder.c_str(), &at) == 0 && S_ISDIR(at.st_mode);
    int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        // Made only where the log was written before (or at its first
        // open): never in a folder that now stands in its place.
        if (!folderThere || (m_folderKnown && (static_cast<std::uint64_t>(at.st_dev) != m_folderDevice ||
                                               static_cast<std::uint64_t>(at.st_ino) != m_folderInode)))
            return false;
        fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    }
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        Poco::File::handleLastError(m_path);
    }
    // A line a failed write cut short is ended before the next; while
    // that cannot be done (a full disk), lines are dropped.
    if (m_failed) {
        ::close(fd);
        if (!endCutLine(m_path))
            throw Poco::WriteFileException(m_path);
        m_failed = false;
        return openFile();
    }
    struct stat st;
    m_size = ::fstat(fd, &st) == 0 ? static_cast<Poco::UInt64>(st.st_size) : 0;
    m_fd = fd;
    if (folderThere) {
        m_folderKnown = true;
        m_folderDevice = static_cast<std::uint64_t>(at.st_dev);
        m_folderInode = static_cast<std::uint64_t>(at.st_ino);
    }
    return true;
}

bool LogFileChannel::fileAtPath() const {
    struct stat open;
    struct stat named;
    return m_fd >= 0 && ::fstat(m_fd, &open) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void LogFileChannel::lineToStandardError(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

void LogFileChannel::closeFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

void LogFileChannel::rotate() {
    closeFile();
    // The held channel, opened to rotate, archives the file as
    // "<path>.0" (the older ones moving up a number), purges and starts
    // a new file; a failure leaves the file where it is, written on.
    try {
        m_file->close();
        m_file->setProperty(Poco::FileChannel::PROP_ROTATEONOPEN, "true");
        m_file->open();
        m_file->close();
    } catch (...) {
    }
    try {
        m_file->setProperty(Poco::FileChannel::PROP_ROTATEONOPEN, "false");
    } catch (...) {
    }
    makeLogFilePrivate(m_path);
    openFile();
}

void LogFileChannel::writeLine(const std::string& text) {
    static const char lineBreak = '\n';
    const std::size_t total = text.size() + 1;
    std::size_t done = 0;
    while (done < total) {
        struct iovec parts[2];
        int count = 0;
        if (done < text.size()) {
            parts[count].iov_base = const_cast<char*>(text.data() + done);
            parts[count].iov_len = text.size() - done;
            ++count;
        }
        parts[count].iov_base = const_cast<char*>(&lineBreak);
        parts[count].iov_len = 1;
        ++count;
        const ssize_t written = ::writev(m_fd, parts, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw Poco::WriteFileException(m_path);
        }
        done += static_cast<std::size_t>(written);
        m_size += static_cast<Poco::UInt64>(written);
    }
}

} // namespace Sync
} // namespace Orvane
