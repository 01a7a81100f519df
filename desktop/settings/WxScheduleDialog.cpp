/*
 * Lets the user tick days and set times, and composes them into one schedule string. Mode 1 asks
 * for a from-to range of active sync hours, other modes for a single time of day. The constructor
 * builds the controls with default times; SetScheduleDialogControls may then load a stored string
 * into them. OnCheckListbox keeps "Every day" and the single days exclusive, and OnSaveBtn writes
 * m_schedule before it ends with wxID_OK, after which the opener fetches the string.
 */
#include "WxScheduleDialog.h"

#include "DesktopEngine.h"
#include "DialogPlacement.h"
#include "ScheduleStrings.h"
#include "SettingsParts.h"
#include "WxSyncApp.h"

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/datetime.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timectrl.h>

#include <array>

using Orvane::Sync::ScheduleTime;

wxBEGIN_EVENT_TABLE(WxScheduleDialog, wxDialog)
    EVT_CHECKLISTBOX(WxScheduleDialog::ID_CHECKLIST, WxScheduleDialog::OnCheckListbox)
    EVT_BUTTON(WxScheduleDialog::ID_SAVE, WxScheduleDialog::OnSaveBtn)
wxEND_EVENT_TABLE()

namespace {

const int DAY_ITEMS = 8; // "Every day" and the seven days

} // namespace

