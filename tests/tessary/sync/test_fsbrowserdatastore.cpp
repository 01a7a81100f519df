// The remote listing cache and the browser's remote operations against the
// test server: what reaches the server (its journal), how sign-in outcomes
// map to init's results, the date a new folder is sent, a store without a
// connection, and pending jobs handed to a transfer pool one per tick.
#include "FSBrowserDataStore.h"

#include "PoolTestSupport.h"
#include "RecordingFrontEnd.h"

#include "LogCapture.h"
#include "RoutesItems.h"
#include "ShareModel.h"
#include "TempDir.h"
#include "common/ScopedTimeZone.h"
#include "connector/SignInHelpers.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

using namespace Orvane::Sync;
using pooltest::GateOwner;
using pooltest::job;

namespace {

// Request path that the tests count in the server's journal. A count that stays the same after a
// listing means the answer came from the store's cache.
const std::string LIST = "/core/getfilelist";

// Keeps the order of the records, so a comparison with its result checks the order of a listing as
// well as its content.
std::vector<std::string> names(const RecordList& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item->get("name"));
    return out;
}

// The job tests need a connector merely to pass to the pool's init, which answers 1 for it without
// a sign-in. Its URL points at the local machine, not at the test server.
std::shared_ptr<Cirvault::CVConnector> offlineConnector() {
    return std::make_shared<Cirvault::CVConnector>(
        RecordList{Cirvault::makeRecord({{Cirvault::URL_KEY, "http://127.0.0.1:9"}})}, false, "test");
}

// Reads the whole file. Poco's stream throws when the file cannot be opened, so a missing download
// fails the test here instead of reading as empty text.
std::string readLocal(const std::string& path) {
    Poco::FileInputStream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Base of the tests that talk to the server. SetUp lays out /alice/docs/a.txt before a test signs
// in. Posted events are kept outside the fixture, so they are cleared to hide what an earlier test
// left behind.
class BrowserStore : public conntest::SignInFixture {
protected:
    void SetUp() override {
        SignInFixture::SetUp();
        server().makeFolder("/alice/docs");
        server().writeFile("/alice/docs/a.txt", "alpha");
        testfe::clearPostedEvents();
    }

    // Signs the store in as alice and forgets the sign-in's requests.
    void signIn() {
        // ASSERT leaves this helper, not the calling test, so after a failed sign-in the test runs
        // on and the journal keeps the sign-in's requests. On success the counts of later requests
        // start from zero.
        ASSERT_EQ(1, store.init(settings));
        server().clearJournal();
    }

    // Lists path and answers the names, failing the test when the listing fails.
    std::vector<std::string> list(const std::string& path, bool refresh = false) {
        // Fresh out lists for each call, so the names returned come from this answer alone. A
        // failed listing is recorded by EXPECT and the helper still returns, with whatever the
        // lists hold.
        RecordList items, meta;
        std::string error;
        EXPECT_TRUE(store.getFileList(path, items, meta, error, refresh, false)) << path << ": " << error;
        return names(items);
    }

    // GoogleTest builds a new fixture object for each test, so each one starts with an empty cache
    // and no connection.
    FSBrowserDataStore store;
};

TEST_F(BrowserStore, TwoListingsOfOnePathMakeOneRequest) {
    signIn();
    RecordList items, meta;
    // A marker text: it is still there after both calls below, which shows that neither a
    // successful listing nor a cached answer writes to the error string.
    std::string error = "untouched";
    ASSERT_TRUE(store.getFileList("/alice/docs", items, meta, error, false, false));
    ASSERT_EQ(std::vector<std::string>{"a.txt"}, names(items));
    ASSERT_EQ(1u, server().requestCount(LIST));

    // Changed on the server, asked again (with the file-state flag, which is
    // not part of the key): the cached lists come back, with the very same
    // records, over out lists that held something else.
    server().writeFile("/alice/docs/b.txt", "beta");
    // The stale lists hold one and two records. If the cached records were appended instead of
    // replacing them, cachedItems would end with two entries and the size check below would fail.
    RecordList cachedItems{Cirvault::makeRecord({{"name", "stale"}})};
    RecordList cachedMeta{Cirvault::makeRecord({{"name", "stale"}}), Cirvault::makeRecord({})};
    EXPECT_TRUE(store.getFileList("/alice/docs", cachedItems, cachedMeta, error, false, true));
    EXPECT_EQ(1u, server().requestCount(LIST));
    EXPECT_EQ("untouched", error);
    ASSERT_EQ(1u, cachedItems.size());
    EXPECT_EQ(items[0].get(), cachedItems[0].get());
    ASSERT_EQ(meta.size(), cachedMeta.size());
    for (std::size_t i = 0; i < meta.size(); ++i)
        EXPECT_EQ(meta[i].get(), cachedMeta[i].get());

    // A refresh asks the server and its listing replaces the cached one.
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), list("/alice/docs", true));
    // Asked without a refresh, so b.txt can show here only if the refreshed listing was stored.
    // The total of two requests is the first listing plus the refresh.
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), list("/alice/docs"));
    EXPECT_EQ(2u, server().requestCount(LIST));
}

