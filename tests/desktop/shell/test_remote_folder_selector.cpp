// The remote folder selector against the test server: the tree filled on
// real expansion events, one listing per node, the selectable rule, "Select"
// and the real-time flag, and the sign-in failures.
#include "CVConnector.h"
#include "CVDefs.h"
#include "JobDialogTestSupport.h"
#include "RoutesSignIn.h"
#include "ServerFixture.h"
#include "WindowTestSupport.h"
#include "WxRemoteFolderSelector.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/display.h>

#include <algorithm>

namespace {

// A server holding "/alice/Docs", "/SHARED/bob/proj" and "/EXTERNAL/net",
// with folders the rules hide beside them, and a client signed in as alice.
class SelectorFixture : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        // The base runs first because the lines below need server(), both for its address and to
        // install the listings on it.
        ServerFixture::SetUp();
        engine.settings[0]->set(Cirvault::URL_KEY, server().baseUrl());
        engine.settings[0]->set(Cirvault::PASSWORD_KEY, PASSWORD);
        // The server and the fixture share this table, so a test can call set() later, before it
        // opens a selector, and change what the server answers.
        ListingTable::install(server(), listings);
        // The root holds more than a selector shows: in "SYNCABLE" mode the tests expect only
        // alice and SHARED, so EXTERNAL and the file top.txt must be left out.
        listings->set("", {{listingEntry("/alice", "dir"), listingEntry("/SHARED", "dir"),
                            listingEntry("/EXTERNAL", "dir"), listingEntry("/top.txt", "file")},
                           {{"apiv", "2"}}});
        listings->set("/alice", {{listingEntry("/alice/Docs", "dir"), listingEntry("/alice/a.txt", "file")},
                                 {{"apiv", "2"}}});
        listings->set("/alice/Docs", {{}, {{"apiv", "2"}}});
        listings->set("/SHARED", {{listingEntry("/SHARED/bob", "dir")}, {{"apiv", "2"}}});
        // The two folders differ only in "issyncable", so proj appearing without closed shows that
        // the flag decides.
        listings->set("/SHARED/bob", {{listingEntry("/SHARED/bob/proj", "dir", {{"issyncable", "1"}}),
                                       listingEntry("/SHARED/bob/closed", "dir", {{"issyncable", "0"}})},
                                      {{"apiv", "2"}}});
        // The four entries cover flag 1, flag 0, no flag, and a file with flag 1. With "apiv" in
        // the answer only net may be offered.
        listings->set("/EXTERNAL", {{listingEntry("/EXTERNAL/net", "dir", {{"issyncable", "1"}}),
                                     listingEntry("/EXTERNAL/off", "dir", {{"issyncable", "0"}}),
                                     listingEntry("/EXTERNAL/plain", "dir"),
                                     listingEntry("/EXTERNAL/note.txt", "file", {{"issyncable", "1"}})},
                                    {{"apiv", "2"}}});
        // The real-time flag belongs to the folder's own listing, not to its entry in the parent's
        // listing.
        listings->set("/EXTERNAL/net", {{}, {{"apiv", "2"}, {"enablerealtimesync", "1"}}});
        // The recorded events are kept outside the fixture, so those of an earlier test must be
        // dropped before this one counts its own.
        gPosted.clear();
        WxRemoteFolderSelector::setEventPoster(&recordEvent);
    }
    void TearDown() override {
        // The poster is set on the class rather than on one selector, so without this reset it
        // would outlast the test.
        WxRemoteFolderSelector::setEventPoster(nullptr);
        ServerFixture::TearDown();
    }

    // The tests read the tree and the messages as soon as this returns, so sign-in and the root
    // listing have to happen during construction. Settings and listings must therefore be changed
    // before the call.
    std::unique_ptr<WxRemoteFolderSelector> open(const std::string& mode) {
        return std::make_unique<WxRemoteFolderSelector>(mode, nullptr, 21402, "Select Remote Folder",
                                                        wxDefaultPosition, wxSize(600, 400),
                                                        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    }

    JobTestEngine engine;
    // Declared after engine because it takes its address; members are destroyed in reverse order,
    // so the scope ends while the engine still exists.
    EngineScope scope{&engine};
    JobDialogHook hook;
    std::shared_ptr<ListingTable> listings = std::make_shared<ListingTable>();
};

// The labels of a node's children.
std::vector<std::string> children(wxTreeCtrl* tree, const wxTreeItemId& parent) {
    std::vector<std::string> out;
    // The cookie carries the position of the walk from GetFirstChild to GetNextChild, so both
    // calls must use the same one.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
        out.push_back(tree->GetItemText(c).utf8_string());
    return out;
}

// Finds a direct child by its exact label, the first one if several match. With no match the
// result is an item whose IsOk() is false.
wxTreeItemId child(wxTreeCtrl* tree, const wxTreeItemId& parent, const std::string& label) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie)) {
        if (tree->GetItemText(c).utf8_string() == label)
            return c;
    }
    return wxTreeItemId();
}

