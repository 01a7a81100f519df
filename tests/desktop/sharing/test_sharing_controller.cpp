// The share controller against the test server: connecting, looking up,
// creating, re-reading, selecting and removing a share; what the share
// record's accessors make of the fields the server sends; updating the
// share's options and what the request then carries; texts that must pass
// unchanged whatever the process's locale.
#include "SharingTestSupport.h"

#include "CVConnector.h"

#include <gtest/gtest.h>

#include <clocale>

using testsrv::Fault;
using testsrv::LogCapture;

namespace {

// The class adds nothing to the fixture; it only gives these tests their group name. The test
// server, the controllers and the changes to the server's data come from SharingFixture.
class Controller : public SharingFixture {};

TEST_F(Controller, UnsharedPathHasNoCurrentShare) {
    auto c = controller();
    // Share 7 is loaded first so that the next lookup has something to replace. Were the old
    // record kept, its id and link would appear for the unshared path.
    ASSERT_TRUE(c->getShareForPath("/alice/docs"));
    EXPECT_EQ("7", c->getShareId());
    // A lookup that finds no share still succeeds. The id "not found" is what tells an unshared
    // path from a failed call, which returns false.
    ASSERT_TRUE(c->getShareForPath("/alice/plain.txt"));
    EXPECT_EQ("not found", c->getShareId());
    EXPECT_EQ("not found", c->getShareURL());
    EXPECT_FALSE(c->isDirectory());
    EXPECT_EQ("not found", c->getDateString());
}

TEST_F(Controller, ShareRecordFieldsAsTheServerSendsThem) {
    auto c = controller();
    // The data must be changed before the lookup, because the accessors answer from the record
    // that the lookup fetched.
    model([](testsrv::ShareData& d) {
        d.shares["7"].validity = "2030-01-31 12:00:00";
        d.shares["7"].maxDownloads = "5";
        d.shares["7"].downloadCount = 2;
        d.shares["7"].hideNotifications = "1";
        d.shares["7"].sizeLimit = "4096";
    });
    ASSERT_TRUE(c->getShareForPath("/alice/docs"));
    EXPECT_EQ("/alice/docs", c->getShareLocation());
    EXPECT_EQ("docs", c->getShareName());
    EXPECT_EQ("docs", c->getSharedObjName());
    EXPECT_EQ(server().baseUrl() + "/url/docs-link", c->getShareURL());
    EXPECT_TRUE(c->isDirectory());
    EXPECT_EQ("2030-01-31", c->getDateString());
    bool flag = false;
    EXPECT_TRUE(c->isPasswordProtected(flag));
    EXPECT_TRUE(flag);
    // The flag starts as the opposite of what is expected, so the check below proves that it was
    // written. The server's field has the reverse sense: hidenotifications 1 means that
    // notifications are not enabled.
    flag = true;
    EXPECT_TRUE(c->areEmailNotificationsEnabled(flag));
    EXPECT_FALSE(flag);
    std::string limit, max, count;
    EXPECT_TRUE(c->getUploadSizeLimit(limit));
    EXPECT_EQ("4096", limit);
    EXPECT_TRUE(c->getRestrictDownloadsParameters(max, count));
    EXPECT_EQ("5/2", max + "/" + count);

    ASSERT_TRUE(c->getShareForPath("/alice/report.txt"));
    EXPECT_FALSE(c->isDirectory());
    EXPECT_TRUE(c->isPasswordProtected(flag));
    EXPECT_FALSE(flag);
}

// One share record with odd fields each, and what the accessors make of it.
TEST_F(Controller, AccessorsOnOddRecords) {
    // Each expectation joins the returned value and the outputs with slashes. For example,
    // false/9/c says that the call returned false, wrote 9 as the limit and left the count at its
    // starting letter.
    struct Case {
        std::string name;
        testsrv::Fields record;
        std::string date;           // getDateString
        std::string notifications;  // result/out of areEmailNotificationsEnabled, out starts "x"
        std::string passwordCheck;  // result/out of isPasswordProtected, out starts "x"
        std::string downloads;      // result/max/count of getRestrictDownloadsParameters, outs start "m", "c"
        std::string sizeLimit;      // result/out of getUploadSizeLimit, out starts "s"
    };
    // The download count decides the result: with a count but no limit the call succeeds, with a
    // limit but no count it fails, yet the limit has already been written. For the size limit the
    // field only has to be present, so an empty one succeeds. The two flags accept nothing but 0
    // and 1.
    const std::vector<Case> cases = {
        {"no share at all", {}, "not found", "false/x", "false/x", "false/m/c", "false/s"},
        {"date without a blank", {{"shareid", "1"}, {"validityperiod", "2030-01-31"}}, "not found", "false/x",
         "false/x", "false/m/c", "false/s"},
        {"empty date", {{"shareid", "1"}, {"validityperiod", ""}}, "not found", "false/x", "false/x", "false/m/c",
         "false/s"},
        {"notifications on", {{"hidenotifications", "0"}}, "not found", "true/true", "false/x", "false/m/c", "false/s"},
        {"notifications off", {{"hidenotifications", "1"}}, "not found", "true/false", "false/x", "false/m/c",
         "false/s"},
        {"notification value 2", {{"hidenotifications", "2"}}, "not found", "false/x", "false/x", "false/m/c",
         "false/s"},
        {"password flag other than 0 or 1", {{"ispublicsecure", "yes"}}, "not found", "false/x", "false/x",
         "false/m/c", "false/s"},
        {"download count without a limit", {{"downloadcount", "3"}}, "not found", "false/x", "false/x", "true/m/3",
         "false/s"},
        {"download limit without a count", {{"maxdownloads", "9"}}, "not found", "false/x", "false/x", "false/9/c",
         "false/s"},
        {"empty size limit", {{"sharesizelimit", ""}}, "not found", "false/x", "false/x", "false/m/c", "true/"},
    };
    auto c = controller();
    auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
    for (const Case& k : cases) {
        // One controller serves all the rows, so each lookup must fully replace the record of the
        // row before.
        answerShareRecord(k.record);
        ASSERT_TRUE(c->getShareForPath("/alice/x")) << k.name;
        EXPECT_EQ(k.date, c->getDateString()) << k.name;
        bool flag = false;
        bool got = c->areEmailNotificationsEnabled(flag);
        // After a false result the flag is shown as x whatever it holds, so such a row judges the
        // result alone.
        EXPECT_EQ(k.notifications, yes(got) + "/" + (got ? yes(flag) : "x")) << k.name;
        got = c->isPasswordProtected(flag);
        EXPECT_EQ(k.passwordCheck, yes(got) + "/" + (got ? yes(flag) : "x")) << k.name;
        // The starting letters are set again for each row, so an output that was not written shows
        // up as its own letter.
        std::string max = "m", count = "c", limit = "s";
        got = c->getRestrictDownloadsParameters(max, count);
        EXPECT_EQ(k.downloads, yes(got) + "/" + max + "/" + count) << k.name;
        got = c->getUploadSizeLimit(limit);
        EXPECT_EQ(k.sizeLimit, yes(got) + "/" + limit) << k.name;
    }
}

TEST_F(Controller, QuickShareCreatesTheShareOrHandsBackTheServersReason) {
    auto c = controller();
    // The text is filled in beforehand because a success must leave it alone. A caller therefore
    // has to go by the returned value and not by whether the text is empty.
    std::string error = "earlier";
    ASSERT_TRUE(c->quickshare("/alice/plain.txt", error));
    EXPECT_EQ("earlier", error);
    // The new share is current at once, without a separate lookup.
    EXPECT_EQ("10", c->getShareId());
    EXPECT_EQ(server().baseUrl() + "/url/share10", c->getShareURL());
    EXPECT_EQ("plain.txt", c->getSharedObjName());
    EXPECT_TRUE(model([](testsrv::ShareData& d) { return d.findByPath("/alice/plain.txt") != nullptr; }));

    // The server's refusal comes as a meta record with the reason.
    EXPECT_FALSE(c->quickshare("/alice/missing.txt", error));
    EXPECT_EQ("Item not found", error);

    // Neither a share nor meta records: false and the text left alone.
    answer("/app/larkspan/quickshare", testsrv::recordsXml("shares", "share", {}));
    error = "earlier";
    // The capture has to exist before the call whose message it should hold.
    LogCapture log("cirvaultdrive");
    EXPECT_FALSE(c->quickshare("/alice/plain.txt", error));
    EXPECT_EQ("earlier", error);
    // The log text is the method's name followed directly by the message, with no blank between
    // them. The search text has to match it letter for letter, including its spelling.
    EXPECT_TRUE(log.contains("quickshareNo metadata retreived", Poco::Message::PRIO_ERROR));
}

TEST_F(Controller, FailedSignInSendsNothingAfterwards) {
    // Capturing starts before the controller is made, because the sign-in error is logged while it
    // connects.
    LogCapture log("cirvaultdrive");
    auto c = controller("wrong");
    // After a refused sign-in the connector exists but is not authenticated. Checking for a
    // connector is therefore not enough to know that requests may be sent.
    EXPECT_TRUE(c->getConnector());
    EXPECT_FALSE(c->getConnector()->isAuthenticated());
    EXPECT_EQ(1u, log.count("initializeConnection", Poco::Message::PRIO_ERROR));
    // The sign-in attempt has left its own requests in the journal. They are cleared so that the
    // journal then shows only what the calls below send.
    server().clearJournal();

    std::string error, text, other;
    RecordList list;
    std::vector<std::string> completions;
    EXPECT_FALSE(c->getShareForPath("/alice/docs"));
    EXPECT_FALSE(c->quickshare("/alice/plain.txt", error));
    EXPECT_FALSE(c->getShareData());
    EXPECT_FALSE(c->selectShare("7"));
    EXPECT_FALSE(c->removeShare());
    EXPECT_FALSE(c->updateShareSettings("", "n", false, true, "0", "", error));
    EXPECT_FALSE(c->getPasswordForShare(text));
    EXPECT_FALSE(c->getRandomPassword(text));
    EXPECT_FALSE(c->getUserPermissionData(list));
    EXPECT_FALSE(c->getGroupAccessForShare(list));
    EXPECT_FALSE(c->getGroups(list));
    EXPECT_FALSE(c->searchProfiles("b", completions));
    EXPECT_FALSE(c->isUserProfilePresent("b"));
    EXPECT_FALSE(c->getUserNameAndUserEmail(text, other, error));
    EXPECT_FALSE(c->sendShareToEmail("a", "b@example.test", "m", "a@example.test", "", error));
    // An empty journal shows that the calls were turned down inside the controller. A false result
    // alone could also come from a refusal by the server.
    EXPECT_TRUE(server().journal().empty()) << server().journal().size() << " requests after a failed sign-in";
    EXPECT_GE(log.count("getShareForPathNot authenticated", Poco::Message::PRIO_ERROR), 1u);
}

// No connection at all (never connected, or single sign-on without its
// cookies): the controller answers as when not signed in.
TEST_F(Controller, WithoutAnyConnectionItAnswersAsNotSignedIn) {
    // The first round uses a controller that never tried to connect, the second one whose attempt
    // failed. Both must behave alike.
    for (const bool tried : {false, true}) {
        SharingController c;
        if (tried) {
            RecordList sso{Cirvault::makeRecord({{Cirvault::URL_KEY, server().baseUrl()},
                                                 {Cirvault::LOGINMODE_KEY, "2"}})};
            // The empty last argument leaves single sign-on without cookies, so the attempt fails.
            EXPECT_FALSE(c.initializeConnection(sso, "Tessary", {}));
        }
        // Here there is no connector at all, unlike after a wrong password, so the methods must
        // test for that before asking whether it is authenticated.
        EXPECT_FALSE(c.getConnector());
        std::string error = "earlier";
        RecordList list;
        EXPECT_FALSE(c.getShareForPath("/alice/docs"));
        EXPECT_FALSE(c.quickshare("/alice/plain.txt", error));
        EXPECT_FALSE(c.removeShare());
        EXPECT_FALSE(c.getUserPermissionData(list));
        EXPECT_FALSE(c.setSharePublic(true, error));
        // The two messages differ only in the exclamation mark, and both are compared exactly.
        EXPECT_EQ("User not authenticated", error);
        EXPECT_FALSE(c.setAllowPublicAccess(1, 0, 0, 0, error));
        EXPECT_EQ("User not authenticated!", error);
        EXPECT_TRUE(server().journal().empty());
    }
}

TEST_F(Controller, RemovedShareStaysCurrentUntilTheNextLookup) {
    auto c = controller();
    ASSERT_TRUE(c->getShareForPath("/alice/docs"));
    ASSERT_TRUE(c->removeShare());
    // The controller keeps its record after a successful removal, so the id does not tell whether
    // the share still exists.
    EXPECT_EQ("7", c->getShareId());
    EXPECT_TRUE(model([](testsrv::ShareData& d) { return d.find("7") == nullptr; }));
    // If no request was recorded, at(0) throws and the test fails instead of reading past the end.
    EXPECT_EQ("shareid=7", server().journalFor("/core/deleteshare").at(0).body);
}

// The server's verdict decides, not only that a reply arrived.
TEST_F(Controller, RemoveShareFailsOnARefusalOrAnUnreadableReply) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string logged;
    };
    // The first row is a readable refusal, the next two are replies without a usable verdict, and
    // the last is no reply at all. Each kind has its own log text, so the message shows at which
    // step the removal failed. The functions are only stored here and run later, against the
    // server of their own round.
    const std::vector<Case> cases = {
        {"share of another account", [this] { model([](testsrv::ShareData& d) { d.shares["7"].owner = "bob"; }); },
         "removeShareCommand result false"},
        {"result 2", [this] { answer("/core/deleteshare", testsrv::commandXml("deleteshare", "2", "?")); },
         "removeShareParsing command failed"},
        {"no command record", [this] { answer("/core/deleteshare", testsrv::recordsXml("commands", "command", {})); },
         "removeShareParsing command failed"},
        {"dropped connection", [this] { server().setFault("/core/deleteshare", Fault::dropped()); },
         "removeShareConnector call returned fail"},
    };
    for (const Case& k : cases) {
        // Each row alters the server, so each starts again with a restart and a new controller.
        restart();
        auto c = controller();
        ASSERT_TRUE(c->getShareForPath("/alice/docs"));
        // The change comes after the lookup, which needs an unchanged server to make share 7
        // current.
        k.arrange();
        LogCapture log("cirvaultdrive");
        EXPECT_FALSE(c->removeShare()) << k.name;
        EXPECT_TRUE(log.contains(k.logged, Poco::Message::PRIO_ERROR)) << k.name << "\n" << log.text();
    }
}