// A name XML cannot carry hides that entry alone: the rest of the folder
// shows, the entry is logged once (not again from the cache) and handed
// to a caller that asks for it, escaped.
TEST_F(BrowserStore, AnEntryXmlCannotCarryIsLeftOutAloneAndLoggedOnce) {
    // XML 1.0 has no way to write the character 0x01, not even as a character reference. The name
    // expected below holds a backslash, an x and two digits in its place.
    server().writeFile(std::string("/alice/docs/ctl") + '\x01' + "name.txt", "odd");
    server().writeFile("/alice/docs/z.txt", "zeta");
    signIn();
    testsrv::LogCapture log("BROWSER");
    // The second round is answered from the cache: one request in total, yet the unreadable list
    // is filled again. The cache therefore has to keep the left-out entries beside the shown ones,
    // and the log line belongs to the reading of the server's answer.
    for (int round = 0; round < 2; ++round) {
        RecordList items, meta, unreadable;
        std::string error;
        ASSERT_TRUE(store.getFileList("/alice/docs", items, meta, error, false, false, &unreadable)) << error;
        EXPECT_EQ((std::vector<std::string>{"a.txt", "z.txt"}), names(items));
        EXPECT_EQ(std::vector<std::string>{"ctl\\x01name.txt"}, names(unreadable));
    }
    EXPECT_EQ(1u, server().requestCount(LIST));
    EXPECT_EQ(1u, log.count("not showing the entry named \"ctl\\x01name.txt\"", Poco::Message::PRIO_ERROR))
        << log.text();
}

TEST_F(BrowserStore, AFailedListingIsNotCached) {
    signIn();
    RecordList items, meta;
    std::string error;
    // The folder does not exist yet, so this is request one and it fails. Had the failure been
    // cached, the listing after makeFolder would fail too and the count would stay at 1 instead of
    // reaching 2.
    EXPECT_FALSE(store.getFileList("/alice/later", items, meta, error, false, false));
    EXPECT_NE(std::string::npos, error.find("Folder not found")) << error;

    server().makeFolder("/alice/later");
    server().writeFile("/alice/later/c.txt", "c");
    EXPECT_EQ(std::vector<std::string>{"c.txt"}, list("/alice/later"));
    EXPECT_EQ(2u, server().requestCount(LIST));

    // A refresh that fails drops the entry: the next listing asks again.
    testsrv::Fault fault = testsrv::Fault::withStatus(500);
    // The fault serves one request, so the refresh uses it up and the listing after it meets a
    // working server. Request 3 is the failed refresh and request 4 the new listing; with the old
    // entry still cached the count would stop at 3.
    fault.times = 1;
    server().setFault(LIST, fault);
    EXPECT_FALSE(store.getFileList("/alice/later", items, meta, error, true, false));
    EXPECT_EQ(3u, server().requestCount(LIST));
    EXPECT_EQ(std::vector<std::string>{"c.txt"}, list("/alice/later"));
    EXPECT_EQ(4u, server().requestCount(LIST));
}