WxScheduleDialog::WxScheduleDialog(int mode, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, mode == 1 ? "Select Active Sync Hours" : "Offline Folder Schedule",
               wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_mode(mode) {
    cancelOnEscape(this);
    Orvane::Sync::DesktopEngine* engine = Orvane::Sync::desktopEngine();
    // Without an engine the dialog counts as unlocked.
    m_locked = engine != nullptr && engine->IsRMCSet();

    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* days = new wxFlexGridSizer(3, 1, 0, 0);
    const int cell = wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL;
    days->Add(new wxStaticText(this, ID_DAYS_TEXT, "Please select the days           ", wxDefaultPosition,
                               wxSize(300, 30)),
              0, cell, 5);
    wxArrayString items;
    // Positions carry the meaning: 0 is "Every day" and 1 to 7 run from Sunday to Saturday, so
    // Tuesday is 3. The flags from parseStoredSchedule and those given to composeSchedule use the
    // same positions, so the order must not change.
    for (const char* item : {"Every day", "Every Sunday", "Every Monday", "Every Tuesday", "Every Wednesday",
                             "Every Thursday", "Every Friday", "Every Saturday"})
        items.Add(WxSyncApp::translate(item));
    m_days = new wxCheckListBox(this, ID_CHECKLIST, wxDefaultPosition, wxDefaultSize, items);
    days->Add(m_days, 0, cell, 5);
    days->Add(new wxStaticText(this, ID_TIME_TEXT, "Please select time of the day     "), 0, cell, 5);
    top->Add(days, 0, wxEXPAND);

    auto* times = new wxFlexGridSizer(1, 4, 0, 0);
    auto* fromText = new wxStaticText(this, ID_FROM_TEXT, "  From:");
    m_from = new wxTimePickerCtrl(this, ID_FROM);
    m_from->SetTime(8, 0, 0);
    auto* toText = new wxStaticText(this, ID_TO_TEXT, "To:");
    m_to = new wxTimePickerCtrl(this, ID_TO);
    m_to->SetTime(20, 0, 0);
    times->Add(fromText, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    times->Add(m_from, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    times->Add(toText, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    times->Add(m_to, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The second picker is hidden rather than left out, because loading, saving and disabling use
    // m_to in every mode. Hiding comes before SetSizerAndFit, so the fitted window keeps no room
    // for it.
    if (m_mode != 1) {
        // One picker gives the time of day of an offline job.
        fromText->Hide();
        toText->Hide();
        m_to->Hide();
    }
    top->Add(times, 0, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxStaticText(this, wxID_STATIC, ""), 0, wxALIGN_CENTER);
    buttons->AddStretchSpacer();
    m_save = new wxButton(this, ID_SAVE, "Save Changes");
    buttons->Add(m_save, 0, wxALIGN_CENTER_HORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxStaticText(this, wxID_STATIC, ""), 0, wxALIGN_CENTER);
    top->Add(buttons, 0, wxEXPAND);

    SetSizerAndFit(top);
    Centre(wxBOTH);

    // The active sync hours are governed centrally: nothing can be changed,
    // whether or not a stored string is shown.
    if (m_locked && m_mode == 1)
        disableControls();
}

void WxScheduleDialog::disableControls() {
    m_days->Disable();
    m_from->Disable();
    m_to->Disable();
    // Walks the whole id range from the first text to the last, so the texts need no members of
    // their own. Ids in between that belong to no window are passed over.
    for (int id = ID_DAYS_TEXT; id <= ID_TO_TEXT; ++id) {
        if (wxWindow* w = FindWindow(id))
            w->Disable();
    }
    m_save->Disable();
}

// Check raises no event, so OnCheckListbox does not run and the stored days appear just as they
// were parsed.
void WxScheduleDialog::SetScheduleDialogControls(const std::string& schedule) {
    const Orvane::Sync::StoredScheduleView view = Orvane::Sync::parseStoredSchedule(schedule);
    for (int i = 0; i < DAY_ITEMS; ++i)
        m_days->Check(static_cast<unsigned>(i), view.checked[static_cast<std::size_t>(i)]);
    m_from->SetTime(view.from.hour, view.from.minute, view.from.second);
    m_to->SetTime(view.to.hour, view.to.minute, view.to.second);
    // The lock counts in both modes here, whereas the constructor applies it to mode 1 alone;
    // disabling twice changes nothing.
    if (m_locked)
        disableControls();
}

// Gives the text that WxNewOfflineJobDialog puts in its schedule list, where the entry's text is
// later turned back into a schedule code.
std::string WxScheduleDialog::GetCustomScheduleReadableString(const std::string& schedule) {
    return Orvane::Sync::scheduleLabel(schedule);
}

std::string WxScheduleDialog::CreateCurrentJobDataCustomSchedule(const std::string& label) {
    return Orvane::Sync::scheduleFromLabel(label);
}

void WxScheduleDialog::OnCheckListbox(wxCommandEvent&) {
    // "Every day" wins over single days. With it ticked, a click on Monday ends up here and Monday
    // is cleared again; the user has to untick "Every day" first.
    if (m_days->IsChecked(0)) {
        for (int i = 1; i < DAY_ITEMS; ++i)
            m_days->Check(static_cast<unsigned>(i), false);
        return;
    }
    // Seven ticked days are folded into "Every day", so one choice has one form. The first
    // unticked day ends the check with the ticks left as they are.
    for (int i = 1; i < DAY_ITEMS; ++i) {
        if (!m_days->IsChecked(static_cast<unsigned>(i)))
            return;
    }
    for (int i = 1; i < DAY_ITEMS; ++i)
        m_days->Check(static_cast<unsigned>(i), false);
    m_days->Check(0, true);
}

void WxScheduleDialog::OnSaveBtn(wxCommandEvent&) {
    std::array<bool, DAY_ITEMS> checked{};
    for (int i = 0; i < DAY_ITEMS; ++i)
        checked[static_cast<std::size_t>(i)] = m_days->IsChecked(static_cast<unsigned>(i));
    const ScheduleTime from = pickerTime(m_from);
    const ScheduleTime to = pickerTime(m_to);
    // Equal times pass, but 20:00 to 08:00 is refused, so a range cannot cross midnight. The test
    // is limited to mode 1 because the hidden second picker still holds a time: with its default
    // of 20:00, an offline job at 21:00 would otherwise be refused.
    if (m_mode == 1 && from > to) {
        wxMessageBox(WxSyncApp::translate("From: time is later than To: time"), WxSyncApp::translate("Error"),
                     wxOK | wxICON_ERROR, this);
        return;
    }
    // Set only after the check, so a refused or cancelled dialog leaves m_schedule untouched. The
    // last argument tells whether the second time counts.
    m_schedule = Orvane::Sync::composeSchedule(checked, from, to, m_mode == 1);
    EndModal(wxID_OK);
}
