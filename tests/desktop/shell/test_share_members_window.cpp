// The users and groups pages of the advanced share window against the test
// server: the tables, the buttons a selection shows, removing and adding
// members, the permission editors (rules, what OK sends, a refused save),
// non-ASCII names and leaving with editors and an add-user window open.
#include "DialogAddUser.h"
#include "DialogEditGroup.h"
#include "DialogEditUser.h"
#include "ShareMembersTestSupport.h"

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

#include <clocale>

using testsrv::Fault;

namespace {

// The helpers click, shown and enabled find a button by its id rather than its label, so these
// numbers must stay equal to the ids the share window gives its buttons.
const int ID_REMOVE_USER = 10018;
const int ID_ADD_GROUP = 10019;
const int ID_REMOVE_GROUP = 10020;
const int ID_EDIT_GROUP = 10026;
const int ID_EDIT_USER = 10032;

// Answers the group choice with the entry of this name (none: Cancel) and
// records the entries offered; other boxes as ModalDialogRecorder does.
class GroupPicker : public ModalDialogRecorder {
public:
    // Compared byte for byte with the UTF-8 entries. A non-empty name that matches no entry still
    // answers OK and leaves the dialog's own selection alone; the tests use "-" for that.
    std::string pick;
    // Holds the entries of the latest group choice only, since each choice clears it first.
    std::vector<std::string> offered;
    // Counts cancelled choices as well as accepted ones.
    int choices = 0;

protected:
    // Stands in for the user when a dialog is about to go modal: the returned id becomes the
    // dialog's result. Anything but a single-choice dialog goes to the base recorder, so one
    // picker can also catch message boxes.
    int Enter(wxDialog* dialog) override {
        auto* choice = dynamic_cast<wxSingleChoiceDialog*>(dialog);
        if (!choice)
            return ModalDialogRecorder::Enter(dialog);
        ++choices;
        offered.clear();
        // wxSingleChoiceDialog has no accessor for its entries, so they are read from the list box
        // among its child windows.
        wxListBox* list = nullptr;
        for (wxWindow* child : choice->GetChildren()) {
            if (auto* l = dynamic_cast<wxListBox*>(child))
                list = l;
        }
        if (list) {
            for (unsigned i = 0; i < list->GetCount(); ++i)
                offered.push_back(list->GetString(i).utf8_string());
        }
        // Checked after the entries were recorded, so that a cancelled choice still reports what
        // it offered.
        if (pick.empty())
            return wxID_CANCEL;
        // The loop runs to the end, so with two entries of the same name the last one is selected.
        for (std::size_t i = 0; i < offered.size(); ++i) {
            if (offered[i] == pick)
                choice->SetSelection(static_cast<int>(i));
        }
        return wxID_OK;
    }
};

using Rows = std::vector<std::vector<std::string>>;

class MembersPages : public ShareMembersWindow {
protected:
    // Gives each column as "text/width", for example "Guest/160", so one comparison covers order,
    // wording and width.
    std::vector<std::string> headings(wxListCtrl* list) {
        std::vector<std::string> out;
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            wxListItem item;
            // The mask tells GetColumn which fields to fill in; without the text bit GetText could
            // come back empty.
            item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
            list->GetColumn(c, item);
            out.push_back(item.GetText().utf8_string() + "/" + std::to_string(list->GetColumnWidth(c)));
        }
        return out;
    }
};

