// The engine-event hub: which numbers reach a handler, order across posting
// threads, the progress state kept for a later main window, texts across
// locales, and what happens once the application exits or without a hub.
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "HubWindows.h"
#include "WindowTestSupport.h"
#include "WxActivityStatus.h"
#include "WxMainDialog.h"

#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <clocale>
#include <map>
#include <thread>

using namespace Orvane::Sync;

namespace {

TEST_F(HubTest, HandledNumbersReachTheirHandlersAndTheRestCreateNothing) {
    observe();
    // The file browser's box and the properties dialog are answered at once.
    ModalDialogRecorder recorder;
    // (-1 is not a value of the engine's enumeration; the number table's
    // own test covers it.)
    for (int n = 0; n <= 33; ++n)
        uiPostEvent(static_cast<uiEventType>(n), "n" + std::to_string(n), n, false);
    // Events are handled in the order queued: once the marker is in, every
    // earlier post has either arrived or was never queued.
    uiPostEvent(REFRESH_STATS, "marker", 0, false);
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty() && seen.back().text == "marker"; }));
    std::vector<int> numbers;
    for (const auto& s : seen) {
        if (s.text == "marker")
            continue;
        numbers.push_back(s.number);
        EXPECT_EQ("n" + std::to_string(s.number), s.text);
        EXPECT_EQ(s.number, s.value);
    }
    std::vector<int> expected;
    for (int n = 0; n <= 25; ++n)
        if (n != 17)
            expected.push_back(n);
    EXPECT_EQ(expected, numbers);
}

TEST_F(HubTest, EachPostersOrderHoldsAtTheHandlers) {
    observe();
    app().m_mainDialog = new WxMainDialog(wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    app().m_activityStatus = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                                  wxCAPTION);
    const int posters = 4, steps = 150;
    // The scan line's range takes every update.
    app().m_mainDialog->startRT("scan", steps);
    // Per poster: CREATE, then UPDATE_RT and UPDATE_PROGRESS for each step,
    // then CLOSE; the text names the poster.
    const std::size_t total = posters * (2 * steps + 2);
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([p] {
            const std::string name = "poster" + std::to_string(p);
            uiPostEvent(CREATE_PROGRESS_DIALOG, name, steps, false);
            for (int i = 0; i < steps; ++i) {
                uiPostEvent(UPDATE_RT, name, i, false);
                uiPostEvent(UPDATE_PROGRESS_DIALOG, name, i, false);
            }
            uiPostEvent(CLOSE_PROGRESS_DIALOG, name, 0, false);
        });
    }
    const bool all = waitForSeen(total);
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(all) << seen.size();
    EXPECT_EQ(total, seen.size());

    std::map<std::string, std::vector<std::pair<int, int>>> byPoster;
    for (const auto& s : seen)
        byPoster[s.text].push_back({s.number, s.value});
    ASSERT_EQ(static_cast<std::size_t>(posters), byPoster.size());
    for (const auto& entry : byPoster) {
        std::vector<std::pair<int, int>> expected;
        expected.push_back({CREATE_PROGRESS_DIALOG, steps});
        for (int i = 0; i < steps; ++i) {
            expected.push_back({UPDATE_RT, i});
            expected.push_back({UPDATE_PROGRESS_DIALOG, i});
        }
        expected.push_back({CLOSE_PROGRESS_DIALOG, 0});
        EXPECT_EQ(expected, entry.second) << entry.first;
    }
    // The handlers passed every event on, in the order they arrived: every
    // poster's last scan update is its last step, and the last event of all
    // is some poster's close of the job line.
    WxMainDialog* main = app().m_mainDialog;
    EXPECT_EQ(steps - 1, main->scanGauge()->GetValue());
    EXPECT_EQ("scan : " + std::to_string(steps - 1) + " / " + std::to_string(steps),
              main->scanLabel()->GetLabel().utf8_string());
    EXPECT_FALSE(main->jobGauge()->IsShown());
    EXPECT_EQ("Idle", main->jobLabel()->GetLabel());
    // The status window saw the last close.
    EXPECT_FALSE(app().m_activityStatus->jobPanelShown());
}

TEST_F(HubTest, ProgressStateFollowsStartAndStopUnderTheCLocale) {
    observe();
    app().m_activityStatus = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                                  wxCAPTION);
    // Engine texts are UTF-8 whatever the locale: under the C locale a
    // round trip through the locale's encoding loses every such name.
    CLocale c;
    const std::string scan = "Scanning Zürich/Überblick ✓";
    const std::string job = "Job Ærø 日本";
    int rtMax = -1, progressMax = -1;
    std::string rtText, progressText;

    struct Step {
        int number;
        std::string text;
        int value;
        int rtMax;
        std::string rtText;
        int progressMax;
        std::string progressText;
    };
    const Step steps[] = {
        {START_RT, scan, 250, 250, scan, 0, ""},
        {UPDATE_RT, "other", 7, 250, scan, 0, ""},
        {CREATE_PROGRESS_DIALOG, job, 40, 250, scan, 40, job},
        {STOP_RT, "done", 0, 0, "", 40, job},
        {UPDATE_PROGRESS_DIALOG, "item", 3, 0, "", 40, job},
        {CLOSE_PROGRESS_DIALOG, "Completed", 0, 0, "", 0, ""},
    };
    for (const auto& step : steps) {
        postAndWait(step.number, step.text, step.value);
        hub->OnInitProgress(rtMax, progressMax, rtText, progressText);
        EXPECT_EQ(step.rtMax, rtMax) << step.number;
        EXPECT_EQ(step.rtText, rtText) << step.number;
        EXPECT_EQ(step.progressMax, progressMax) << step.number;
        EXPECT_EQ(step.progressText, progressText) << step.number;
    }
    // The status window got the job's heading and range.
    EXPECT_EQ(wxString::FromUTF8(job), app().m_activityStatus->jobHeading());
    EXPECT_EQ(40, app().m_activityStatus->jobRange());
}

