/*
 * The constructor passes its arguments unchanged to the wxTextCtrl base; the MetadataAttributes
 * base takes none and starts from its defaults.
 */
#include "attributeTextCtrl.h"

attributeTextCtrl::attributeTextCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                                     const wxSize& size, long style, const wxValidator& validator,
                                     const wxString& name)
    : wxTextCtrl(parent, id, value, pos, size, style, validator, name) {}
