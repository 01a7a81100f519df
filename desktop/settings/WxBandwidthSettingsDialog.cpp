/*
 * Shows and edits the upload and download limits, the alternative limits and the time window for
 * these. The constructor builds the controls and ends in UpdateControls, which reads the engine's
 * values, keeps them in m_loaded and fills the controls through the model. The checkbox handlers
 * only enable or disable controls. Saving first compares m_loaded with what the engine holds now,
 * then has the model check the entries, stores them, posts a refresh event and closes. Closing
 * destroys the dialog only when the application is exiting, so UpdateControls has to run before it
 * is shown again, or m_loaded is out of date.
 */
#include "WxBandwidthSettingsDialog.h"

#include "DialogPlacement.h"
#include "SettingsParts.h"

#include "BandwidthSettingsModel.h"
#include "DesktopEngine.h"
#include "WxSyncApp.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timectrl.h>

using Orvane::Sync::BandwidthSaveCheck;
using Orvane::Sync::BandwidthSaveOutcome;
using Orvane::Sync::BandwidthSettingsModel;
using Orvane::Sync::BandwidthValues;
using Orvane::Sync::BandwidthView;
using Orvane::Sync::ScheduleTime;

// The spin controls, time pickers and day box have no handlers here: their values are read when
// saving. Close() sends a close event, so saving also ends in OnClose.
wxBEGIN_EVENT_TABLE(WxBandwidthSettingsDialog, wxDialog)
    EVT_CHECKBOX(WxBandwidthSettingsDialog::ID_GLOBAL_UPLOAD_CHECK, WxBandwidthSettingsDialog::OnGlobalUploadCheckbox)
    EVT_CHECKBOX(WxBandwidthSettingsDialog::ID_GLOBAL_DOWNLOAD_CHECK,
                 WxBandwidthSettingsDialog::OnGlobalDownloadCheckbox)
    EVT_CHECKBOX(WxBandwidthSettingsDialog::ID_ALT_UPLOAD_CHECK, WxBandwidthSettingsDialog::OnAltUploadCheckbox)
    EVT_CHECKBOX(WxBandwidthSettingsDialog::ID_ALT_DOWNLOAD_CHECK, WxBandwidthSettingsDialog::OnAltDownloadCheckbox)
    EVT_BUTTON(WxBandwidthSettingsDialog::ID_SAVE, WxBandwidthSettingsDialog::OnBandwidthSettingsSaved)
    EVT_CLOSE(WxBandwidthSettingsDialog::OnClose)
wxEND_EVENT_TABLE()

namespace {

WxBandwidthSettingsDialog::EventPoster gBandwidthEventPoster = &Orvane::Sync::uiPostEvent;

// Global upload, global download, alternative upload, alternative download: this order is shared
// with LIMIT_SPINS, the rows from the model's load and the rows given to checkSave. Changing it in
// one place would pair a checkbox with another row's value.
const int LIMIT_CHECKS[4] = {WxBandwidthSettingsDialog::ID_GLOBAL_UPLOAD_CHECK,
                             WxBandwidthSettingsDialog::ID_GLOBAL_DOWNLOAD_CHECK,
                             WxBandwidthSettingsDialog::ID_ALT_UPLOAD_CHECK,
                             WxBandwidthSettingsDialog::ID_ALT_DOWNLOAD_CHECK};
const int LIMIT_SPINS[4] = {WxBandwidthSettingsDialog::ID_GLOBAL_UPLOAD_SPIN,
                            WxBandwidthSettingsDialog::ID_GLOBAL_DOWNLOAD_SPIN,
                            WxBandwidthSettingsDialog::ID_ALT_UPLOAD_SPIN,
                            WxBandwidthSettingsDialog::ID_ALT_DOWNLOAD_SPIN};

// The place of a picture of the dialog; the pictures themselves are not
// delivered, so the space they take is kept empty.
void addPictureSpace(wxSizer* row) {
    // The border of 12 applies on all four sides, so the space takes 32 + 2 * 12 = 56 pixels each
    // way.
    row->Add(32, 32, 0, wxALL, 12);
}

} // namespace

// The pointer is shared by all dialogs of this class and outlives them. Null puts the default
// poster back, so it can be called without a test.
void WxBandwidthSettingsDialog::setEventPoster(EventPoster poster) {
    gBandwidthEventPoster = poster != nullptr ? poster : &Orvane::Sync::uiPostEvent;
}

