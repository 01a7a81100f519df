// Server queries against the test server: the request each one sends, the
// reply record it reads and its result; refusal without a sign-in; the rules
// on record counts, empty and broken replies; the time stamp's status check.
#include "ConnectorHelpers.h"

#include "LogCapture.h"
#include "ServerFixture.h"
#include "ShareModel.h"

#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <functional>

using Cirvault::CVConnector;
using conntest::settingsFor;
using testsrv::Fault;
using testsrv::JournalEntry;

namespace {

using conntest::describe;

// Wraps the record in a list of one, so that single records and lists are compared in the same
// text form. A null pointer gives "(none)" instead of being dereferenced.
std::string describe(const RecordPtr& record) {
    return record ? describe(RecordList{record}) : std::string("(none)");
}

// Gives an output list a content that the expected replies do not contain. If "earlier=1" is still
// there after a call, the query left the list alone; if it is gone, the list was replaced and not
// appended to.
RecordList sentinelList() {
    return RecordList{Cirvault::makeRecord({{"earlier", "1"}})};
}

// Fills the server with one file, one folder, a share, a lock and two access entries. The expected
// texts in the tests are derived from exactly these values, so a change in SetUp has to be carried
// over to them.
class Queries : public testsrv::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The blank and the ampersand in the name make missing encoding visible in the request
        // target, and the five bytes of content come back as size=5.
        server().writeFile("/alice/a b&c.txt", "hello");
        server().makeFolder("/alice/docs");
        testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
            testsrv::Share share;
            share.id = "7";
            share.path = "/alice/docs";
            share.name = "docs";
            share.owner = "alice";
            share.link = "docs-link";
            d.shares["7"] = share;
            // This entry is what getFileLockInfo reports as locked=1 and lockedby=bob.
            d.locks["/alice/a b&c.txt"] = "bob";
            d.acls["/alice/docs"] = {{{"user", "bob"}, {"perm", "R"}}, {{"group", "g1"}, {"perm", "RW"}}};
        });
    }

    // Creates a new session on the server with each call and hands it over as cookies together
    // with the user name. A connector without these cookies refuses the queries that need a
    // sign-in.
    CVConnector signedIn() {
        const std::string session = server().createSession(USER);
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           conntest::cookies({{"orvane-session", session}, {"orvane-login-user", USER}}));
    }

    CVConnector signedOut() { return CVConnector(settingsFor(server().baseUrl()), false, "Tessary"); }
};

// One row of the table: call runs the query and turns its output into text, target is the path and
// query expected on the wire, still encoded, and out is the expected text.
struct QueryCase {
    std::string name;
    std::function<bool(CVConnector&, std::string&)> call; // result; out-values described
    std::string target;
    std::string out;
};

