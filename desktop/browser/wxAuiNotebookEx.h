// The notebook of the browser's lower pane: a wxAuiNotebook whose inner
// panes can lose their borders.
#pragma once

#include <wx/aui/auibook.h>

class wxAuiNotebookEx : public wxAuiNotebook {
public:
    wxAuiNotebookEx(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxAUI_NB_DEFAULT_STYLE);

    // Turns off the border of every pane of the notebook's layout manager.
    void RemoveExtraBorders();
};
