// Sign-in by secret answer against the test server: the digest, the exact
// body, the flows of results 1, 2, 3 and 0, the bound on repeated
// questions, reading a reply from the caller's own session, and a body that
// never reaches the log.
#include "ItemFixture.h"

#include "LogCapture.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>

#include <gtest/gtest.h>

using Cirvault::CVConnector;
using testsrv::Fault;

namespace {

// The answer holds the characters that matter in a form body, plus one two-byte UTF-8 character. A
// blank must become %20 and a real plus sign %2B, since a bare "+" would be read as a blank.
const std::string ANSWER = "R&D = 50%+ \xC3\xBC";
const std::string ENCODED_ANSWER = "R%26D%20%3D%2050%25%2B%20%C3%BC";

class SecretAnswer : public conntest::ItemFixture {
protected:
    // emplace keeps a key that is already there, so a test can pass its own answer or password.
    // With plain assignment the wrong-answer cases would send the right answer and sign in.
    CVConnector connector(RecordMap::Map extra = {}) {
        extra.emplace(Cirvault::REMOTEANS_KEY, ANSWER);
        extra.emplace(Cirvault::PASSWORD_KEY, PASSWORD);
        return CVConnector(conntest::settingsFor(server().baseUrl(), extra), false, "Tessary");
    }

    // Replaces the user's whole profile. Several questions make the server ask them in turn; a
    // token makes the right answer end in the second-factor step instead of a sign-in.
    void questions(std::vector<std::string> asked, std::string token = {}) {
        items([&](testsrv::ItemData& d) {
            testsrv::SecretProfile profile;
            profile.passwordDigest = CVConnector::getSHA1Hash(PASSWORD);
            profile.answer = ANSWER;
            profile.questions = asked;
            profile.secondFactorToken = token;
            d.secretProfiles[USER] = profile;
        });
    }

    std::vector<std::string> askedQuestions() {
        std::vector<std::string> out;
        for (const auto& entry : server().journalFor("/core/authenticateprofile")) {
            const std::string body = entry.body;
            // Skips the 9 characters of "secretqn=" and stops at the first "&": in
            // "secretqn=Q1&secretans=" that is at 11, so 2 characters are taken. The text stays
            // encoded, which makes no difference for names like Q1.
            out.push_back(body.substr(9, body.find('&') - 9));
        }
        return out;
    }

