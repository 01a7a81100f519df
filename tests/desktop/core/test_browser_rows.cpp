// How the file browser shows a listing record: pictures by type and name,
// the sharing picture, and the date column in the local time zone.
#include "BrowserRows.h"
#include "ItemPropertiesRules.h"
#include "DesktopCoreTestSupport.h"

#include "common/ScopedTimeZone.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

TEST(BrowserRows, NamePictureByTypeAndLowerCasedNameParts) {
    struct Case {
        const char* type;
        const char* name;
        int image;
    };
    const Case cases[] = {
        {"file", "Notes.DOCX.txt", BROWSER_IMAGE_DOCUMENT}, // found anywhere, after lower-casing
        {"file", "photo.JPEG", BROWSER_IMAGE_PICTURE},
        {"file", "archive.zip", BROWSER_IMAGE_FILE},
        {"dir", "report.pdf", BROWSER_IMAGE_FOLDER},
        {"file", "report.pdf", BROWSER_IMAGE_PDF},
        {"file", "deck.PPTX", BROWSER_IMAGE_PRESENTATION},
        {"file", "sums.csv", BROWSER_IMAGE_SPREADSHEET},
        {"file", "raw.CR2", BROWSER_IMAGE_PICTURE},
        // Documents are tested before pictures: the first group found decides.
        {"file", "scan.png.doc", BROWSER_IMAGE_DOCUMENT},
        {"file", "", BROWSER_IMAGE_FILE},
        {"", "Folder without type", BROWSER_IMAGE_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        EXPECT_EQ(c.image, browserNameImage(c.type, c.name));
    }
}

TEST(BrowserRows, SharingPictureOnlyForPublicAndPrivate) {
    EXPECT_EQ(BROWSER_IMAGE_PUBLIC, browserShareImage("public"));
    EXPECT_EQ(BROWSER_IMAGE_PRIVATE, browserShareImage("private"));
    for (const char* other : {"", "Public", "1", "shared"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(BROWSER_IMAGE_NONE, browserShareImage(other));
    }
}

TEST(BrowserRows, DateColumnInTheLocalZoneOrTheServerText) {
    struct Case {
        const char* zone;
        const char* epoch;
        const char* pattern;
        const char* shown;
    };
    // 13089600 is 1970-06-01 12:00 UTC. In Singapore the clock then stood
    // at +7:30 and stands at +8 now: the epoch is read against today's
    // offset and shown with the offset of its own date.
    const Case cases[] = {
        {"UTC", "", "%Y", ""},
        {"UTC", "13089600", "%Y-%m-%d %H:%M", "1970-06-01 12:00"},
        {"UTC", "13089600", "%b %d, %Y %h:%M %A", "Jun 01, 1970 12:00 PM"},
        {"Asia/Singapore", "13089600", "%Y-%m-%d %H:%M", "1970-06-01 11:30"},
        {"UTC", "13,089,600", "%Y-%m-%d %H:%M", "1970-06-01 12:00"},
        // Not a number: read as 0.
        {"UTC", "abc", "%Y-%m-%d %H:%M", "1970-01-01 00:00"},
        // Dates the calendar cannot hold: the server's own text.
        {"UTC", "999999999999", "%Y-%m-%d %H:%M", "the server text"},
        {"UTC", "-99999999999999", "%b %d, %Y %h:%M %A", "the server text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.epoch + " " + c.pattern);
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(c.shown, browserModifiedText(c.epoch, "the server text", c.pattern));
    }
}

TEST(BrowserRows, RowTakesNameSizeAndPicturesFromTheRecord) {
    ScopedTimeZone zone("UTC");
    const BrowserRow row = browserRowOf(record({{"name", "Plan.xlsx"},
                                                {"type", "file"},
                                                {"size", "1.5 KB"},
                                                {"isshared", "private"},
                                                {"modifiedepoch", ""},
                                                {"modified", "2020-01-01 00:00:00"}}),
                                        "%Y");
    EXPECT_EQ("Plan.xlsx", row.name);
    EXPECT_EQ(BROWSER_IMAGE_SPREADSHEET, row.nameImage);
    EXPECT_EQ(BROWSER_IMAGE_PRIVATE, row.shareImage);
    // An empty epoch leaves the column empty; the size text is the server's.
    EXPECT_EQ("", row.modified);
    EXPECT_EQ("1.5 KB", row.size);
}

// A name holding a control, layout or invisible format character is shown
// escaped as a whole, in the list, the tree and the properties window
// alike, so that it can neither break the row nor read as another name
// (an .exe that reads as a .txt); the record keeps the real name, and the
// picture goes by it. Other names, backslashes and accents included, are
// shown as they are.
TEST(BrowserRows, NamesWithControlOrFormatCharactersAreShownEscaped) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"rlo\xE2\x80\xAEtxt.exe", "rlo\\u202Etxt.exe"},
        {"two\nlines.txt", "two\\nlines.txt"},
        {"tab\there.doc", "tab\\there.doc"},
        {"zero\xE2\x80\x8Bwidth.pdf", "zero\\u200Bwidth.pdf"},
        {"line\xE2\x80\xA8sep", "line\\u2028sep"},
        {"not\xFFutf8", "not\\xFFutf8"},
        // an escaped name shows its backslash doubled, so it cannot pass
        // for one whose escape is shown
        {"a\\b\n", "a\\\\b\\n"},
        {"plain name.txt", "plain name.txt"},
        {"back\\slash.txt", "back\\slash.txt"},
        {"R\xC3\xA9sum\xC3\xA9.docx", "R\xC3\xA9sum\xC3\xA9.docx"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(c.shown, browserShownName(c.name));
        const RecordMap rec = record({{"name", c.name}, {"type", "file"}});
        const BrowserRow row = browserRowOf(rec, "%Y");
        EXPECT_EQ(c.shown, row.name);
        EXPECT_EQ(c.name, rec.get("name"));
        EXPECT_EQ(browserNameImage("file", c.name), row.nameImage);
        // The properties window: a file's name, a folder's path.
        EXPECT_EQ(c.shown, propertiesShownName("/alice/x", c.name, false));
        EXPECT_EQ("/alice/" + c.shown, propertiesShownName("/alice/" + c.name, c.name, true));
    }
}

} // namespace
