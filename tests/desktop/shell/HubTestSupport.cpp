/*
 * Swaps a Poco logger's channel for one that keeps messages in memory, and stages the application
 * object with a fake engine and a settings dialog as the hub. A test calls observe once the hub
 * exists; from then on the engine events that reach the hub land in seen, which waitForSeen and
 * postAndWait count. TearDown closes the windows through closeAll before it takes the engine away.
 */
#include "HubTestSupport.h"

#include "Branding.h"
#include "EngineEventTable.h"
#include "FSEvents.h"
#include "HubEvents.h"
#include "HubWindows.h"
#include "WindowTestSupport.h"
#include "WxActivityStatus.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>

class LogCapture::Channel : public Poco::Channel {
public:
    // Locked because Poco loggers may be written to from several threads while a test reads the
    // lines.
    void log(const Poco::Message& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(message.getText());
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

LogCapture::LogCapture(const std::string& logger) : m_logger(logger), m_channel(new Channel) {
    Poco::Logger& l = Poco::Logger::get(logger);
    // The old channel and level are read before they are replaced, so the destructor can put both
    // back.
    m_oldChannel = l.getChannel();
    m_oldLevel = l.getLevel();
    l.setChannel(m_channel);
    l.setLevel(Poco::Message::PRIO_TRACE);
}

LogCapture::~LogCapture() {
    Poco::Logger& l = Poco::Logger::get(m_logger);
    l.setChannel(m_oldChannel);
    l.setLevel(m_oldLevel);
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard<std::mutex> lock(m_channel->mutex);
    return m_channel->lines;
}

bool LogCapture::contains(const std::string& message) const {
    // Searches a copy, so the lock is not held meanwhile. Only a whole message matches, not a part
    // of one.
    const auto all = messages();
    return std::find(all.begin(), all.end(), message) != all.end();
}

void HubTest::SetUp() {
    installBranding(builtInBranding());
    app().m_exiting = false;
    app().m_modalRunsEnded = false;
    app().m_engine = &engine;
    hub = new WxSettingsDialog("Cirvault Sync", false);
    app().m_settingsDialog = hub;
    // The login form read the settings while the hub was built; the tests
    // look at the calls their own steps make.
    engine.clearCalls();
}

void HubTest::observe() {
    for (int slot = 0; slot < Orvane::Sync::HUB_EVENT_KINDS; ++slot) {
        const int number = Orvane::Sync::hubEventNumber(slot);
        // wxWidgets tries the handler bound last first, so the event is recorded before the hub's
        // own handler acts on it.
        hub->Bind(*hubEventType(number), [this, number](wxThreadEvent& event) {
            seen.push_back(Seen{number, event.GetString().utf8_string(), event.GetInt()});
            event.Skip();
        });
    }
}

bool HubTest::waitForSeen(std::size_t count) {
    return pumpUntil([&] { return seen.size() >= count; });
}

void HubTest::postAndWait(int number, const std::string& text, int value) {
    // Counted before posting: with 3 events seen, the wait ends at 4. Any observed event ends it,
    // not just this number.
    const std::size_t before = seen.size();
    Orvane::Sync::uiPostEvent(static_cast<Orvane::Sync::uiEventType>(number), text, value, false);
    ASSERT_TRUE(waitForSeen(before + 1)) << number;
}

void HubTest::closeAll() {
    WxSyncApp& a = app();
    a.m_exiting = true;
    // Kept for comparing addresses only; the windows behind them may already be deleted.
    std::vector<wxWindow*> windows;
    auto closeOne = [&windows](wxTopLevelWindow* w) {
        if (w) {
            windows.push_back(w);
            w->Close(true);
        }
    };
    closeOne(a.m_cloudBrowser);
    closeOne(a.m_activityStatus);
    closeOne(a.m_mainDialog);
    closeOne(a.m_settingsDialog.get());
    // Destroyed without a close event, unlike the windows above.
    if (a.m_quickShareDialog) {
        windows.push_back(a.m_quickShareDialog);
        a.m_quickShareDialog->Destroy();
    }
    if (a.m_advancedShareDialog) {
        windows.push_back(a.m_advancedShareDialog);
        a.m_advancedShareDialog->Destroy();
    }
    delete a.m_sharingController;
    a.m_sharingController = nullptr;
    a.m_cloudBrowser = nullptr;
    a.m_activityStatus = nullptr;
    a.m_mainDialog = nullptr;
    a.m_quickShareDialog = nullptr;
    a.m_advancedShareDialog = nullptr;
    // Wait until the toolkit has deleted them (the hub takes its properties
    // dialog along), then remove whatever else a test left.
    pumpUntil([&windows] {
        for (wxWindow* w : wxTopLevelWindows)
            if (std::find(windows.begin(), windows.end(), w) != windows.end())
                return false;
        return true;
    });
    for (wxWindow* w : wxTopLevelWindows)
        if (!w->IsBeingDeleted())
            w->Destroy();
    pumpUntil([] { return wxTopLevelWindows.empty(); });
    a.m_settingsDialog = nullptr;
    hub = nullptr;
}

void HubTest::TearDown() {
    // Comes first so that the windows still find an engine set while they are destroyed.
    closeAll();
    WxSyncApp& a = app();
    a.m_engine = nullptr;
    a.m_exiting = false;
}
