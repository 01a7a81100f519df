// The users and groups of a share without a display: the tables' column
// sets and cell texts, the permission editors' rules, the add-user window's
// decisions and the invitation mail's texts.
#include "AddUserFlow.h"
#include "InvitationText.h"
#include "PermissionEdit.h"
#include "ShareMembers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using ShareMembers::Table;

// Checks the rules behind the share windows by calling them with plain records and texts, with no
// server, controller or window involved. Record values pass through two of these parts: the tables
// turn them into cells, and the permission editor turns them into ticks and hands back the texts
// to send. The add-user part covers when a search starts, how entries are filtered and what Add
// leads to; the mail part compares whole texts, so a moved line break fails. Small helpers flatten
// columns and boxes into strings, which lets one comparison cover content and order together.
std::vector<std::string> headings(Table table, bool isFolder) {
    std::vector<std::string> out;
    // A column becomes "heading/key/width", for example "Upload/write/62": the heading shown, the
    // record key it reads and its width.
    for (const auto& c : ShareMembers::columns(table, isFolder))
        out.push_back(c.heading + "/" + c.key + "/" + std::to_string(c.width));
    return out;
}

TEST(ShareMemberTables, ColumnSetsOfFolderAndFileShares) {
    // A file share has no Upload and no Sync column, and the remaining ones are wider, so both
    // sets fill nearly the same space: 160+60+70+62+62+60 = 474 for a folder and 175+3*100 = 475
    // for a file.
    EXPECT_EQ((std::vector<std::string>{"Guest/name/160", "View/read/60", "Download/download/70", "Upload/write/62",
                                        "Share/share/62", "Sync/sync/60"}),
              headings(Table::Users, true));
    EXPECT_EQ((std::vector<std::string>{"Guest/name/175", "View/read/100", "Download/download/100",
                                        "Share/share/100"}),
              headings(Table::Users, false));
    // The group table differs from the user table in its first column alone, which is headed Group
    // and reads "groupname" instead of "name".
    EXPECT_EQ((std::vector<std::string>{"Group/groupname/160", "View/read/60", "Download/download/70",
                                        "Upload/write/62", "Share/share/62", "Sync/sync/60"}),
              headings(Table::Groups, true));
    EXPECT_EQ((std::vector<std::string>{"Group/groupname/175", "View/read/100", "Download/download/100",
                                        "Share/share/100"}),
              headings(Table::Groups, false));
}

