#include "VersionDownload.h"

#include <Poco/Logger.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Sync {

const std::string VersionDownload::PARTIAL_SUFFIX = ".tmp.part";

namespace {

// Longest part of the item's name kept in the temporary name, so that the
// marks added to it stay within a file name's length.
const std::size_t TEMP_NAME_KEEP = 200;

Poco::Logger& logger() { return Poco::Logger::get("Sync"); }

// Creates a new, empty temporary file in folder (never an existing one) and
// answers its path; "" when none could be made.
std::string createTemporary(const std::string& folder, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string stem = folder + "/." + name.substr(0, TEMP_NAME_KEEP) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = stem + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
                                 VersionDownload::PARTIAL_SUFFIX;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            logger().error("Cannot create " + path + ": " + std::strerror(errno));
            return std::string();
        }
    }
    return std::string();
}

} // namespace

VersionDownload::Result VersionDownload::saveInto(const std::string& folder, const std::string& name,
                                                  const AskReplace& askReplace, const Fetch& fetch,
                                                  std::string& error) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        error = "Failed: No usable local file name for the download";
        return Result::Failed;
    }
    const std::string target = folder + "/" + name;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0 && !askReplace(name))
        return Result::Declined;

    const std::string partial = createTemporary(folder, name);
    if (partial.empty()) {
        error = "Failed: Unable to create local file for writing";
        return Result::Failed;
    }
    if (!fetch(partial, error)) {
        ::unlink(partial.c_str());
        return Result::Failed;
    }
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(partial.c_str());
        error = "Failed: Unable to replace " + target + ": " + reason;
        return Result::Failed;
    }
    return Result::Saved;
}

} // namespace Sync
} // namespace Orvane
