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

namespace {

// Sinks of captures that ended. Poco's logger calls its channel without a
// reference of its own, so a thread that logs while a capture ends (a
// program's background thread) may still be inside the sink the logger let
// go: each sink stays alive, emptied, until the test program ends.
std::mutex retiredMutex;
std::vector<Poco::AutoPtr<LogCapture::Sink>>& retiredSinks() {
    static auto* sinks = new std::vector<Poco::AutoPtr<LogCapture::Sink>>;
    return *sinks;
}

} // namespace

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
    {
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        m_sink->lines.clear();
        m_sink->lines.shrink_to_fit();
    }
    std::lock_guard<std::mutex> lock(retiredMutex);
    retiredSinks().push_back(m_sink);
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
