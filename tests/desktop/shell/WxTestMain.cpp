// GoogleTest main for window tests: the tests run inside the toolkit's
// event loop, so windows, timers and modal dialogs behave as in the program.
// The application object is the program's own class without its start-up:
// the tests set its members (engine, windows) themselves. Listing the tests
// needs no display.
#include "WxSyncApp.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

namespace {

class GTestApp : public WxSyncApp {
public:
    bool OnInit() override {
        // Tests create and destroy windows; the loop ends only when the
        // tests are done.
        SetExitOnFrameDelete(false);
        wxInitAllImageHandlers();
        CallAfter([this] {
            m_result = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        return true;
    }
    int OnRun() override {
        wxApp::OnRun();
        return m_result;
    }

private:
    int m_result = 1;
};

} // namespace

// What wxIMPLEMENT_APP_NO_MAIN does, with the program's class as the type
// that wxGetApp() answers.
WxSyncApp& wxGetApp() { return *static_cast<WxSyncApp*>(wxApp::GetInstance()); }
static wxAppConsole* createTestApp() {
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "test_desktop_shell");
    return new GTestApp;
}
static wxAppInitializer gTestAppInitializer(createTestApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    wxDisableAsserts();
    return wxEntry(argc, argv);
}
