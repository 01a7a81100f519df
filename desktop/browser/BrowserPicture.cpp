#include "BrowserPicture.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

namespace Orvane {
namespace Sync {

wxBitmap loadBrowserPicture(const std::string& file, const wxArtID& fallback) {
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxImage image;
    if (wxFileName::FileExists(wxString::FromUTF8(file))) {
        wxLogNull quiet;
        image.LoadFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
    }
    if (image.IsOk()) {
        if (image.GetWidth() != 16)
            image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
        return wxBitmap(image);
    }
    wxBitmap art = wxArtProvider::GetBitmap(fallback, wxART_OTHER, wxSize(16, 16));
    if (art.IsOk() && art.GetWidth() == 16 && art.GetHeight() == 16)
        return art;
    if (art.IsOk()) {
        wxImage scaled = art.ConvertToImage();
        scaled.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
        return wxBitmap(scaled);
    }
    wxImage blank(16, 16);
    blank.SetRGB(wxRect(0, 0, 16, 16), 255, 255, 255);
    return wxBitmap(blank);
}

} // namespace Sync
} // namespace Orvane
