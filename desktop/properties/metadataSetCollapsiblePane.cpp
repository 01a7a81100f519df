/*
 * The constructor uses the label twice, as the pane's title and, in UTF-8, as name; a later change
 * of the title does not reach name.
 */
#include "metadataSetCollapsiblePane.h"

metadataSetCollapsiblePane::metadataSetCollapsiblePane(wxWindow* parent, wxWindowID winId, const wxString& label,
                                                       const wxPoint& pos, const wxSize& size, long style,
                                                       const wxValidator& validator, const wxString& windowName)
    : wxCollapsiblePane(parent, winId, label, pos, size, style, validator, windowName), name(label.utf8_string()) {}
