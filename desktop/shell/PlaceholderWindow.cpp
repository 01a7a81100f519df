/*
 * Builds a small frame with the product name as heading and the two folders below it. The
 * constructor does all the work and takes its texts as UTF-8; they are set once and not refreshed
 * later.
 */
#include "PlaceholderWindow.h"

#include "WxSyncApp.h"

#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

PlaceholderWindow::PlaceholderWindow(const std::string& productName, const std::string& syncFolder,
                                     const std::string& dataDirectory)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(productName) + WxSyncApp::translate(" Sync"), wxDefaultPosition,
              wxSize(480, 200)) {
    // The relative name is looked up in the current working directory; without the file no icon is
    // set.
    if (wxFileExists("syncindicator.png"))
        SetIcon(wxIcon("syncindicator.png", wxBITMAP_TYPE_PNG));
    wxPanel* panel = new wxPanel(this);
    panel->SetBackgroundColour(*wxWHITE);
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    wxStaticText* heading = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(productName) + " Sync");
    // GetFont gives a copy, so the larger bold font takes effect only through SetFont: 10 points
    // become 14.
    wxFont font = heading->GetFont();
    font.SetPointSize(font.GetPointSize() + 4);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    heading->SetFont(font);
    sizer->Add(heading, 0, wxALL, 12);
    sizer->Add(new wxStaticText(panel, wxID_ANY, WxSyncApp::translate("Sync folder: ") + wxString::FromUTF8(syncFolder)),
               0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    sizer->Add(new wxStaticText(panel, wxID_ANY,
                                WxSyncApp::translate("Data folder: ") + wxString::FromUTF8(dataDirectory)),
               0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    // The panel owns the sizer. The frame needs none, as it stretches its only child over the
    // client area.
    panel->SetSizer(sizer);
    Bind(wxEVT_CLOSE_WINDOW, &PlaceholderWindow::OnClose, this);
}

// Skip hands the event on to the toolkit's own handler, which destroys the frame; without it the
// window would stay open.
void PlaceholderWindow::OnClose(wxCloseEvent& event) {
    // Closing the only window ends the program.
    event.Skip();
}
