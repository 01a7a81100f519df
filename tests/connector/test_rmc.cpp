// The remote-management command poll and its acknowledgement against the test
// server's command queue: the status pair sent, the commands handed back, the
// ids acknowledged, and what is (not) sent when there is nothing to do.
#include "ConnectorHelpers.h"

#include "RoutesRmc.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>

using Cirvault::CVConnector;
using conntest::cookies;
using conntest::settingsFor;
using testsrv::Fault;
using testsrv::TestServer;

namespace {

// These paths serve as keys too: the tests look up the journal, count requests and set faults with
// the same constants, so they must match the target the connector sends.
const std::string POLL = "/core/getrmccommands";
const std::string ACK = "/core/ackrmccommands";
const std::string CLIENT = "client-7";

class Rmc : public testsrv::ServerFixture {
protected:
    // The session is created on the server itself and handed over as cookies, so the connector
    // starts out signed in. An argument replaces the default map instead of adding to it, so
    // signedIn({}) gives a connector without a client id.
    CVConnector signedIn(RecordMap::Map extra = {{Cirvault::RMC_CLIENT_ID, CLIENT}}) {
        return CVConnector(settingsFor(server().baseUrl(), std::move(extra)), false, "Tessary",
                           cookies({{TestServer::SESSION_COOKIE, server().createSession(USER)},
                                    {TestServer::USER_COOKIE, USER}}));
    }
    CVConnector signedOut() {
        return CVConnector(settingsFor(server().baseUrl(), {{Cirvault::RMC_CLIENT_ID, CLIENT}}), false, "Tessary");
    }
    std::shared_ptr<testsrv::RmcModel> model() { return testsrv::rmcModel(server()); }
    // On a fresh server the ids come out as "1", "2", "3" in the order of queueing; the tests
    // below name commands by these ids.
    std::string queue(const std::string& command, const std::string& payload, const std::string& client = CLIENT) {
        return model()->with([&](testsrv::RmcData& d) { return d.queue(client, command, payload); });
    }
    std::size_t queued(const std::string& client = CLIENT) {
        return model()->with([&](testsrv::RmcData& d) { return d.queues[client].size(); });
    }
    std::string lastBody(const std::string& path) {
        const auto entries = server().journalFor(path);
        return entries.empty() ? std::string("<none>") : entries.back().body;
    }
    // Put into a list before a call, this record tells a list the call emptied from one it left
    // alone.
    static RecordList sentinel() { return RecordList{Cirvault::makeRecord({{"rid", "kept"}})}; }
};

std::vector<std::string> rids(const RecordList& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r->get("rid"));
    return out;
}

TEST_F(Rmc, PollSendsTheStatusPairAndAcknowledgesWhatArrived) {
    queue("10000", "Hello from the administrator");
    queue("10012", "");
    queue("10013", "<cfg/>");
    // A command for another client must neither come back from this poll nor vanish with its
    // acknowledgement.
    queue("10002", "", "other-client");
    CVConnector connector = signedIn();

    RecordList commands;
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands));

    // Nothing stored: the first poll reports "0" / "No Issues Found".
    EXPECT_EQ("remote_client_id=client-7&remote_client_status=0&remote_client_status_message=No%20Issues%20Found",
              lastBody(POLL));
    // An assertion that stops the test, because the lines below index into the list.
    ASSERT_EQ((std::vector<std::string>{"1", "2", "3"}), rids(commands));
    EXPECT_EQ("10000", commands[0]->get("remote_command_id"));
    EXPECT_EQ("Hello from the administrator", commands[0]->get("payload"));
    EXPECT_EQ("<cfg/>", commands[2]->get("payload"));

    // Acknowledged by their ids joined with "#", nothing after the last.
    EXPECT_EQ("command_rids=1#2#3&remote_client_id=client-7", lastBody(ACK));
    EXPECT_EQ(0u, queued());
    EXPECT_EQ(1u, queued("other-client"));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}),
              model()->with([](testsrv::RmcData& d) { return d.acknowledged; }));

    // The defaulted status stays stored; a status set later replaces it.
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands));
    // The three records of the first poll are gone, so the list is replaced and not appended to.
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ("remote_client_id=client-7&remote_client_status=0&remote_client_status_message=No%20Issues%20Found",
              lastBody(POLL));
    connector.setRmcClientAckPayload("2", "Disk full & 90%");
    ASSERT_TRUE(connector.getRmcCommands(commands));
    EXPECT_EQ("remote_client_id=client-7&remote_client_status=2&remote_client_status_message=Disk%20full%20%26%2090%25",
              lastBody(POLL));
    const auto polls = model()->with([](testsrv::RmcData& d) { return d.polls; });
    // Two polls came from getAndAckRmcCommands and one from getRmcCommands; just the first of them
    // returned commands, hence the single acknowledgement.
    ASSERT_EQ(3u, polls.size());
    EXPECT_EQ("Disk full & 90%", polls[2].message);
    EXPECT_EQ(1u, server().requestCount(ACK));
}

TEST_F(Rmc, NoCommandsMeansNoAcknowledgement) {
    CVConnector connector = signedIn();
    RecordList commands = sentinel();
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(1u, server().requestCount(POLL));
    EXPECT_EQ(0u, server().requestCount(ACK));
}