// Presses "Select" inside a modal run and answers the run's code.
int pressSelect(WxRemoteFolderSelector& selector) {
    // Queued before ShowModal() because that call blocks; the lambda runs once the modal loop
    // handles pending events. Capturing by reference holds, since this function does not return
    // before the loop ends.
    selector.CallAfter([&] {
        wxCommandEvent event(wxEVT_BUTTON, WxRemoteFolderSelector::ID_SELECT);
        event.SetEventObject(selector.selectButton());
        selector.selectButton()->GetEventHandler()->ProcessEvent(event);
        // ProcessEvent() has run the handler by now. If "Select" left the selector open, it is
        // ended here with wxID_CANCEL, so the test fails on the code instead of hanging.
        if (selector.IsModal())
            selector.EndModal(wxID_CANCEL);
    });
    return selector.ShowModal();
}

TEST_F(SelectorFixture, SelectiveSyncTreeListsEachNodeOnceAndKeepsTheLastSelectablePath) {
    auto selector = open("SYNCABLE");
    wxTreeCtrl* tree = selector->tree();
    const wxTreeItemId root = tree->GetRootItem();
    EXPECT_EQ((std::vector<std::string>{"alice", "SHARED"}), children(tree, root));

    const wxTreeItemId alice = child(tree, root, "alice");
    // Expand() sends the same events as a user's click on the node, and the children are filled in
    // from them.
    tree->Expand(alice);
    EXPECT_EQ(std::vector<std::string>{"Docs"}, children(tree, alice));
    const wxTreeItemId docs = child(tree, alice, "Docs");
    tree->Expand(docs);
    EXPECT_TRUE(children(tree, docs).empty());
    // Docs has no children and alice has some; both are opened a second time so that the request
    // list below would show a repeated listing of either kind.
    tree->Collapse(docs);
    tree->Expand(docs);
    tree->Collapse(alice);
    tree->Expand(alice);

    const wxTreeItemId shared = child(tree, root, "SHARED");
    tree->Expand(shared);
    const wxTreeItemId bob = child(tree, shared, "bob");
    tree->Expand(bob);
    EXPECT_EQ(std::vector<std::string>{"proj"}, children(tree, bob));

    std::vector<std::string> listed = listedPaths(server());
    // The order and the number of requests both count here. The first entry, the empty path, is
    // the root listing made while the selector opened.
    EXPECT_EQ((std::vector<std::string>{"", "/alice", "/alice/Docs", "/SHARED", "/SHARED/bob"}), listed);

    tree->SelectItem(docs);
    EXPECT_TRUE(selector->selectButton()->IsEnabled());
    // A folder that can't be chosen disables the button but does not clear the path: after bob the
    // answer is still "/alice/Docs", until proj replaces it.
    tree->SelectItem(bob);
    EXPECT_FALSE(selector->selectButton()->IsEnabled());
    EXPECT_EQ("/alice/Docs", selector->getSelectedPath());
    tree->SelectItem(child(tree, bob, "proj"));
    EXPECT_TRUE(selector->selectButton()->IsEnabled());
    EXPECT_EQ("/SHARED/bob/proj", selector->getSelectedPath());
    EXPECT_TRUE(hook.messages().empty());

    selector->Show();
    snapWhenDrawn(selector.get(), "remote-folder-selector-expanded");
}

// Fitted to its controls the selector would open 220 pixels wide, its title
// cut: it opens at the size asked for, whole on the screen (the test
// desktop_layout_1280x800 runs this on a 1280 x 800 screen).
TEST_F(SelectorFixture, LayoutOpensAtTheSizeAskedForWholeOnTheScreen) {
    auto selector = open("SYNCABLE");
    // Lower bounds rather than exact sizes, so a window manager that makes the window larger does
    // not fail the test.
    EXPECT_GE(selector->GetSize().GetWidth(), 600);
    EXPECT_GE(selector->GetSize().GetHeight(), 400);
    selector->Show();
    // The position on the screen means something only once the window is really shown, so the test
    // stops here if that never happens.
    ASSERT_TRUE(pumpUntil([&] { return selector->IsShownOnScreen(); }));
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_TRUE(area.Contains(selector->GetScreenRect())) << area.width << "x" << area.height;
    // Leaves up to 20 of the 600 pixels for the window's borders.
    EXPECT_GE(selector->GetClientSize().GetWidth(), 580);
    // The screen size in the name keeps pictures from runs on different screens apart.
    snapWhenDrawn(selector.get(), "remote-folder-selector-opening-" + std::to_string(area.width) + "x" +
                                      std::to_string(area.height));
}

