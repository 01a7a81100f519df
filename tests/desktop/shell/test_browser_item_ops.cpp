// The browser window's item operations on a real engine object against the
// test server: rename, create folder, delete, cut, copy and paste, lock and
// unlock, share, properties and quick edit, the context menu, the Edit menu
// and the Edit commands reached by their keys.
#include "BrowserContextMenu.h"
#include "BrowserStore.h"
#include "BrowserTestSupport.h"
#include "RoutesRefusals.h"
#include "ShareModel.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

using namespace Orvane::Sync;
using Paths = std::vector<std::string>;

namespace {

const char* const RENAME_ONE = "You need to select one item to rename";

class BrowserItemOps : public BrowserWindowFixture {
protected:
    // Selects exactly the rows with these names.
    static void selectRows(CloudBrowser* b, const Paths& names) {
        wxListCtrl* list = b->fileList();
        for (int i = 0; i < list->GetItemCount(); ++i) {
            const std::string name = list->GetItemText(i, 0).utf8_string();
            const bool wanted = std::find(names.begin(), names.end(), name) != names.end();
            list->SetItemState(i, wanted ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        }
        ASSERT_EQ(static_cast<int>(names.size()), list->GetSelectedItemCount());
    }

    // The log lines, without their time stamps, that begin with prefix.
    static Paths logTexts(CloudBrowser* b, const std::string& prefix) {
        Paths out;
        for (const std::string& line : logLines(b)) {
            const std::size_t at = line.find(" " + prefix);
            if (at != std::string::npos)
                out.push_back(line.substr(at + 1));
        }
        return out;
    }

    // Runs what the window has queued so far (thread events): a log marker
    // posted now is handled after everything queued before it.
    static void drain(CloudBrowser* b) {
        static int n = 0;
        const std::string marker = "marker " + std::to_string(++n);
        b->postThreadEvent(CloudBrowser::EVENT_LOG, marker);
        ASSERT_TRUE(pumpUntil([&] { return logCount(b, marker) == 1; }));
    }

    std::size_t itemRequests() {
        std::size_t n = 0;
        for (const char* route : {"/app/explorer/renamefile", "/app/explorer/deletefile", "/app/explorer/copyfile",
                                  "/app/explorer/renameormove", "/app/explorer/createfolder", "/core/lock",
                                  "/core/unlock"})
            n += server().requestCount(route);
        return n;
    }

    // Shows the window and waits until it has the focus on its file list.
    static void showFocused(CloudBrowser* b) {
        b->SetSize(900, 700);
        ASSERT_TRUE(showActive(b));
        b->fileList()->SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return b->fileList()->HasFocus() || wxWindow::FindFocus() != nullptr; }));
    }
};

