// The texts of the main window's two progress lines (scan and offline job)
// and of its Recent Log pane: the short form a label shows, the line an
// update or a pulse builds from the stored start text and range, the
// transfer lines, and when the pane is emptied before a new line.
#pragma once

#include <cstddef>
#include <string>

namespace Orvane {
namespace Sync {

// Labels show at most this many bytes of a line, then "...".
const std::size_t NICE_TEXT_BYTES = 32;
// The Recent Log pane is emptied before a line once it holds more
// characters than this.
const std::size_t RECENT_LOG_LIMIT = 24000;
const std::string RECENT_LOG_CLEARING_LINE = "Clearing log as log size exceeded max...";

// The short form of a UTF-8 line text. With dropPrefix, everything up to
// the first ":" goes and every further ":" is removed (a text without a
// colon gives an empty text). A result longer than 32 bytes is cut to at
// most 32 bytes, never inside a character, and "..." is appended.
std::string getNiceText(const std::string& text, bool dropPrefix);

// The line of an update: start text and " : " (when there is a start
// text), then "value / max".
std::string progressUpdateLine(const std::string& startText, int value, int max);
// The line of a pulse: start text, " : " and the step text, or the step
// text alone without a start text.
std::string progressPulseLine(const std::string& startText, const std::string& stepText);

// "Uploading : name" for direction 1, "Downloading : name" otherwise.
std::string transitStartLine(const std::string& name, int direction);
// The line of a finished transfer: result 0 "Completed : name", 1
// "Uploading failed for : name", 2 "Downloading failed for : name". Any
// other result has no line: false, and line is left alone.
bool transitStopLine(const std::string& name, int result, std::string& line);

// Whether a pane holding this many characters is emptied before the next
// line is written.
bool recentLogNeedsClearing(std::size_t characters);

} // namespace Sync
} // namespace Orvane
