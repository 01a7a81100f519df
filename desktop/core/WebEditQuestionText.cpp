#include "WebEditQuestionText.h"

#include "UtilEscape.h"

#include <utf8proc.h>

#include <cstddef>
#include <cstdint>

namespace {

// One unit of the shown text that a line never splits: a character with
// its combining marks, an escape, or a white-space mark. breakAfter: a
// line may end after it by choice.
struct WebEditTextAtom {
    std::string text;
    bool breakAfter = false;
    bool joinable = false; // an ordinary character, which the next may join
    std::int32_t last = 0; // its last code point (joinable atoms)
};

// One character of the raw text (or one byte that is not well-formed UTF-8,
// with code point -1).
struct WebEditTextUnit {
    std::string bytes;
    std::int32_t codePoint = -1;
};

bool webEditIsWhiteSpace(std::int32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Characters that take no room: inside a run of white space they would
// split it into single spaces that pass unmarked.
bool webEditIsZeroWidth(std::int32_t c) {
    return (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

std::vector<WebEditTextUnit> webEditUnits(const std::string& text) {
    std::vector<WebEditTextUnit> units;
    std::size_t at = 0;
    while (at < text.size()) {
        WebEditTextUnit unit;
        const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
        const utf8proc_ssize_t length =
            utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &unit.codePoint);
        const std::size_t taken = length > 0 ? static_cast<std::size_t>(length) : 1;
        if (length <= 0)
            unit.codePoint = -1;
        unit.bytes = text.substr(at, taken);
        units.push_back(std::move(unit));
        at += taken;
    }
    return units;
}

std::vector<WebEditTextAtom> webEditAtoms(const std::string& text) {
    const std::vector<WebEditTextUnit> units = webEditUnits(text);
    // Which units belong to a run of two or more white-space characters.
    std::vector<bool> marked(units.size(), false);
    for (std::size_t i = 0; i < units.size();) {
        std::size_t end = i;
        int spaces = 0;
        while (end < units.size() &&
               (webEditIsWhiteSpace(units[end].codePoint) || webEditIsZeroWidth(units[end].codePoint))) {
            spaces += webEditIsWhiteSpace(units[end].codePoint) ? 1 : 0;
            ++end;
        }
        if (spaces >= 2)
            for (std::size_t k = i; k < end; ++k)
                marked[k] = true;
        i = end > i ? end : i + 1;
    }

    std::vector<WebEditTextAtom> atoms;
    utf8proc_int32_t graphemeState = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const WebEditTextUnit& unit = units[i];
        if (marked[i]) {
            atoms.push_back({WEB_EDIT_SPACE_MARK, true, false, 0});
            continue;
        }
        // The project's escaping rule, one character at a time: what it
        // changes is an escape, shown whole. Format characters stay: a
        // joined emoji or a flag is shown as one, and zero-width characters
        // among spaces are marked above.
        const std::string shown = Orvane::Util::escapeControls(unit.bytes, Orvane::Util::FormatCharacters::Kept);
        if (shown != unit.bytes || unit.codePoint < 0) {
            atoms.push_back({shown, false, false, 0});
            continue;
        }
        const std::int32_t c = unit.codePoint;
        if (c == '.' && !atoms.empty())
            atoms.back().breakAfter = true;
        if (!atoms.empty() && atoms.back().joinable) {
            // A combining mark, a joined emoji ... stays with its character.
            if (!utf8proc_grapheme_break_stateful(atoms.back().last, c, &graphemeState)) {
                atoms.back().text += unit.bytes;
                atoms.back().last = c;
                continue;
            }
        } else {
            graphemeState = 0;
        }
        atoms.push_back({unit.bytes, c == ' ' || c == '/', true, c});
    }
    return atoms;
}

} // namespace

std::string webEditShownText(const std::string& text) {
    std::string shown;
    for (const WebEditTextAtom& atom : webEditAtoms(text))
        shown += atom.text;
    return shown;
}

std::vector<std::string> webEditShownLines(const std::string& text, int width,
                                           const std::function<int(const std::string&)>& measure) {
    const std::vector<WebEditTextAtom> atoms = webEditAtoms(text);
    std::vector<std::string> lines;
    std::string line;
    std::size_t begin = 0;    // the first atom on the line
    std::size_t lastSoft = 0; // after it a line may end by choice; 0: none on the line
    std::size_t i = 0;
    while (i < atoms.size()) {
        std::string candidate = line + atoms[i].text;
        if (i == begin || measure(candidate) <= width) {
            line = std::move(candidate);
            if (atoms[i].breakAfter)
                lastSoft = i + 1;
            ++i;
            continue;
        }
        // Full: end the line at its last chosen place, else before this atom,
        // and try the atom again on the next line. A stretch that would not
        // fit on the next line either is broken where this line is full.
        std::size_t end = i;
        std::string ended = line;
        if (lastSoft > begin) {
            std::string head;
            for (std::size_t k = begin; k < lastSoft; ++k)
                head += atoms[k].text;
            // The stretch from the chosen place to the next one.
            std::string stretch = line.substr(head.size());
            for (std::size_t k = i; k < atoms.size(); ++k) {
                stretch += atoms[k].text;
                if (atoms[k].breakAfter)
                    break;
            }
            if (measure(stretch) <= width) {
                end = lastSoft;
                ended = head;
            }
        }
        lines.push_back(ended);
        line.erase(0, ended.size());
        begin = end;
        lastSoft = 0;
    }
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}