    // Whether the connector's session is one the server knows.
    bool sessionWorks(CVConnector& c) {
        // The probe file gives getVersions something to find. The call must succeed and also fill
        // meta before the session counts as known to the server.
        server().writeFile("/alice/probe.txt", "p");
        RecordList meta, versions;
        std::string error;
        return c.getVersions("/alice", "probe.txt", meta, versions, error) && !meta.empty();
    }
};

TEST(SecretAnswerDigest, IsLowerCaseHexSha1) {
    // Published SHA-1 results for "abc" and for empty input. They anchor the other tests here,
    // which compute their expected digest with the function under test.
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", CVConnector::getSHA1Hash("abc"));
    EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", CVConnector::getSHA1Hash(""));
}

TEST_F(SecretAnswer, BodyCarriesTheEncodedAnswerAndTheDigest) {
    questions({"Name of your first pet?"});
    CVConnector c = connector();
    ASSERT_TRUE(c.doRemoteLogin("Name of your first pet?"));
    const auto sent = last("/core/authenticateprofile");
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ("HTTP/1.1", sent.version);
    EXPECT_EQ("application/x-www-form-urlencoded", sent.header("Content-Type"));
    EXPECT_EQ("secretqn=Name%20of%20your%20first%20pet%3F&secretans=" + ENCODED_ANSWER +
                  "&password=" + CVConnector::getSHA1Hash(PASSWORD),
              sent.body);
    EXPECT_EQ(40u, CVConnector::getSHA1Hash(PASSWORD).size());

    // A stored digest goes as it is, in place of the password's.
    CVConnector stored = connector({{Cirvault::SHA1_PASSWORD_KEY, "0123abcdef"}});
    // This digest is not the one in the profile, so the server refuses the sign-in, but the body
    // shows what was sent.
    EXPECT_FALSE(stored.doRemoteLogin("Name of your first pet?"));
    EXPECT_EQ("secretqn=Name%20of%20your%20first%20pet%3F&secretans=" + ENCODED_ANSWER + "&password=0123abcdef",
              last("/core/authenticateprofile").body);
    EXPECT_TRUE(stored.isBadLogin());
}

TEST_F(SecretAnswer, FlowsByResult) {
    // The questions field is what the server will ask, the asked field what the connector sent.
    // The connector stops after three requests: with Q1 to Q4 it sends Q1, Q2 and Q3 and ends as a
    // bad login. A required second factor is neither a sign-in nor a bad login.
    struct Case {
        const char* what;
        std::vector<std::string> questions;
        std::string token;
        std::string answer;
        bool signedIn;
        bool badLogin;
        bool secondFactor;
        std::vector<std::string> asked;
        std::string lastError;
    } cases[] = {
        {"result 1", {"Q1"}, "", ANSWER, true, false, false, {"Q1"}, ""},
        {"2 then 1", {"Q1", "Q2"}, "", ANSWER, true, false, false, {"Q1", "Q2"}, ""},
        {"three questions", {"Q1", "Q2", "Q3"}, "", ANSWER, true, false, false, {"Q1", "Q2", "Q3"}, ""},
        {"a fourth question", {"Q1", "Q2", "Q3", "Q4"}, "", ANSWER, false, true, false, {"Q1", "Q2", "Q3"},
         "Failed: The server asked for a secret answer too many times. Sign-in stopped."},
        {"result 3", {"Q1"}, "tok-55", ANSWER, false, false, true, {"Q1"}, ""},
        {"2 then 3", {"Q1", "Q2"}, "tok-55", ANSWER, false, false, true, {"Q1", "Q2"}, ""},
        {"result 0", {"Q1"}, "", "wrong", false, true, false, {"Q1"}, "Incorrect answer or password"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // askedQuestions reads the whole journal for its path, so requests of the case before must
        // be gone.
        server().clearJournal();
        questions(k.questions, k.token);
        CVConnector c = connector({{Cirvault::REMOTEANS_KEY, k.answer}});
        // The old error must be replaced in each case, by an empty text where the server refused
        // nothing.
        c.setLastError("earlier");
        EXPECT_EQ(k.signedIn, c.doRemoteLogin("Q1"));
        EXPECT_EQ(k.signedIn, c.isAuthenticated());
        EXPECT_EQ(k.badLogin, c.isBadLogin());
        EXPECT_EQ(k.secondFactor, c.is2FARequired());
        EXPECT_EQ(k.asked, askedQuestions());
        EXPECT_EQ(k.lastError, c.getLastError());
        EXPECT_EQ(k.signedIn, sessionWorks(c));
        if (k.secondFactor) {
            // The token of the reply goes with the next second-factor step.
            c.do2FAVerification("123456");
            // The "&" on both sides pins the whole value, so a longer token would not match.
            EXPECT_NE(std::string::npos, last("/core/2falogin").body.find("&token=tok-55&")) << last("/core/2falogin").body;
        }
    }
}

TEST_F(SecretAnswer, ResultOneReplacesTheSessionCookies) {
    questions({"Q1"});
    CVConnector c(conntest::settingsFor(server().baseUrl(),
                                        {{Cirvault::REMOTEANS_KEY, ANSWER}, {Cirvault::PASSWORD_KEY, PASSWORD}}),
                  false, "Tessary",
                  conntest::cookies({{testsrv::TestServer::SESSION_COOKIE, "stale"},
                                     {testsrv::TestServer::USER_COOKIE, USER}}));
    // Shows that "stale" is refused beforehand, so the success after the login comes from the new
    // cookies.
    EXPECT_FALSE(sessionWorks(c));
    ASSERT_TRUE(c.doRemoteLogin("Q1"));
    EXPECT_TRUE(sessionWorks(c));
}

TEST_F(SecretAnswer, BrokenRepliesFail) {
    questions({"Q1"});
    // A reply that does not parse is a failure but no bad login. One that parses without exactly
    // one command record counts as a bad login.
    struct Case {
        const char* what;
        std::string body;
        bool badLogin;
    } cases[] = {
        {"not XML", conntest::NOT_XML, false},
        {"two records", conntest::twoCommands(), true},
        {"no record", conntest::noCommand(), true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        replyWith("/core/authenticateprofile", k.body);
        // A new connector per case, so that no bad-login flag carries over.
        CVConnector c = connector();
        EXPECT_FALSE(c.doRemoteLogin("Q1"));
        EXPECT_FALSE(c.isAuthenticated());
        EXPECT_EQ(k.badLogin, c.isBadLogin());
    }
    server().setFault("/core/authenticateprofile", Fault::dropped());
    CVConnector c = connector();
    EXPECT_FALSE(c.doRemoteLogin("Q1"));
    EXPECT_FALSE(c.isAuthenticated());
}

TEST_F(SecretAnswer, ReadsTheReplyOfTheCallersSession) {
    // Written out by hand in the form the connector sends, because here the caller makes the first
    // request.
    const std::string body = "secretqn=Q1&secretans=" + ENCODED_ANSWER + "&password=" + CVConnector::getSHA1Hash(PASSWORD);
    // Sends the request and leaves the reply unread on the session, which is what
    // parseLoginResponse expects to find. The length has to be set before sendRequest, which
    // writes the headers.
    auto send = [&](Poco::Net::HTTPClientSession& session) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, Cirvault::ORVANE_AUTHENTICATEPROFILE_COMMAND,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType("application/x-www-form-urlencoded");
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
    };

    questions({"Q1", "Q2"});
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", server().port());
        send(session);
        CVConnector c = connector();
        EXPECT_TRUE(c.parseLoginResponse(&session));
        EXPECT_TRUE(sessionWorks(c));
        // The reply to the caller's Q1 asks for Q2, and the connector sends that request itself.
        EXPECT_EQ((std::vector<std::string>{"Q1", "Q2"}), askedQuestions());
    }

    // The request the caller sent counts as the first of the bound.
    server().clearJournal();
    // With the caller's Q1 counted, two requests remain: the connector sends Q2 and Q3 and gives
    // up when Q4 is asked.
    questions({"Q1", "Q2", "Q3", "Q4", "Q5"});
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", server().port());
        send(session);
        CVConnector c = connector();
        EXPECT_FALSE(c.parseLoginResponse(&session));
        EXPECT_TRUE(c.isBadLogin());
        EXPECT_EQ((std::vector<std::string>{"Q1", "Q2", "Q3"}), askedQuestions());
    }

