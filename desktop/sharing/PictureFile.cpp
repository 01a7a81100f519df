#include "PictureFile.h"

#include <Poco/Logger.h>

#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>

wxBitmap loadPictureFile(const std::string& name) {
    const wxString file = wxString::FromUTF8(name.data(), name.size());
    if (!wxFileExists(file)) {
        Poco::Logger::get("cirvaultdrive").error("loadPictureFile" + std::string("Picture not found: ") + name);
        return wxBitmap();
    }
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    // The toolkit would report a broken file in a box of its own.
    wxLogNull quiet;
    wxBitmap bitmap(file, wxBITMAP_TYPE_PNG);
    if (!bitmap.IsOk()) {
        Poco::Logger::get("cirvaultdrive").error("loadPictureFile" + std::string("Picture not readable: ") + name);
        return wxBitmap();
    }
    return bitmap;
}