TEST_F(BrowserItemOps, RenameAndCreateFolderKeepNonAsciiNamesAndShowTheServersRefusals) {
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    enterPath(b, "/alice/Docs");
    ASSERT_EQ((Paths{"n.txt"}), rowNames(b));

    // Under the C locale the typed name still reaches the server as UTF-8.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const std::string newName = "\xC3\x9C" "ber \xC3\xB1" "ame \xE2\x82\xAC.txt"; // "Über ñame €.txt"
    selectRows(b, {"n.txt"});
    recorder.answer({wxID_OK, newName});
    const int listedBefore = listingsOf("/alice/Docs");
    command(b, CloudBrowser::ID_RENAME);
    std::setlocale(LC_ALL, savedLocale.c_str());
    ASSERT_EQ(1u, recorder.seen().size());
    EXPECT_EQ("text", recorder.seen()[0].kind);
    EXPECT_EQ("Rename", recorder.seen()[0].caption);
    EXPECT_EQ("n.txt", recorder.seen()[0].text);
    EXPECT_TRUE(server().exists("/alice/Docs/" + newName));
    EXPECT_FALSE(server().exists("/alice/Docs/n.txt"));
    EXPECT_EQ(1, logCount(b, "Item Renamed /alice/Docs/n.txt to /alice/Docs/" + newName + " OK"));
    // Reloaded afterwards, from the server.
    ASSERT_TRUE(pumpUntil([&] { return rowNames(b) == Paths{newName}; }));
    EXPECT_EQ(listedBefore + 1, listingsOf("/alice/Docs"));

    // Refused: the server's text after "Rename Failed: ", and no reload.
    selectRows(b, {newName});
    recorder.answer({wxID_OK, "a/b"});
    const int listedAfterRename = listingsOf("/alice/Docs");
    command(b, CloudBrowser::ID_RENAME);
    drain(b);
    ASSERT_EQ(3u, recorder.seen().size());
    const ModalDialogRecorder::Seen& refused = recorder.seen()[2];
    EXPECT_EQ("message", refused.kind);
    EXPECT_EQ("Rename Failed: Invalid name", refused.text);
    EXPECT_EQ("Error", refused.caption);
    EXPECT_EQ(wxICON_ERROR, refused.icon);
    EXPECT_EQ(1, logCount(b, "Item Renamed /alice/Docs/" + newName + " to /alice/Docs/a/b Failed"));
    EXPECT_EQ(listedAfterRename, listingsOf("/alice/Docs"));
    EXPECT_TRUE(server().exists("/alice/Docs/" + newName));

    // Cancel sends nothing.
    recorder.answer({wxID_CANCEL});
    command(b, CloudBrowser::ID_RENAME);
    EXPECT_EQ(2u, server().requestCount("/app/explorer/renamefile"));

    // Create folder: a non-ASCII name, listed at once.
    const std::string folder = "Ordner \xC3\xA9t\xC3\xA9";
    recorder.answer({wxID_OK, folder});
    command(b, CloudBrowser::ID_CREATE_FOLDER);
    ASSERT_EQ(5u, recorder.seen().size());
    EXPECT_EQ("Create Folder", recorder.seen()[4].caption);
    EXPECT_EQ("", recorder.seen()[4].text);
    EXPECT_TRUE(server().exists("/alice/Docs/" + folder));
    EXPECT_EQ(1, logCount(b, "Creating Folder " + folder + " Success"));
    EXPECT_EQ((Paths{folder, newName}), rowNames(b));

    // The empty name goes to the server, whose refusal is shown.
    recorder.answer({wxID_OK, ""});
    command(b, CloudBrowser::ID_CREATE_FOLDER);
    ASSERT_EQ(7u, recorder.seen().size());
    const ModalDialogRecorder::Seen& empty = recorder.seen()[6];
    EXPECT_EQ("Error Creating Folder: Invalid folder name: ", empty.text);
    EXPECT_EQ("Error", empty.caption);
    EXPECT_EQ((Paths{"OK"}), empty.buttons);
    EXPECT_EQ(0, empty.icon & (wxICON_ERROR | wxICON_WARNING | wxICON_INFORMATION | wxICON_QUESTION));
    EXPECT_EQ(2u, server().requestCount("/app/explorer/createfolder"));
    EXPECT_EQ(1, logCount(b, "Creating Folder  Failed"));
}

