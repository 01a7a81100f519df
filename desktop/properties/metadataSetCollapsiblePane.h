// The pane of one metadata set on the metadata page: closed or opened by
// the user, its body holds one row group per attribute. It keeps the set's
// texts that the page's handlers need.
#pragma once

#include <wx/collpane.h>

#include <string>

class metadataSetCollapsiblePane : public wxCollapsiblePane {
public:
    // name takes the label; every other text starts empty.
    metadataSetCollapsiblePane(wxWindow* parent, wxWindowID winId, const wxString& label,
                               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                               long style = wxCP_DEFAULT_STYLE, const wxValidator& validator = wxDefaultValidator,
                               const wxString& windowName = wxCollapsiblePaneNameStr);

    std::string id;
    std::string name;
    std::string description;
    std::string settype;
    std::string read;
    std::string write;
    std::string attributes_total;
};
