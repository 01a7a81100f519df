// The properties window and its versions window against the test server,
// in the test desktop session: the details of a file and of a folder, a
// failed sign-in, the version history, the versions window's rows, delete,
// make-live and download, and the hub's opener with the real window.
#include "CVDefs.h"
#include "FSEvents.h"
#include "HubTestSupport.h"
#include "ItemModel.h"
#include "JobDialogTestSupport.h"
#include "PropertiesDialog.h"
#include "ServerFixture.h"
#include "SyncModel.h"
#include "TempDir.h"
#include "VersionsDialog.h"
#include "PictureTestSupport.h"
#include "WindowTestSupport.h"
#include "XmlReply.h"
#include "customButton.h"
#include "customHyperLinkCtrl.h"
#include "common/TextFiles.h"
#include "versionInfoButton.h"

#include <gtest/gtest.h>

#include <Poco/DateTimeFormatter.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <set>

// Last: the X headers define short macro names.
#include <gtk/gtk.h>

using testfiles::readText;

namespace {

// Records every modal box and dialog and answers it without showing it:
// message boxes with the next queued code (without one, OK when OK is the
// only button, else cancelled); a folder chooser with the next queued
// folder (cancelled without one); any other dialog is handed to the test's
// function, which answers for it. onMessage sees each box as it opens.
class PropertiesHook : public wxModalDialogHook {
public:
    // One record per modal dialog. A message box fills every field and a folder chooser fills kind
    // and text. Any other dialog leaves only its title in kind, so a test tells the versions
    // window from a box by comparing kind with "Previous Versions".
    struct Seen {
        std::string kind; // "message", "folder" or the dialog's title
        std::string caption;
        std::string text;
        std::vector<std::string> buttons;
        long icon = 0;
    };

    // The hook is in force from construction to destruction and covers every modal run of the
    // process, so a test creates it before the action whose boxes it wants to catch. One created
    // inside a loop starts each case with empty records and queues.
    PropertiesHook() { Register(); }
    ~PropertiesHook() override { Unregister(); }

    // Codes are used up in order, one per message box, whatever the box asks. A code that no box
    // has taken stays queued for the next one.
    void answer(int code) { m_codes.push_back(code); }
    void queueFolder(const std::string& folder) { m_folders.push_back(folder); }

    // Grows for the life of the hook. Tests that count from a certain point clear it first, which
    // leaves queued answers and callbacks as they are.
    std::vector<Seen> seen;
    std::function<void(const Seen&)> onMessage;
    std::function<int(wxDialog*)> onDialog;

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Seen& s : seen)
            if (s.kind == "message")
                out.push_back(s.text);
        return out;
    }

protected:
    // wxWidgets calls this at the start of a modal run. Any result but wxID_NONE becomes the
    // result of ShowModal and the dialog never appears; wxID_NONE lets the run go ahead. The two
    // known dialog classes are tried first, and what is left goes to onDialog.
    int Enter(wxDialog* dialog) override {
        Seen s;
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            s.kind = "message";
            s.caption = box->GetCaption().utf8_string();
            s.text = box->GetMessage().utf8_string();
            const long style = box->GetMessageDialogStyle();
            // The names come out in this fixed order, not in the order on the screen. A style of
            // wxOK | wxCANCEL gives {"OK", "Cancel"}, and wxYES | wxNO gives {"Yes", "No"}.
            for (const auto& b : {std::make_pair(wxOK, "OK"), std::make_pair(wxYES, "Yes"),
                                  std::make_pair(wxNO, "No"), std::make_pair(wxCANCEL, "Cancel")})
                if (style & b.first)
                    s.buttons.push_back(b.second);
            s.icon = style & wxICON_MASK;
            // Recorded before the callback and the answer, so code run from onMessage already
            // finds this box in seen.
            seen.push_back(s);
            if (onMessage)
                onMessage(s);
            if (!m_codes.empty()) {
                const int code = m_codes.front();
                m_codes.pop_front();
                return code;
            }
            // Without a queued code a plain notice is accepted and a question is declined. A test
            // therefore queues a code for the confirmation only, and the success box after it
            // needs none.
            return s.buttons == std::vector<std::string>{"OK"} ? wxID_OK : wxID_CANCEL;
        }
        // The chooser is recorded even when no folder is queued, so a test can tell a chooser that
        // was cancelled from one that never opened.
        if (auto* folder = dynamic_cast<wxDirDialog*>(dialog)) {
            s.kind = "folder";
            s.text = folder->GetMessage().utf8_string();
            seen.push_back(s);
            if (m_folders.empty())
                return wxID_CANCEL;
            // The answer as the chooser reports an accepted folder.
            folder->wxDirDialogBase::SetPath(wxString::FromUTF8(m_folders.front()));
            m_folders.pop_front();
            return wxID_OK;
        }
        s.kind = dialog->GetTitle().utf8_string();
        seen.push_back(s);
        // A test that wants the real modal run sets onDialog to return wxID_NONE. Without a
        // function the dialog counts as cancelled.
        return onDialog ? onDialog(dialog) : wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    std::deque<int> m_codes;
    std::deque<std::string> m_folders;
};

// The date the windows are expected to show for a path: the modification time of its entry in the
// server's store. Poco formats a timestamp in UTC unless told otherwise, so the result does not
// depend on the machine's time zone.
std::string storeTime(testsrv::TestServer& server, const std::string& path) {
    return Poco::DateTimeFormatter::format(Poco::File(server.storePath(path)).getLastModified(), "%Y-%m-%d %H:%M:%S");
}

// Gives each test a server with one file and one empty folder, and the helpers to open the two
// windows and to read and click their controls by id. The windows are created with new and belong
// to the toolkit: a test destroys them itself or leaves them to TearDown.
class PropertiesWindow : public testsrv::ServerFixture {
protected:
    static constexpr const char* FILE_PATH = "/alice/docs/report.pdf";

