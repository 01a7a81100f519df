// Fixture of the browser window tests: a test server with alice's folders,
// a real engine object in a temporary folder signed up as alice, and the
// browser's host pointed at that engine.
#pragma once

#include "BrowserHost.h"
#include "CloudBrowser.h"
#include "FSAppRunner.h"
#include "RunnerDesktopEngine.h"
#include "ServerFixture.h"
#include "TempDir.h"

#include <Poco/Channel.h>

#include <wx/treectrl.h>

#include <memory>
#include <string>
#include <vector>

class TestBrowserHost : public Orvane::Sync::BrowserHost {
public:
    // An event the window posted for the desktop's event hub.
    struct Posted {
        int type;
        std::string text;
        int value;
        bool operator==(const Posted& o) const { return type == o.type && text == o.text && value == o.value; }
    };

    Orvane::Sync::DesktopEngine* engine() override { return m_engine; }
    bool exiting() override { return m_exiting; }
    void postEvent(Orvane::Sync::uiEventType type, const std::string& text, int value) override {
        m_posted.push_back({static_cast<int>(type), text, value});
    }

    Orvane::Sync::DesktopEngine* m_engine = nullptr;
    bool m_exiting = false;
    std::vector<Posted> m_posted;
};

class BrowserWindowFixture : public testsrv::ServerFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stores the account in the engine; extra values replace or join the
    // url, profile and password.
    void setAccount(const std::map<std::string, std::string>& extra = {});
    // A new window (not shown); destroyed by TearDown unless the test did.
    Orvane::Sync::CloudBrowser* open();
    // Destroys the window and waits until it is gone.
    void destroy(Orvane::Sync::CloudBrowser*& browser);

    // How many listings of the folder reached the server.
    int listingsOf(const std::string& folder) const;

    static std::vector<std::string> childPaths(Orvane::Sync::CloudBrowser* b, const wxTreeItemId& node);
    static wxTreeItemId nodeOf(Orvane::Sync::CloudBrowser* b, const std::string& path);
    static std::vector<std::string> rowNames(Orvane::Sync::CloudBrowser* b);
    static std::vector<std::string> logLines(Orvane::Sync::CloudBrowser* b);
    // Log lines whose text after the time stamp is exactly text.
    static int logCount(Orvane::Sync::CloudBrowser* b, const std::string& text);
    static void command(Orvane::Sync::CloudBrowser* b, int id);
    static void enterPath(Orvane::Sync::CloudBrowser* b, const std::string& text);
    static void activateRow(Orvane::Sync::CloudBrowser* b, const std::string& name);
    static void select(Orvane::Sync::CloudBrowser* b, const std::string& path);
    // Status bar fields 0 and 1.
    static std::vector<std::string> status(Orvane::Sync::CloudBrowser* b);

    testsrv::TempDir m_dir{"browser-window"};
    std::unique_ptr<Orvane::Sync::FSAppRunner> m_engine;
    std::unique_ptr<Orvane::Sync::RunnerDesktopEngine> m_adapter;
    TestBrowserHost m_host;
    std::vector<Orvane::Sync::CloudBrowser*> m_opened;

private:
    Poco::Channel::Ptr m_savedChannel;
    int m_savedLevel = 0;
};
