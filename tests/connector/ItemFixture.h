// Fixture of the item-operation tests (access lists, search, metadata,
// versions, mail): connectors signed in to the test server or not, canned
// replies and what the server received.
#pragma once

#include "ConnectorHelpers.h"

#include "ItemModel.h"
#include "LogCapture.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace conntest {

// A reply's expected error that is the operation's failure text followed by
// the display text of the exception it caught.
inline const std::string CAUGHT = "<exception>";

// An operation whose reply is judged: the route it calls, the call (handed
// the error out-argument) and the start of its failure text when it catches
// an exception.
struct JudgedOperation {
    std::string path;
    std::function<bool(std::string&)> call;
    std::string exceptionStart;
};

// A canned reply and what the operation must make of it: its result, the
// error out-argument (CAUGHT: see there) and the connector's last error.
struct JudgedReply {
    std::string what;
    std::string body;
    bool result;
    std::string error;
    std::string lastError = "last";
};

class ItemFixture : public testsrv::ServerFixture {
protected:
    Cirvault::CVConnector signedIn(const std::string& user = USER) {
        return Cirvault::CVConnector(
            settingsFor(server().baseUrl()), false, "Tessary",
            cookies({{testsrv::TestServer::SESSION_COOKIE, server().createSession(user)},
                     {testsrv::TestServer::USER_COOKIE, user}}));
    }
    Cirvault::CVConnector signedOut() {
        return Cirvault::CVConnector(settingsFor(server().baseUrl()), false, "Tessary");
    }

    // Replaces the route of path with one answering body.
    void replyWith(const std::string& path, const std::string& body, int status = 200) {
        server().route(path, [=](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
            r.status = status;
            r.body = body;
        });
    }

    testsrv::JournalEntry last(const std::string& path) {
        const auto entries = server().journalFor(path);
        if (entries.empty()) {
            ADD_FAILURE() << "no request to " << path;
            return testsrv::JournalEntry();
        }
        return entries.back();
    }

    template <typename F>
    auto items(F&& f) {
        return testsrv::itemModel(server())->with(std::forward<F>(f));
    }

    // A list the operations must leave alone on failure.
    static RecordList sentinel() { return RecordList{Cirvault::makeRecord({{"name", "kept"}})}; }

    // The display text of the exception an operation caught, from its log line.
    static std::string caughtText(const testsrv::LogCapture& log) {
        for (const auto& line : log.lines()) {
            const std::size_t at = line.text.find("Caught Exception ");
            if (at != std::string::npos)
                return line.text.substr(at + 17);
        }
        return "<none>";
    }

    // Answers every operation with every reply and checks what it made of
    // it. Before each call the connector's last error is "last" and the
    // error out-argument "earlier"; `more` adds checks on what was logged.
    void judgeReplies(Cirvault::CVConnector& connector, const std::vector<JudgedOperation>& operations,
                      const std::vector<JudgedReply>& replies,
                      const std::function<void(const testsrv::LogCapture&)>& more = nullptr) {
        for (const auto& op : operations) {
            for (const auto& reply : replies) {
                SCOPED_TRACE(op.path + ": " + reply.what);
                replyWith(op.path, reply.body);
                connector.setLastError("last");
                std::string error = "earlier";
                testsrv::LogCapture log;
                EXPECT_EQ(reply.result, op.call(error));
                if (reply.error == CAUGHT)
                    EXPECT_EQ(op.exceptionStart + caughtText(log), error);
                else
                    EXPECT_EQ(reply.error, error);
                EXPECT_EQ(reply.lastError, connector.getLastError());
                if (more)
                    more(log);
            }
        }
    }
};

inline std::vector<std::string> field(const RecordList& records, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r->get(name));
    return out;
}

inline const std::vector<std::string> KEPT = {"kept"};

// Reply bodies every write operation is judged on.
inline std::string twoCommands() {
    return testsrv::recordsXml("commands", "command", {{{"result", "1"}}, {{"result", "1"}}});
}
inline std::string noCommand() {
    return testsrv::recordsXml("commands", "other", {{{"result", "1"}}});
}
inline const char* const NOT_XML = "<html><body>Service unavailable";

} // namespace conntest