    void SetUp() override {
        ServerFixture::SetUp();
        server().makeFolder("/alice/docs/sub");
        // Ten bytes, the number the size row is expected to show. There are no stored versions
        // yet; tests that need them call addThreeVersions before opening the window.
        server().writeFile(FILE_PATH, "live bytes");
    }

    // The windows go before the server they talk to. Destroy only marks a top-level window for
    // deletion, which happens when the event loop is idle, so the loop is pumped until the
    // toolkit's list is empty; otherwise windows would leak into the next test.
    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows)
            if (!w->IsBeingDeleted())
                w->Destroy();
        pumpUntil([] { return wxTopLevelWindows.empty(); });
        ServerFixture::TearDown();
    }

    // A list with a single record: server address, user and password. Passing another password is
    // how a test provokes a failed sign-in.
    RecordList settings(const std::string& password = PASSWORD) {
        return RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, server().baseUrl()},
                                                {Cirvault::PROFILE_KEY, USER},
                                                {Cirvault::PASSWORD_KEY, password}})};
    }

    // Returns the window whether or not it could be filled, so callers check built() where it
    // matters. A failed sign-in opens a message box during Display, and a test expecting one needs
    // its hook in place before this call.
    PropertiesDialog* open(const std::string& path, const std::string& password = PASSWORD) {
        auto* dialog = new PropertiesDialog(path, settings(password), "Cirvault", {});
        dialog->Display();
        return dialog;
    }

    // Three stored versions of the file, oldest first, with fixed dates:
    // the signed-in user's, another user's and one without a creator.
    std::vector<std::string> addThreeVersions() {
        std::vector<std::string> ids;
        // The length is given because the text holds a zero byte: without it the string would end
        // after "first", five bytes instead of nine, and the byte-for-byte download check would
        // lose its point.
        ids.push_back(testsrv::addVersion(server(), FILE_PATH, std::string("first\0one", 9), "alice"));
        ids.push_back(testsrv::addVersion(server(), FILE_PATH, "second version", "user2"));
        ids.push_back(testsrv::addVersion(server(), FILE_PATH, "third", ""));
        // The creation dates are overwritten so that the expected texts can be written out in the
        // tests. The third date has a T between day and time, unlike the other two.
        testsrv::itemModel(server())->with([](testsrv::ItemData& d) {
            auto& list = d.versions[FILE_PATH];
            list[0].createdOn = "2021-03-15 10:20:30";
            list[1].createdOn = "2021-04-01 08:00:00";
            list[2].createdOn = "2021-05-02T09:09:09";
        });
        return ids;
    }

    // Looks through the whole tree below the window, hidden controls included. Gives null both
    // when the id is absent and when the control is of another type, so callers check the pointer
    // before using it.
    template <typename T>
    static T* find(wxWindow* window, int id) {
        return dynamic_cast<T*>(window->FindWindow(id));
    }

    // A text's label, its wrapped lines joined by blanks again.
    static std::string label(wxWindow* window, int id) {
        // A missing control reads as "(none)", which keeps it apart from a control that is there
        // with an empty label, as the date of a folder right below the root.
        wxStaticText* text = find<wxStaticText>(window, id);
        if (!text)
            return "(none)";
        std::string label = text->GetLabel().utf8_string();
        std::replace(label.begin(), label.end(), '\n', ' ');
        return label;
    }

    // Clicks a button as the user does: the event goes to the button.
    static void click(wxWindow* window, int id) {
        // The handler runs inside this call, so when it returns every box the handler opened
        // directly has been answered by the hook. Work the handler put off to the event loop still
        // needs pumpUntil. A failed ASSERT here ends only this helper, not the test that called
        // it.
        wxWindow* button = window->FindWindow(id);
        ASSERT_NE(nullptr, button) << id;
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }

    // Opens the versions window from the details page's edit button and
    // keeps it (its modal run is answered at once); shown without a modal
    // run for the test to drive.
    VersionsDialog* openVersions(PropertiesDialog* properties, PropertiesHook& hook) {
        // Null if the click opened no versions window. The modal run also leaves an entry
        // "Previous Versions" at the end of hook.seen, so callers either clear the records or
        // count their message boxes from the entry after it.
        VersionsDialog* versions = nullptr;
        hook.onDialog = [&versions](wxDialog* d) {
            versions = dynamic_cast<VersionsDialog*>(d);
            return wxID_CANCEL;
        };
        click(properties, PropertiesDialog::ID_VERSIONS_BUTTON);
        // The function refers to a local variable of this method and must not stay in the hook
        // after the return.
        hook.onDialog = nullptr;
        if (versions)
            versions->Show();
        return versions;
    }

    // The first text of a row has the id after the row's own, which lets the rows be read without
    // knowing how many ids each one takes.
    static std::vector<std::string> firstTexts(VersionsDialog* versions) {
        std::vector<std::string> out;
        for (wxPanel* row : versions->rows())
            out.push_back(label(row, row->GetId() + 1));
        return out;
    }
};

