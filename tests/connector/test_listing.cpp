// Folder listings, locks and access details against the local test server:
// the bodies sent, how replies (plain, gzip, refused, broken) are judged, and
// that a failed listing never looks like an empty folder.
#include "ConnectorHelpers.h"

#include "CVConnectorXmlParser.h"
#include "Gzip.h"
#include "LogCapture.h"
#include "ServerFixture.h"
#include "ShareModel.h"

#include <gtest/gtest.h>

using Cirvault::CVConnector;
using conntest::cookies;
using conntest::settingsFor;
using testsrv::Fault;
using testsrv::TestServer;

namespace {

// Runs a connector over HTTP against a local test server and checks both ends: the request bodies
// in the server's journal, and the records, error texts and last error the caller is left with.
// Replies come from the server's own store, from a route replaced by a fixed reply, or from a
// fault set on a path. Failure tests first put a marker record into the output lists, so that an
// untouched list can be told from a cleared one. Later tests add fields and entries to listings
// through the share model. The masking of replies is also checked directly, without a server.
class Listing : public testsrv::ServerFixture {
protected:
    // Each call creates a session of its own, so connectors for two users can work side by side in
    // one test.
    CVConnector signedIn(const std::string& user = USER) {
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           cookies({{TestServer::SESSION_COOKIE, server().createSession(user)},
                                    {TestServer::USER_COOKIE, user}}));
    }
    // Counted as signed in, but the server knows no such session.
    CVConnector staleSession() {
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           cookies({{TestServer::SESSION_COOKIE, "expired"}, {TestServer::USER_COOKIE, USER}}));
    }
    // Without cookies the connector does not count as signed in and refuses calls before it sends
    // anything.
    CVConnector signedOut() { return CVConnector(settingsFor(server().baseUrl()), false, "Tessary"); }

    // The handler captures by value because it runs later, when a request arrives and the
    // arguments of this call are gone. Calling this again for the same path puts the newer reply
    // in force.
    void replyWith(const std::string& path, int status, const std::string& body, testsrv::HeaderList headers = {}) {
        server().route(path, [=](TestServer&, const testsrv::Request&, testsrv::Response& r) {
            r.status = status;
            r.body = body;
            r.headers = headers;
        });
    }

    std::string lastBody(const std::string& path) {
        const auto entries = server().journalFor(path);
        return entries.empty() ? std::string("<none>") : entries.back().body;
    }

    // After a failed call names() must still answer {"kept"}; a list that was cleared would answer
    // {} instead.
    static RecordList sentinel() { return RecordList{Cirvault::makeRecord({{"name", "kept"}})}; }
};

// Keeps the order of the records, so comparisons against a fixed list check the order of a listing
// as well.
std::vector<std::string> names(const RecordList& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r->get("name"));
    return out;
}

TEST_F(Listing, LockAndUnlockSendExactBodiesAndChangeTheLock) {
    server().writeFile("/alice/a b.txt", "x");
    CVConnector connector = signedIn();

    // The empty expiration leaves its parameter out of the body. The space in the name is sent as
    // %20, not as a plus sign, although the body is form encoded.
    ASSERT_TRUE(connector.lockFile("/alice/a b.txt", 1, ""));
    EXPECT_EQ("path=%2Falice%2Fa%20b.txt&readlock=1", lastBody("/core/lock"));
    const auto lock = server().journalFor("/core/lock").back();
    EXPECT_EQ("POST", lock.method);
    EXPECT_EQ("application/x-www-form-urlencoded", lock.header("Content-Type"));

    // The owner may lock again over the existing lock. Here the expiration is given and follows
    // readlock in the body.
    ASSERT_TRUE(connector.lockFile("/alice/a b.txt", 0, "60"));
    EXPECT_EQ("path=%2Falice%2Fa%20b.txt&readlock=0&expiration=60", lastBody("/core/lock"));

    RecordList entries, meta;
    std::string error;
    // The last argument asks for the file state; entries carry the "locked" field only because of
    // it.
    ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 0, false, true));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("1", entries[0]->get("locked"));
    RecordPtr info;
    ASSERT_TRUE(connector.getFileLockInfo("/alice/a b.txt", info));
    EXPECT_EQ("1", info->get("locked"));
    EXPECT_EQ("alice", info->get("lockedby"));

    ASSERT_TRUE(connector.unlockFile("/alice/a b.txt"));
    EXPECT_EQ("path=%2Falice%2Fa%20b.txt", lastBody("/core/unlock"));
    // A successful listing replaces the old records, so entries[0] now shows the state after the
    // unlock.
    ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 0, false, true));
    EXPECT_EQ("0", entries[0]->get("locked"));
}

