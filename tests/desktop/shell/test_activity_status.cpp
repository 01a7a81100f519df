// The "Sync Status" window: the status line from the engine through the
// hub's timer, the job panel driven by the offline-job events, the stop
// button, the close box and the window's place.
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "WindowTestSupport.h"
#include "WxActivityStatus.h"

#include <wx/display.h>
#include <wx/image.h>

using namespace Orvane::Sync;

namespace {

// Saves the window's picture once the screen shows it drawn: its lower half
// light (on the screen and painted), with text there when textBelow; empty
// when it never is.
std::string screenshotWhenDrawn(wxWindow* window, const std::string& name, bool textBelow) {
    std::string path;
    const bool drawn = pumpUntil([&] {
        window->Refresh();
        window->Update();
        path = saveScreenshot(window, name);
        wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        if (path.empty() || !image.IsOk() || image.GetHeight() < 20)
            return false;
        // Text (dark pixels) on a light background: a part not drawn yet,
        // or not on the screen yet, reads black.
        long dark = 0, light = 0, total = 0;
        for (int y = image.GetHeight() / 2; y < image.GetHeight() - 4; ++y)
            for (int x = 4; x < image.GetWidth() - 4; ++x, ++total) {
                const int sum = image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y);
                dark += sum < 3 * 100;
                light += sum > 3 * 180;
            }
        return (!textBelow || dark * 200 > total) && light * 4 > total * 3;
    });
    return drawn ? path : std::string();
}

class ActivityStatus : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        observe();
        // As the application makes it.
        status = new WxActivityStatus(nullptr, wxID_ANY, "Sync Status", wxDefaultPosition, wxDefaultSize,
                                      wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX);
        app().m_activityStatus = status;
    }

    void showAndWait() {
        status->Show();
        ASSERT_TRUE(pumpUntil([&] { return status->IsShownOnScreen(); }));
    }

    // Waits until the status line shows text.
    bool lineShows(const std::string& text) {
        return pumpUntil([&] { return status->statusText() == wxString::FromUTF8(text); });
    }

    WxActivityStatus* status = nullptr;
};

TEST_F(ActivityStatus, PlacedNearTheBottomRightAndHiddenAtFirst) {
    EXPECT_FALSE(status->IsShown());
    EXPECT_FALSE(status->jobPanelShown());
    EXPECT_EQ(wxString(80, '.'), status->statusText());
    const wxSize display = wxDisplay(0u).GetGeometry().GetSize();
    ASSERT_EQ(wxSize(1280, 1024), display);
    const int clientWidth = status->GetClientSize().GetWidth();
    EXPECT_EQ(wxPoint(1280 - clientWidth - 50, 724), status->GetPosition());
}

TEST_F(ActivityStatus, StatusLineFollowsTheEngineWithItsCut) {
    const std::string a78(78, 'a');
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string status;
        std::string shown;
        bool bar;
    };
    const Case cases[] = {
        {"Checking Server...", "Checking Server...", true},
        {"Idle", "Idle", false},
        {std::string(80, 'x'), std::string(80, 'x'), true},
        {std::string(81, 'y'), std::string(80, 'y') + "...", true},
        // A character across byte 80 goes whole; the line is not blank.
        {a78 + euro + "tail", a78 + "...", true},
        {"Uploading: (1 of 2) a & b.txt", "Uploading: (1 of 2) a & b.txt", true},
    };
    showAndWait();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        engine.syncStatus = c.status;
        EXPECT_TRUE(lineShows(c.shown)) << status->statusText().utf8_string();
        EXPECT_EQ(c.bar, status->statusBarShown());
    }
}

TEST_F(ActivityStatus, JobPanelOpensMovesAndClosesWithTheEvents) {
    showAndWait();
    // A status that keeps the activity bar, so the status panel's size is
    // settled before the job panel comes and goes.
    engine.syncStatus = "Checking Server...";
    ASSERT_TRUE(lineShows("Checking Server..."));
    EXPECT_FALSE(screenshotWhenDrawn(status, "sync-status-without-job", false).empty());
    const int shortHeight = status->GetSize().GetHeight();

    postAndWait(CREATE_PROGRESS_DIALOG, "Backing up Documents", 30);
    EXPECT_TRUE(status->jobPanelShown());
    EXPECT_EQ("Backing up Documents", status->jobHeading());
    EXPECT_EQ("", status->jobText());
    EXPECT_EQ(30, status->jobRange());
    EXPECT_EQ(0, status->jobValue());
    EXPECT_TRUE(pumpUntil([&] { return status->GetSize().GetHeight() > shortHeight; }));

    postAndWait(UPDATE_PROGRESS_DIALOG, "report.txt", 12);
    EXPECT_EQ("report.txt", status->jobText());
    EXPECT_EQ(12, status->jobValue());
    postAndWait(PULSE_PROGRESS_DIALOG, "scanning", 0);
    EXPECT_EQ("scanning", status->jobText());
    EXPECT_FALSE(screenshotWhenDrawn(status, "sync-status-with-job", true).empty());

    // A second step resets the bar with its range and heading.
    postAndWait(CREATE_PROGRESS_DIALOG, "Copying Photos", 7);
    EXPECT_EQ("Copying Photos", status->jobHeading());
    EXPECT_EQ(7, status->jobRange());
    EXPECT_EQ(0, status->jobValue());

    postAndWait(CLOSE_PROGRESS_DIALOG, "", 0);
    EXPECT_FALSE(status->jobPanelShown());
    EXPECT_TRUE(pumpUntil([&] { return status->GetSize().GetHeight() == shortHeight; }));
    EXPECT_FALSE(engine.called("clearAllOfflineJobs"));
}

TEST_F(ActivityStatus, StopButtonHidesThePanelAndStopsTheJobs) {
    showAndWait();
    postAndWait(CREATE_PROGRESS_DIALOG, "Backing up Documents", 30);
    ASSERT_TRUE(status->jobPanelShown());
    wxCommandEvent click(wxEVT_BUTTON, WxActivityStatus::ID_STOP_JOBS);
    click.SetEventObject(status->FindWindow(WxActivityStatus::ID_STOP_JOBS));
    ASSERT_NE(nullptr, click.GetEventObject());
    status->FindWindow(WxActivityStatus::ID_STOP_JOBS)->GetEventHandler()->ProcessEvent(click);
    EXPECT_FALSE(status->jobPanelShown());
    EXPECT_EQ(std::vector<std::string>{"clearAllOfflineJobs"}, engine.calls());
}

TEST_F(ActivityStatus, TheCloseBoxHidesItAndTheRefreshGoesOn) {
    showAndWait();
    status->Close();
    ASSERT_TRUE(pumpUntil([&] { return !status->IsShown(); }));
    EXPECT_EQ(status, app().m_activityStatus);
    engine.syncStatus = "Sending Files...";
    EXPECT_TRUE(lineShows("Sending Files..."));
    // Shown again, it is the same window with its current content.
    showAndWait();
    EXPECT_EQ("Sending Files...", status->statusText());
}

} // namespace
