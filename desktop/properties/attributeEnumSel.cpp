/*
 * The constructor passes its arguments unchanged to the wxChoice base; the MetadataAttributes base
 * takes none and starts from its defaults.
 */
#include "attributeEnumSel.h"

attributeEnumSel::attributeEnumSel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                   const wxArrayString& choices, long style, const wxValidator& validator,
                                   const wxString& name)
    : wxChoice(parent, id, pos, size, choices, style, validator, name) {}