TEST_F(BrowserItemOps, DeleteGoesOnPastAFailureAndNoSendsNothing) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        server().writeFile(std::string("/alice/Docs/") + name, name);
    testsrv::refuseRequestsWith(server(), "/app/explorer/deletefile", "name", "b.txt", "deletefile",
                                "Access denied: b.txt");
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    enterPath(b, "/alice/Docs");
    selectRows(b, {"a.txt", "b.txt", "c.txt"});

    // "No": nothing is sent and nothing goes.
    recorder.answer({wxID_NO});
    command(b, CloudBrowser::ID_CONTEXT_DELETE);
    ASSERT_EQ(1u, recorder.seen().size());
    EXPECT_EQ("Are you sure you want to delete the selected item(s)", recorder.seen()[0].text);
    EXPECT_EQ("Confirm?", recorder.seen()[0].caption);
    EXPECT_EQ((Paths{"Yes", "No"}), recorder.seen()[0].buttons);
    EXPECT_EQ(wxICON_QUESTION, recorder.seen()[0].icon);
    EXPECT_EQ(0u, server().requestCount("/app/explorer/deletefile"));
    EXPECT_TRUE(server().exists("/alice/Docs/a.txt"));

    // "Yes": the second fails, the loop goes on, the folder is listed once.
    const int listed = listingsOf("/alice/Docs");
    recorder.answer({wxID_YES});
    command(b, CloudBrowser::ID_CONTEXT_DELETE);
    EXPECT_EQ((Paths{"Delete a.txt", "Delete Item a.txt OK", "Delete b.txt",
                     "Delete Item b.txt Failed: Access denied: b.txt", "Delete c.txt", "Delete Item c.txt OK"}),
              logTexts(b, "Delete"));
    EXPECT_EQ(2u, recorder.seen().size());
    EXPECT_FALSE(server().exists("/alice/Docs/a.txt"));
    EXPECT_TRUE(server().exists("/alice/Docs/b.txt"));
    EXPECT_FALSE(server().exists("/alice/Docs/c.txt"));
    drain(b);
    EXPECT_EQ(listed + 1, listingsOf("/alice/Docs"));
    EXPECT_EQ((Paths{"b.txt", "n.txt"}), rowNames(b));

    // Nothing selected: no question, nothing sent.
    selectRows(b, {});
    command(b, CloudBrowser::ID_CONTEXT_DELETE);
    EXPECT_EQ(2u, recorder.seen().size());
    EXPECT_EQ(3u, server().requestCount("/app/explorer/deletefile"));
}

TEST_F(BrowserItemOps, CutPasteMovesOnceAndCopyPastesIntoEveryFolder) {
    server().writeFile("/alice/Docs/a.txt", "a");
    server().writeFile("/alice/Docs/b.txt", "b");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        d.listingFields["/alice/Docs/a.txt"] = {{"canupload", "1"}};
        d.listingFields["/alice/Docs/b.txt"] = {{"canupload", "1"}};
    });
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();

    // Nothing cut or copied yet: paste has nothing, even after a cut with no
    // row selected.
    enterPath(b, "/alice/Docs");
    selectRows(b, {});
    command(b, CloudBrowser::ID_CUT);
    command(b, CloudBrowser::ID_PASTE);
    ASSERT_EQ(1u, recorder.seen().size());
    EXPECT_EQ("No items to Paste", recorder.seen()[0].text);
    EXPECT_EQ("Error", recorder.seen()[0].caption);
    EXPECT_EQ(wxICON_ERROR, recorder.seen()[0].icon);
    EXPECT_EQ(0u, itemRequests());

    selectRows(b, {"a.txt", "b.txt"});
    command(b, CloudBrowser::ID_CUT);
    EXPECT_EQ((Paths{"/alice/Docs/a.txt", "/alice/Docs/b.txt"}), b->clipboardItems());
    EXPECT_EQ("cut", b->clipboardMode());
    EXPECT_EQ(1, logCount(b, "Cut Item: /alice/Docs/a.txt "));
    EXPECT_EQ(0u, itemRequests());

    enterPath(b, "/alice/one");
    command(b, CloudBrowser::ID_PASTE);
    EXPECT_EQ("a", server().readFile("/alice/one/a.txt"));
    EXPECT_EQ("b", server().readFile("/alice/one/b.txt"));
    EXPECT_FALSE(server().exists("/alice/Docs/a.txt"));
    EXPECT_EQ(1, logCount(b, "Moved Item: /alice/Docs/b.txt to /alice/one OK"));
    ASSERT_TRUE(pumpUntil([&] { return rowNames(b) == Paths{"a.txt", "b.txt", "only.txt"}; }));
    // The source folder's listing was dropped: showing it asks the server.
    const int docsListed = listingsOf("/alice/Docs");
    enterPath(b, "/alice/Docs");
    EXPECT_EQ(docsListed + 1, listingsOf("/alice/Docs"));
    EXPECT_EQ((Paths{"n.txt"}), rowNames(b));

    // The second paste fails at the first item, with the server's reason,
    // and lists nothing again.
    enterPath(b, "/alice/one");
    const int oneListed = listingsOf("/alice/one");
    command(b, CloudBrowser::ID_PASTE);
    drain(b);
    ASSERT_EQ(2u, recorder.seen().size());
    EXPECT_EQ("Failed Move: File not found: /alice/Docs/a.txt", recorder.seen()[1].text);
    EXPECT_EQ(wxICON_ERROR, recorder.seen()[1].icon);
    EXPECT_EQ(3u, server().requestCount("/app/explorer/renameormove"));
    EXPECT_EQ(oneListed, listingsOf("/alice/one"));
    EXPECT_TRUE(server().exists("/alice/one/a.txt"));

    // One copy, pasted into two folders.
    selectRows(b, {"only.txt"});
    command(b, CloudBrowser::ID_COPY);
    EXPECT_EQ("copy", b->clipboardMode());
    EXPECT_EQ(1, logCount(b, "Copied Item: /alice/one/only.txt "));
    enterPath(b, "/alice/Docs");
    command(b, CloudBrowser::ID_PASTE);
    enterPath(b, "/alice/Docs2");
    command(b, CloudBrowser::ID_PASTE);
    EXPECT_EQ("1", server().readFile("/alice/Docs/only.txt"));
    EXPECT_EQ("1", server().readFile("/alice/Docs2/only.txt"));
    EXPECT_EQ("1", server().readFile("/alice/one/only.txt"));
    EXPECT_EQ(1, logCount(b, "Copy Item: /alice/one/only.txt to /alice/Docs2 OK"));
    ASSERT_TRUE(pumpUntil([&] { return rowNames(b) == Paths{"only.txt", "x"}; }));
    EXPECT_EQ(2u, recorder.seen().size());
}

