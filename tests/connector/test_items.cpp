// Item operations (delete, rename or move, copy, new folder, path test,
// rename in place) against the local test server: the exact bodies and
// request versions, how replies are judged and what each does to the store.
#include "ConnectorHelpers.h"

#include "LogCapture.h"
#include "RoutesItems.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <functional>

using Cirvault::CVConnector;
using conntest::cookies;
using conntest::settingsFor;
using testsrv::Fault;
using testsrv::TestServer;

namespace {

// Gives the tests a connector with or without a session, and a way to replace a route's reply. The
// tests then compare three things: what was sent, what the call returned and what the store holds.
class Items : public testsrv::ServerFixture {
protected:
    // Makes a new session on the server at each call and sends the user's name in a second cookie
    // beside it.
    CVConnector signedIn() {
        return CVConnector(settingsFor(server().baseUrl()), false, "Tessary",
                           cookies({{TestServer::SESSION_COOKIE, server().createSession(USER)},
                                    {TestServer::USER_COOKIE, USER}}));
    }
    CVConnector signedOut() { return CVConnector(settingsFor(server().baseUrl()), false, "Tessary"); }

    // The handler captures by value because it runs after this function has returned. The fixed
    // reply takes the place of the real route, so the store is not touched and the named items
    // need not exist.
    void replyWith(const std::string& path, const std::string& body) {
        server().route(path, [=](TestServer&, const testsrv::Request&, testsrv::Response& r) { r.body = body; });
    }
};

const std::string DELETE = "/app/explorer/deletefile";
const std::string MOVE = "/app/explorer/renameormove";
const std::string COPY = "/app/explorer/copyfile";
const std::string MKDIR = "/app/explorer/createfolder";
const std::string EXISTS = "/app/explorer/fileexists";
// Used by both the rename in place and the asynchronous rename request, which adds an async field
// to the body.
const std::string RENAME = "/app/explorer/renamefile";

// Each case prepares the store, makes one call and then checks the result, the last error, the one
// request sent and the store afterwards.
TEST_F(Items, OperationsSendExactBodiesAndChangeTheStore) {
    struct Case {
        const char* what;
        std::function<void(TestServer&)> setup;
        // Returns int so that one table holds both kinds of call: the bool operations become 0 or
        // 1, and the rename request gives its number.
        std::function<int(CVConnector&)> call;
        std::string path;
        std::string body;
        std::string version;
        int result;
        // The text the server sent with a refusal, or empty after a success.
        std::string lastError;
        std::function<void(TestServer&)> check;
    };
    const std::string v11 = "HTTP/1.1", v10 = "HTTP/1.0";
    // The cases run in this order on one store and nothing is cleaned up between them, so each
    // setup writes what its case relies on. A new case should use its own names or write them
    // again.
    const std::vector<Case> cases = {
        {"delete a file whose name needs encoding",
         [](TestServer& s) { s.writeFile("/alice/docs/a b?&.txt", "x"); },
         [](CVConnector& c) { return c.deleteRemoteFile("/alice/docs", "a b?&.txt"); }, DELETE,
         "path=%2Falice%2Fdocs&name=a%20b%3F%26.txt", v11, 1, "",
         [](TestServer& s) { EXPECT_FALSE(s.exists("/alice/docs/a b?&.txt")); }},
        {"delete a folder with its content",
         [](TestServer& s) { s.writeFile("/alice/old/inner/f.txt", "x"); },
         [](CVConnector& c) { return c.deleteRemoteFile("/alice", "old"); }, DELETE, "path=%2Falice&name=old", v11,
         1, "", [](TestServer& s) { EXPECT_FALSE(s.exists("/alice/old")); }},
        {"delete of a missing item is refused", [](TestServer&) {},
         [](CVConnector& c) { return c.deleteRemoteFile("/alice", "gone.txt"); }, DELETE,
         "path=%2Falice&name=gone.txt", v11, 0, "File not found: gone.txt", [](TestServer&) {}},
        {"move without overwrite sends no overwrite field",
         [](TestServer& s) {
             // The target folder has to exist first, as the move is not expected to create it.
             s.writeFile("/alice/a.txt", "A");
             s.makeFolder("/alice/to");
         },
         [](CVConnector& c) { return c.renameOrMoveRemoteFile("/alice/a.txt", "/alice/to/a:1.txt", false); }, MOVE,
         "fromname=%2Falice%2Fa.txt&toname=%2Falice%2Fto%2Fa%3A1.txt", v11, 1, "",
         [](TestServer& s) {
             // The colon travels as %3A and must be a plain colon again in the stored name.
             EXPECT_FALSE(s.exists("/alice/a.txt"));
             EXPECT_EQ("A", s.readFile("/alice/to/a:1.txt"));
         }},
        {"move onto an existing item without overwrite is refused",
         [](TestServer& s) {
             // Different contents show afterwards which of the two files is where.
             s.writeFile("/alice/a.txt", "A");
             s.writeFile("/alice/b.txt", "B");
         },
         [](CVConnector& c) { return c.renameOrMoveRemoteFile("/alice/a.txt", "/alice/b.txt", false); }, MOVE,
         "fromname=%2Falice%2Fa.txt&toname=%2Falice%2Fb.txt", v11, 0,
         "A file or folder with the same name already exists: /alice/a.txt",
         [](TestServer& s) {
             // A refused move must leave both sides as they were, neither removing the source nor
             // overwriting the target.
             EXPECT_EQ("A", s.readFile("/alice/a.txt"));
             EXPECT_EQ("B", s.readFile("/alice/b.txt"));
         }},
        {"move with overwrite replaces the target",
         [](TestServer& s) {
             s.writeFile("/alice/a.txt", "A");
             s.writeFile("/alice/b.txt", "B");
         },
         [](CVConnector& c) { return c.renameOrMoveRemoteFile("/alice/a.txt", "/alice/b.txt", true); }, MOVE,
         "fromname=%2Falice%2Fa.txt&toname=%2Falice%2Fb.txt&overwrite=1", v11, 1, "",
         [](TestServer& s) {
             // The target now has the source's content "A", and the old name is gone.
             EXPECT_FALSE(s.exists("/alice/a.txt"));
             EXPECT_EQ("A", s.readFile("/alice/b.txt"));
         }},
        {"copy a folder into another",
         [](TestServer& s) {
             s.writeFile("/alice/src/x.txt", "X");
             s.makeFolder("/alice/dest dir");
         },
         [](CVConnector& c) { return c.copyRemoteFile("/alice", "src", "/alice/dest dir"); }, COPY,
         "path=%2Falice&name=src&copyto=%2Falice%2Fdest%20dir", v11, 1, "",
         [](TestServer& s) {
             // The source stays, and the folder arrives under its own name inside the target, so
             // x.txt is found at "/alice/dest dir/src/x.txt".
             EXPECT_EQ("X", s.readFile("/alice/src/x.txt"));
             EXPECT_EQ("X", s.readFile("/alice/dest dir/src/x.txt"));
         }},
        {"copy into a missing folder is refused", [](TestServer& s) { s.writeFile("/alice/f.txt", "F"); },
         [](CVConnector& c) { return c.copyRemoteFile("/alice", "f.txt", "/alice/none"); }, COPY,
         "path=%2Falice&name=f.txt&copyto=%2Falice%2Fnone", v11, 0, "Target folder not found: /alice/none",
         [](TestServer& s) { EXPECT_FALSE(s.exists("/alice/none")); }},
        {"create a folder with a plain date", [](TestServer&) {},
         [](CVConnector& c) { return c.createRemoteFolder("new:dir", "/alice", "2024-01-02 03:04:05"); }, MKDIR,
         "path=%2Falice&name=new%3Adir&date=2024-01-02%2003%3A04%3A05", v11, 1, "",
         [](TestServer& s) {
             EXPECT_TRUE(s.exists("/alice/new:dir"));
             // The date is read from the server's item data, not from the file system. The lambda
             // returns a copy of the string, so nothing refers to the data once with() has ended.
             EXPECT_EQ("2024-01-02 03:04:05", testsrv::itemsModel(s)->with([](testsrv::ItemsData& d) {
                 return d.folderDates["/alice/new:dir"];
             }));
         }},
        {"a date already encoded is not encoded twice", [](TestServer&) {},
         [](CVConnector& c) {
             // The encoded date holds %20 and %3A. Encoding it again would turn the percent signs
             // into %25, giving %2520, and the server would not recognise the date.
             return c.createRemoteFolder("d", "/alice",
                                         Cirvault::encodeFormValue("2023-12-31 23:59:58"));
         },
         MKDIR, "path=%2Falice&name=d&date=2023-12-31%2023%3A59%3A58", v11, 1, "",
         [](TestServer& s) { EXPECT_TRUE(s.exists("/alice/d")); }},
        {"a date cannot add form fields", [](TestServer&) {},
         [](CVConnector& c) { return c.createRemoteFolder("e", "/alice", "2024-01-02 03:04:05&name=evil"); }, MKDIR,
         "path=%2Falice&name=e&date=2024-01-02%2003%3A04%3A05%26name%3Devil", v11, 0,
         "Invalid date: 2024-01-02 03:04:05&name=evil",
         [](TestServer& s) {
             // The "&name=evil" part is sent as %26name%3Devil, so it stays inside the date value.
             // The server then refuses the whole value as a date, and neither the asked name nor
             // the added one becomes a folder.
             EXPECT_FALSE(s.exists("/alice/e"));
             EXPECT_FALSE(s.exists("/alice/evil"));
         }},
        {"creating an existing folder is refused", [](TestServer& s) { s.makeFolder("/alice/dup"); },
         [](CVConnector& c) { return c.createRemoteFolder("dup", "/alice", "2024-01-02 03:04:05"); }, MKDIR,
         "path=%2Falice&name=dup&date=2024-01-02%2003%3A04%3A05", v11, 0, "ZELK-01449 Folder already exists: dup",
         [](TestServer&) {}},
        {"an existing path", [](TestServer& s) { s.writeFile("/alice/x&y.txt", ""); },
         [](CVConnector& c) { return c.remoteFileExists("/alice/x&y.txt"); }, EXISTS, "file=%2Falice%2Fx%26y.txt",
         v11, 1, "", [](TestServer&) {}},
        {"a missing path leaves the server's message", [](TestServer&) {},
         [](CVConnector& c) { return c.remoteFileExists("/alice/nothing"); }, EXISTS, "file=%2Falice%2Fnothing", v11,
         0, "File not found: /alice/nothing", [](TestServer&) {}},
        {"rename in place is HTTP/1.0", [](TestServer& s) { s.writeFile("/alice/r/old.txt", "R"); },
         [](CVConnector& c) { return c.renameRemoteFile("/alice/r", "old.txt", "new name.txt"); }, RENAME,
         "path=%2Falice%2Fr&name=old.txt&newname=new%20name.txt", v10, 1, "",
         [](TestServer& s) {
             // The space in the new name is sent as %20 and must be a space again in the store.
             EXPECT_FALSE(s.exists("/alice/r/old.txt"));
             EXPECT_EQ("R", s.readFile("/alice/r/new name.txt"));
         }},
        {"rename onto an existing name is refused",
         [](TestServer& s) {
             // Both names are taken, with different contents, so the check can tell that "a" was
             // not replaced by "b".
             s.writeFile("/alice/r/a", "1");
             s.writeFile("/alice/r/b", "2");
         },
         [](CVConnector& c) { return c.renameRemoteFile("/alice/r", "a", "b"); }, RENAME,
         "path=%2Falice%2Fr&name=a&newname=b", v10, 0, "A file or folder with the same name already exists: a",
         [](TestServer& s) { EXPECT_EQ("1", s.readFile("/alice/r/a")); }},
        {"a rename request without the job runs at once", [](TestServer& s) { s.writeFile("/alice/q.txt", "Q"); },
         [](CVConnector& c) { return c.sendRenameFileRequestAsync("/alice", "q.txt", "w.txt", false); }, RENAME,
         "path=%2Falice&name=q.txt&newname=w.txt&async=0", v10, 1, "",
         [](TestServer& s) { EXPECT_EQ("Q", s.readFile("/alice/w.txt")); }},
    };

    // One connector runs all the cases, so a result or error text carried over from an earlier
    // call would show up.
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup(server());
        // Comes after setup and before the call, so the journal holds just what this call sends.
        server().clearJournal();
        // A stale text is planted so that each call must replace it, with the server's message on
        // a refusal or with nothing on a success.
        connector.setLastError("earlier");
        EXPECT_EQ(c.result, c.call(connector));
        EXPECT_EQ(c.lastError, connector.getLastError());
        // Counts requests to any path, while the next check counts those to the expected path.
        // Together they rule out an extra request elsewhere.
        ASSERT_EQ(1u, server().requestCount());
        const auto sent = server().journalFor(c.path);
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("POST", sent[0].method);
        EXPECT_EQ(c.body, sent[0].body);
        // HTTP/1.0 for the rename calls and HTTP/1.1 for the others, so a change of the version
        // for one operation does not go unnoticed.
        EXPECT_EQ(c.version, sent[0].version);
        EXPECT_EQ("application/x-www-form-urlencoded", sent[0].header("Content-Type"));
        EXPECT_EQ("Tessary", sent[0].header("User-Agent"));
        c.check(server());
    }
}