TEST_F(PropertiesWindow, FileShowsNameSizeDateIconAndAccessPairs) {
    // The server's answer is set before the window opens, because opening it is what reads the
    // access rights.
    testsrv::syncModel(server())->with([](testsrv::SyncKnobs& k) {
        // Read and sync allowed; write (so share) and notifications not.
        k.access[FILE_PATH] = {"1", "0", "1", "0"};
    });
    PropertiesHook hook;
    PropertiesDialog* dialog = open(FILE_PATH);
    EXPECT_TRUE(hook.seen.empty());
    ASSERT_TRUE(dialog->built());
    EXPECT_EQ("Cirvault Properties", dialog->GetTitle().utf8_string());
    EXPECT_EQ("report.pdf", label(dialog, PropertiesDialog::ID_NAME_TEXT));
    EXPECT_EQ("report.pdf", dialog->FindWindow(PropertiesDialog::ID_NAME_TEXT)->GetToolTipText().utf8_string());
    EXPECT_EQ("report.pdf", label(dialog, PropertiesDialog::ID_NAME_LABEL));
    EXPECT_EQ("File size : 10", label(dialog, PropertiesDialog::ID_SIZE_TEXT));
    EXPECT_TRUE(dialog->FindWindow(PropertiesDialog::ID_SIZE_TEXT)->IsShown());
    EXPECT_EQ(storeTime(server(), FILE_PATH), label(dialog, PropertiesDialog::ID_DATE_TEXT));
    EXPECT_EQ("./pdf.png", dialog->pictureOf(PropertiesDialog::ID_LARGE_ICON));
    EXPECT_EQ("./file.png", dialog->pictureOf(PropertiesDialog::ID_NAME_ICON));

    struct Pair {
        int permitted;
        int disabled;
        bool yes;
        const char* tip;
    };
    // Both pictures of a pair exist at all times and exactly one is shown. With the values above,
    // read and sync show the permitted picture; write, share and email show the disabled one. The
    // tooltip is checked on the picture that is visible.
    const std::vector<Pair> pairs = {
        {PropertiesDialog::ID_READ_PERMITTED, PropertiesDialog::ID_READ_DISABLED, true, "Read permitted"},
        {PropertiesDialog::ID_WRITE_PERMITTED, PropertiesDialog::ID_WRITE_DISABLED, false, "Write not permitted"},
        {PropertiesDialog::ID_SHARE_PERMITTED, PropertiesDialog::ID_SHARE_DISABLED, false, "Share not permitted"},
        {PropertiesDialog::ID_SYNC_PERMITTED, PropertiesDialog::ID_SYNC_DISABLED, true, "Sync permitted"},
        {PropertiesDialog::ID_EMAIL_PERMITTED, PropertiesDialog::ID_EMAIL_DISABLED, false,
         "Email notifications not permitted"},
    };
    for (const Pair& p : pairs) {
        wxWindow* permitted = dialog->FindWindow(p.permitted);
        wxWindow* disabled = dialog->FindWindow(p.disabled);
        ASSERT_TRUE(permitted && disabled) << p.tip;
        EXPECT_EQ(p.yes, permitted->IsShown()) << p.tip;
        EXPECT_EQ(!p.yes, disabled->IsShown()) << p.tip;
        EXPECT_EQ(p.tip, (p.yes ? permitted : disabled)->GetToolTipText().utf8_string());
    }

    dialog->Show();
    EXPECT_FALSE(snapWhenDrawn(dialog, "properties-details-file").empty());
}

// Every picture of the details page is a real picture (the theme's file
// type, calendar and edit icons, the program's drawn permission badges),
// the edit button that shows only its picture says what it does, and the
// window does not stay above every other window.
TEST_F(PropertiesWindow, PicturesAreRealAndTheIconButtonIsNamed) {
    testsrv::syncModel(server())->with([](testsrv::SyncKnobs& k) { k.access[FILE_PATH] = {"1", "0", "1", "0"}; });
    addThreeVersions();
    PropertiesHook hook;
    PropertiesDialog* dialog = open(FILE_PATH);
    ASSERT_TRUE(dialog->built());
    EXPECT_FALSE(dialog->HasFlag(wxSTAY_ON_TOP));
    // The hidden half of each pair is checked too: FindWindow finds controls that are not shown,
    // so a badge that fails to load is noticed even where this file's rights do not display it.
    const int pictures[] = {PropertiesDialog::ID_LARGE_ICON,     PropertiesDialog::ID_NAME_ICON,
                            PropertiesDialog::ID_CALENDAR_ICON,  PropertiesDialog::ID_READ_PERMITTED,
                            PropertiesDialog::ID_READ_DISABLED,  PropertiesDialog::ID_WRITE_PERMITTED,
                            PropertiesDialog::ID_WRITE_DISABLED, PropertiesDialog::ID_SHARE_PERMITTED,
                            PropertiesDialog::ID_SHARE_DISABLED, PropertiesDialog::ID_SYNC_PERMITTED,
                            PropertiesDialog::ID_SYNC_DISABLED,  PropertiesDialog::ID_EMAIL_PERMITTED,
                            PropertiesDialog::ID_EMAIL_DISABLED};
    for (int id : pictures) {
        auto* picture = find<wxStaticBitmap>(dialog, id);
        ASSERT_NE(nullptr, picture) << id;
        EXPECT_TRUE(isRealPicture(picture->GetBitmap())) << dialog->pictureOf(id);
    }
    EXPECT_EQ(128, find<wxStaticBitmap>(dialog, PropertiesDialog::ID_LARGE_ICON)->GetBitmap().GetWidth());
    auto* edit = find<wxBitmapButton>(dialog, PropertiesDialog::ID_VERSIONS_BUTTON);
    ASSERT_NE(nullptr, edit);
    EXPECT_TRUE(isRealPicture(edit->GetBitmapLabel()));
    EXPECT_EQ("Show all versions", edit->GetToolTipText().utf8_string());
    EXPECT_EQ("Show all versions", accessibleName(edit));

    VersionsDialog* versions = openVersions(dialog, hook);
    ASSERT_NE(nullptr, versions);
    EXPECT_FALSE(versions->HasFlag(wxSTAY_ON_TOP));
    // Counted so that the checks in the loop cannot pass by matching nothing. Three versions give
    // one button on the current row and three on each of the two older ones, seven together; the
    // test asks for four or more.
    int buttons = 0;
    for (wxPanel* row : versions->rows()) {
        for (wxWindow* child : row->GetChildren()) {
            auto* button = dynamic_cast<wxBitmapButton*>(child);
            if (!button)
                continue;
            ++buttons;
            EXPECT_TRUE(isRealPicture(button->GetBitmapLabel())) << button->GetToolTipText();
            EXPECT_FALSE(button->GetToolTipText().empty());
            EXPECT_EQ(button->GetToolTipText().utf8_string(), accessibleName(button));
        }
    }
    // Download on each row, delete and make-live on the older ones.
    EXPECT_GE(buttons, 4);
    EXPECT_FALSE(snapWhenDrawn(versions, "properties-versions-pictures").empty());
}

