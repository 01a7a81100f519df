/*
 * Copies a log to a chosen place and puts a newly written file in place by way of a temporary
 * neighbour. copyLogFile writes straight to its target and removes it when the copying fails.
 * writeFileVia lets a callback fill a ".part" path and makes the rename onto the target its last
 * step, so that a failure before it leaves the target untouched.
 */
#include "SupportFiles.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

namespace Orvane {
namespace Sync {

const char* const CONFIG_EXPORT_FILE_NAME = "tessaryconfig.xml";

std::string exportedLogFileName(const Poco::LocalDateTime& now) {
    return "Exported_synclient_" + Poco::DateTimeFormatter::format(now, "%Y-%m-%d-%H-%M-%S") + ".log";
}

LogCopyResult copyLogFile(const std::string& source, const std::string& target, std::string& error) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0)
        return LogCopyResult::NoLog;
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error = "cannot read " + source + ": " + std::strerror(errno);
        return LogCopyResult::Failed;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = std::strerror(errno);
        return LogCopyResult::Failed;
    }
    char block[8192];
    // The last read usually comes up short and fails, so gcount() is asked too, or its bytes would
    // be lost: 10000 bytes are copied as 8192 and then 1808, and the next read gives 0 and ends
    // the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        if (!out.write(block, in.gcount()))
            break;
    }
    const bool readAll = in.eof() && !in.bad();
    // Closing flushes what is still buffered, so a disk that fills up at the very end shows in
    // out.fail() only after this.
    out.close();
    if (!readAll || out.fail()) {
        error = readAll ? std::string("the copy could not be written completely") : "cannot read " + source;
        std::remove(target.c_str());
        return LogCopyResult::Failed;
    }
    return LogCopyResult::Copied;
}

bool writeFileVia(const std::string& target, const std::function<void(const std::string&)>& write,
                  std::string& error) {
    if (target.empty()) {
        error = "no file name";
        return false;
    }
    // The temporary file lies in the target's own folder because rename() cannot move a file to
    // another file system.
    const std::string part =
        target + "." + Poco::UUIDGenerator::defaultGenerator().createRandom().toString().substr(0, 8) + ".part";
    try {
        write(part);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "the file could not be written";
    }
    struct stat st;
    // write returns nothing, so the file itself is the proof: a missing, empty or non-regular one
    // counts as a failure.
    if (::stat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        if (error.empty()) {
            // Why nothing is there: the folder's own answer to a new file.
            if (std::FILE* probe = std::fopen(part.c_str(), "wb")) {
                std::fclose(probe);
                error = "nothing was written";
            } else {
                error = std::strerror(errno);
            }
        }
        std::remove(part.c_str());
        return false;
    }
    if (std::rename(part.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(part.c_str());
        return false;
    }
    error.clear();
    return true;
}

} // namespace Sync
} // namespace Orvane