TEST_F(Listing, RefusedLockStoresTheServerMessageAndSuccessLeavesTheLastError) {
    server().addAccount("bob", "pw");
    server().writeFile("/alice/doc.txt", "x");
    CVConnector bob = signedIn("bob");
    CVConnector alice = signedIn();

    // An older text is set first to show that a refusal overwrites it.
    alice.setLastError("earlier");
    ASSERT_TRUE(bob.lockFile("/alice/doc.txt", 0, ""));
    EXPECT_FALSE(alice.lockFile("/alice/doc.txt", 0, ""));
    EXPECT_EQ("File is locked by another user", alice.getLastError());
    // Alice cannot lift Bob's lock either. It is still in place afterwards, and Bob removes it
    // himself below.
    EXPECT_FALSE(alice.unlockFile("/alice/doc.txt"));
    EXPECT_EQ("File is locked by another user", alice.getLastError());

    ASSERT_TRUE(bob.unlockFile("/alice/doc.txt"));
    // The marker is set again because the refusals replaced it. A successful lock neither clears
    // nor changes the last error, so callers must go by the return value and not by an empty text.
    alice.setLastError("earlier");
    EXPECT_TRUE(alice.lockFile("/alice/doc.txt", 1, ""));
    EXPECT_EQ("earlier", alice.getLastError());
}

// A lock succeeds only on exactly one command record whose result is 1; two records fail even
// though both say 1. When a single record is not a success, its message becomes the last error.
// With two records, or none of the expected name, the earlier text stays, and a body that is not
// XML sets a fixed text.
TEST_F(Listing, LockReplyShapes) {
    struct Case {
        const char* what;
        std::string body;
        bool result;
        std::string lastError;
    } cases[] = {
        {"result 1", testsrv::commandXml("lock", "1", "done"), true, "earlier"},
        {"result 0", testsrv::commandXml("lock", "0", "No permission"), false, "No permission"},
        {"no result", testsrv::recordsXml("commands", "command", {{{"message", "odd"}}}), false, "odd"},
        {"two records", testsrv::recordsXml("commands", "command", {{{"result", "1"}}, {{"result", "1"}}}), false,
         "earlier"},
        {"no record", testsrv::recordsXml("commands", "other", {{{"result", "1"}}}), false, "earlier"},
        {"not XML", "this is not xml", false, "Invalid response, check Server."},
    };
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        replyWith("/core/lock", 200, c.body);
        // Set anew for each case, since the connector is shared and the case before may have
        // changed the text.
        connector.setLastError("earlier");
        EXPECT_EQ(c.result, connector.lockFile("/alice/x", 1, ""));
        EXPECT_EQ(c.lastError, connector.getLastError());
    }

    // An unlock reply that cannot be read leaves the same text.
    replyWith("/core/unlock", 200, "this is not xml");
    connector.setLastError("earlier");
    EXPECT_FALSE(connector.unlockFile("/alice/x"));
    EXPECT_EQ("Invalid response, check Server.", connector.getLastError());
}

