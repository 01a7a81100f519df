// Helpers for the SQLite layer's tests: a temporary folder removed at the end
// of the test, a log channel that keeps the texts written to a logger, and a
// check of the wrapper's exceptions.
#pragma once

#include "wxsqlite3.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sqlite_test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sqlitetest-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(msg.getText());
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool contains(const std::string& text) {
        for (const auto& line : lines())
            if (line == text)
                return true;
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Sends a logger's messages (all levels) to a CaptureChannel for the life of
// the object, then puts the logger back as it was.
class LogCapture {
public:
    explicit LogCapture(Poco::Logger& logger)
        : m_logger(logger), m_oldChannel(logger.getChannel()), m_oldLevel(logger.getLevel()),
          m_channel(new CaptureChannel) {
        m_logger.setChannel(m_channel);
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~LogCapture() {
        m_logger.setChannel(m_oldChannel);
        m_logger.setLevel(m_oldLevel);
    }
    CaptureChannel& channel() { return *m_channel; }

private:
    Poco::Logger& m_logger;
    Poco::Channel::Ptr m_oldChannel;
    int m_oldLevel;
    Poco::AutoPtr<CaptureChannel> m_channel;
};

// Runs fn and expects a wxSQLite3Exception with the given code and message.
inline void expectSqliteError(const std::function<void()>& fn, int code, const std::string& message) {
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(code, e.GetErrorCode()) << e.GetMessage();
        EXPECT_EQ(message, e.GetMessage());
    }
}

} // namespace sqlite_test