// Every item operation, called with fixed arguments; the numeric rename
// requests count 1 as true.
std::vector<std::pair<std::string, std::function<bool(CVConnector&)>>> everyOperation() {
    // The arguments are fixed and the named items need not exist, as the callers replace the
    // reply, drop the connection or have no session. The rename request is compared with 1 because
    // it returns a number, and -1 or 2 would otherwise convert to true.
    return {
        {DELETE, [](CVConnector& c) { return c.deleteRemoteFile("/alice", "a"); }},
        {MOVE, [](CVConnector& c) { return c.renameOrMoveRemoteFile("/alice/a", "/alice/b", false); }},
        {COPY, [](CVConnector& c) { return c.copyRemoteFile("/alice", "a", "/alice/b"); }},
        {MKDIR, [](CVConnector& c) { return c.createRemoteFolder("a", "/alice", "2024-01-02 03:04:05"); }},
        {EXISTS, [](CVConnector& c) { return c.remoteFileExists("/alice/a"); }},
        {RENAME, [](CVConnector& c) { return c.renameRemoteFile("/alice", "a", "b"); }},
        {RENAME, [](CVConnector& c) { return c.sendRenameFileRequestAsync("/alice", "a", "b", true) == 1; }},
    };
}

// Runs each reply shape against each operation, 5 shapes by 7 calls, so all operations must judge
// a reply by the same rule.
TEST_F(Items, OnlyOneCommandRecordWithResultOneSucceeds) {
    // Success needs exactly one command record, and its result must be 1; two records that both
    // say 1 still fail. The message reaches the last error only from a single refusing record, so
    // "fine" is dropped on success, and unusable replies leave the text empty.
    const struct {
        const char* what;
        std::string body;
        bool result;
        std::string lastError;
    } shapes[] = {
        {"result 1", testsrv::commandXml("x", "1", "fine"), true, ""},
        {"two records both saying 1",
         testsrv::recordsXml("commands", "command", {{{"result", "1"}}, {{"result", "1"}}}), false, ""},
        {"no record", testsrv::recordsXml("commands", "other", {{{"result", "1"}}}), false, ""},
        {"not XML", "<commands><command>", false, ""},
        {"result 0", testsrv::commandXml("x", "0", "No permission"), false, "No permission"},
    };
    CVConnector connector = signedIn();
    for (const auto& shape : shapes) {
        for (const auto& op : everyOperation()) {
            SCOPED_TRACE(std::string(shape.what) + " on " + op.first);
            // Replaces the route again for each pair, as both rename calls share one path.
            replyWith(op.first, shape.body);
            connector.setLastError("earlier");
            EXPECT_EQ(shape.result, op.second(connector));
            EXPECT_EQ(shape.lastError, connector.getLastError());
        }
    }
}

