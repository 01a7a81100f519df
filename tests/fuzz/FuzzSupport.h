// Shared pieces of the fuzz programs: logging that goes nowhere but is still
// formatted at every level, and a scratch file for readers that take a path.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NullChannel.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzzsupport {

// Every logger, present and future, logs at trace level into a null channel:
// the code that builds log lines runs, nothing is printed.
inline void quietLogging() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Poco::AutoPtr<Poco::NullChannel> sink(new Poco::NullChannel);
    Poco::Logger::root().setChannel(sink);
    Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
    Poco::Logger::setChannel("", sink);
    Poco::Logger::setLevel("", Poco::Message::PRIO_TRACE);
}

// One file per process in $TMPDIR (or /tmp), rewritten with each input and
// removed when the process ends normally.
class ScratchFile {
public:
    explicit ScratchFile(const char* tag) {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-" + tag + "-XXXXXX";
        const int fd = ::mkstemp(&m_path[0]);
        if (fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        ::close(fd);
    }
    ~ScratchFile() { ::unlink(m_path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's content with the bytes; a failure to write is a
    // fault of the machine, not of the reader, and stops the run.
    void write(const std::uint8_t* data, std::size_t size) {
        FILE* fp = std::fopen(m_path.c_str(), "wb");
        if (fp == nullptr || (size && std::fwrite(data, 1, size, fp) != size) || std::fclose(fp) != 0) {
            std::perror(m_path.c_str());
            std::abort();
        }
    }

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Stops the run with a message when a property every input must keep is
// broken; libFuzzer keeps the input like any other crash.
inline void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

} // namespace fuzzsupport
