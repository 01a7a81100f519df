// Helpers of the window tests about pictures and names: whether a bitmap
// is a real picture, and the name a widget has on the accessibility bus.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

#include <string>

// Whether a bitmap is a real picture: it is Ok and holds at least three
// different pixels (colour and alpha), which neither a blank square nor the
// grey two-tone placeholder square does.
bool isRealPicture(const wxBitmap& bitmap);

// The name the accessibility bus reports for a window's widget; "" when it
// has none.
std::string accessibleName(wxWindow* window);