TEST_F(Controller, SelectShareMakesTheShownShareCurrentAgain) {
    auto c = controller();
    ASSERT_TRUE(c->getShareForPath("/alice/docs"));
    server().clearJournal();
    // Already current: nothing is asked.
    EXPECT_TRUE(c->selectShare("7"));
    EXPECT_EQ(0u, server().journal().size());

    // Another lookup made share 9 current; selecting 7 reads it back.
    ASSERT_TRUE(c->getShareForPath("/alice/report.txt"));
    // The share is fetched by its id, so this works without knowing the path.
    EXPECT_TRUE(c->selectShare("7"));
    EXPECT_EQ("7", c->getShareId());
    EXPECT_EQ("/alice/docs", c->getShareLocation());
    EXPECT_EQ("shareid=7", server().journalFor("/core/getshareforid").at(0).body);

    // Gone on the server: false, and share 9 stays current.
    ASSERT_TRUE(c->getShareForPath("/alice/report.txt"));
    model([](testsrv::ShareData& d) { d.shares.erase("7"); });
    EXPECT_FALSE(c->selectShare("7"));
    EXPECT_EQ("9", c->getShareId());

    // A reply naming another share does not count either.
    answer("/core/getshareforid", testsrv::recordsXml("shares", "share", {{{"shareid", "8"}}}));
    EXPECT_FALSE(c->selectShare("7"));
    EXPECT_EQ("9", c->getShareId());
}

