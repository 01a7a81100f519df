// The properties window's rules without a display: the picture for an
// extension, the folder, name and parent of a server path, the version
// history line and the local name of a downloaded version.
#include "ItemPropertiesRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

// Extensions are matched exactly, letter case and blanks included: "mp3" gives the music picture,
// while "OGG", "Mp3" and "mp3 " with a trailing blank get the generic one. The type matters only
// when the extension is empty: "dir" then gives the folder picture, and "file", "" and "DIR" give
// an empty result.
TEST(PropertiesIcon, ByExactExtensionThenFolderOrDefault) {
    struct Case {
        const char* ext;
        const char* type;
        const char* icon; // "" keeps the default picture
    };
    const std::vector<Case> cases = {
        {"mp3", "file", "./music.png"},    {"ogg", "file", "./music.png"},   {"m4b", "file", "./music.png"},
        {"OGG", "file", "./generic.png"},  {"Mp3", "file", "./generic.png"}, {"avi", "file", "./video.png"},
        {"divx", "file", "./video.png"},   {"3gp", "file", "./video.png"},   {"jpg", "file", "./image.png"},
        {"png", "file", "./image.png"},    {"jfif", "file", "./image.png"},  {"doc", "file", "./doc.png"},
        {"docx", "file", "./doc.png"},     {"docm", "file", "./generic.png"}, {"pdf", "file", "./pdf.png"},
        {"csv", "file", "./xls.png"},      {"xlsx", "file", "./xls.png"},    {"ppt", "file", "./ppt.png"},
        {"pptx", "file", "./generic.png"}, {"txt", "file", "./generic.png"}, {"mp3 ", "file", "./generic.png"},
        // A folder with an extension in its name follows the extension.
        {"pdf", "dir", "./pdf.png"},       {"x", "dir", "./generic.png"},    {"", "dir", "./folder.png"},
        {"", "file", ""},                  {"", "", ""},                      {"", "DIR", ""},
    };
    // The extension is printed in quotes so that a failing row with an empty extension or a
    // trailing blank can be recognised.
    for (const Case& c : cases)
        EXPECT_EQ(c.icon, propertiesIconForExtension(c.ext, c.type)) << "'" << c.ext << "' " << c.type;
}

// Slash and backslash both separate, and the last of either kind splits the path:
// "/alice/docs\\a.txt" gives folder "/alice/docs" and name "a.txt". A trailing separator leaves an
// empty name, and a path without a separator is both its own folder and its own name.
TEST(ItemPath, FolderNameAndParentListing) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* parent; // nullptr: no parent listing
    };
    const std::vector<Case> cases = {
        {"/alice/docs/report.pdf", "/alice/docs", "report.pdf", "/alice/docs"},
        {"/alice/docs", "/alice", "docs", "/alice"},
        // Right below the root: no parent listing.
        {"/alice", "", "alice", nullptr},
        {"report.pdf", "report.pdf", "report.pdf", nullptr},
        {"\\alice\\docs\\a.txt", "\\alice\\docs", "a.txt", "\\alice\\docs"},
        {"/alice/docs\\a.txt", "/alice/docs", "a.txt", "/alice/docs"},
        {"\\alice", "", "alice", nullptr},
        {"/alice/docs/", "/alice/docs", "", "/alice/docs"},
        {"/", "", "", nullptr},
        {"", "", "", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.folder, itemFolderPath(c.path)) << c.path;
        EXPECT_EQ(c.name, itemName(c.path)) << c.path;
        // The marker text shows that parentListingFolder leaves its output alone when it returns
        // false. An empty start value could not tell that from clearing it.
        std::string parent = "untouched";
        // A folder text that is not empty is not enough for a parent listing: "report.pdf" has
        // itself as folder and still expects false, as do "/alice" and "/" with their empty
        // folder.
        EXPECT_EQ(c.parent != nullptr, parentListingFolder(c.path, parent)) << c.path;
        EXPECT_EQ(c.parent ? c.parent : "untouched", parent) << c.path;
    }
}

// The stored text must be a date and a time with exactly one blank between them, else nothing
// follows "at ". The date must have three pieces split by "-", which are shown as month, day,
// year: "2021-03-15" becomes "03 15 2021". With another number of pieces only the time is shown.
// An empty creator drops the whole "created this version" part.
TEST(VersionHistoryLine, WhoAndWhen) {
    struct Case {
        const char* what;
        const char* createdBy;
        const char* createdOn;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"own version", "alice", "2021-03-15 10:20:30", "You created this version at 10:20:30 on 03 15 2021"},
        {"another user's", "user2", "2021-03-15 10:20:30", "user2 created this version at 10:20:30 on 03 15 2021"},
        {"empty creator", "", "2021-03-15 10:20:30", "at 10:20:30 on 03 15 2021"},
        {"no blank", "alice", "2021-03-15T10:20:30", "You created this version at "},
        {"empty date", "user2", "", "user2 created this version at "},
        {"two blanks", "alice", "2021-03-15  10:20:30", "You created this version at "},
        {"three parts", "alice", "2021-03-15 10:20:30 UTC", "You created this version at "},
        {"date of two pieces", "alice", "2021-03 10:20:30", "You created this version at 10:20:30"},
        {"date of four pieces", "user2", "2021-03-15-1 10:20:30", "user2 created this version at 10:20:30"},
        {"date with slashes", "", "2021/03/15 10:20:30", "at 10:20:30"},
        {"profile is case-sensitive", "Alice", "2021-03-15 10:20:30",
         "Alice created this version at 10:20:30 on 03 15 2021"},
    };
    // The third argument is the signed-in profile. It is "alice" for each row, so creator "alice"
    // reads "You" while "Alice" keeps its own name.
    for (const Case& c : cases)
        EXPECT_EQ(c.line, versionHistoryLine(c.createdBy, c.createdOn, "alice")) << c.what;
    // Nobody signed in and no creator: still the bare time.
    EXPECT_EQ("at 10:20:30 on 03 15 2021", versionHistoryLine("", "2021-03-15 10:20:30", ""));
}

// The part after the last slash is used, so "../../etc/passwd" becomes "passwd" and cannot lead
// out of the target folder. An empty part, ".", ".." or a name holding a NUL is refused, and the
// item's own name takes its place. That name must pass as well, otherwise the result is empty and
// the caller has no name to use.
TEST(VersionLocalName, LastPartOrTheItemsOwnName) {
    struct Case {
        // These are std::string and not const char* because two rows hold a NUL inside the text. A
        // plain pointer would end at it, and "bad\0name" would be tested as the valid name "bad".
        std::string fileName;
        std::string item;
        std::string local;
    };
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf", "report.pdf"},
        {"other.pdf", "report.pdf", "other.pdf"},
        {"../x", "report.pdf", "x"},
        {"../../etc/passwd", "report.pdf", "passwd"},
        {"/abs/path/y.txt", "report.pdf", "y.txt"},
        {"..", "report.pdf", "report.pdf"},
        {".", "report.pdf", "report.pdf"},
        {"a/..", "report.pdf", "report.pdf"},
        {"dir/", "report.pdf", "report.pdf"},
        {"", "report.pdf", "report.pdf"},
        {std::string("bad\0name", 8), "report.pdf", "report.pdf"},
        // A backslash is part of a Linux file name, no separator.
        {"..\\x", "report.pdf", "..\\x"},
        // Neither gives a name: none.
        {"..", "", ""},
        {"", "..", ""},
        {".", std::string("a\0b", 3), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.local, versionLocalName(c.fileName, c.item)) << c.fileName << " / " << c.item;
}

} // namespace