TEST_F(BrowserItemOps, LockShareShowPropertiesAndQuickEditActOnTheSelectedRows) {
    server().writeFile("/alice/Docs/a.txt", "alpha");
    server().writeFile("/alice/Docs/b.txt", "beta");
    server().writeFile("/alice/Docs/theirs.txt", "t");
    server().makeFolder("/alice/Docs/sub");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) { d.locks["/alice/Docs/theirs.txt"] = "bob"; });
    auto locks = [this] {
        return testsrv::shareModel(server())->with([](testsrv::ShareData& d) { return d.locks; });
    };
    ModalDialogRecorder recorder;
    BrowserRecorder opened;
    CloudBrowser* b = open();
    enterPath(b, "/alice/Docs");
    ASSERT_EQ((Paths{"a.txt", "b.txt", "n.txt", "sub", "theirs.txt"}), rowNames(b));

    selectRows(b, {"a.txt", "b.txt"});
    command(b, CloudBrowser::ID_LOCK);
    EXPECT_EQ((std::map<std::string, std::string>{{"/alice/Docs/a.txt", "alice"},
                                                  {"/alice/Docs/b.txt", "alice"},
                                                  {"/alice/Docs/theirs.txt", "bob"}}),
              locks());
    EXPECT_EQ((Paths{"Lock a.txt", "Lock Item a.txt OK", "Lock b.txt", "Lock Item b.txt OK"}), logTexts(b, "Lock"));
    command(b, CloudBrowser::ID_UNLOCK);
    EXPECT_EQ((std::map<std::string, std::string>{{"/alice/Docs/theirs.txt", "bob"}}), locks());
    EXPECT_EQ(1, logCount(b, "UnLock Item b.txt OK"));

    selectRows(b, {"theirs.txt"});
    command(b, CloudBrowser::ID_LOCK);
    EXPECT_EQ(1, logCount(b, "Lock Item theirs.txt Failed"));
    EXPECT_EQ("bob", locks()["/alice/Docs/theirs.txt"]);

    // Share: 1 for a folder, 0 for a file; properties of the first row only.
    selectRows(b, {"a.txt", "sub"});
    command(b, CloudBrowser::ID_SHARE);
    command(b, CloudBrowser::ID_PROPERTIES);
    using P = TestBrowserHost::Posted;
    EXPECT_EQ((std::vector<P>{{SHOW_QUICKSHARE_DIALOG, "/alice/Docs/a.txt", 0},
                              {SHOW_QUICKSHARE_DIALOG, "/alice/Docs/sub", 1},
                              {SHOW_CVPROPERTIES_DIALOG, "/alice/Docs/a.txt", 1}}),
              m_host.m_posted);
    EXPECT_EQ(1, logCount(b, "Share sub"));
    EXPECT_EQ(1, logCount(b, "Display Properties for a.txt"));

    // Quick edit of two rows opens each downloaded file.
    selectRows(b, {"a.txt", "b.txt"});
    command(b, CloudBrowser::ID_QUICK_EDIT);
    const std::vector<std::string> lines = opened.waitForLines(2);
    ASSERT_EQ(2u, lines.size());
    Paths contents;
    for (const std::string& line : lines) {
        EXPECT_EQ(0u, line.find(m_dir.file("data") + "/webedit/")) << line;
        std::ifstream file(line);
        contents.emplace_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    // Each file's opener is a process of its own: they record in the order
    // they happen to run.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ((Paths{"alpha", "beta"}), contents);
    EXPECT_EQ((Paths{"Quick Edit a.txt", "Quick Edit Item a.txt OK", "Quick Edit b.txt", "Quick Edit Item b.txt OK"}),
              logTexts(b, "Quick Edit"));
    EXPECT_TRUE(recorder.seen().empty());
}

