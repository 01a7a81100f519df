// Share operations against the test server's share model: the request each
// one sends (always a POST, exact path and body), the reply it hands back and
// what the server did; refusal without a sign-in; the body rules of
// updateShare; what the log holds and what it must not; replies with error
// statuses and broken bodies.
#include "ConnectorHelpers.h"

#include "LogCapture.h"
#include "ServerFixture.h"
#include "ShareModel.h"

#include <gtest/gtest.h>

#include <functional>

using Cirvault::CVConnector;
using conntest::describe;
using conntest::settingsFor;
using testsrv::Fault;
using testsrv::JournalEntry;
using testsrv::ShareData;

namespace {

// describe turns this record into "earlier=1", the text the tests look for when a call must leave
// its list untouched.
RecordList sentinel() {
    return RecordList{Cirvault::makeRecord({{"earlier", "1"}})};
}

class Shares : public testsrv::ServerFixture {
protected:
    // The base class goes first, because seed() writes into the server.
    void SetUp() override {
        ServerFixture::SetUp();
        seed();
    }

    // A fresh server with the seeded shares.
    void restart() {
        // The new server is built before the old one is released, so its address can differ. A
        // connector made earlier points at the old server and has to be made again, as must its
        // session. The account is added anew because nothing carries over.
        m_server = std::make_unique<testsrv::TestServer>();
        m_server->addAccount(USER, PASSWORD);
        seed();
    }

    // Share 7 belongs to alice and has a password, a user and a group; share 9 belongs to bob with
    // alice as a member, so that she has one to leave. The second folder stays unshared for
    // quickShare, and the blank in its name makes the path encoding visible.
    void seed() {
        server().makeFolder("/alice/docs");
        server().makeFolder("/alice/new folder");
        testsrv::shareModel(server())->with([](ShareData& d) {
            testsrv::Share docs;
            docs.id = "7";
            docs.path = "/alice/docs";
            docs.name = "docs";
            docs.owner = "alice";
            docs.link = "docs-link";
            // Blank and "&" in the password show that getSharePassword hands it back unaltered.
            docs.password = "pw 1&2";
            testsrv::ShareRights bob;
            // Sets bob apart from the default rights: he is reported with sync=true, while g1,
            // left at the defaults, has sync=false.
            bob.sync = "1";
            docs.users["bob"] = bob;
            docs.groups["g1"] = testsrv::ShareRights();
            docs.activity = {{{"who", "alice"}, {"action", "created"}}};
            d.shares["7"] = docs;

            testsrv::Share team;
            team.id = "9";
            team.path = "/bob/team";
            team.name = "team";
            team.owner = "bob";
            team.link = "team-link";
            team.users["alice"] = testsrv::ShareRights();
            d.shares["9"] = team;
            // Must lie above the seeded ids. The next share gets id 10 and the link name
            // "share10", which several expectations spell out.
            d.nextShareId = 10;
        });
    }

    template <typename F>
    auto model(F&& f) {
        // Plain auto drops a reference, so a caller gets a copy of the callback's result and not a
        // reference into the model.
        return testsrv::shareModel(server())->with(std::forward<F>(f));
    }

    CVConnector signedIn() {
        // The session comes from the server directly, without a request. That is why the tests can
        // expect exactly one journal entry after one operation.
        const std::string session = server().createSession(USER);
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           conntest::cookies({{"orvane-session", session}, {"orvane-login-user", USER}}));
    }

    CVConnector signedOut() { return CVConnector(settingsFor(server().baseUrl()), false, "Tessary"); }
};

// One row of the operation table. Body and path are compared as whole texts, so the order of the
// form fields is part of the expectation. A row whose operation changes nothing on the server
// leaves check null, and the loop then skips it.
struct ShareCase {
    std::string name;
    // Calls the member; describes its out-values in out.
    std::function<bool(CVConnector&, std::string& out)> call;
    std::string path;
    std::string body;
    // The out-values expected; "{url}" stands for the server's base URL.
    std::string out;
    // What the server's model must show afterwards.
    std::function<void(ShareData&)> check;
};

// Adapts a member with one list to the common signature of the table. The list starts with the
// sentinel, so a call that returned true without filling it would show "earlier=1" and fail the
// comparison. The function is captured by copy because the returned lambda outlives this call.
std::function<bool(CVConnector&, std::string&)> listCall(std::function<bool(CVConnector&, RecordList&)> f) {
    return [f](CVConnector& c, std::string& out) {
        RecordList r = sentinel();
        bool ok = f(c, r);
        out = describe(r);
        return ok;
    };
}

