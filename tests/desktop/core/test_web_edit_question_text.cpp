// The web-edit question's texts: white-space runs shown as marks, controls
// escaped by the project's rule, and the lines a long text is laid out in,
// measured here in characters (combining marks take no room).
#include "UtilEscape.h"
#include "WebEditQuestionText.h"

#include <gtest/gtest.h>

namespace {

std::string repeatWebEditText(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string WEB_EDIT_DOT = WEB_EDIT_SPACE_MARK;

TEST(WebEditQuestionText, RunsOfWhiteSpaceShowAsMarksAndControlsAsEscapes) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::string nbsp = "\xC2\xA0";
    const std::string zwsp = "\xE2\x80\x8B";
    const std::string ideographic = "\xE3\x80\x80";
    const Case cases[] = {
        {"plain", "plan.odt", "plan.odt"},
        {"empty", "", ""},
        {"one space stays", "My Report.pdf", "My Report.pdf"},
        {"two spaces", "a  b", "a" + WEB_EDIT_DOT + WEB_EDIT_DOT + "b"},
        {"300 spaces before the extension", "invoice.pdf" + std::string(300, ' ') + ".exe",
         "invoice.pdf" + repeatWebEditText(WEB_EDIT_DOT, 300) + ".exe"},
        {"spaces at both ends", "  a  ", WEB_EDIT_DOT + WEB_EDIT_DOT + "a" + WEB_EDIT_DOT + WEB_EDIT_DOT},
        {"no-break spaces", "a" + nbsp + nbsp + "b", "a" + WEB_EDIT_DOT + WEB_EDIT_DOT + "b"},
        {"a space and a no-break space", "a " + nbsp + "b", "a" + WEB_EDIT_DOT + WEB_EDIT_DOT + "b"},
        {"zero-width characters between single spaces", "a " + zwsp + " " + zwsp + " b",
         "a" + repeatWebEditText(WEB_EDIT_DOT, 5) + "b"},
        {"one ideographic space stays", "a" + ideographic + "b", "a" + ideographic + "b"},
        {"one zero-width space stays", "a" + zwsp + "b", "a" + zwsp + "b"},
        {"line break", "a\nServer: x", "a\\nServer: x"},
        {"tabs are escapes, not marks", "a\t\tb", "a\\t\\tb"},
        {"a space run around a tab", "a  \t  b", "a" + WEB_EDIT_DOT + WEB_EDIT_DOT + "\\t" + WEB_EDIT_DOT + WEB_EDIT_DOT + "b"},
        {"right-to-left override", "\xE2\x80\xAEgnp.exe", "\\u202Egnp.exe"},
        {"backslash", "a\\b", "a\\\\b"},
        {"overlong form", "a\xC0\xAF", "a\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80z", "\\xED\\xA0\\x80z"},
        {"cut character", "a\xE2\x82", "a\\xE2\\x82"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"accented", "caf\xC3\xA9 e\xCC\x81", "caf\xC3\xA9 e\xCC\x81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown, webEditShownText(c.text));
        // Without runs of white space it is the project's escaping rule.
        if (c.shown.find(WEB_EDIT_DOT) == std::string::npos) {
            EXPECT_EQ(Orvane::Util::escapeControls(c.text, Orvane::Util::FormatCharacters::Kept),
                      webEditShownText(c.text));
        }
    }
}

// Characters of a text, combining marks (U+0300 to U+036F) not counted.
int webEditCharacters(const std::string& text) {
    int n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) == 0x80)
            continue;
        if (b == 0xCC || (b == 0xCD && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0xAF))
            continue;
        ++n;
    }
    return n;
}