TEST_F(Controller, UpdateSendsOnlyWhatWasAskedAndReadsTheShareBack) {
    struct Case {
        std::string name;
        std::string expiry;
        bool sendPassword;
        std::string body;
    };
    // The whole body is compared, so the order of the fields counts as well. The first row passes
    // a password but does not ask to send it, and neither sharepassword nor validityperiod may
    // appear. In the second, the two bytes of the accented letter become %C3%A9, and the date
    // gains the time 12:00:00, with its blank and colons escaped.
    const std::vector<Case> cases = {
        {"plain", "", false, "shareid=7&sharename=Docs&hidenotifications=1&sharesizelimit=100&maxdownloads=3"},
        {"password and expiry", "2031-05-06", true,
         "shareid=7&sharename=Docs&hidenotifications=1&sharesizelimit=100&maxdownloads=3&sharepassword=n%C3%A9w&"
         "validityperiod=2031-05-06%2012%3A00%3A00"},
    };
    for (const Case& k : cases) {
        restart();
        auto c = controller();
        ASSERT_TRUE(c->getShareForPath("/alice/docs"));
        // The expiry date is not an argument of the update. It is taken from the controller, so it
        // must be set before the call.
        c->setParsedExpiryDate(k.expiry);
        server().clearJournal();
        std::string error = "earlier";
        // The size limit is cleaned before it is sent: " 100kB" goes out as 100. Turning
        // notifications off sends hidenotifications=1.
        EXPECT_TRUE(c->updateShareSettings("n\xC3\xA9w", "Docs", k.sendPassword, false, " 100kB", "3", error)) << k.name;
        EXPECT_EQ("earlier", error);
        const auto sent = server().journalFor("/app/larkspan/updateshare");
        // The next line reads the first entry, so the test must stop here if nothing was sent.
        ASSERT_EQ(1u, sent.size()) << k.name;
        EXPECT_EQ(k.body, sent[0].body) << k.name;
        // The share was read back by its id.
        EXPECT_EQ(1u, server().journalFor("/core/getshareforid").size()) << k.name;
        EXPECT_EQ("Docs", c->getShareName()) << k.name;
    }
}