TEST_F(Listing, NotSignedInSendsNothing) {
    CVConnector connector = signedOut();
    connector.setLastError("earlier");
    RecordList entries = sentinel(), meta = sentinel(), permissions = sentinel();
    std::string error, text = "kept";

    EXPECT_FALSE(connector.lockFile("/alice/a", 0, ""));
    EXPECT_FALSE(connector.unlockFile("/alice/a"));
    EXPECT_FALSE(connector.getAccessDetailsForPath("/alice", permissions));
    EXPECT_FALSE(connector.getFileList("/alice", entries, meta, error, 0, false, false));
    EXPECT_EQ("Failed: No Authentication to get filelist", error);
    // Cleared so that the next check cannot pass on the text left by the call before.
    error.clear();
    EXPECT_FALSE(connector.getFileListStr("/alice", text, error, 0, false));
    EXPECT_EQ("Failed: No Authentication to get filelist", error);

    EXPECT_EQ(0u, server().requestCount());
    // The refusal is reported only through the error argument; the last error keeps its earlier
    // text. A listing refused by the server, in contrast, sets both.
    EXPECT_EQ("earlier", connector.getLastError());
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(entries));
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(meta));
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(permissions));
    EXPECT_EQ("kept", text);
}

// A name in the store that XML cannot carry (made there directly) fails
// its entry alone: the others are listed, the caller gets it escaped and
// one error line names it.
TEST_F(Listing, EntryXmlCannotCarryFailsAlone) {
    server().writeFile("/alice/before.txt", "1");
    server().writeFile(std::string("/alice/ctl") + '\x01' + "name.txt", "2");
    // The byte E9 followed by a dot is not valid UTF-8, so this name fails for a different reason
    // than the control character in the one above.
    server().writeFile("/alice/caf\xE9.txt", "3");
    server().writeFile("/alice/later.txt", "4");
    CVConnector connector = signedIn();

    // Both rounds must list and log the same, because a caller that passes no list for the
    // unreadable names still relies on the log lines.
    for (const bool wantsThem : {false, true}) {
        SCOPED_TRACE(wantsThem ? "unreadable asked for" : "unreadable not asked for");
        // Created inside the loop, so the counts below cover one round only.
        testsrv::LogCapture log;
        RecordList entries, meta, unreadable;
        std::string error;
        ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 0, false, false, nullptr,
                                          wantsThem ? &unreadable : nullptr))
            << error;
        EXPECT_EQ((std::vector<std::string>{"before.txt", "later.txt"}), names(entries));
        if (wantsThem) {
            // The bad byte comes back as visible text: 0x01 turns into the four characters
            // backslash, x, 0 and 1.
            EXPECT_EQ((std::vector<std::string>{"caf\\xE9.txt", "ctl\\x01name.txt"}), names(unreadable));
        }
        EXPECT_EQ(1u, log.count("skipped the entry named \"ctl\\x01name.txt\"", Poco::Message::PRIO_ERROR))
            << log.text();
        // Two lines in all, one for each bad name; the line counted just above is one of them.
        EXPECT_EQ(2u, log.count("it holds characters XML cannot carry")) << log.text();
    }
}

// A folder of more such names than the reader keeps: the first ones are
// named one by one, the rest in one line with their count; the others are
// listed all the same.
TEST_F(Listing, EntriesPastTheKeptOnesAreCounted) {
    const std::size_t extra = 3;
    server().writeFile("/alice/fine.txt", "1");
    // Built from the reader's own limit, so the test still goes past it by exactly three if that
    // limit changes.
    for (std::size_t i = 0; i < Cirvault::MAX_UNREADABLE_KEPT + extra; ++i)
        server().writeFile("/alice/ctl" + std::to_string(i) + '\x01', "2");
    CVConnector connector = signedIn();

    testsrv::LogCapture log;
    RecordList entries, meta, unreadable;
    std::string error;
    ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 0, false, false, nullptr, &unreadable))
        << error;
    EXPECT_EQ(std::vector<std::string>{"fine.txt"}, names(entries));
    // The caller's list stops at the same limit as the single log lines; names past it appear only
    // in the count.
    EXPECT_EQ(Cirvault::MAX_UNREADABLE_KEPT, unreadable.size());
    EXPECT_EQ(Cirvault::MAX_UNREADABLE_KEPT, log.count("skipped the entry named \"ctl")) << log.text();
    // The 3 in this text is the value of extra, so the two have to be changed together.
    EXPECT_EQ(1u, log.count("skipped 3 more entries: they hold characters XML cannot carry",
                            Poco::Message::PRIO_ERROR))
        << log.text();
}

