// The editing control of a text attribute (every data type but "4" to "7").
#pragma once

#include "MetadataAttributes.h"

#include <wx/textctrl.h>

class attributeTextCtrl : public wxTextCtrl, public MetadataAttributes {
public:
    attributeTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                      const wxValidator& validator = wxDefaultValidator, const wxString& name = wxTextCtrlNameStr);
};