TEST_F(BrowserStore, KeysAreThePathsAsGiven) {
    server().makeFolder("/alice/docs/b");
    signIn();
    // The first two strings name the same folder on the server and still cost a request each,
    // because the key is the text and a trailing slash is not removed. A caller that clears a path
    // must spell it as it was listed.
    const std::vector<std::string> paths = {"/alice/docs", "/alice/docs/", "/alice/docs/b"};
    for (const auto& path : paths)
        list(path);
    EXPECT_EQ(3u, server().requestCount(LIST));
    for (const auto& path : paths)
        list(path);
    EXPECT_EQ(3u, server().requestCount(LIST));

    // Dropping "/alice/docs" keeps "/alice/docs/" and the folder below.
    store.clearCacheForPath("/alice/docs");
    // The two entries that must survive are listed first, while the count is still 3; the cleared
    // path then brings it to 4. After clearAllCache the three paths are asked for again, which
    // gives 7.
    list("/alice/docs/");
    list("/alice/docs/b");
    EXPECT_EQ(3u, server().requestCount(LIST));
    list("/alice/docs");
    EXPECT_EQ(4u, server().requestCount(LIST));

    store.clearAllCache();
    for (const auto& path : paths)
        list(path);
    EXPECT_EQ(7u, server().requestCount(LIST));
}

// Each case signs in as its own account, so one case's second factor or
// device grant does not reach another.
TEST_F(BrowserStore, InitMapsTheSignInOutcome) {
    // One way to sign in and what init must answer: 1 for a connection, -2 for a refusal, -3 for a
    // device session that has timed out, -1 for the other failures in the table.
    struct Case {
        const char* name;
        // Prepares the server and the settings of the account.
        std::function<void(const std::string& user, RecordList& s)> prepare;
        int result;
        const char* logLine; // root logger, error level; nullptr: none checked
    };
    // Gets a device code as a client would: a separate connector with the same settings asks for
    // access, then the code is taken from the test server's state and put into the settings that
    // init will read. The ASSERT ends this lambda alone, so after a failed request init runs
    // without the code.
    auto requestCode = [this](const std::string& user, RecordList& s) {
        s[0]->set(Cirvault::LOGINMODE_KEY, "1");
        Cirvault::CVConnector asking(s, false, "Tessary");
        ASSERT_TRUE(asking.requestDeviceAccess());
        s[0]->set(Cirvault::DEV_AUTH_CODE_KEY, state().deviceCode(user));
    };
    // Four different causes share this line and the result -2, so a caller cannot tell from init's
    // result which of them it was.
    const char* const REFUSED = "2FA needed or Bad Login or Bad Device Auth Code";
    const std::vector<Case> cases = {
        {"password", [](const std::string&, RecordList&) {}, 1, nullptr},
        {"bad password", [](const std::string&, RecordList& s) { s[0]->set(Cirvault::PASSWORD_KEY, "wrong"); }, -2,
         REFUSED},
        {"second factor", [this](const std::string& user, RecordList&) { state().requireSecondFactor(user, "123456"); },
         -2, REFUSED},
        {"device code awaiting the administrator",
         [&](const std::string& user, RecordList& s) {
             // Approval is demanded before the code is requested, so the code that init presents
             // belongs to a device nobody has approved yet.
             state().setDeviceApprovalRequired(user, true);
             requestCode(user, s);
         },
         -2, REFUSED},
        {"invalid device code",
         [](const std::string&, RecordList& s) {
             s[0]->set(Cirvault::LOGINMODE_KEY, "1");
             s[0]->set(Cirvault::DEV_AUTH_CODE_KEY, "never-issued");
         },
         -2, REFUSED},
        {"timed-out device session",
         [&](const std::string& user, RecordList& s) {
             // The session has to exist before it can expire, hence the code comes first. init
             // then presents a code that was really issued, which sets this case apart from the
             // invalid code above: -3 instead of -2.
             requestCode(user, s);
             state().expireDeviceSession(user);
         },
         -3, "Device Auth Code Session Timeout"},
        {"single sign-on without a cookie",
         [](const std::string&, RecordList& s) { s[0]->set(Cirvault::LOGINMODE_KEY, "2"); }, -1, nullptr},
        {"server error",
         [this](const std::string&, RecordList&) {
             testsrv::Fault fault = testsrv::Fault::withStatus(500);
             // One failing answer: it cannot reach the cases that follow, and a second attempt
             // inside init would meet a working server, so the result -1 also shows that init does
             // not try again.
             fault.times = 1;
             server().setFault("/core/loginguest", fault);
         },
         -1, nullptr},
        {"no settings", [](const std::string&, RecordList& s) { s.clear(); }, -1, nullptr},
    };

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string user = "user" + std::to_string(++n);
        server().addAccount(user, "pw");
        RecordList s = conntest::settingsFor(server().baseUrl(), {{Cirvault::PROFILE_KEY, user},
                                                                  {Cirvault::PASSWORD_KEY, "pw"},
                                                                  {Cirvault::RMC_CLIENT_ID, "client-1"}});
        c.prepare(user, s);
        // Cleared after prepare, and the log capture starts after it too, because preparing a case
        // can itself talk to the server. What is counted below comes from init.
        testfe::clearPostedEvents();
        testsrv::LogCapture log;
        FSBrowserDataStore fresh;
        EXPECT_EQ(c.result, fresh.init(s));

        const auto events = testfe::postedEvents();
        if (c.result == -3) {
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(SHOW_AUTHCODE_TIMEOUT_DIALOG, events[0].type);
            EXPECT_EQ("", events[0].text);
            EXPECT_EQ(0, events[0].value);
            EXPECT_FALSE(events[0].flag);
        } else {
            // The timeout dialog belongs to -3 alone. For the other results init posts nothing and
            // leaves it to the caller to react to the number.
            EXPECT_TRUE(events.empty());
        }
        if (c.logLine) {
            EXPECT_EQ(1u, log.count(c.logLine, Poco::Message::PRIO_ERROR)) << log.text();
        }
        // Only 1 gives a connection that works.
        EXPECT_EQ(c.result == 1, fresh.createFolder("/" + user, "made")) << fresh.getLastError();
    }
}

