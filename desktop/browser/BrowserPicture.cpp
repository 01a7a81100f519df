/*
 * Turns a picture file into a small bitmap, falling back to the theme's icon and then to a white
 * square.
 */
#include "BrowserPicture.h"

#include "PictureFile.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

namespace Orvane {
namespace Sync {

wxBitmap loadBrowserPicture(const std::string& file, const wxArtID& fallback) {
    // Added only when no PNG handler is registered yet; LoadFile could not decode the file without
    // one.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    wxImage image;
    if (wxFileName::FileExists(wxString::FromUTF8(file))) {
        // Silences wxWidgets' messages, so a damaged file leads quietly to the fallback.
        wxLogNull quiet;
        image.LoadFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
    }
    if (image.IsOk()) {
        if (image.GetWidth() != 16)
            image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
        return wxBitmap(image);
    }
    wxBitmap art = themePicture(fallback.utf8_string(), 16);
    if (art.IsOk())
        return art;
    wxImage blank(16, 16);
    blank.SetRGB(wxRect(0, 0, 16, 16), 255, 255, 255);
    return wxBitmap(blank);
}

} // namespace Sync
} // namespace Orvane