// As listCall, for members with two lists. Their texts are joined by " | ", so an empty second
// list leaves the separator at the end, as in the quickShare row.
std::function<bool(CVConnector&, std::string&)> listMetaCall(
    std::function<bool(CVConnector&, RecordList&, RecordList&)> f) {
    return [f](CVConnector& c, std::string& out) {
        RecordList r = sentinel(), m = sentinel();
        bool ok = f(c, r, m);
        out = describe(r) + " | " + describe(m);
        return ok;
    };
}

// The text goes out as it is. It starts as "earlier", so a member that did not set it would be
// noticed.
std::function<bool(CVConnector&, std::string&)> textCall(std::function<bool(CVConnector&, std::string&)> f) {
    return [f](CVConnector& c, std::string& out) {
        out = "earlier";
        return f(c, out);
    };
}

// Searches from the start again after each replacement until no mark is left. The address must not
// contain the mark itself, or the loop would not end.
std::string replaceUrl(std::string text, const std::string& url) {
    const std::string mark = "{url}";
    for (std::size_t p; (p = text.find(mark)) != std::string::npos;)
        text.replace(p, mark.size(), url);
    return text;
}

// The fields stand in alphabetical order, as describe prints them. The value ispublicsecure=1 goes
// with the password of share 7; the new share in the quickShare row has none and shows 0.
const std::string OK_SHARE7 =
    "allowpublicaccess=1,allowpublicupload=0,allowpublicuploadonly=0,allowpublicviewonly=0,downloadcount=0,"
    "hidenotifications=0,isdir=0,ispublicsecure=1,maxdownloads=,owner=alice,sharedobjname=docs,shareid=7,"
    "sharelocation=/alice/docs,sharename=docs,sharesizelimit=0,shareurl={url}/url/docs-link,validityperiod=";

// Message, result, type is the alphabetical order of describe, not the order of the parameters.
std::string cmd(const std::string& type, const std::string& result, const std::string& message) {
    return "message=" + message + ",result=" + result + ",type=" + type;
}