TEST_F(BrowserItemOps, EditKeysActOnlyWhereTheEditMenuWouldAllowThem) {
    server().writeFile("/alice/Docs/a.txt", "a");
    server().writeFile("/alice/Docs/b.txt", "b");
    server().writeFile("/alice/Docs/fixed.txt", "f");
    server().writeFile("/alice/Docs2/top.txt", "t");
    server().writeFile("/alice/one/ro.txt", "r");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        for (const char* path : {"/alice/Docs/a.txt", "/alice/Docs/b.txt", "/alice/Docs/renamed.txt",
                                 "/alice/Docs2/top.txt", "/alice/one/ro.txt"})
            d.listingFields[path] = {{"canupload", "1"}, {"canrename", "1"}};
        // Neither deleted nor renamed.
        d.listingFields["/alice/Docs/fixed.txt"] = {{"canupload", "0"}, {"canrename", "0"}};
        d.listingMetaFields["/alice/Docs2"] = {{"isroot", "1"}};
        d.listingMetaFields["/alice/one"] = {{"canupload", "0"}};
    });
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    showFocused(b);
    wxUIActionSimulator sim;
    // Each round ends with F5, whose listing shows that the keys before it
    // have been handled (a key that acted may have listed the folder too).
    auto keysThenRefresh = [&](const std::function<void()>& keys) {
        const int listed = listingsOf(b->currentPath());
        b->fileList()->SetFocus();
        keys();
        sim.Char(WXK_F5);
        ASSERT_TRUE(pumpUntil([&] { return listingsOf(b->currentPath()) > listed; }));
    };

    // Something to paste, copied in an ordinary folder.
    enterPath(b, "/alice/Docs");
    selectRows(b, {"b.txt"});
    command(b, CloudBrowser::ID_COPY);
    ASSERT_EQ((Paths{"/alice/Docs/b.txt"}), b->clipboardItems());

    // A folder marked as the top level: every key is refused, though each
    // dialog would be answered so that it acts.
    enterPath(b, "/alice/Docs2");
    selectRows(b, {"top.txt"});
    recorder.answer({wxID_YES});
    recorder.answer({wxID_OK, "renamed.txt"});
    keysThenRefresh([&] {
        sim.Char(WXK_DELETE);
        sim.Char(WXK_F2);
        sim.Char('x', wxMOD_CONTROL);
        sim.Char('v', wxMOD_CONTROL);
    });
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_EQ(0u, itemRequests());
    EXPECT_EQ((Paths{"/alice/Docs/b.txt"}), b->clipboardItems());
    EXPECT_EQ("copy", b->clipboardMode());

    // A row without "canupload" and "canrename": no delete, rename or cut.
    enterPath(b, "/alice/Docs");
    selectRows(b, {"fixed.txt"});
    keysThenRefresh([&] {
        sim.Char(WXK_DELETE);
        sim.Char(WXK_F2);
        sim.Char('x', wxMOD_CONTROL);
    });
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_EQ(0u, itemRequests());
    EXPECT_EQ("copy", b->clipboardMode());

    // A folder without "canupload": no paste into it.
    enterPath(b, "/alice/one");
    selectRows(b, {"ro.txt"});
    keysThenRefresh([&] { sim.Char('v', wxMOD_CONTROL); });
    EXPECT_TRUE(recorder.seen().empty());
    EXPECT_EQ(0u, itemRequests());
    EXPECT_FALSE(server().exists("/alice/one/b.txt"));

    // In an ordinary folder the keys act as the menu items do. The two
    // answers queued above are still waiting: the box about the number of
    // rows takes the first, the rename the second.
    enterPath(b, "/alice/Docs");
    selectRows(b, {"a.txt", "b.txt"});
    keysThenRefresh([&] { sim.Char(WXK_F2); });
    ASSERT_EQ(1u, recorder.seen().size());
    EXPECT_EQ(RENAME_ONE, recorder.seen()[0].text);
    EXPECT_EQ(0u, itemRequests());

    selectRows(b, {"a.txt"});
    keysThenRefresh([&] { sim.Char(WXK_F2); });
    EXPECT_TRUE(server().exists("/alice/Docs/renamed.txt"));
    EXPECT_FALSE(server().exists("/alice/Docs/a.txt"));
    drain(b);
    selectRows(b, {"renamed.txt"});
    keysThenRefresh([&] { sim.Char('x', wxMOD_CONTROL); });
    EXPECT_EQ((Paths{"/alice/Docs/renamed.txt"}), b->clipboardItems());
    EXPECT_EQ("cut", b->clipboardMode());
    enterPath(b, "/alice/Docs2");
    selectRows(b, {});
    server().clearJournal();
    // Docs2 is the top level here: paste goes to a folder that allows it.
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) { d.listingMetaFields.erase("/alice/Docs2"); });
    command(b, CloudBrowser::ID_REFRESH);
    keysThenRefresh([&] { sim.Char('v', wxMOD_CONTROL); });
    EXPECT_TRUE(server().exists("/alice/Docs2/renamed.txt"));
    EXPECT_FALSE(server().exists("/alice/Docs/renamed.txt"));

    enterPath(b, "/alice/Docs");
    selectRows(b, {"b.txt"});
    recorder.answer({wxID_YES});
    keysThenRefresh([&] { sim.Char(WXK_DELETE); });
    EXPECT_FALSE(server().exists("/alice/Docs/b.txt"));
    EXPECT_TRUE(server().exists("/alice/Docs/fixed.txt"));
    ASSERT_EQ(3u, recorder.seen().size());
    EXPECT_EQ("Confirm?", recorder.seen()[2].caption);
}

