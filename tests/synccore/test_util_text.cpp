/*
 * Pins the exact results of the text helpers: readable sizes and ages, version order, the command
 * reply XML, HTML and SQL cleaning, character classes, digests, local times and the escaping of
 * control characters. Many tests walk a local table of inputs and expected results and stream the
 * input into the failure message, so a failing row names itself. The reply tests feed what
 * getXMLResult builds into parseXMLResult, which holds writer and parser to the same format. Local
 * times depend on the time zone of the process, so each of those checks runs in a block that sets
 * its own zone first.
 */
#include "common/ScopedTimeZone.h"
#include "Util.h"
#include "UtilEscape.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

using namespace Orvane::Util;


// The unit is chosen from the byte count before rounding, so a value just under a boundary keeps
// the smaller unit: 1048575 bytes are 1023.999 KB and show as 1024 KB, not 1.00 MB. Within KB the
// value is rounded, not cut: 1536 / 1024 = 1.5 shows as 2. Negative counts read as 0 B.
TEST(UtilText, ReadableFileSize) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {-5, "0 B"},
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1610612736, "1.50 GB"},
        {5LL * 1073741824LL, "5.00 GB"},
    };
    // The second argument is the number of decimals; it shows from MB upwards.
    for (const auto& c : cases)
        EXPECT_EQ(c.text, readableFileSize(c.bytes, 2)) << c.bytes;
    EXPECT_EQ("1.5 MB", readableFileSize(1572864, 1));
    EXPECT_EQ("2 KB", readableFileSize(1536, 5)) << "KB never has decimals";
}

// An age is cut down to its largest whole unit, not rounded: 90 seconds are 1 minute and 49 hours
// are 2 days. Anything under 60 seconds, a negative span included, gets the same text. The
// trailing newline is part of the result, so callers that compare or join these texts must reckon
// with it.
TEST(UtilText, ReadableTimeSpan) {
    const struct {
        // Microseconds, the unit of the Poco constants: 90 * SECONDS is 90000000.
        Poco::Timespan::TimeDiff micro;
        const char* text;
    } cases[] = {
        {-5 * Poco::Timespan::SECONDS, "few seconds ago\n"},
        {0, "few seconds ago\n"},
        {59 * Poco::Timespan::SECONDS, "few seconds ago\n"},
        {60 * Poco::Timespan::SECONDS, "1 minute ago\n"},
        {90 * Poco::Timespan::SECONDS, "1 minute ago\n"},
        {59 * Poco::Timespan::MINUTES, "59 minutes ago\n"},
        {Poco::Timespan::HOURS, "1 hour ago\n"},
        {23 * Poco::Timespan::HOURS, "23 hours ago\n"},
        {Poco::Timespan::DAYS, "1 day ago\n"},
        {49 * Poco::Timespan::HOURS, "2 days ago\n"},
    };
    for (const auto& c : cases) {
        Poco::Timespan span(c.micro);
        EXPECT_EQ(c.text, readableTimeSpan(span)) << c.micro;
    }
}

TEST(UtilText, CompareVersions) {
    const struct {
        const char* a;
        const char* b;
        bool older;
        bool newer;
    } cases[] = {
        {"1.2.3.4", "1.2.10.0", true, false},
        {"1.2.10.0", "1.2.3.4", false, true},
        {"1.2.3", "1.2.3.4", false, false},
        {"1.2.3.4", "1.2.3", false, false},
        {"1.2.3.4", "1.2.3.4", false, false},
        {"1.2.3.4", "1.2.3.04", false, false},  // equal parts, different text
        {"", "1.2.3.4", false, false},
        {"1.2.3.4", "", false, false},
        {" 2 .0.0.0", "1.9.9.9", false, true},  // parts are trimmed
        {"1.x.0.0", "1.1.0.0", true, false},    // no digits read as 0
        {"1.2.3.4.5", "1.2.3.5", false, false},
        {"1..3.4", "1.0.3.5", true, false},     // an empty part counts and reads 0
    };
    for (const auto& c : cases) {
        // The last argument picks the question: true asks whether the first version is older,
        // false whether it is newer. Asking both for each row shows that the flag is not ignored.
        EXPECT_EQ(c.older, compareVersions(c.a, c.b, true)) << c.a << " vs " << c.b;
        EXPECT_EQ(c.newer, compareVersions(c.a, c.b, false)) << c.a << " vs " << c.b;
    }
}

