/*
 * The constructor stores the number, which has no setter, and passes the rest to wxButton.
 */
#include "customButton.h"

customButton::customButton(int number, wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                           const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxButton(parent, id, label, pos, size, style, validator, name), m_number(number) {}