// Runs the whole table over one signed-in connector, so the queries must also work one after
// another without disturbing each other.
TEST_F(Queries, EachQuerySendsItsRequestAndReadsItsReply) {
    const std::string url = server().baseUrl();
    const std::vector<QueryCase> cases = {
        {"getRandomPassword",
         [](CVConnector& c, std::string& out) {
             RecordList r = sentinelList();
             bool ok = c.getRandomPassword(r);
             out = describe(r);
             return ok;
         },
         "/core/getrandompassword", "message=Rp1001-xQ37,result=1,type=getrandompassword"},
        {"getFileInfo",
         [](CVConnector& c, std::string& out) {
             RecordPtr r;
             bool ok = c.getFileInfo("/alice/a b&c.txt", r);
             // The modification times vary: only their presence is checked.
             if (r && r->erase("modifiedepochtime") && r->erase("modified"))
                 out = "time,";
             // Both erase calls must succeed for the "time," prefix, so a reply lacking either
             // field fails the comparison. They also remove the changing values before the rest is
             // described.
             out += describe(r);
             return ok;
         },
         "/core/fileinfo?file=%2Falice%2Fa%20b%26c.txt", "time,ext=txt,name=a b&c.txt,path=/alice/a b&c.txt,size=5,type=file"},
        {"getInstalledPluginList",
         [](CVConnector& c, std::string& out) {
             RecordList r = sentinelList();
             bool ok = c.getInstalledPluginList(r);
             out = describe(r);
             return ok;
         },
         "/core/getpluginlaunchlist", "name=viewer,version=1.2;name=editor,version=3.0;name=sync,version=2.0"},
        {"getAllFavoriteLists",
         [](CVConnector& c, std::string& out) {
             RecordList r = sentinelList();
             bool ok = c.getAllFavoriteLists("favorite", r);
             out = describe(r);
             return ok;
         },
         "/core/getallfavoritelists?type=favorite", "id=f1,name=Work,type=favorite"},
        {"getACLSForPath",
         [](CVConnector& c, std::string& out) {
             // Both outputs start with a sentinel and are joined by a bar, so one comparison shows
             // that entries and totals landed in the right list. The two access entries from SetUp
             // give total=2.
             RecordList acls = sentinelList(), meta = sentinelList();
             bool ok = c.getACLSForPath("/alice/docs", acls, meta);
             out = describe(acls) + " | " + describe(meta);
             return ok;
         },
         "/core/getallaclsforpath?path=%2Falice%2Fdocs",
         "perm=R,user=bob;group=g1,perm=RW | path=/alice/docs,total=2"},
        {"getFavoritesInList",
         [](CVConnector& c, std::string& out) {
             RecordList r = sentinelList();
             bool ok = c.getFavoritesInList("f1", r);
             out = describe(r);
             return ok;
         },
         "/core/getfavoritesinlist?id=f1&cv=1", "name=a.txt,path=/alice/a.txt;name=docs,path=/alice/docs"},
        {"getFileLockInfo",
         [](CVConnector& c, std::string& out) {
             RecordPtr r;
             bool ok = c.getFileLockInfo("/alice/a b&c.txt", r);
             out = describe(r);
             return ok;
         },
         "/core/getfilelockinfo?path=%2Falice%2Fa%20b%26c.txt", "locked=1,lockedby=bob,readlock=0"},
        {"getServerTs",
         [](CVConnector& c, std::string& out) {
             std::string ts = "earlier";
             bool ok = c.getServerTs(ts);
             // Read after the reply, so the server's stamp should not be later than this except
             // for the one second allowed below.
             const long long now = Poco::Timestamp().epochTime();
             const long long got = std::atoll(ts.c_str());
             // Accepts a stamp up to 60 seconds old, and only if the text is the plain number.
             // With now at 1050, "1000" passes, while "1000 " fails although atoll reads 1000 from
             // it, because it differs from the number written back.
             out = (got > now - 60 && got <= now + 1 && ts == std::to_string(got)) ? "recent" : "wrong: " + ts;
             return ok;
         },
         "/core/serverts", "recent"},
        {"getSharedLink",
         [](CVConnector& c, std::string& out) {
             // The link is a plain string, so the old content stands in for the sentinel list; the
             // expected text is the base URL with the share's link appended.
             out = "earlier";
             return c.getSharedLink("/alice/docs", out);
         },
         "/core/getsharedlink?sharelocation=%2Falice%2Fdocs", url + "/url/docs-link"},
    };
    CVConnector connector = signedIn();
    for (const QueryCase& c : cases) {
        server().clearJournal();
        std::string out;
        EXPECT_TRUE(c.call(connector, out)) << c.name;
        EXPECT_EQ(c.out, out) << c.name;
        // Takes the journal of all paths, so that an extra request to another route would fail the
        // count as well.
        const auto sent = server().journal();
        ASSERT_EQ(1u, sent.size()) << c.name;
        EXPECT_EQ("GET", sent[0].method) << c.name;
        EXPECT_EQ(c.target, sent[0].target) << c.name;
        EXPECT_EQ("", sent[0].body) << c.name;
        EXPECT_EQ("Tessary", sent[0].header("User-Agent")) << c.name;
        // The session value differs from run to run, so the check is just that some cookie was
        // sent.
        EXPECT_NE("", sent[0].header("Cookie")) << c.name;
    }
}

