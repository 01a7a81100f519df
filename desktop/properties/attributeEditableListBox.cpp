/*
 * The constructor passes its arguments unchanged to the wxEditableListBox base; the
 * MetadataAttributes base takes none and starts from its defaults.
 */
#include "attributeEditableListBox.h"

attributeEditableListBox::attributeEditableListBox(wxWindow* parent, wxWindowID id, const wxString& label,
                                                   const wxPoint& pos, const wxSize& size, long style,
                                                   const wxString& name)
    : wxEditableListBox(parent, id, label, pos, size, style, name) {}
