// Adding a user to a share from the advanced share window against the test
// server: search as you type, choosing a listed profile, inviting an
// address without a profile (with and without account creation on the
// server), and the invitation mail window: its texts, the mail the server
// receives, the custom image and the Enter key.
#include "DialogAddUser.h"
#include "RoutesSignIn.h"
#include "ShareMembersTestSupport.h"
#include "TempDir.h"
#include "InvitationText.h"
#include "UserInviteDialog.h"
#include "common/TextFiles.h"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/mstream.h>
#include <wx/textctrl.h>
#include <wx/filefn.h>
#include <wx/uiaction.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

// The button in the add window that adds the chosen entry or the typed text.
const int ID_ADD = 10002;

// Runs this function on the invitation window instead of its modal run
// (which would wait for the user); other boxes as ModalDialogRecorder.
class InvitationHook : public ModalDialogRecorder {
public:
    // Runs while the invitation window still exists, so its fields can be read and checked here.
    std::function<void(UserInviteDialog*)> onInvitation;
    int invitations = 0;
    bool newAccountWording = false;
    // A copy of the latest invitation's body text, so that tests can check it after the click,
    // when the window may be gone.
    std::string body;

protected:
    // Invitation windows are counted here and not passed to the recorder, so seen() holds only the
    // questions and messages around them. A test can thus expect no boxes and one invitation at
    // once.
    int Enter(wxDialog* dialog) override {
        auto* invitation = dynamic_cast<UserInviteDialog*>(dialog);
        if (!invitation)
            return ModalDialogRecorder::Enter(dialog);
        ++invitations;
        body = invitation->bodyField()->GetValue().utf8_string();
        if (onInvitation)
            onInvitation(invitation);
        // This result takes the place of the modal run: the caller goes on as if the user had
        // closed the invitation without sending it.
        return wxID_CANCEL;
    }
};

// Drives the add window opened from the share window and checks what arrives at the test server. A
// test first prepares the server's data, then calls show() for the shared path and open() for the
// add window; clicks then run through to the posted requests.
class AddUser : public ShareMembersWindow {
protected:
    DialogAddUser* open() {
        click(ID_ADD_GUEST);
        return m_dialog->addUserWindow();
    }
    // Types one character after the other, as the field reports them.
    void typeInto(DialogAddUser* window, const std::string& text) {
        // SetValue reports a change each time, so "bob" arrives as "b", "bo" and "bob", and the
        // search runs for the last two. The text is cut by bytes, so it must be plain ASCII.
        for (std::size_t n = 1; n <= text.size(); ++n)
            window->searchField()->SetValue(wxString::FromUTF8(text.substr(0, n)));
    }
    std::vector<std::string> listed(DialogAddUser* window) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < window->listBox()->GetCount(); ++i)
            out.push_back(window->listBox()->GetString(i).utf8_string());
        return out;
    }
    // Sets what the server reports about the signed-in account, above all whether it creates
    // accounts for invited addresses. The tests call it before show().
    void status(bool createOnInvite) {
        testsrv::signInState(server()).setStatusFields({{"displayname", "Alice Smith"},
                                                        {"email", "alice@example.com"},
                                                        {"createaccountonshareinvite", createOnInvite ? "1" : "0"}});
    }
};

TEST_F(AddUser, SearchStartsWithTheSecondCharacterAndListsCaseSensitiveMatches) {
    // A second profile that differs from the typed "bo" in its capital letter, to tell the
    // server's matching from the list's.
    model([](testsrv::ShareData& d) { d.profiles["Bobby"] = "Bobby@example.com"; });
    show("/alice/report.txt", false);
    DialogAddUser* window = open();
    ASSERT_NE(nullptr, window);
    EXPECT_TRUE(window->IsShown());
    EXPECT_EQ("Add User to Share", window->GetTitle().utf8_string());
    ModalDialogRecorder boxes;
    window->searchField()->SetValue("b");
    EXPECT_TRUE(sent("/core/searchprofiles").empty());
    EXPECT_TRUE(listed(window).empty());
    window->searchField()->SetValue("bo");
    ASSERT_EQ(1u, sent("/core/searchprofiles").size());
    EXPECT_EQ("bo", sent("/core/searchprofiles")[0].at("filter"));
    // The server finds Bobby too (it ignores letter case); the list does not.
    EXPECT_EQ((std::vector<std::string>{"bob@example.com ( bob )"}), listed(window));
    EXPECT_FALSE(shoot(window, "share-add-user-matches").empty());
    // Going back to one character neither asks the server again nor clears the list, so the next
    // click has an entry listed but none selected.
    window->searchField()->SetValue("b");
    EXPECT_EQ(1u, sent("/core/searchprofiles").size());
    EXPECT_EQ(1u, listed(window).size()) << "one character keeps the last matches";

    click(window, ID_ADD);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Please select a user from the list", boxes.seen()[0].text);
    EXPECT_EQ("Select User", boxes.seen()[0].caption);
    EXPECT_EQ(wxICON_INFORMATION, boxes.seen()[0].icon);
    EXPECT_TRUE(sent("/core/addusertoshare").empty());
    EXPECT_TRUE(window->IsShown());
}