TEST_F(Queries, NotSignedInSendsNothingAndLogsTheReason) {
    // Pairs a query with the exact error line it must log when there is no sign-in.
    struct Refusal {
        std::string line;
        std::function<bool(CVConnector&)> call;
    };
    // These outputs are shared by all cases through reference captures and checked once after the
    // loop. A single query that touched one of them would show there.
    RecordList list = sentinelList(), meta = sentinelList();
    RecordPtr info = Cirvault::makeRecord({{"earlier", "1"}});
    std::string link = "earlier";
    const std::vector<Refusal> cases = {
        {"Not authenticated. Cannot retrieve shares.", [&](CVConnector& c) { return c.getRandomPassword(list); }},
        {"Not authenticated. Cannot get File info", [&](CVConnector& c) { return c.getFileInfo("/alice/x", info); }},
        {"Not authenticated. Cannot get plugin list", [&](CVConnector& c) { return c.getInstalledPluginList(list); }},
        {"Not authenticated. Cannot get favorite lists",
         [&](CVConnector& c) { return c.getAllFavoriteLists("favorite", list); }},
        {"Not authenticated. Cannot get ACLS for Path",
         [&](CVConnector& c) { return c.getACLSForPath("/alice", list, meta); }},
        {"Not authenticated. Cannot get favorites in list",
         [&](CVConnector& c) { return c.getFavoritesInList("f1", list); }},
        {"Not authenticated. Cannot get File info", [&](CVConnector& c) { return c.getFileLockInfo("/alice/x", info); }},
        {"Not authenticated. Cannot get share for path: /alice/docs",
         [&](CVConnector& c) { return c.getSharedLink("/alice/docs", link); }},
    };
    CVConnector connector = signedOut();
    for (const Refusal& c : cases) {
        // A new capture for each case keeps the lines of earlier refusals out of the count.
        testsrv::LogCapture log;
        EXPECT_FALSE(c.call(connector)) << c.line;
        std::vector<testsrv::LoggedLine> errors;
        // Lines of other priorities are allowed; exactly one error is required, and its text must
        // match in full. Two of the cases expect the same text, so the line alone does not tell
        // which query refused.
        for (const auto& l : log.lines())
            if (l.priority == Poco::Message::PRIO_ERROR)
                errors.push_back(l);
        ASSERT_EQ(1u, errors.size()) << c.line;
        EXPECT_EQ(c.line, errors[0].text);
    }
    EXPECT_EQ(0u, server().requestCount());
    EXPECT_EQ("earlier=1", describe(list));
    EXPECT_EQ("earlier=1", describe(meta));
    EXPECT_EQ("earlier=1", describe(info));
    EXPECT_EQ("earlier", link);
}

TEST_F(Queries, ServerTimeStampIsAskedWithoutSignInAndNeedsStatus200) {
    CVConnector connector = signedOut();
    std::string ts;
    EXPECT_TRUE(connector.getServerTs(ts));
    EXPECT_FALSE(ts.empty());
    const JournalEntry sent = server().journalFor("/core/serverts").at(0);
    EXPECT_FALSE(sent.hasHeader("Cookie"));

    // The body "12345" would pass for a time stamp, so the status is what must make the call fail.
    // 302 is in the list because a redirect must not count as success either.
    for (int status : {302, 401, 500}) {
        server().setFault("/core/serverts", Fault::withStatus(status, "12345"));
        std::string kept = "earlier";
        EXPECT_FALSE(connector.getServerTs(kept)) << status;
        EXPECT_EQ("earlier", kept) << status;
    }
    // One successful request and three with a fault make four, so no failing status led to a
    // repeat.
    EXPECT_EQ(4u, server().requestCount("/core/serverts"));
}

TEST_F(Queries, SharedLinkNeedsExactlyOneSuccessfulRecord) {
    CVConnector connector = signedIn();
    // Both records report success, which leaves their number as the reason for the refusal.
    const std::string two = testsrv::recordsXml("commands", "command",
                                                {{{"result", "1"}, {"message", "u1"}}, {{"result", "1"}, {"message", "u2"}}});
    const std::string none = testsrv::recordsXml("commands", "command", {});
    for (const std::string& body : {two, none}) {
        server().setFault("/core/getsharedlink", Fault::withStatus(200, body));
        testsrv::LogCapture log;
        std::string link = "earlier";
        EXPECT_FALSE(connector.getSharedLink("/alice/docs", link));
        EXPECT_EQ("earlier", link);
        // The same line is expected for two records and for none, although its wording speaks of
        // too many.
        EXPECT_EQ(1u, log.count("getSharedLink : Unexpected XML response. More than the expected records received!",
                                Poco::Message::PRIO_ERROR));
    }
    // Must come before the next part, where the server's own handler has to answer instead of the
    // fault.
    server().clearFaults();

    // The server's refusal: both of its texts are logged.
    testsrv::LogCapture log;
    std::string link = "earlier";
    EXPECT_FALSE(connector.getSharedLink("/alice/unshared", link));
    EXPECT_EQ("earlier", link);
    EXPECT_EQ(1u, log.count("getSharedLink: Get Share Link Failed...  result=0 message: No share for this path",
                            Poco::Message::PRIO_ERROR));
}