// New rights start with View and Download allowed. Setting write to "1" for bob therefore turns
// only his Upload cell to Yes, and share "1" for g1 turns only the Share cell of Staff to Yes.
TEST_F(MembersPages, PrivateFolderShareListsItsUsersAndGroups) {
    model([](testsrv::ShareData& d) {
        d.shares["7"].users["bob"].write = "1";
        d.shares["7"].groups["g1"].share = "1";
    });
    // Made before the window is shown, so that the last check covers opening, selecting and
    // refreshing: none of them may raise a box.
    ModalDialogRecorder boxes;
    show("/alice/docs", true);
    EXPECT_EQ((Rows{{"bob", "Yes", "Yes", "Yes", "No", "No"}}), cells(m_dialog->usersList()));
    EXPECT_EQ((Rows{{"Staff", "Yes", "Yes", "No", "Yes", "No"}}), cells(m_dialog->groupsList()));
    EXPECT_EQ((std::vector<std::string>{"Guest/160", "View/60", "Download/70", "Upload/62", "Share/62", "Sync/60"}),
              headings(m_dialog->usersList()));
    EXPECT_EQ((std::vector<std::string>{"Group/160", "View/60", "Download/70", "Upload/62", "Share/62", "Sync/60"}),
              headings(m_dialog->groupsList()));
    EXPECT_TRUE(m_dialog->usersList()->HasFlag(wxLC_SINGLE_SEL));
    EXPECT_TRUE(m_dialog->groupsList()->HasFlag(wxLC_SINGLE_SEL));
    EXPECT_TRUE(enabled(ID_ADD_GUEST));
    EXPECT_TRUE(enabled(ID_ADD_GROUP));
    // Nothing is selected yet, so the buttons that act on a row are hidden, while the add buttons
    // above depend on the share and are enabled.
    EXPECT_FALSE(shown(ID_REMOVE_USER));
    EXPECT_FALSE(shown(ID_EDIT_USER));

    selectRow(m_dialog->usersList(), 0);
    EXPECT_TRUE(shown(ID_REMOVE_USER));
    EXPECT_TRUE(shown(ID_EDIT_USER));
    auto* notebook = dynamic_cast<wxNotebook*>(m_dialog->FindWindow(10011));
    ASSERT_NE(nullptr, notebook);
    EXPECT_FALSE(shoot(m_dialog, "share-users-tab").empty());
    // The second page is brought to the front first so that the picture taken below shows the
    // groups.
    notebook->SetSelection(1);
    selectRow(m_dialog->groupsList(), 0);
    EXPECT_TRUE(shown(ID_REMOVE_GROUP));
    EXPECT_TRUE(shown(ID_EDIT_GROUP));
    EXPECT_FALSE(shoot(m_dialog, "share-groups-tab").empty());

    // Deselecting must both hide the buttons and reset the remembered row to -1; otherwise a later
    // click could act on a row no longer chosen.
    listEvent(m_dialog->groupsList(), wxEVT_LIST_ITEM_DESELECTED, 0);
    EXPECT_FALSE(shown(ID_REMOVE_GROUP));
    EXPECT_EQ(-1, m_dialog->selectedGroupRow());
    // Selected again so that the refresh has a selection to drop on both pages. Reloading fills
    // the lists anew, so an old row number might mean another member.
    selectRow(m_dialog->groupsList(), 0);
    m_dialog->UpdateDialog();
    EXPECT_FALSE(shown(ID_REMOVE_USER));
    EXPECT_FALSE(shown(ID_EDIT_USER));
    EXPECT_FALSE(shown(ID_REMOVE_GROUP));
    EXPECT_FALSE(shown(ID_EDIT_GROUP));
    EXPECT_TRUE(boxes.seen().empty());
}

// A file share has no Upload or Sync column, so a row holds a name and three rights. Carol's
// untouched rights read Yes, Yes, No.
TEST_F(MembersPages, FileShareHasFourColumns) {
    model([](testsrv::ShareData& d) { d.shares["9"].users["carol"] = testsrv::ShareRights(); });
    show("/alice/report.txt", false);
    EXPECT_EQ((std::vector<std::string>{"Guest/175", "View/100", "Download/100", "Share/100"}),
              headings(m_dialog->usersList()));
    EXPECT_EQ((Rows{{"carol", "Yes", "Yes", "No"}}), cells(m_dialog->usersList()));
    EXPECT_EQ(0, m_dialog->groupsList()->GetItemCount());
    // The groups table gets the file layout even when it has no rows.
    EXPECT_EQ(4, m_dialog->groupsList()->GetColumnCount());
}

