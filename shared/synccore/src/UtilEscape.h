// Outside text made safe to show on one line.
#pragma once

#include <string>

namespace Orvane {
namespace Util {

// The text as one line that shows what it holds: line breaks, tabs and
// other control characters (C0, DEL, C1), the Unicode line and paragraph
// separators and the bidirectional controls, which would lay out or reorder
// the text around them, become escapes (\n, \r, \t, \xHH for a byte,
// \uHHHH for a character), a backslash becomes \\ and a byte that is not
// part of well-formed UTF-8 becomes \xHH. The result is
// well-formed UTF-8. For texts that came from outside and are shown to the
// user or written to the log.
std::string escapeControls(const std::string& text);

// Whether escapeControls would escape anything in the text besides a
// backslash: a control or layout character or a byte that is not part of
// well-formed UTF-8. A text without any is shown as it is; a text with one
// is shown escaped as a whole. Reads the text once without copying it.
bool holdsControls(const std::string& text);

} // namespace Util
} // namespace Orvane
