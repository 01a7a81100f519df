// Small helpers of the engine tests that work with real files.
#pragma once

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

namespace filetest {

// Changes the working directory for the life of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : m_previous(Poco::Path::current()) {
        EXPECT_EQ(0, ::chdir(path.c_str()));
    }
    ~WorkingDirectory() { (void)::chdir(m_previous.c_str()); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string m_previous;
};

// Waits until done() holds, at least five minutes (a bound for a broken
// case, never reached on a slow or busy machine); answers done().
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 30000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

} // namespace filetest
