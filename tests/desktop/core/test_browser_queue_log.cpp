// Rows of the browser's transfer queue and the cut of its log lines.
#include "BrowserLogLine.h"
#include "BrowserQueue.h"

#include <gtest/gtest.h>

#include <cstdarg>

using namespace Orvane::Sync;

namespace {

using Keys = std::vector<std::string>;

// The first number of a CBQueueData picks the action: 0 appends, 1 removes, 2 sets the status, and
// 3 stands for a value with no action. Appending ignores existing keys, so one key may have
// several rows; removing and setting the status then act on the one with the lowest index.
TEST(BrowserQueue, UpdatesActOnTheUpperRowOfTheirKey) {
    const Keys rows = {"/alice/a.txt", "/alice/b.txt", "/alice/a.txt"};
    struct Case {
        const char* name;
        Keys keys;
        CBQueueData data;
        QueueRowChange::Kind kind;
        // Index in the list as it was before the change. An append names the index just past the
        // end, so 3 for three rows and 0 for an empty list; NONE goes with -1, which must not be
        // used as an index.
        long row;
    };
    const Case cases[] = {
        {"append goes last", rows, {0, "c.txt", "/alice/c.txt", "Queued"}, QueueRowChange::APPEND, 3},
        {"append to an empty list", {}, {0, "c.txt", "/alice/c.txt", "Queued"}, QueueRowChange::APPEND, 0},
        {"append of a key already there", rows, {0, "a.txt", "/alice/a.txt", "Queued"}, QueueRowChange::APPEND, 3},
        {"remove the upper of two", rows, {1, "", "/alice/a.txt", ""}, QueueRowChange::REMOVE, 0},
        {"status of the upper of two", rows, {2, "", "/alice/a.txt", "Done"}, QueueRowChange::SET_STATUS, 0},
        {"status of a single row", rows, {2, "", "/alice/b.txt", "Failed"}, QueueRowChange::SET_STATUS, 1},
        {"key compared exactly", rows, {1, "", "/alice/A.txt", ""}, QueueRowChange::NONE, -1},
        {"key without a row", {}, {2, "", "/alice/a.txt", "Done"}, QueueRowChange::NONE, -1},
        {"unknown op", rows, {3, "", "/alice/a.txt", "Done"}, QueueRowChange::NONE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The plan changes nothing itself: it reads the keys from top to bottom of the pane and
        // returns what to do, and the caller applies it to its own rows.
        const QueueRowChange change = planQueueChange(c.keys, c.data);
        EXPECT_EQ(c.kind, change.kind);
        EXPECT_EQ(c.row, change.row);
    }
}

// Turns a variadic call into the va_list that browserLogText takes. Arguments must match the
// format as in printf, so a std::string has to be passed through c_str(). The text is taken before
// va_end, after which the list may no longer be read.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = browserLogText(fmt, args);
    va_end(args);
    return text;
}

TEST(BrowserLogLine, TextIsCutAt1023BytesAndNeverInsideACharacter) {
    // Two bytes in UTF-8, so the limit can fall between them: after 1022 letters the character
    // would fill bytes 1023 and 1024 and is dropped whole, after 1021 letters it ends exactly at
    // 1023 and stays.
    const std::string e = "\xC3\xA9"; // é
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"1023 bytes whole", std::string(1023, 'a'), std::string(1023, 'a')},
        {"1024 bytes lose the last", std::string(1023, 'a') + "b", std::string(1023, 'a')},
        {"far beyond", std::string(5000, 'a'), std::string(1023, 'a')},
        {"a cut inside a character drops it", std::string(1022, 'a') + e + "tail", std::string(1022, 'a')},
        {"a character ending at the cut stays", std::string(1021, 'a') + e + "tail", std::string(1021, 'a') + e},
        {"a character after the cut", std::string(1023, 'a') + e, std::string(1023, 'a')},
        {"a four-byte character across the cut", std::string(1021, 'a') + "\xF0\x9F\x98\x80", std::string(1021, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown, format("%s", c.text.c_str()));
        // For text without control characters the formatted line and the bare cut must agree, so
        // both ways into the log keep the same limit.
        EXPECT_EQ(c.shown, cutBrowserLogText(c.text));
    }
}