// A file or folder whose name holds a right-to-left override or a line
// break is shown escaped (an .exe does not read as a .pdf), in the name
// row, its tooltip and the header alike; the window still asks the server
// about the real path.
TEST_F(PropertiesWindow, ANameWithControlOrFormatCharactersIsShownEscaped) {
    // The UTF-8 bytes of U+202E, which makes the characters after it run from right to left.
    // Unescaped, the first name below would be drawn as "aexe.pdf" although it ends in .exe.
    const std::string rlo = "\xE2\x80\xAE";
    server().writeFile("/alice/docs/a" + rlo + "fdp.exe", "program");
    server().makeFolder("/alice/docs/two\nlines");
    struct Case {
        std::string path;
        std::string nameRow;
        std::string header;
    };
    // The name row of a file holds its bare name and that of a folder its whole path, while the
    // header holds the last part in both cases. That is why the folder case expects two different
    // texts.
    const std::vector<Case> cases = {
        {"/alice/docs/a" + rlo + "fdp.exe", "a\\u202Efdp.exe", "a\\u202Efdp.exe"},
        {"/alice/docs/two\nlines", "/alice/docs/two\\nlines", "two\\nlines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameRow);
        PropertiesHook hook;
        PropertiesDialog* dialog = open(c.path);
        ASSERT_TRUE(dialog->built());
        EXPECT_EQ(c.nameRow, label(dialog, PropertiesDialog::ID_NAME_TEXT));
        EXPECT_EQ(c.nameRow, dialog->FindWindow(PropertiesDialog::ID_NAME_TEXT)->GetToolTipText().utf8_string());
        EXPECT_EQ(c.header, label(dialog, PropertiesDialog::ID_NAME_LABEL));
        dialog->Destroy();
    }
}

TEST_F(PropertiesWindow, FolderShowsItsPathFolderPicturesAndTheDateFromTheParentListing) {
    struct Case {
        const char* path;
        const char* listed; // the parent listing asked for, "" none
        bool dated;
    };
    // Right below the root there is no parent listing and no date.
    const std::vector<Case> cases = {{"/alice/docs/sub", "/alice/docs", true}, {"/alice", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The listing requests are counted for each case, so the requests of the case before must
        // be gone first.
        server().clearJournal();
        PropertiesHook hook;
        PropertiesDialog* dialog = open(c.path);
        EXPECT_TRUE(hook.seen.empty());
        EXPECT_EQ(c.path, label(dialog, PropertiesDialog::ID_NAME_TEXT));
        EXPECT_EQ(c.path, dialog->FindWindow(PropertiesDialog::ID_NAME_TEXT)->GetToolTipText().utf8_string());
        EXPECT_FALSE(dialog->FindWindow(PropertiesDialog::ID_SIZE_TEXT)->IsShown());
        EXPECT_EQ("./folder_name.png", dialog->pictureOf(PropertiesDialog::ID_NAME_ICON));
        EXPECT_EQ("./folder.png", dialog->pictureOf(PropertiesDialog::ID_LARGE_ICON));
        EXPECT_EQ(c.dated ? storeTime(server(), c.path) : "", label(dialog, PropertiesDialog::ID_DATE_TEXT));
        const auto listings = server().journalFor("/core/getfilelist");
        // The first character of listed decides: an empty string starts with the terminating zero,
        // which counts as false, and then no listing request may have been made at all.
        ASSERT_EQ(*c.listed ? 1u : 0u, listings.size());
        if (*c.listed) {
            // The body is form-encoded, each slash as %2F. The closing ampersand ends the value,
            // so a request for /alice/docs/sub would not match.
            EXPECT_NE(std::string::npos, listings[0].body.find("path=%2Falice%2Fdocs&")) << listings[0].body;
        }
        if (c.dated) {
            dialog->Show();
            EXPECT_FALSE(snapWhenDrawn(dialog, "properties-details-folder").empty());
        }
        dialog->Destroy();
    }
}

TEST_F(PropertiesWindow, WrongPasswordSaysConnectionFailedOnceAndLeavesTheWindowEmpty) {
    PropertiesHook hook;
    server().clearJournal();
    PropertiesDialog* dialog = open(FILE_PATH, "not-the-password");
    // One box in all, although the window makes several requests when it fills itself: the failed
    // sign-in stops it before the file's own routes are asked, as the journal check at the end
    // shows.
    ASSERT_EQ(1u, hook.seen.size());
    EXPECT_EQ("Connection to server failed", hook.seen[0].text);
    EXPECT_EQ("Error", hook.seen[0].caption);
    EXPECT_EQ(std::vector<std::string>{"OK"}, hook.seen[0].buttons);
    EXPECT_FALSE(dialog->built());
    EXPECT_TRUE(dialog->GetChildren().empty());
    EXPECT_EQ(nullptr, dialog->FindWindow(PropertiesDialog::ID_NAME_TEXT));
    // Display again and the details' own fill ask nothing and say nothing.
    EXPECT_TRUE(dialog->Display());
    dialog->PopulateDetailsPage();
    EXPECT_EQ(1u, hook.seen.size());
    for (const char* route : {"/core/fileinfo", "/core/getversions", "/core/getaccessdetailsforpath"})
        EXPECT_TRUE(server().journalFor(route).empty()) << route;
}

TEST_F(PropertiesWindow, HistoryListsTheVersionsArrowFirstOrHidesItself) {
    addThreeVersions();
    server().writeFile("/alice/docs/none.pdf", "no versions");
    struct Case {
        const char* what;
        const char* path;
        bool failing; // the version list answers 500
        bool header;  // header and edit button shown
        std::vector<std::pair<std::string, std::string>> lines;
    };
    // An empty list and a failed one differ: with no versions the header and its button are
    // hidden, while after a failure they stay and only the lines are missing. A creation date of
    // 2021-04-01 08:00:00 reads as "08:00:00 on 04 01 2021", month before day, and the signed-in
    // user's own version says "You".
    const std::vector<Case> cases = {
        {"three versions", FILE_PATH, false, true,
         {{"./arrow.png", "at "},
          {"./history.png", "user2 created this version at 08:00:00 on 04 01 2021"},
          {"./history.png", "You created this version at 10:20:30 on 03 15 2021"}}},
        {"no versions", "/alice/docs/none.pdf", false, false, {}},
        {"failing list", FILE_PATH, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failing)
            server().setFault("/core/getversions", testsrv::Fault::withStatus(500, "broken"));
        PropertiesHook hook;
        PropertiesDialog* dialog = open(c.path);
        EXPECT_TRUE(hook.seen.empty());
        EXPECT_EQ(c.lines, dialog->historyLines());
        EXPECT_EQ(c.header, dialog->FindWindow(PropertiesDialog::ID_VERSIONS_BUTTON)->IsShown());
        dialog->Destroy();
        // A fault stays set until it is cleared and would otherwise reach the next case.
        server().clearFaults();
    }
}

TEST_F(PropertiesWindow, VersionsWindowRowsAndDeletingTheSecond) {
    addThreeVersions();
    PropertiesHook hook;
    PropertiesDialog* properties = open(FILE_PATH);
    VersionsDialog* versions = openVersions(properties, hook);
    ASSERT_NE(nullptr, versions);
    // The entry of the versions window's own run takes index 0, so the boxes of the deletion below
    // are entries 1 and 2.
    ASSERT_EQ(1u, hook.seen.size());
    EXPECT_EQ("Previous Versions", hook.seen[0].kind);
    EXPECT_EQ(properties, versions->GetParent());

    // Newest first: the current version has only a download button.
    EXPECT_EQ((std::vector<std::string>{"Current Version", "2", "1"}), firstTexts(versions));
    // Ids run on from row to row. The second row has its size at 210, date at 211, creator at 212
    // and buttons at 214 to 216; the third row's buttons lie nine higher, at 223 to 225. The first
    // row has no delete or make-live button and so takes seven ids: its creator is at 205 and its
    // download button at 207.
    EXPECT_EQ("Created by user2", label(versions, 212));
    EXPECT_EQ("", label(versions, 205));
    // The size in bytes of "second version".
    EXPECT_EQ("14", label(versions, 210));
    EXPECT_EQ("2021-04-01 08:00:00", label(versions, 211));
    struct Button {
        int id;
        const char* tip;
    };
    for (const Button& b : {Button{207, "Click here to download version"}, Button{214, "Click here to download version"},
                            Button{215, "Delete this version"}, Button{216, "Make this version live"},
                            Button{225, "Make this version live"}}) {
        auto* button = find<versionInfoButton>(versions, b.id);
        ASSERT_NE(nullptr, button) << b.id;
        EXPECT_EQ(b.tip, button->GetToolTipText().utf8_string()) << b.id;
        EXPECT_EQ("/alice/docs", button->folderPath());
        EXPECT_EQ("report.pdf", button->fileName());
    }
    EXPECT_EQ(nullptr, versions->FindWindow(207)->GetNextSibling()) << "row one ends at its download button";
    EXPECT_EQ(wxColour(240, 240, 240), versions->rows()[1]->GetBackgroundColour());
    EXPECT_EQ(wxColour(255, 255, 255), versions->rows()[2]->GetBackgroundColour());
    EXPECT_FALSE(snapWhenDrawn(versions, "versions-dialog-three-rows").empty());

    // Delete the second: confirmed, the success box, then the rebuilt rows.
    std::vector<std::size_t> rowsAtMessage;
    std::vector<bool> thirdRowAtMessage;
    // Looks at the window at the moment each box opens, which cannot be seen afterwards: the
    // number of rows the dialog counts, and whether the third row's control, id 217, still exists.
    hook.onMessage = [&](const PropertiesHook::Seen&) {
        rowsAtMessage.push_back(versions->rows().size());
        thirdRowAtMessage.push_back(versions->FindWindow(217) != nullptr);
    };
    // Only the confirmation needs a code. The success box has a lone OK button, which the hook
    // presses by itself.
    hook.answer(wxID_OK);
    click(versions, 215);
    ASSERT_EQ((std::vector<std::string>{"Delete the selected version of the file?", "Version was deleted successfully."}),
              hook.messages());
    EXPECT_EQ(std::vector<std::string>({"OK", "Cancel"}), hook.seen[1].buttons);
    EXPECT_EQ("Confirm", hook.seen[1].caption);
    EXPECT_EQ(long(wxICON_QUESTION), hook.seen[1].icon);
    EXPECT_EQ("Success", hook.seen[2].caption);
    // The clicked row is out of sight while the box shows; the rows are
    // rebuilt once the click's handler has returned.
    EXPECT_EQ((std::vector<std::size_t>{3, 2}), rowsAtMessage);
    EXPECT_EQ((std::vector<bool>{true, true}), thirdRowAtMessage);
    // With one older row left the ids end at 216, so the disappearance of 217 shows that the
    // rebuild is done. Reading the rows before that would mix old and new ones.
    ASSERT_TRUE(pumpUntil([&] { return versions->FindWindow(217) == nullptr; }));
    EXPECT_EQ((std::vector<std::string>{"Current Version", "1"}), firstTexts(versions));
    EXPECT_NE(nullptr, versions->FindWindow(216)) << "the last row has all three buttons";
    EXPECT_EQ(2u, testsrv::itemModel(server())->with([](testsrv::ItemData& d) { return d.versions[FILE_PATH].size(); }));
    // The details page keeps its three lines.
    EXPECT_EQ(3u, properties->historyLines().size());

    // Cancelled, nothing is deleted.
    hook.seen.clear();
    // Id 215 now belongs to the remaining older version. No code is queued, and a box with OK and
    // Cancel is then answered with Cancel.
    click(versions, 215);
    EXPECT_EQ(std::vector<std::string>{"Delete the selected version of the file?"}, hook.messages());
    EXPECT_EQ(2u, versions->rows().size());
}

TEST_F(PropertiesWindow, MakeLiveRebuildsTheRowsThenSaysSo) {
    addThreeVersions();
    PropertiesHook hook;
    PropertiesDialog* properties = open(FILE_PATH);
    VersionsDialog* versions = openVersions(properties, hook);
    ASSERT_NE(nullptr, versions);
    hook.seen.clear();
    std::vector<std::vector<std::string>> rowsAtMessage;
    // Reads the rows while each box is open. The second entry proves the order: the new rows must
    // be there before the success is announced, not after it.
    hook.onMessage = [&](const PropertiesHook::Seen&) { rowsAtMessage.push_back(firstTexts(versions)); };
    hook.answer(wxID_OK);
    click(versions, 216);
    // The success box comes only after the click has returned, from the event loop, so the test
    // waits for the second message. The check also guarantees that the entries with index 1 read
    // below exist.
    ASSERT_TRUE(pumpUntil([&] { return hook.messages().size() == 2; }));
    EXPECT_EQ("Current live version will be deleted and this version will be made live.Continue ? ",
              hook.messages()[0]);
    EXPECT_EQ("Version made live successfully.", hook.messages()[1]);
    EXPECT_EQ("Success", hook.seen[1].caption);
    // The live bytes were kept as a new version: four rows, already there
    // when the box opened.
    const std::vector<std::string> rebuilt = {"Current Version", "3", "2", "1"};
    EXPECT_EQ(rebuilt, rowsAtMessage[1]);
    EXPECT_EQ(rebuilt, firstTexts(versions));
    // Id 216 is the make-live button of the second row, so that version's bytes are now the live
    // file on the server.
    EXPECT_EQ("second version", server().readFile(FILE_PATH));
}

// Adds three stored versions and a local folder to save into. The folder lies one level below the
// temporary one, so a file written outside it by way of ".." would turn up in a place the tests
// can list.
class VersionDownloadWindow : public PropertiesWindow {
protected:
    void SetUp() override {
        // The base class starts the server and writes the live file first; the versions are added
        // to that file.
        PropertiesWindow::SetUp();
        addThreeVersions();
        Poco::File(chosen()).createDirectories();
    }
    std::string chosen() { return m_temp.path() + "/chosen"; }

    // Downloads the version of the row whose download button has that id
    // into the chosen folder.
    void download(int buttonId, PropertiesHook& hook) {
        PropertiesDialog* properties = open(FILE_PATH);
        VersionsDialog* versions = openVersions(properties, hook);
        ASSERT_NE(nullptr, versions);
        // Drops the entry of the versions window, so that in the tests below entry 0 is the folder
        // chooser and a replace question, if there is one, is entry 1. An answer to that question
        // must be queued before this helper is called.
        hook.seen.clear();
        hook.queueFolder(chosen());
        click(versions, buttonId);
        ASSERT_FALSE(hook.seen.empty());
        EXPECT_EQ("folder", hook.seen[0].kind);
        EXPECT_EQ("Choose Folder to Save to", hook.seen[0].text);
    }

    // Lists every entry, folders as well as files. Comparing the whole set also shows that no
    // temporary or partial file was left beside the expected one.
    std::set<std::string> names(const std::string& folder) {
        std::set<std::string> out;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            out.insert(it.name());
        return out;
    }

    testsrv::TempDir m_temp;
};

TEST_F(VersionDownloadWindow, TheVersionsBytesArriveByteForByte) {
    PropertiesHook hook;
    // The first row's button is 207, the second's 214 and the third's 223.
    download(223, hook); // the oldest
    EXPECT_EQ(1u, hook.seen.size()) << "nothing said on success";
    EXPECT_EQ(std::string("first\0one", 9), readText(chosen() + "/report.pdf"));
    EXPECT_EQ(std::set<std::string>{"report.pdf"}, names(chosen()));
}

TEST_F(VersionDownloadWindow, AHostileFileNameStaysInsideTheChosenFolder) {
    struct Case {
        const char* fileName;
        const char* local;
    };
    // Only the last part of the server's name is used on disk, so "../x" becomes "x". Where no
    // usable name remains, as with ".." or an empty one, the name of the file the window was
    // opened for is taken instead.
    for (const Case& c : {Case{"../x", "x"}, Case{"..", "report.pdf"}, Case{"", "report.pdf"}}) {
        SCOPED_TRACE(c.fileName);
        Poco::File(chosen()).remove(true);
        Poco::File(chosen()).createDirectories();
        // A string of its own, copied into the route below, because the handler is called later
        // and must not depend on the loop's case.
        const std::string name = c.fileName;
        server().route("/core/getversions", [name](testsrv::TestServer&, const testsrv::Request&,
                                                    testsrv::Response& r) {
            r.body = testsrv::recordsXml("versions", "version",
                                         {{{"fileid", "77"}, {"versionnumber", "1"}, {"filename", name}}});
        });
        // The body repeats the parameters it was asked with. This shows that the server still gets
        // its own name for the version, unchanged, while only the local file name is reduced.
        server().route("/core/downloadversionedfile",
                       [](testsrv::TestServer&, const testsrv::Request& request, testsrv::Response& r) {
                           r.contentType = "application/octet-stream";
                           r.body = "bytes of " + request.param("fileid") + " as " + request.param("filename");
                       });
        PropertiesHook hook;
        download(207, hook);
        EXPECT_EQ(1u, hook.seen.size());
        EXPECT_EQ("bytes of 77 as " + name, readText(chosen() + "/" + c.local));
        // A file saved under "../x" as it stands would appear here, next to the chosen folder.
        EXPECT_EQ(std::set<std::string>{"chosen"}, names(m_temp.path()));
        EXPECT_EQ(std::set<std::string>{c.local}, names(chosen()));
    }
}

TEST_F(VersionDownloadWindow, AnExistingFileIsReplacedOnlyOnYes) {
    struct Case {
        int answer;
        const char* left;
    };
    // The button used is that of the newest version, whose bytes are "third". On No the old
    // content stays.
    for (const Case& c : {Case{wxID_NO, "mine"}, Case{wxID_YES, "third"}}) {
        // The stream is a temporary, closed at the end of the statement, so the content is on disk
        // before the download starts. Each case begins with "mine" again.
        std::ofstream(chosen() + "/report.pdf", std::ios::trunc) << "mine";
        server().clearJournal();
        PropertiesHook hook;
        hook.answer(c.answer);
        download(207, hook);
        ASSERT_EQ(std::vector<std::string>{"report.pdf already exists. Do you want to replace it?"}, hook.messages());
        EXPECT_EQ(std::vector<std::string>({"Yes", "No"}), hook.seen[1].buttons);
        EXPECT_EQ(c.left, readText(chosen() + "/report.pdf"));
        // The question comes before the transfer: after No the server has not been asked for the
        // bytes at all.
        EXPECT_EQ(c.answer == wxID_YES ? 1u : 0u, server().journalFor("/core/downloadversionedfile").size());
        EXPECT_EQ(std::set<std::string>{"report.pdf"}, names(chosen()));
    }
}

TEST_F(VersionDownloadWindow, AServerFaultLeavesTheExistingFileAndSaysSo) {
    std::ofstream(chosen() + "/report.pdf") << "mine";
    server().setFault("/core/downloadversionedfile", testsrv::Fault::withStatus(500, "partial junk"));
    PropertiesHook hook;
    hook.answer(wxID_YES);
    download(207, hook);
    // Chooser, replace question, error box, in that order.
    ASSERT_EQ(3u, hook.seen.size());
    EXPECT_EQ("Failed: Bad HTTP Status for Download File", hook.seen[2].text);
    EXPECT_EQ("Error", hook.seen[2].caption);
    EXPECT_EQ(long(wxICON_ERROR), hook.seen[2].icon);
    // The user agreed to the replacement, yet the old file must survive until the new bytes have
    // arrived in full. The body of the error reply, "partial junk", must not end up on disk
    // either.
    EXPECT_EQ("mine", readText(chosen() + "/report.pdf"));
    EXPECT_EQ(std::set<std::string>{"report.pdf"}, names(chosen()));
}

// The hub's opener with the real window: the window of the first path is
// built, filled and shown beside the other windows; a second request
// replaces it with the window of the new path.
TEST_F(HubTest, PropertiesRequestDuringTheRunShowsTheRealWindowOfTheNewPath) {
    testsrv::TestServer server;
    server.addAccount("anna", "geheim");
    server.writeFile("/anna/first.txt", "1");
    server.writeFile("/anna/second.txt", "22");
    (*engine.settings.front())[Cirvault::URL_KEY] = server.baseUrl();
    (*engine.settings.front())[Cirvault::PROFILE_KEY] = "anna";
    (*engine.settings.front())[Cirvault::PASSWORD_KEY] = "geheim";
    observe();
    PropertiesHook hook;
    // Returns a text in every case, so a failed comparison says whether the window was missing or
    // hidden, or only its name row was missing.
    auto shownName = [&] {
        PropertiesDialog* properties = hub->propertiesDialog();
        if (!properties || !properties->IsShown())
            return std::string("(none)");
        auto* name = dynamic_cast<wxStaticText*>(properties->FindWindow(PropertiesDialog::ID_NAME_TEXT));
        return name ? name->GetLabel().utf8_string() : std::string("(no name)");
    };
    postAndWait(Orvane::Sync::SHOW_CVPROPERTIES_DIALOG, "/anna/first.txt", 1);
    EXPECT_EQ("first.txt", shownName());
    EXPECT_FALSE(hub->propertiesDialog()->IsModal());
    postAndWait(Orvane::Sync::SHOW_CVPROPERTIES_DIALOG, "/anna/second.txt", 1);
    EXPECT_EQ("second.txt", shownName());
    EXPECT_EQ("/anna/second.txt", hub->propertiesDialog()->serverPath());
    EXPECT_TRUE(hub->propertiesDialog()->built());
    // A failed sign-in or request would have opened a message box. The stricter check on seen also
    // rules out that the properties window itself was run modally.
    EXPECT_EQ(std::vector<std::string>{}, hook.messages());
    EXPECT_TRUE(hook.seen.empty()) << "no modal run";
    // The replaced window may still be in the toolkit's list for a while, so one marked for
    // deletion is not counted. Exactly one must be left.
    EXPECT_TRUE(pumpUntil([&] {
        int dialogs = 0;
        for (wxWindow* w : wxTopLevelWindows)
            dialogs += dynamic_cast<PropertiesDialog*>(w) != nullptr && !w->IsBeingDeleted();
        return dialogs == 1;
    }));
}

// With the properties window open, another window of the program (here a
// window with a button, as the share window) still takes the user's clicks:
// the properties window blocks nothing but itself.
TEST_F(HubTest, WithThePropertiesWindowOpenAnotherWindowTakesClicks) {
    testsrv::TestServer server;
    server.addAccount("anna", "geheim");
    server.writeFile("/anna/first.txt", "1");
    (*engine.settings.front())[Cirvault::URL_KEY] = server.baseUrl();
    (*engine.settings.front())[Cirvault::PROFILE_KEY] = "anna";
    (*engine.settings.front())[Cirvault::PASSWORD_KEY] = "geheim";
    observe();
    PropertiesHook hook;
    // The other window exists before the properties window opens, as the
    // share windows do.
    auto* other = new wxDialog(nullptr, wxID_ANY, "Cirvault share", wxPoint(40, 40), wxSize(300, 120));
    auto* button = new wxButton(other, wxID_ANY, "Copy URL", wxPoint(20, 20), wxSize(160, 40));
    int clicks = 0;
    button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
    bool clickArrived = false;
    bool checked = false;
    // Written once and run from one of two places: inside the properties window's modal run if
    // there is one, otherwise after the request has returned. A failed ASSERT leaves only this
    // lambda, and clickArrived then stays false, which fails the test at the end.
    auto checkClicks = [&] {
        checked = true;
        PropertiesDialog* properties = hub->propertiesDialog();
        ASSERT_NE(nullptr, properties);
        ASSERT_TRUE(pumpUntil([&] { return properties->IsShownOnScreen(); }));
        EXPECT_TRUE(showActive(other));
        EXPECT_TRUE(other->IsEnabled());
        // Nothing holds the input: no window of the toolkit grabs it and
        // the other window is enabled, so a click reaches it.
        EXPECT_EQ(nullptr, gtk_grab_get_current());
        // Command hands the event straight to the button and would get past a grab that stops a
        // real mouse click. The press is therefore sent only when nothing grabs the input and the
        // window is enabled.
        if (gtk_grab_get_current() == nullptr && other->IsEnabled()) {
            wxCommandEvent press(wxEVT_BUTTON, button->GetId());
            button->Command(press);
        }
        clickArrived = pumpUntil([&] { return clicks == 1; });
        EXPECT_TRUE(properties->IsShown());
    };
    // Should the window run modally, the check runs inside its run.
    hook.onDialog = [&](wxDialog* d) {
        if (!dynamic_cast<PropertiesDialog*>(d))
            return static_cast<int>(wxID_CANCEL);
        // The check cannot run here, before the modal loop exists. Queued this way it runs as soon
        // as that loop handles events, and it then ends the run so that the request below can
        // return. The dialog pointer is captured by value because it is a parameter of this
        // function.
        wxTheApp->CallAfter([&, d] {
            checkClicks();
            if (d->IsModal())
                d->EndModal(wxID_CANCEL);
        });
        return static_cast<int>(wxID_NONE);
    };
    postAndWait(Orvane::Sync::SHOW_CVPROPERTIES_DIALOG, "/anna/first.txt", 1);
    // The window was not run modally, so the hook never saw it and the check has not been made
    // yet.
    if (!checked)
        checkClicks();
    EXPECT_TRUE(clickArrived) << "the click did not reach the other window";
    other->Destroy();
}

// The colouring of a window tree and the metadata page's small controls.
TEST(PropertiesParts, ColouringSkipsButtonsAndTheSmallControlsCarryTheirNumbers) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "colours");
    wxPanel* outer = new wxPanel(frame);
    wxStaticText* text = new wxStaticText(outer, wxID_ANY, "text");
    wxPanel* inner = new wxPanel(outer);
    wxStaticText* innerText = new wxStaticText(inner, wxID_ANY, "inner");
    customButton* save = new customButton(10007, inner, wxID_ANY, "Save");
    customHyperLinkCtrl* remove = new customHyperLinkCtrl(10005, 10006, inner, wxID_ANY, "Remove", "");
    const wxColour white(255, 255, 255);
    SetBackgroundColourIncludingAllChildren(outer, white);
    // The inner panel's children are in the list to show that the colouring goes down the whole
    // tree and not just one level. The link is coloured like a text; only the button is left out.
    for (wxWindow* w : std::vector<wxWindow*>{outer, text, inner, innerText, remove})
        EXPECT_EQ(white, w->GetBackgroundColour()) << w->GetClassInfo()->GetClassName();
    // The button keeps the theme's colour: none was given to it.
    EXPECT_FALSE(save->UseBgCol());
    EXPECT_EQ(10007, save->number());
    EXPECT_EQ(10005, remove->first());
    EXPECT_EQ(10006, remove->second());
    // The link has the same blue in all three states, so it does not change when pointed at or
    // after it was clicked.
    for (const wxColour& c : {remove->GetNormalColour(), remove->GetHoverColour(), remove->GetVisitedColour()})
        EXPECT_EQ(wxColour(0, 0, 255), c);
    frame->Destroy();
    // Waits for the actual deletion, since this test has no fixture whose TearDown would clear the
    // windows away.
    pumpUntil([] { return wxTopLevelWindows.empty(); });
}

} // namespace