TEST_F(AddUser, APickedEntryIsAddedAndTheWindowGoes) {
    status(false);
    show("/alice/report.txt", false);
    DialogAddUser* window = open();
    ASSERT_NE(nullptr, window);
    EXPECT_EQ("9", window->shareId());
    typeInto(window, "bob");
    ASSERT_EQ(1u, window->listBox()->GetCount());
    // Setting the selection from code sends no event, so the add has to read the choice from the
    // list when the button is clicked.
    window->listBox()->SetSelection(0);
    InvitationHook hook;
    click(window, ID_ADD);
    ASSERT_EQ(1u, sent("/core/addusertoshare").size());
    EXPECT_EQ("bob@example.com", sent("/core/addusertoshare")[0].at("userid"));
    EXPECT_EQ("9", sent("/core/addusertoshare")[0].at("shareid"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"bob@example.com", "Yes", "Yes", "No"}}),
              cells(m_dialog->usersList()));
    EXPECT_EQ(1, hook.invitations);
    EXPECT_TRUE(sent("/core/createprofileoninvite").empty());
    // The window goes some time after the click, through the event loop, so the test waits for it.
    // The window pointer must not be used from here on.
    EXPECT_TRUE(pumpUntil([&] { return m_dialog->addUserWindow() == nullptr; })) << "destroyed once done";
}

TEST_F(AddUser, UnknownAddressWithAccountCreationAsksBothQuestions) {
    status(true);
    model([](testsrv::ShareData& d) { d.allowGuests = true; });
    show("/alice/docs", true);
    DialogAddUser* window = open();
    ASSERT_NE(nullptr, window);
    typeInto(window, "new@example.com");
    ASSERT_TRUE(listed(window).empty());
    // Round 0 cancels the first question, so one box is seen; round 1 accepts the first and
    // cancels the second, so two are seen. Each round has a new hook, which starts with no boxes
    // recorded.
    for (int cancelAt : {0, 1}) {
        InvitationHook hook;
        if (cancelAt == 1)
            hook.answer({wxID_OK});
        hook.answer({wxID_CANCEL});
        click(window, ID_ADD);
        EXPECT_EQ(static_cast<std::size_t>(cancelAt + 1), hook.seen().size());
        EXPECT_TRUE(sent("/core/addusertoshare").empty()) << "Cancel posts nothing";
        EXPECT_TRUE(window->IsShown());
        // The typed address survives a cancel, which is what lets the same window be clicked again
        // in the next round and below.
        EXPECT_EQ("new@example.com", window->searchField()->GetValue().utf8_string());
    }
    InvitationHook hook;
    hook.answer({wxID_OK});
    hook.answer({wxID_OK});
    hook.onInvitation = [&](UserInviteDialog* invitation) {
        EXPECT_EQ("new@example.com", invitation->toField()->GetValue().utf8_string());
        EXPECT_EQ("Alice Smith <alice@example.com>", invitation->fromField()->GetValue().utf8_string());
    };
    click(window, ID_ADD);
    // Stops the test before the two entries are indexed below; more boxes than the two questions
    // are allowed.
    ASSERT_GE(hook.seen().size(), 2u);
    EXPECT_EQ("Invite New User", hook.seen()[0].caption);
    EXPECT_EQ("This user does not exist. Do you want to invite the user to Cirvault?", hook.seen()[0].text);
    EXPECT_EQ((std::vector<std::string>{"OK", "Cancel"}), hook.seen()[0].buttons);
    EXPECT_EQ("Confirm", hook.seen()[1].caption);
    EXPECT_EQ("For eligible email id, a new account will be created and an email will be sent to new@example.com "
              "with password to login.",
              hook.seen()[1].text);
    // One post after three clicks: only the click with both questions accepted reached the server.
    ASSERT_EQ(1u, sent("/core/addusertoshare").size());
    ASSERT_EQ(1u, sent("/core/createprofileoninvite").size());
    EXPECT_EQ("new@example.com", sent("/core/createprofileoninvite")[0].at("email"));
    EXPECT_EQ("7", sent("/core/createprofileoninvite")[0].at("shareid"));
    EXPECT_EQ(1, hook.invitations);
    // The server has been asked to create the account, so the mail tells the invitee to log in
    // with an existing one. The next test has the opposite wording.
    EXPECT_NE(std::string::npos, hook.body.find("Login to Cirvault using your existing account")) << hook.body;
}

