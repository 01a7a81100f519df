// The editing control of an attribute with a list of choices (data type "6").
#pragma once

#include "MetadataAttributes.h"

#include <wx/choice.h>

class attributeEnumSel : public wxChoice, public MetadataAttributes {
public:
    attributeEnumSel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     const wxArrayString& choices, long style = 0, const wxValidator& validator = wxDefaultValidator,
                     const wxString& name = wxChoiceNameStr);
};