TEST_F(HubTest, OfflineJobEventsWithoutStatusOrMainWindowKeepTheState) {
    observe();
    ASSERT_EQ(nullptr, app().m_activityStatus);
    postAndWait(CREATE_PROGRESS_DIALOG, "Job", 12);
    postAndWait(UPDATE_PROGRESS_DIALOG, "Job", 5);
    postAndWait(PULSE_PROGRESS_DIALOG, "Job", 0);
    int rtMax = 0, progressMax = 0;
    std::string rtText, progressText;
    hub->OnInitProgress(rtMax, progressMax, rtText, progressText);
    EXPECT_EQ(12, progressMax);
    EXPECT_EQ("Job", progressText);
    postAndWait(CLOSE_PROGRESS_DIALOG, "", 0);
    hub->OnInitProgress(rtMax, progressMax, rtText, progressText);
    EXPECT_EQ(0, progressMax);
    EXPECT_EQ("", progressText);
}

TEST_F(HubTest, NothingReachesAHandlerOnceExitHasBegun) {
    observe();
    app().m_mainDialog = new WxMainDialog(wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    app().m_exiting = true;
    std::thread poster([] {
        uiPostEvent(SHOW_NOTIFICATION, "disk failed", 2, false);
        uiPostEvent(START_RT, "scan", 10, false);
    });
    poster.join();
    uiPostEvent(SHOW_NOTIFICATION, "disk failed", 2, false);
    uiPostEvent(SHOW_NOTIFICATION_RECENTLOGSWINDOW, "line", 0, false);
    // Let the posts above be handled, were any queued; then a marker.
    app().m_exiting = false;
    postAndWait(REFRESH_STATS, "marker", 0);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("marker", seen[0].text);
    // Neither the notices nor the scan start reached the main window.
    EXPECT_TRUE(app().m_mainDialog->recentLog()->IsEmpty());
    EXPECT_FALSE(app().m_mainDialog->scanGauge()->IsShown());
}

TEST_F(HubTest, EventsBeforeTheHubExistsAreDropped) {
    app().m_settingsDialog = nullptr;
    std::thread poster([] {
        for (int n = 0; n <= 25; ++n)
            uiPostEvent(static_cast<uiEventType>(n), "early", 1, false);
    });
    poster.join();
    uiPostEvent(START_RT, "early", 1, false);
    // Back in place, the hub sees only what is posted from now on.
    app().m_settingsDialog = hub;
    observe();
    postAndWait(REFRESH_STATS, "marker", 0);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("marker", seen[0].text);
}

TEST_F(HubTest, TheCloseBoxHidesTheHubWhichStillHandlesEvents) {
    observe();
    app().m_activityStatus = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                                  wxCAPTION);
    hub->Show();
    ASSERT_TRUE(pumpUntil([&] { return hub->IsShownOnScreen(); }));
    hub->Close();
    ASSERT_TRUE(pumpUntil([&] { return !hub->IsShown(); }));
    EXPECT_EQ(hub, app().m_settingsDialog.get());
    postAndWait(START_RT, "after close", 9);
    int rtMax = 0, progressMax = 0;
    std::string rtText, progressText;
    hub->OnInitProgress(rtMax, progressMax, rtText, progressText);
    EXPECT_EQ(9, rtMax);
    // The hub's timer goes on refreshing the status window.
    for (const char* status : {"Checking Server...", "Sending Files..."}) {
        engine.syncStatus = status;
        EXPECT_TRUE(pumpUntil([&] { return app().m_activityStatus->statusText() == status; })) << status;
    }
    postAndWait(STOP_RT, "", 0);
}

TEST_F(HubTest, ProcessExitClosesEveryWindowAndLaterPostsGoNowhere) {
    // The browser signs in when it is made; without an account it tells so
    // in a box, which the recorder answers.
    ModalDialogRecorder recorder;
    WxSyncApp& a = app();
    a.m_activityStatus = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                              wxCAPTION);
    a.m_mainDialog = new WxMainDialog(wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    a.m_cloudBrowser = new CloudBrowser();
    a.m_cloudBrowser->Show();
    a.m_mainDialog->Show();
    a.m_sharingController = new SharingController();
    a.m_advancedShareDialog = new DialogAdvancedShare(a.m_sharingController, nullptr, 10000, "Advanced Sharing Dialog",
                                                      wxPoint(400, 400), wxSize(400, 300), wxCAPTION);
    a.m_quickShareDialog = new DialogQuickShare(a.m_sharingController, postEventDelegateHandler, 21, nullptr, 10090,
                                                "Cirvault share", wxDefaultPosition, wxSize(600, 200), wxCAPTION);
    ASSERT_EQ(6u, wxTopLevelWindows.size());

    a.ProcessExit();
    EXPECT_TRUE(a.m_exiting.load());
    EXPECT_EQ(nullptr, a.m_sharingController);
    EXPECT_EQ(nullptr, a.m_quickShareDialog);
    EXPECT_EQ(nullptr, a.m_advancedShareDialog);
    // With no top-level window left the toolkit would leave its loop.
    EXPECT_TRUE(pumpUntil([] { return wxTopLevelWindows.empty(); }));
    hub = nullptr;
    EXPECT_EQ(nullptr, a.m_settingsDialog.get());
    std::thread poster([] { uiPostEvent(SHOW_NOTIFICATION, "late", 2, false); });
    poster.join();
    uiPostEvent(START_RT, "late", 2, false);
    a.ProcessPendingEvents();
}

} // namespace