TEST_F(BrowserItemOps, WithoutASignedInStoreEveryOperationFailsWithoutARequest) {
    server().writeFile("/alice/Docs/a.txt", "a");
    ModalDialogRecorder recorder;
    CloudBrowser* first = open();
    enterPath(first, "/alice/Docs");
    destroy(first);

    // The next window cannot sign in; the store still holds the listing.
    setAccount({{Cirvault::PASSWORD_KEY, "wrong"}});
    CloudBrowser* b = open();
    ASSERT_EQ(1u, recorder.seen().size());
    b->OnLoadList("/alice/Docs", false);
    ASSERT_EQ((Paths{"a.txt", "n.txt"}), rowNames(b));
    server().clearJournal();

    selectRows(b, {"a.txt"});
    recorder.answer({wxID_OK, "new.txt"});
    command(b, CloudBrowser::ID_RENAME);
    ASSERT_EQ(3u, recorder.seen().size());
    EXPECT_EQ(0u, recorder.seen()[2].text.find("Rename Failed: ")) << recorder.seen()[2].text;
    EXPECT_EQ(1, logCount(b, "Item Renamed /alice/Docs/a.txt to /alice/Docs/new.txt Failed"));

    selectRows(b, {"a.txt", "n.txt"});
    recorder.answer({wxID_YES});
    command(b, CloudBrowser::ID_CONTEXT_DELETE);
    EXPECT_EQ(1, logCount(b, "Delete Item a.txt Failed"));
    EXPECT_EQ(1, logCount(b, "Delete Item n.txt Failed"));

    command(b, CloudBrowser::ID_LOCK);
    EXPECT_EQ(1, logCount(b, "Lock Item a.txt Failed"));

    command(b, CloudBrowser::ID_COPY);
    command(b, CloudBrowser::ID_PASTE);
    ASSERT_EQ(5u, recorder.seen().size());
    EXPECT_EQ(0u, recorder.seen()[4].text.find("Failed Copy: ")) << recorder.seen()[4].text;

    drain(b);
    EXPECT_EQ(0u, server().requestCount()) << server().journal().front().path;
    EXPECT_TRUE(server().exists("/alice/Docs/a.txt"));
    EXPECT_TRUE(server().exists("/alice/Docs/n.txt"));
}

