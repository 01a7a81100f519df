#include "BrowserLogLine.h"

#include "UtilEscape.h"
#include "UtilText.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

#include <cstdio>

namespace Orvane {
namespace Sync {

std::string cutBrowserLogText(const std::string& text) {
    if (text.size() <= BROWSER_LOG_TEXT_LIMIT)
        return text;
    std::size_t end = BROWSER_LOG_TEXT_LIMIT;
    // The byte at end begins what is cut off; while it continues a
    // character, that character started before the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string browserLogText(const char* format, va_list args) {
    char buffer[BROWSER_LOG_TEXT_LIMIT + 2];
    va_list copy;
    va_copy(copy, args);
    // One byte more than kept, so that the cut can see whether the next
    // byte continues a character.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    const std::size_t length = static_cast<std::size_t>(n) < sizeof buffer - 1 ? static_cast<std::size_t>(n)
                                                                                 : sizeof buffer - 1;
    const std::string text = cutBrowserLogText(std::string(buffer, length));
    // Names from the server may hold line breaks or characters that reorder
    // the line: such a line is shown escaped as a whole, one line that shows
    // what it holds.
    return Orvane::Util::holdsControls(text) ? cutBrowserLogText(Orvane::Util::escapeControls(text)) : text;
}

std::string deleteFailedText(const std::string& name, const std::string& reason) {
    const std::string why = Orvane::Util::trim(reason);
    return "Delete Item " + name + " Failed" + (why.empty() ? std::string() : ": " + why);
}

std::string browserLogStamp(const std::string& pattern) {
    return Poco::DateTimeFormatter::format(Poco::LocalDateTime(), pattern);
}

} // namespace Sync
} // namespace Orvane