TEST_F(Listing, ListsTheStoreFolderThroughGzip) {
    server().writeFile("/alice/b.txt", "12345");
    server().writeFile("/alice/a.pdf", "");
    // Left out of the first listing and of its total, which is 3, because showhidden is 0 there;
    // the last listing asks for it.
    server().writeFile("/alice/.hidden", "h");
    server().makeFolder("/alice/docs");
    CVConnector connector = signedIn();

    RecordList entries, meta;
    std::string error;
    ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 0, false, false)) << error;
    EXPECT_EQ((std::vector<std::string>{"a.pdf", "b.txt", "docs"}), names(entries));
    // The contents "12345" make five bytes, and fields arrive as text.
    EXPECT_EQ("5", entries[1]->get("fullsize"));
    EXPECT_EQ("/alice/b.txt", entries[1]->get("fullfilename"));
    EXPECT_EQ("dir", entries[2]->get("type"));
    // The file state was not asked for, so the field is absent, which is not the same as "0".
    EXPECT_FALSE(entries[0]->has("locked"));
    ASSERT_EQ(1u, meta.size());
    EXPECT_EQ("3", meta[0]->get("total"));
    EXPECT_EQ("", error);

    const auto sent = server().journalFor("/core/getfilelist").back();
    // The switches passed as false are left out of the body, while showhidden is sent even when it
    // is 0.
    EXPECT_EQ("path=%2Falice&showhidden=0", sent.body);
    EXPECT_EQ("gzip", sent.header("Accept-Encoding"));

    ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 1, true, true));
    EXPECT_EQ("path=%2Falice&showhidden=1&cv=1&filestate=1", lastBody("/core/getfilelist"));
    // Entries come in byte order, and a dot sorts before the letters.
    EXPECT_EQ((std::vector<std::string>{".hidden", "a.pdf", "b.txt", "docs"}), names(entries));
}

TEST_F(Listing, ContentEncodingDecidesInflationExactly) {
    const std::string xml = testsrv::recordsXml("entries", "entry", {{{"name", "z.txt"}}});
    CVConnector connector = signedIn();
    RecordList entries, meta;
    std::string error;

    replyWith("/core/getfilelist", 200, testsrv::gzipText(xml), {{"Content-Encoding", "gzip"}});
    ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 0, false, false));
    EXPECT_EQ(std::vector<std::string>{"z.txt"}, names(entries));

    // A reply without the header is read as it stands, although the request offered gzip.
    replyWith("/core/getfilelist", 200, xml);
    ASSERT_TRUE(connector.getFileList("/alice", entries, meta, error, 0, false, false));
    EXPECT_EQ(std::vector<std::string>{"z.txt"}, names(entries));

    // The successful calls above filled the list, so the marker is put in only now.
    entries = sentinel();
    // The header value is matched with its case: "GZIP" does not count as gzip, the body stays
    // compressed, and reading it as XML fails.
    replyWith("/core/getfilelist", 200, testsrv::gzipText(xml), {{"Content-Encoding", "GZIP"}});
    EXPECT_FALSE(connector.getFileList("/alice", entries, meta, error, 0, false, false));
    EXPECT_EQ("Trouble retrieving file list.", error);
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(entries));
}