TEST(UtilText, XMLResultEscapesAndParsesBack) {
    const struct {
        const char* type;
        bool result;
        const char* message;
        const char* reply;
    } cases[] = {
        {"lock", true, "a<b",
         "<commands><command><type>lock</type><result>1</result><message>a&lt;b</message>"
         "</command></commands>"},
        {"share", false, "Tom & \"Jerry\" > 'x'",
         "<commands><command><type>share</type><result>0</result>"
         "<message>Tom &amp; &quot;Jerry&quot; &gt; &apos;x&apos;</message></command></commands>"},
        {"a&b", true, "line\none",
         "<commands><command><type>a&amp;b</type><result>1</result><message>line&#x0A;one</message>"
         "</command></commands>"},
        {"status", true, "",
         "<commands><command><type>status</type><result>1</result><message></message>"
         "</command></commands>"},
    };
    for (const auto& c : cases) {
        const std::string reply = getXMLResult(c.type, c.result, c.message);
        // The exact text is checked before the round trip, since a writer and a parser that were
        // wrong in the same way would still agree with each other.
        EXPECT_EQ(c.reply, reply);
        std::string type = "old";
        // Starts as the opposite of the expected value, so a parse that never sets it fails the
        // check below.
        bool result = !c.result;
        std::string message = "old";
        ASSERT_TRUE(parseXMLResult(reply, type, result, message)) << reply;
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.result, result);
        // An empty message element leaves the out argument alone.
        EXPECT_EQ(*c.message ? std::string(c.message) : std::string("old"), message);
    }
    // The integer form writes the number itself, where the bool form writes 1 or 0.
    EXPECT_EQ("<commands><command><type>t</type><result>-7</result><message>m</message>"
              "</command></commands>",
              getXMLResult("t", static_cast<std::int32_t>(-7), "m"));
    // Text that looks like a character reference comes back exactly as passed.
    std::string type, message;
    bool result = true;
    // 0x41 is the letter A: if the first ampersand were written bare, the parser would decode the
    // reference and return A instead of the text passed in.
    ASSERT_TRUE(parseXMLResult(getXMLResult("t", false, "&#x41;&"), type, result, message));
    EXPECT_EQ("&#x41;&", message);
    EXPECT_FALSE(result);
}

TEST(UtilText, ParseXMLResultRejectsOtherTexts) {
    std::string type = "t";
    bool result = true;
    std::string message = "m";
    // A missing message element is no failure: the parse succeeds and the caller's message stays.
    EXPECT_TRUE(parseXMLResult(
        "<commands><command><type>x</type><result>2</result></command></commands>", type, result,
        message));
    EXPECT_EQ("x", type);
    EXPECT_FALSE(result) << "only 1 is true";
    EXPECT_EQ("m", message);

    for (const char* bad : {"", "not xml <", "<reply><command/></reply>", "<commands/>",
                            "<commands><other/></commands>"}) {
        // Fresh values for each text, so a change made by one bad text can't hide behind another.
        // A failed parse must leave all three untouched, which lets callers preset defaults.
        std::string t = "t", m = "m";
        bool r = true;
        EXPECT_FALSE(parseXMLResult(bad, t, r, m)) << bad;
        EXPECT_EQ("t", t);
        EXPECT_TRUE(r);
        EXPECT_EQ("m", m);
    }
}