TEST_F(MembersPages, PublicShareRefusesNewMembers) {
    model([](testsrv::ShareData& d) { d.shares["7"].allowPublicAccess = 1; });
    show("/alice/docs", true);
    EXPECT_FALSE(enabled(ID_ADD_GUEST));
    EXPECT_FALSE(enabled(ID_ADD_GROUP));
    // Changing the server's data does not reach the open window by itself; the buttons come back
    // only after UpdateDialog has read the share again.
    model([](testsrv::ShareData& d) { d.shares["7"].allowPublicAccess = 0; });
    m_dialog->UpdateDialog();
    EXPECT_TRUE(enabled(ID_ADD_GUEST));
    EXPECT_TRUE(enabled(ID_ADD_GROUP));
}

// Runs the same steps for both pages: first No, which must leave server and table alone, then Yes,
// which must send one request and empty the table. Each table starts with a single member, so the
// counts go from 1 to 0.
TEST_F(MembersPages, RemoveAsksAndOnlyYesChangesTheServer) {
    show("/alice/docs", true);
    const struct {
        const char* what;
        wxListCtrl* list;
        int button;
        std::string request;
        std::string caption;
    } cases[] = {
        {"user", m_dialog->usersList(), ID_REMOVE_USER, "/core/deleteuserfromshare", "Remove user"},
        {"group", m_dialog->groupsList(), ID_REMOVE_GROUP, "/core/deletegroupfromshare", "Remove group"},
    };
    for (const auto& c : cases) {
        selectRow(c.list, 0);
        // A refresh asks the server for the share again, so the number of these requests in the
        // journal tells whether one took place.
        const std::size_t refreshes = server().journalFor("/core/getshareforid").size();
        {
            // Each recorder lives for one click only, so the answer No and its record of boxes
            // cannot carry over to the click answered Yes.
            ModalDialogRecorder boxes;
            boxes.answer({wxID_NO});
            click(c.button);
            ASSERT_EQ(1u, boxes.seen().size()) << c.what;
            EXPECT_EQ("Are you sure?", boxes.seen()[0].text) << c.what;
            EXPECT_EQ(c.caption, boxes.seen()[0].caption) << c.what;
            EXPECT_EQ((std::vector<std::string>{"Yes", "No"}), boxes.seen()[0].buttons) << c.what;
        }
        EXPECT_TRUE(sent(c.request).empty()) << c.what;
        EXPECT_EQ(refreshes, server().journalFor("/core/getshareforid").size()) << c.what << ": no refresh";
        EXPECT_EQ(1, c.list->GetItemCount()) << c.what;
        {
            ModalDialogRecorder boxes;
            boxes.answer({wxID_YES});
            click(c.button);
        }
        ASSERT_EQ(1u, sent(c.request).size()) << c.what;
        EXPECT_EQ(0, c.list->GetItemCount()) << c.what;
    }
    const Form user = sent("/core/deleteuserfromshare")[0];
    EXPECT_EQ("bob", user.at("userid"));
    EXPECT_EQ("7", user.at("shareid"));
    EXPECT_EQ("g1", sent("/core/deletegroupfromshare")[0].at("groupid"));
    // The tables could be emptied by the window alone; this looks at the server's data to show
    // that the members are really gone there.
    EXPECT_TRUE(model([](testsrv::ShareData& d) { return d.shares["7"].users.empty() && d.shares["7"].groups.empty(); }));
}