// The counterpart of the test above: with account creation off, the same unknown address is posted
// without a question, no account is requested, and the mail tells the invitee to create one.
TEST_F(AddUser, UnknownAddressWithoutAccountCreationInvitesWithTheNewAccountWording) {
    status(false);
    model([](testsrv::ShareData& d) { d.allowGuests = true; });
    show("/alice/docs", true);
    DialogAddUser* window = open();
    ASSERT_NE(nullptr, window);
    typeInto(window, "new@example.com");
    InvitationHook hook;
    click(window, ID_ADD);
    EXPECT_EQ(0u, hook.seen().size()) << "no question";
    ASSERT_EQ(1u, sent("/core/addusertoshare").size());
    EXPECT_EQ("new@example.com", sent("/core/addusertoshare")[0].at("userid"));
    EXPECT_TRUE(sent("/core/createprofileoninvite").empty());
    EXPECT_EQ(1, hook.invitations);
    EXPECT_NE(std::string::npos, hook.body.find("you need to create a new account")) << hook.body;
}

TEST_F(AddUser, TypedTextThatFindsAProfileIsPostedAsTyped) {
    status(false);
    show("/alice/report.txt", false);
    DialogAddUser* window = open();
    ASSERT_NE(nullptr, window);
    // Typed at once (no search ran): the list is empty, the profile exists.
    window->searchField()->ChangeValue("carol@example.com");
    InvitationHook hook;
    click(window, ID_ADD);
    ASSERT_EQ(1u, sent("/core/addusertoshare").size());
    EXPECT_EQ("carol@example.com", sent("/core/addusertoshare")[0].at("userid"));
    // No question about inviting comes up although nothing was listed, because the address belongs
    // to a profile on the server.
    EXPECT_TRUE(hook.seen().empty());

    // The second window is left empty: with neither text nor a selection the click ends in a
    // message, and the count of posts stays at the one from before.
    DialogAddUser* empty = open();
    ASSERT_NE(nullptr, empty);
    InvitationHook second;
    click(empty, ID_ADD);
    ASSERT_EQ(1u, second.seen().size());
    EXPECT_EQ("Cannot find user.", second.seen()[0].text);
    EXPECT_EQ(1u, sent("/core/addusertoshare").size());
}

TEST_F(AddUser, AShareGoneMeanwhileStopsTheAdd) {
    status(false);
    model([](testsrv::ShareData& d) { d.allowGuests = true; });
    show("/alice/docs", true);
    DialogAddUser* window = open();
    ASSERT_NE(nullptr, window);
    typeInto(window, "new@example.com");
    // Has the controller look up another share, which still exists, after the window was opened
    // for share 7. The add must notice that the window's own share is gone.
    ASSERT_TRUE(m_controller.getShareForPath("/alice/report.txt"));
    // Removed only now, since the window could not have been opened for a share that was already
    // missing.
    model([](testsrv::ShareData& d) { d.shares.erase("7"); });
    InvitationHook hook;
    click(window, ID_ADD);
    ASSERT_FALSE(hook.seen().empty());
    EXPECT_EQ("This share no longer exists.", hook.seen()[0].text);
    EXPECT_TRUE(sent("/core/addusertoshare").empty());
    EXPECT_EQ(0, hook.invitations);
}