// Brackets written as entities, as percent codes or as numeric references, even without their
// semicolon, count as brackets when tags are stripped, so an encoded tag goes the same way as a
// plain one. The text between tags stays.
TEST(UtilText, SanitizeAndClean) {
    const struct {
        const char* in;
        // When set, leftover brackets, parentheses and quotes come out as entities, while a lone
        // ampersand stays as it is.
        bool escape;
        const char* out;
    } sanitize[] = {
        {"&lt;script&gt;alert(1)&lt;/script&gt;", true, "alert&#40;1&#41;"},
        {"<b>bold</b> text", false, "bold text"},
        {"%3Ci%3Eit%3c/I%3e", false, "it"},
        {"&#x3C;u&#062;x&#60/u&gt", false, "x"},
        {"a < b", false, "a < b"},  // no closing bracket: stays
        {"a < b", true, "a &lt; b"},
        {"say \"hi\" & 'bye'", true, "say &#34;hi&#34; & &#39;bye&#39;"},
        {"<a\nhref=x>link</a>", false, "link"},
    };
    for (const auto& c : sanitize)
        EXPECT_EQ(c.out, sanitizeString(c.in, c.escape)) << c.in;

    // Accepted spellings of the break, upper case and square brackets included, come out as one
    // lower-case form; other tags are dropped and their text kept. The self-closing form is not
    // among those accepted.
    EXPECT_EQ("one<br>two<br>three four", allowBROnly("one<BR>two<br>three <i>four</i>"));
    EXPECT_EQ("a<br>b", allowBROnly("a[BR]b"));
    EXPECT_EQ("ab", allowBROnly("a<br/>b"));

    EXPECT_EQ("xalert(1)y", cleanHTML("x<SCRIPT>alert(1)</script>y", false));
    EXPECT_EQ("<script src=a>", cleanHTML("<script src=a>", false)) << "attributes keep the tag";
    EXPECT_EQ("<span>t</span>", cleanHTML("<span>t</span>", false));
    // The flag widens the set of tags removed: a span survives without it and goes with it.
    EXPECT_EQ("t", cleanHTML("<span>t</span>", true));
    EXPECT_EQ("- c -->", cleanHTML("<!-- c -->", true));
    EXPECT_EQ("x", cleanHTML("&lt;style..&gt;x", false));

    EXPECT_EQ("it''s ''x''", sanitizeSQL("it's 'x'"));
}

TEST(UtilText, TextChecks) {
    EXPECT_EQ("a  b", trim(" \t\r\na  b\v\f "));
    EXPECT_EQ("", trim("   "));

    const struct {
        const char* text;
        // Each class asks whether some character falls outside it, so the empty text belongs to
        // all five. The two space classes accept a tab as well, and the bytes of a non-ASCII
        // letter fit none.
        bool alpha, numeric, alnum, alphaSpace, alnumSpace;
    } classes[] = {
        {"", true, true, true, true, true},
        {"abcXYZ", true, false, true, true, true},
        {"0123", false, true, true, false, true},
        {"ab12", false, false, true, false, true},
        {"ab cd\t", false, false, false, true, true},
        {"a1 b", false, false, false, false, true},
        {"ab-c", false, false, false, false, false},
        {"caf\xC3\xA9", false, false, false, false, false},
    };
    for (const auto& c : classes) {
        EXPECT_EQ(c.alpha, isAlpha(c.text)) << c.text;
        EXPECT_EQ(c.numeric, isNumeric(c.text)) << c.text;
        EXPECT_EQ(c.alnum, isAlphaNumeric(c.text)) << c.text;
        EXPECT_EQ(c.alphaSpace, isAlphaSpace(c.text)) << c.text;
        EXPECT_EQ(c.alnumSpace, isAlphaNumericSpace(c.text)) << c.text;
    }

    // Length and a digit are separate demands: eight letters fail for want of a digit, and four
    // characters fail despite having one.
    EXPECT_FALSE(isValidPassword("abcdefgh"));
    EXPECT_TRUE(isValidPassword("abcdefg1"));
    EXPECT_FALSE(isValidPassword("abc1"));

    // The domain needs a dot, and its last part is bounded in length: info passes, museum does
    // not.
    EXPECT_TRUE(isEmailID("john.doe+x@example.com"));
    EXPECT_TRUE(isEmailID("A_B%c@sub.example.info"));
    EXPECT_FALSE(isEmailID("john@example.museum"));
    EXPECT_FALSE(isEmailID("john@example"));
    EXPECT_FALSE(isEmailID("john doe@example.com"));

    // These checks go by the name alone, ignore case and accept a bare extension.
    EXPECT_TRUE(isAudio("Song.MP3"));
    EXPECT_TRUE(isPicture("photos/IMG_1.jpeg"));
    EXPECT_TRUE(isVideo("mkv"));
    EXPECT_TRUE(isDoc("report.PDF"));
    EXPECT_TRUE(isDoc("doctor.bin")) << "unanchored: a longer word matches";
    EXPECT_FALSE(isPicture("notes.txt"));
    // The kinds overlap: ogg is both audio and video, so the order in which a caller asks decides
    // the outcome.
    EXPECT_TRUE(isAudio("clip.ogg"));
    EXPECT_TRUE(isVideo("clip.ogg"));
}