TEST_F(Queries, SingleRecordQueriesRejectOtherCounts) {
    CVConnector connector = signedIn();
    // The path says where the fault is set, and recordName is the element name used to build the
    // faulty replies for that query.
    struct Case {
        std::string path;
        std::string recordName;
        std::function<bool(RecordPtr&)> call;
    };
    const std::vector<Case> cases = {
        {"/core/fileinfo", "entry", [&](RecordPtr& r) { return connector.getFileInfo("/alice/a b&c.txt", r); }},
        {"/core/getfilelockinfo", "filelockinfo",
         [&](RecordPtr& r) { return connector.getFileLockInfo("/alice/a b&c.txt", r); }},
    };
    for (const Case& c : cases) {
        // Two records and none are the counts on either side of the single one these queries
        // accept.
        const std::string two = testsrv::recordsXml("r", c.recordName, {{{"name", "1"}}, {{"name", "2"}}});
        const std::string none = testsrv::recordsXml("r", c.recordName, {});
        for (const std::string& body : {two, none}) {
            server().setFault(c.path, Fault::withStatus(200, body));
            RecordPtr kept = Cirvault::makeRecord({{"earlier", "1"}});
            // A second pointer to the same record. The comparison below is between pointers, so
            // putting in a new record with equal content would fail too.
            const RecordPtr before = kept;
            EXPECT_FALSE(c.call(kept)) << c.path << body;
            EXPECT_EQ(before, kept) << c.path;
        }
        server().clearFaults();
    }
    // A path the store does not hold gets no record from the server.
    RecordPtr kept;
    // No fault is set any more, so these replies come from the server's normal handlers. The
    // pointer starts as null and must still be null after both calls.
    EXPECT_FALSE(connector.getFileInfo("/alice/missing.txt", kept));
    EXPECT_FALSE(connector.getFileLockInfo("/alice/missing.txt", kept));
    EXPECT_EQ(nullptr, kept);
}

TEST_F(Queries, ListQueriesReplaceOnEmptyReplyAndKeepOnBrokenOne) {
    CVConnector connector = signedIn();
    RecordList lists = sentinelList();
    // An unknown type is answered without entries. That is a valid result: the call succeeds and
    // the old content has to go, in contrast to the broken reply that follows.
    EXPECT_TRUE(connector.getAllFavoriteLists("nosuchtype", lists));
    EXPECT_TRUE(lists.empty());

    // The br element is never closed, so the page is not well-formed XML. The query has to fail
    // and keep its list rather than return an empty one.
    server().setFault("/core/getpluginlaunchlist",
                      Fault::withStatus(500, "<html><body><p>Internal error<br></body></html>"));
    // Stays active for both failures below, which is why the lines for the second one are picked
    // out by their beginning.
    testsrv::LogCapture log;
    RecordList plugins = sentinelList();
    EXPECT_FALSE(connector.getInstalledPluginList(plugins));
    EXPECT_EQ("earlier=1", describe(plugins));
    EXPECT_EQ(1u, log.count("getInstalledPluginList : Caught Exception ", Poco::Message::PRIO_ERROR));

    // Members that name the exception directly after themselves.
    server().setFault("/core/getrandompassword", Fault::dropped());
    RecordList password = sentinelList();
    EXPECT_FALSE(connector.getRandomPassword(password));
    EXPECT_EQ("earlier=1", describe(password));
    bool found = false;
    for (const auto& line : log.lines()) {
        // rfind with position 0 can match only at the start, so this tests whether the line begins
        // with the method's name.
        if (line.priority == Poco::Message::PRIO_ERROR && line.text.rfind("getRandomPassword", 0) == 0) {
            found = true;
            EXPECT_EQ(std::string::npos, line.text.find("Caught Exception")) << line.text;
            // The line must hold something after the name, namely a text for the exception.
            EXPECT_GT(line.text.size(), std::string("getRandomPassword").size());
        }
    }
    // Without this, the loop would pass silently if no matching line had been logged.
    EXPECT_TRUE(found);
}

TEST_F(Queries, QueryValuesAreEncodedAndArriveUnchanged) {
    std::string receivedId;
    server().route("/core/getfavoritesinlist", [&](testsrv::TestServer&, const testsrv::Request& r,
                                                    testsrv::Response& resp) {
        // Runs while getFavoritesInList waits for its reply, so the value is in place when that
        // call returns. The route refers to a local variable and must not be requested after the
        // test has ended.
        receivedId = r.param("id");
        resp.body = testsrv::recordsXml("entries", "entry", {{{"name", "x"}}});
    });
    CVConnector connector = signedIn();
    RecordList entries;
    EXPECT_TRUE(connector.getFavoritesInList("a&b c+%", entries));
    // The ampersand becomes %26, the blank %20, the plus %2B and the percent sign %25. Unencoded,
    // the ampersand would end the id after "a".
    EXPECT_EQ("/core/getfavoritesinlist?id=a%26b%20c%2B%25&cv=1", server().journal().at(0).target);
    EXPECT_EQ("a&b c+%", receivedId);
    EXPECT_EQ(1u, entries.size());
}

} // namespace
