// The editing control of an attribute that holds a list of texts (data
// type "7").
#pragma once

#include "MetadataAttributes.h"

#include <wx/editlbox.h>

class attributeEditableListBox : public wxEditableListBox, public MetadataAttributes {
public:
    attributeEditableListBox(wxWindow* parent, wxWindowID id, const wxString& label,
                             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                             long style = wxEL_DEFAULT_STYLE, const wxString& name = wxEditableListBoxNameStr);
};
