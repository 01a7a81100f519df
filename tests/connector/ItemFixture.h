// Fixture of the item-operation tests (access lists, search, metadata,
// versions, mail): connectors signed in to the test server or not, canned
// replies and what the server received.
#pragma once

#include "ConnectorHelpers.h"

#include "ItemModel.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conntest {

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