TEST_F(Listing, EmptyFolderAndRefusedListingNeverLookAlike) {
    server().makeFolder("/alice/empty");
    CVConnector connector = signedIn();
    // Starts with a marker so that the success is seen to empty the list. An empty folder is a
    // true return, no entries and no error text.
    RecordList entries = sentinel(), meta;
    std::string error;

    ASSERT_TRUE(connector.getFileList("/alice/empty", entries, meta, error, 0, false, false));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ("", error);
    EXPECT_EQ("", connector.getLastError());

    entries = sentinel();
    meta = sentinel();
    EXPECT_FALSE(connector.getFileList("/alice/missing", entries, meta, error, 0, false, false));
    // The server's own message reaches the caller twice, through the argument and as the last
    // error.
    EXPECT_EQ("Folder not found: /alice/missing", error);
    EXPECT_EQ("Folder not found: /alice/missing", connector.getLastError());
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(entries));
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(meta));

    // An error record without a message still fails, with a text of its own.
    replyWith("/core/getfilelist", 200, testsrv::recordsXml("commands", "command", {{{"result", "0"}}}));
    EXPECT_FALSE(connector.getFileList("/alice", entries, meta, error, 0, false, false));
    // Only some text is required here, since an empty one would look like the empty folder above.
    EXPECT_NE("", error);
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(entries));
}

TEST_F(Listing, StatusOtherThan200IsAFailure) {
    server().writeFile("/alice/a.txt", "a");
    RecordList entries = sentinel(), meta;
    std::string error;
    int status = 0;

    // The server's 401 for a session it no longer knows.
    CVConnector stale = staleSession();
    EXPECT_FALSE(stale.getFileList("/alice", entries, meta, error, 0, false, false, &status));
    EXPECT_EQ(401, status);
    EXPECT_EQ("Session expired. Please log in again", error);
    EXPECT_EQ("Session expired. Please log in again", stale.getLastError());
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(entries));

    // A 401 whose body is no XML still reports the status.
    status = 0;
    // The error is searched and not compared in full, because the text may hold more than the
    // listing phrase when the body cannot be read.
    server().setFault("/core/getfilelist", Fault::withStatus(401, "Unauthorized"));
    EXPECT_FALSE(stale.getFileList("/alice", entries, meta, error, 0, false, false, &status));
    EXPECT_EQ(401, status);
    EXPECT_NE(std::string::npos, error.find("Trouble retrieving file list.")) << error;

    // A 500 is a failure even when its body lists entries; the status
    // pointer is written only for 401.
    status = 0;
    // A connector with a valid session, so that the failure comes from the status 500 alone and
    // not from an expired session.
    CVConnector connector = signedIn();
    // The body would parse as a good listing. If the entries were read before the status was
    // judged, "ghost" would show up in the list.
    server().setFault("/core/getfilelist",
                      Fault::withStatus(500, testsrv::recordsXml("entries", "entry", {{{"name", "ghost"}}})));
    EXPECT_FALSE(connector.getFileList("/alice", entries, meta, error, 0, false, false, &status));
    // Still the 0 set above. A caller has to initialise the variable itself, or it reads a
    // leftover value after a failure such as this one.
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, error.find("HTTP 500")) << error;
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(entries));
}

TEST_F(Listing, BrokenRepliesFailWithTheListingText) {
    CVConnector connector = signedIn();
    RecordList entries = sentinel(), meta;
    std::string error;

    // The status is 200 here, so the unclosed markup has to be caught by the XML reading.
    replyWith("/core/getfilelist", 200, "<html><body>Maintenance");
    EXPECT_FALSE(connector.getFileList("/alice", entries, meta, error, 0, false, false));
    EXPECT_EQ("Trouble retrieving file list.", error);

    // No reply arrives at all, yet the caller gets the same text as for an unreadable one.
    server().setFault("/core/getfilelist", Fault::dropped());
    error.clear();
    EXPECT_FALSE(connector.getFileList("/alice", entries, meta, error, 0, false, false));
    EXPECT_EQ("Trouble retrieving file list.", error);
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(entries));
}

TEST_F(Listing, SlowListingIsLoggedWithItsDuration) {
    server().makeFolder("/alice/slow");
    // Holds the reply back for 2100 ms. The delay alone must not fail the listing; it only adds a
    // log line naming the folder, and the test takes over two seconds for it.
    server().setFault("/core/getfilelist", Fault::delay(2100));
    CVConnector connector = signedIn();
    RecordList entries, meta;
    std::string error;
    testsrv::LogCapture log;
    ASSERT_TRUE(connector.getFileList("/alice/slow", entries, meta, error, 0, false, false));
    EXPECT_EQ(1u, log.count("listing /alice/slow took", Poco::Message::PRIO_INFORMATION)) << log.text();
}