TEST_F(BrowserStore, TheConnectorErrorOfInitIsReadOnce) {
    set(Cirvault::PASSWORD_KEY, "wrong");
    ASSERT_EQ(-2, store.init(settings));
    // Reading hands over the text and empties it, so a caller that needs it twice has to keep its
    // own copy.
    EXPECT_NE("", store.getLastConnectorError());
    EXPECT_EQ("", store.getLastConnectorError());
}

// Operations that go to the server, as a table; a store that has no
// connection must answer each with false and send nothing.
TEST_F(BrowserStore, WithoutAConnectionEveryRemoteOperationAnswersFalse) {
    testsrv::TempDir local("browserstore");
    struct Op {
        const char* name;
        std::function<bool(FSBrowserDataStore&)> call;
    };
    // Declared outside the table because two of its entries write to them by reference.
    // checkRefusesAll empties both before a run, so a text found afterwards was set in that run.
    std::string listError, downloadError;
    const std::vector<Op> ops = {
        {"getFileList",
         [&](FSBrowserDataStore& s) {
             RecordList items, meta;
             return s.getFileList("/alice/docs", items, meta, listError, false, false);
         }},
        {"getFavoritesList",
         [](FSBrowserDataStore& s) {
             RecordList lists;
             return s.getFavoritesList(lists);
         }},
        {"getFavoritesInList",
         [](FSBrowserDataStore& s) {
             RecordList items;
             return s.getFavoritesInList("7", items);
         }},
        {"createFolder", [](FSBrowserDataStore& s) { return s.createFolder("/alice/docs", "new"); }},
        {"renameOrMoveRemoteFile",
         [](FSBrowserDataStore& s) { return s.renameOrMoveRemoteFile("/alice/docs/a.txt", "/alice/a.txt"); }},
        {"renameRemoteFile", [](FSBrowserDataStore& s) { return s.renameRemoteFile("/alice/docs", "a.txt", "b.txt"); }},
        {"copyRemoteFile", [](FSBrowserDataStore& s) { return s.copyRemoteFile("/alice/docs", "a.txt", "/alice"); }},
        {"deleteItem", [](FSBrowserDataStore& s) { return s.deleteItem("/alice/docs", "a.txt"); }},
        {"lockFile", [](FSBrowserDataStore& s) { return s.lockFile("/alice/docs/a.txt"); }},
        {"unlockFile", [](FSBrowserDataStore& s) { return s.unlockFile("/alice/docs/a.txt"); }},
        {"downloadFile",
         [&](FSBrowserDataStore& s) {
             return s.downloadFile("/alice/docs/a.txt", "a.txt", local.file("a.txt"), downloadError, nullptr);
         }},
        {"quickEdit", [&](FSBrowserDataStore& s) { return s.quickEdit(local.file("webedit"), "/alice/docs/a.txt"); }},
    };

    // Runs the whole table on one store. getLastError is read after the loop, so it shows the text
    // the last failing operations left, while the list and download errors come back through their
    // own out parameters. The local paths are checked because a refused download or edit must not
    // leave an empty file or folder behind.
    auto checkRefusesAll = [&](FSBrowserDataStore& s) {
        server().clearJournal();
        listError.clear();
        downloadError.clear();
        for (const Op& op : ops) {
            SCOPED_TRACE(op.name);
            EXPECT_FALSE(op.call(s));
        }
        EXPECT_EQ(0u, server().requestCount());
        EXPECT_EQ(FSBrowserDataStore::NOT_CONNECTED_TEXT, listError);
        EXPECT_EQ(FSBrowserDataStore::NOT_CONNECTED_TEXT, downloadError);
        EXPECT_EQ(FSBrowserDataStore::NOT_CONNECTED_TEXT, s.getLastError());
        EXPECT_FALSE(Poco::File(local.file("a.txt")).exists());
        EXPECT_FALSE(Poco::File(local.file("webedit")).exists());
        EXPECT_EQ("alpha", server().readFile("/alice/docs/a.txt"));
    };

    {
        SCOPED_TRACE("init never called");
        FSBrowserDataStore never;
        checkRefusesAll(never);
    }
    {
        SCOPED_TRACE("init made no connection after one that did");
        signIn();
        // The trailing slash matters: the table lists "/alice/docs", a different key, so its
        // getFileList misses the cache and has to fail for want of a connection. This entry stays
        // untouched for the check at the end.
        list("/alice/docs/");
        set(Cirvault::LOGINMODE_KEY, "2"); // single sign-on without a cookie: no connection
        // The same store had a working connection a moment ago. A failed init must drop it, or the
        // operations would go out under the old sign-in.
        ASSERT_EQ(-1, store.init(settings));
        checkRefusesAll(store);
        // The cache outlives the connection.
        server().clearJournal();
        EXPECT_EQ(std::vector<std::string>{"a.txt"}, list("/alice/docs/"));
        EXPECT_EQ(0u, server().requestCount());
    }
}

