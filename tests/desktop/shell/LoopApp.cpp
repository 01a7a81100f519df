#include "LoopApp.h"

#include "WxSyncApp.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <utility>

namespace {

std::function<int()> gBody;

class LoopApp : public WxSyncApp {
public:
    bool OnInit() override {
        // Windows are created and destroyed by the body; the loop ends only
        // when it is done.
        SetExitOnFrameDelete(false);
        wxInitAllImageHandlers();
        CallAfter([this] {
            m_result = gBody();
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

wxAppConsole* createLoopApp() {
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "window test program");
    return new LoopApp;
}

} // namespace

// What wxIMPLEMENT_APP_NO_MAIN does, with the program's class as the type
// that wxGetApp() answers.
WxSyncApp& wxGetApp() { return *static_cast<WxSyncApp*>(wxApp::GetInstance()); }

int runInLoopApp(int& argc, char** argv, std::function<int()> body) {
    gBody = std::move(body);
    wxApp::SetInitializerFunction(createLoopApp);
    wxDisableAsserts();
    return wxEntry(argc, argv);
}