TEST_F(Listing, ListingAsTextIsInflated) {
    server().writeFile("/alice/a.txt", "a");
    CVConnector connector = signedIn();
    std::string text, error;
    ASSERT_TRUE(connector.getFileListStr("/alice", text, error, 0, true));
    EXPECT_EQ("path=%2Falice&showhidden=0&cv=1", lastBody("/core/getfilelist"));
    // Position 0 shows that the text is the XML itself and not its compressed bytes, with nothing
    // in front of it.
    EXPECT_EQ(0u, text.find("<?xml"));
    EXPECT_NE(std::string::npos, text.find("<name>a.txt</name>"));

    server().setFault("/core/getfilelist", Fault::dropped());
    text = "kept";
    EXPECT_FALSE(connector.getFileListStr("/alice", text, error, 0, false));
    // Only the start is fixed, because what follows depends on how the lost connection is
    // reported.
    EXPECT_EQ(0u, error.find("Failed getFileList: ")) << error;
    EXPECT_EQ("kept", text);

    server().setFault("/core/getfilelist", Fault::withStatus(503, "busy"));
    EXPECT_FALSE(connector.getFileListStr("/alice", text, error, 0, false));
    // The text is made of the status code and its reason phrase; the body "busy" does not appear
    // in it.
    EXPECT_EQ("Failed getFileList: HTTP 503 Service Unavailable", error);
    EXPECT_EQ("kept", text);
}

TEST_F(Listing, AccessDetailsOfAPath) {
    server().addAccount("bob", "pw");
    server().makeFolder("/alice/docs");
    CVConnector connector = signedIn();
    RecordList permissions;

    ASSERT_TRUE(connector.getAccessDetailsForPath("/alice/docs", permissions));
    EXPECT_EQ("fullpath=%2Falice%2Fdocs", lastBody("/core/getaccessdetailsforpath"));
    ASSERT_EQ(1u, permissions.size());
    EXPECT_EQ("1", permissions[0]->get("read"));
    EXPECT_EQ("1", permissions[0]->get("write"));

    // A folder of another user still yields a record, so access must be read from the fields and
    // not from whether a record exists.
    ASSERT_TRUE(connector.getAccessDetailsForPath("/bob", permissions));
    ASSERT_EQ(1u, permissions.size());
    EXPECT_EQ("0", permissions[0]->get("write"));

    // An error reply yields no permission record: no access.
    ASSERT_TRUE(connector.getAccessDetailsForPath("/alice/missing", permissions));
    EXPECT_TRUE(permissions.empty());

    permissions = sentinel();
    // A lost reply returns false and leaves the list alone, while the error reply above returns
    // true and empties it. Callers have to look at both the result and the list.
    server().setFault("/core/getaccessdetailsforpath", Fault::dropped());
    EXPECT_FALSE(connector.getAccessDetailsForPath("/alice/docs", permissions));
    EXPECT_EQ(std::vector<std::string>{"kept"}, names(permissions));
}

TEST_F(Listing, ReplyTraceLinesHideSecrets) {
    // Mixes two elements whose contents must not be logged with a harmless message, to show that
    // masking works on single elements.
    replyWith("/core/lock", 200,
              "<?xml version=\"1.0\"?><commands><command><result>1</result><message>ok</message>"
              "<sharelink>https://files.example/s/Qx81</sharelink><token>tok-991</token></command></commands>");
    CVConnector connector = signedIn();
    testsrv::LogCapture log;
    ASSERT_TRUE(connector.lockFile("/alice/a", 0, ""));
    EXPECT_EQ(1u, log.count("lockFile : DATA = ", Poco::Message::PRIO_TRACE)) << log.text();
    EXPECT_EQ(std::string::npos, log.text().find("Qx81"));
    EXPECT_EQ(std::string::npos, log.text().find("tok-991"));
    // The rest of the reply stays readable in the log; dropping the whole body would fail here.
    EXPECT_TRUE(log.contains("<message>ok</message>"));
}