// A server's name with a line break or a character that reorders text
// makes no second line and no reversed text: the line shows it escaped.
// A line without such characters is shown as it is, backslashes and all.
TEST(BrowserLogLine, ALineHoldingControlsIsShownEscaped) {
    struct Case {
        const char* what;
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"line break", "we-nl\nFAKELINE 00:00:00 we.txt", "Download we-nl\\nFAKELINE 00:00:00 we.txt"},
        {"right-to-left override", "we-rlo\xE2\x80\xAEtxt.exe", "Download we-rlo\\u202Etxt.exe"},
        {"carriage return", "a\rb", "Download a\\rb"},
        {"plain", "a b.txt", "Download a b.txt"},
        {"backslash alone", "a\\b.txt", "Download a\\b.txt"},
        {"accented", "caf\xC3\xA9.txt", "Download caf\xC3\xA9.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.shown, format("Download %s", c.name.c_str()));
    }
    // Escaped, a long line is still cut to the limit, never inside a character.
    const std::string longName = std::string(1020, 'a') + "\n\xC3\xA9";
    // Unescaped, the name is 1020 + 1 + 2 = 1023 bytes and would fit. Escaping turns the line
    // break into two bytes, which makes 1024, so the cut has to come after the escaping. The
    // accented character would then end one byte too far and goes as a whole, leaving 1022 bytes.
    const std::string shown = format("%s", longName.c_str());
    EXPECT_EQ(std::string(1020, 'a') + "\\n", shown);
}

// A refused delete names the server's reason; a reason with a line break
// or a character that reorders text makes no second line: the line shows
// it escaped, as a whole.
TEST(BrowserLogLine, AFailedDeleteShowsItsReasonEscaped) {
    struct Case {
        const char* what;
        std::string name;
        std::string reason;
        std::string shown;
    };
    const Case cases[] = {
        {"the server's reason", "a.txt", "Access denied: a.txt", "Delete Item a.txt Failed: Access denied: a.txt"},
        {"no reason", "a.txt", "", "Delete Item a.txt Failed"},
        {"blanks only", "a.txt", " \t ", "Delete Item a.txt Failed"},
        {"blanks around", "a.txt", "  Locked by bob \r\n", "Delete Item a.txt Failed: Locked by bob"},
        {"a line break inside", "a.txt", "Denied\nFAKELINE 00:00:00 Delete Item b.txt OK",
         "Delete Item a.txt Failed: Denied\\nFAKELINE 00:00:00 Delete Item b.txt OK"},
        {"right-to-left override", "a.txt", "no\xE2\x80\xAEtxt.exe", "Delete Item a.txt Failed: no\\u202Etxt.exe"},
        {"percent signs", "100%s.txt", "quota 100%n full", "Delete Item 100%s.txt Failed: quota 100%n full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The finished text goes in as an argument of "%s" and not as the format, since a name
        // like "100%s.txt" would otherwise make the formatter read arguments that were not passed.
        // Blanks around the reason, its closing line break included, are trimmed before escaping;
        // a reason of blanks alone counts as none and drops the colon too.
        EXPECT_EQ(c.shown, format("%s", deleteFailedText(c.name, c.reason).c_str()));
    }
}

// Only the format string is scanned for conversions. A "%s" or "%n" that arrives inside an
// argument, here as part of a folder name, comes out as plain text.
TEST(BrowserLogLine, ArgumentsAreNotReadAsFormats) {
    EXPECT_EQ("Getting listing for /alice/100%s %n", format("Getting listing for %s", "/alice/100%s %n"));
    EXPECT_EQ("Completed listing with 7 items", format("Completed listing with %d items", 7));
}

} // namespace
