/*
 * Counts the pixels of a saved PNG whose red, green and blue each differ from a colour by less
 * than 12; an unreadable picture counts as 0.
 */
#include "ShareMembersTestSupport.h"

#include <wx/image.h>

#include <cstdlib>

long ShareMembersWindow::pixelsOf(const std::string& path, const wxColour& colour) {
    const wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
    if (!image.IsOk())
        return 0;
    long n = 0;
    const unsigned char* p = image.GetData();
    const long total = long(image.GetWidth()) * image.GetHeight();
    for (long i = 0; i < total; ++i, p += 3) {
        // Against white (255), a channel value of 244 counts and 243 does not.
        if (std::abs(p[0] - colour.Red()) < 12 && std::abs(p[1] - colour.Green()) < 12 &&
            std::abs(p[2] - colour.Blue()) < 12)
            ++n;
    }
    return n;
}