// Only the content of such an element becomes ***; its tag and attributes stay. The name is
// matched behind a namespace prefix, as in x:token, and a CDATA section is replaced whole. An
// element without content gets no ***. If the closing tag is missing, everything up to the end of
// the text is masked, so a reply that was cut off shows nothing of the value.
TEST(ReplyMasking, ElementsCarryingSecretsAreMasked) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"<a><password>pw</password><name>n</name></a>", "<a><password>***</password><name>n</name></a>"},
        {"<x:token a=\"1\">t</x:token>", "<x:token a=\"1\">***</x:token>"},
        {"<shareurl><![CDATA[https://h/s/1]]></shareurl>", "<shareurl>***</shareurl>"},
        {"<token/><token></token>", "<token/><token></token>"},
        {"<?xml version=\"1.0\"?><!-- c --><m>OK</m>", "<?xml version=\"1.0\"?><!-- c --><m>OK</m>"},
        {"plain text OK", "plain text OK"},
        {"<cookie>unterminated", "<cookie>***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, CVConnector::maskReplySecrets(c.in)) << c.in;
}

} // namespace

namespace {

TEST_F(Listing, NetworkFoldersUnderExternalTellWhetherTheyAreSyncable) {
    server().makeFolder("/EXTERNAL/Team");
    server().makeFolder("/EXTERNAL/Closed");
    server().makeFolder("/EXTERNAL/Team/Inner");
    server().writeFile("/EXTERNAL/readme.txt", "x");
    // Overrides one folder only. Team is not mentioned and shows the default "1".
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) { d.issyncable["/EXTERNAL/Closed"] = "0"; });
    CVConnector connector = signedIn();
    RecordList entries, meta;
    std::string error;

    ASSERT_TRUE(connector.getFileList("/EXTERNAL", entries, meta, error, 0, false, false)) << error;
    std::map<std::string, std::string> syncable;
    for (const auto& e : entries)
        syncable[e->get("name")] = e->has("issyncable") ? e->get("issyncable") : "<none>";
    EXPECT_EQ((std::map<std::string, std::string>{{"Closed", "0"}, {"Team", "1"}, {"readme.txt", "<none>"}}),
              syncable);

    // Only the folders directly under "/EXTERNAL" carry the field.
    ASSERT_TRUE(connector.getFileList("/EXTERNAL/Team", entries, meta, error, 0, false, false)) << error;
    ASSERT_EQ(1u, entries.size());
    EXPECT_FALSE(entries[0]->has("issyncable"));
}

TEST_F(Listing, PerPathFieldsReplaceOrJoinAnEntryAndTheFolderRecord) {
    server().makeFolder("/EXTERNAL/Closed");
    server().makeFolder("/EXTERNAL/Open");
    server().writeFile("/EXTERNAL/readme.txt", "x");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        d.issyncable["/EXTERNAL/Closed"] = "0";
        // The first field is new to the entry, while the second replaces a value the entry would
        // have had.
        d.listingFields["/EXTERNAL/readme.txt"] = {{"isshared", "public"}, {"canrename", "0"}};
        d.listingFields["/EXTERNAL/Open"] = {{"issyncable", "2"}};
        // These fields go to the record of the listed folder itself, which arrives in meta and not
        // among the entries.
        d.listingMetaFields["/EXTERNAL"] = {{"isroot", "1"}, {"canupload", "0"}, {"apiv", "2"}};
    });
    CVConnector connector = signedIn();
    RecordList entries, meta;
    std::string error;

    ASSERT_TRUE(connector.getFileList("/EXTERNAL", entries, meta, error, 0, false, false)) << error;
    ASSERT_EQ(3u, entries.size());
    // The "issyncable" default stays where no field replaces it.
    EXPECT_EQ("0", entries[0]->get("issyncable"));
    // The field set for this path wins over the default "1" that folders directly under
    // "/EXTERNAL" get.
    EXPECT_EQ("2", entries[1]->get("issyncable"));
    EXPECT_EQ("public", entries[2]->get("isshared"));
    EXPECT_EQ("0", entries[2]->get("canrename"));
    // Fields that are not named keep their value, so the given ones are merged into the entry and
    // do not replace it whole.
    EXPECT_EQ("1", entries[2]->get("candownload"));
    // The fields belong to one path and do not spread to its neighbours.
    EXPECT_FALSE(entries[1]->has("isshared"));
    ASSERT_FALSE(meta.empty());
    EXPECT_EQ("1", meta[0]->get("isroot"));
    EXPECT_EQ("0", meta[0]->get("canupload"));
    EXPECT_EQ("2", meta[0]->get("apiv"));
    EXPECT_EQ("/EXTERNAL", meta[0]->get("path"));
}

