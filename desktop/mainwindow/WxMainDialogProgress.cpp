// The Home page's progress block: the scan line, the offline-job line and
// the Recent Log pane, and the operations the hub calls for the engine's
// progress, transfer and notice events.
#include "WxMainDialog.h"

#include "MainWindowParts.h"
#include "ProgressLines.h"
#include "MainWindowHost.h"

#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

using Orvane::Sync::getNiceText;

namespace {

const int ID_SCAN_LABEL = 10012;
const int ID_SCAN_GAUGE = 10005;
const int ID_JOB_LABEL = 10013;
const int ID_JOB_GAUGE = 10007;
const int ID_RECENT_LOG = 10006;
// All three headings of the block are created with this one id, so a lookup by id cannot tell them
// apart.
const int ID_HEADING = 5105;


wxFont headingFont() {
    return wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Tahoma");
}

// Takes the untranslated text and translates it here, so callers pass the source string and not a
// translated one.
wxStaticText* heading(wxWindow* parent, const char* text) {
    auto* label = new wxStaticText(parent, ID_HEADING, MainWindowHost::translate(text));
    label->SetFont(headingFont());
    label->SetForegroundColour(wxColour(60, 60, 60));
    // The size fixed at creation was measured in the normal font; the
    // toolkit applies the new font later, so the text is measured here.
    const wxSize extent = label->GetTextExtent(label->GetLabel());
    // The minimum width leaves 4 pixels to spare: a text measured at 200 by 16 gets a label of at
    // least 204 by 16, so the sizer cannot cut off the bold text.
    label->SetMinSize(wxSize(extent.x + 4, extent.y));
    return label;
}

// The range of 100 and the value of 50 only give the gauge a look before any work is reported;
// startRT and startProgress replace both with the real maximum and 0.
wxGauge* progressGauge(wxWindow* parent, int id) {
    auto* gauge = new wxGauge(parent, id, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    gauge->SetValue(50);
    gauge->SetForegroundColour(wxColour(52, 152, 219));
    return gauge;
}

} // namespace

// Adds two pairs of a text row and a gauge, then the log pane. Only the pane has a vertical share
// in the group, so it takes all the height the rows and gauges leave over.
void WxMainDialog::BuildProgressBlock(wxPanel* page, wxBoxSizer* column) {
    wxBoxSizer* group = new wxBoxSizer(wxVERTICAL);
    column->Add(group, 1, wxEXPAND | wxALL, 5);
    const wxString dashes(wxT('-'), 28);

    wxBoxSizer* scanRow = new wxBoxSizer(wxHORIZONTAL);
    scanRow->Add(heading(page, "My Files / Team / Shared Folders:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The small width of 40 together with the share of 1 lets the label take whatever the heading
    // leaves in the row. A long line is then cut with an ellipsis instead of pushing the window
    // wider.
    m_scanLabel = new wxStaticText(page, ID_SCAN_LABEL, dashes, wxDefaultPosition, wxSize(40, -1),
                                   wxST_ELLIPSIZE_END);
    scanRow->Add(m_scanLabel, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    group->Add(scanRow, 0, wxEXPAND);
    m_scanGauge = progressGauge(page, ID_SCAN_GAUGE);
    // The space stays reserved while stopRT has the gauge hidden, so the rows below do not jump
    // each time work starts or ends.
    group->Add(m_scanGauge, 0, wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);

    wxBoxSizer* jobRow = new wxBoxSizer(wxHORIZONTAL);
    jobRow->Add(heading(page, "Network Folders and Backup:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_jobLabel = new wxStaticText(page, ID_JOB_LABEL, dashes, wxDefaultPosition, wxSize(40, -1),
                                  wxST_ELLIPSIZE_END);
    jobRow->Add(m_jobLabel, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    group->Add(jobRow, 0, wxEXPAND);
    m_jobGauge = progressGauge(page, ID_JOB_GAUGE);
    group->Add(m_jobGauge, 0, wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 5);

    wxBoxSizer* logRow = new wxBoxSizer(wxHORIZONTAL);
    logRow->Add(heading(page, "Recent Log"), 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* clear = new wxHyperlinkCtrl(page, ID_CLEAR_LOG, MainWindowHost::translate("Clear"), wxEmptyString);
    // One colour for all three states keeps the link looking the same after it has been clicked.
    const wxColour blue("#0000FF");
    clear->SetNormalColour(blue);
    clear->SetHoverColour(blue);
    clear->SetVisitedColour(blue);
    clear->SetToolTip(MainWindowHost::translate("Clear the log"));
    logRow->Add(clear, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    group->Add(logRow, 0, wxEXPAND);

    // The rich style matters on Windows, where a plain edit control holds far less text.
    m_recentLog = new wxTextCtrl(page, ID_RECENT_LOG, wxEmptyString, wxDefaultPosition, wxSize(420, 200),
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH);
    group->Add(m_recentLog, 1, wxEXPAND | wxALL, 5);

    // From here on every message logged through the toolkit becomes a line
    // of the pane, until this window is destroyed.
    m_recentLogTarget = new wxLogTextCtrl(m_recentLog);
    // SetActiveTarget returns the former target without deleting it, so it stays this window's to
    // put back. That has to happen before the pane goes, since the new target writes into the
    // pane.
    m_previousLog = wxLog::SetActiveTarget(m_recentLogTarget);
}

// The event is not skipped, which keeps the hyperlink control from going on to open a browser.
void WxMainDialog::OnClearLog(wxHyperlinkEvent&) { m_recentLog->Clear(); }

namespace {

// Shows a gauge in the place its sizer keeps for it.
void showGauge(wxGauge* gauge) {
    // Every update and pulse comes through here, so the parent is laid out again only when the
    // gauge was really hidden.
    if (gauge->IsShown())
        return;
    gauge->Show();
    gauge->GetParent()->Layout();
}

} // namespace

// The label gets the form getNiceText returns, while the tooltip carries the line unchanged.
// SetLabelText escapes ampersands, so a folder named "R&D" is shown as it is and not with an
// underlined D.
void WxMainDialog::setScanLabel(const std::string& line) {
    m_scanLabel->SetLabelText(fromUtf8(getNiceText(line, false)));
    m_scanLabel->SetToolTip(fromUtf8(line));
}

void WxMainDialog::setJobLabel(const std::string& line) {
    m_jobLabel->SetLabelText(fromUtf8(getNiceText(line, true)));
}

// ---- scan line

void WxMainDialog::startRT(const std::string& text, int max) {
    // The label and gauge pointers are used without a test below, so an event that comes before
    // the controls are built has to be dropped here.
    if (!m_controlsBuilt)
        return;
    showGauge(m_scanGauge);
    setScanLabel(text);
    // The text and the maximum are remembered because later updates bring only a new value that is
    // used; stopRT clears both again.
    m_rtText = text;
    m_scanGauge->SetRange(max);
    m_rtMax = max;
    m_scanGauge->SetValue(0);
}

// The text argument is ignored and the line is composed from what startRT stored. After a start
// with "Scan" and 200, a value of 50 puts the gauge at a quarter and builds the line from "Scan",
// 50 and 200.
void WxMainDialog::updateRT(const std::string&, int value) {
    if (!m_controlsBuilt)
        return;
    showGauge(m_scanGauge);
    m_scanGauge->SetValue(value);
    setScanLabel(Orvane::Sync::progressUpdateLine(m_rtText, value, m_rtMax));
}

void WxMainDialog::pulseRT(const std::string& text) {
    if (!m_controlsBuilt)
        return;
    showGauge(m_scanGauge);
    setScanLabel(Orvane::Sync::progressPulseLine(m_rtText, text));
    // Pulse puts the gauge in its indeterminate mode; the next SetValue, from an update or a stop,
    // takes it out again.
    m_scanGauge->Pulse();
}

void WxMainDialog::stopRT() {
    if (!m_controlsBuilt)
        return;
    m_scanLabel->SetLabelText(MainWindowHost::translate("Idle"));
    m_scanLabel->SetToolTip(MainWindowHost::translate("Idle"));
    m_scanGauge->SetValue(0);
    m_scanGauge->Hide();
    m_rtMax = 0;
    m_rtText.clear();
}

// ---- offline-job line

void WxMainDialog::startProgress(const std::string& text, int max) {
    // This line works like the scan line but keeps its own text, maximum and gauge, so the two can
    // be active at once without disturbing each other.
    if (!m_controlsBuilt)
        return;
    showGauge(m_jobGauge);
    setJobLabel(text);
    m_progressText = text;
    m_jobGauge->SetRange(max);
    m_progressMax = max;
    m_jobGauge->SetValue(0);
}

void WxMainDialog::updateProgress(const std::string&, int value) {
    if (!m_controlsBuilt)
        return;
    showGauge(m_jobGauge);
    m_jobGauge->SetValue(value);
    setJobLabel(Orvane::Sync::progressUpdateLine(m_progressText, value, m_progressMax));
}

// The stored start text and the text passed in both go into the line; the stored one is left as it
// was for the next update.
void WxMainDialog::pulseProgress(const std::string& text) {
    if (!m_controlsBuilt)
        return;
    showGauge(m_jobGauge);
    setJobLabel(Orvane::Sync::progressPulseLine(m_progressText, text));
    m_jobGauge->Pulse();
}

void WxMainDialog::stopProgress() {
    if (!m_controlsBuilt)
        return;
    // Only the label is reset, as setJobLabel gives this line no tooltip.
    m_jobLabel->SetLabelText(MainWindowHost::translate("Idle"));
    m_jobGauge->SetValue(0);
    m_jobGauge->Hide();
    m_progressText.clear();
    m_progressMax = 0;
}

// ---- Recent Log

void WxMainDialog::writeLogLine(const std::string& line) {
    // The length is tested before the new line is added, so after a clearing the pane starts with
    // the clearing notice and the new line follows it.
    if (Orvane::Sync::recentLogNeedsClearing(m_recentLog->GetValue().length())) {
        m_recentLog->Clear();
        wxLogMessage("%s", fromUtf8(Orvane::Sync::RECENT_LOG_CLEARING_LINE));
    }
    // The text goes in as an argument to "%s" and never as the format itself; a file named
    // "100%s.txt" would otherwise be read as a format instruction.
    wxLogMessage("%s", fromUtf8(line));
}

void WxMainDialog::showNotification(const std::string& text) {
    if (m_controlsBuilt)
        writeLogLine(text);
}

void WxMainDialog::startTransit(const std::string& name, int direction) {
    if (m_controlsBuilt)
        writeLogLine(Orvane::Sync::transitStartLine(name, direction));
}

void WxMainDialog::stopTransit(const std::string& name, int result) {
    std::string line;
    // The test for built controls comes first, and transitStopLine then both fills the line and
    // decides by its result whether this end of a transfer is logged at all.
    if (m_controlsBuilt && Orvane::Sync::transitStopLine(name, result, line))
        writeLogLine(line);
}