TEST_F(SelectorFixture, NetworkShareOffersOnlySyncableNetworkFoldersAndFollowsTheRealtimeFlag) {
    struct Case {
        const char* name;
        testsrv::Fields meta;
        bool fail;
        bool realtime;
    };
    // Only an explicit "1" turns real-time sync on. "0", a missing flag and a failed listing all
    // give false, and in none of them does "Select" itself fail.
    const std::vector<Case> cases = {
        {"allowed", {{"enablerealtimesync", "1"}}, false, true},
        {"refused", {{"enablerealtimesync", "0"}}, false, false},
        {"missing", {{"apiv", "2"}}, false, false},
        {"failed listing", {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaced before the selector opens, so its requests for this folder get this case's
        // answer.
        listings->set("/EXTERNAL/net", {{}, c.meta, c.fail});
        auto selector = open("NETWORKSHARE");
        wxTreeCtrl* tree = selector->tree();
        EXPECT_EQ(std::vector<std::string>{"EXTERNAL"}, children(tree, tree->GetRootItem()));
        const wxTreeItemId external = child(tree, tree->GetRootItem(), "EXTERNAL");
        // EXTERNAL is only the container of the network folders and can't be chosen itself.
        tree->SelectItem(external);
        EXPECT_FALSE(selector->selectButton()->IsEnabled());
        tree->Expand(external);
        EXPECT_EQ((std::vector<std::string>{"net"}), children(tree, external));
        tree->SelectItem(child(tree, external, "net"));
        EXPECT_TRUE(selector->selectButton()->IsEnabled());
        EXPECT_EQ(wxID_OK, pressSelect(*selector));
        EXPECT_EQ("/EXTERNAL/net", selector->getSelectedPath());
        EXPECT_EQ(c.realtime, selector->getRealtimeSyncEnabled());
    }
    // Without "apiv" every network folder is offered.
    listings->set("/EXTERNAL", {{listingEntry("/EXTERNAL/net", "dir", {{"issyncable", "1"}}),
                                 listingEntry("/EXTERNAL/off", "dir", {{"issyncable", "0"}}),
                                 listingEntry("/EXTERNAL/plain", "dir")},
                                {}});
    // A node is listed once per selector, so the changed listing needs a new one. Now off, with
    // flag 0, and plain, with no flag, appear beside net.
    auto selector = open("NETWORKSHARE");
    const wxTreeItemId external = child(selector->tree(), selector->tree()->GetRootItem(), "EXTERNAL");
    selector->tree()->Expand(external);
    EXPECT_EQ((std::vector<std::string>{"net", "off", "plain"}), children(selector->tree(), external));
}

TEST_F(SelectorFixture, SelectWithNothingChosenEndsWithZero) {
    auto selector = open("NETWORKSHARE");
    // The button starts enabled; it is selecting a folder that can't be chosen that disables it.
    EXPECT_TRUE(selector->selectButton()->IsEnabled());
    // Zero is neither wxID_OK nor the wxID_CANCEL that pressSelect() falls back on, so it proves
    // that the selector's own handler ended the run.
    EXPECT_EQ(0, pressSelect(*selector));
    EXPECT_EQ("", selector->getSelectedPath());
    EXPECT_FALSE(selector->getRealtimeSyncEnabled());
}

TEST_F(SelectorFixture, BadLoginShowsItsMessageOnceAndLeavesTheTreeEmpty) {
    // Overwrites the good password from SetUp() before open(), because the selector signs in while
    // it is built.
    engine.settings[0]->set(Cirvault::PASSWORD_KEY, "wrong");
    auto selector = open("SYNCABLE");
    EXPECT_EQ((std::vector<std::string>{"Failed to Login with credentials, please relogin"}), hook.messages());
    EXPECT_EQ("Error", hook.seen().back().caption);
    EXPECT_EQ(wxICON_ERROR, hook.seen().back().icon);
    EXPECT_TRUE(children(selector->tree(), selector->tree()->GetRootItem()).empty());
    EXPECT_TRUE(gPosted.empty());
    // A refused sign-in must stop before the root listing is requested.
    EXPECT_TRUE(listedPaths(server()).empty());
}

TEST_F(SelectorFixture, ExpiredDeviceSessionPostsEventEightOnceAndShowsItsMessageOnce) {
    engine.settings[0]->set(Cirvault::LOGINMODE_KEY, "1");
    {
        // A session must exist before it can expire, so a separate connector asks for device
        // access first. The block destroys it before the selector opens.
        Cirvault::CVConnector request(engine.settings, false, "Tessary");
        ASSERT_TRUE(request.requestDeviceAccess());
    }
    testsrv::signInState(server()).expireDeviceSession(USER);
    engine.settings[0]->set(Cirvault::DEV_AUTH_CODE_KEY, testsrv::signInState(server()).deviceCode(USER));
    auto selector = open("NETWORKSHARE");
    // Stops the test on a wrong count, since the lines below index the first event.
    ASSERT_EQ(1u, gPosted.size());
    EXPECT_EQ(Orvane::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG, gPosted[0].first);
    // Pins the number as well as the name, so renumbering the enum would be noticed.
    EXPECT_EQ(8, static_cast<int>(gPosted[0].first));
    EXPECT_EQ("", gPosted[0].second);
    EXPECT_EQ((std::vector<std::string>{"Device Session Timedout, please re-login into browser"}), hook.messages());
    EXPECT_TRUE(children(selector->tree(), selector->tree()->GetRootItem()).empty());
}

} // namespace