TEST(UtilText, DigestsAndUUIDs) {
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", getSHA1Hash("abc"));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", getSHA1Hash(""));

    // The UUID is the MD5 digest of the text, its 32 hex digits grouped 8-4-4-4-12 with no version
    // bits set over them. The same text therefore yields the same UUID, and the empty text has one
    // too.
    EXPECT_EQ("d41d8cd9-8f00-b204-e980-0998ecf8427e", createUUIDFromString("").toString());
    EXPECT_EQ("90015098-3cd2-4fb0-d696-3f7d28e17f72", createUUIDFromString("abc").toString());
    EXPECT_EQ(createUUIDFromString("/a/b.txt"), createUUIDFromString("/a/b.txt"));

    std::set<std::string> seen;
    Poco::UUID last;
    for (int i = 0; i < 200; ++i) {
        const Poco::UUID id = generateUUID();
        // On the first pass this compares with the nil UUID, which a default-constructed
        // Poco::UUID holds; later passes compare neighbours.
        EXPECT_NE(last, id);
        last = id;
        seen.insert(id.toString());
    }
    // The set also catches repeats that are further apart than neighbours.
    EXPECT_EQ(200u, seen.size());

    const std::string mac = getMacID();
    // Six pairs of hex digits and five separators make 6 * 2 + 5 = 17. The address itself differs
    // between machines, so just its length is checked.
    EXPECT_EQ(17u, mac.size()) << mac;
}

TEST(UtilText, LocalTimes) {
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ("2021-03-07 15:04:09", localTimeStrFromUTCStr("2021-03-07 15:04:09"));
        // With a zero offset this checks the layout alone: no leading zero on the day, a two-digit
        // hour on the 12-hour clock, seconds dropped.
        EXPECT_EQ("Mar 7, 2021 03:04 PM",
                  localNiceTimeStrFromUTCTime(Poco::DateTime(2021, 3, 7, 15, 4, 9)));
        // Half past midnight is hour 12 AM, not 00.
        EXPECT_EQ("Dec 25, 2020 12:30 AM",
                  localNiceTimeStrFromUTCTime(Poco::DateTime(2020, 12, 25, 0, 30, 0)));
    }
    {
        // A zone without daylight saving: five hours behind UTC all year.
        ScopedTimeZone tz("EST5");
        EXPECT_EQ("2021-03-07 10:04:09", localTimeStrFromUTCStr("2021-03-07 15:04:09"));
        // Midnight minus five hours falls on the day before, so the date must move along with the
        // hour.
        EXPECT_EQ("2021-01-01 19:00:00", localTimeStrFromUTCTime(Poco::DateTime(2021, 1, 2, 0, 0, 0)));
    }
    // The date parser reports an impossible date to the caller.
    EXPECT_THROW(localTimeStrFromUTCStr("2021-13-45 10:00:00"), Poco::SyntaxException);
}