TEST_F(Controller, UpdateFailures) {
    auto c = controller();
    ASSERT_TRUE(c->getShareForPath("/alice/docs"));
    std::string error = "earlier";
    // The server's refusal: its text comes back.
    EXPECT_FALSE(c->updateShareSettings("", "Docs", false, true, "0", "many", error));
    EXPECT_EQ("Invalid download limit", error);

    // Accepted, but the share read back has no password flag.
    server().route("/core/getshareforid", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& resp) {
        resp.body = testsrv::recordsXml("shares", "share", {{{"shareid", "7"}, {"sharename", "Docs"}}});
    });
    LogCapture log("cirvaultdrive");
    error = "earlier";
    // The update counts as successful only when the share read back is complete. A false result
    // with the error text untouched can therefore follow a change that the server has already
    // made.
    EXPECT_FALSE(c->updateShareSettings("", "Docs", false, true, "0", "", error));
    EXPECT_EQ("earlier", error);
    EXPECT_TRUE(log.contains("updateShareSettingsFailed to get share data", Poco::Message::PRIO_ERROR));
    // The new name is stored although the call returned false, so a caller must not take false to
    // mean that nothing changed.
    EXPECT_EQ("Docs", model([](testsrv::ShareData& d) { return d.shares["7"].name; }));

    server().setFault("/app/larkspan/updateshare", Fault::dropped());
    EXPECT_FALSE(c->updateShareSettings("", "Other", false, true, "0", "", error));
    // A failed update request has a log text of its own, different from that of a failed read
    // back.
    EXPECT_TRUE(log.contains("updateShareSettingsFailed to update share", Poco::Message::PRIO_ERROR));
}