TEST(ShareMemberTables, OnlyExactlyTrueShowsYes) {
    // The comparison is exact: other capitals, a trailing blank or "1" all show No. A value the
    // server might mean as yes is therefore displayed as No unless it is spelled "true".
    const struct {
        const char* value;
        const char* cell;
    } cases[] = {{"true", "Yes"}, {"TRUE", "No"}, {"True", "No"}, {"1", "No"}, {"", "No"}, {"true ", "No"},
                 {"false", "No"}, {"null", "No"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.cell, ShareMembers::permissionCell(c.value)) << "'" << c.value << "'";
}

TEST(ShareMemberTables, RowTextsFollowTheColumnsAndMissingKeys) {
    // Offers three ways to end up with No: other capitals for download, "1" for share, and no sync
    // key at all.
    const RecordMap::Map bob = {{"name", "bob"}, {"read", "true"}, {"download", "TRUE"}, {"write", "true"},
                                {"share", "1"}};
    // The cells follow the column order, not the record's: name, read Yes, download No, write Yes,
    // share No, sync No.
    EXPECT_EQ((std::vector<std::string>{"bob", "Yes", "No", "Yes", "No", "No"}),
              ShareMembers::rowTexts(Table::Users, true, bob));
    // The same record for a file share: write is "true" but has no column, so its Yes disappears.
    EXPECT_EQ((std::vector<std::string>{"bob", "Yes", "No", "No"}), ShareMembers::rowTexts(Table::Users, false, bob));
    // The user table reads "name", which this record lacks. A missing name shows as "null", while
    // a missing permission shows as No.
    EXPECT_EQ((std::vector<std::string>{"null", "No", "No", "No"}),
              ShareMembers::rowTexts(Table::Users, false, {{"groupname", "Staff"}}));
    EXPECT_EQ((std::vector<std::string>{"Staff", "Yes", "No", "No"}),
              ShareMembers::rowTexts(Table::Groups, false, {{"groupname", "Staff"}, {"read", "true"}}));
}

TEST(ShareMemberTables, GroupChoicesLeaveOutRecordsWithoutId) {
    // A group without an id could not be added to a share, as the id is what gets sent. Such a
    // record is left out, and a null record is skipped rather than read.
    const RecordList groups = {Cirvault::makeRecord({{"groupid", "g1"}, {"groupname", "Staff"}}),
                               Cirvault::makeRecord({{"groupname", "No id"}}), nullptr,
                               Cirvault::makeRecord({{"groupid", "g3"}})};
    const auto choices = ShareMembers::groupChoices(groups);
    // Fatal, because the entries are read by index below. The two choices also keep the order of
    // the records.
    ASSERT_EQ(2u, choices.size());
    EXPECT_EQ("g1", choices[0].id);
    EXPECT_EQ("Staff", choices[0].name);
    EXPECT_EQ("g3", choices[1].id);
    // A missing name does not remove the choice; it is offered under the text "null".
    EXPECT_EQ("null", choices[1].name);
}

// ---- permission editors

std::vector<std::string> labels(const PermissionEdit& edit) {
    std::vector<std::string> out;
    // A box becomes its label with "+" when ticked and "-" when not, as in "Upload+".
    for (const auto& b : edit.boxes())
        out.push_back(b.label + (b.ticked ? "+" : "-"));
    return out;
}

TEST(PermissionEditRules, BoxesInDisplayOrderTickedOnlyByExactTrue) {
    const PermissionEdit::Record record = {{"read", "true"}, {"download", "TRUE"}, {"write", "true"},
                                           {"share", "1"},   {"sync", "true"}};
    // The boxes come in this fixed order whatever the record's order. Download and Share are
    // unticked because "TRUE" and "1" are not exactly "true", the same rule as for the table
    // cells.
    EXPECT_EQ((std::vector<std::string>{"View+", "Download-", "Upload+", "Share-", "Sync+"}),
              labels(PermissionEdit(record, true)));
    // The editor of a file share has no Upload and Sync boxes, even though the record holds both
    // as "true".
    EXPECT_EQ((std::vector<std::string>{"View+", "Download-", "Share-"}), labels(PermissionEdit(record, false)));
    // Loading applies no rule.
    EXPECT_EQ((std::vector<std::string>{"View-", "Download-", "Share+"}),
              labels(PermissionEdit({{"share", "true"}, {"download", "false"}}, false)));
}

// A click on a box; nowTicked is the state the click asks for, not the one before it.
struct Click {
    const char* label;
    bool nowTicked;
};

// One click, the state it starts from and the verdict expected for it.
struct RuleCase {
    const char* description;
    bool isFolder;
    PermissionEdit::Record record; // the loaded ticks
    // Clicks that bring the editor into the state to be tested, applied in order. Their verdicts
    // are not checked.
    std::vector<Click> before;     // accepted clicks first
    Click click;
    bool accepted;
    // The state the box must show afterwards. For a refused click it is the opposite of the
    // requested one, so the window can put the tick back.
    bool tickAfter;
    // Empty for an accepted click, otherwise the reason to show.
    std::string message;
};

// View ticked and the rest unticked, so for a folder both conditions of Share and Sync are
// missing.
const PermissionEdit::Record ALL_FALSE = {{"read", "true"}, {"download", "false"}, {"write", "false"},
                                          {"share", "false"}, {"sync", "false"}};
// Upload and Download ticked: the state in which a folder's Share and Sync may be ticked.
const PermissionEdit::Record DOWN_UP = {{"read", "true"}, {"download", "true"}, {"write", "true"},
                                       {"share", "false"}, {"sync", "false"}};

TEST(PermissionEditRules, ClicksAgainstTheCurrentTicks) {
    const std::string folderTick = PermissionEdit::FOLDER_TICK_MESSAGE;
    const std::string fileTick = PermissionEdit::FILE_TICK_MESSAGE;
    const std::string folderUntick = PermissionEdit::FOLDER_UNTICK_MESSAGE;
    const std::string fileUntick = PermissionEdit::FILE_UNTICK_MESSAGE;
    // In a folder, Share and Sync each need Upload and Download together; in a file, Share needs
    // Download. The rule also works backwards: Upload or Download cannot be unticked while a box
    // that needs it is ticked. Example: with DOWN_UP and Sync ticked, unticking Upload is refused
    // and its tick stays; without Sync and Share it goes through. Unticking Share, or ticking
    // Upload or Download, is never refused in these cases.
    const std::vector<RuleCase> cases = {
        {"folder: Share with Upload and Download ticked", true, DOWN_UP, {}, {"Share", true}, true, true, ""},
        {"folder: Sync with Upload and Download ticked", true, DOWN_UP, {}, {"Sync", true}, true, true, ""},
        {"folder: Share with Upload only", true, ALL_FALSE, {{"Upload", true}}, {"Share", true}, false, false,
         folderTick},
        {"folder: Sync with Download only", true, ALL_FALSE, {{"Download", true}}, {"Sync", true}, false, false,
         folderTick},
        {"folder: Share with nothing", true, ALL_FALSE, {}, {"Share", true}, false, false, folderTick},
        {"folder: unticking Upload while Sync is ticked", true, DOWN_UP, {{"Sync", true}}, {"Upload", false}, false,
         true, folderUntick},
        {"folder: unticking Download while Share is ticked", true, DOWN_UP, {{"Share", true}}, {"Download", false},
         false, true, folderUntick},
        {"folder: unticking Share is always allowed", true, DOWN_UP, {{"Share", true}}, {"Share", false}, true, false,
         ""},
        {"folder: unticking Upload after Share and Sync went", true, DOWN_UP,
         {{"Share", true}, {"Share", false}}, {"Upload", false}, true, false, ""},
        {"folder: ticking Upload always allowed", true, ALL_FALSE, {}, {"Upload", true}, true, true, ""},
        {"file: Share with Download ticked", false, DOWN_UP, {}, {"Share", true}, true, true, ""},
        {"file: Share without Download", false, ALL_FALSE, {}, {"Share", true}, false, false, fileTick},
        {"file: unticking Download while Share is ticked", false, DOWN_UP, {{"Share", true}}, {"Download", false},
         false, true, fileUntick},
        {"file: Share unticked first, then Download", false, DOWN_UP, {{"Share", true}, {"Share", false}},
         {"Download", false}, true, false, ""},
        {"file: loaded Share without Download: ticking Download", false,
         {{"share", "true"}, {"download", "false"}}, {}, {"Download", true}, true, true, ""},
        {"file: loaded Share without Download: unticking Share", false,
         {{"share", "true"}, {"download", "false"}}, {}, {"Share", false}, true, false, ""},
        {"a refused tick does not count later", true, ALL_FALSE, {{"Upload", true}, {"Share", true}},
         {"Upload", false}, true, false, ""},
    };
    for (const auto& c : cases) {
        PermissionEdit edit(c.record, c.isFolder);
        // Earlier clicks may include a refused one. In the last case Upload is ticked and Share is
        // then refused for lack of Download, so Share stays off and Upload can be unticked again.
        for (const Click& b : c.before)
            edit.click(b.label, b.nowTicked);
        const auto v = edit.click(c.click.label, c.click.nowTicked);
        EXPECT_EQ(c.accepted, v.accepted) << c.description;
        EXPECT_EQ(c.tickAfter, v.tickAfter) << c.description;
        EXPECT_EQ(c.message, v.message) << c.description;
        // The warning flag belongs to clicks on View; an ordinary refusal has a message but no
        // warning.
        EXPECT_FALSE(v.warning) << c.description;
        // The editor's own state has to agree with its verdict, or the next click would be judged
        // against ticks the window does not show.
        EXPECT_EQ(v.tickAfter, edit.ticked(c.click.label)) << c.description;
    }
}

TEST(PermissionEditRules, ViewIsAlwaysTickedAgainAndSentAsLoaded) {
    // Both directions get the same answer, so View cannot be switched from the window at all.
    for (bool nowTicked : {false, true}) {
        PermissionEdit edit({{"read", "false"}, {"download", "true"}}, false);
        const auto v = edit.click("View", nowTicked);
        EXPECT_FALSE(v.accepted);
        // The box is to be shown ticked although the record was loaded with read as "false".
        EXPECT_TRUE(v.tickAfter);
        EXPECT_TRUE(v.warning);
        EXPECT_EQ("Revoking \"View\" rights is eqivalent to removing the user itself. To remove a user please select "
                  "Remove User button in the main window.  ",
                  v.message);
        // The displayed tick does not alter the record: what would be sent is still the loaded
        // text.
        EXPECT_EQ("false", edit.value("read"));
    }
}

TEST(PermissionEditRules, RecordValuesOnlyChangeForKeysItHolds) {
    // The record has no "share" and no "sync" key, and its download and write values are not
    // exactly "true", so those two boxes start unticked.
    PermissionEdit edit({{"name", "bob"}, {"read", "true"}, {"download", "TRUE"}, {"write", "1"}}, true);
    // Download and Upload have to be clicked before Share, which a folder refuses without both.
    EXPECT_TRUE(edit.click("Download", true).accepted);
    EXPECT_TRUE(edit.click("Upload", true).accepted);
    // "share" is missing: the click counts for the rules, the value sent stays "null".
    EXPECT_TRUE(edit.click("Share", true).accepted);
    // Ticks and record values are kept apart: the box is ticked, yet no "share" key is created, so
    // its value below reads "null".
    EXPECT_TRUE(edit.ticked("Share"));
    // A click on a key the record holds writes the plain "true" over the odd spelling; "TRUE" and
    // "1" are both gone now.
    EXPECT_EQ("true", edit.value("download"));
    EXPECT_EQ("true", edit.value("write"));
    EXPECT_EQ("null", edit.value("share"));
    EXPECT_EQ("null", edit.value("sync"));
    // Keys without a box can be read through the same method.
    EXPECT_EQ("bob", edit.value("name"));
    // Untouched odd values go back as they came.
    PermissionEdit untouched({{"download", "TRUE"}}, false);
    // The loaded text is not normalised. The table shows No for "TRUE", but saving without a click
    // sends "TRUE" back, so opening an editor changes nothing by itself.
    EXPECT_EQ("TRUE", untouched.value("download"));
    EXPECT_EQ("No", ShareMembers::permissionCell(untouched.value("download")));
}

// ---- add-user window

TEST(AddUserDecisions, SearchStartsWithTheSecondByteAndFiltersByteWise) {
    EXPECT_FALSE(AddUserFlow::searches(""));
    EXPECT_FALSE(AddUserFlow::searches("b"));
    EXPECT_TRUE(AddUserFlow::searches("bo"));
    // The limit counts bytes, not letters: this single letter takes two bytes in UTF-8 and so
    // starts a search.
    EXPECT_TRUE(AddUserFlow::searches("\xc3\xa9")) << "one letter, two bytes";
    const std::vector<std::string> found = {"bob@example.com ( bob )", "Bobby@example.com ( Bobby )",
                                            "carol@example.com ( carol )"};
    // Capitals matter: "Bobby" contains "Bo" but no "bo", so one entry remains. The next two lines
    // show the same for "Bo" and "BOB".
    EXPECT_EQ((std::vector<std::string>{"bob@example.com ( bob )"}), AddUserFlow::matching(found, "bo"));
    EXPECT_EQ((std::vector<std::string>{"Bobby@example.com ( Bobby )"}), AddUserFlow::matching(found, "Bo"));
    EXPECT_TRUE(AddUserFlow::matching(found, "BOB").empty());
    // The text may stand anywhere in an entry, not just at its start.
    EXPECT_EQ(3u, AddUserFlow::matching(found, "@example").size());
}

TEST(AddUserDecisions, WhatAddDoes) {
    using AddUserFlow::Action;
    // The state of the add-user window when Add is pressed, and the decision expected for it.
    struct Case {
        const char* description;
        std::string selection;
        // The number of entries in the completion list, whether or not one is picked.
        std::size_t entries;
        std::string typed;
        bool profileFound;
        // Whether the server creates accounts for invited addresses; it decides ask, not
        // newAccount.
        bool createOnInvite;
        Action action;
        std::string text;
        bool ask;
        bool newAccount;
        bool searched; // whether the profile was looked up
    };
    // The checks run in this order: a picked entry is posted as it is; entries with none picked
    // lead to a request to select; with no entries, the typed text is looked up. A found profile
    // is posted plainly. An unknown address is posted with newAccount set, and ask is set as well
    // if the server creates accounts on invitation. In the last two cases createOnInvite is the
    // single input that differs, and ask the single result.
    const std::vector<Case> cases = {
        {"a picked entry", "bob@example.com ( bob )", 1, "bo", false, true, Action::Post, "bob@example.com ( bob )",
         false, false, false},
        {"entries, none picked", "", 2, "bo", false, true, Action::AskToSelect, "", false, false, false},
        {"typed text that finds a profile", "", 0, "bob", true, true, Action::Post, "bob", false, false, true},
        {"empty text that finds profiles", "", 0, "", true, false, Action::Post, "", false, false, true},
        {"unknown address, creation on", "", 0, "new@example.com", false, true, Action::Post, "new@example.com",
         true, true, true},
        {"unknown address, creation off", "", 0, "new@example.com", false, false, Action::Post, "new@example.com",
         false, true, true},
    };
    for (const auto& c : cases) {
        bool searched = false;
        // The lookup is passed in as a function, so the test can choose its answer and see whether
        // it was called at all.
        const auto d = AddUserFlow::decide(
            c.selection, c.entries, c.typed,
            [&](const std::string& text) {
                searched = true;
                // The text must reach the lookup exactly as typed.
                EXPECT_EQ(c.typed, text);
                return c.profileFound;
            },
            c.createOnInvite);
        EXPECT_EQ(c.action, d.action) << c.description;
        EXPECT_EQ(c.text, d.text) << c.description;
        EXPECT_EQ(c.ask, d.ask) << c.description;
        EXPECT_EQ(c.newAccount, d.newAccount) << c.description;
        // With entries in the list no lookup may happen: the first two cases would fail here if it
        // ran anyway.
        EXPECT_EQ(c.searched, searched) << c.description;
    }
}

TEST(AddUserDecisions, SenderFromTheServerStatus) {
    // The sender is taken from a status record in a list, in the form in which the controller
    // hands out records.
    const auto full = AddUserFlow::senderOf({Cirvault::makeRecord(
        {{"displayname", "Alice A"}, {"email", "alice@example.com"}, {"createaccountonshareinvite", "1"}})});
    EXPECT_EQ("Alice A", full.name);
    EXPECT_EQ("alice@example.com", full.email);
    EXPECT_TRUE(full.createOnInvite);
    // This flag is on for "1" and not for "true", the reverse of the permission values, so the two
    // checks cannot share one helper.
    EXPECT_FALSE(AddUserFlow::senderOf({Cirvault::makeRecord({{"createaccountonshareinvite", "true"}})}).createOnInvite);
    // A missing status gives empty texts and no account creation instead of a failure.
    const auto none = AddUserFlow::senderOf({});
    EXPECT_EQ("", none.name);
    EXPECT_EQ("", none.email);
    EXPECT_FALSE(none.createOnInvite);
}

// ---- invitation texts

TEST(InvitationTexts, SenderLinesWithAndWithoutSenderData) {
    struct Case {
        std::string name, email, from;
    };
    // The angle brackets appear when both name and address are known; with one of them, that one
    // stands alone, and with neither the line is empty.
    for (const Case& c : {Case{"Alice", "alice@example.com", "Alice <alice@example.com>"},
                          Case{"", "alice@example.com", "alice@example.com"}, Case{"Alice", "", "Alice"},
                          Case{"", "", ""}})
        EXPECT_EQ(c.from, InvitationText::fromLine(c.name, c.email)) << c.name << "|" << c.email;
    // Without a display name the mail goes out under the account's name.
    EXPECT_EQ("alice", InvitationText::senderName("", "alice"));
    // A display name wins over the account name, which is just the fallback.
    EXPECT_EQ("Alice A", InvitationText::senderName("Alice A", "alice"));
    EXPECT_EQ("Alice has shared files with you", InvitationText::subject("Alice"));
    // The header is the subject's sentence with a line break in front and a full stop at the end.
    EXPECT_EQ("\nAlice has shared files with you.", InvitationText::header("Alice"));
}

TEST(InvitationTexts, BothWordings) {
    // Both bodies start with the share's name, a blank line and "at" with the link. The wordings
    // then differ, also in where the line breaks: before "email" here, after it in the text for an
    // existing account.
    EXPECT_EQ("docs\n\nat https://h/url/docs-link\n\nTo access these shared files, you need to create a new account "
              "with \nemail new@example.com to access the shared files.",
              InvitationText::newAccountBody("docs", "https://h/url/docs-link", "new@example.com"));
    EXPECT_EQ("docs\n\nat https://h/url/docs-link\n\nLogin to Cirvault using your existing account with email\n"
              "bob@example.com to access your shared files.",
              InvitationText::existingAccountBody("docs", "https://h/url/docs-link", "bob@example.com"));
    // Without a link the "at " line stays, including its blank, so the layout does not shift.
    EXPECT_EQ("docs\n\nat \n\nLogin to Cirvault using your existing account with email\nb@x.io to access your "
              "shared files.",
              InvitationText::existingAccountBody("docs", "", "b@x.io"));
}

TEST(InvitationTexts, FooterUnsubscribeLink) {
    const struct {
        const char* url;
        const char* invitee;
        const char* link;
    } cases[] = {
        {"https://h:8443/url/docs-link", "new@example.com",
         "https://h:8443/core/unsubscribe?emailid=new%40example.com"},
        {"https://h/share/docs", "a+b@example.com", "https://h/share/docs/core/unsubscribe?emailid=a%2Bb%40example.com"},
        {"https://h/url/x/url/y", "a&b=c@example.com",
         "https://h/core/unsubscribe?emailid=a%26b%3Dc%40example.com"},
        {"", "z@example.com", "/core/unsubscribe?emailid=z%40example.com"},
    };
    for (const auto& c : cases) {
        // The first literal is wrapped in std::string because c.link is a plain pointer, and two
        // pointers cannot be joined with +.
        EXPECT_EQ(std::string("You received this message because you signed up for an account at Cirvault.\n"
                              "Unsubscribe: ") +
                      c.link + "\nPowered by Cirvault",
                  InvitationText::footer(c.url, c.invitee))
            << c.url;
    }
}

} // namespace
