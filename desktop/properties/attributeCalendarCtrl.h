// The calendar of a date attribute (data type "5"): the native calendar,
// which also knows the id of the read-only field that shows the date.
#pragma once

#include "MetadataAttributes.h"

#include <wx/calctrl.h>

class attributeCalendarCtrl : public wxGtkCalendarCtrl, public MetadataAttributes {
public:
    attributeCalendarCtrl(int dateFieldId, wxWindow* parent, wxWindowID id, const wxDateTime& date = wxDefaultDateTime,
                          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                          long style = wxCAL_SHOW_HOLIDAYS, const wxString& name = wxCalendarNameStr);

    int dateFieldId() const { return m_dateFieldId; }

private:
    int m_dateFieldId;
};