TEST_F(Items, NotSignedInSendsNothingAndEmptiesTheLastError) {
    CVConnector connector = signedOut();
    for (const auto& op : everyOperation()) {
        SCOPED_TRACE(op.first);
        connector.setLastError("earlier");
        EXPECT_FALSE(op.second(connector));
        EXPECT_EQ("", connector.getLastError());
    }
    connector.setLastError("earlier");
    // Called separately because it is not in the list of everyOperation. Without a session it must
    // give 0 and empty the last error like the others.
    EXPECT_EQ(0, connector.renameRemoteFileAsync("/alice", "a", "b", true));
    EXPECT_EQ("", connector.getLastError());
    // Checked once at the end, so it covers all the calls above.
    EXPECT_EQ(0u, server().requestCount());
}

// A dropped connection brings no message from the server, so the call fails with an empty last
// error. The earlier text must not remain, or a caller would take it for the reason.
TEST_F(Items, ServerFailuresLeaveTheLastErrorEmpty) {
    CVConnector connector = signedIn();
    for (const auto& op : everyOperation()) {
        SCOPED_TRACE(op.first);
        server().setFault(op.first, Fault::dropped());
        connector.setLastError("earlier");
        EXPECT_FALSE(op.second(connector));
        EXPECT_EQ("", connector.getLastError());
        // Removes the fault so that each operation is tested with only its own path failing.
        server().clearFaults();
    }
}