TEST_F(Controller, CommandReplyRule) {
    struct Case {
        std::string name;
        RecordList reply;
        bool readable;
        std::string outcome; // success flag and message after the call
    };
    auto rec = [](RecordMap::Map m) { return RecordList{Cirvault::makeRecord(std::move(m))}; };
    // Only the exact texts 0 and 1 are verdicts; even a blank before the 1 makes the reply
    // unreadable. A refusal without a message is readable, and it empties the message instead of
    // keeping the earlier one.
    const std::vector<Case> cases = {
        {"success", rec({{"result", "1"}, {"message", "done"}}), true, "1/done"},
        {"refusal", rec({{"result", "0"}, {"message", "no"}}), true, "0/no"},
        {"refusal without message", rec({{"result", "0"}}), true, "0/"},
        {"result 2", rec({{"result", "2"}, {"message", "odd"}}), false, "x/earlier"},
        {"result with a blank", rec({{"result", " 1"}}), false, "x/earlier"},
        {"no result", rec({{"message", "odd"}}), false, "x/earlier"},
        {"empty reply", RecordList{}, false, "x/earlier"},
    };
    // No connection is needed, because these methods work only on the reply passed to them.
    SharingController c;
    for (const Case& k : cases) {
        // Starting with true makes a refusal visible, as the flag then has to change to false.
        bool success = true;
        std::string message = "earlier";
        const bool readable = c.parseCommandResult(k.reply, success, message);
        EXPECT_EQ(k.readable, readable) << k.name;
        // An unreadable reply leaves both outputs alone.
        const std::string flag = readable ? (success ? "1" : "0") : (success ? "x" : "changed");
        EXPECT_EQ(k.outcome, flag + "/" + message) << k.name;
    }
    std::string error = "earlier";
    // The returned value has the opposite sense to most calls here: true means that an error was
    // found, and only then is the text replaced.
    EXPECT_FALSE(c.checkForErrorinResponse({}, error));
    EXPECT_FALSE(c.checkForErrorinResponse(rec({{"message", "x"}}), error));
    EXPECT_EQ("earlier", error);
    EXPECT_TRUE(c.checkForErrorinResponse(rec({{"error", "Bad date"}}), error));
    EXPECT_EQ("Bad date", error);
}