TEST_F(Rmc, AServerErrorReplyToThePollIsAnEmptyList) {
    queue("10000", "x");
    CVConnector connector = signedIn();
    // The connector still holds its cookies, so it sends the poll and gets an error reply. That
    // counts as success with no commands, and the queued command stays for a later poll.
    server().dropSessions(); // the server no longer knows the session
    RecordList commands = sentinel();
    ASSERT_TRUE(connector.getAndAckRmcCommands(commands));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(0u, server().requestCount(ACK));
    EXPECT_EQ(1u, queued());
}

TEST_F(Rmc, RefusedAcknowledgementKeepsTheServersMessage) {
    queue("10000", "x");
    CVConnector connector = signedIn();
    connector.setLastError("earlier");
    // Id "1" is queued and "99" is not. The refusal covers the whole request: the queue still
    // holds its command afterwards.
    RecordList unknown{Cirvault::makeRecord({{"rid", "1"}}), Cirvault::makeRecord({{"rid", "99"}})};
    EXPECT_FALSE(connector.ackRmcCommands(unknown));
    EXPECT_EQ("Unknown command id: 99", connector.getLastError());
    EXPECT_EQ(1u, queued());
}

TEST_F(Rmc, IdsAndClientIdAreEncodedOneByOne) {
    CVConnector connector = signedIn({{Cirvault::RMC_CLIENT_ID, "c&d=1"}});
    // The separator "#" goes out raw while a "#" inside an id becomes %23, so the two can be told
    // apart. The record without a rid adds an empty item, which gives the "##" in the middle.
    RecordList commands{Cirvault::makeRecord({{"rid", "a&b"}}), Cirvault::makeRecord({{"other", "no rid"}}),
                        Cirvault::makeRecord({{"rid", "c#d"}})};
    // Nothing is queued, so the server refuses these ids; the body it received can be checked all
    // the same.
    EXPECT_FALSE(connector.ackRmcCommands(commands));
    EXPECT_EQ("command_rids=a%26b##c%23d&remote_client_id=c%26d%3D1", lastBody(ACK));
    const auto sent = server().journalFor(ACK).back();
    EXPECT_EQ("HTTP/1.1", sent.version);
    EXPECT_EQ("application/x-www-form-urlencoded", sent.header("Content-Type"));

    RecordList polled;
    ASSERT_TRUE(connector.getRmcCommands(polled));
    EXPECT_EQ("c&d=1", model()->with([](testsrv::RmcData& d) { return d.polls.back().clientId; }));
}

TEST_F(Rmc, AnAbsentClientIdIsSentEmpty) {
    CVConnector connector = signedIn({});
    RecordList commands;
    ASSERT_TRUE(connector.getRmcCommands(commands));
    EXPECT_EQ("remote_client_id=&remote_client_status=0&remote_client_status_message=No%20Issues%20Found",
              lastBody(POLL));
}

TEST_F(Rmc, NotSignedIn) {
    CVConnector connector = signedOut();
    RecordList commands = sentinel();
    EXPECT_FALSE(connector.getRmcCommands(commands));
    EXPECT_FALSE(connector.getAndAckRmcCommands(commands));
    // Both refused calls leave the caller's list as it was.
    EXPECT_EQ(std::vector<std::string>{"kept"}, rids(commands));
    EXPECT_FALSE(connector.ackRmcCommands(commands));
    // With nothing to acknowledge the call succeeds even without a sign-in, while the one-record
    // list above is refused.
    EXPECT_TRUE(connector.ackRmcCommands(RecordList()));
    EXPECT_EQ(0u, server().requestCount());
}

TEST_F(Rmc, BrokenRepliesFail) {
    queue("10000", "x");
    CVConnector connector = signedIn();

    RecordList commands = sentinel();
    server().setFault(POLL, Fault::dropped());
    EXPECT_FALSE(connector.getAndAckRmcCommands(commands));
    EXPECT_EQ(std::vector<std::string>{"kept"}, rids(commands));
    server().clearFaults();

    // The reply breaks off before its closing tags. Its one complete rid is not handed out: a
    // reply that does not parse changes nothing.
    server().setFault(POLL, Fault::withStatus(200, "<rmc_commands><rmc_command><rid>1</rid>"));
    EXPECT_FALSE(connector.getRmcCommands(commands));
    EXPECT_EQ(std::vector<std::string>{"kept"}, rids(commands));
    server().clearFaults();

    const RecordList one{Cirvault::makeRecord({{"rid", "1"}})};
    // An acknowledgement needs exactly one "command" record. Two are refused although both say
    // result 1, and so is a record under another name.
    const struct {
        const char* what;
        std::string body;
    } acks[] = {
        {"two records", testsrv::recordsXml("commands", "command", {{{"result", "1"}}, {{"result", "1"}}})},
        {"no record", testsrv::recordsXml("commands", "other", {{{"result", "1"}}})},
        {"not XML", "<commands>"},
    };
    for (const auto& a : acks) {
        SCOPED_TRACE(a.what);
        server().setFault(ACK, Fault::withStatus(200, a.body));
        // Set again for each reply, to show that a malformed reply leaves the last error alone,
        // unlike a refusal that carries a message.
        connector.setLastError("earlier");
        EXPECT_FALSE(connector.ackRmcCommands(one));
        EXPECT_EQ("earlier", connector.getLastError());
    }
    EXPECT_EQ(1u, queued());
}

} // namespace
