// Activity page: reloading the list from 2000 rows in each database (real
// SQLite files) and then sorting it by the Path column, next to its floor:
// filling the same list control with the same 4000 rows already prepared as
// text (emptied first, then one row after the other, five cells each).
//
// Run under a display, for example:
//   xvfb-run -a ./bench_desktop_activity [--pairs N] [--cpu N]
// The figure is the median of the per-pair ratios fill / load (goal: at
// least 0.5, that is the load takes at most twice as long as the fill).
// Every run checks that the list holds the 4000 rows in path order.

#include "FakeDesktopEngine.h"
#include "InProcessPairs.h"
#include "WxMainDialog.h"
#include "WxSyncApp.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listctrl.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

constexpr int kRowsPerDatabase = 2000;
constexpr int kRows = 2 * kRowsPerDatabase;

int gArgc = 0;
char** gArgv = nullptr;

std::string dateOf(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-%02d-%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                  (i * 7) % 60);
    return text;
}

void fillDatabases(FakeDesktopEngine& engine) {
    const std::string sync = engine.getSyncFolder();
    for (int i = 0; i < kRowsPerDatabase; ++i) {
        const int type = 1 + i % 6;
        FSActivityPtr a = std::make_shared<FSActivity>(
            0, 2, type, "Transferred " + std::to_string(i * 7919 % 10007) + " bytes",
            sync + "/Projects/" + std::to_string(i % 50) + "/Document " + std::to_string(i * 31 % 2003) + ".docx",
            dateOf(i), "Local File");
        if (!engine.syncDB()->activityAdd(a))
            throw std::runtime_error("cannot add a sync row");
        FSActivityPtr b = std::make_shared<FSActivity>(
            0, 2, type, "Offline job copied " + std::to_string(i),
            sync + "/Network/Share " + std::to_string(i % 40) + "/photo_" + std::to_string(i * 17 % 2011) + ".jpg",
            dateOf(i + 5000), "Offline Job");
        if (!engine.offlineDB()->activityAdd(b))
            throw std::runtime_error("cannot add an offline row");
    }
}

void checkPathOrder(wxListCtrl* list) {
    if (list->GetItemCount() != kRows)
        throw std::runtime_error("the list holds " + std::to_string(list->GetItemCount()) + " rows");
    for (int i = 1; i < kRows; i += 97)
        if (list->GetItemText(i - 1, 3).utf8_string() > list->GetItemText(i, 3).utf8_string())
            throw std::runtime_error("the list is not in path order");
}

int runBench() {
    const benchpairs::Options o = benchpairs::parseOptions(gArgc, gArgv, 21);
    benchpairs::pinAndReport(o);

    FakeDesktopEngine engine;
    engine.running = true;
    fillDatabases(engine);
    wxGetApp().m_engine = &engine;

    auto* main = new WxMainDialog(wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
                                  wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    main->Show();
    main->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    wxListCtrl* list = main->activityList();

    // The floor's rows: the texts the page shows, in path order.
    main->SortItems(3, true);
    checkPathOrder(list);
    std::vector<std::array<wxString, 5>> prepared(kRows);
    for (int i = 0; i < kRows; ++i)
        for (int c = 0; c < 5; ++c)
            prepared[i][c] = list->GetItemText(i, c);

    const benchpairs::Contender fill{"fill 4000 prepared rows", [&] {
                                         const double s = benchpairs::secondsOf([&] {
                                             list->DeleteAllItems();
                                             for (int i = 0; i < kRows; ++i) {
                                                 list->InsertItem(i, prepared[i][0]);
                                                 for (int c = 1; c < 5; ++c)
                                                     list->SetItem(i, c, prepared[i][c]);
                                                 list->SetItemData(i, i);
                                             }
                                         });
                                         checkPathOrder(list);
                                         return s;
                                     }};
    const benchpairs::Contender load{"load both logs and sort by path", [&] {
                                         const double s = benchpairs::secondsOf([&] {
                                             wxCommandEvent choice(wxEVT_CHOICE, 20016);
                                             main->OnActivityType(choice);
                                             main->SortItems(3, true);
                                         });
                                         checkPathOrder(list);
                                         return s;
                                     }};
    const benchpairs::PairResult r = benchpairs::runPairs(o.pairs, fill, load);
    benchpairs::report("Activity page, 2000 rows in each database", fill, load, r, 1e3, "ms");
    std::printf("load average at the end: %s\n", benchpairs::loadAverage().c_str());

    wxGetApp().m_engine = nullptr;
    main->Destroy();
    return 0;
}

class BenchApp : public WxSyncApp {
public:
    bool OnInit() override {
        SetExitOnFrameDelete(false);
        wxInitAllImageHandlers();
        CallAfter([this] {
            try {
                m_result = runBench();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "failed: %s\n", e.what());
                m_result = 1;
            }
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

WxSyncApp& wxGetApp() { return *static_cast<WxSyncApp*>(wxApp::GetInstance()); }
static wxAppConsole* createBenchApp() {
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "bench_desktop_activity");
    return new BenchApp;
}
static wxAppInitializer gBenchAppInitializer(createBenchApp);

int main(int argc, char** argv) {
    gArgc = argc;
    gArgv = argv;
    wxDisableAsserts();
    // The toolkit reads its own options; the benchmark's are read later.
    int wxArgc = 1;
    return wxEntry(wxArgc, argv);
}
