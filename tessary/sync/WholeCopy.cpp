/*
 * Copies a file of known length and proves the copy by reading it back. copyWhole reads the source
 * block by block, summing the bytes as it writes them, checks that the source ends exactly at the
 * given length, then flushes and closes the target before comparing its length and checksum. Each
 * failure goes through setFault, which adds the mount point found by mountPointOf, so a fault
 * tells the source's disk from the target's.
 */
#include "WholeCopy.h"

#include "ContentSum.h"
#include "UtilPath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

const std::size_t BLOCK = 256 * 1024;

// A path as the mount table writes it: blanks, tabs, new lines and
// backslashes come as a backslash and three octal digits.
std::string unescapeMountField(const std::string& field) {
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound on i + 3 keeps the three digits inside the field; anything else is copied as
        // it stands. For example \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

bool holds(const std::string& mountPoint, const std::string& path) {
    // The root needs its own case: its slash is already the whole mount point, so the test below
    // would look for a second one.
    if (mountPoint == "/")
        return true;
    // The match must end at a slash or at the path's end: /mnt/a holds /mnt/a/x but not /mnt/ab/x.
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// Returns false so that a caller can fail in one statement. The error comes in by value, so
// reading the mount table here cannot change it.
bool setFault(CopyFault& fault, const std::string& path, const std::string& what, int error) {
    fault.path = path;
    fault.disk = mountPointOf(path);
    fault.what = what;
    fault.error = error;
    return false;
}

bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of nothing sets no errno, so one is given here for the caller's message.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads into buffer what the file gives, up to length bytes; -1 on error.
ssize_t readSome(int fd, char* buffer, std::size_t length) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, length);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Owns one descriptor, so that the early returns of copyWhole close it. Copying is barred because
// two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes it now: false when the close reports a failed write.
    bool close() {
        const int fd = m_fd;
        // Given up before the close, whatever its result, so the destructor does not close the
        // number again.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

} // namespace

std::string mountPointOf(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    std::string best = "/";
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point))
            continue;
        const std::string mountPoint = unescapeMountField(point);
        // The longest mount point holding the path wins: for /media/disk/a, /media/disk beats /.
        // If the table cannot be opened, the answer stays /.
        if (mountPoint.size() > best.size() && holds(mountPoint, path))
            best = mountPoint;
    }
    return best;
}

bool copyWhole(const std::string& from, const std::string& to, std::int64_t size, const std::string& expectedSum,
               std::string& sum, CopyFault& fault) {
    fault = CopyFault();
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return setFault(fault, from, "cannot open " + from + ": " + std::strerror(errno), errno);
    struct stat st;
    if (::fstat(source.get(), &st) != 0)
        return setFault(fault, from, "cannot read " + from + ": " + std::strerror(errno), errno);
    // Opened after the source, because O_TRUNC empties an older file: a source that cannot be
    // opened leaves that file alone.
    Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
    if (target.get() < 0)
        return setFault(fault, to, "cannot write " + to + ": " + std::strerror(errno), errno);

    Cirvault::ContentSum read;
    std::vector<char> buffer(BLOCK);
    std::int64_t copied = 0;
    while (copied < size) {
        // Never asks beyond size: 614400 bytes take blocks of 262144, 262144 and 90112 when the
        // reads come back full. A shorter read just means more rounds, and a size of 0 skips the
        // loop.
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - copied, BLOCK));
        const ssize_t n = readSome(source.get(), buffer.data(), want);
        if (n < 0)
            return setFault(fault, from, "cannot read " + from + ": " + std::strerror(errno), errno);
        // An end before the length is a fault of the disk that held the
        // bytes, never the end of the file.
        if (n == 0)
            return setFault(fault, from,
                            "the read of " + from + " ended after " + std::to_string(copied) + " of " +
                                std::to_string(size) + " bytes",
                            0);
        read.update(buffer.data(), static_cast<std::size_t>(n));
        if (!writeAll(target.get(), buffer.data(), static_cast<std::size_t>(n)))
            return setFault(fault, to, "cannot write " + to + ": " + std::strerror(errno), errno);
        copied += n;
    }
    // One more byte is asked for only to see whether the source goes on; it is never written to
    // the copy.
    char more = 0;
    const ssize_t beyond = readSome(source.get(), &more, 1);
    if (beyond < 0)
        return setFault(fault, from, "cannot read " + from + ": " + std::strerror(errno), errno);
    if (beyond > 0)
        return setFault(fault, from, from + " holds more than the " + std::to_string(size) + " bytes fetched", 0);
    // The flush comes before the close because it needs the open descriptor. If it fails, the
    // destructor does the closing.
    if (::fsync(target.get()) != 0 || !target.close())
        return setFault(fault, to, "cannot write " + to + ": " + std::strerror(errno), errno);

    const std::string readSum = read.text();
    // Without an expected checksum the next test compares the sum with itself, and the read-back
    // below is held against the bytes read.
    const std::string expected = expectedSum.empty() ? readSum : expectedSum;
    // A mismatch here blames the source; one found after the read-back blames the target.
    if (!Util::sameContentSum(readSum, expected))
        return setFault(fault, from, "the bytes read from " + from + " are not those fetched", 0);
    // The copy as its disk gives it back: a write it lost shows here.
    struct stat written;
    if (::stat(to.c_str(), &written) != 0)
        return setFault(fault, to, "cannot read back " + to + ": " + std::strerror(errno), errno);
    // Checked before the checksum, so that a cut copy is reported with its byte count.
    if (static_cast<std::int64_t>(written.st_size) != size)
        return setFault(fault, to,
                        "the copy " + to + " holds " + std::to_string(written.st_size) + " of " +
                            std::to_string(size) + " bytes",
                        0);
    std::string back;
    if (!Util::getFileContentSum(to, back, 0, size, nullptr))
        return setFault(fault, to, "cannot read back " + to, errno);
    if (!Util::sameContentSum(back, expected))
        return setFault(fault, to, "the copy " + to + " does not hold the bytes written", 0);
    // Set only on success: after a fault the caller's sum is unchanged.
    sum = expected;
    return true;
}

} // namespace Sync
} // namespace Orvane