// ---- Screenshots of the menus

// The share of the pixels of rect that differ between two screenshots.
double changedShare(const wxImage& before, const wxImage& after, wxRect rect) {
    rect.Intersect(wxRect(wxPoint(0, 0), before.GetSize()));
    if (rect.IsEmpty() || before.GetSize() != after.GetSize())
        return 0;
    long changed = 0;
    for (int y = rect.y; y < rect.GetBottom(); ++y) {
        for (int x = rect.x; x < rect.GetRight(); ++x) {
            changed += before.GetRed(x, y) != after.GetRed(x, y) || before.GetGreen(x, y) != after.GetGreen(x, y) ||
                               before.GetBlue(x, y) != after.GetBlue(x, y)
                           ? 1
                           : 0;
        }
    }
    return double(changed) / (double(rect.width) * rect.height);
}

// Right-clicks the row (selected beforehand, so that the click changes no
// highlight) and, once its menu is painted over the window, saves a
// screenshot, notes the menu's item ids and closes it.
std::string contextMenuShot(CloudBrowser* b, const std::string& rowName, const std::string& file,
                            std::vector<int>& ids) {
    wxListCtrl* list = b->fileList();
    long row = -1;
    for (int i = 0; i < list->GetItemCount(); ++i) {
        const bool it = list->GetItemText(i, 0).utf8_string() == rowName;
        list->SetItemState(i, it ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        row = it ? i : row;
    }
    if (row < 0)
        return std::string();
    wxRect rect;
    list->GetItemRect(row, rect);
    const wxPoint at = list->ClientToScreen(wxPoint(rect.x + 40, rect.y + rect.height / 2));
    std::string baselinePath;
    pumpUntil([&] { return !(baselinePath = saveScreenshot(b, file + "-before")).empty(); });
    const wxImage baseline(wxString::FromUTF8(baselinePath), wxBITMAP_TYPE_PNG);
    if (!baseline.IsOk())
        return std::string();
    const wxRect frame = b->GetScreenRect();

    std::string shot;
    bool done = false;
    int ticks = 0;
    wxTimer watch;
    // The menu runs its own loop: the watch works from inside it. It is
    // armed again only after each look, so that the toolkit gets to paint in
    // between (its drawing waits while a timer is due).
    auto look = [&] {
        wxMenu* menu = b->contextMenu();
        if (done || menu == nullptr || menu->m_menu == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(menu->m_menu)))
            return;
        ++ticks;
        GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(menu->m_menu)));
        if (window == nullptr)
            return;
        int x = 0;
        int y = 0;
        gdk_window_get_origin(window, &x, &y);
        const wxRect area(x - frame.x, y - frame.y, gdk_window_get_width(window), gdk_window_get_height(window));
        const std::string path = saveScreenshot(b, file);
        const wxImage now(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        // Inside the menu's own loop the session does not always paint the
        // menu: after a bounded number of looks the shot is taken as it is.
        if (!now.IsOk() || (changedShare(baseline, now, area) < 0.2 && ticks < 20))
            return;
        if (changedShare(baseline, now, area) < 0.2)
            std::printf("%s: the menu was open but not yet painted\n", file.c_str());
        done = true;
        shot = path;
        ids.clear();
        for (wxMenuItem* item : menu->GetMenuItems())
            ids.push_back(item->GetId());
        gtk_menu_popdown(GTK_MENU(menu->m_menu));
    };
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        look();
        if (!done)
            watch.StartOnce(50);
    });
    watch.StartOnce(50);
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    sim.MouseClick(wxMOUSE_BTN_RIGHT);
    pumpUntil([&] { return done && b->contextMenu() == nullptr; });
    watch.Stop();
    wxRemoveFile(wxString::FromUTF8(baselinePath));
    return shot;
}

