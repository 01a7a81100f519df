// Small helpers of the engine tests that work with real files.
#pragma once

#include "common/TextFiles.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/stat.h>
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

// Whether anything (a file, a folder, a link, even a dangling one) is at path.
inline bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes the text as the whole file, making the folders above it first.
inline void writeTextMakingFolders(const std::string& path, const std::string& text) {
    Poco::File(path.substr(0, path.rfind('/'))).createDirectories();
    testfiles::writeText(path, text);
}

// Writes content as the whole file; the test fails when it cannot.
inline void writeFile(const std::string& path, const std::string& content = "x") {
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

inline void makeDir(const std::string& path) {
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0755)) << path;
}

inline void makeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str())) << link;
}

} // namespace filetest