// Outside text shown or logged as one line: what would break the line or
// reorder the text is written out, so a page cannot lay out the question
// or the log, and the escape itself cannot be forged by a backslash.
TEST(UtilText, EscapeControlsShowsLayoutAsText) {
    const struct {
        const char* what;
        // A std::string with an explicit length, as a C string would end at the zero byte of the
        // NUL row. Literals are split after some hex escapes because the compiler would otherwise
        // take a following letter such as e or b as another hex digit.
        std::string text;
        // Each escape has a fixed width, so the text after it can't be read as part of it: U+E0001
        // followed by the digit 1 gives eight hex digits and then that 1. Decoded characters use
        // the u and U forms, while bytes that are not valid UTF-8 appear one by one in the x form.
        std::string shown;
    } cases[] = {
        {"plain text stays", "/alice/docs/plan.odt", "/alice/docs/plan.odt"},
        {"UTF-8 stays", "/alice/Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt", "/alice/Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC.txt"},
        {"line breaks", "a.txt\nServer: https://evil\r\n", "a.txt\\nServer: https://evil\\r\\n"},
        {"tab and other C0", "a\tb\x01" "c\x1B[2J", "a\\tb\\x01c\\x1B[2J"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"a backslash cannot forge an escape", "a\\nb", "a\\\\nb"},
        {"C1 next line", "a\xC2\x85" "b", "a\\u0085b"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {"bidirectional override and isolate", "txt.\xE2\x80\xAE" "exe\xE2\x81\xA6", "txt.\\u202Eexe\\u2066"},
        {"zero-width space, byte order mark, soft hyphen", "a\xE2\x80\x8B" "b\xEF\xBB\xBF" "c\xC2\xAD" "d",
         "a\\u200Bb\\uFEFFc\\u00ADd"},
        {"word joiner and zero-width joiner", "a\xE2\x81\xA0" "b\xE2\x80\x8D" "c", "a\\u2060b\\u200Dc"},
        {"a tag past U+FFFF keeps the digit after it apart", "a\xF3\xA0\x80\x81" "1", "a\\U000E00011"},
        {"visible neighbours stay", "a\xC2\xAC" "b\xE2\x80\x8A" "c\xE2\x80\x90" "d", "a\xC2\xAC" "b\xE2\x80\x8A" "c\xE2\x80\x90" "d"},
        {"a byte outside UTF-8", "a\xFF" "b", "a\\xFFb"},
        {"a cut sequence", "a\xE2\x82", "a\\xE2\\x82"},
        {"an overlong form", "a\xC0\xAF", "a\\xC0\\xAF"},
        {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, escapeControls(c.text)) << c.what;
        // holdsControls: something besides a backslash is escaped.
        std::string backslashesOnly;
        // Rebuilds the text with its backslashes doubled and nothing else changed. If the expected
        // output equals this, no control was escaped and holdsControls must be false, as for the
        // row whose backslash is followed by n.
        for (const char ch : c.text)
            backslashesOnly += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        EXPECT_EQ(c.shown != backslashesOnly, Orvane::Util::holdsControls(c.text)) << c.what;
    }
    // A view that shows format characters its own way keeps them; controls,
    // line breaks and the bidirectional controls are escaped all the same.
    EXPECT_EQ("a\xE2\x80\x8B" "b\xE2\x80\x8D" "c\\n\\u202E\\x01",
              escapeControls("a\xE2\x80\x8B" "b\xE2\x80\x8D" "c\n\xE2\x80\xAE\x01",
                             Orvane::Util::FormatCharacters::Kept));
}