TEST_F(BrowserItemOps, ScreenshotsOfTheContextMenusAndTheEditMenu) {
    server().writeFile("/alice/Docs/report.pdf", "pdf");
    server().makeFolder("/alice/Docs/sub");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        d.listingFields["/alice/Docs/report.pdf"] = {
            {"showquickedit", "1"}, {"showlockunlock", "1"}, {"isshareable", "1"}, {"canupload", "1"}};
        d.listingFields["/alice/Docs/sub"] = {{"isshareable", "1"}};
    });
    ModalDialogRecorder recorder;
    CloudBrowser* b = open();
    enterPath(b, "/alice/Docs");
    showFocused(b);

    std::vector<int> fileIds;
    const std::string fileShot = contextMenuShot(b, "report.pdf", "browser-context-menu-file", fileIds);
    EXPECT_FALSE(fileShot.empty());
    EXPECT_EQ((std::vector<int>{BROWSER_CMD_QUICK_EDIT, BROWSER_CMD_DOWNLOAD, BROWSER_CMD_DOWNLOAD_TO,
                                BROWSER_CMD_DELETE, BROWSER_CMD_LOCK, BROWSER_CMD_UNLOCK, BROWSER_CMD_SHARE,
                                BROWSER_CMD_PROPERTIES}),
              fileIds);
    std::vector<int> folderIds;
    const std::string folderShot = contextMenuShot(b, "sub", "browser-context-menu-folder", folderIds);
    EXPECT_FALSE(folderShot.empty());
    EXPECT_EQ((std::vector<int>{BROWSER_CMD_DELETE, BROWSER_CMD_SHARE, BROWSER_CMD_PROPERTIES}), folderIds);

    // The Edit menu with two rows selected: Rename is disabled.
    selectRows(b, {"n.txt", "report.pdf"});
    wxMenu* edit = b->GetMenuBar()->GetMenu(1);
    wxUIActionSimulator sim;
    b->SetFocus();
    sim.Char(WXK_F10);
    sim.Char(WXK_RIGHT);
    const bool open =
        pumpUntil([&] { return edit->m_menu != nullptr && gtk_widget_get_mapped(GTK_WIDGET(edit->m_menu)); });
    std::string editShot;
    if (open)
        pumpUntil([&] { return !(editShot = saveScreenshot(b, "browser-edit-menu-two-rows")).empty(); });
    const bool renameEnabled = edit->IsEnabled(CloudBrowser::ID_RENAME);
    const bool deleteEnabled = edit->IsEnabled(CloudBrowser::ID_DELETE);
    const bool copyEnabled = edit->IsEnabled(CloudBrowser::ID_COPY);
    sim.Char(WXK_ESCAPE);
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(open);
    EXPECT_FALSE(editShot.empty());
    EXPECT_FALSE(renameEnabled);
    // n.txt lacks "canupload": no delete either; copy stays.
    EXPECT_FALSE(deleteEnabled);
    EXPECT_TRUE(copyEnabled);
    EXPECT_TRUE(recorder.seen().empty());

    // Closed, the menu blocks no key: with one row selected F2 renames.
    ASSERT_TRUE(pumpUntil([&] { return !gtk_widget_get_mapped(GTK_WIDGET(edit->m_menu)); }));
    selectRows(b, {"n.txt"});
    b->fileList()->SetFocus();
    recorder.answer({wxID_CANCEL});
    sim.Char(WXK_F2);
    ASSERT_TRUE(pumpUntil([&] { return recorder.seen().size() == 1; }));
    EXPECT_EQ("text", recorder.seen()[0].kind);
    EXPECT_EQ("Rename", recorder.seen()[0].caption);
    std::printf("screenshots: %s %s %s\n", fileShot.c_str(), folderShot.c_str(), editShot.c_str());
}

} // namespace
