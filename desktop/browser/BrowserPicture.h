// The pictures of the browser window: PNG files beside the program.
#pragma once

#include <wx/artprov.h>
#include <wx/bitmap.h>

#include <string>

namespace Orvane {
namespace Sync {

// A picture of the program's folder, 16 pixels wide; the icon of the
// desktop's theme named fallback (a freedesktop icon name such as "folder")
// when the file cannot be read, and a blank square when
// that has none either, so that image lists keep their order and menus
// still open.
wxBitmap loadBrowserPicture(const std::string& file, const wxArtID& fallback);

} // namespace Sync
} // namespace Orvane