// The browser's Edit of a server file whose name, or a folder's on its
// path, could not be a name on this disk: refused before any download, with
// one error notice naming it escaped; nothing is written.
TEST_F(BrowserStore, QuickEditOfARefusedNameWritesNothingAndSaysWhy) {
    testsrv::TempDir local("browserstore");
    const std::string rlo = "\xE2\x80\xAE";
    // The full server path and the name the notice must quote. In the last two cases the file name
    // is fine and a folder on the path is the cause, so the folder is what gets named.
    const std::pair<std::string, std::string> cases[] = {
        {"/alice/docs/we-nl\nFAKELINE 00:00:00 we.txt", "we-nl\\nFAKELINE 00:00:00 we.txt"},
        {"/alice/docs/we-rlo" + rlo + "txt.exe", "we-rlo\\u202Etxt.exe"},
        {"/alice/bad\nfolder/a.txt", "bad\\nfolder"},
        {"/alice/b" + rlo + "d/a.txt", "b\\u202Ed"},
    };
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        // The file really exists on the server, so the refusal cannot come from a missing file,
        // and the journal is cleared afterwards to count quickEdit's requests alone.
        server().writeFile(c.first, "never written here");
        server().clearJournal();
        testfe::clearPostedEvents();
        EXPECT_FALSE(store.quickEdit(local.file("webedit"), c.first));
        EXPECT_EQ(0u, server().requestCount());
        EXPECT_FALSE(Poco::File(local.file("webedit")).exists());
        const auto events = testfe::postedEvents();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(SHOW_NOTIFICATION, events[0].type);
        EXPECT_EQ(2, events[0].value);
        EXPECT_NE(std::string::npos, events[0].text.find("\"" + c.second + "\"")) << events[0].text;
        // The notice must carry the escaped form alone: finding the quoted name above would not
        // rule out that the raw characters appear elsewhere in the text.
        EXPECT_EQ(std::string::npos, events[0].text.find('\n')) << events[0].text;
        EXPECT_EQ(std::string::npos, events[0].text.find(rlo)) << events[0].text;
    }
}