TEST_F(Controller, PasswordsComeFromTheCommandMessage) {
    auto c = controller();
    ASSERT_TRUE(c->getShareForPath("/alice/docs"));
    std::string password = "earlier";
    EXPECT_TRUE(c->getPasswordForShare(password));
    EXPECT_EQ("pw", password);
    // The controller still has share 7 as current, but the server now refuses its password because
    // the share belongs to another account.
    model([](testsrv::ShareData& d) { d.shares["7"].owner = "bob"; });
    password = "earlier";
    EXPECT_FALSE(c->getPasswordForShare(password));
    EXPECT_EQ("earlier", password);
    // A random password does not depend on who owns the current share, so this succeeds where the
    // call above was refused.
    EXPECT_TRUE(c->getRandomPassword(password));
    EXPECT_NE("earlier", password);
    EXPECT_FALSE(password.empty());
}

// Names, paths and profiles with form-special and non-ASCII characters
// reach the server and come back byte for byte, also under the C locale.
TEST_F(Controller, SpecialAndNonAsciiTextsRoundTripUnderAnyLocale) {
    // Each special character would show a different mistake in the encoding. An unescaped & or =
    // would break up the form field, a bare + would be read as a blank, and a %41 decoded once too
    // often would become the letter A.
    const std::string odd = "R\xC3\xA9sum\xC3\xA9 & co = 1+1 %41 \xE6\x97\xA5";
    const std::string path = "/alice/" + odd;
    const std::string profile = "j\xC3\xBCrgen&=+%";
    const std::string address = "j\xC3\xBCrgen+x%y@example.test";
    // The file must exist on the server, since sharing a missing item is refused.
    server().writeFile(path, "x");
    model([&](testsrv::ShareData& d) { d.profiles[profile] = address; });
    for (const char* locale : {"C", "C.UTF-8"}) {
        // The locale is added to every failure message inside the loop, so it is clear which round
        // failed.
        SCOPED_TRACE(locale);
        std::setlocale(LC_ALL, locale);
        auto c = controller();
        std::string error;
        ASSERT_TRUE(c->quickshare(path, error)) << error;
        EXPECT_EQ(path, c->getShareLocation());
        EXPECT_EQ(odd, c->getSharedObjName());
        ASSERT_TRUE(c->updateShareSettings("", odd, false, true, "0", "", error)) << error;
        EXPECT_EQ(odd, c->getShareName());
        ASSERT_TRUE(c->getShareForPath(path));
        EXPECT_EQ(odd, c->getShareName());

        std::vector<std::string> completions;
        // The search text is taken from the middle of the profile's id, directly after the
        // non-ASCII letter, and contains the & itself.
        ASSERT_TRUE(c->searchProfiles("rgen&", completions));
        ASSERT_EQ(1u, completions.size());
        EXPECT_EQ(address + " ( " + profile + " )", completions[0]);
        ASSERT_EQ(1u, c->getCompletions().size());
        // The kept completion is compared as UTF-8 bytes, because a conversion that follows the
        // process's locale could lose the text under the C locale.
        EXPECT_EQ(completions[0], std::string(c->getCompletions()[0].utf8_str())) << "completion text emptied";
        std::string id;
        ASSERT_TRUE(c->getUserIdFromSelectedCompletion(completions[0], id));
        // The id given back for a completion is the address, not the profile name in the brackets,
        // and it is what is then added to the share.
        EXPECT_EQ(address, id);
        ASSERT_TRUE(c->addUserToShare(id, error)) << error;
        RecordList users;
        ASSERT_TRUE(c->getUserPermissionData(users));
        ASSERT_EQ(1u, users.size());
        EXPECT_EQ(address, users[0]->get("name"));
        // The share is taken away again so that quickshare has to create a new one in the next
        // round.
        model([&](testsrv::ShareData& d) { d.shares.erase(d.findByPath(path)->id); });
    }
    // The locale belongs to the whole process, so it is set back to C, the one a program starts
    // with, for the tests that follow.
    std::setlocale(LC_ALL, "C");
}

} // namespace
