// The status line's cut and the tray's status label.
#include "StatusTexts.h"
#include "UtilText.h"

#include <gtest/gtest.h>

namespace {

// The columns are strings, not character pointers, because several rows are put together from
// pieces at run time.
struct CutCase {
    std::string name;
    std::string status;
    std::string shown;
};

// The limit counts bytes, not characters. When it falls inside a character, the cut moves back to
// where that character starts: 79 letters and a three-byte sign keep only the 79. The dots come on
// top of the limit.
TEST(StatusTexts, StatusLineKeepsEightyBytesWithoutSplittingACharacter) {
    const std::string a80(80, 'a');
    const std::string a79(79, 'a');
    const std::string a78(78, 'a');
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    const CutCase cases[] = {
        {"empty", "", ""},
        {"short", "Idle", "Idle"},
        {"exactly 80 bytes", a80, a80},
        {"81 bytes", a80 + "b", a80 + "..."},
        {"a character ending at byte 80", std::string(77, 'a') + euro + "tail", std::string(77, 'a') + euro + "..."},
        // Bytes 79 to 81 are one character: it goes whole.
        {"a three-byte character across byte 80", a78 + euro + "tail", a78 + "..."},
        {"a three-byte character starting at byte 80", a79 + euro + "x", a79 + "..."},
        {"a three-byte character starting at byte 81", a80 + euro, a80 + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = cutStatusText(c.status);
        EXPECT_EQ(c.shown, shown);
        // Never more than 80 bytes of the status before the dots.
        const std::size_t kept = shown.size() >= 3 && shown != c.status ? shown.size() - 3 : shown.size();
        EXPECT_LE(kept, STATUS_LINE_MAX_BYTES);
    }
}

TEST(StatusTexts, TrayStatusLabel) {
    // With false as the first argument, the size and the file count are ignored.
    EXPECT_EQ("Nothing to Report", trayStatusText(false, 5000, 3));
    EXPECT_EQ("Nothing to Report", trayStatusText(false, 0, 0));
    // 3.5 times 1024 cubed, beyond a 32-bit int, hence the LL.
    const std::int64_t bytes = 3LL * 1024 * 1024 * 1024 + 512LL * 1024 * 1024;
    EXPECT_EQ("Total: " + Orvane::Util::readableFileSize(bytes, 2) + ", 12345 files", trayStatusText(true, bytes, 12345));
    EXPECT_EQ("Total: 3.50 GB, 12345 files", trayStatusText(true, bytes, 12345));
    EXPECT_EQ("Total: 0 B, 0 files", trayStatusText(true, 0, 0));
}

} // namespace