TEST_F(BrowserStore, CreateFolderSendsNowInUTC) {
    // Far from UTC, so a local time would show.
    ScopedTimeZone zone("ABC+5");
    signIn();
    list("/alice/docs");

    // Bounds around the call. They are compared in whole seconds because the date sent has no
    // fraction: with a start at 08.9 s the date says 08, which a finer comparison would take for a
    // time before the call.
    const Poco::Timestamp before;
    ASSERT_TRUE(store.createFolder("/alice/docs", "new folder")) << store.getLastError();
    const Poco::Timestamp after;

    const auto sent = server().journalFor("/app/explorer/createfolder");
    ASSERT_EQ(1u, sent.size());
    // Taken undecoded, so the pattern can tell a blank sent as %20 from one sent as a plus sign.
    const std::string raw = conntest::rawFormValue(sent[0].body, "date");
    // Such as 2024-05-06%2007%3A08%3A09: the blank and the colons encoded.
    EXPECT_TRUE(std::regex_match(raw, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}%20[0-9]{2}%3A[0-9]{2}%3A[0-9]{2}")))
        << raw;
    std::string plain;
    // Poco appends the decoded text to its second argument, so plain has to be empty here.
    Poco::URI::decode(raw, plain);
    Poco::DateTime when;
    int tzd = 0;
    ASSERT_TRUE(Poco::DateTimeParser::tryParse("%Y-%m-%d %H:%M:%S", plain, when, tzd)) << plain;
    EXPECT_GE(when.timestamp().epochTime(), before.epochTime());
    EXPECT_LE(when.timestamp().epochTime(), after.epochTime());

    EXPECT_EQ(Cirvault::encodeFormValue("/alice/docs"), conntest::rawFormValue(sent[0].body, "path"));
    EXPECT_EQ(Cirvault::encodeFormValue("new folder"), conntest::rawFormValue(sent[0].body, "name"));
    EXPECT_EQ(plain, testsrv::itemsModel(server())->with(
                         [](testsrv::ItemsData& d) { return d.folderDates["/alice/docs/new folder"]; }));

    // The parent's listing is the caller's to refresh.
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, list("/alice/docs"));
    EXPECT_EQ(1u, server().requestCount(LIST));
}