TEST_F(MembersPages, ActivatedGroupRowIsTheOneRemoved) {
    // With a second group, row 1 is g2 and differs from row 0. With one group the test could not
    // tell the activated row from the first.
    model([](testsrv::ShareData& d) { d.shares["7"].groups["g2"] = testsrv::ShareRights(); });
    show("/alice/docs", true);
    ASSERT_EQ(2, m_dialog->groupsList()->GetItemCount());
    listEvent(m_dialog->groupsList(), wxEVT_LIST_ITEM_ACTIVATED, 1);
    EXPECT_EQ(1, m_dialog->selectedGroupRow());
    // Activating a row opens its editor as well as selecting it. The editor is modeless, so the
    // remove button can still be used below.
    ASSERT_EQ(1u, children<DialogEditGroup>().size());
    ModalDialogRecorder boxes;
    boxes.answer({wxID_YES});
    click(ID_REMOVE_GROUP);
    ASSERT_EQ(1u, sent("/core/deletegroupfromshare").size());
    EXPECT_EQ("g2", sent("/core/deletegroupfromshare")[0].at("groupid"));
}

// The canned record has a name but no id. The row is still listed and the question still asked,
// but after Yes there is no id to send, so no request may go out.
TEST_F(MembersPages, RemoveGroupWithoutIdSendsNothing) {
    show("/alice/docs", true);
    answer("/core/getgroupaccessforshare",
           testsrv::recordsXml("groups", "group", {{{"groupname", "Nameless"}, {"read", "true"}}}));
    // The canned reply is used only once the window loads its lists again.
    m_dialog->UpdateDialog();
    ASSERT_EQ((Rows{{"Nameless", "Yes", "No", "No", "No", "No"}}), cells(m_dialog->groupsList()));
    selectRow(m_dialog->groupsList(), 0);
    ModalDialogRecorder boxes;
    boxes.answer({wxID_YES});
    click(ID_REMOVE_GROUP);
    EXPECT_EQ(1u, boxes.seen().size());
    EXPECT_TRUE(sent("/core/deletegroupfromshare").empty());
}

// The user picks by name but the request must carry the id: "Sales" has to become g2. Staff is
// offered although it is already a member, and the new member starts with View and Download.
TEST_F(MembersPages, AddGroupOffersTheServersGroupsAndAddsThePickedOne) {
    show("/alice/docs", true);
    GroupPicker picker;
    picker.pick = "Sales";
    click(ID_ADD_GROUP);
    EXPECT_EQ(1, picker.choices);
    EXPECT_EQ((std::vector<std::string>{"Staff", "Sales"}), picker.offered);
    ASSERT_EQ(1u, sent("/core/addgrouptoshare").size());
    EXPECT_EQ("g2", sent("/core/addgrouptoshare")[0].at("groupid"));
    EXPECT_EQ("7", sent("/core/addgrouptoshare")[0].at("shareid"));
    EXPECT_EQ((Rows{{"Staff", "Yes", "Yes", "No", "No", "No"}, {"Sales", "Yes", "Yes", "No", "No", "No"}}),
              cells(m_dialog->groupsList()));
}

TEST_F(MembersPages, AddGroupWithNothingChosenAddsNothing) {
    show("/alice/docs", true);
    struct Case {
        const char* description;
        std::string groupsReply; // empty: the server's own groups (before any replaced them)
        std::string pick;
        std::vector<std::string> offered;
    };
    // The cancelled case has to come first because it needs the server's own groups, and a canned
    // reply set by a later case stays in force.
    const std::vector<Case> cases = {
        {"cancelled", "", "", {"Staff", "Sales"}},
        {"no groups, OK", testsrv::recordsXml("groups", "group", {}), "-", {}},
        {"groups without ids only", testsrv::recordsXml("groups", "group", {{{"groupname", "Ghost"}}}), "-", {}},
    };
    for (const auto& c : cases) {
        if (!c.groupsReply.empty())
            answer("/core/searchgroups", c.groupsReply);
        // Taken anew for each case, since every pass adds one refresh to the journal.
        const std::size_t refreshes = server().journalFor("/core/getshareforid").size();
        GroupPicker picker;
        picker.pick = c.pick;
        click(ID_ADD_GROUP);
        EXPECT_EQ(c.offered, picker.offered) << c.description;
        EXPECT_TRUE(sent("/core/addgrouptoshare").empty()) << c.description;
        EXPECT_EQ(refreshes + 1, server().journalFor("/core/getshareforid").size())
            << c.description << ": refreshed all the same";
    }
}

