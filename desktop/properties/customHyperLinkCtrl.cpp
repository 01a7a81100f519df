/*
 * The constructor builds the generic link, stores the two numbers and then gives the three link
 * states the same blue, so following the link leaves its look unchanged.
 */
#include "customHyperLinkCtrl.h"

customHyperLinkCtrl::customHyperLinkCtrl(int first, int second, wxWindow* parent, wxWindowID id,
                                         const wxString& label, const wxString& url, const wxPoint& pos,
                                         const wxSize& size, long style, const wxString& name)
    : wxGenericHyperlinkCtrl(parent, id, label, url, pos, size, style, name), m_first(first), m_second(second) {
    const wxColour blue("#0000FF");
    SetNormalColour(blue);
    SetHoverColour(blue);
    SetVisitedColour(blue);
}
