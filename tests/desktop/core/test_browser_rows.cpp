// How the file browser shows a listing record: pictures by type and name,
// the sharing picture, and the date column in the local time zone.
#include "BrowserRows.h"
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

} // namespace
