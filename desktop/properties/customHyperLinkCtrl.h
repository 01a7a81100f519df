// A hyperlink that carries two numbers for its handler (the metadata page
// keeps in them the id of a set pane and of the spacer after it) and keeps
// one colour whether new, hovered or visited. It is the toolkit's generic
// link: the native one ignores the colours given.
#pragma once

#include <wx/hyperlink.h>
// After the hyperlink base it derives from.
#include <wx/generic/hyperlink.h>

class customHyperLinkCtrl : public wxGenericHyperlinkCtrl {
public:
    customHyperLinkCtrl(int first, int second, wxWindow* parent, wxWindowID id, const wxString& label,
                        const wxString& url, const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxDefaultSize, long style = wxHL_DEFAULT_STYLE,
                        const wxString& name = wxHyperlinkCtrlNameStr);

    int first() const { return m_first; }
    int second() const { return m_second; }

private:
    int m_first;
    int m_second;
};
