// The browser's two decisions about item commands: the context menu of a
// clicked row, and the Edit commands a selection allows.
#include "BrowserContextMenu.h"
#include "BrowserEditEnabling.h"
#include "DesktopCoreTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Sync;

namespace {

// Takes the command ids in menu order. The tests compare the result as a vector, so a wrong order
// of the items fails just like a missing one.
std::vector<int> ids(const std::vector<BrowserContextItem>& items) {
    std::vector<int> out;
    for (const BrowserContextItem& item : items)
        out.push_back(item.id);
    return out;
}

// The two folder records differ only in "isroot", so a different menu for the same clicked row
// comes from that key alone.
const RecordMap ORDINARY = record({{"isroot", "0"}, {"canupload", "1"}});
const RecordMap TOP_LEVEL = record({{"isroot", "1"}, {"canupload", "1"}});

const int QE = BROWSER_CMD_QUICK_EDIT, DL = BROWSER_CMD_DOWNLOAD, DT = BROWSER_CMD_DOWNLOAD_TO,
          DEL = BROWSER_CMD_DELETE, LK = BROWSER_CMD_LOCK, UL = BROWSER_CMD_UNLOCK, SH = BROWSER_CMD_SHARE,
          PR = BROWSER_CMD_PROPERTIES;

TEST(BrowserContextMenu, ItemsByFolderTypeAndFlags) {
    // Holds every flag but no "type", which the helpers below add. Both work on copies, so this
    // map stays complete for all cases.
    const RecordMap::Map all = {{"showquickedit", "1"}, {"candownload", "1"}, {"canupload", "1"},
                                {"showlockunlock", "1"}, {"isshareable", "1"}};
    auto with = [&](const char* type, RecordMap::Map flags) {
        flags["type"] = type;
        return record(flags);
    };
    // Takes a single flag away from the full set, so the items missing from the expected list are
    // the ones that depend on that flag.
    auto without = [&](const char* type, const char* flag) {
        RecordMap::Map flags = all;
        flags.erase(flag);
        flags["type"] = type;
        return record(flags);
    };
    struct Case {
        const char* what;
        RecordMap clicked;
        // A pointer, because a listing may have no record of its own. Null gives an empty menu,
        // even for a file with every flag.
        const RecordMap* own;
        std::vector<int> items;
    };
    // Outside the top level, "candownload" brings both download items, "showlockunlock" both Lock
    // and Unlock, and "canupload" only Delete. Properties needs no flag. Quick Edit needs its flag
    // and a file. At the top level only the download items of a file are left. An own record
    // without "isroot" counts as an ordinary folder.
    const Case cases[] = {
        {"listing without an own record", with("file", all), nullptr, {}},
        {"top level: downloadable file", with("file", {{"candownload", "1"}}), &TOP_LEVEL, {DL, DT}},
        {"top level: file with every flag gets only the downloads", with("file", all), &TOP_LEVEL, {DL, DT}},
        {"top level: file that may not be downloaded", without("file", "candownload"), &TOP_LEVEL, {}},
        {"top level: folder", with("dir", all), &TOP_LEVEL, {}},
        {"file with every flag", with("file", all), &ORDINARY, {QE, DL, DT, DEL, LK, UL, SH, PR}},
        {"folder with every flag: no Quick Edit", with("dir", all), &ORDINARY, {DL, DT, DEL, LK, UL, SH, PR}},
        {"file without flags", with("file", {}), &ORDINARY, {PR}},
        {"folder without flags", with("dir", {}), &ORDINARY, {PR}},
        {"file without showquickedit", without("file", "showquickedit"), &ORDINARY, {DL, DT, DEL, LK, UL, SH, PR}},
        {"file without candownload", without("file", "candownload"), &ORDINARY, {QE, DEL, LK, UL, SH, PR}},
        {"file without canupload", without("file", "canupload"), &ORDINARY, {QE, DL, DT, LK, UL, SH, PR}},
        {"file without showlockunlock", without("file", "showlockunlock"), &ORDINARY, {QE, DL, DT, DEL, SH, PR}},
        {"file without isshareable", without("file", "isshareable"), &ORDINARY, {QE, DL, DT, DEL, LK, UL, PR}},
        {"folder with only candownload", with("dir", {{"candownload", "1"}}), &ORDINARY, {DL, DT, PR}},
        {"folder with only showquickedit", with("dir", {{"showquickedit", "1"}}), &ORDINARY, {PR}},
        // A flag is set only by exactly "1".
        {"flags spelt otherwise", with("file", {{"candownload", "true"}, {"canupload", "yes"}, {"isshareable", "1 "}}),
         &ORDINARY, {PR}},
        {"own record without isroot", with("file", {{"candownload", "1"}}), &ORDINARY, {DL, DT, PR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.items, ids(browserContextMenu(c.clicked, c.own)));
    }
}

TEST(BrowserContextMenu, LabelsAndPictures) {
    const RecordMap::Map all = {{"type", "file"},         {"showquickedit", "1"}, {"candownload", "1"},
                                {"canupload", "1"},       {"showlockunlock", "1"}, {"isshareable", "1"}};
    std::vector<std::string> labels;
    std::vector<std::string> pictures;
    // Collects label and picture in the same pass, so equal positions in the two lists belong to
    // the same item.
    for (const BrowserContextItem& item : browserContextMenu(record(all), &ORDINARY)) {
        labels.push_back(item.label);
        pictures.push_back(item.picture);
    }
    EXPECT_EQ((std::vector<std::string>{"Quick Edit", "Download", "Download to Sync Folder", "Delete", "Lock",
                                        "Unlock", "Share", "Properties"}),
              labels);
    // Both download commands share one picture, so a picture does not identify a command; the id
    // does.
    EXPECT_EQ((std::vector<std::string>{"./cbquickedit.png", "./cbdownload.png", "./cbdownload.png",
                                        "./cbdelete.png", "./cblock.png", "./cbunlock.png", "./cbshare.png",
                                        "./cbproperties.png"}),
              pictures);
}

TEST(BrowserEditEnabling, BySelectionAndFlags) {
    // Selected rows are passed as shared records and the folder's own record as a plain RecordMap,
    // hence this helper besides record().
    auto row = [](RecordMap::Map values) { return Cirvault::makeRecord(std::move(values)); };
    const RecordPtr full = row({{"canrename", "1"}, {"canupload", "1"}});
    const RecordPtr noRename = row({{"canupload", "1"}});
    const RecordPtr noUpload = row({{"canrename", "1"}});
    const RecordMap readOnlyFolder = record({{"isroot", "0"}, {"canupload", "0"}});
    struct Case {
        const char* what;
        RecordMap own;
        std::vector<RecordPtr> selected;
        // cut, copy, paste, delete, rename
        BrowserEditEnabling expected;
    };
    // The five values are positional, in the order of the comment in Case. They are all bool, so a
    // swapped pair compiles and only shows as a wrong expectation.
    auto e = [](bool cut, bool copy, bool paste, bool remove, bool rename) {
        BrowserEditEnabling x;
        x.cut = cut;
        x.copy = copy;
        x.paste = paste;
        x.remove = remove;
        x.rename = rename;
        return x;
    };
    // Copy needs only a selection outside the top level. Cut needs "canupload" on the folder and
    // on each selected row, Delete only on the rows. Rename needs exactly one row, with
    // "canrename". Paste follows the folder's "canupload" once something is selected, but with
    // nothing selected it is on even in a read-only folder. An own record without keys behaves
    // like a read-only folder, not like the top level.
    const Case cases[] = {
        {"top-level folder, nothing selected", TOP_LEVEL, {}, e(false, false, false, false, false)},
        {"top-level folder, one full row", TOP_LEVEL, {full}, e(false, false, false, false, false)},
        {"nothing selected: only Paste", ORDINARY, {}, e(false, false, true, false, false)},
        {"nothing selected in a read-only folder: Paste stays", readOnlyFolder, {}, e(false, false, true, false, false)},
        {"one full row", ORDINARY, {full}, e(true, true, true, true, true)},
        {"two full rows: no Rename", ORDINARY, {full, full}, e(true, true, true, true, false)},
        {"folder without canupload: no Cut, no Paste", readOnlyFolder, {full}, e(false, true, false, true, true)},
        {"row without canrename", ORDINARY, {full, noRename}, e(true, true, true, true, false)},
        {"one row without canrename", ORDINARY, {noRename}, e(true, true, true, true, false)},
        {"row without canupload: no Cut, no Delete", ORDINARY, {noUpload}, e(false, true, true, false, true)},
        {"second row without canupload", ORDINARY, {full, noUpload}, e(false, true, true, false, false)},
        {"row without any flag", ORDINARY, {row({})}, e(false, true, true, false, false)},
        {"own record without keys", RecordMap(), {full}, e(false, true, false, true, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BrowserEditEnabling got = browserEditEnabling(c.own, c.selected);
        // Compared field by field, so that a failure names the command that is wrong and, through
        // the trace, the case.
        EXPECT_EQ(c.expected.cut, got.cut);
        EXPECT_EQ(c.expected.copy, got.copy);
        EXPECT_EQ(c.expected.paste, got.paste);
        EXPECT_EQ(c.expected.remove, got.remove);
        EXPECT_EQ(c.expected.rename, got.rename);
    }
}

} // namespace