TEST(WebEditQuestionText, LinesBreakAtSlashesDotsAndSpacesElseBetweenCharacters) {
    struct Case {
        const char* name;
        std::string text;
        int width;
        std::vector<std::string> lines;
    };
    const std::string eAcute = "e\xCC\x81";
    const Case cases[] = {
        {"empty", "", 10, {""}},
        {"fits", "/alice/docs/plan.odt", 40, {"/alice/docs/plan.odt"}},
        {"after a slash, before a dot", "/carol/invoice.pdf", 10, {"/carol/", "invoice", ".pdf"}},
        {"after a space", "my big report.odt", 9, {"my big ", "report", ".odt"}},
        {"a run without a place breaks between characters", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        // The run would not fit on a line of its own either: the first line
        // is filled, not ended after the slash.
        {"a long run after a slash", "/carol/abcdefghijklmnop", 10, {"/carol/abc", "defghijklm", "nop"}},
        {"an escape stays whole", "ab\ncd", 3, {"ab", "\\nc", "d"}},
        {"a character with its combining mark stays whole", repeatWebEditText(eAcute, 5), 2,
         {eAcute + eAcute, eAcute + eAcute, eAcute}},
        {"narrower than one character", "abc", 0, {"a", "b", "c"}},
        {"marks of a space run break anywhere", "a.pdf" + std::string(8, ' ') + ".exe", 6,
         {"a.pdf" + WEB_EDIT_DOT, repeatWebEditText(WEB_EDIT_DOT, 6), WEB_EDIT_DOT + ".exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lines, webEditShownLines(c.text, c.width, webEditCharacters));
    }
}

// Joined emoji, emoji with a skin tone, keycaps and flags are each one
// character to the eye: a line never ends inside one, however narrow the
// lines, and two flags side by side are two characters, not one. Measured
// here in code points, so each of them is wider than a line of one.
TEST(WebEditQuestionText, LinesNeverBreakInsideAJoinedEmojiOrAFlag) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string rainbowFlag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88";
    const std::string germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    const std::string france = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    const std::string thumbsUpMedium = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string keycapOne = "1\xEF\xB8\x8F\xE2\x83\xA3";
    auto codePoints = [](const std::string& text) {
        int n = 0;
        for (char c : text)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        return n;
    };
    struct Case {
        const char* name;
        std::string text;
        int width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a family joined by zero-width joiners", "a" + family + "b", 1, {"a", family, "b"}},
        {"a joined emoji after a slash", "/x/" + family + ".txt", 3, {"/x/", family, ".tx", "t"}},
        {"a flag joined to a rainbow", rainbowFlag + rainbowFlag, 2, {rainbowFlag, rainbowFlag}},
        {"two flags side by side", "a" + germany + france + "b", 1, {"a", germany, france, "b"}},
        {"three flags in a wide line", germany + france + germany, 4, {germany + france, germany}},
        {"an odd regional indicator after a flag", germany + "\xF0\x9F\x87\xAB" + "z", 2,
         {germany, "\xF0\x9F\x87\xAB" "z"}},
        {"a skin tone", "ab" + thumbsUpMedium + "c", 1, {"a", "b", thumbsUpMedium, "c"}},
        {"a keycap", keycapOne + keycapOne, 3, {keycapOne, keycapOne}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lines, webEditShownLines(c.text, c.width, codePoints));
    }
}

// The long names a page may send: every line within the width, the lines
// together the whole shown text, and the extension whole on the last line.
TEST(WebEditQuestionText, LongNamesAreLaidOutWholeWithTheExtensionOnTheLastLine) {
    std::string letters;
    for (int i = 0; i < 3000; ++i)
        letters += static_cast<char>('a' + i % 26);
    const std::string names[] = {
        "/carol/invoice.pdf" + std::string(300, ' ') + ".exe",
        "/carol/" + letters + ".exe",
        "/carol/" + letters,
        "/carol/" + std::string(3000, ' ') + ".exe",
    };
    for (const std::string& name : names) {
        for (int width : {7, 60, 100}) {
            SCOPED_TRACE(std::to_string(name.size()) + " bytes in " + std::to_string(width));
            const std::vector<std::string> lines = webEditShownLines(name, width, webEditCharacters);
            std::string joined;
            for (const std::string& line : lines) {
                EXPECT_LE(webEditCharacters(line), width) << line;
                EXPECT_FALSE(line.empty());
                joined += line;
            }
            EXPECT_EQ(webEditShownText(name), joined);
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) {
                EXPECT_EQ(".exe", lines.back().substr(lines.back().size() - 4));
            }
            // Lines are filled: only the last is shorter than the width less
            // the longest stretch the layout keeps together here (".exe").
            for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                EXPECT_GE(webEditCharacters(lines[i]), width - 4) << i;
        }
    }
}

} // namespace
