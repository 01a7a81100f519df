// The dialog in which the user settles one conflict: keep the local file
// (every conflict copy is removed) or take the server's version (the
// newest conflict copy replaces the file, the other copies are removed).
// Either way the conflict rows of the file leave both activity logs and the
// desktop refreshes its statistics. Everything happens on the local disk.
//
// Created by its opener for one conflict, run modally and destroyed; it
// ends with wxID_OK only when a resolution succeeded.
#pragma once

#include "FSActivity.h"

#include <wx/dialog.h>

#include <string>

class wxHyperlinkEvent;
class wxRadioButton;
class wxStaticText;

class WxResolveConflictDialog : public wxDialog {
public:
    WxResolveConflictDialog();
    WxResolveConflictDialog(wxWindow* parent, Orvane::Sync::FSActivityPtr activity, bool preferServer, int id,
                            const wxString& caption, const wxPoint& pos, const wxSize& size, long style);
    ~WxResolveConflictDialog() override;

    bool Create(wxWindow* parent, int id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();

    // The two resolutions, each after the user's confirmation; true when
    // the conflict was resolved.
    bool OnResolveLocal();
    bool OnResolveServer();

    void OnOK(wxCommandEvent& event);
    void OnOpenLocal(wxHyperlinkEvent& event);
    void OnOpenServer(wxHyperlinkEvent& event);
    void OnOpenLocation(wxCommandEvent& event);

    // The controls, for the tests.
    wxRadioButton* localChoice() const { return m_localChoice; }
    wxRadioButton* serverChoice() const { return m_serverChoice; }
    wxStaticText* localDetails() const { return m_localDetails; }
    wxStaticText* serverDetails() const { return m_serverDetails; }

private:
    // The activity's path as it exists on disk.
    std::string realPath() const;

    Orvane::Sync::FSActivityPtr m_activity;
    bool m_preferServer = false;
    wxRadioButton* m_localChoice = nullptr;
    wxRadioButton* m_serverChoice = nullptr;
    wxStaticText* m_localDetails = nullptr;
    wxStaticText* m_serverDetails = nullptr;

    wxDECLARE_DYNAMIC_CLASS(WxResolveConflictDialog);
    wxDECLARE_EVENT_TABLE();
};
