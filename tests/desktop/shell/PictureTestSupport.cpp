/*
 * Collects a bitmap's pixel values until enough different ones are found, and follows a window
 * through its GTK widget to the name on its accessible object.
 */
#include "PictureTestSupport.h"

#include <gtk/gtk.h>

#include <wx/image.h>

#include <set>
#include <tuple>

bool isRealPicture(const wxBitmap& bitmap) {
    if (!bitmap.IsOk())
        return false;
    const wxImage image = bitmap.ConvertToImage();
    // A set drops duplicates, so its size counts the different pixels, and both loops stop at the
    // third.
    std::set<std::tuple<unsigned char, unsigned char, unsigned char, unsigned char>> pixels;
    for (int y = 0; y < image.GetHeight() && pixels.size() < 3; ++y)
        for (int x = 0; x < image.GetWidth() && pixels.size() < 3; ++x)
            pixels.emplace(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y),
                           image.HasAlpha() ? image.GetAlpha(x, y) : 255);
    return pixels.size() >= 3;
}

// A null at any step, from the window to the name, ends in "".
std::string accessibleName(wxWindow* window) {
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    AtkObject* accessible = widget ? gtk_widget_get_accessible(widget) : nullptr;
    const gchar* name = accessible ? atk_object_get_name(accessible) : nullptr;
    return name ? name : "";
}
