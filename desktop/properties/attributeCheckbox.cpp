/*
 * Forwards its arguments unchanged to wxCheckBox, while the MetadataAttributes base is
 * default-constructed.
 */
#include "attributeCheckbox.h"

attributeCheckbox::attributeCheckbox(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                                     const wxSize& size, long style, const wxValidator& validator,
                                     const wxString& name)
    : wxCheckBox(parent, id, label, pos, size, style, validator, name) {}
