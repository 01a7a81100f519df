// Collects what a Poco logger writes while the object lives; the logger's
// channel and level are restored afterwards.
#pragma once

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsrv {

struct LoggedLine {
    Poco::Message::Priority priority;
    std::string text;
};

class LogCapture {
public:
    explicit LogCapture(const std::string& loggerName = "root",
                        Poco::Message::Priority level = Poco::Message::PRIO_TRACE);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LoggedLine> lines() const;
    // Lines holding fragment, of exactly that priority (0: any).
    std::size_t count(const std::string& fragment, int priority = 0) const;
    bool contains(const std::string& fragment, int priority = 0) const { return count(fragment, priority) > 0; }
    // Every line, one per line of text.
    std::string text() const;
    void clear();

    class Sink;

private:
    std::string m_logger;
    Poco::Channel::Ptr m_previousChannel;
    int m_previousLevel;
    Poco::AutoPtr<Sink> m_sink;
};

} // namespace testsrv
