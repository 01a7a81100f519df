/*
 * Builds the four-page window and governs when it is filled, refreshed, hidden and destroyed. The
 * constructor makes the book and its empty pages, hands each page to its Build method and only
 * then sets m_controlsBuilt, which OnInit, refreshStats, OnSettingsChanged and the page-change
 * handler test before they touch a control. Showing the window goes through OnInit, and changing
 * to Activity or Settings reloads that page. A close request hides the window unless the host is
 * exiting or the event cannot be vetoed; in that case a running advanced-settings dialog is ended
 * first.
 */
#include "WxMainDialog.h"

#include "CloudBrowser.h"
#include "MainWindowHost.h"
#include "MainWindowParts.h"
#include "WxAdvancedSettingsDialog.h"

#include <wx/bitmap.h>
#include <wx/statbmp.h>
#include <wx/filefn.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbook.h>

namespace {

const int ID_PAGE_BOOK = 19001;

// A page picture; a picture that cannot be read leaves its place blank.
wxBitmap pagePicture(const char* file) {
    // A file that exists but cannot be read as a PNG would otherwise be reported through the
    // toolkit's log; here it just becomes the blank.
    wxLogNull quiet;
    wxBitmap picture;
    if (wxFileExists(file))
        picture.LoadFile(file, wxBITMAP_TYPE_PNG);
    // The image list is made for 32 by 32 pictures, so one of 48 by 48 is replaced by the blank
    // rather than added.
    if (picture.IsOk() && picture.GetWidth() == 32 && picture.GetHeight() == 32)
        return picture;
    wxImage blank(32, 32);
    blank.SetRGB(wxRect(0, 0, 32, 32), 255, 255, 255);
    return wxBitmap(blank);
}

} // namespace

wxBEGIN_EVENT_TABLE(WxMainDialog, wxDialog)
    EVT_TOOLBOOK_PAGE_CHANGED(ID_PAGE_BOOK, WxMainDialog::OnNotebookPageChanged)
    EVT_HYPERLINK(ID_CLEAR_LOG, WxMainDialog::OnClearLog)
    EVT_CLOSE(WxMainDialog::OnCloseMainDialog)
wxEND_EVENT_TABLE()