// ---- permission editors

class Editors : public ShareMembersWindow {
protected:
    // Writes each box as its label with "+" when ticked and "-" when not, in the editor's order,
    // so "Upload+" means upload is allowed.
    std::vector<std::string> boxLabels(DialogEditPermissions* editor) {
        std::vector<std::string> out;
        for (wxCheckBox* box : editor->checkBoxes())
            out.push_back(box->GetLabel().utf8_string() + (box->GetValue() ? "+" : "-"));
        return out;
    }
    // The label must match exactly. An unknown one is recorded as a test failure and gives null.
    wxCheckBox* box(DialogEditPermissions* editor, const std::string& label) {
        for (wxCheckBox* b : editor->checkBoxes()) {
            if (b->GetLabel().utf8_string() == label)
                return b;
        }
        ADD_FAILURE() << label;
        return nullptr;
    }
    // Goes through the window as a user would, by selecting a row and clicking edit. Earlier
    // editors may still be open, so the last child is taken as the new one. Gives null when no
    // editor opened, which callers check before using it.
    DialogEditUser* openUserEditor(long row = 0) {
        selectRow(m_dialog->usersList(), row);
        click(ID_EDIT_USER);
        const auto editors = children<DialogEditUser>();
        return editors.empty() ? nullptr : editors.back();
    }
};

TEST_F(Editors, FiveBoxesForAFolderThreeForAFile) {
    model([](testsrv::ShareData& d) {
        d.shares["7"].users["bob"].write = "1";
        d.shares["9"].users["carol"] = testsrv::ShareRights();
        d.shares["9"].users["carol"].share = "1";
        d.shares["9"].groups["g2"] = testsrv::ShareRights();
    });
    show("/alice/docs", true);
    DialogEditUser* user = openUserEditor();
    ASSERT_NE(nullptr, user);
    EXPECT_EQ("Edit User Permissions", user->GetTitle().utf8_string());
    EXPECT_EQ("bob", user->nameLabel()->GetLabel().utf8_string());
    EXPECT_EQ((std::vector<std::string>{"View+", "Download+", "Upload+", "Share-", "Sync-"}), boxLabels(user));
    EXPECT_FALSE(shoot(user, "share-edit-user").empty());

    // The window moves on to the file share while bob's editor is still open; the last check of
    // this test relies on that.
    show("/alice/report.txt", false);
    selectRow(m_dialog->groupsList(), 0);
    click(ID_EDIT_GROUP);
    ASSERT_EQ(1u, children<DialogEditGroup>().size());
    DialogEditGroup* group = children<DialogEditGroup>()[0];
    EXPECT_EQ("Edit Group Permissions", group->GetTitle().utf8_string());
    EXPECT_EQ("Sales", group->nameLabel()->GetLabel().utf8_string());
    EXPECT_EQ((std::vector<std::string>{"View+", "Download+", "Share-"}), boxLabels(group));
    EXPECT_FALSE(shoot(group, "share-edit-group").empty());
    EXPECT_EQ(1u, children<DialogEditUser>().size()) << "editors are modeless and stay until closed";
}