// Each call is refused by the server for a real reason, a missing item or an existing folder, and
// must log that at the level fixed for its operation. Creating a folder has two levels:
// information when it already exists, error for a missing parent.
TEST_F(Items, RefusalsAreLoggedAtEachOperationsLevel) {
    CVConnector connector = signedIn();
    const struct {
        const char* what;
        std::function<bool(CVConnector&)> call;
        Poco::Message::Priority level;
    } cases[] = {
        {"delete", [](CVConnector& c) { return c.deleteRemoteFile("/alice", "none"); }, Poco::Message::PRIO_ERROR},
        {"move", [](CVConnector& c) { return c.renameOrMoveRemoteFile("/alice/none", "/alice/b", false); },
         Poco::Message::PRIO_ERROR},
        {"copy", [](CVConnector& c) { return c.copyRemoteFile("/alice", "none", "/alice"); },
         Poco::Message::PRIO_TRACE},
        {"existing folder", [](CVConnector& c) { return c.createRemoteFolder("here", "/alice", "2024-01-02 03:04:05"); },
         Poco::Message::PRIO_INFORMATION},
        {"folder in a missing parent",
         [](CVConnector& c) { return c.createRemoteFolder("x", "/alice/none", "2024-01-02 03:04:05"); },
         Poco::Message::PRIO_ERROR},
        {"rename", [](CVConnector& c) { return c.renameRemoteFile("/alice", "none", "b"); }, Poco::Message::PRIO_TRACE},
    };
    // Needed by the "existing folder" case; the other cases rely on items that do not exist.
    server().makeFolder("/alice/here");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the counts below do not include lines of earlier cases.
        testsrv::LogCapture log;
        EXPECT_FALSE(c.call(connector));
        // The first count looks only at the expected level and the second at all levels. Both
        // being 1 means the line was logged once and at no other level.
        EXPECT_EQ(1u, log.count(" : Failed. result=0", c.level)) << log.text();
        EXPECT_EQ(1u, log.count(" : Failed. result=0")) << log.text();
    }
}

