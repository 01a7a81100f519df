// Helpers of the record-sync tests: a log capture for the framework's named
// loggers and short constructors for records.
#pragma once

#include "DataSyncRecord.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/UUID.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace dstest {

class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        lines.emplace_back(msg.getSource(), msg.getText());
        priorities.push_back(msg.getPriority());
    }
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<Poco::Message::Priority> priorities;
};

// Routes the loggers "Sync", "DataSync" and "DataSyncRecord" into a capture
// for the life of the object.
class LogCapture {
public:
    LogCapture() : m_channel(new CaptureChannel) {
        for (const char* name : {"Sync", "DataSync", "DataSyncRecord"}) {
            Poco::Logger& logger = Poco::Logger::get(name);
            m_saved.push_back({&logger, logger.getLevel()});
            m_channels.push_back(logger.getChannel());
            logger.setChannel(m_channel);
            logger.setLevel(Poco::Message::PRIO_TRACE);
        }
    }
    ~LogCapture() {
        for (std::size_t i = 0; i < m_saved.size(); ++i) {
            m_saved[i].first->setChannel(m_channels[i]);
            m_saved[i].first->setLevel(m_saved[i].second);
        }
    }
    // Texts logged to the named logger.
    std::vector<std::string> texts(const std::string& logger) const {
        std::vector<std::string> out;
        for (const auto& line : m_channel->lines)
            if (line.first == logger)
                out.push_back(line.second);
        return out;
    }
    bool has(const std::string& logger, const std::string& text) const {
        for (const auto& t : texts(logger))
            if (t == text)
                return true;
        return false;
    }
    std::size_t count() const { return m_channel->lines.size(); }
    void clear() {
        m_channel->lines.clear();
        m_channel->priorities.clear();
    }
    const CaptureChannel& channel() const { return *m_channel; }

private:
    Poco::AutoPtr<CaptureChannel> m_channel;
    std::vector<std::pair<Poco::Logger*, int>> m_saved;
    std::vector<Poco::Channel::Ptr> m_channels;
};

// A fixed id per small number, so that id order follows the number.
inline Poco::UUID uid(int n) {
    char text[40];
    std::snprintf(text, sizeof(text), "00000000-0000-4000-8000-%012d", n);
    return Poco::UUID(text);
}

inline Orvane::DataSync::DataSyncRecordPtr rec(int n, std::int64_t uts, const std::string& upeer,
                                               std::int32_t deleted = 0) {
    return std::make_shared<Orvane::DataSync::DataSyncRecord>(uid(n), uts, upeer, uts, upeer,
                                                              deleted, 0, "", 0);
}

} // namespace dstest
