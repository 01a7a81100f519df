// The editing control of a yes/no attribute (data type "4").
#pragma once

#include "MetadataAttributes.h"

#include <wx/checkbox.h>

class attributeCheckbox : public wxCheckBox, public MetadataAttributes {
public:
    // Only the parent and the id are required; the defaults give an empty label, default position
    // and size, and no validation.
    attributeCheckbox(wxWindow* parent, wxWindowID id, const wxString& label = wxEmptyString,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                      const wxValidator& validator = wxDefaultValidator, const wxString& name = wxCheckBoxNameStr);
};
