#include "LogCapture.h"

#include <Poco/Logger.h>

namespace testsrv {

class LogCapture::Sink : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({msg.getPriority(), msg.getText()});
    }
    mutable std::mutex mutex;
    std::vector<LoggedLine> lines;
};

LogCapture::LogCapture(const std::string& loggerName, Poco::Message::Priority level)
    : m_logger(loggerName), m_sink(new Sink) {
    Poco::Logger& logger = Poco::Logger::get(loggerName);
    m_previousChannel = logger.getChannel();
    m_previousLevel = logger.getLevel();
    logger.setChannel(m_sink);
    logger.setLevel(level);
}

LogCapture::~LogCapture() {
    Poco::Logger& logger = Poco::Logger::get(m_logger);
    logger.setChannel(m_previousChannel);
    logger.setLevel(m_previousLevel);
}

std::vector<LoggedLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    return m_sink->lines;
}

std::size_t LogCapture::count(const std::string& fragment, int priority) const {
    std::size_t n = 0;
    for (const auto& line : lines()) {
        if ((priority == 0 || line.priority == priority) && line.text.find(fragment) != std::string::npos)
            ++n;
    }
    return n;
}

std::string LogCapture::text() const {
    std::string out;
    for (const auto& line : lines())
        out += line.text + "\n";
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    m_sink->lines.clear();
}

} // namespace testsrv