WxBandwidthSettingsDialog::WxBandwidthSettingsDialog(bool locked, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Bandwidth Settings", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP) {
    cancelOnEscape(this);
    auto* outer = new wxStaticBoxSizer(wxVERTICAL, this, "");

    // Controls inside a box are created as children of that static box, not of the dialog.
    // FindWindow searches nested children, so the lookups by ID still reach them.
    auto* global = new wxStaticBoxSizer(wxHORIZONTAL, this, "Global Rate Limits");
    addPictureSpace(global);
    auto* globalRows = new wxBoxSizer(wxVERTICAL);
    addLimitRow(global->GetStaticBox(), globalRows, ID_GLOBAL_UPLOAD_CHECK, "Upload        ", ID_GLOBAL_UPLOAD_SPIN,
                "KiB/s       ");
    globalRows->Add(new wxStaticText(global->GetStaticBox(), wxID_STATIC, ""));
    addLimitRow(global->GetStaticBox(), globalRows, ID_GLOBAL_DOWNLOAD_CHECK, "Download  ", ID_GLOBAL_DOWNLOAD_SPIN,
                "KiB/s       ");
    global->Add(globalRows, 0, wxEXPAND);
    outer->Add(global, 0, wxEXPAND | wxALL, 5);

    auto* alt = new wxStaticBoxSizer(wxVERTICAL, this, "Alternative Rate Limits");
    wxWindow* altBox = alt->GetStaticBox();
    auto* altLimits = new wxBoxSizer(wxHORIZONTAL);
    addPictureSpace(altLimits);
    auto* altRows = new wxBoxSizer(wxVERTICAL);
    addLimitRow(altBox, altRows, ID_ALT_UPLOAD_CHECK, "Upload        ", ID_ALT_UPLOAD_SPIN, "KiB/s     ");
    altRows->Add(new wxStaticText(altBox, wxID_STATIC, ""));
    addLimitRow(altBox, altRows, ID_ALT_DOWNLOAD_CHECK, "Download  ", ID_ALT_DOWNLOAD_SPIN, "KiB/s    ");
    altLimits->Add(altRows, 0, wxEXPAND);
    alt->Add(altLimits, 0, wxEXPAND);

    auto* window = new wxStaticBoxSizer(wxVERTICAL, altBox, "");
    wxWindow* windowBox = window->GetStaticBox();
    window->Add(new wxStaticText(windowBox, ID_SCHEDULE_TEXT, "Schedule the use of alternative rate limits"), 0,
                wxALL, 5);
    auto* times = new wxBoxSizer(wxHORIZONTAL);
    times->Add(new wxStaticText(windowBox, ID_FROM_TEXT, "From:"), 0, wxALIGN_CENTER_VERTICAL);
    m_from = new wxTimePickerCtrl(windowBox, ID_FROM);
    // UpdateControls sets the pickers only for an enabled window, so without one the user starts
    // from these times, 8:00 to 20:00.
    m_from->SetTime(8, 0, 0);
    times->Add(m_from, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    times->Add(new wxStaticText(windowBox, ID_TO_TEXT, "To:"), 0, wxALIGN_CENTER_VERTICAL);
    m_to = new wxTimePickerCtrl(windowBox, ID_TO);
    m_to->SetTime(20, 0, 0);
    times->Add(m_to, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    times->Add(new wxStaticText(windowBox, wxID_STATIC, ""), 0, wxRIGHT, 40);
    window->Add(times, 0, wxEXPAND);
    auto* when = new wxBoxSizer(wxHORIZONTAL);
    when->Add(new wxStaticText(windowBox, ID_WHEN_TEXT, "When:"), 0, wxALIGN_CENTER_VERTICAL);
    wxArrayString days;
    // The model's order is kept because view.dayItem is later used as an index into this list.
    for (const std::string& item : BandwidthSettingsModel::dayItems())
        days.Add(wxString::FromUTF8(item));
    m_day = new wxComboBox(windowBox, ID_DAY, WxSyncApp::translate("Every day"), wxDefaultPosition, wxDefaultSize,
                           days);
    m_day->SetSelection(0);
    m_day->Disable();
    when->Add(m_day, 1, wxEXPAND | wxALL, 5);
    window->Add(when, 0, wxEXPAND);
    alt->Add(window, 0, wxEXPAND | wxALL, 5);
    outer->Add(alt, 0, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, ID_SAVE, WxSyncApp::translate("Save Changes")), 0, wxALIGN_CENTER_HORIZONTAL);
    buttons->AddStretchSpacer();
    outer->Add(buttons, 0, wxEXPAND | wxALL, 5);

    SetSizerAndFit(outer);
    Centre(wxBOTH);
    // Has to come last: it looks up the controls by ID and uses the picker and day pointers, all
    // without null checks.
    UpdateControls(locked);
}

// The controls become children of parent, while column only lays them out. The five grid columns
// are checkbox, label, value, unit and an empty text whose right border keeps 15 pixels free.
void WxBandwidthSettingsDialog::addLimitRow(wxWindow* parent, wxSizer* column, int checkId, const char* text,
                                            int spinId, const char* unit) {
    auto* row = new wxFlexGridSizer(1, 5, 0, 0);
    row->Add(new wxCheckBox(parent, checkId, ""), 0, wxALIGN_CENTER_VERTICAL);
    row->Add(new wxStaticText(parent, wxID_STATIC, text), 0, wxALIGN_CENTER_VERTICAL);
    // The range begins at -1, which stands for no limit and is also the starting value.
    auto* value = new wxSpinCtrl(parent, spinId, "", wxDefaultPosition, wxDefaultSize,
                                 wxSP_ARROW_KEYS, -1, 1000000, -1);
    row->Add(value, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(new wxStaticText(parent, wxID_STATIC, unit), 0, wxALIGN_CENTER_VERTICAL);
    row->Add(new wxStaticText(parent, wxID_STATIC, ""), 0, wxRIGHT, 15);
    column->Add(row, 0, wxEXPAND);
}

wxCheckBox* WxBandwidthSettingsDialog::check(int id) const {
    return static_cast<wxCheckBox*>(FindWindow(id));
}

wxSpinCtrl* WxBandwidthSettingsDialog::spin(int id) const {
    return static_cast<wxSpinCtrl*>(FindWindow(id));
}

// Also runs while the dialog is open, when saving finds that the engine's values have changed.
// Without an engine, stored keeps its initial values and these are shown.
void WxBandwidthSettingsDialog::UpdateControls(bool locked) {
    m_locked = locked;
    BandwidthValues stored;
    if (Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine())
        engine->getBWData(stored.globalUpload, stored.globalDownload, stored.altUpload, stored.altDownload,
                          stored.altFrom, stored.altTo, stored.altDay);
    // The engine's values are kept rather than the view, since saving compares them with a new
    // getBWData result.
    m_loaded = stored;
    const BandwidthView view = BandwidthSettingsModel::load(stored);
    for (std::size_t i = 0; i < 4; ++i) {
        // SetValue on the checkbox sends no event, so the spin control is enabled or disabled here
        // by hand. An unchecked row keeps the number its spin control already shows.
        check(LIMIT_CHECKS[i])->SetValue(view.limits[i].checked);
        wxSpinCtrl* value = spin(LIMIT_SPINS[i]);
        if (view.limits[i].checked)
            value->SetValue(static_cast<int>(view.limits[i].value));
        value->Enable(view.limits[i].checked);
    }
    if (view.windowEnabled) {
        m_from->SetTime(view.from.hour, view.from.minute, view.from.second);
        m_to->SetTime(view.to.hour, view.to.minute, view.to.second);
        m_day->SetSelection(view.dayItem);
    }
    UpdateScheduleControls(view.windowEnabled);

    // The lock comes after the enabling above, which would otherwise turn the spin controls and
    // the schedule on again.
    if (locked) {
        for (int id : LIMIT_CHECKS)
            FindWindow(id)->Disable();
        for (int id : LIMIT_SPINS)
            FindWindow(id)->Disable();
        for (int id : {int(ID_SCHEDULE_TEXT), int(ID_FROM), int(ID_TO), int(ID_DAY), int(ID_SAVE)})
            FindWindow(id)->Disable();
    }
}

void WxBandwidthSettingsDialog::UpdateScheduleControls(bool enable) {
    for (int id : {int(ID_SCHEDULE_TEXT), int(ID_FROM_TEXT), int(ID_TO_TEXT), int(ID_WHEN_TEXT), int(ID_FROM),
                   int(ID_TO), int(ID_DAY)})
        FindWindow(id)->Enable(enable);
}

// One checked alternative limit is enough: with upload off and download on, the window stays
// editable. Both must be off to disable it.
void WxBandwidthSettingsDialog::updateAltWindow() {
    UpdateScheduleControls(check(ID_ALT_UPLOAD_CHECK)->GetValue() || check(ID_ALT_DOWNLOAD_CHECK)->GetValue());
}

void WxBandwidthSettingsDialog::OnGlobalUploadCheckbox(wxCommandEvent&) {
    spin(ID_GLOBAL_UPLOAD_SPIN)->Enable(check(ID_GLOBAL_UPLOAD_CHECK)->GetValue());
}

void WxBandwidthSettingsDialog::OnGlobalDownloadCheckbox(wxCommandEvent&) {
    spin(ID_GLOBAL_DOWNLOAD_SPIN)->Enable(check(ID_GLOBAL_DOWNLOAD_CHECK)->GetValue());
}

void WxBandwidthSettingsDialog::OnAltUploadCheckbox(wxCommandEvent&) {
    spin(ID_ALT_UPLOAD_SPIN)->Enable(check(ID_ALT_UPLOAD_CHECK)->GetValue());
    updateAltWindow();
}

void WxBandwidthSettingsDialog::OnAltDownloadCheckbox(wxCommandEvent&) {
    spin(ID_ALT_DOWNLOAD_SPIN)->Enable(check(ID_ALT_DOWNLOAD_CHECK)->GetValue());
    updateAltWindow();
}

void WxBandwidthSettingsDialog::OnBandwidthSettingsSaved(wxCommandEvent&) {
    SaveBWSettings();
}

// The early returns leave the dialog open and store nothing, so the user can correct the entries
// and save again.
void WxBandwidthSettingsDialog::SaveBWSettings() {
    // The server may have stored other values since the controls were
    // loaded: they are not put back. The user is told and sees them.
    if (Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine()) {
        BandwidthValues stored;
        engine->getBWData(stored.globalUpload, stored.globalDownload, stored.altUpload, stored.altDownload,
                          stored.altFrom, stored.altTo, stored.altDay);
        if (!(stored == m_loaded)) {
            // The text is built first because UpdateControls replaces m_loaded. If a limit of 100
            // was loaded and the engine now holds 200, the text is made from both, m_loaded then
            // holds 200, and a second save passes this test unless the value has changed again.
            const std::string text = BandwidthSettingsModel::changedWhileOpenText(m_loaded, stored);
            UpdateControls(engine->bandwidthLocked());
            box(text, "Bandwidth Settings", wxOK | wxICON_WARNING);
            return;
        }
    }
    std::array<Orvane::Sync::BandwidthLimitRow, 4> limits;
    for (std::size_t i = 0; i < 4; ++i) {
        limits[i].checked = check(LIMIT_CHECKS[i])->GetValue();
        limits[i].value = spin(LIMIT_SPINS[i])->GetValue();
    }
    const BandwidthSaveCheck result = BandwidthSettingsModel::checkSave(limits, pickerTime(m_from),
                                                                        pickerTime(m_to),
                                                                        m_day->GetValue().utf8_string());
    if (result.outcome == BandwidthSaveOutcome::FromNotBeforeTo) {
        box("From: time is later than To: time", "Error", wxOK | wxICON_ERROR);
        return;
    }
    if (result.outcome == BandwidthSaveOutcome::ZeroLimit) {
        box("Please set Bandwidth values to a non-zero value", "Warning", wxOK | wxICON_WARNING);
        return;
    }
    // Only a note: unlike the two refusals above, it does not stop the save.
    if (result.noteUnlimited)
        box("Please note : Bandwidth value that is not checked, or is set to -1 indicates that the application can "
            "use available bandwidth",
            "Warning", wxOK | wxICON_WARNING);
    const BandwidthValues& v = result.values;
    if (Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine())
        engine->saveBWData(v.globalUpload, v.globalDownload, v.altUpload, v.altDownload, v.altFrom, v.altTo,
                           v.altDay);
    // Posted after the store, so that a listener reading the values back finds the new ones.
    gBandwidthEventPoster(Orvane::Sync::REFRESH_STATS, "", 0, false);
    Close();
}

// Reached from the window's close button and from Close() after saving, so a modal dialog returns
// wxID_CANCEL in both cases. EndModal is valid only for a dialog shown modally, hence the test; a
// modeless one is hidden and can be shown again.
void WxBandwidthSettingsDialog::OnClose(wxCloseEvent&) {
    if (WxSyncApp::exiting()) {
        Destroy();
        return;
    }
    if (IsModal())
        EndModal(wxID_CANCEL);
    else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}
