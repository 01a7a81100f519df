// GoogleTest main for window tests: the tests run inside the toolkit's
// event loop, so windows, timers and modal dialogs behave as in the program.
// Listing the tests needs no display.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

namespace {

class GTestApp : public wxApp {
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

wxIMPLEMENT_APP_NO_MAIN(GTestApp);

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    wxDisableAsserts();
    return wxEntry(argc, argv);
}
