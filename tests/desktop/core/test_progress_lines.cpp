// The texts of the main window's progress lines and Recent Log: the short
// form of a label, the lines of updates, pulses and transfers, and when
// the pane is emptied.
#include "ProgressLines.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

// The limit counts bytes, not characters, and "..." comes on top of it, so a cut label can be 35
// bytes long. A UTF-8 character that would be split at byte 32 is left out whole, which keeps the
// result valid text: 31 bytes of "a" followed by a two-byte character keep only the 31.
TEST(ProgressLines, NiceTextCutsAt32BytesAndDropsThePrefix) {
    const std::string text32 = "abcdefghijklmnopqrstuvwxyz012345";
    // The expected values below hold only if this text is exactly at the limit, so the test stops
    // here if someone edits it to another length.
    ASSERT_EQ(32u, text32.size());
    // "ü" is two bytes: placed at bytes 31 and 32 it straddles the cut.
    const std::string across = std::string(31, 'a') + "\xC3\xBC" + "tail";
    // "✓" is three bytes at 30..32: the cut keeps 30 bytes.
    const std::string across3 = std::string(30, 'b') + "\xE2\x9C\x93" + "x";
    struct Case {
        const char* name;
        std::string text;
        bool dropPrefix;
        std::string expected;
    };
    // Dropping the prefix removes the text up to the first colon and then the remaining colons,
    // joining the pieces: "Job: Photos: 2024" gives " Photos 2024". It runs before the cut, so
    // "Job:" plus 34 bytes is cut to 32 of those 34.
    const Case cases[] = {
        {"32 bytes shown whole", text32, false, text32},
        {"33 bytes cut", text32 + "6", false, text32 + "..."},
        {"40 bytes cut", text32 + "67890abc", false, text32 + "..."},
        {"prefix dropped, leading blank kept", "Offline Job: Backup Documents", true, " Backup Documents"},
        {"no colon leaves nothing", "Backup Documents", true, ""},
        {"two colons both go", "Job: Photos: 2024", true, " Photos 2024"},
        {"empty pieces kept as nothing", "a::b", true, "b"},
        {"without dropping, colons stay", "Job: Photos", false, "Job: Photos"},
        {"prefix dropped before the cut", "Job:" + text32 + "zz", true, text32 + "..."},
        {"two-byte character across byte 32 stays whole", across, false, std::string(31, 'a') + "..."},
        {"three-byte character across byte 32 stays whole", across3, false, std::string(30, 'b') + "..."},
        {"character ending at byte 32 kept", std::string(30, 'c') + "\xC3\xBC" + "more", false,
         std::string(30, 'c') + "\xC3\xBC..."},
        {"empty", "", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, getNiceText(c.text, c.dropPrefix)) << c.name;
}

// An empty stored label leaves out the " : " as well, so a late update after a stop still gives a
// readable line. The value is not limited to the range: 30 of 20 is shown as it came.
TEST(ProgressLines, UpdateAndPulseLinesFollowTheStoredStart) {
    struct Case {
        const char* name;
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"update after a start", progressUpdateLine("start", 7, 20), "start : 7 / 20"},
        {"update after a stop", progressUpdateLine("", 7, 0), "7 / 0"},
        {"value above the range", progressUpdateLine("scan", 30, 20), "scan : 30 / 20"},
        {"pulse after a start", progressPulseLine("Scanning", "Docs/a.txt"), "Scanning : Docs/a.txt"},
        {"pulse after a stop", progressPulseLine("", "Docs/a.txt"), "Docs/a.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.line) << c.name;
    // The label of a long update line is its short form.
    EXPECT_EQ("Checking Server for changes in t...",
              getNiceText(progressUpdateLine("Checking Server for changes in the team folders", 7, 20), false));
}

// For a start, only direction 1 is an upload; 0 and 2 both read as downloads.
TEST(ProgressLines, TransferLinesByDirectionAndResult) {
    EXPECT_EQ("Uploading : a b.txt", transitStartLine("a b.txt", 1));
    EXPECT_EQ("Downloading : a b.txt", transitStartLine("a b.txt", 0));
    EXPECT_EQ("Downloading : a b.txt", transitStartLine("a b.txt", 2));
    struct Case {
        int result;
        bool written;
        std::string line;
    };
    // Results 0 to 2 produce a line and return true; others, negative ones included, return false.
    // The "%" in the file name must come out unchanged, so the name may not be used as a format
    // string.
    const Case cases[] = {
        {0, true, "Completed : 100%.txt"},
        {1, true, "Uploading failed for : 100%.txt"},
        {2, true, "Downloading failed for : 100%.txt"},
        {3, false, "untouched"},
        {4, false, "untouched"},
        {-1, false, "untouched"},
    };
    for (const auto& c : cases) {
        // A fresh marker for each case shows whether the call left the caller's line alone.
        std::string line = "untouched";
        EXPECT_EQ(c.written, transitStopLine("100%.txt", c.result, line)) << c.result;
        EXPECT_EQ(c.line, line) << c.result;
    }
}

// The limit itself is still allowed: 24000 keeps the log and 24001 clears it.
TEST(ProgressLines, TheLogIsClearedOnlyAbove24000Characters) {
    EXPECT_FALSE(recentLogNeedsClearing(0));
    EXPECT_FALSE(recentLogNeedsClearing(24000));
    EXPECT_TRUE(recentLogNeedsClearing(24001));
    EXPECT_EQ("Clearing log as log size exceeded max...", RECENT_LOG_CLEARING_LINE);
}

} // namespace
