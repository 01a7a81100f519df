// A named pipe put where a program reads a file, to show that the program
// never opens it for reading: such an open waits until some process writes
// into the pipe, and a program doing it hangs.
#pragma once

#include "common/EventLimit.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testpipe {

class NamedPipe {
public:
    explicit NamedPipe(std::string path) : m_path(std::move(path)), m_made(::mkfifo(m_path.c_str(), 0600) == 0) {}
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    bool made() const { return m_made; }
    const std::string& path() const { return m_path; }

    // Whether the pipe is still a pipe at its place.
    bool inPlace() const {
        struct stat st;
        return ::lstat(m_path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

    // Whether some process has the pipe open for reading at this moment; one
    // waiting in its open for a writer counts. A writer's open that does not
    // wait succeeds only then; it is closed again at once, which hands such
    // a reader the end of the file and lets it go on.
    bool readerPresent() const {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    // Waits until done() holds, at most the event limit (or limit); false as
    // soon as a reader holds the pipe open, and when done() never held.
    // readerSeen tells which.
    bool waitWithoutReader(const std::function<bool()>& done, bool& readerSeen,
                           std::chrono::milliseconds limit = EVENT_LIMIT) const {
        readerSeen = false;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (readerPresent()) {
                readerSeen = true;
                return false;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    std::string m_path;
    bool m_made;
};

} // namespace testpipe
