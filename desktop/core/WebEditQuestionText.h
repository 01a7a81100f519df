// The texts of the web-edit question (the file's name, its path, the
// server) as its window shows them: whole, on as many lines as they need,
// so that nothing a page puts into a name can push its end out of sight.
// Window-free: the window measures with its own font through a callback.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Shown in place of each white-space character of a run: a middle dot.
const char* const WEB_EDIT_SPACE_MARK = "\xC2\xB7";

// The text as the question shows it. Control characters, line breaks and
// the characters that reorder text are escaped as Orvane::Util::
// escapeControls does; the other format characters are kept (FormatCharacters::
// Kept). Every character of a run of two or more white-space characters
// (spaces, no-break and other wide spaces, with any zero-width characters
// among them) is shown as WEB_EDIT_SPACE_MARK, so a run that
// would push the end of a name ("invoice.pdf" and 300 spaces before
// ".exe") out of sight is seen and can be counted. A single space stays a
// space.
std::string webEditShownText(const std::string& text);

// The shown text of webEditShownText laid out in lines no wider than width,
// as measure gives the width of a text. A line breaks preferably after a
// space or a mark, after a "/" or before a "."; a stretch without such a
// place (3,000 letters) breaks between two characters, never inside a
// character with its combining marks nor inside an escape. A single
// character wider than width gets a line of its own. Joined without
// anything between them, the lines are the shown text; an empty text gives
// one empty line.
std::vector<std::string> webEditShownLines(const std::string& text, int width,
                                           const std::function<int(const std::string&)>& measure);
