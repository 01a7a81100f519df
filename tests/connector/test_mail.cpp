// Mails and invitations against the test server: the exact bodies, values
// that reach the server intact, how the mail and profile replies are judged,
// the failure texts, the refusal without a sign-in and share links kept out
// of the log.
#include "ItemFixture.h"

#include "LogCapture.h"
#include "ShareModel.h"

#include <gtest/gtest.h>

#include <functional>

using Cirvault::CVConnector;
using testsrv::Fault;

namespace {

// The literal is split before "e" because a hex escape takes in every hex digit that follows it,
// so \x9F and e would be read as one escape too large for a char. The text mixes reserved
// characters, a literal percent sign, a line break and two-byte UTF-8, so a missing or a doubled
// encoding changes the result.
const std::string MESSAGE = "Hi & welcome = 100%+\nZweite Zeile: Gr\xC3\xBC\xC3\x9F" "e #1";
// Written out by hand so that the expectation does not depend on the encoder being tested. A space
// becomes %20 and not +, and UTF-8 is encoded byte by byte: ü is C3 BC and so %C3%BC.
const std::string ENCODED_MESSAGE = "Hi%20%26%20welcome%20%3D%20100%25%2B%0AZweite%20Zeile%3A%20Gr%C3%BC%C3%9Fe%20%231";

class Mail : public conntest::ItemFixture {
protected:
    // Puts share 7 straight into the server's model, without a request. The tests count on id 7
    // being known and id 99 being unknown.
    void SetUp() override {
        ItemFixture::SetUp();
        testsrv::shareModel(server())->with([](testsrv::ShareData& d) {
            testsrv::Share docs;
            docs.id = "7";
            docs.path = "/alice/docs";
            docs.name = "docs";
            docs.owner = "alice";
            docs.link = "docs-link";
            d.shares["7"] = docs;
        });
    }

