// Lines of the browser's log pane: printf-style text cut to 1023 bytes at a
// UTF-8 character boundary, after a time stamp. Needs no display.
#pragma once

#include <cstdarg>
#include <string>

namespace Orvane {
namespace Sync {

// The most bytes of text a log line keeps.
const std::size_t BROWSER_LOG_TEXT_LIMIT = 1023;

// Formats printf-style; text beyond BROWSER_LOG_TEXT_LIMIT bytes is cut, and
// a cut that would split a UTF-8 character drops that character whole (a
// split character would make the display drop the whole line). A text that
// holds a line break, a control or a character that reorders text
// (Util::holdsControls) is shown escaped as a whole (Util::escapeControls),
// then cut again.
std::string browserLogText(const char* format, va_list args);

// text cut as browserLogText cuts it.
std::string cutBrowserLogText(const std::string& text);

// The log pane's line of a delete that failed: "Delete Item " + name +
// " Failed", then ": " and reason (the server's message, or why nothing was
// asked), blanks around it trimmed, when there is one. Shown through
// browserLogText, which escapes the whole line when the name or the reason
// holds a line break or another control.
std::string deleteFailedText(const std::string& name, const std::string& reason);

// The time stamp of now in local time with the date-time pattern.
std::string browserLogStamp(const std::string& pattern);

} // namespace Sync
} // namespace Orvane
