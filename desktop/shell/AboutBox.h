// The About box: the program's picture, its name and its version, and an
// OK button, wide enough for its title to show whole.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxStaticBitmap;
class wxStaticText;

class AboutBox : public wxDialog {
public:
    // caption is the box's title and heading; text its version line(s).
    AboutBox(wxWindow* parent, const std::string& caption, const std::string& text);

    wxStaticBitmap* picture() const { return m_picture; }
    wxStaticText* textLabel() const { return m_text; }

private:
    // Sizes the box to its content, at least as wide as its title needs.
    void fitContent();

    wxStaticBitmap* m_picture = nullptr;
    wxStaticText* m_text = nullptr;
};