// The operations hand their arguments to the right server call, in order,
// with the fixed values they add.
TEST_F(BrowserStore, OperationsReachTheServer) {
    testsrv::TempDir local("browserstore");
    server().makeFolder("/alice/other");
    testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
        // Two lists of different types. getFavoritesList below must bring back the one of type
        // favorites and leave the recent one out.
        d.favoriteLists = {{{"id", "7"}, {"name", "Work"}, {"type", "favorites"}},
                           {{"id", "8"}, {"name", "Old"}, {"type", "recent"}}};
        d.favorites["7"] = {{{"name", "a.txt"}, {"path", "/alice/docs/a.txt"}}};
    });
    // Answers the holder of the lock on a.txt, or an empty string when nobody holds it, which is
    // what the unlock check looks for.
    auto lockHolder = [this] {
        return testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
            auto it = d.locks.find("/alice/docs/a.txt");
            return it == d.locks.end() ? std::string() : it->second;
        });
    };
    // Body of the latest request to a path, empty when there was none. An empty body would also
    // pass a check that a field is absent, so those checks stand beside one that shows the request
    // arrived.
    auto lastBody = [this](const std::string& path) {
        const auto sent = server().journalFor(path);
        return sent.empty() ? std::string() : sent.back().body;
    };
    auto fields = [](const std::string& body) { return conntest::formFieldNames(body); };
    auto has = [](const std::vector<std::string>& v, const std::string& name) {
        return std::find(v.begin(), v.end(), name) != v.end();
    };

    struct Op {
        const char* name;
        std::function<bool()> call;
        std::function<void()> check;
    };
    // The order of the table matters, since its entries work on one server state: the copy makes
    // /alice/other/a.txt, the rename turns it into b.txt, the move takes that to /alice/docs,
    // where it is then refused a.txt's place and at last deleted. An entry moved or removed breaks
    // those after it.
    const std::vector<Op> ops = {
        {"lockFile", [&] { return store.lockFile("/alice/docs/a.txt"); },
         [&] {
             EXPECT_EQ("alice", lockHolder());
             EXPECT_EQ("1", conntest::rawFormValue(lastBody("/core/lock"), "readlock"));
             EXPECT_FALSE(has(fields(lastBody("/core/lock")), "expiration"));
         }},
        {"unlockFile", [&] { return store.unlockFile("/alice/docs/a.txt"); }, [&] { EXPECT_EQ("", lockHolder()); }},
        {"copyRemoteFile", [&] { return store.copyRemoteFile("/alice/docs", "a.txt", "/alice/other"); },
         [&] { EXPECT_EQ("alpha", server().readFile("/alice/other/a.txt")); }},
        {"renameRemoteFile", [&] { return store.renameRemoteFile("/alice/other", "a.txt", "b.txt"); },
         [&] {
             EXPECT_TRUE(server().exists("/alice/other/b.txt"));
             EXPECT_FALSE(server().exists("/alice/other/a.txt"));
         }},
        {"renameOrMoveRemoteFile",
         [&] { return store.renameOrMoveRemoteFile("/alice/other/b.txt", "/alice/docs/b.txt"); },
         [&] {
             EXPECT_EQ("alpha", server().readFile("/alice/docs/b.txt"));
             // The request leaves the overwrite field out. The next entry shows the effect: moving
             // b.txt onto the existing a.txt fails and b.txt stays where it was.
             EXPECT_FALSE(has(fields(lastBody("/app/explorer/renameormove")), "overwrite"));
         }},
        {"renameOrMoveRemoteFile never overwrites",
         [&] { return !store.renameOrMoveRemoteFile("/alice/docs/b.txt", "/alice/docs/a.txt"); },
         [&] { EXPECT_TRUE(server().exists("/alice/docs/b.txt")); }},
        {"deleteItem", [&] { return store.deleteItem("/alice/docs", "b.txt"); },
         [&] { EXPECT_FALSE(server().exists("/alice/docs/b.txt")); }},
        {"downloadFile",
         [&] {
             std::string error;
             return store.downloadFile("/alice/docs/a.txt", "a.txt", local.file("a.txt"), error, nullptr);
         },
         [&] { EXPECT_EQ("alpha", readLocal(local.file("a.txt"))); }},
        {"getFavoritesList",
         [&] {
             RecordList lists;
             return store.getFavoritesList(lists) && lists.size() == 1 && lists[0]->get("id") == "7";
         },
         [] {}},
        {"getFavoritesInList",
         [&] {
             RecordList items;
             return store.getFavoritesInList("7", items) && names(items) == std::vector<std::string>{"a.txt"};
         },
         [] {}},
    };

    signIn();
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        EXPECT_TRUE(op.call()) << store.getLastError();
        op.check();
    }
}