// The steps share one editor, and each builds on the state the one before left. Bob starts with
// View and Download only, so Share is refused until Upload is ticked. Once Sync is on, Upload
// cannot be taken away; after Sync is cleared the same click on Upload succeeds.
TEST_F(Editors, RefusedClicksAreUndoneWithTheirMessages) {
    show("/alice/docs", true);
    DialogEditUser* editor = openUserEditor();
    ASSERT_NE(nullptr, editor);
    struct Step {
        const char* label;
        // The state after the click has been handled. For a refused click it equals the state
        // before, so "Upload" with true in the fourth step means the tick was put back.
        bool boxAfter;
        std::string message; // empty: none
        long icon;
    };
    const std::vector<Step> steps = {
        {"Share", false, "Please allow upload and download access before allowing share or sync access",
         wxICON_INFORMATION},
        {"Upload", true, "", 0},
        {"Sync", true, "", 0},
        {"Upload", true, "Download and Upload access cannot be removed when share or sync access is allowed.",
         wxICON_INFORMATION},
        {"View", true,
         "Revoking \"View\" rights is eqivalent to removing the user itself. To remove a user please select Remove "
         "User button in the main window.  ",
         wxICON_WARNING},
        {"Sync", false, "", 0},
        {"Upload", false, "", 0},
    };
    for (const Step& s : steps) {
        // A fresh recorder for each step, so that the count of one refers to this click alone.
        ModalDialogRecorder boxes;
        toggle(box(editor, s.label));
        EXPECT_EQ(s.boxAfter, box(editor, s.label)->GetValue()) << s.label;
        if (s.message.empty()) {
            EXPECT_TRUE(boxes.seen().empty()) << s.label;
            continue;
        }
        ASSERT_EQ(1u, boxes.seen().size()) << s.label;
        // The whole text is compared, including the two spaces that end the View message.
        EXPECT_EQ(s.message, boxes.seen()[0].text);
        EXPECT_EQ("Edit Permissions", boxes.seen()[0].caption);
        EXPECT_EQ(s.icon, boxes.seen()[0].icon);
    }
    // The file share's wording.
    model([](testsrv::ShareData& d) {
        d.shares["9"].users["carol"] = testsrv::ShareRights();
        // Without download, ticking Share must be refused. A file has no Upload box, so the
        // message must speak of download only.
        d.shares["9"].users["carol"].download = "0";
    });
    show("/alice/report.txt", false);
    DialogEditUser* file = openUserEditor();
    ASSERT_NE(nullptr, file);
    ModalDialogRecorder boxes;
    toggle(box(file, "Share"));
    EXPECT_FALSE(box(file, "Share")->GetValue());
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("Please allow download access before allowing share access", boxes.seen()[0].text);
}

// The editor keeps the record's strings and changes one only on an accepted click. Only exactly
// "true" shows as ticked: "TRUE" leaves Download unticked, yet it is sent back as "TRUE" if nobody
// touches it.
TEST_F(Editors, OkSendsTheRecordsValuesAsTheyStand) {
    show("/alice/docs", true);
    // A record the server may send: odd values and a missing key.
    answer("/core/getuseraccessforshare",
           testsrv::recordsXml("users", "user",
                               {{{"name", "bob"}, {"read", "false"}, {"download", "TRUE"}, {"write", "true"},
                                 {"share", "false"}}}));
    m_dialog->UpdateDialog();
    DialogEditUser* editor = openUserEditor();
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ((std::vector<std::string>{"View-", "Download-", "Upload+", "Share-", "Sync-"}), boxLabels(editor));
    {
        ModalDialogRecorder boxes;
        // View always ends up ticked and brings its message even when it was off before, so this
        // click is the first of the three boxes counted below.
        toggle(box(editor, "View"));
        EXPECT_TRUE(box(editor, "View")->GetValue());
        toggle(box(editor, "Sync")); // refused: Download is not ticked
        toggle(box(editor, "Download"));
        toggle(box(editor, "Sync")); // now allowed, but the record has no "sync"
        EXPECT_TRUE(box(editor, "Sync")->GetValue());
        toggle(box(editor, "Download")); // refused while Sync is ticked
        EXPECT_EQ(3u, boxes.seen().size());
    }
    click(editor, wxID_OK);
    ASSERT_EQ(1u, sent("/core/setuseraccessforshare").size());
    const Form form = sent("/core/setuseraccessforshare")[0];
    EXPECT_EQ("bob", form.at("userid"));
    EXPECT_EQ("7", form.at("shareid"));
    EXPECT_EQ("true", form.at("download")) << "changed by an accepted click";
    EXPECT_EQ("true", form.at("write"));
    EXPECT_EQ("false", form.at("share"));
    // The box was ticked, but the record had no such key to change, so the text "null" is sent
    // rather than "true".
    EXPECT_EQ("null", form.at("sync")) << "a missing key stays missing";
    // The View right is not part of the request at all, although its box was clicked.
    EXPECT_EQ(0u, form.count("read"));

    // Untouched, an odd value goes back unchanged.
    DialogEditUser* again = openUserEditor();
    ASSERT_NE(nullptr, again);
    click(again, wxID_OK);
    // The journal still holds the first save, so the second one is at index 1.
    ASSERT_EQ(2u, sent("/core/setuseraccessforshare").size());
    EXPECT_EQ("TRUE", sent("/core/setuseraccessforshare")[1].at("download"));
    EXPECT_EQ("null", sent("/core/setuseraccessforshare")[1].at("sync"));
}