WxMainDialog::WxMainDialog(int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(nullptr, id, title, pos, size, style) {
    if (wxFileExists("syncindicator.png")) {
        wxLogNull quiet;
        SetIcon(wxIcon("syncindicator.png", wxBITMAP_TYPE_PNG));
    }
    const wxColour white(255, 255, 255);
    SetBackgroundColour(white);

    m_mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_mainPanel->SetBackgroundColour(white);
    m_book = new wxToolbook(m_mainPanel, ID_PAGE_BOOK, wxDefaultPosition, wxDefaultSize, wxBK_DEFAULT);
    m_book->SetBackgroundColour(white);

    wxImageList* pictures = new wxImageList(32, 32, true);
    // The order is that of the Page values, because page i below asks for picture i; the blank
    // that stands in for a missing file keeps the later pictures at their index.
    for (const char* file : {"./cbhome32.png", "./cbactivity32.png", "./cbsettings32.png", "./cbabout32.png"})
        pictures->Add(pagePicture(file));
    // The book owns the list from here on and deletes it.
    m_book->AssignImageList(pictures);

    wxBoxSizer* panelSizer = new wxBoxSizer(wxVERTICAL);
    panelSizer->Add(m_book, 0, wxEXPAND | wxALL, 5);
    m_mainPanel->SetSizer(panelSizer);

    const char* titles[] = {"Home", "Activity", "Settings", "Help"};
    wxBoxSizer* sizers[4];
    for (int i = 0; i < 4; ++i) {
        wxPanel* page = new wxPanel(m_book, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        page->SetBackgroundColour(white);
        m_book->AddPage(page, MainWindowHost::translate(titles[i]), false, i);
        sizers[i] = new wxBoxSizer(i == PAGE_HOME ? wxHORIZONTAL : wxVERTICAL);
        page->SetSizer(sizers[i]);
        m_pages[i] = page;
    }
    BuildHome(m_pages[PAGE_HOME], sizers[PAGE_HOME]);
    BuildActivity(m_pages[PAGE_ACTIVITY], sizers[PAGE_ACTIVITY]);
    BuildSettings(m_pages[PAGE_SETTINGS], sizers[PAGE_SETTINGS]);
    BuildAbout(m_pages[PAGE_HELP], sizers[PAGE_HELP]);

    m_mainPanel->Layout();
    m_topSizer = new wxBoxSizer(wxVERTICAL);
    m_topSizer->Add(m_mainPanel, 0, wxEXPAND | wxALL, 5);
    // Fitting waits until the pages are built, since the size is taken from their content, and
    // centring needs the fitted size.
    SetSizerAndFit(m_topSizer);
    Centre(wxBOTH);

    // Must precede OnInit, which returns at once while the flag is false.
    m_controlsBuilt = true;
    OnInit();
    m_scanLabel->SetLabelText(MainWindowHost::translate("Idle"));
    m_scanLabel->SetToolTip(MainWindowHost::translate("Idle"));
    m_jobLabel->SetLabelText(MainWindowHost::translate("Idle"));
}

WxMainDialog::~WxMainDialog() {
    // The Recent Log pane goes with this window: the log target that was
    // active before it takes over again.
    if (m_recentLogTarget) {
        // SetActiveTarget returns the target it replaces, which shows whether the pane was still
        // the active one.
        wxLog* active = wxLog::SetActiveTarget(m_previousLog);
        if (active != m_recentLogTarget)
            wxLog::SetActiveTarget(active); // someone else's target stays
        delete m_recentLogTarget;
        m_recentLogTarget = nullptr;
    }
}

bool WxMainDialog::Show(bool show) {
    if (show)
        OnInit();
    return wxDialog::Show(show);
}

void WxMainDialog::OnInit() {
    if (!m_controlsBuilt)
        return;
    if (MainWindowHost* app = MainWindowHost::instance())
        app->initProgress(m_rtMax, m_progressMax, m_rtText, m_progressText);
    // A range of 0 or less is not passed on: the gauge keeps the range it has.
    if (m_rtMax > 0)
        m_scanGauge->SetRange(m_rtMax);
    if (m_progressMax > 0)
        m_jobGauge->SetRange(m_progressMax);
    m_scanGauge->Hide();
    m_jobGauge->Hide();
    UpdateStats();
}

void WxMainDialog::SelectNotebookPage(int page) {
    if (page < 0 || static_cast<size_t>(page) >= m_book->GetPageCount())
        return;
    // SetSelection, unlike ChangeSelection, sends the page-changed event, and that event runs the
    // refresh.
    m_book->SetSelection(page);
}

void WxMainDialog::refreshStats() {
    if (m_controlsBuilt)
        UpdateStats();
}

void WxMainDialog::OnSettingsChanged() {
    if (!m_controlsBuilt)
        return;
    UpdateStats();
    m_topSizer->Fit(this);
    m_loginPicture->SetBitmap(getLoginImage());
    m_profilePicture->SetBitmap(getProfileImage());
    m_recentLog->Clear();
    Orvane::Sync::CloudBrowser::clearCache();
}

int WxMainDialog::pageRefreshes(int page) const {
    return page >= 0 && page < 4 ? m_pageRefreshes[page] : 0;
}

void WxMainDialog::OnNotebookPageChanged(wxBookCtrlEvent& event) {
    if (!m_controlsBuilt)
        return;
    const int page = event.GetSelection();
    switch (page) {
    case PAGE_ACTIVITY:
        ++m_pageRefreshes[page];
        // Loads without a search text, so coming back to the page drops an earlier search but
        // keeps the chosen filter.
        loadActivity(wxString());
        break;
    case PAGE_SETTINGS:
        ++m_pageRefreshes[page];
        UpdateSettingsPage();
        break;
    default:
        break;
    }
}

void WxMainDialog::runAdvancedSettings(int page) {
    auto* dialog = new WxAdvancedSettingsDialog(page, this, wxID_ANY, wxGetTranslation("Settings"),
                                                wxDefaultPosition, wxDefaultSize,
                                                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    // Set before ShowModal, because a close at exit arrives inside the dialog's event loop and
    // finds the dialog through this pointer.
    m_advancedDialog = dialog;
    dialog->SetFocus();
    dialog->Raise();
    dialog->ShowModal();
    dialog->Destroy();
    m_advancedDialog = nullptr;
    if (m_destroyAfterAdvancedRun)
        Destroy();
}

void WxMainDialog::OnCloseMainDialog(wxCloseEvent& event) {
    if (!MainWindowHost::exiting() && event.CanVeto()) {
        // Only hidden: the controls, the lines and the Recent Log stay.
        Show(false);
        return;
    }
    if (m_advancedDialog) {
        // Its modal run is on the stack below: end the run; the opener
        // destroys this window once the run has returned.
        m_destroyAfterAdvancedRun = true;
        m_advancedDialog->Close(true);
        return;
    }
    // The toolkit defers the deletion of a top-level window, so this handler can still return
    // through it.
    Destroy();
}
