// Access control lists, DRM access and the server-side search against the
// test server: the exact requests, how replies are handed over or judged,
// and what happens without a sign-in.
#include "ItemFixture.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

using Cirvault::CVConnector;
using conntest::field;
using conntest::KEPT;
using testsrv::Fault;

namespace {

// Drives the connector's access-list, DRM and search calls against the test server and checks both
// ends: the request the server recorded and what the caller's lists hold afterwards. SetUp gives
// /alice/docs two entries of its own and one inherited entry, which the list tests read back.
// Where a list must stay untouched, the test fills it with sentinel records first and compares
// their names with KEPT after the call. Odd replies are arranged with replyWith or a server fault
// before the call is made.
class AclSearch : public conntest::ItemFixture {
protected:
    void SetUp() override {
        ItemFixture::SetUp();
        server().makeFolder("/alice/docs");
        items([](testsrv::ItemData& d) {
            // The own and the inherited entries share no name, so the names alone tell which set
            // the server answered with.
            d.aces["/alice/docs"] = {{{"name", "bob"}, {"perm", "rw"}}, {{"name", "Staff"}, {"perm", "r"}}};
            d.inheritedAces["/alice/docs"] = {{{"name", "admin"}, {"perm", "full"}}};
        });
    }

    // Leaves the optional arguments empty so that the connector's defaults go out.
    // RequestsAreExact pins them down: both sizes 0, scope 1, start 0, page size 50 and at most 50
    // entries.
    bool searchDefaults(CVConnector& c, const std::string& text, const std::string& where, RecordList& entries,
                        RecordList& meta) {
        return c.doSearch(text, where, {}, {}, {}, {}, {}, {}, {}, {}, 0, {}, {}, false, entries, meta);
    }
};

TEST_F(AclSearch, RequestsAreExact) {
    // applyACL is expected to succeed on this path, and the server turns down a path that does not
    // exist. The ? and & in the name show that the query escapes them, as %3F and %26.
    server().writeFile("/alice/a?b&c", "x");
    CVConnector c = signedIn();
    RecordList records, meta;

    struct Case {
        const char* what;
        std::function<bool()> call;
        // Finds the recorded request, while target is the full request line text with its query.
        // The two differ for applyACL, which puts the path into the query and sends the list as
        // the raw body.
        std::string path;
        std::string target;
        std::string body;
        std::string version;
        std::string contentType;
    } cases[] = {
        {"getACLS", [&] { return c.getACLS("/alice/a b&c.txt", "1", "bo b+", records, meta); }, "/core/getacl",
         "/core/getacl", "path=%2Falice%2Fa%20b%26c.txt&listInherited=1&filter=bo%20b%2B", "HTTP/1.1",
         "application/x-www-form-urlencoded"},
        {"applyACL", [&] { return c.applyACL("/alice/a?b&c", "user=bob&perm=rw\n"); }, "/core/applyacl",
         "/core/applyacl?path=%2Falice%2Fa%3Fb%26c", "user=bob&perm=rw\n", "HTTP/1.0", ""},
        {"doSearch defaults", [&] { return searchDefaults(c, "report", "/alice", records, meta); }, "/core/dosearch",
         "/core/dosearch",
         "searchstring=report&searchloc=%2Falice&minsize=0&maxsize=0&modifiedstart=&modifiedend=&searchscope=1"
         "&searchresulttype=&searchattr_total=0&start=0&size=50&maxsearchentries=50",
         "HTTP/1.1", "application/x-www-form-urlencoded"},
        {"doSearch every field",
         [&] {
             // Inserted as b before a, yet the body carries a first, because the map is ordered by
             // key. The value of a goes out as 1%20%26%20%C3%BC.
             std::map<std::string, std::string> attributes;
             attributes["b"] = "2";
             attributes["a"] = "1 & \xC3\xBC";
             // With scope 3 the search text is dropped and searchstring is sent empty. The 7 goes
             // out as searchattr_total as it stands, although the map holds two attributes, so the
             // caller answers for that count.
             return c.doSearch("ignored in scope 3", "/alice/docs", std::string("10"), std::string("2000"),
                               std::string("2024-01-01 00:00:00"), std::string("2024-12-31"), std::string("3"),
                               std::string("5"), std::string("files"), attributes, 7, std::string("20"),
                               std::string("100"), true, records, meta);
         },
         "/core/dosearch", "/core/dosearch",
         "searchstring=&searchloc=%2Falice%2Fdocs&minsize=10&maxsize=2000&modifiedstart=2024-01-01%2000%3A00%3A00"
         "&modifiedend=2024-12-31&searchscope=3&searchresulttype=files&a=1%20%26%20%C3%BC&b=2&searchattr_total=7"
         "&start=5&size=20&maxsearchentries=100&refresh=1",
         "HTTP/1.1", "application/x-www-form-urlencoded"},
        {"doSearch scope 2 keeps the text", [&] {
             // Differs from the default search in text and scope only. The q in searchstring shows
             // that giving a scope does not by itself drop the text, as scope 3 does.
             return c.doSearch("q", "/alice", {}, {}, {}, {}, std::string("2"), {}, {}, {}, 0, {}, {}, false, records,
                               meta);
         },
         "/core/dosearch", "/core/dosearch",
         "searchstring=q&searchloc=%2Falice&minsize=0&maxsize=0&modifiedstart=&modifiedend=&searchscope=2"
         "&searchresulttype=&searchattr_total=0&start=0&size=50&maxsearchentries=50",
         "HTTP/1.1", "application/x-www-form-urlencoded"},
        {"getDrmAccess", [&] { return c.getDrmAccess("path=%2Falice%2Fdocs&x=a b", records); }, "/core/drmaccess",
         "/core/drmaccess", "path=%2Falice%2Fdocs&x=a b", "HTTP/1.0", "application/x-www-form-urlencoded"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_TRUE(k.call());
        const auto sent = last(k.path);
        EXPECT_EQ("POST", sent.method);
        EXPECT_EQ(k.target, sent.target);
        EXPECT_EQ(k.body, sent.body);
        EXPECT_EQ(k.version, sent.version);
        EXPECT_EQ(k.contentType, sent.header("Content-Type"));
        // Derived from the expected body, so the length counts the bytes after encoding.
        EXPECT_EQ(std::to_string(k.body.size()), sent.header("Content-Length"));
        EXPECT_EQ("Tessary", sent.header("User-Agent"));
    }
}

// Of the flags tried, just "1" selects the inherited entries; "0", "true" and an empty text give
// the folder's own. The filter matches part of a name, so "bo" keeps bob and drops Staff. A filter
// without a match is still a success, with no records and a total of 0.
TEST_F(AclSearch, AccessListsFollowTheInheritedFlagAndTheFilter) {
    CVConnector c = signedIn();
    struct Case {
        std::string inherited;
        std::string filter;
        std::vector<std::string> names;
    } cases[] = {
        {"1", "", {"admin"}},          {"0", "", {"bob", "Staff"}},  {"true", "", {"bob", "Staff"}},
        {"", "", {"bob", "Staff"}},    {"0", "bo", {"bob"}},          {"1", "nobody", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE("listInherited=" + k.inherited + " filter=" + k.filter);
        // Starting from sentinel records also shows that a successful call replaces the list
        // instead of adding to it.
        RecordList records = conntest::ItemFixture::sentinel(), meta;
        ASSERT_TRUE(c.getACLS("/alice/docs", k.inherited, k.filter, records, meta));
        EXPECT_EQ(k.names, field(records, "name"));
        ASSERT_EQ(1u, meta.size());
        EXPECT_EQ(std::to_string(k.names.size()), meta[0]->get("total"));
    }

    // An error reply is handed over as no records, still true.
    RecordList records = conntest::ItemFixture::sentinel(), meta;
    replyWith("/core/getacl", testsrv::commandXml("getacl", "0", "No such path"));
    // Has to survive the call: getACLS returns true here and does not store the server's "No such
    // path" as the last error.
    c.setLastError("earlier");
    EXPECT_TRUE(c.getACLS("/alice/none", "0", "", records, meta));
    EXPECT_TRUE(records.empty());
    EXPECT_EQ("earlier", c.getLastError());
}

// Applies a list through the server's own handling first, then feeds in prepared replies. Of the
// five bodies, the single command record with result 1 is the one that counts as success.
TEST_F(AclSearch, ApplyAclIsJudgedByItsCommandRecord) {
    CVConnector c = signedIn();
    const std::string list = "user=bob&perm=rw&note=a%26b";
    ASSERT_TRUE(c.applyACL("/alice/docs", list));
    // The list arrives byte for byte: a%26b is neither decoded nor encoded a second time.
    EXPECT_EQ(list, items([](testsrv::ItemData& d) { return d.appliedAcls["/alice/docs"]; }));
    EXPECT_FALSE(c.applyACL("/alice/missing", list));

    struct Case {
        const char* what;
        std::string body;
        bool result;
    } cases[] = {
        {"result 1", testsrv::commandXml("applyacl", "1", "ok"), true},
        {"result 0", testsrv::commandXml("applyacl", "0", "Denied"), false},
        {"two records", conntest::twoCommands(), false},
        {"no record", conntest::noCommand(), false},
        {"not XML", conntest::NOT_XML, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        replyWith("/core/applyacl", k.body);
        // Set again in each round, because reading the last error also clears it.
        c.setLastError("earlier");
        EXPECT_EQ(k.result, c.applyACL("/alice/docs", list));
        // The operation empties the last error first; a refusal leaves it so.
        EXPECT_EQ("", c.getLastError());
    }
}

TEST_F(AclSearch, SearchFindsStoreItemsByNameSizeAndAttributes) {
    // Holds 100 bytes against the 5 of the draft, so the later search with a minimum size of 50
    // keeps this file alone.
    server().writeFile("/alice/docs/Report 2024.txt", std::string(100, 'r'));
    server().writeFile("/alice/docs/old/report-draft.txt", "short");
    server().writeFile("/alice/docs/notes.txt", "n");
    server().writeFile("/alice/docs/Fahrt Köln.txt", "k");
    items([](testsrv::ItemData& d) {
        // Both files carry attribute a1 with different values, so the metadata search has to
        // compare the value and not just find the attribute.
        d.attached["/alice/docs/notes.txt"]["11"]["a1"] = "Müller & Söhne";
        d.attached["/alice/docs/Fahrt Köln.txt"]["11"]["a1"] = "Other";
    });
    CVConnector c = signedIn();
    RecordList entries, meta;

    // REPORT in capitals finds both report files, one of them in the subfolder old: matching
    // ignores case and descends below the given folder.
    ASSERT_TRUE(searchDefaults(c, "REPORT", "/alice/docs", entries, meta));
    EXPECT_EQ((std::vector<std::string>{"/alice/docs/Report 2024.txt", "/alice/docs/old/report-draft.txt"}),
              field(entries, "path"));
    EXPECT_EQ("2", meta[0]->get("total"));

    // The ö is spelled as its two UTF-8 bytes, and the lower-case k still finds Köln.
    ASSERT_TRUE(searchDefaults(c, "k\xC3\xB6ln", "/alice", entries, meta));
    EXPECT_EQ(std::vector<std::string>{"Fahrt Köln.txt"}, field(entries, "name"));

    ASSERT_TRUE(c.doSearch("report", "/alice", std::string("50"), {}, {}, {}, {}, {}, {}, {}, 0, {}, {}, false,
                           entries, meta));
    EXPECT_EQ(std::vector<std::string>{"Report 2024.txt"}, field(entries, "name"));

    // Paging: the second page of one.
    ASSERT_TRUE(c.doSearch("report", "/alice", {}, {}, {}, {}, {}, std::string("1"), {}, {}, 0, std::string("1"), {},
                           false, entries, meta));
    // Start counts from 0, so start 1 skips Report 2024.txt, and size 1 then takes just the next
    // match.
    EXPECT_EQ(std::vector<std::string>{"report-draft.txt"}, field(entries, "name"));

    // A metadata search: the attribute's value reaches the server as typed.
    std::map<std::string, std::string> attributes{{"a1", "Müller & Söhne"}};
    // The 1 after the map is the number of attributes, which the caller passes along with them.
    ASSERT_TRUE(c.doSearch("", "/alice", {}, {}, {}, {}, std::string("3"), {}, {}, attributes, 1, {}, {}, false,
                           entries, meta));
    EXPECT_EQ(std::vector<std::string>{"notes.txt"}, field(entries, "name"));
}

// Unlike the list and search calls, this one goes out without a sign-in. The refusal then lies in
// the record, as access 0 without a token, while the call itself returns true.
TEST_F(AclSearch, DrmAccessIsAskedEvenWithoutSignIn) {
    server().writeFile("/alice/docs/a.pdf", "pdf");
    RecordList records = conntest::ItemFixture::sentinel();

    CVConnector out = signedOut();
    ASSERT_TRUE(out.getDrmAccess("path=%2Falice%2Fdocs%2Fa.pdf", records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("0", records[0]->get("access"));
    EXPECT_FALSE(records[0]->has("drmtoken"));

    CVConnector in = signedIn();
    ASSERT_TRUE(in.getDrmAccess("path=%2Falice%2Fdocs%2Fa.pdf", records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("1", records[0]->get("access"));
    EXPECT_FALSE(records[0]->get("drmtoken").empty());
    // Counts both calls, so the signed-out one did reach the server.
    EXPECT_EQ(2u, server().requestCount("/core/drmaccess"));

    // The calls above replaced the list, so it is filled again before checking that a dropped
    // connection leaves it alone.
    records = conntest::ItemFixture::sentinel();
    server().setFault("/core/drmaccess", Fault::dropped());
    EXPECT_FALSE(in.getDrmAccess("path=%2Falice", records));
    EXPECT_EQ(KEPT, field(records, "name"));
}

// The three calls return false before a request goes out, which is why the count is taken over all
// paths.
TEST_F(AclSearch, NotSignedInSendsNothing) {
    CVConnector c = signedOut();
    c.setLastError("earlier");
    RecordList records = sentinel(), meta = sentinel();
    EXPECT_FALSE(c.getACLS("/alice/docs", "0", "", records, meta));
    EXPECT_FALSE(c.applyACL("/alice/docs", "user=bob"));
    EXPECT_FALSE(searchDefaults(c, "x", "/alice", records, meta));
    EXPECT_EQ(0u, server().requestCount());
    EXPECT_EQ(KEPT, field(records, "name"));
    EXPECT_EQ(KEPT, field(meta, "name"));
    // applyACL empties the last error when signed in but not here, so the sign-in check must come
    // before the clearing.
    EXPECT_EQ("earlier", c.getLastError());
}

TEST_F(AclSearch, BrokenRepliesLeaveTheListsAlone) {
    CVConnector c = signedIn();
    // Each step breaks both paths, so one round of the loop covers getACLS and doSearch together.
    const std::vector<std::function<void()>> breakages = {
        [&] {
            replyWith("/core/getacl", conntest::NOT_XML);
            replyWith("/core/dosearch", conntest::NOT_XML);
        },
        [&] {
            server().setFault("/core/getacl", Fault::dropped());
            server().setFault("/core/dosearch", Fault::dropped());
        },
    };
    for (const auto& breakIt : breakages) {
        breakIt();
        // Made anew in each round, so that damage done in one round is not carried into the next.
        RecordList records = sentinel(), meta = sentinel();
        EXPECT_FALSE(c.getACLS("/alice/docs", "0", "", records, meta));
        EXPECT_FALSE(searchDefaults(c, "x", "/alice", records, meta));
        EXPECT_EQ(KEPT, field(records, "name"));
        EXPECT_EQ(KEPT, field(meta, "name"));
    }
}

// The trace line masks the value of each field, harmless ones such as path and k included, and
// keeps only the names readable.
TEST_F(AclSearch, DrmBodiesAreNotLogged) {
    CVConnector c = signedIn();
    RecordList records;
    testsrv::LogCapture log;
    ASSERT_TRUE(c.getDrmAccess("path=%2Falice%2Fdocs&drmtoken=TOKEN-7781&k=v", records));
    EXPECT_EQ(1u, log.count("getDrmAccess : " + server().baseUrl() + "/core/drmaccess path=***&drmtoken=***&k=***",
                            Poco::Message::PRIO_TRACE))
        << log.text();
    // Searches the whole captured text, so the token may not turn up in another log line either.
    EXPECT_EQ(std::string::npos, log.text().find("TOKEN-7781"));
}

} // namespace