TEST_F(Editors, RefusedSaveStaysOpenAndAGoodOneRefreshesOnceAndCloses) {
    show("/alice/docs", true);
    DialogEditUser* editor = openUserEditor();
    ASSERT_NE(nullptr, editor);
    // Becomes null when the editor is destroyed, so the test can ask whether it still exists
    // without touching a dead pointer.
    wxWeakRef<DialogEditUser> alive(editor);
    // The refusal arrives with HTTP status 200 and is told only by the "0" in the body, so the
    // editor has to read the reply and not just the status.
    Fault refusal = Fault::withStatus(200, testsrv::commandXml("setuseraccessforshare", "0", "Not now, please"));
    // The fault is used up by the first save, and the second reaches the server's normal handling.
    refusal.times = 1;
    server().setFault("/core/setuseraccessforshare", refusal);
    const std::size_t refreshes = server().journalFor("/core/getshareforid").size();
    click(editor, wxID_OK);
    // A closed window is deleted in idle time. Running that now means the check below would notice
    // an editor that had closed itself in spite of the refusal.
    wxTheApp->ProcessIdle();
    ASSERT_TRUE(alive);
    EXPECT_TRUE(editor->IsShown());
    EXPECT_EQ("Not now, please", editor->messageLabel()->GetLabel().utf8_string());
    EXPECT_EQ(wxColour("RED"), editor->messageLabel()->GetForegroundColour());
    EXPECT_EQ(refreshes, server().journalFor("/core/getshareforid").size());

    toggle(box(editor, "Upload"));
    click(editor, wxID_OK);
    EXPECT_EQ(refreshes + 1, server().journalFor("/core/getshareforid").size()) << "one event, one refresh";
    EXPECT_EQ((Rows{{"bob", "Yes", "Yes", "Yes", "No", "No"}}), cells(m_dialog->usersList()));
    // Destruction may come later than the click, so events are pumped until the weak reference
    // turns null.
    ASSERT_TRUE(pumpUntil([&] { return !alive; }));
    EXPECT_EQ("1", model([](testsrv::ShareData& d) { return d.shares["7"].users["bob"].write; }));
}

TEST_F(Editors, GroupEditorSavesForTheGroupId) {
    show("/alice/docs", true);
    selectRow(m_dialog->groupsList(), 0);
    click(ID_EDIT_GROUP);
    ASSERT_EQ(1u, children<DialogEditGroup>().size());
    DialogEditGroup* editor = children<DialogEditGroup>()[0];
    // Upload has to be ticked before Share, because Share is refused while upload is missing.
    toggle(box(editor, "Upload"));
    toggle(box(editor, "Share"));
    click(editor, wxID_OK);
    ASSERT_EQ(1u, sent("/core/setgroupaccessforshare").size());
    // The editor shows the name Staff but must save under the group's id.
    EXPECT_EQ("g1", sent("/core/setgroupaccessforshare")[0].at("groupid"));
    const testsrv::ShareRights rights = model([](testsrv::ShareData& d) { return d.shares["7"].groups["g1"]; });
    EXPECT_EQ("1", rights.write);
    EXPECT_EQ("1", rights.share);
    EXPECT_EQ((Rows{{"Staff", "Yes", "Yes", "Yes", "Yes", "No"}}), cells(m_dialog->groupsList()));
}

