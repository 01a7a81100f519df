// The bandwidth settings dialog: global upload and download limits and the
// alternative limits of a daily window, in KiB/s (-1: no limit). It loads the
// stored values once, when it is made, and stores them on "Save Changes".
// Its opener keeps it and shows it again; later showings keep what the user
// last left in the controls. Made locked (the limits come from a central
// configuration), every input is disabled and it can only be closed.
#pragma once

#include "BandwidthSettingsModel.h"
#include "FSEvents.h"

#include <wx/dialog.h>

#include <string>

class wxCheckBox;
class wxComboBox;
class wxSpinCtrl;
class wxTimePickerCtrl;

class WxBandwidthSettingsDialog : public wxDialog {
public:
    enum {
        ID_GLOBAL_UPLOAD_CHECK = 19025,
        ID_GLOBAL_DOWNLOAD_CHECK = 19026,
        ID_GLOBAL_UPLOAD_SPIN = 19027,
        ID_GLOBAL_DOWNLOAD_SPIN = 19028,
        ID_ALT_UPLOAD_CHECK = 19029,
        ID_ALT_DOWNLOAD_CHECK = 19030,
        ID_ALT_UPLOAD_SPIN = 19031,
        ID_ALT_DOWNLOAD_SPIN = 19032,
        ID_SCHEDULE_TEXT = 19033,
        ID_FROM = 19034,
        ID_TO = 19035,
        ID_FROM_TEXT = 19036,
        ID_TO_TEXT = 19037,
        ID_WHEN_TEXT = 19038,
        ID_DAY = 19039,
        ID_SAVE = 19040,
    };

    WxBandwidthSettingsDialog(bool locked, wxWindow* parent);

    // Loads the stored values into the controls; disables every input when
    // locked.
    void UpdateControls(bool locked);
    // Enables or disables the window's controls (texts, pickers, day list).
    void UpdateScheduleControls(bool enable);
    // Checks and stores the values; closes the dialog when they were stored.
    void SaveBWSettings();

    bool isLocked() const { return m_locked; }

    // Where the dialog posts its engine events (REFRESH_STATS after a
    // save); null restores uiPostEvent.
    using EventPoster = void (*)(Orvane::Sync::uiEventType, const std::string&, int, bool);
    static void setEventPoster(EventPoster poster);

    void OnGlobalUploadCheckbox(wxCommandEvent& event);
    void OnGlobalDownloadCheckbox(wxCommandEvent& event);
    void OnAltUploadCheckbox(wxCommandEvent& event);
    void OnAltDownloadCheckbox(wxCommandEvent& event);
    void OnBandwidthSettingsSaved(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

private:
    wxCheckBox* check(int id) const;
    wxSpinCtrl* spin(int id) const;
    // Adds a limit row: check box, text, spin and unit text.
    void addLimitRow(wxWindow* parent, wxSizer* column, int checkId, const char* text, int spinId, const char* unit);
    void updateAltWindow();

    bool m_locked = false;
    // The stored values the controls were loaded from.
    Orvane::Sync::BandwidthValues m_loaded;
    wxTimePickerCtrl* m_from = nullptr;
    wxTimePickerCtrl* m_to = nullptr;
    wxComboBox* m_day = nullptr;

    wxDECLARE_EVENT_TABLE();
};
