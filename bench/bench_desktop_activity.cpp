// Activity page: reloading the list from 2000 rows in each database (real
// SQLite files) and then sorting it by the Path column, next to its floor:
// filling the same list control with the same 4000 rows already prepared as
// text (emptied first, then one row after the other, five cells each).
//
// Run under a display, for example:
//   xvfb-run -a ./bench_desktop_activity [--pairs N] [--cpu N]
// The figure is the median of the per-pair ratios fill / load (goal: at
// least 0.5, that is the load takes at most twice as long as the fill).
// Every run checks every cell and the item data of the 4000 rows against
// the texts made here from the rows added, in path order.

#include "FakeDesktopEngine.h"
#include "ActivityRowTexts.h"
#include "InProcessPairs.h"
#include "LoopApp.h"
#include "WxMainDialog.h"
#include "WxSyncApp.h"

#include <wx/choice.h>
#include <wx/listctrl.h>

#include <algorithm>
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

using Rows = std::vector<std::array<wxString, 5>>;

// The five texts the page shows of a row, made here from the row as added.
std::array<wxString, 5> cellsOf(const FSActivity& a, const std::string& shownPath, const std::string& format) {
    return {wxString::FromUTF8(ActivityRowTexts::whenText(a.getDate(), format)),
            WxSyncApp::translate(ActivityRowTexts::whatText(a.getType())), wxString::FromUTF8(a.getMessage()),
            wxString::FromUTF8(shownPath), wxString::FromUTF8(a.getFriendlyName())};
}

// Fills both databases; answers the texts of every row added, in path
// order (each path is used once).
Rows fillDatabases(FakeDesktopEngine& engine) {
    Rows rows;
    const std::string sync = engine.getSyncFolder();
    const std::string format = engine.getDateTimeFormat();
    for (int i = 0; i < kRowsPerDatabase; ++i) {
        const int type = 1 + i % 6;
        FSActivityPtr a = std::make_shared<FSActivity>(
            0, 2, type, "Transferred " + std::to_string(i * 7919 % 10007) + " bytes",
            sync + "/Projects/" + std::to_string(i % 50) + "/Document " + std::to_string(i * 31 % 2003) + ".docx",
            dateOf(i), "Local File");
        if (!engine.syncDB()->activityAdd(a))
            throw std::runtime_error("cannot add a sync row");
        rows.push_back(cellsOf(*a, a->getFullPath(), format));
        FSActivityPtr b = std::make_shared<FSActivity>(
            0, 2, type, "Offline job copied " + std::to_string(i),
            sync + "/Network/Share " + std::to_string(i % 40) + "/photo_" + std::to_string(i * 17 % 2011) + ".jpg",
            dateOf(i + 5000), "Offline Job");
        if (!engine.offlineDB()->activityAdd(b))
            throw std::runtime_error("cannot add an offline row");
        // The offline log keeps paths relative to the sync folder.
        rows.push_back(cellsOf(*b, b->getFullPath().substr(sync.size() + 1), format));
    }
    // The page compares paths as UTF-8 bytes; these are ASCII.
    std::sort(rows.begin(), rows.end(),
              [](const std::array<wxString, 5>& x, const std::array<wxString, 5>& y) { return x[3] < y[3]; });
    return rows;
}

// Every cell of every row, and each row's item data, against the rows
// added, in path order.
void checkRows(wxListCtrl* list, const Rows& expected) {
    if (list->GetItemCount() != static_cast<int>(expected.size()))
        throw std::runtime_error("the list holds " + std::to_string(list->GetItemCount()) + " rows");
    for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
        for (int c = 0; c < 5; ++c)
            if (list->GetItemText(i, c) != expected[i][c])
                throw std::runtime_error("row " + std::to_string(i) + " column " + std::to_string(c) + " shows \"" +
                                         list->GetItemText(i, c).utf8_string() + "\"");
        if (list->GetItemData(i) != static_cast<wxUIntPtr>(i))
            throw std::runtime_error("row " + std::to_string(i) + " has another item data");
    }
}

int runBench() {
    const benchpairs::Options o = benchpairs::parseOptions(gArgc, gArgv, 21);
    benchpairs::pinAndReport(o);

    FakeDesktopEngine engine;
    engine.running = true;
    const Rows prepared = fillDatabases(engine);
    wxGetApp().m_engine = &engine;

    auto* main = new WxMainDialog(wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
                                  wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    // Whether the run ends or fails, the window goes before the engine.
    struct Close {
        WxMainDialog* window;
        ~Close() {
            wxGetApp().m_engine = nullptr;
            window->Destroy();
        }
    } close{main};
    main->Show();
    main->SelectNotebookPage(WxMainDialog::PAGE_ACTIVITY);
    wxListCtrl* list = main->activityList();

    // The floor's rows are the rows added, as text in path order; the page
    // shows the same after its own sort.
    main->SortItems(3, true);
    checkRows(list, prepared);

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
                                         checkRows(list, prepared);
                                         return s;
                                     }};
    const benchpairs::Contender load{"load both logs and sort by path", [&] {
                                         const double s = benchpairs::secondsOf([&] {
                                             wxCommandEvent choice(wxEVT_CHOICE, 20016);
                                             main->OnActivityType(choice);
                                             main->SortItems(3, true);
                                         });
                                         checkRows(list, prepared);
                                         return s;
                                     }};
    const benchpairs::PairResult r = benchpairs::runPairs(o.pairs, fill, load);
    benchpairs::report("Activity page, 2000 rows in each database", fill, load, r, 1e3, "ms");
    std::printf("load average at the end: %s\n", benchpairs::loadAverage().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    gArgc = argc;
    gArgv = argv;
    // The toolkit reads its own options; the benchmark's are read later.
    int wxArgc = 1;
    return runInLoopApp(wxArgc, argv, [] {
        try {
            return runBench();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            return 1;
        }
    });
}
