// Pictures of the windows. Standard pictures (copy, e-mail, open, folder,
// file types, lock, warning, information) come from the desktop's icon
// theme by their freedesktop names; the program's own pictures are PNG
// files in the working folder (the program's folder), drawn at build time.
// A picture found in neither gives an empty bitmap and a log line, never
// the toolkit's error box.
#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

#include <string>

class wxWindow;

// The picture a window asks for by its file name ("./copy_link.png" or
// "copy_link.png"): the theme's icon of that name's standard picture at
// size x size pixels, else the file.
wxBitmap loadPictureFile(const std::string& name, int size = 16);

// The icon theme's name for a picture file name, "" for the program's own
// pictures.
std::string themeIconName(const std::string& fileName);

// The icon of the desktop's theme named iconName, size x size pixels; an
// empty bitmap when the theme has none of that name.
wxBitmap themePicture(const std::string& iconName, int size = 16);

// A control that shows only a picture says what it does: tooltip, help
// text and the name the accessibility bus reports for it.
void describeIconControl(wxWindow* control, const wxString& text);
