// A push button that carries one number for its handler: the metadata page
// keeps in it the id of the set pane its "Save" button belongs to.
#pragma once

#include <wx/button.h>

class customButton : public wxButton {
public:
    customButton(int number, wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                 const wxValidator& validator = wxDefaultValidator, const wxString& name = wxButtonNameStr);

    int number() const { return m_number; }

private:
    int m_number;
};