// The client sends the name as given, with only its slashes encoded, and it is the server that
// refuses a name leading out of the folder. The file of the other user must still be there.
TEST_F(Items, ANameCannotLeaveItsFolder) {
    server().writeFile("/bob/keep.txt", "K");
    CVConnector connector = signedIn();
    EXPECT_FALSE(connector.deleteRemoteFile("/alice", "../bob/keep.txt"));
    EXPECT_EQ("File not found: ../bob/keep.txt", connector.getLastError());
    EXPECT_TRUE(server().exists("/bob/keep.txt"));
    EXPECT_EQ("path=%2Falice&name=..%2Fbob%2Fkeep.txt", server().journalFor(DELETE).back().body);
}

// The result text is read as a number, and callers get that number, not just true or false.
TEST_F(Items, AsyncRenameResultNumbers) {
    const struct {
        std::string result;
        int number;
        std::string lastError;
        bool logged;
    } cases[] = {
        {"1", 1, "", true},  {"-1", -1, "", false}, {"2", 2, "", false}, {" -3x", -3, "", false},
        {"abc", 0, "busy", true}, {"0", 0, "busy", true}, {"", 0, "busy", true},
        {"99999999999", 2147483647, "", false},
    };
    CVConnector connector = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE("result '" + c.result + "'");
        replyWith(RENAME, testsrv::commandXml("renamefile", c.result, "busy"));
        testsrv::LogCapture log;
        connector.setLastError("earlier");
        EXPECT_EQ(c.number, connector.sendRenameFileRequestAsync("/alice", "a", "b", true));
        EXPECT_EQ(c.lastError, connector.getLastError());
        // Besides the request line, one trace line for a success or a refusal.
        const std::size_t own = log.count("sendRenameFileRequestAsync : ") - log.count(RENAME);
        // The request line holds both the method's name and the path, so subtracting the lines
        // with the path leaves the outcome lines. For result 1 that is 2 - 1 = 1, for -1 it is 1 -
        // 1 = 0.
        EXPECT_EQ(c.logged ? 1u : 0u, own) << log.text();
        // Here the first count takes only trace lines while the second still takes all levels, so
        // the two sides agree only if the request line and the outcome line are both logged as
        // trace.
        EXPECT_EQ(own, log.count("sendRenameFileRequestAsync : ", Poco::Message::PRIO_TRACE) - log.count(RENAME));
    }
}

} // namespace
