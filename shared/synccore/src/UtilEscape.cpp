#include "UtilEscape.h"

#include <cstdint>

namespace Orvane {
namespace Util {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] and its code
// point; 0 when the bytes there are no such sequence (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t utf8SequenceAt(const std::string& text, std::size_t at, std::uint32_t& codePoint) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Characters that lay out or reorder the text around them: C1 controls,
// the line and paragraph separators, the bidirectional embeddings,
// overrides, isolates and marks.
bool isLayoutCharacter(std::uint32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// The invisible format characters (Unicode category Cf) besides the
// bidirectional controls above: zero-width spaces and joiners, the soft
// hyphen, the byte order mark, invisible operators, tags and the like. They
// take no room, so a name holding one reads as the name without it; the
// name rule of the sync refuses names with them.
bool isFormatCharacter(std::uint32_t c) {
    static const std::uint32_t RANGES[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    if (c < 0xAD)
        return false;
    for (const auto& range : RANGES)
        if (c >= range[0] && c <= range[1])
            return true;
    return false;
}

// Whether escapeControls writes the character c (well-formed) as \uHHHH.
bool isEscapedAsCodePoint(std::uint32_t c, FormatCharacters format) {
    return isLayoutCharacter(c) || (format == FormatCharacters::Escaped && isFormatCharacter(c));
}

// Whether escapeControls writes the character c (well-formed) as an escape
// other than the backslash's.
bool isEscapedCharacter(std::uint32_t c) {
    return c < 0x20 || c == 0x7F || isEscapedAsCodePoint(c, FormatCharacters::Escaped);
}

} // namespace

bool holdsControls(const std::string& text) {
    std::size_t at = 0;
    const std::size_t size = text.size();
    while (at < size) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F)
                return true;
            ++at;
            continue;
        }
        std::uint32_t c = 0;
        const std::size_t length = utf8SequenceAt(text, at, c);
        if (length == 0 || isEscapedCharacter(c))
            return true;
        at += length;
    }
    return false;
}

std::string escapeControls(const std::string& text, FormatCharacters format) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        std::uint32_t c = 0;
        const std::size_t length = utf8SequenceAt(text, at, c);
        if (length == 0) {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
            ++at;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        } else if (isEscapedAsCodePoint(c, format)) {
            // \uHHHH, or \UHHHHHHHH for a character past U+FFFF: always
            // as many digits, so none of the text that follows reads as one.
            const bool wide = c > 0xFFFF;
            out += wide ? "\\U" : "\\u";
            for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4)
                out += HEX[(c >> shift) & 0xF];
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

} // namespace Util
} // namespace Orvane
