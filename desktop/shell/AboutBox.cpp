#include "AboutBox.h"

#include "PictureFile.h"

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

const int PICTURE_SIZE = 48;
// Room the window manager takes from the title bar for its buttons.
const int TITLE_BUTTONS = 120;

// The program's own picture beside the program, else the theme's
// information sign.
wxBitmap aboutPicture() {
    if (wxFileExists("syncindicator.png")) {
        wxLogNull quiet;
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        wxImage image("syncindicator.png", wxBITMAP_TYPE_PNG);
        if (image.IsOk())
            return wxBitmap(image.Scale(PICTURE_SIZE, PICTURE_SIZE, wxIMAGE_QUALITY_HIGH));
    }
    return themePicture("dialog-information-symbolic", PICTURE_SIZE);
}

std::string trimmedEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

AboutBox::AboutBox(wxWindow* parent, const std::string& caption, const std::string& text)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(caption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
    auto* main = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_picture = new wxStaticBitmap(this, wxID_ANY, aboutPicture());
    row->Add(m_picture, 0, wxALIGN_TOP | wxALL, 12);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(caption));
    heading->SetFont(heading->GetFont().Bold().Larger());
    texts->Add(heading, 0, wxBOTTOM, 6);
    m_text = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(trimmedEnd(text)));
    texts->Add(m_text, 0, 0, 0);
    row->Add(texts, 1, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 12);
    main->Add(row, 1, wxEXPAND);
    main->Add(CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 10);
    SetSizer(main);
    fitContent();
    SetEscapeId(wxID_OK);
    CentreOnScreen(wxBOTH);
    // The toolkit measures the bold heading in its real font only once the
    // window is on the screen (it came out ten pixels wider, and the end of
    // the heading was cut off): the box is fitted again then.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown())
            CallAfter([this] { fitContent(); });
    });
}

void AboutBox::fitContent() {
    GetSizer()->SetSizeHints(this);
    // The title bar shows the whole title beside the window's buttons.
    const int titleWidth = GetTextExtent(GetTitle()).GetWidth() + TITLE_BUTTONS;
    if (GetSize().GetWidth() < titleWidth)
        SetSize(titleWidth, GetSize().GetHeight());
    SetMinSize(GetSize());
}
