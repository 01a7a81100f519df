// Pictures the windows load by file name from the working folder (the
// program's folder). A missing or unreadable file gives an empty bitmap and
// a log line, never the toolkit's error box.
#pragma once

#include <wx/bitmap.h>

#include <string>

wxBitmap loadPictureFile(const std::string& name);
