// Outside text made safe to show on one line.
#pragma once

#include <string>

namespace Orvane {
namespace Util {

// What escapeControls does with the invisible format characters (Unicode
// category Cf: zero-width spaces and joiners, the soft hyphen, the byte
// order mark, tags ...) other than the bidirectional controls, which it
// always escapes.
enum class FormatCharacters {
    Escaped, // written as escapes, like the controls
    Kept     // left as they are, for a view that shows them its own way
};

// The text as one line that shows what it holds: line breaks, tabs and
// other control characters (C0, DEL, C1), the Unicode line and paragraph
// separators and the bidirectional controls, which would lay out or reorder
// the text around them, and (unless format says Kept) the other invisible
// format characters, which would hide in it, become escapes (\n, \r, \t,
// \xHH for a byte, \uHHHH for a character, \UHHHHHHHH for one past
// U+FFFF), a backslash becomes \\ and a byte that is not part of
// well-formed UTF-8 becomes \xHH. The result is well-formed UTF-8. For
// texts that came from outside and are shown to the user or written to the
// log.
std::string escapeControls(const std::string& text, FormatCharacters format = FormatCharacters::Escaped);

// Whether escapeControls (format characters escaped) would escape anything
// in the text besides a backslash: a control, layout or format character or
// a byte that is not part of well-formed UTF-8. A text without any is shown
// as it is; a text with one is shown escaped as a whole. Reads the text once
// without copying it.
bool holdsControls(const std::string& text);

} // namespace Util
} // namespace Orvane
