/*
 * Passes the window arguments on to the native calendar and stores the date field's id, which has
 * no setter.
 */
#include "attributeCalendarCtrl.h"

attributeCalendarCtrl::attributeCalendarCtrl(int dateFieldId, wxWindow* parent, wxWindowID id,
                                             const wxDateTime& date, const wxPoint& pos, const wxSize& size,
                                             long style, const wxString& name)
    : wxGtkCalendarCtrl(parent, id, date, pos, size, style, name), m_dateFieldId(dateFieldId) {}