// The controller has one current share, while an editor remembers the id it was opened for. Saving
// must use the editor's own share 7, find it gone and send nothing, rather than apply the rights
// to share 9.
TEST_F(Editors, AShareGoneMeanwhileIsReportedAndNothingSent) {
    show("/alice/docs", true);
    DialogEditUser* editor = openUserEditor();
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ("7", editor->shareId());
    // Another window made another share current, and share 7 went.
    ASSERT_TRUE(m_controller.getShareForPath("/alice/report.txt"));
    model([](testsrv::ShareData& d) { d.shares.erase("7"); });
    ModalDialogRecorder boxes;
    click(editor, wxID_OK);
    ASSERT_EQ(1u, boxes.seen().size());
    EXPECT_EQ("This share no longer exists.", boxes.seen()[0].text);
    EXPECT_TRUE(sent("/core/setuseraccessforshare").empty());
    // The failed save must leave the other window's current share as it was.
    EXPECT_EQ("9", m_controller.getShareId());
}

TEST_F(Editors, NonAsciiNamesSurviveUnderTheCLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer the returned
    // pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    // The bytes are spelled out as UTF-8 so that the test does not depend on the source file's
    // encoding. A hex escape runs on while hex digits follow; in the names here a "q", a space or
    // the end of the string stops it.
    const std::string zoe = "zo\xc3\xab";
    const std::string group = "\xc3\x89quipe \xe2\x80\x93 Nord";
    model([&](testsrv::ShareData& d) {
        d.shares["7"].users[zoe] = testsrv::ShareRights();
        d.groups["g3"] = group;
        d.shares["7"].groups["g3"] = testsrv::ShareRights();
    });
    show("/alice/docs", true);
    EXPECT_EQ((Rows{{"bob", "Yes", "Yes", "No", "No", "No"}, {zoe, "Yes", "Yes", "No", "No", "No"}}),
              cells(m_dialog->usersList()));
    // Staff fills row 0, so the added group is in row 1.
    EXPECT_EQ(group, cells(m_dialog->groupsList())[1][0]);
    DialogEditUser* editor = openUserEditor(1);
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(zoe, editor->nameLabel()->GetLabel().utf8_string());
    toggle(box(editor, "Upload"));
    click(editor, wxID_OK);
    ASSERT_EQ(1u, sent("/core/setuseraccessforshare").size());
    // The name is also the user's id here, so a byte lost in conversion would save for a different
    // user.
    EXPECT_EQ(zoe, sent("/core/setuseraccessforshare")[0].at("userid"));
    EXPECT_EQ("1", model([&](testsrv::ShareData& d) { return d.shares["7"].users[zoe].write; }));
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(Editors, LeavingWithEditorsAndAnAddUserWindowOpenIsClean) {
    show("/alice/docs", true);
    ASSERT_NE(nullptr, openUserEditor());
    selectRow(m_dialog->groupsList(), 0);
    click(ID_EDIT_GROUP);
    click(ID_ADD_GUEST);
    ASSERT_NE(nullptr, m_dialog->addUserWindow());
    // Text is entered so that the window is left in the middle of a search, not just opened.
    m_dialog->addUserWindow()->searchField()->SetValue("bo");
    ASSERT_EQ(1u, children<DialogEditUser>().size());
    ASSERT_EQ(1u, children<DialogEditGroup>().size());
    // As the program leaves: the share window is destroyed in the idle
    // time, then the controller goes (here with the fixture).
    m_dialog->Destroy();
    // Destroy only queues a top-level window for deletion, and the idle call below frees it; the
    // fixture's pointer must not outlive it.
    m_dialog = nullptr;
    wxTheApp->ProcessIdle();
    // An empty list shows that nothing queued for deletion, such as the share window itself, is
    // still waiting.
    EXPECT_TRUE(pumpUntil([] { return wxPendingDelete.IsEmpty(); }));
}

} // namespace