TEST_F(Listing, TheEmptyPathListsTheTopLevelAsTheRootDoes) {
    server().makeFolder("/SHARED");
    CVConnector connector = signedIn();
    RecordList rootEntries, rootMeta, entries, meta;
    std::string error;

    ASSERT_TRUE(connector.getFileList("/", rootEntries, rootMeta, error, 0, false, false)) << error;
    ASSERT_TRUE(connector.getFileList("", entries, meta, error, 0, false, false)) << error;
    // Compares the two listings through their descriptions, so a difference shows up as readable
    // text.
    EXPECT_EQ(conntest::describe(rootEntries), conntest::describe(entries));
    EXPECT_EQ(conntest::describe(rootMeta), conntest::describe(meta));
    std::vector<std::string> paths;
    for (const auto& e : entries)
        paths.push_back(e->get("path"));
    // Upper case sorts before lower case in byte order. The folder "/alice" is there without being
    // made by this test.
    EXPECT_EQ((std::vector<std::string>{"/SHARED", "/alice"}), paths);
}

} // namespace

namespace {

TEST_F(Listing, RawEntriesFollowTheStoreEntriesOfTheirFolderAsGiven) {
    server().writeFile("/alice/Job/real.txt", "abc");
    server().makeFolder("/alice/Other");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        // One path holds "..", the other a double slash and a dirpath that does not match it. Both
        // must reach the caller unchanged, so no step on the way may tidy up paths.
        d.rawListingEntries["/alice/Job"] = {
            {{"path", "/alice/Job/../Sentinel/x.txt"}, {"dirpath", "/alice/Job"}, {"name", "x.txt"}, {"type", "file"}},
            {{"path", "/alice/Job//y.txt"}, {"dirpath", "/alice/Job/sub"}, {"name", "<y>"}, {"type", "file"}},
        };
    });
    CVConnector connector = signedIn();
    RecordList entries, meta;
    std::string error;

    ASSERT_TRUE(connector.getFileList("/alice/Job", entries, meta, error, 0, false, false)) << error;
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ("/alice/Job/real.txt", entries[0]->get("path"));
    EXPECT_EQ("/alice/Job/../Sentinel/x.txt", entries[1]->get("path"));
    EXPECT_EQ("/alice/Job", entries[1]->get("dirpath"));
    EXPECT_EQ("/alice/Job//y.txt", entries[2]->get("path"));
    EXPECT_EQ("/alice/Job/sub", entries[2]->get("dirpath"));
    // The angle brackets have to be escaped in the reply and turned back when it is read, or the
    // XML would break.
    EXPECT_EQ("<y>", entries[2]->get("name"));
    // Raw entries get no fields beyond those given, so code reading them cannot count on a size.
    EXPECT_FALSE(entries[2]->has("fullsize"));
    // The total counts one stored file and two raw entries.
    EXPECT_EQ("3", meta.at(0)->get("total"));

    // Another folder's listing is untouched.
    ASSERT_TRUE(connector.getFileList("/alice/Other", entries, meta, error, 0, false, false)) << error;
    EXPECT_TRUE(entries.empty());
}

} // namespace
