// Helpers of the engine object tests: a temporary home folder (so the
// settings file is the test's own), data and sync folders, the engine's
// seams reset around each test, and the log file read back as messages.
#pragma once

#include "FSAppRunner.h"
#include "RecordingFrontEnd.h"
#include "common/FakeHome.h"
#include "synccore/TempFolder.h"

#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Poco::File(homeFolder()).createDirectories();
        m_home.reset(new FakeHome(homeFolder()));
        m_savedChannel = Poco::Logger::root().getChannel();
        m_savedLevel = Poco::Logger::root().getLevel();
        Orvane::Sync::FSAppRunner::setNodeNameSource([] { return std::string("test-node"); });
        Orvane::Sync::FSAppRunner::setAdminDefaultsSource([] { return Orvane::Sync::FSAppRunner::AdminDefaults(); });
    }

    void TearDown() override {
        Orvane::Sync::FSAppRunner::setNodeNameSource(nullptr);
        Orvane::Sync::FSAppRunner::setAdminDefaultsSource(nullptr);
        Orvane::Sync::FSAppRunner::setTimeControlInterval(0);
        Orvane::Sync::FSAppRunner::setClock(nullptr);
        Orvane::Sync::FSAppRunner::setNodeIdSource(nullptr);
        // The engine set the channel of every logger to its log file; give
        // them back what they had, which also closes the file.
        Poco::Logger::setChannel("", m_savedChannel);
        Poco::Logger::setLevel("", m_savedLevel);
        m_home.reset();
    }

    std::string homeFolder() const { return m_dir.file("home"); }
    std::string configPath() const { return homeFolder() + "/syncclientconfig.xml"; }
    std::string dataFolder() const { return m_dir.file("data"); }
    std::string syncFolder() const { return m_dir.file("sync/Cloud"); }
    std::string dataFile(const std::string& name) const { return dataFolder() + "/" + name; }
    std::string logPath() const { return dataFile("syncclient.log"); }

    // Writes the settings file.
    void writeConfig(const Orvane::Data::VariantRow& row) const { ASSERT_TRUE(row.write(configPath())); }

    std::unique_ptr<Orvane::Sync::FSAppRunner> construct(bool quiet = false, const std::string& level = "trace") {
        return std::unique_ptr<Orvane::Sync::FSAppRunner>(
            new Orvane::Sync::FSAppRunner(m_dir.file("program"), dataFolder(), syncFolder(), level, quiet));
    }

    std::string logText() const { return TempFolder::slurp(logPath()); }

    // The message of each line of the log (the text after the time, thread
    // and priority), in order.
    std::vector<std::string> logMessages() const { return messagesOf(logText()); }

    static std::vector<std::string> messagesOf(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            // "%m-%d-%y %H:%M:%S:%i [%I] :%q: %t"
            const std::string::size_type at = line.find("] :");
            if (at != std::string::npos && at + 6 <= line.size())
                out.push_back(line.substr(at + 6));
        }
        return out;
    }

    // How many messages begin with prefix.
    static int countPrefix(const std::vector<std::string>& messages, const std::string& prefix) {
        int n = 0;
        for (const std::string& m : messages)
            n += m.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    // The first of the prefixes that no message begins with after the
    // messages matching the ones before it; empty when all are there in
    // this order (other messages may come between).
    static std::string missingInOrder(const std::vector<std::string>& messages,
                                      const std::vector<std::string>& prefixes) {
        std::size_t at = 0;
        for (const std::string& prefix : prefixes) {
            while (at < messages.size() && messages[at].compare(0, prefix.size(), prefix) != 0)
                ++at;
            if (at == messages.size())
                return prefix;
            ++at;
        }
        return std::string();
    }

    TempFolder m_dir;

private:
    std::unique_ptr<FakeHome> m_home;
    Poco::Channel::Ptr m_savedChannel;
    int m_savedLevel = 0;
};

// The int a failed construction throws, or -1 when it threw something else
// or nothing.
template <typename Build>
int thrownInt(Build build) {
    try {
        build();
    } catch (int value) {
        return value;
    } catch (...) {
        return -1;
    }
    return -1;
}

// How many events of the type were posted to the front end: of any value, or
// of the value given.
inline int countEvents(int type, int value = -1) {
    int n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == type && (value < 0 || e.value == value) ? 1 : 0;
    return n;
}

// How many events of the type with exactly this text were posted.
inline int countEventsWithText(int type, const std::string& text) {
    int n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == type && e.text == text ? 1 : 0;
    return n;
}

} // namespace enginetest