// ---- the invitation window

using testfiles::readText;

// Builds a real PNG in memory, one flat colour of 200 by 48 pixels, for the server to hand out as
// the custom image. Saving needs wxWidgets' PNG handler to be registered.
std::string pngBytes() {
    wxImage image(200, 48);
    image.SetRGB(wxRect(0, 0, 200, 48), 200, 30, 30);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

// Makes the invitation window directly, without the add window before it, and checks its texts,
// its temporary files and the mail it sends.
class Invitation : public ShareMembersWindow {
protected:
    // The files in the data directory's temp folder; a folder that does not exist counts as empty.
    std::vector<std::string> tempFiles() {
        std::vector<std::string> names;
        Poco::File folder(m_engine->getDataDirectory() + "/temp");
        if (folder.exists())
            folder.list(names);
        return names;
    }
};

TEST_F(Invitation, BothWordingsSendBodyAndFooterToTheInvitee) {
    server().writeFile("/.custom/login.png", pngBytes());
    // The controller's current share is another one than the shared
    // location's own: the link must be the share's.
    ASSERT_TRUE(m_controller.getShareForPath("/alice/docs"));
    m_controller.setLocalPath("/alice/report.txt");
    const std::string link = server().baseUrl() + "/url/docs-link";
    // The working folder is the program's (shared, read-only when
    // installed): a picture another window keeps there stays as it is.
    testsrv::TempDir work("invite-cwd");
    const std::string sentinel = work.write("custom.png", "another window's picture");
    // Puts the working folder back even when an assertion leaves the test early. Being declared
    // after the temporary folder, it is destroyed first, so the process has left that folder
    // before its object goes.
    struct BackToCwd {
        // Read when the object is made, so it must be made before the working folder is changed
        // below.
        wxString folder = wxGetCwd();
        ~BackToCwd() { wxSetWorkingDirectory(folder); }
    } backToCwd;
    ASSERT_TRUE(wxSetWorkingDirectory(wxString::FromUTF8(work.path())));
    for (bool newAccount : {true, false}) {
        std::unique_ptr<UserInviteDialog> made(
            new UserInviteDialog(newAccount, &m_controller, "new+1@example.com", "alice@example.com", "Alice Smith"));
        // Checked right after construction, the step that fetches and loads the image: a picture
        // of that name in the working folder must not have been overwritten.
        EXPECT_EQ("another window's picture", readText(sentinel));
        UserInviteDialog& dialog = *made;
        EXPECT_EQ("Share Notification (Invite New User)", dialog.GetTitle().utf8_string());
        EXPECT_TRUE(dialog.hasImage());
        EXPECT_TRUE(tempFiles().empty()) << "the image file goes once loaded";
        EXPECT_FALSE(dialog.toField()->IsEditable());
        EXPECT_FALSE(dialog.bccField()->IsEditable());
        EXPECT_FALSE(dialog.fromField()->IsEditable());
        EXPECT_EQ("\nAlice Smith has shared files with you.", dialog.headerField()->GetValue().utf8_string());
        const std::string body = dialog.bodyField()->GetValue().utf8_string();
        // Position 0 means the body starts with the share's name and link, not merely that it
        // contains them.
        EXPECT_EQ(0u, body.find("docs\n\nat " + link + "\n\n")) << body;
        // The two wordings break the line at different places: before the word "email" for a new
        // account, after it for an existing one.
        EXPECT_NE(std::string::npos,
                  body.find(newAccount ? "create a new account with \nemail new+1@example.com"
                                       : "existing account with email\nnew+1@example.com"))
            << body;
        const std::string footer = dialog.footerField()->GetValue().utf8_string();
        EXPECT_NE(std::string::npos,
                  footer.find("Unsubscribe: " + server().baseUrl() + "/core/unsubscribe?emailid=new%2B1%40example.com"))
            << footer;
        dialog.Show();
        EXPECT_FALSE(shoot(&dialog, newAccount ? "share-invitation-new-account" : "share-invitation-existing-account",
                           wxColour(18, 101, 160), 5000)
                         .empty());

        // Changed after the window was filled in, to show that the mail takes the subject from the
        // field at the time of sending.
        dialog.subjectField()->SetValue("Files for you");
        ModalDialogRecorder boxes;
        click(&dialog, 10020);
        ASSERT_EQ(1u, boxes.seen().size());
        EXPECT_EQ("Email Sent Successfully!", boxes.seen()[0].text);
        EXPECT_EQ("Email Status", boxes.seen()[0].caption);
        const auto mail = outbox().back();
        EXPECT_EQ("new+1@example.com", mail.at("toemailid"));
        // The message is the body followed directly by the footer; the header field's text is not
        // part of it.
        EXPECT_EQ(body + footer, mail.at("message"));
        EXPECT_EQ("Files for you", mail.at("subject"));
        EXPECT_EQ("Alice Smith", mail.at("from"));
        EXPECT_EQ("alice@example.com", mail.at("replyto"));
        // The id of the share for the docs folder, although the controller's local path was set to
        // the other shared file above.
        EXPECT_EQ("7", mail.at("publicshare"));
        EXPECT_EQ("", mail.at("userid"));
    }
    // One mail for each of the two wordings, so no click sent a mail twice.
    EXPECT_EQ(2u, outbox().size());
}

TEST_F(Invitation, WithoutImageOrSenderData) {
    ASSERT_TRUE(m_controller.getShareForPath("/alice/docs"));
    testsrv::Fault unauthorized = testsrv::Fault::withStatus(401, "Unauthorized");
    // The image request is refused, and the window must still open, without a picture and without
    // leaving a temporary file.
    server().setFault("/core/getcustomimage", unauthorized);
    UserInviteDialog dialog(true, &m_controller, "new@example.com", "", "");
    EXPECT_FALSE(dialog.hasImage());
    EXPECT_TRUE(tempFiles().empty());
    // Without a display name or an address the mail goes out under the
    // account's name: no " <>" and no subject that starts with a blank.
    EXPECT_EQ("alice", dialog.fromField()->GetValue().utf8_string());
    EXPECT_EQ("alice has shared files with you", dialog.subjectField()->GetValue().utf8_string());
    EXPECT_EQ("\nalice has shared files with you.", dialog.headerField()->GetValue().utf8_string());
    // The refused request is not repeated.
    EXPECT_EQ(1u, server().journalFor("/core/getcustomimage").size());
}

// The sender line: name and address, or whichever of them there is.
TEST(InvitationTexts, FromLineAndSenderNameFallBack) {
    EXPECT_EQ("Alice <alice@example.com>", InvitationText::fromLine("Alice", "alice@example.com"));
    EXPECT_EQ("Alice", InvitationText::fromLine("Alice", ""));
    EXPECT_EQ("alice@example.com", InvitationText::fromLine("", "alice@example.com"));
    // The display name wins; the account name in the second argument is used only when it is
    // empty.
    EXPECT_EQ("Alice", InvitationText::senderName("Alice", "alice"));
    EXPECT_EQ("alice", InvitationText::senderName("", "alice"));
}

TEST_F(Invitation, EnterInHeaderAndBodyAppendsALineBreakAtTheEnd) {
    ASSERT_TRUE(m_controller.getShareForPath("/alice/docs"));
    UserInviteDialog dialog(true, &m_controller, "new@example.com", "alice@example.com", "Alice");
    // The simulated key goes to whatever has the keyboard focus, so the window must be active
    // before a field can receive it.
    ASSERT_TRUE(showActive(&dialog));
    for (wxTextCtrl* field : {dialog.headerField(), dialog.bodyField()}) {
        const wxString before = field->GetValue();
        field->SetFocus();
        ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == field; }));
        // The cursor is put near the start on purpose. A break inserted there would turn "\nAlice
        // has" into "\nA\nlice has", while the expected text is the old one with the break at its
        // very end.
        field->SetInsertionPoint(2);
        wxUIActionSimulator keys;
        keys.Char(WXK_RETURN);
        // The key press arrives through the event loop, so the field changes only some time after
        // Char returns.
        ASSERT_TRUE(pumpUntil([&] { return field->GetValue() != before; }));
        EXPECT_EQ(before + "\n", field->GetValue());
    }
}

} // namespace
