// A fixture for the event hub's tests: the application object with a fake
// engine and a hub window, and an observer that sees every engine event the
// moment it reaches the hub's handlers.
#pragma once

#include "FakeDesktopEngine.h"
#include "WxSettingsDialog.h"
#include "WxSyncApp.h"

#include <gtest/gtest.h>

#include <Poco/Channel.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Keeps the messages written to one logger (all levels) while it lives.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger);
    ~LogCapture();
    std::vector<std::string> messages() const;
    bool contains(const std::string& message) const;

private:
    class Channel;
    std::string m_logger;
    Poco::AutoPtr<Poco::Channel> m_oldChannel;
    int m_oldLevel = 0;
    Poco::AutoPtr<Channel> m_channel;
};

class HubTest : public testing::Test {
protected:
    struct Seen {
        int number;
        std::string text;
        int value;
    };

    void SetUp() override;
    void TearDown() override;

    WxSyncApp& app() { return wxGetApp(); }
    // Binds the observer on the hub for every handled engine number; it
    // lets each event go on to the hub's own handler.
    void observe();
    // Posts the event from the window thread and waits until it has been
    // handled.
    void postAndWait(int number, const std::string& text, int value);
    // Waits until count events have reached the hub.
    bool waitForSeen(std::size_t count);
    // Closes every window the test made and waits for their destruction.
    void closeAll();

    FakeDesktopEngine engine;
    WxSettingsDialog* hub = nullptr;
    std::vector<Seen> seen;
};
