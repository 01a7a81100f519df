// The modal dialog in which the user composes a custom schedule: days and a
// time of day for an offline job (mode 2), or days and a From-To window for
// the active sync hours (mode 1). Ends with wxID_OK only from "Save
// Changes"; the caller then reads GetCustomScheduleStr.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxCheckListBox;
class wxTimePickerCtrl;
class wxButton;

class WxScheduleDialog : public wxDialog {
public:
    enum { ID_CHECKLIST = 29601, ID_SAVE = 29602, ID_FROM = 29603, ID_TO = 29604,
           ID_DAYS_TEXT = 29605, ID_TIME_TEXT = 29606, ID_FROM_TEXT = 29607, ID_TO_TEXT = 29608 };

    // mode 1: active sync hours; mode 2: offline job schedule. Asks the
    // engine once whether a central configuration governs the client.
    explicit WxScheduleDialog(int mode, wxWindow* parent = nullptr);

    // Shows a stored active-hours string in the controls.
    void SetScheduleDialogControls(const std::string& schedule);
    std::string GetCustomScheduleStr() const { return m_schedule; }
    bool isLocked() const { return m_locked; }

    // The readable label of a custom schedule, and back; no dialog needed.
    static std::string GetCustomScheduleReadableString(const std::string& schedule);
    static std::string CreateCurrentJobDataCustomSchedule(const std::string& label);

    void OnCheckListbox(wxCommandEvent& event);
    void OnSaveBtn(wxCommandEvent& event);

private:
    void disableControls();

    int m_mode;
    bool m_locked = false;
    std::string m_schedule;
    wxCheckListBox* m_days = nullptr;
    wxTimePickerCtrl* m_from = nullptr;
    wxTimePickerCtrl* m_to = nullptr;
    wxButton* m_save = nullptr;

    wxDECLARE_EVENT_TABLE();
};