    CVConnector c = connector();
    // A null session is refused instead of being dereferenced.
    EXPECT_FALSE(c.parseLoginResponse(nullptr));
}

TEST_F(SecretAnswer, BodyNeverReachesTheLog) {
    questions({"Q1", "Q2"}, "");
    // Starts before the connector exists, so its construction is covered too.
    testsrv::LogCapture log;
    CVConnector c = connector();
    ASSERT_TRUE(c.doRemoteLogin("Q1"));
    // The refused path is logged as well. Its answer begins with ANSWER, so the search for that
    // text below would find it.
    CVConnector wrong = connector({{Cirvault::REMOTEANS_KEY, ANSWER + "x"}});
    EXPECT_FALSE(wrong.doRemoteLogin("Q1"));
    const std::string text = log.text();
    // Proves that the login was logged at all; otherwise the searches below would pass on an empty
    // log.
    EXPECT_TRUE(log.contains("doRemoteLogin : " + server().baseUrl() + "/core/authenticateprofile",
                             Poco::Message::PRIO_TRACE))
        << text;
    // Looks for the answer raw and encoded, for the digest, and for a field name that would give
    // away a logged body.
    for (const std::string& secret : {ANSWER, ENCODED_ANSWER, CVConnector::getSHA1Hash(PASSWORD), std::string("secretans")})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
}

} // namespace
