/*
 * Finds a picture by file name, trying the desktop's icon theme first and the PNG file second.
 * loadPictureFile joins the two steps: themeIconName maps the name and themePicture fetches and
 * scales the icon. An empty result at either stage means "not found", so callers check IsOk on the
 * returned bitmap.
 */
#include "PictureFile.h"

#include <Poco/Logger.h>

#include <gtk/gtk.h>

#include <wx/artprov.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/window.h>

#include <map>

namespace {

// Removes one leading "./": "./edit.png" becomes "edit.png", while "icons/edit.png" stays as it is
// and so matches no entry of the name table. Names shorter than two characters come back
// unchanged.
std::string baseName(const std::string& name) { return name.compare(0, 2, "./") == 0 ? name.substr(2) : name; }

} // namespace

std::string themeIconName(const std::string& fileName) {
    // Action pictures exist in the theme only in their "-symbolic" form.
    static const std::map<std::string, std::string> names = {
        {"copy_link.png", "edit-copy-symbolic"},
        {"folder_open_advanced_share.png", "document-open-symbolic"},
        {"edit_link.png", "insert-link-symbolic"},
        {"email_advanced_share.png", "mail-send-symbolic"},
        {"trash_bin.png", "user-trash"},
        {"generic.png", "text-x-generic"},
        {"file.png", "text-x-generic"},
        {"folder_name.png", "folder"},
        {"folder.png", "folder"},
        {"calendar.png", "x-office-calendar"},
        {"music.png", "audio-x-generic"},
        {"video.png", "video-x-generic"},
        {"image.png", "image-x-generic"},
        {"doc.png", "x-office-document"},
        {"pdf.png", "text-x-preview"},
        {"xls.png", "x-office-spreadsheet"},
        {"ppt.png", "x-office-presentation"},
        {"arrow.png", "go-next-symbolic"},
        {"delete.png", "edit-delete-symbolic"},
        {"download.png", "folder-download-symbolic"},
        {"edit.png", "document-edit-symbolic"},
        {"history.png", "document-open-recent-symbolic"},
        {"info.png", "dialog-information-symbolic"},
    };
    // The match is exact and case-sensitive: "Folder.png" finds nothing and gives "".
    const auto it = names.find(baseName(fileName));
    return it == names.end() ? std::string() : it->second;
}

wxBitmap themePicture(const std::string& iconName, int size) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    // Silences the toolkit's log messages until the function returns, so a missing icon shows up
    // just as an empty bitmap.
    wxLogNull quiet;
    wxBitmap art = wxArtProvider::GetBitmap(wxString::FromUTF8(iconName), wxART_OTHER, wxSize(size, size));
    // A theme may deliver another size than the one asked for: a 24 x 24 icon is rescaled to 16 x
    // 16 when size is 16. An empty bitmap is left out because it cannot be converted to an image.
    if (art.IsOk() && (art.GetWidth() != size || art.GetHeight() != size)) {
        wxImage scaled = art.ConvertToImage();
        scaled.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
        art = wxBitmap(scaled);
    }
    return art;
}

wxBitmap loadPictureFile(const std::string& name, int size) {
    const std::string iconName = themeIconName(name);
    if (!iconName.empty()) {
        wxBitmap art = themePicture(iconName, size);
        if (art.IsOk())
            return art;
        // A missing theme icon is not final: the name is then tried as a file. Note that size
        // applies to theme icons; a file keeps its own dimensions.
        Poco::Logger::get("cirvaultdrive").error("loadPictureFile" + std::string("Theme icon not found: ") + iconName);
    }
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

void describeIconControl(wxWindow* control, const wxString& text) {
    if (control == nullptr)
        return;
    control->SetToolTip(text);
    control->SetHelpText(text);
    // The accessible name is set through ATK on the native widget, which exists only once the
    // control has been created. The accessible object belongs to the widget and must not be
    // released here.
    if (GtkWidget* widget = control->GetHandle()) {
        if (AtkObject* accessible = gtk_widget_get_accessible(widget))
            atk_object_set_name(accessible, text.utf8_str());
    }
}
