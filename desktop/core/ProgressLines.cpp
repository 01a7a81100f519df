/*
 * Builds label and log texts from plain values, without touching a window or keeping state. The
 * line builders return full lines; shortening for a label is a separate step through getNiceText.
 */
#include "ProgressLines.h"

namespace Orvane {
namespace Sync {

namespace {

// In UTF-8 the second and later bytes of a character have 10 as their top two bits.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

std::string getNiceText(const std::string& text, bool dropPrefix) {
    std::string result;
    if (dropPrefix) {
        const std::string::size_type colon = text.find(':');
        if (colon != std::string::npos) {
            for (std::string::size_type i = colon + 1; i < text.size(); ++i)
                if (text[i] != ':')
                    result += text[i];
        }
    } else {
        result = text;
    }
    if (result.size() <= NICE_TEXT_BYTES)
        return result;
    // A character split at the cut would make the whole label invalid
    // UTF-8 (shown empty): cut before it instead.
    std::size_t cut = NICE_TEXT_BYTES;
    // result[cut] is the first byte dropped. With 31 ASCII bytes and then a two-byte character,
    // byte 32 is a continuation byte, so the cut moves to 31 and the whole character goes.
    while (cut > 0 && isContinuationByte(result[cut]))
        --cut;
    return result.substr(0, cut) + "...";
}

std::string progressUpdateLine(const std::string& startText, int value, int max) {
    std::string line;
    if (!startText.empty())
        line = startText + " : ";
    return line + std::to_string(value) + " / " + std::to_string(max);
}

std::string progressPulseLine(const std::string& startText, const std::string& stepText) {
    if (startText.empty())
        return stepText;
    return startText + " : " + stepText;
}

std::string transitStartLine(const std::string& name, int direction) {
    return (direction == 1 ? "Uploading : " : "Downloading : ") + name;
}

// line is written only in the three known cases, so a caller must test the answer before using it.
bool transitStopLine(const std::string& name, int result, std::string& line) {
    switch (result) {
    case 0:
        line = "Completed : " + name;
        return true;
    case 1:
        line = "Uploading failed for : " + name;
        return true;
    case 2:
        line = "Downloading failed for : " + name;
        return true;
    default:
        return false;
    }
}

// A pane of exactly 24000 characters is kept; 24001 is emptied.
bool recentLogNeedsClearing(std::size_t characters) { return characters > RECENT_LOG_LIMIT; }

} // namespace Sync
} // namespace Orvane