TEST_F(Shares, EachOperationSendsItsRequestAndHandsBackTheReply) {
    using RL = RecordList;
    // Some rows look alike but differ in field order: deleteUserFromShare sends userid first,
    // while removeUserFromShare posts to the same path with shareid first. getShares expects share
    // 7 alone, although alice is also a member of share 9. Operations without parameters expect an
    // empty body, still sent as a POST.
    const std::vector<ShareCase> cases = {
        {"quickShare", listMetaCall([](CVConnector& c, RL& r, RL& m) { return c.quickShare("/alice/new folder", r, m); }),
         "/app/larkspan/quickshare", "sharelocation=%2Falice%2Fnew%20folder",
         "allowpublicaccess=1,allowpublicupload=0,allowpublicuploadonly=0,allowpublicviewonly=0,downloadcount=0,"
         "hidenotifications=0,isdir=1,ispublicsecure=0,maxdownloads=,owner=alice,sharedobjname=new folder,"
         "shareid=10,sharelocation=/alice/new folder,sharename=new folder,sharesizelimit=0,"
         "shareurl={url}/url/share10,validityperiod= | ",
         [](ShareData& d) { EXPECT_NE(nullptr, d.findByPath("/alice/new folder")); }},
        {"deleteShare", listCall([](CVConnector& c, RL& r) { return c.deleteShare("7", r); }), "/core/deleteshare",
         "shareid=7", cmd("deleteshare", "1", "Share deleted"), [](ShareData& d) { EXPECT_EQ(nullptr, d.find("7")); }},
        {"getUserAccessForShare",
         listMetaCall([](CVConnector& c, RL& r, RL& m) { return c.getUserAccessForShare("7", r, m); }),
         "/core/getuseraccessforshare", "shareid=7",
         "download=true,emailid=bob@example.test,name=bob,read=true,share=false,sync=true,write=false | "
         "ispublic=1,total=1",
         nullptr},
        {"getGroupAccessForShare", listCall([](CVConnector& c, RL& r) { return c.getGroupAccessForShare("7", r); }),
         "/core/getgroupaccessforshare", "shareid=7",
         "download=true,groupid=g1,groupname=Staff,read=true,share=false,sync=false,write=false",
         nullptr},
        {"getPrivateURLForEmail",
         textCall([](CVConnector& c, std::string& t) { return c.getPrivateURLForEmail("7", t); }),
         "/core/getprivateurlforemail", "shareid=7", "{url}/url/docs-link?private=1", nullptr},
        {"getShareForId", listCall([](CVConnector& c, RL& r) { return c.getShareForId("7", r); }),
         "/core/getshareforid", "shareid=7", OK_SHARE7, nullptr},
        {"getShareActivityForShare", listCall([](CVConnector& c, RL& r) { return c.getShareActivityForShare("7", r); }),
         "/core/getshareactivityforshare", "shareid=7", "action=created,who=alice", nullptr},
        {"getShareForPath", listCall([](CVConnector& c, RL& r) { return c.getShareForPath("/alice/docs", r); }),
         "/core/getshareforpath", "path=%2Falice%2Fdocs", OK_SHARE7, nullptr},
        {"getShares", listCall([](CVConnector& c, RL& r) { return c.getShares(r); }), "/core/getshares", "", OK_SHARE7,
         nullptr},
        {"getUploadForm", textCall([](CVConnector& c, std::string& t) { return c.getUploadForm("7", t); }),
         "/core/getuploadform", "shareid=7",
         "<form method=\"post\" action=\"{url}/url/docs-link/upload\"><input type=\"file\" name=\"file\"/></form>",
         nullptr},
        {"getUrlForEmail", textCall([](CVConnector& c, std::string& t) { return c.getUrlForEmail("7", "My docs", t); }),
         "/core/geturlforemail", "shareid=7&sharename=My%20docs", "Shared with you: My docs {url}/url/docs-link",
         nullptr},
        {"leaveShare", listCall([](CVConnector& c, RL& r) { return c.leaveShare("/bob/team", r); }), "/core/leaveshare",
         "path=%2Fbob%2Fteam", cmd("leaveshare", "1", "Share left"),
         [](ShareData& d) { EXPECT_EQ(0u, d.find("9")->users.count("alice")); }},
        {"searchGroups", listCall([](CVConnector& c, RL& r) { return c.searchGroups(r); }), "/core/searchgroups", "",
         "groupid=g1,groupname=Staff;groupid=g2,groupname=Sales", nullptr},
        {"searchProfile", listCall([](CVConnector& c, RL& r) { return c.searchProfile("car", r); }),
         "/core/searchprofiles", "filter=car", "emailid=carol@example.test,userid=carol", nullptr},
        {"setAllowPublicAccess",
         listCall([](CVConnector& c, RL& r) { return c.setAllowPublicAccess("7", 0, 1, 0, 1, r); }),
         "/core/setallowpublicaccess",
         "shareid=7&allowpublicaccess=0&allowpublicupload=1&allowpublicviewonly=0&allowpublicuploadonly=1",
         cmd("setallowpublicaccess", "1", "Share is private"),
         [](ShareData& d) {
             // find gives a pointer that is null for an unknown id; share 7 is seeded, so it can
             // be dereferenced. The flags go in as 0, 1, 0, 1, so a swap of two neighbours would
             // show up here.
             const testsrv::Share& s = *d.find("7");
             EXPECT_EQ(0, s.allowPublicAccess);
             EXPECT_EQ(1, s.allowPublicUpload);
             EXPECT_EQ(0, s.allowPublicViewOnly);
             EXPECT_EQ(1, s.allowPublicUploadOnly);
         }},
        {"addUserToShare", listCall([](CVConnector& c, RL& r) { return c.addUserToShare("7", "carol", r); }),
         "/core/addusertoshare", "userid=carol&shareid=7", cmd("addusertoshare", "1", "User added"),
         [](ShareData& d) { EXPECT_EQ(1u, d.find("7")->users.count("carol")); }},
        {"addGroupToShare", listCall([](CVConnector& c, RL& r) { return c.addGroupToShare("7", "g2", r); }),
         "/core/addgrouptoshare", "groupid=g2&shareid=7", cmd("addgrouptoshare", "1", "Group added"),
         [](ShareData& d) { EXPECT_EQ(1u, d.find("7")->groups.count("g2")); }},
        {"deleteUserFromShare", listCall([](CVConnector& c, RL& r) { return c.deleteUserFromShare("7", "bob", r); }),
         "/core/deleteuserfromshare", "userid=bob&shareid=7", cmd("deleteuserfromshare", "1", "User removed"),
         [](ShareData& d) { EXPECT_EQ(0u, d.find("7")->users.count("bob")); }},
        {"deleteGroupFromShare", listCall([](CVConnector& c, RL& r) { return c.deleteGroupFromShare("7", "g1", r); }),
         "/core/deletegroupfromshare", "groupid=g1&shareid=7", cmd("deletegroupfromshare", "1", "Group removed"),
         [](ShareData& d) { EXPECT_EQ(0u, d.find("7")->groups.count("g1")); }},
        {"getProfileSettings", listCall([](CVConnector& c, RL& r) { return c.getProfileSettings(r); }),
         "/core/getprofilesettings", "", "displayname=alice,email=alice@example.test,emailid=alice@example.test,userid=alice", nullptr},
        {"requestCustomShareURL",
         listCall([](CVConnector& c, RL& r) { return c.requestCustomShareURL("7", "docs-link", "team-docs", r); }),
         "/core/updatesharelink", "shareid=7&oldsharelink=docs-link&newsharelink=team-docs",
         cmd("updatesharelink", "1", "Share link updated"),
         [](ShareData& d) { EXPECT_EQ("team-docs", d.find("7")->link); }},
        {"setUserAccessForShare",
         listCall([](CVConnector& c, RL& r) { return c.setUserAccessForShare("7", "bob", "1", "1", "0", "1", "0", r); }),
         "/core/setuseraccessforshare", "shareid=7&userid=bob&download=0&share=0&sync=1&write=1",
         cmd("setuseraccessforshare", "1", "Access updated"),
         [](ShareData& d) {
             const testsrv::ShareRights& r = d.find("7")->users["bob"];
             // The five rights are passed in the order read, write, share, sync, download. The
             // call gives 1, 1, 0, 1, 0, which leaves download 0, share 0, sync 1 and write 1 in
             // the model. The read right is not sent at all.
             EXPECT_EQ("0/0/1/1", r.download + "/" + r.share + "/" + r.sync + "/" + r.write);
         }},
        {"setGroupAccessForShare",
         listCall([](CVConnector& c, RL& r) { return c.setGroupAccessForShare("7", "g1", "0", "0", "1", "0", "1", r); }),
         "/core/setgroupaccessforshare", "shareid=7&groupid=g1&download=1&share=1&sync=0&write=0",
         cmd("setgroupaccessforshare", "1", "Access updated"),
         [](ShareData& d) {
             const testsrv::ShareRights& r = d.find("7")->groups["g1"];
             // The same order of arguments with other values: 0, 0, 1, 0, 1 means no write and no
             // sync, but share and download. Between them the two rows tell the four transmitted
             // rights apart.
             EXPECT_EQ("1/1/0/0", r.download + "/" + r.share + "/" + r.sync + "/" + r.write);
         }},
        {"removeUserFromShare", listCall([](CVConnector& c, RL& r) { return c.removeUserFromShare("7", "bob", r); }),
         "/core/deleteuserfromshare", "shareid=7&userid=bob", cmd("deleteuserfromshare", "1", "User removed"),
         [](ShareData& d) { EXPECT_EQ(0u, d.find("7")->users.count("bob")); }},
        {"updateShare",
         listCall([](CVConnector& c, RL& m) {
             // The arguments change on their way into the body: notify true becomes
             // hidenotifications=0, the password moves behind maxdownloads, and the date gains a
             // time of 12:00:00. The expected text is empty because a successful update leaves no
             // record in the list.
             return c.updateShare("7", "s3cret", "Docs 2", true, true, "5000", "10", "2030-01-31", m);
         }),
         "/app/larkspan/updateshare",
         "shareid=7&sharename=Docs%202&hidenotifications=0&sharesizelimit=5000&maxdownloads=10&sharepassword=s3cret&"
         "validityperiod=2030-01-31%2012%3A00%3A00",
         "",
         [](ShareData& d) {
             // Checked in the model as well as in the body, so that the values are known to
             // survive the server's decoding, such as "Docs%202" back to "Docs 2".
             const testsrv::Share& s = *d.find("7");
             EXPECT_EQ("Docs 2", s.name);
             EXPECT_EQ("s3cret", s.password);
             EXPECT_EQ("5000", s.sizeLimit);
             EXPECT_EQ("10", s.maxDownloads);
             EXPECT_EQ("2030-01-31 12:00:00", s.validity);
             EXPECT_EQ("0", s.hideNotifications);
         }},
        {"getSharePassword", listCall([](CVConnector& c, RL& r) { return c.getSharePassword("7", r); }),
         "/core/getsharepassword", "shareid=7", cmd("getsharepassword", "1", "pw 1&2"), nullptr},
    };
    for (const ShareCase& c : cases) {
        // A fresh server for each row, since many of them alter or delete share 7, which later
        // rows need. The connector is made after it because it takes address and session from the
        // running server.
        restart();
        CVConnector connector = signedIn();
        std::string out;
        EXPECT_TRUE(c.call(connector, out)) << c.name;
        // The address is known just now, after the restart, so the table holds a mark in its
        // place.
        EXPECT_EQ(replaceUrl(c.out, server().baseUrl()), out) << c.name;
        const auto sent = server().journal();
        // One call must cause one request, with no extra lookup before or after it. The assertion
        // also guards the access to the first entry.
        ASSERT_EQ(1u, sent.size()) << c.name;
        const JournalEntry& e = sent[0];
        EXPECT_EQ("POST", e.method) << c.name;
        EXPECT_EQ(c.path, e.target) << c.name;
        EXPECT_EQ(c.body, e.body) << c.name;
        EXPECT_EQ("application/x-www-form-urlencoded", e.header("Content-Type")) << c.name;
        // The length is expected for an empty body too, where it is "0".
        EXPECT_EQ(std::to_string(c.body.size()), e.header("Content-Length")) << c.name;
        EXPECT_EQ("Tessary", e.header("User-Agent")) << c.name;
        if (c.check)
            model(c.check);
    }
}