TEST(BrowserStoreJobs, ATickStartsOnlyTheOldestPendingJob) {
    // Declared before the pool, which keeps its address, so it is destroyed after the pool. A job
    // counts as started at once and ends when the test opens the gate of its name.
    GateOwner owner;
    // Three slots for three jobs: the pool could take them together, so a single start after the
    // first tick shows that the store hands over one job per tick.
    FSSimulWorker pool(&owner, 3, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));
    FSBrowserDataStore store;
    for (const char* name : {"a", "b", "c"})
        store.addJob(job(name));

    store.tickTimer(&pool);
    EXPECT_EQ(1, owner.started());
    EXPECT_EQ(1, pool.runningJobs());
    owner.open("a");
    owner.awaitFinished("a");
    EXPECT_EQ(std::vector<std::string>{"a"}, owner.finished());

    store.tickTimer(&pool);
    store.tickTimer(&pool);
    store.tickTimer(&pool); // nothing left
    EXPECT_EQ(3, owner.started());
    owner.open("b");
    owner.open("c");
    EXPECT_TRUE(pool.waitForAllJobs());
    // b and c run side by side and may end in either order, so the names are sorted before they
    // are compared.
    auto finished = owner.finished();
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), finished);
}

TEST(BrowserStoreJobs, AnUnavailablePoolLeavesEveryJobPending) {
    GateOwner owner;
    FSSimulWorker pool(&owner, 1, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));
    // Takes the single slot and holds it until its gate opens, so the ticks below meet a pool
    // without room. The one start counted after them is this job's.
    ActiveThreadContext busy = job("busy");
    ASSERT_TRUE(pool.addJob(busy));
    ASSERT_FALSE(pool.available());

    FSBrowserDataStore store;
    for (const char* name : {"a", "b", "c"})
        store.addJob(job(name));
    for (int i = 0; i < 3; ++i)
        store.tickTimer(&pool);
    EXPECT_EQ(1, owner.started());

    // Once the slot is free again the three start in order, one per tick.
    owner.open("busy");
    ASSERT_TRUE(pool.waitForAllJobs());
    // Opening the gate and waiting before the next tick frees the slot again and makes the order
    // of finishing equal to the order of starting, which the last check relies on.
    for (const char* name : {"a", "b", "c"}) {
        store.tickTimer(&pool);
        owner.open(name);
        ASSERT_TRUE(pool.waitForAllJobs());
    }
    EXPECT_EQ((std::vector<std::string>{"busy", "a", "b", "c"}), owner.finished());
}

TEST(BrowserStoreJobs, ARefusedJobIsDroppedWithAnErrorLine) {
    GateOwner owner;
    FSBrowserDataStore store;
    store.addJob(job("a"));
    store.addJob(job("b"));

    {
        // This pool has free slots, unlike the full one in the test before; here the start itself
        // is refused. A full pool leaves a job pending, a refused start costs the job its place in
        // the queue.
        FSSimulWorker refusing(&owner, 2, RecordList{});
        ASSERT_EQ(1, refusing.init(offlineConnector()));
        owner.refuseStart = true;
        testsrv::LogCapture log("BROWSER");
        store.tickTimer(&refusing);
        EXPECT_EQ(1u, log.count("BROWSER: Failed to start pending job", Poco::Message::PRIO_ERROR)) << log.text();
        EXPECT_EQ(0, owner.started());
    }

    // The refusing pool and its log capture ended with the block above. The owner accepts jobs
    // again, so whatever the store still holds can start in the new pool.
    owner.refuseStart = false;
    FSSimulWorker pool(&owner, 2, RecordList{});
    ASSERT_EQ(1, pool.init(offlineConnector()));
    store.tickTimer(&pool);
    store.tickTimer(&pool); // nothing left: "a" is not retried
    // One start for two ticks: b was the only job left. Had a been put back in the queue, the
    // count would be 2.
    EXPECT_EQ(1, owner.started());
    // Both gates open, so a retried "a" would finish too.
    owner.open("a");
    owner.open("b");
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(std::vector<std::string>{"b"}, owner.finished());
}

} // namespace
