/*
 * Stacks two panels in one sizer, the engine's status above and the offline job below, and resizes
 * the window around whichever are visible. Status text is polled: runTimer asks the engine and
 * changes controls only when the answer differs from the text it keeps. Job progress is pushed in
 * instead: initOfflineJob opens the panel, update and pulse calls change its line and bar, and
 * closeOfflineJob or the stop button hides it. All of this touches controls directly, so it
 * belongs on the window thread.
 */
#include "WxActivityStatus.h"

#include "DesktopEngine.h"
#include "PictureFile.h"
#include "StatusTexts.h"
#include "WxSyncApp.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace {

const int STATUS_BORDER = 5;
const char* const DOTS = "................................................................................";

wxFont headingFont() {
    return wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Segoe UI");
}

} // namespace

// The stop button sits inside the job panel, but its click is a command event, which climbs the
// parent windows until this dialog's table handles it by identifier.
wxBEGIN_EVENT_TABLE(WxActivityStatus, wxDialog)
    EVT_CLOSE(WxActivityStatus::OnCloseWindow)
    EVT_BUTTON(WxActivityStatus::ID_STOP_JOBS, WxActivityStatus::OnCancelOfflineJob)
wxEND_EVENT_TABLE()

WxActivityStatus::WxActivityStatus(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    wxBoxSizer* windowSizer = new wxBoxSizer(wxVERTICAL);

    m_statusPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* statusSizer = new wxBoxSizer(wxVERTICAL);
    m_statusHeading = new wxStaticText(m_statusPanel, wxID_ANY, WxSyncApp::translate("Sync Status"));
    m_statusHeading->SetFont(headingFont());
    statusSizer->Add(m_statusHeading, 0, wxALL, STATUS_BORDER);
    // The dots stand in until the first status arrives. With the fixed width and no autosize, a
    // new text does not resize the label.
    m_statusLine = new wxStaticText(m_statusPanel, wxID_ANY, _(DOTS), wxDefaultPosition, wxSize(400, -1),
                                    wxST_NO_AUTORESIZE);
    statusSizer->Add(m_statusLine, 0, wxALL | wxEXPAND, STATUS_BORDER);
    wxBoxSizer* statusRow = new wxBoxSizer(wxHORIZONTAL);
    m_statusBar = new wxGauge(m_statusPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(350, -1), wxGA_HORIZONTAL);
    m_statusBar->SetValue(10);
    statusRow->Add(m_statusBar, 0, wxALL | wxALIGN_CENTER_VERTICAL, STATUS_BORDER);
    statusSizer->Add(statusRow, 1, wxALL | wxEXPAND, STATUS_BORDER);
    m_statusPanel->SetSizer(statusSizer);
    windowSizer->Add(m_statusPanel, 0, wxALL | wxEXPAND, STATUS_BORDER);

    // The job's controls are children of this panel, so hiding it removes them together, and the
    // sizer then reserves no room for it.
    m_jobPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* jobSizer = new wxBoxSizer(wxVERTICAL);
    m_separator = new wxStaticLine(m_jobPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    jobSizer->Add(m_separator, 0, wxALL | wxEXPAND, STATUS_BORDER);
    m_jobHeading = new wxStaticText(m_jobPanel, wxID_ANY, WxSyncApp::translate("Backup Status"));
    m_jobHeading->SetFont(headingFont());
    jobSizer->Add(m_jobHeading, 0, wxALL, STATUS_BORDER);
    m_jobLine = new wxStaticText(m_jobPanel, wxID_ANY, _(DOTS), wxDefaultPosition, wxSize(400, -1),
                                 wxST_NO_AUTORESIZE);
    jobSizer->Add(m_jobLine, 0, wxALL | wxEXPAND, STATUS_BORDER);
    wxBoxSizer* jobRow = new wxBoxSizer(wxHORIZONTAL);
    m_jobBar = new wxGauge(m_jobPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(350, -1), wxGA_HORIZONTAL);
    m_jobBar->SetValue(10);
    jobRow->Add(m_jobBar, 0, wxALL | wxALIGN_CENTER_VERTICAL, STATUS_BORDER);
    m_stopButton =
        new wxBitmapButton(m_jobPanel, ID_STOP_JOBS, themePicture("window-close-symbolic", 16));
    describeIconControl(m_stopButton, _("Stop the offline jobs"));
    jobRow->Add(m_stopButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, STATUS_BORDER);
    jobSizer->Add(jobRow, 1, wxALL | wxEXPAND, STATUS_BORDER);
    m_jobPanel->SetSizer(jobSizer);
    windowSizer->Add(m_jobPanel, 0, wxALL | wxEXPAND, STATUS_BORDER);

    // The sizer must be set before OnInit, whose fitToContent call dereferences GetSizer().
    SetSizer(windowSizer);
    OnInit();
    windowSizer->Fit(this);

    // Near the bottom right of the screen, placed once.
    if (wxDisplay::GetCount() > 0) {
        // On a 1920 by 1080 display with a client width of 420, the window goes to x = 1920 - 420
        // - 50 = 1450 and y = 1080 - 300 = 780.
        const wxSize display = wxDisplay(0u).GetGeometry().GetSize();
        Centre();
        const int clientWidth = GetClientSize().GetWidth();
        Move(display.GetWidth() - clientWidth - 50, display.GetHeight() - 300);
    } else {
        Centre();
    }
}

WxActivityStatus::~WxActivityStatus() = default;

void WxActivityStatus::fitToContent() {
    Layout();
    GetSizer()->Fit(this);
}

void WxActivityStatus::OnInit() {
    m_jobPanel->Hide();
    fitToContent();
}

// The kept text starts empty, so an empty first status leaves the placeholder dots in place.
void WxActivityStatus::runTimer() {
    Orvane::Sync::DesktopEngine* engine = wxGetApp().engine();
    if (engine == nullptr)
        return;
    const std::string status = engine->getSyncStatus();
    if (status == m_lastStatus)
        return;
    const std::string shown = cutStatusText(status);
    // As text: a "&" in a file name is not a mnemonic.
    m_statusLine->SetLabelText(wxString::FromUTF8(shown));
    // The comparison is with the engine's literal, untranslated word. A reworded or translated
    // idle status would count as activity and keep the bar in sight.
    if (shown != "Idle") {
        m_statusBar->Show();
        m_statusBar->Pulse();
        fitToContent();
    } else {
        m_statusBar->Hide();
    }
    m_lastStatus = shown;
}

void WxActivityStatus::initOfflineJob(const wxString& text, int range) {
    m_jobPanel->Show();
    m_jobHeading->SetLabelText(text);
    m_jobLine->SetLabelText(wxString());
    // The range is set before the value, so that the bar's position is measured against the new
    // job's range and not the previous one's.
    m_jobBar->SetRange(range);
    m_jobBar->SetValue(0);
    fitToContent();
}

// Does not show the panel: an update arriving after the job was closed changes only hidden
// controls, until initOfflineJob shows them again.
void WxActivityStatus::updateOfflineJob(const wxString& text, int value) {
    m_jobLine->SetLabelText(text);
    m_jobBar->SetValue(value);
}

// For steps without a known amount; the next updateOfflineJob puts the bar back to a measured
// value.
void WxActivityStatus::pulseOfflineJob(const wxString& text) {
    m_jobLine->SetLabelText(text);
    m_jobBar->Pulse();
}

void WxActivityStatus::closeOfflineJob() {
    m_jobPanel->Hide();
    fitToContent();
}

// The panel goes at once, without waiting for the engine to clear its jobs, and also when there is
// no engine.
void WxActivityStatus::OnCancelOfflineJob(wxCommandEvent&) {
    closeOfflineJob();
    if (Orvane::Sync::DesktopEngine* engine = wxGetApp().engine())
        engine->clearAllOfflineJobs();
}

void WxActivityStatus::OnCloseWindow(wxCloseEvent& event) {
    if (WxSyncApp::exiting() || !event.CanVeto()) {
        // Destroy defers the deletion of a top-level window to idle time, so this handler can
        // still return through the object.
        Destroy();
        return;
    }
    Hide();
}

// GetLabelText undoes the escaping done by SetLabelText: "a&b.txt" is held as "a&&b.txt" and read
// back as "a&b.txt".
wxString WxActivityStatus::statusText() const { return m_statusLine->GetLabelText(); }
bool WxActivityStatus::statusBarShown() const { return m_statusBar->IsShown(); }
// Tells the panel's own state, which can be true while the whole window is hidden.
bool WxActivityStatus::jobPanelShown() const { return m_jobPanel->IsShown(); }
wxString WxActivityStatus::jobHeading() const { return m_jobHeading->GetLabelText(); }
wxString WxActivityStatus::jobText() const { return m_jobLine->GetLabelText(); }
int WxActivityStatus::jobRange() const { return m_jobBar->GetRange(); }
int WxActivityStatus::jobValue() const { return m_jobBar->GetValue(); }