TEST_F(Shares, NotSignedInSendsNothingAndLogsTheReason) {
    // Shared by the whole table and compared once after the loop, so a single call that touched
    // one of them would fail the test.
    RecordList a = sentinel(), b = sentinel();
    std::string text = "earlier";
    // The line field is the full text of the log entry, without its priority.
    struct Refusal {
        std::string line;
        std::function<bool(CVConnector&)> call;
    };
    const std::string na = "Not authenticated.";
    // The texts are compared to the letter, blanks and colons included, so rewording a message in
    // the connector means changing it here. Some members share a text: getUploadForm logs the same
    // line as quickShare, and getShareActivityForShare the same as getShareForId.
    const std::vector<Refusal> cases = {
        {"Not authenticated. Cannot Share", [&](CVConnector& c) { return c.quickShare("/alice/docs", a, b); }},
        {"Not authenticated. Cannot remove share id7", [&](CVConnector& c) { return c.deleteShare("7", a); }},
        {"Not authenticated. Cannot get users access for share id:7",
         [&](CVConnector& c) { return c.getUserAccessForShare("7", a, b); }},
        {"Not authenticated. Cannot get group access for share id: 7",
         [&](CVConnector& c) { return c.getGroupAccessForShare("7", a); }},
        {"Not authenticated. Cannot get private URL for email for share id: 7",
         [&](CVConnector& c) { return c.getPrivateURLForEmail("7", text); }},
        {"Not authenticated. Cannot get share for id: 7", [&](CVConnector& c) { return c.getShareForId("7", a); }},
        {"Not authenticated. Cannot get share for id: 7",
         [&](CVConnector& c) { return c.getShareActivityForShare("7", a); }},
        {"Not authenticated. Cannot get share for path: /alice/docs",
         [&](CVConnector& c) { return c.getShareForPath("/alice/docs", a); }},
        {"Not authenticated. Cannot retrieve shares.", [&](CVConnector& c) { return c.getShares(a); }},
        {"Not authenticated. Cannot Share", [&](CVConnector& c) { return c.getUploadForm("7", text); }},
        {"Not authenticated. Cannot get url for shareid: 7 name: docs",
         [&](CVConnector& c) { return c.getUrlForEmail("7", "docs", text); }},
        {na, [&](CVConnector& c) { return c.leaveShare("/bob/team", a); }},
        {na, [&](CVConnector& c) { return c.searchGroups(a); }},
        {na, [&](CVConnector& c) { return c.searchProfile("b", a); }},
        {"Not authenticated. Set allow public access failed.",
         [&](CVConnector& c) { return c.setAllowPublicAccess("7", 1, 0, 0, 0, a); }},
        {na, [&](CVConnector& c) { return c.addUserToShare("7", "bob", a); }},
        {na, [&](CVConnector& c) { return c.addGroupToShare("7", "g1", a); }},
        {na, [&](CVConnector& c) { return c.deleteUserFromShare("7", "bob", a); }},
        {na, [&](CVConnector& c) { return c.deleteGroupFromShare("7", "g1", a); }},
        {"getProfileSettingsNot authenticated.", [&](CVConnector& c) { return c.getProfileSettings(a); }},
        {na, [&](CVConnector& c) { return c.requestCustomShareURL("7", "docs-link", "x", a); }},
        {na, [&](CVConnector& c) { return c.setUserAccessForShare("7", "bob", "1", "1", "1", "1", "1", a); }},
        {na, [&](CVConnector& c) { return c.setGroupAccessForShare("7", "g1", "1", "1", "1", "1", "1", a); }},
        {na, [&](CVConnector& c) { return c.removeUserFromShare("7", "bob", a); }},
        {"Not authenticated. Cannot update share.",
         [&](CVConnector& c) { return c.updateShare("7", "pw", "n", true, true, "1", "1", "2030-01-01", b); }},
        {"Not authenticated. Cannot get share password.", [&](CVConnector& c) { return c.getSharePassword("7", a); }},
    };
    // One connector does for the whole table, as a refused call leaves it signed out.
    CVConnector connector = signedOut();
    for (const Refusal& c : cases) {
        // A new capture per row, so the comparison sees the lines of this call alone.
        testsrv::LogCapture log;
        EXPECT_FALSE(c.call(connector)) << c.line;
        std::vector<std::string> lines;
        for (const auto& l : log.lines())
            lines.push_back(std::to_string(l.priority) + " " + l.text);
        // The leading 3 is the number of Poco's error priority. Comparing whole lists also rules
        // out a second line.
        EXPECT_EQ((std::vector<std::string>{"3 " + c.line}), lines) << c.line;
    }
    // Counts requests to any path: the refusal comes before anything is sent.
    EXPECT_EQ(0u, server().requestCount());
    EXPECT_EQ("earlier=1", describe(a));
    EXPECT_EQ("earlier=1", describe(b));
    EXPECT_EQ("earlier", text);
}

