// Who may use a share and how, through the share controller against the
// test server: the nine write operations under every outcome, the member
// and group lists with their index lookups, the public access flags,
// profile search and completion, the signed-in user's profile, mailing the
// link and renaming it.
#include "SharingTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using testsrv::Fault;
using testsrv::LogCapture;

namespace {

// Drives a share controller against the test server and checks each call from several sides: the
// returned bool, the output arguments, the request in the server's journal and the server's share
// model. Tests that act on a share first look up "/alice/docs", since the calls that follow name
// no share and work on the current one. Faults and canned replies are set per path, so one call
// can fail while sign-in works. Output arguments start with markers such as "earlier" or 9, which
// shows whether a call overwrote them. The controller remembers the current share, the last
// members and the last completions, so the order of calls within a test matters.
class Access : public SharingFixture {
protected:
    // A controller signed in whose current share is "7".
    std::unique_ptr<SharingController> onDocs() {
        auto c = controller();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // method has to return the controller.
        EXPECT_TRUE(c->getShareForPath("/alice/docs"));
        return c;
    }
};

// The order carries meaning: a value indexes OUTCOME_NAMES and errorText directly, and Dropped to
// Refused, less Dropped, index lines. The test loop also runs from the first value to the last, so
// a new outcome needs entries at the same position in the tables.
enum Outcome { NotSignedIn, Dropped, Unreadable, Refused, Success };
const char* const OUTCOME_NAMES[] = {"not signed in", "dropped connection", "unreadable reply", "refusal", "success"};

// One row of the table of write operations. Rows whose method has no error parameter ignore the
// one passed to call, so their errorText is "earlier" five times.
struct Write {
    // Doubles as the prefix of the expected log lines, to which the rest is joined without a
    // separator.
    std::string name;
    // Used both to install the fault or canned reply and to find the request in the journal.
    std::string path;
    std::function<bool(SharingController&, std::string& error)> call;
    // Error text after each outcome, in Outcome order; "earlier" is the
    // text before the call (left alone).
    std::vector<std::string> errorText;
    // The error line after the connector failed, the reply was unreadable,
    // the server refused (each after the method's name).
    std::vector<std::string> lines;
    // What the server's model shows after the success.
    std::function<void(testsrv::ShareData&)> check;
    // The form body of the success.
    std::string body;
};

// Both public-access methods give this text for a dropped connection and for an unreadable reply;
// most other rows leave the error text alone in these two cases.
const std::string TROUBLE = "Trouble setting share options. Please try after sometime!";

TEST_F(Access, NineWritesUnderEveryOutcome) {
    const std::vector<Write> writes = {
        {"addUserToShare", "/core/addusertoshare",
         [](SharingController& c, std::string& e) { return c.addUserToShare("carol", e); },
         {"earlier", "earlier", "earlier", "No way", "earlier"},
         {"Adding user to share failed", "Parsing command failed", "Result of prasing command: false"},
         [](testsrv::ShareData& d) { EXPECT_EQ(1u, d.shares["7"].users.count("carol")); }, "userid=carol&shareid=7"},
        {"addGroupToShare", "/core/addgrouptoshare",
         [](SharingController& c, std::string&) { return c.addGroupToShare("g2"); },
         {"earlier", "earlier", "earlier", "earlier", "earlier"},
         {"Failed to add group", "Failed to parse command", "Result of prasing command: false"},
         [](testsrv::ShareData& d) { EXPECT_EQ(1u, d.shares["7"].groups.count("g2")); }, "groupid=g2&shareid=7"},
        {"removeUserFromShare", "/core/deleteuserfromshare",
         [](SharingController& c, std::string&) { return c.removeUserFromShare("bob"); },
         {"earlier", "earlier", "earlier", "earlier", "earlier"},
         {"Failed to delete user from share", "Parsing Failed", "Command result false"},
         [](testsrv::ShareData& d) { EXPECT_EQ(0u, d.shares["7"].users.count("bob")); }, "userid=bob&shareid=7"},
        {"removeGroupFromShare", "/core/deletegroupfromshare",
         [](SharingController& c, std::string&) { return c.removeGroupFromShare("g1"); },
         {"earlier", "earlier", "earlier", "earlier", "earlier"},
         {"Failed to delete group from share", "Parsing Failed", "Command result false"},
         [](testsrv::ShareData& d) { EXPECT_EQ(0u, d.shares["7"].groups.count("g1")); }, "groupid=g1&shareid=7"},
        {"setUserPermissions", "/core/setuseraccessforshare",
         [](SharingController& c, std::string& e) {
             // The rights are passed in the order read, write, share, sync, download. Read is
             // given as "false" here, yet the model check below still finds 1, since the form body
             // has no read field.
             return c.setUserPermissions("bob", "false", "true", "null", "true", "false", e);
         },
         {"earlier", "earlier", "earlier", "No way", "Access updated"},
         {"Call to connector failed", "Parsing command failed", "Command result false"},
         [](testsrv::ShareData& d) {
             const testsrv::ShareRights& r = d.shares["7"].users["bob"];
             // read is not sent; "null" keeps share as it was.
             EXPECT_EQ("1/1/0/1/0", r.read + "/" + r.write + "/" + r.share + "/" + r.sync + "/" + r.download);
         },
         "shareid=7&userid=bob&download=false&share=null&sync=true&write=true"},
        {"setGroupPermissions", "/core/setgroupaccessforshare",
         [](SharingController& c, std::string& e) {
             // Download is "0" instead of "false" to show that the texts go into the form body as
             // given: the expected body has download=0 next to write=false.
             return c.setGroupPermissions("g1", "true", "false", "true", "null", "0", e);
         },
         {"earlier", "earlier", "earlier", "No way", "Access updated"},
         {"Call to connector failed", "Parsing command failed", "Command result false"},
         [](testsrv::ShareData& d) {
             const testsrv::ShareRights& r = d.shares["7"].groups["g1"];
             // Write and download end at 0 and share at 1; sync, sent as "null", keeps the 0 it
             // had.
             EXPECT_EQ("0/1/0/0", r.write + "/" + r.share + "/" + r.sync + "/" + r.download);
         },
         "shareid=7&groupid=g1&download=0&share=true&sync=null&write=false"},
        {"setSharePublic", "/core/setallowpublicaccess",
         [](SharingController& c, std::string& e) { return c.setSharePublic(false, e); },
         {"User not authenticated", TROUBLE, TROUBLE, "No way", "Share is private"},
         {"Call to connector failed", "Parsing command failed", "No way"},
         [](testsrv::ShareData& d) { EXPECT_EQ(0, d.shares["7"].allowPublicAccess); },
         "shareid=7&allowpublicaccess=0&allowpublicupload=0&allowpublicviewonly=0&allowpublicuploadonly=0"},
        {"setAllowPublicAccess", "/core/setallowpublicaccess",
         [](SharingController& c, std::string& e) { return c.setAllowPublicAccess(1, 1, 0, 1, e); },
         {"User not authenticated!", TROUBLE, TROUBLE, "No way", "Share is public"},
         {"Call to connector failed", "Parsing command failed", "Command result false: No way"},
         [](testsrv::ShareData& d) {
             const testsrv::Share& s = d.shares["7"];
             // The four digits follow the argument order: access 1, upload 1, view only 0, upload
             // only 1. The setSharePublic row posts to the same path and sends all four as 0.
             EXPECT_EQ("1101", std::to_string(s.allowPublicAccess) + std::to_string(s.allowPublicUpload) +
                                   std::to_string(s.allowPublicViewOnly) + std::to_string(s.allowPublicUploadOnly));
         },
         "shareid=7&allowpublicaccess=1&allowpublicupload=1&allowpublicviewonly=0&allowpublicuploadonly=1"},
        {"setCustomShareURL", "/core/updatesharelink",
         [](SharingController& c, std::string& e) { return c.setCustomShareURL("team-docs", e); },
         {"earlier", "earlier", "earlier", "No way", "Share link updated"},
         {"Request to set Custom URL failed", "Parsing Failed", "No way"},
         [](testsrv::ShareData& d) { EXPECT_EQ("team-docs", d.shares["7"].link); },
         "shareid=7&oldsharelink=urldocs-link&newsharelink=team-docs"},
    };
    for (const Write& w : writes) {
        // A plain int, because an unscoped enum has no ++ of its own. Nine rows by five outcomes
        // make 45 cases.
        for (int o = NotSignedIn; o <= Success; ++o) {
            SCOPED_TRACE(w.name + ", " + OUTCOME_NAMES[o]);
            // Each case gets a new server, so a member added, a link renamed or a fault set by the
            // case before cannot leak in. This has to come before the controller is made, because
            // its settings take the base URL of the current server.
            restart();
            std::unique_ptr<SharingController> c;
            // The controller with the wrong password skips the share lookup, which onDocs()
            // expects to succeed.
            if (o == NotSignedIn) {
                c = controller("wrong");
            } else {
                c = onDocs();
            }
            // The fault is set after onDocs() and on the write's own path, so sign-in and the
            // share lookup have already gone through undisturbed.
            if (o == Dropped)
                server().setFault(w.path, Fault::dropped());
            // A result of "2" counts as an unreadable reply, and its message "odd" does not reach
            // the error text. A result of "0" is a refusal, and its message does reach it in the
            // rows whose method reports errors.
            if (o == Unreadable)
                answer(w.path, testsrv::commandXml("x", "2", "odd"));
            if (o == Refused)
                answer(w.path, testsrv::commandXml("x", "0", "No way"));
            // Drops the requests made by sign-in and lookup, leaving the journal to the call under
            // test.
            server().clearJournal();
            LogCapture log("cirvaultdrive");
            std::string error = "earlier";
            // One comparison covers all five outcomes: the call must return true for Success and
            // false for the other four.
            EXPECT_EQ(o == Success, w.call(*c, error));
            EXPECT_EQ(w.errorText[o], error);
            const auto sent = server().journalFor(w.path);
            if (o == NotSignedIn) {
                // Without a sign-in the controller has to stop before it sends anything; the error
                // line alone would not prove that.
                EXPECT_TRUE(sent.empty());
                EXPECT_TRUE(log.contains(w.name + "Not authenticated", Poco::Message::PRIO_ERROR));
            } else {
                // The failing outcomes need at least one request to have arrived. The exact count
                // of one is demanded for the success further down.
                EXPECT_FALSE(sent.empty());
            }
            if (o >= Dropped && o <= Refused) {
                // Subtracting Dropped maps the three failures to 0, 1 and 2. For
                // removeUserFromShare and Refused, 3 - 1 = 2 picks "Command result false", so the
                // line looked for is "removeUserFromShareCommand result false".
                EXPECT_TRUE(log.contains(w.name + w.lines[o - Dropped], Poco::Message::PRIO_ERROR)) << log.text();
            }
            if (o == Success) {
                // Fatal, because the next line reads sent[0].
                ASSERT_EQ(1u, sent.size());
                EXPECT_EQ(w.body, sent[0].body);
                // Looks at the server's own data, so a call that returns true without changing the
                // share still fails.
                model(w.check);
            }
        }
    }
}

TEST_F(Access, ListsAndIndexLookups) {
    auto c = onDocs();
    // Starts with a foreign record: the size of 1 after the fetch shows that the list is replaced,
    // not extended.
    RecordList users{Cirvault::makeRecord({{"earlier", "1"}})};
    ASSERT_TRUE(c->getUserPermissionData(users));
    ASSERT_EQ(1u, users.size());
    EXPECT_EQ("bob", users[0]->get("name"));
    EXPECT_EQ("true", users[0]->get("read"));
    EXPECT_EQ("false", users[0]->get("write"));
    EXPECT_TRUE(c->isSharePublic());

    SharingController::StringMap row{{"earlier", "1"}};
    // With one member, 0 is the sole valid index. These values cover a negative index, the one
    // just past the end and one far beyond it; each must return false and leave the row as it was.
    for (const int index : {-1, 1, 5}) {
        EXPECT_FALSE(c->tryGetUserAtIndex(index, row)) << index;
        EXPECT_EQ((SharingController::StringMap{{"earlier", "1"}}), row) << index;
    }
    ASSERT_TRUE(c->tryGetUserAtIndex(0, row));
    EXPECT_EQ("bob", row["name"]);

    RecordList groups;
    ASSERT_TRUE(c->getGroupAccessForShare(groups));
    ASSERT_EQ(1u, groups.size());
    EXPECT_EQ("Staff", groups[0]->get("groupname"));
    EXPECT_EQ("true", groups[0]->get("read"));
    // The share has one group, so index 1 is already past the end.
    EXPECT_FALSE(c->tryGetGroupAtIndex(1, row));
    ASSERT_TRUE(c->tryGetGroupAtIndex(0, row));
    EXPECT_EQ("g1", row["groupid"]);

    RecordList all;
    ASSERT_TRUE(c->getGroups(all));
    // This list is not limited to the share: it has two groups, while the share itself has one.
    EXPECT_EQ(2u, all.size());

    // A private share; a failed fetch keeps the last lists.
    model([](testsrv::ShareData& d) { d.shares["7"].allowPublicAccess = 0; });
    // The changed flag is in the server's model; the controller learns of it through another user
    // fetch, so this call has to come before the next check.
    ASSERT_TRUE(c->getUserPermissionData(users));
    EXPECT_FALSE(c->isSharePublic());
    server().setFault("/core/getuseraccessforshare", Fault::dropped());
    RecordList kept{Cirvault::makeRecord({{"earlier", "1"}})};
    // Unlike a successful fetch, a failed one leaves the caller's list untouched, so the foreign
    // record is still in it.
    EXPECT_FALSE(c->getUserPermissionData(kept));
    EXPECT_EQ(1u, kept.size());
    EXPECT_EQ("1", kept[0]->get("earlier"));
    // The index lookup is answered from the list of the last successful fetch, even though the
    // path still drops connections.
    EXPECT_TRUE(c->tryGetUserAtIndex(0, row));
}

TEST_F(Access, IsSharePublicNeedsAUserFetch) {
    auto c = onDocs();
    LogCapture log("cirvaultdrive");
    // The share is public on the server, as the test above shows after its user fetch. Looking up
    // the share alone does not supply that, so the answer here is false together with an error
    // line.
    EXPECT_FALSE(c->isSharePublic());
    EXPECT_TRUE(log.contains("isSharePubliciv_userPermissionsData empty!", Poco::Message::PRIO_ERROR));
}

TEST_F(Access, GuestsByAddressWhenTheServerAllowsThem) {
    auto c = onDocs();
    std::string error;
    EXPECT_TRUE(c->addUserToShare("carol@example.test", error)) << "a profile's address";
    // Nobody has this address in a profile, and guests are off, so the server refuses. The carol
    // address above passes because it belongs to a profile.
    EXPECT_FALSE(c->addUserToShare("dana@example.test", error));
    EXPECT_EQ("Invalid share or user", error);
    model([](testsrv::ShareData& d) { d.allowGuests = true; });
    EXPECT_TRUE(c->addUserToShare("dana@example.test", error));
    // Allowing guests does not admit arbitrary text: what is added still has to be an address or a
    // known user.
    EXPECT_FALSE(c->addUserToShare("not an address", error));
    RecordList users;
    ASSERT_TRUE(c->getUserPermissionData(users));
    std::vector<std::string> names;
    for (const RecordPtr& u : users)
        names.push_back(u->get("name"));
    // Members added by address are listed under that address, and the refused text has left no
    // entry behind.
    EXPECT_EQ((std::vector<std::string>{"bob", "carol@example.test", "dana@example.test"}), names);
}

TEST_F(Access, PublicAccessFlagsFromTheShareRecord) {
    // One share record and what reading its public flags must give.
    struct Case {
        std::string name;
        testsrv::Fields record;
        bool ok;
        std::string outputs; // the four outputs after the call, each starting at 9
    };
    // The flags are read in the order access, upload, view only, upload only, and reading stops at
    // the first bad value. In "leading blank", access becomes 1, " 1" is refused and the valid
    // view-only flag is no longer reached, giving "1 9 9 9". A missing field is no error: its
    // output keeps the 9. Signs are accepted, and 32767 passes where 40000 does not.
    const std::vector<Case> cases = {
        {"no share", {}, true, "9 9 9 9"},
        {"all four", {{"allowpublicaccess", "1"}, {"allowpublicupload", "0"}, {"allowpublicviewonly", "-1"},
                      {"allowpublicuploadonly", "+32767"}}, true, "1 0 -1 32767"},
        {"two missing", {{"allowpublicaccess", "1"}, {"allowpublicupload", "0"}}, true, "1 0 9 9"},
        {"leading blank", {{"allowpublicaccess", "1"}, {"allowpublicupload", " 1"}, {"allowpublicviewonly", "1"}},
         false, "1 9 9 9"},
        {"decimal point", {{"allowpublicaccess", "1"}, {"allowpublicupload", "1.0"}}, false, "1 9 9 9"},
        {"beyond 16 bits", {{"allowpublicaccess", "1"}, {"allowpublicupload", "40000"}}, false, "1 9 9 9"},
        {"first one empty", {{"allowpublicaccess", ""}, {"allowpublicupload", "1"}}, false, "9 9 9 9"},
    };
    auto c = controller();
    for (const Case& k : cases) {
        answerShareRecord(k.record);
        // The canned reply serves whatever path is asked for, so this one need not exist. The
        // lookup is repeated for each case because it brings in the new record, and it succeeds
        // even when the reply holds no share.
        ASSERT_TRUE(c->getShareForPath("/alice/x"));
        // 9 appears in none of the records, so a 9 in the result means the output was not written.
        int a = 9, u = 9, v = 9, o = 9;
        LogCapture log("cirvaultdrive");
        EXPECT_EQ(k.ok, c->getPublicShareAccess(a, u, v, o)) << k.name;
        EXPECT_EQ(k.outputs, std::to_string(a) + " " + std::to_string(u) + " " + std::to_string(v) + " " +
                                 std::to_string(o))
            << k.name;
        if (!k.ok) {
            EXPECT_TRUE(log.contains("Error printing raw data:", Poco::Message::PRIO_ERROR)) << k.name;
        }
    }
}

TEST_F(Access, CompletionsAndTheUserIdOfAChoice) {
    auto c = controller();
    std::string id = "earlier";
    // Nothing searched yet: a typed address is taken as it stands.
    EXPECT_TRUE(c->getUserIdFromSelectedCompletion("DANA@EXAMPLE.TEST", id));
    // The address comes back exactly as typed, capitals included.
    EXPECT_EQ("DANA@EXAMPLE.TEST", id);
    id = "earlier";
    // Without completions the text has to look like an address; a bare name is refused and the id
    // stays as it was.
    EXPECT_FALSE(c->getUserIdFromSelectedCompletion("dana", id));
    EXPECT_EQ("earlier", id);

    std::vector<std::string> completions{"kept"};
    ASSERT_TRUE(c->searchProfiles("example", completions));
    // Results are appended to the caller's list, after "kept", unlike the member lists, which are
    // replaced. Each entry is the address, a blank and the user id between "( " and " )".
    EXPECT_EQ((std::vector<std::string>{"kept", "alice@example.test ( alice )", "bob@example.test ( bob )",
                                        "carol@example.test ( carol )"}),
              completions);
    // The controller's own list holds the three results without the caller's "kept".
    EXPECT_EQ(3u, c->getCompletions().size());
    EXPECT_TRUE(c->getUserIdFromSelectedCompletion("bob@example.test ( bob )", id));
    EXPECT_EQ("bob@example.test", id);
    id = "earlier";
    // The same kind of address was accepted before the search. Once there are completions, the
    // text has to be one of them.
    EXPECT_FALSE(c->getUserIdFromSelectedCompletion("dana@example.test", id)) << "not among the completions";
    EXPECT_EQ("earlier", id);

    // A search that found nothing empties the completions: typed addresses count again.
    completions.clear();
    // The caller's list was cleared first because a search appends to it; otherwise the old
    // entries would hide that nothing was found.
    ASSERT_TRUE(c->searchProfiles("nobody", completions));
    EXPECT_TRUE(completions.empty());
    EXPECT_TRUE(c->getUserIdFromSelectedCompletion("dana@example.test", id));

    // A failed search empties them too.
    ASSERT_TRUE(c->searchProfiles("bob", completions));
    // The search just before succeeded, so there are completions for the failed one to empty.
    server().setFault("/core/searchprofiles", Fault::dropped());
    EXPECT_FALSE(c->searchProfiles("bob", completions));
    EXPECT_TRUE(c->getCompletions().empty());
    server().clearFaults();

    // Odd profile records: address only, id only, neither, an empty address.
    answer("/core/searchprofiles",
           testsrv::recordsXml("profiles", "profile",
                               {{{"emailid", "eve@example.test"}}, {{"userid", "frank"}}, {}, {{"emailid", ""},
                                                                                               {"userid", "gina"}}}));
    completions.clear();
    ASSERT_TRUE(c->searchProfiles("x", completions));
    // An address field adds its text and a blank, a user id field adds "( id )", and a missing
    // field adds nothing. So an address alone ends in a blank, an empty record gives an empty
    // entry, and an empty address still contributes its blank before "( gina )".
    EXPECT_EQ((std::vector<std::string>{"eve@example.test ", "( frank )", "", " ( gina )"}), completions);
    EXPECT_TRUE(c->getUserIdFromSelectedCompletion("eve@example.test ", id));
    EXPECT_EQ("eve@example.test", id);
    id = "earlier";
    // The first blank is at position 0, so no text is left for an id and the call fails without
    // touching it.
    EXPECT_FALSE(c->getUserIdFromSelectedCompletion(" ( gina )", id)) << "a leading blank gives no id";
    // The id is the text before the first blank, whatever it holds.
    EXPECT_TRUE(c->getUserIdFromSelectedCompletion("( frank )", id));
    EXPECT_EQ("(", id);

    // Any returned record counts as present: the canned reply ignores the search text, and none of
    // its records mentions "x".
    EXPECT_TRUE(c->isUserProfilePresent("x"));
    answer("/core/searchprofiles", testsrv::recordsXml("profiles", "profile", {}));
    EXPECT_FALSE(c->isUserProfilePresent("x"));
}

TEST_F(Access, SignedInUsersProfile) {
    auto c = controller();
    std::string name = "n", email = "e", error = "earlier";
    ASSERT_TRUE(c->getUserNameAndUserEmail(name, email, error));
    EXPECT_EQ("alice", name);
    EXPECT_EQ("alice@example.test", email);
    EXPECT_EQ("earlier", error);

    answer("/core/getprofilesettings", testsrv::recordsXml("x", "profilesettings", {}));
    EXPECT_FALSE(c->getUserNameAndUserEmail(name, email, error));
    // An empty reply fails without a message, so callers cannot rely on the error text after every
    // false.
    EXPECT_EQ("earlier", error);

    answer("/core/getprofilesettings", testsrv::recordsXml("x", "profilesettings", {{{"displayname", "Al"}}}));
    EXPECT_TRUE(c->getUserNameAndUserEmail(name, email, error));
    // The record has no address, so that output keeps the value from the first call, while the
    // name is replaced. Both variables are deliberately carried over from above.
    EXPECT_EQ("Al/alice@example.test", name + "/" + email);

    server().setFault("/core/getprofilesettings", Fault::dropped());
    EXPECT_FALSE(c->getUserNameAndUserEmail(name, email, error));
    EXPECT_EQ("Trouble getting profile settings. Please try after sometime!", error);

    auto out = controller("wrong");
    EXPECT_FALSE(out->getUserNameAndUserEmail(name, email, error));
    // The sign-in texts differ between methods in their last character: here there is none,
    // mailing the link ends with a full stop, and setAllowPublicAccess with an exclamation mark.
    EXPECT_EQ("User not authenticated", error);
}

TEST_F(Access, MailingTheLinkNamesTheCurrentShare) {
    auto c = onDocs();
    std::string error = "earlier";
    // Neither the share's name nor its path is passed; the controller has to take them from the
    // current share.
    ASSERT_TRUE(c->sendShareToEmail("Alice", "bob@example.test", "Look", "alice@example.test", "bob", error)) << error;
    const auto sent = server().journalFor("/core/sendsharetoemail");
    ASSERT_EQ(1u, sent.size());
    // The location is form-encoded, so "/alice/docs" appears as "%2Falice%2Fdocs". The match stops
    // at "url=", because the link that follows holds the server's own address.
    EXPECT_NE(std::string::npos, sent[0].body.find("sharename=docs&sharelocation=%2Falice%2Fdocs&url="))
        << sent[0].body;
    // Checks the rest after the link: the id of the current share, the encoded reply address and
    // the user id.
    EXPECT_NE(std::string::npos, sent[0].body.find("&publicshare=7&replyto=alice%40example.test&userid=bob"))
        << sent[0].body;

    auto out = controller("wrong");
    EXPECT_FALSE(out->sendShareToEmail("Alice", "bob@example.test", "Look", "a@example.test", "", error));
    EXPECT_EQ("User not authenticated.", error);
}

TEST_F(Access, RenamedLinkIsReadBackByTheWindows) {
    auto c = onDocs();
    std::string error;
    ASSERT_TRUE(c->setCustomShareURL("docs-2", error));
    // The link is read from fetched share data, so the data is fetched again before the URL is
    // checked. The URL is the server's base, "/url/" and the new name.
    ASSERT_TRUE(c->getShareData());
    EXPECT_EQ(server().baseUrl() + "/url/docs-2", c->getShareURL());
    // A name the server refuses, with its reason.
    EXPECT_FALSE(c->setCustomShareURL("bad name", error));
    EXPECT_EQ("Invalid share link", error);
}

TEST_F(Access, RefusalWithAnEmptyMessageEmptiesTheErrorText) {
    auto c = onDocs();
    answer("/core/setuseraccessforshare", testsrv::commandXml("x", "0", ""));
    std::string error = "earlier";
    // A refusal replaces the error text with the server's message even when that message is empty.
    // "earlier" would stay if the connection had dropped instead, so callers have to go by the
    // returned bool.
    EXPECT_FALSE(c->setUserPermissions("bob", "true", "true", "true", "true", "true", error));
    EXPECT_EQ("", error);
}

} // namespace