    // The lambda returns by value, so the caller holds a copy of the mails as they were at that
    // moment and has to call again to see later ones.
    std::vector<std::map<std::string, std::string>> outbox() {
        return items([](testsrv::ItemData& d) { return d.outbox; });
    }
};

TEST_F(Mail, BodiesAreExactAndArriveIntact) {
    CVConnector c = signedIn();
    std::string error, shareId = "7";

    ASSERT_TRUE(c.sendEmail("alice@example.test", "bob+tag@example.test", MESSAGE, "Share: a/b", "", "7",
                            "alice@example.test", error))
        << error;
    // The whole body is compared, so the order of the fields counts too. An empty user id is still
    // sent as "userid=". The plus in bob+tag must go as %2B, since a bare plus in a form body
    // stands for a space.
    EXPECT_EQ("from=alice%40example.test&toemailid=bob%2Btag%40example.test&message=" + ENCODED_MESSAGE +
                  "&subject=Share%3A%20a%2Fb&userid=&publicshare=7&replyto=alice%40example.test",
              last("/core/sendemail").body);

    // The link has its own query, ?x=1&y=2. Left unencoded, its & would end the url field and turn
    // y=2 into a separate form field.
    ASSERT_TRUE(c.sendShareToEmail("alice@example.test", "carol@example.test", "Q3 & Q4", "/alice/docs",
                                   "http://host/url/docs-link?x=1&y=2", MESSAGE, "7", "", "carol", error))
        << error;
    // The tail is ordered differently from sendEmail: publicshare, replyto, userid here, but
    // userid, publicshare, replyto there.
    EXPECT_EQ("from=alice%40example.test&toemailid=carol%40example.test&sharename=Q3%20%26%20Q4"
              "&sharelocation=%2Falice%2Fdocs&url=http%3A%2F%2Fhost%2Furl%2Fdocs-link%3Fx%3D1%26y%3D2&message=" +
                  ENCODED_MESSAGE + "&publicshare=7&replyto=&userid=carol",
              last("/core/sendsharetoemail").body);

    ASSERT_TRUE(c.createProfileOnInvite("new.person+x@example.test", error, shareId)) << error;
    EXPECT_EQ("email=new.person%2Bx%40example.test&shareid=7", last("/core/createprofileoninvite").body);
    // The id is passed in a variable of the caller, which must still hold 7 after the call.
    EXPECT_EQ("7", shareId);

    // From here on the check is what the server decoded, not what was sent. Three calls succeeded
    // but only two mails are expected, as creating a profile puts nothing in the outbox. The size
    // is asserted first because the lines below index into the list.
    const auto mails = outbox();
    ASSERT_EQ(2u, mails.size());
    EXPECT_EQ("invitation", mails[0].at("kind"));
    EXPECT_EQ(MESSAGE, mails[0].at("message"));
    EXPECT_EQ("bob+tag@example.test", mails[0].at("toemailid"));
    EXPECT_EQ("share", mails[1].at("kind"));
    EXPECT_EQ("Q3 & Q4", mails[1].at("sharename"));
    EXPECT_EQ("http://host/url/docs-link?x=1&y=2", mails[1].at("url"));
    EXPECT_EQ(MESSAGE, mails[1].at("message"));
    EXPECT_EQ("new.person+x@example.test",
              testsrv::shareModel(server())->with(
                  [](testsrv::ShareData& d) { return d.profiles["new.person+x@example.test"]; }));
}

TEST_F(Mail, MailRepliesAreJudgedByOneStatusRecord) {
    CVConnector c = signedIn();
    const std::string caught = "Failed to send email to new user : to@x.test";
    // The braces in the calls below nest as list of records, fields of one record, name and value.
    // The parameter type is spelled out because auto cannot be deduced from a braced list.
    auto status = [](std::vector<testsrv::Fields> records) {
        return testsrv::recordsXml("emailstatuses", "emailstatus", records);
    };
    // A row gives a label, the reply, the expected result and the expected error text, where
    // "earlier" means the text was left alone. Success takes exactly one emailstatus record with
    // status 1. A single record that fails hands over its reason, even an empty one, while a wrong
    // number of records returns false and keeps the old text.
    judgeReplies(c,
                 {
                     {"/core/sendemail",
                      [&](std::string& e) { return c.sendEmail("a@x.test", "to@x.test", "m", "s", "u", "7", "r@x.test", e); },
                      caught},
                     {"/core/sendsharetoemail",
                      [&](std::string& e) {
                          return c.sendShareToEmail("a@x.test", "to@x.test", "n", "/alice", "http://h/u", "m", "7", "",
                                                    "u", e);
                      },
                      caught},
                 },
                 {
                     {"status 1", status({{{"status", "1"}}}), true, "earlier"},
                     {"status 0 with reason", status({{{"status", "0"}, {"reason", "Mailbox full"}}}), false,
                      "Mailbox full"},
                     {"status 0 without reason", status({{{"status", "0"}}}), false, ""},
                     {"no status", status({{{"reason", "odd"}}}), false, "odd"},
                     {"two records", status({{{"status", "1"}}, {{"status", "1"}}}), false, "earlier"},
                     {"a command record", testsrv::commandXml("sendemail", "1", "ok"), false, "earlier"},
                     {"not XML", conntest::NOT_XML, false, conntest::CAUGHT},
                 });
}

TEST_F(Mail, ProfileRepliesAreJudgedByOneCommandRecord) {
    CVConnector c = signedIn();
    std::string shareId = "7";
    // Unlike the mail calls, a wrong number of records here replaces the error with a fixed text
    // instead of keeping "earlier".
    judgeReplies(c,
                 {{"/core/createprofileoninvite",
                   [&](std::string& e) { return c.createProfileOnInvite("p@x.test", e, shareId); },
                   "Failed to create profile on invite : p@x.test"}},
                 {
                     {"result 1", testsrv::commandXml("x", "1", "made"), true, "earlier"},
                     {"result 0", testsrv::commandXml("x", "0", "Invites are off"), false, "Invites are off"},
                     {"two records", conntest::twoCommands(), false, "Failed: Unexpected response from the server"},
                     {"no record", conntest::noCommand(), false, "Failed: Unexpected response from the server"},
                     {"not XML", conntest::NOT_XML, false, conntest::CAUGHT},
                 });

    // With a dropped connection the detail after the prefix can vary, so only the start of the
    // text is compared: find() must return position 0.
    server().setFault("/core/createprofileoninvite", Fault::dropped());
    std::string error;
    EXPECT_FALSE(c.createProfileOnInvite("p@x.test", error, shareId));
    EXPECT_EQ(0u, error.find("Failed to create profile on invite : p@x.test")) << error;
}

TEST_F(Mail, ServerRefusalsReachTheCaller) {
    CVConnector c = signedIn();
    std::string error, share7 = "7", share99 = "99";
    EXPECT_FALSE(c.sendEmail("a@x.test", "not an address", "m", "s", "", "7", "", error));
    EXPECT_EQ("Invalid email address: not an address", error);
    EXPECT_FALSE(c.sendShareToEmail("a@x.test", "b@x.test", "n", "/alice", "u", "m", "99", "", "", error));
    EXPECT_EQ("Share not found: 99", error);
    EXPECT_FALSE(c.createProfileOnInvite("bob@example.test", error, share7));
    EXPECT_EQ("A profile with this email already exists", error);
    EXPECT_FALSE(c.createProfileOnInvite("dan@example.test", error, share99));
    EXPECT_EQ("Share not found: 99", error);
    // The two refused mails must leave no trace in the outbox either.
    EXPECT_TRUE(outbox().empty());
}

TEST_F(Mail, NotSignedInSendsNothing) {
    CVConnector c = signedOut();
    // The refusal is reported through the error argument alone; this value must survive all three
    // calls.
    c.setLastError("earlier");
    std::string shareId = "7";
    struct Case {
        std::function<bool(std::string&)> call;
        std::string text;
    } cases[] = {
        {[&](std::string& e) { return c.sendEmail("a@x.test", "b@x.test", "m", "s", "", "7", "", e); },
         "Failed: No Authentication to send email"},
        {[&](std::string& e) {
             return c.sendShareToEmail("a@x.test", "b@x.test", "n", "/alice", "u", "m", "7", "", "", e);
         },
         "Failed: No Authentication to send email"},
        {[&](std::string& e) { return c.createProfileOnInvite("b@x.test", e, shareId); },
         "Failed: No Authentication to send request for creating user profile"},
    };
    for (const auto& k : cases) {
        std::string error = "earlier";
        EXPECT_FALSE(k.call(error));
        EXPECT_EQ(k.text, error);
    }
    EXPECT_EQ(0u, server().requestCount());
    EXPECT_EQ("earlier", c.getLastError());
}

TEST_F(Mail, ShareLinksStayOutOfTheLog) {
    CVConnector c = signedIn();
    std::string error;
    // Declared after the sign-in, so the log lines counted below come from the two mail calls.
    testsrv::LogCapture log;
    ASSERT_TRUE(c.sendShareToEmail("a@x.test", "b@x.test", "docs", "/alice/docs", "http://h/url/docs-link",
                                   "Open https://files.example/url/Secret99 now", "7", "", "", error))
        << error;
    // The upper-case scheme checks that links in a message are recognised regardless of case.
    ASSERT_TRUE(c.sendEmail("a@x.test", "b@x.test", "See HTTPS://files.example/url/Other42", "s", "", "7", "", error));
    EXPECT_EQ(1u, log.count("sendShareToEmail : " + server().baseUrl() +
                                "/core/sendsharetoemail from=a%40x.test&toemailid=b%40x.test&sharename=docs"
                                "&sharelocation=%2Falice%2Fdocs&url=***&message=Open%20***%20now&publicshare=7"
                                "&replyto=&userid=",
                            Poco::Message::PRIO_TRACE))
        << log.text();
    EXPECT_EQ(1u, log.count("&message=See%20***&subject=s", Poco::Message::PRIO_TRACE)) << log.text();
    // Searches the entire captured text, so a link in a line of another level would be found as
    // well.
    for (const char* secret : {"docs-link", "Secret99", "Other42"})
        EXPECT_EQ(std::string::npos, log.text().find(secret)) << secret;
}

} // namespace