TEST_F(Shares, UpdateShareSizeLimitIsASigned32BitNumber) {
    // Leading blanks and a sign are accepted, then digits up to the first other character: "  42x"
    // gives 42 and "15GB" gives 15. Text without a leading number, or none at all, gives 0. Values
    // beyond the range stop at its ends, so 99999999999 becomes 2147483647 instead of wrapping
    // round.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"5000", "5000"}, {"", "0"},           {"letters", "0"},      {"15GB", "15"},
        {"  42x", "42"},  {"+7", "7"},         {"-3", "-3"},          {"99999999999", "2147483647"},
        {"-99999999999", "-2147483648"},       {"2147483647", "2147483647"}, {"-2147483648", "-2147483648"},
    };
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        // Keeps the request of this round at index 0, as the server is not restarted here.
        server().clearJournal();
        RecordList meta;
        // The result is true for negative limits as well. It tells that a reply was read, not that
        // the server accepted the value.
        EXPECT_TRUE(connector.updateShare("7", "", "docs", false, true, c.first, "", "", meta)) << c.first;
        // The password flag is off and the expiry is empty, so neither field appears. An empty
        // maxdownloads is still sent, with nothing after the equals sign.
        EXPECT_EQ("shareid=7&sharename=docs&hidenotifications=0&sharesizelimit=" + c.second + "&maxdownloads=",
                  server().journal().at(0).body)
            << c.first;
    }
}