namespace {

// The versions window stands on the properties window (WM_TRANSIENT_FOR
// names it) and Escape ends it as Cancel; Escape then closes the properties
// window itself.
TEST_F(PropertiesWindow, TheVersionsWindowStandsOnItAndEscapeClosesEach) {
    addThreeVersions();
    PropertiesDialog* properties = open(FILE_PATH);
    ASSERT_TRUE(showActive(properties));
    PropertiesHook hook;
    // Unlike openVersions, this lets the versions window run modally for real: its place above the
    // parent and the Escape key can only be checked on a window that is on the screen.
    hook.onDialog = [](wxDialog*) { return static_cast<int>(wxID_NONE); };
    const ModalRunCheck run = checkModalRun([&] { click(properties, PropertiesDialog::ID_VERSIONS_BUTTON); });
    ASSERT_TRUE(run.ran);
    EXPECT_EQ("Previous Versions", run.title);
    EXPECT_EQ(xWindowOf(properties), run.transientFor);
    EXPECT_TRUE(run.active);
    EXPECT_TRUE(run.endedByEscape);
    EXPECT_EQ(wxID_CANCEL, run.code);

    // The simulated key goes to whichever window has the focus, so the properties window must be
    // active again after the versions window has closed.
    ASSERT_TRUE(showActive(properties));
    wxUIActionSimulator().Char(WXK_ESCAPE);
    EXPECT_TRUE(pumpUntil([&] { return !properties->IsShown(); }));
}

} // namespace