TEST_F(Shares, UpdateSharePasswordValidityAndNotification) {
    // The password and the wish to send it are separate. With the flag on, an empty password goes
    // out as an empty field and clears the stored one; with the flag off the field is left out,
    // even if a password was given, and the stored one remains.
    struct Case {
        std::string name;
        std::string password;
        bool sendPassword;
        bool notify;
        std::string expiry;
        std::string tail; // body after "...&maxdownloads=3"
    };
    const std::vector<Case> cases = {
        {"password not asked for", "secret", false, true, "", ""},
        {"empty password asked for", "", true, true, "", "&sharepassword="},
        {"password encoded", "a&b=c d", true, true, "", "&sharepassword=a%26b%3Dc%20d"},
        {"expiry at noon", "", false, true, "2031-12-24", "&validityperiod=2031-12-24%2012%3A00%3A00"},
        {"no notifications", "", false, false, "", ""},
    };
    // Declared here and assigned again in the loop: after each restart the old address and session
    // are of no use.
    CVConnector connector = signedIn();
    for (const Case& c : cases) {
        restart();
        connector = signedIn();
        RecordList meta = sentinel();
        ASSERT_TRUE(connector.updateShare("7", c.password, "docs", c.sendPassword, c.notify, "0", "3", c.expiry, meta))
            << c.name;
        // The sentinel must be gone. An accepted update empties the list, which is how a caller
        // tells it from a refusal.
        EXPECT_TRUE(meta.empty()) << c.name << " " << describe(meta);
        // at() throws if no request arrived, where plain indexing would be undefined.
        const std::string body = server().journal().at(0).body;
        EXPECT_EQ(std::string("shareid=7&sharename=docs&hidenotifications=") + (c.notify ? "0" : "1") +
                      "&sharesizelimit=0&maxdownloads=3" + c.tail,
                  body)
            << c.name;
        model([&](ShareData& d) {
            const testsrv::Share& s = *d.find("7");
            // Where no password was sent, the seeded "pw 1&2" must still be there.
            EXPECT_EQ(c.sendPassword ? c.password : std::string("pw 1&2"), s.password) << c.name;
            // A validity is stored just for the row with an expiry; in the other rows no field was
            // sent and the model's value stays empty.
            EXPECT_EQ(c.expiry.empty() ? std::string() : c.expiry + " 12:00:00", s.validity) << c.name;
            EXPECT_EQ(c.notify ? "0" : "1", s.hideNotifications) << c.name;
        });
    }
}

TEST_F(Shares, UpdateShareHandsBackTheServersRefusalInMeta) {
    CVConnector connector = signedIn();
    RecordList meta;
    // A negative limit passes through the connector as it is and is refused by the server. The
    // call still returns true, so callers have to look into meta.
    EXPECT_TRUE(connector.updateShare("7", "", "docs", false, true, "-5", "", "", meta));
    ASSERT_EQ(1u, meta.size());
    EXPECT_EQ("Invalid size limit", meta[0]->get("error"));
    // Uses the same list again: the new error stands at index 0, so the earlier record was
    // replaced.
    EXPECT_TRUE(connector.updateShare("404", "", "docs", false, true, "1", "", "", meta));
    EXPECT_EQ("Share not found", Cirvault::recordField(meta, 0, "error"));
}

TEST_F(Shares, PasswordsAndShareLinksStayOutOfTheLog) {
    CVConnector connector = signedIn();
    // Begins after the connector is signed in, so it holds the lines of the operations below.
    testsrv::LogCapture log;
    RecordList meta;
    ASSERT_TRUE(connector.updateShare("7", "Top$ecret pw", "docs", true, true, "0", "", "", meta));
    // The server received the real password, so the *** in the next check belongs to the log line
    // and not to the request.
    EXPECT_EQ("Top$ecret pw", model([](ShareData& d) { return d.find("7")->password; }));
    EXPECT_EQ(1u, log.count("updateShare : " + server().baseUrl() +
                                "/app/larkspan/updateshare shareid=7&sharename=docs&hidenotifications=0&"
                                "sharesizelimit=0&maxdownloads=&sharepassword=***",
                            Poco::Message::PRIO_TRACE))
        << log.text();

    RecordList result;
    // Here the password travels in the reply, so the contents of a reply must stay out of the log
    // too.
    ASSERT_TRUE(connector.getSharePassword("7", result));
    EXPECT_EQ("Top$ecret pw", Cirvault::recordField(result, 0, "message"));

    RecordList shares;
    ASSERT_TRUE(connector.quickShare("/alice/new folder", shares, meta));
    const std::string link = Cirvault::recordField(shares, 0, "shareurl");
    // An empty text is found at position 0 of any string, so without this check a missing link
    // would fail the search below for the wrong reason.
    ASSERT_FALSE(link.empty());
    // The reply holds the link, and the line for it gives the number of records in place of their
    // contents.
    EXPECT_EQ(1u, log.count("quickShare : 1 records received", Poco::Message::PRIO_INFORMATION));

    const std::string text = log.text();
    // The password is searched for both raw and encoded, where "$" becomes %24; the link as a
    // whole and by its name alone. c_str() keeps the list elements of one type, as its deduction
    // requires, and link outlives the loop.
    for (const std::string secret : {"Top$ecret", "Top%24ecret", link.c_str(), "share10"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
}

TEST_F(Shares, CustomLinkRequestIsLoggedAtErrorLevelOthersAtTrace) {
    CVConnector connector = signedIn();
    testsrv::LogCapture log;
    RecordList result;
    ASSERT_TRUE(connector.requestCustomShareURL("7", "docs-link", "new-link", result));
    // Both link names are masked while the share id stays readable. Unlike deleteShare below, this
    // request is logged at error level even when it succeeds.
    EXPECT_EQ(1u, log.count("requestCustomShareURL : " + server().baseUrl() +
                                "/core/updatesharelink shareid=7&oldsharelink=***&newsharelink=***",
                            Poco::Message::PRIO_ERROR));
    EXPECT_EQ(0u, log.count("new-link")) << "link names are bearer secrets";
    ASSERT_TRUE(connector.deleteShare("7", result));
    // A share id is not masked, so the full body appears here.
    EXPECT_EQ(1u, log.count("deleteShare : " + server().baseUrl() + "/core/deleteshare shareid=7",
                            Poco::Message::PRIO_TRACE));
    EXPECT_EQ(0u, log.count("deleteShare", Poco::Message::PRIO_ERROR));
}

TEST_F(Shares, PathsAndRightsArriveUnchangedAfterDecoding) {
    std::map<std::string, std::string> received;
    for (const std::string path : {"/core/getshareforpath", "/core/leaveshare", "/core/setuseraccessforshare"}) {
        // Takes the place of the server's own handling of these paths and keeps the decoded
        // parameters under "path name". The map is captured by reference, so these paths must not
        // be requested once the test body has ended.
        server().route(path, [&received](testsrv::TestServer&, const testsrv::Request& r, testsrv::Response& resp) {
            for (const auto& p : r.params)
                received[r.path + " " + p.first] = p.second;
            // The reply has to be well-formed XML, or the list members would return false and the
            // assertions below would stop the test.
            resp.body = testsrv::commandXml("x", "1", "");
        });
    }
    CVConnector connector = signedIn();
    // The "%20" is part of the name. It must go out as %2520 and come back as "%20"; decoding it
    // twice would turn it into a blank. The "+" would likewise become a blank if it were sent
    // unencoded.
    const std::string odd = "/alice/a b&c+d%20e=f";
    RecordList result;
    ASSERT_TRUE(connector.getShareForPath(odd, result));
    ASSERT_TRUE(connector.leaveShare(odd, result));
    EXPECT_EQ(odd, received["/core/getshareforpath path"]);
    EXPECT_EQ(odd, received["/core/leaveshare path"]);

    // Rights are form values like any other: encoded, and the read right
    // changes nothing in the request.
    ASSERT_TRUE(connector.setUserAccessForShare("7", "bob", "0", "1&x", "0", "1", "1", result));
    ASSERT_TRUE(connector.setUserAccessForShare("7", "bob", "1", "1&x", "0", "1", "1", result));
    const auto sent = server().journalFor("/core/setuseraccessforshare");
    ASSERT_EQ(2u, sent.size());
    // The two calls differ in the read argument alone, "0" and "1", and still give identical
    // bodies.
    EXPECT_EQ(sent[0].body, sent[1].body);
    // Encoding the "&" keeps "1&x" a single value; sent raw, it would end the write field at "1"
    // and begin a new one.
    EXPECT_EQ("shareid=7&userid=bob&download=1&share=0&sync=1&write=1%26x", sent[0].body);
    EXPECT_EQ("1&x", received["/core/setuseraccessforshare write"]);
}

TEST_F(Shares, ErrorStatusesAndBrokenBodies) {
    CVConnector connector = signedIn();
    // An error status with well-formed XML is read like any reply.
    server().setFault("/core/deleteshare", Fault::withStatus(500, testsrv::commandXml("deleteshare", "0", "Busy")));
    RecordList result = sentinel();
    // True in spite of status 500: the body decides, and the server's "Busy" arrives as an
    // ordinary record with result 0.
    EXPECT_TRUE(connector.deleteShare("7", result));
    EXPECT_EQ("message=Busy,result=0,type=deleteshare", describe(result));

    // A body that is no XML: list members fail and keep their out-values,
    // text members hand the body back.
    const std::string page = "<html><body>Bad gateway<br></body></html>";
    // The unclosed br tag makes this page malformed as XML. It replaces the fault set on the same
    // path above.
    server().setFault("/core/deleteshare", Fault::withStatus(502, page));
    server().setFault("/core/getuploadform", Fault::withStatus(502, page));
    testsrv::LogCapture log;
    // The successful call above has overwritten the list, so the sentinel is put back before the
    // failing one.
    result = sentinel();
    EXPECT_FALSE(connector.deleteShare("7", result));
    EXPECT_EQ("earlier=1", describe(result));
    std::string text;
    // A text member cannot tell an error page from a form: it returns true with the page as its
    // text. A caller that shows the text has to allow for that.
    EXPECT_TRUE(connector.getUploadForm("7", text));
    EXPECT_EQ(page, text);

    // Library exceptions: logged after the member's name, nothing changed.
    server().setFault("/core/searchgroups", Fault::dropped());
    result = sentinel();
    EXPECT_FALSE(connector.searchGroups(result));
    EXPECT_EQ("earlier=1", describe(result));
    // Counts the error lines that begin with one of the two members' names. Two are expected, one
    // from the reply that did not parse and one from the dropped connection.
    std::size_t named = 0;
    for (const auto& line : log.lines()) {
        if (line.priority != Poco::Message::PRIO_ERROR)
            continue;
        // rfind with position 0 tests for a prefix, as it can match at the start of the line
        // alone.
        if (line.text.rfind("deleteShare", 0) == 0 || line.text.rfind("searchGroups", 0) == 0) {
            ++named;
            EXPECT_EQ(std::string::npos, line.text.find("Caught Exception")) << line.text;
        }
    }
    EXPECT_EQ(2u, named) << log.text();
}

TEST_F(Shares, ServerSideRefusalsComeBackAsRecords) {
    CVConnector connector = signedIn();
    RecordList result;
    // True means that a reply was read. Whether the server did the work stands in the record, here
    // as result "0".
    EXPECT_TRUE(connector.addUserToShare("7", "nobody", result));
    EXPECT_EQ("0", Cirvault::recordField(result, 0, "result"));
    // Share 7 exists, but its link is "docs-link". A wrong old name is refused as if there were no
    // such share, and the id alone is not enough.
    EXPECT_TRUE(connector.requestCustomShareURL("7", "wrong-old", "x", result));
    EXPECT_EQ("Share not found", Cirvault::recordField(result, 0, "message"));
    // "team-link" already belongs to share 9, so the names have to be unique across owners.
    EXPECT_TRUE(connector.requestCustomShareURL("7", "docs-link", "team-link", result));
    EXPECT_EQ("Share link is in use", Cirvault::recordField(result, 0, "message"));
    RecordList shares, meta;
    EXPECT_TRUE(connector.quickShare("/alice/missing", shares, meta));
    // On a refusal quickShare leaves the share list empty and puts the reason into meta, so both
    // lists need a look.
    EXPECT_TRUE(shares.empty());
    EXPECT_EQ("Item not found", Cirvault::recordField(meta, 0, "message"));
    // The same item shared again gives its existing share.
    EXPECT_TRUE(connector.quickShare("/alice/docs", shares, meta));
    // The id is the seeded 7 and not 10, the next free one, so no second share was created for the
    // folder.
    EXPECT_EQ("7", Cirvault::recordField(shares, 0, "shareid"));
}

} // namespace
