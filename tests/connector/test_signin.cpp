// Password sign-in, the second factor, registration for remote management,
// the session's profile and the server status against the test server.
#include "SignInHelpers.h"

#include "LogCapture.h"

#include <Poco/Environment.h>

#include <gtest/gtest.h>

using Cirvault::CVConnector;
using conntest::flags;
using conntest::formFieldNames;
using conntest::rawFormValue;
using testsrv::Fault;
using testsrv::JournalEntry;

namespace {

// Fixture for the tests below. The seven-digit text from flags(c) is how they read the connector's
// state. Read from the left, the first digit is the signed-in state, the second a bad login and
// the third a pending second factor. So "0110000" means not signed in, last attempt refused, code
// still wanted.
class SignIn : public conntest::SignInFixture {};

// The order matters: formFieldNames results are compared as whole vectors, so a field sent in
// another position fails the tests just like a missing one.
const std::vector<std::string> CLIENT_FIELDS = {"remote_client_id",         "remote_client_api_level",
                                                "remote_client_disp_name",  "remote_client_app_version",
                                                "remote_client_os_type",    "remote_client_os_version",
                                                "remote_client_type"};

// Builds the expected field order of a form: head, then the seven client fields, then tail. For
// example, {"userid", "password"} with {"no2facode"} gives ten names with no2facode last. head is
// taken by value, so the insertions work on a private copy that is then returned.
std::vector<std::string> fieldsWith(std::vector<std::string> head, const std::vector<std::string>& tail = {}) {
    head.insert(head.end(), CLIENT_FIELDS.begin(), CLIENT_FIELDS.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Follows one sign-in through the form sent, the cookies stored and the next request. That last
// step shows the cookies are really used, not merely kept.
TEST_F(SignIn, PasswordSignInStoresTheSessionCookiesAndSendsThemNext) {
    CVConnector c = connector();
    testsrv::LogCapture log;
    ASSERT_TRUE(c.Authenticate(false, false));
    EXPECT_EQ("1000000", flags(c));
    EXPECT_EQ(1u, log.count("Authenticate", Poco::Message::PRIO_TRACE));
    EXPECT_EQ(1u, log.count("doGuestLogin : Elapsed time = ", Poco::Message::PRIO_DEBUG));
    EXPECT_EQ(std::string::npos, log.text().find(PASSWORD)); // the password is never logged

    const JournalEntry sent = server().journalFor("/core/loginguest").at(0);
    EXPECT_EQ("POST", sent.method);
    EXPECT_EQ(fieldsWith({"userid", "password"}, {"no2facode"}), formFieldNames(sent.body));
    EXPECT_EQ("0", rawFormValue(sent.body, "no2facode"));
    EXPECT_EQ("4", rawFormValue(sent.body, "remote_client_api_level"));
    EXPECT_EQ("0", rawFormValue(sent.body, "remote_client_type")); // no such setting
    // These are the fields as the server decoded them, while rawFormValue above reads the body
    // still encoded. The display name holds blanks and parentheses, so it is compared in decoded
    // form.
    const auto fields = state().lastSignInFields();
    // The machine's node name is appended to the configured name, so on a host called build1 the
    // field would read "Tessary (build1)".
    EXPECT_EQ("Tessary (" + Poco::Environment::nodeName() + ")", fields.at("remote_client_disp_name"));
    EXPECT_EQ("Debian 12", fields.at("remote_client_os_version"));

    const auto cookies = c.getCookies();
    // ASSERT rather than EXPECT, because the lines below index into the list and must not run when
    // it is short.
    ASSERT_EQ(2u, cookies.size());
    EXPECT_EQ(testsrv::TestServer::SESSION_COOKIE, cookies[0].getName());
    EXPECT_EQ("alice", server().sessionUser(cookies[0].getValue()));

    RecordList status;
    ASSERT_TRUE(c.getServerStatus(status, true));
    const JournalEntry next = server().journalFor("/core/getsystemstatus").at(0);
    // The whole header is compared, which fixes the cookie order and the "; " separator as well as
    // the values.
    EXPECT_EQ("orvane-session=" + cookies[0].getValue() + "; orvane-login-user=alice", next.header("Cookie"));
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("alice", status[0]->get("currentprofile"));
    EXPECT_EQ("ORVANE_CLOUD", status[0]->get("OS"));
}

// With both arguments true the form carries no2facode=1, where the test above, with both false,
// sends 0.
TEST_F(SignIn, NoSecondFactorFlagIsSent) {
    CVConnector c = connector();
    ASSERT_TRUE(c.Authenticate(true, true));
    EXPECT_EQ("1", rawFormValue(server().journalFor("/core/loginguest").at(0).body, "no2facode"));
}

TEST_F(SignIn, WrongPasswordIsABadLoginWithTheServersMessage) {
    set(Cirvault::PASSWORD_KEY, "wrong");
    // Starts with a cookie already present, so the test can tell a refusal that leaves the cookies
    // alone from one that empties them.
    CVConnector c = CVConnector(settings, false, "Tessary", conntest::cookies({{"old", "1"}}));
    testsrv::LogCapture log;
    EXPECT_FALSE(c.Authenticate(true, false));
    EXPECT_EQ("0100000", flags(c));
    EXPECT_TRUE(c.isBadLogin());
    EXPECT_EQ("Invalid username or password", c.getLastError());
    // Reading the last error also clears it, so a second call returns an empty text. A caller that
    // needs the message twice has to keep its own copy.
    EXPECT_EQ("", c.getLastError());
    EXPECT_EQ(1u, log.count("Guest Login failed.  result=0 message: Invalid username or password",
                            Poco::Message::PRIO_ERROR));
    EXPECT_EQ(1u, c.getCookies().size()); // a refusal keeps the cookies it had
}

// Takes one connector through password, wrong code and right code. The connector keeps the token
// between the calls, since do2FAVerification receives only the code.
TEST_F(SignIn, SecondFactorThenSuccessCarriesTheNewCookies) {
    // The token contains characters that have a meaning of their own in a form body, so sending it
    // unencoded would split or alter the field.
    state().requireSecondFactor(USER, "731904", "tok&en=+/x");
    CVConnector c = connector();
    testsrv::LogCapture log;
    // Authenticate returns false here although the password was accepted. Callers must look at the
    // second-factor flag to tell this from a refusal, and the bad-login digit stays 0.
    EXPECT_FALSE(c.Authenticate(true, false));
    EXPECT_EQ("0010000", flags(c));
    EXPECT_TRUE(log.contains("TWO FA Required", Poco::Message::PRIO_INFORMATION));
    // No session exists until the code is accepted, so there is nothing to store yet.
    EXPECT_TRUE(c.getCookies().empty());

    // A wrong code is a bad login and keeps the second-factor flag.
    EXPECT_FALSE(c.do2FAVerification("000000"));
    EXPECT_EQ("0110000", flags(c));
    EXPECT_EQ("Invalid verification code", c.getLastError());
    EXPECT_TRUE(log.contains("2FA login failed.  result=0 message: Invalid verification code",
                             Poco::Message::PRIO_ERROR));

    // The same connector can try again after a wrong code without repeating the password step.
    ASSERT_TRUE(c.do2FAVerification("731904"));
    EXPECT_TRUE(c.isAuthenticated());
    EXPECT_TRUE(log.contains("2FA Login successful!", Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(log.contains("200 OK", Poco::Message::PRIO_TRACE));

    // Index 1 because the wrong code above was the first request to this path.
    const JournalEntry verify = server().journalFor("/core/2falogin").at(1);
    EXPECT_EQ(fieldsWith({"userid", "code", "token"}), formFieldNames(verify.body));
    // On the wire & becomes %26, = becomes %3D, + becomes %2B and / becomes %2F. The next check
    // shows that the server decodes this back to the original token.
    EXPECT_EQ("tok%26en%3D%2B%2Fx", rawFormValue(verify.body, "token"));
    EXPECT_EQ("tok&en=+/x", state().lastSignInFields().at("token"));

    const auto cookies = c.getCookies();
    ASSERT_EQ(2u, cookies.size());
    EXPECT_EQ("alice", server().sessionUser(cookies[0].getValue()));
    RecordList status;
    ASSERT_TRUE(c.getServerStatus(status, true));
    EXPECT_NE(std::string::npos, server().journalFor("/core/getsystemstatus").at(0).header("Cookie").find(
                                     "orvane-session=" + cookies[0].getValue()));
    EXPECT_EQ("alice", status.at(0)->get("currentprofile"));
}

// Sign-in refusals that send nothing and change no flag.
TEST_F(SignIn, MissingPasswordOrDeviceCodeSendsNothing) {
    // The changes are applied to the base settings first, then the keys marked for removal are
    // erased. This keeps an empty value and an absent key apart as separate cases.
    struct Case {
        const char* name;
        RecordMap::Map changes;
        bool removePassword;
        bool removeCode;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"no password", {}, true, false, "Cannot find plain text key for Guest Login"},
        {"empty password", {{Cirvault::PASSWORD_KEY, ""}}, false, false, "Cannot find plain text key for Guest Login"},
        {"device mode without code", {{Cirvault::LOGINMODE_KEY, "1"}}, false, true,
         "Cannot find plain text key for Guest Login"},
        {"device mode, empty code", {{Cirvault::LOGINMODE_KEY, "1"}, {Cirvault::DEV_AUTH_CODE_KEY, ""}}, false, false,
         "No dev auth code available"},
    };
    // The settings record is shared by all cases, so each one starts again from this snapshot.
    // Without it, a password erased in the first case would still be missing in the later ones.
    const RecordMap::Map base = settings[0]->snapshot();
    for (const auto& k : cases) {
        settings[0]->assign(base);
        for (const auto& change : k.changes)
            set(change.first, change.second);
        if (k.removePassword)
            settings[0]->erase(Cirvault::PASSWORD_KEY);
        if (k.removeCode)
            settings[0]->erase(Cirvault::DEV_AUTH_CODE_KEY);
        // The cookie makes the connector start out signed in, so the "1000000" below proves that a
        // sign-in given up locally does not end an existing session.
        CVConnector c(settings, false, "Tessary", conntest::cookies({{"s", "1"}}));
        testsrv::LogCapture log;
        EXPECT_FALSE(c.Authenticate(true, false)) << k.name;
        EXPECT_EQ("1000000", flags(c)) << k.name;
        EXPECT_EQ(1u, log.count(k.logLine, Poco::Message::PRIO_ERROR)) << k.name;
        // The count runs over the whole loop and all paths, so a request sent by an earlier case
        // would show up here too.
        EXPECT_EQ(0u, server().requestCount()) << k.name;
    }
}

// Which login mode texts select the password and which the device code.
TEST_F(SignIn, LoginModeTextSelectsPasswordOrDeviceCode) {
    struct Case {
        const char* mode; // nullptr: key absent
        bool deviceCode;
    };
    // The device code is chosen only when the whole text reads as a nonzero integer. "1x" and " 1"
    // fail because of the extra character, and 99999999999 does not fit a 32-bit int, whose
    // maximum is 2147483647. A sign is accepted, so "-1" and "+3" count as nonzero. Everything
    // else falls back to the password.
    const std::vector<Case> cases = {
        {nullptr, false}, {"", false},  {"0", false},  {"abc", false}, {"1x", false}, {" 1", false},
        {"99999999999", false}, {"1", true}, {"2", true}, {"-1", true}, {"+3", true},
    };
    set(Cirvault::DEV_AUTH_CODE_KEY, "code-1");
    for (const auto& k : cases) {
        const std::string name = k.mode ? std::string("\"") + k.mode + "\"" : "absent";
        if (k.mode)
            set(Cirvault::LOGINMODE_KEY, k.mode);
        else
            settings[0]->erase(Cirvault::LOGINMODE_KEY);
        // Needed so that at(0) below is the request of this round and not that of the first mode.
        server().clearJournal();
        CVConnector c = connector();
        // The result is ignored on purpose: the form is journalled whether or not the server
        // accepts the code, and only the choice of field matters here.
        c.Authenticate(true, false);
        const std::string body = server().journalFor("/core/loginguest").at(0).body;
        const auto names = formFieldNames(body);
        // Field 0 is userid, so the credential is field 1, and its name shows which mode was used.
        EXPECT_EQ(k.deviceCode ? "dsc" : "password", names.at(1)) << name;
        EXPECT_EQ(k.deviceCode ? "code-1" : "secret", rawFormValue(body, names.at(1))) << name;
    }
}

// Replies that are not what a sign-in expects: a failure, never a crash.
TEST_F(SignIn, BrokenSignInRepliesFailWithTheRightLastError) {
    struct Case {
        const char* name;
        Fault fault;
        const char* lastError;
    };
    // The body decides the outcome, not the HTTP status. Text that does not parse as XML, such as
    // the page with an unclosed br, gives the "Invalid response" message. XML that parses but does
    // not hold exactly one record leaves the last error empty. A 401 with a proper command record
    // is treated as a refusal, and its message is passed on.
    const std::vector<Case> cases = {
        {"html 401", Fault::withStatus(401, "<html><body>Unauthorized<br></body></html>"),
         "Invalid response, check Server."},
        {"well-formed 401 page", Fault::withStatus(401, "<html><body>Unauthorized</body></html>"), ""},
        {"plain text", Fault::withStatus(200, "Service temporarily down"), "Invalid response, check Server."},
        {"empty body", Fault::withStatus(200, ""), "Invalid response, check Server."},
        {"truncated", Fault::truncated(30), "Invalid response, check Server."},
        {"two records",
         Fault::withStatus(200, testsrv::recordsXml("commands", "command", {{{"result", "1"}}, {{"result", "1"}}})),
         ""},
        {"no record", Fault::withStatus(200, "<commands/>"), ""},
        {"xml 401 refusal", Fault::withStatus(401, testsrv::commandXml("loginguest", "5", "Locked")), "Locked"},
    };
    for (const auto& k : cases) {
        server().setFault("/core/loginguest", k.fault);
        // Starting from a signed-in connector makes the flag check meaningful: each of these
        // failures must drop the first digit.
        CVConnector c(settings, false, "Tessary", conntest::cookies({{"s", "1"}}));
        testsrv::LogCapture log;
        EXPECT_FALSE(c.Authenticate(true, false)) << k.name;
        EXPECT_EQ(k.lastError, c.getLastError()) << k.name;
        // Only a refusal stated by the server counts as a bad login. A broken reply says nothing
        // about the credentials, so it leaves all flags at 0.
        const bool refusal = std::string(k.lastError) == "Locked";
        EXPECT_EQ(refusal ? "0100000" : "0000000", flags(c)) << k.name;
        // An empty last error marks the cases with a wrong record count. They log the "More than
        // the expected records" line even when the reply holds no record at all.
        const bool countFailure = std::string(k.lastError).empty();
        EXPECT_EQ(countFailure ? 1u : 0u,
                  log.count("Unexpected XML response for loginguest. More than the expected records received!",
                            Poco::Message::PRIO_ERROR))
            << k.name;
    }
}

// Two ways to fail, a connection dropped without a reply and a reply that cannot be parsed. Both
// must leave an error class behind as well as a message.
TEST_F(SignIn, ExceptionClassIsKeptForAFailedExchange) {
    server().setFault("/core/loginguest", Fault::dropped());
    CVConnector c = connector();
    EXPECT_FALSE(c.Authenticate(true, false));
    // Only checked for being non-empty, as the text for a dropped connection is not fixed by this
    // test.
    EXPECT_NE("", c.getLastError());
    EXPECT_NE("", c.getLastErrorClass());

    server().setFault("/core/loginguest", Fault::withStatus(200, "<oops"));
    EXPECT_FALSE(c.Authenticate(true, false));
    EXPECT_EQ("Invalid response, check Server.", c.getLastError());
    EXPECT_NE("", c.getLastErrorClass());
}

TEST_F(SignIn, AuthenticateWithoutSettingsSendsNothing) {
    // An empty record list stands for a connector whose settings were never loaded. It must refuse
    // before it tries to reach a server.
    CVConnector c(RecordList{}, false, "Tessary");
    testsrv::LogCapture log;
    EXPECT_FALSE(c.Authenticate(true, false));
    EXPECT_EQ(1u, log.count("No configuration data loaded. Authentication cannot be performed",
                            Poco::Message::PRIO_ERROR));
    EXPECT_EQ(0u, server().requestCount());
}

TEST_F(SignIn, ServerStatus) {
    testsrv::LogCapture log;
    // The "old" record is a marker: finding it after a failed call shows that the caller's list
    // was not touched.
    RecordList status{Cirvault::makeRecord({{"old", "1"}})};

    // Not signed in and the caller wants a session: no request at all.
    CVConnector anonymous = connector();
    // The second argument asks for a signed-in session. With true the call is refused locally,
    // while with false the request goes out and the server decides.
    EXPECT_FALSE(anonymous.getServerStatus(status, true));
    EXPECT_EQ(1u, log.count("getServerStatus : Not authenticated. Cannot get server status",
                            Poco::Message::PRIO_ERROR));
    EXPECT_EQ(0u, server().requestCount("/core/getsystemstatus"));

    // Sent without a session: the server's 401 is a silent failure.
    log.clear();
    EXPECT_FALSE(anonymous.getServerStatus(status, false));
    EXPECT_EQ(1u, server().requestCount("/core/getsystemstatus"));
    EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR));
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("1", status[0]->get("old"));

    CVConnector c = connector();
    ASSERT_TRUE(c.Authenticate(true, false));
    ASSERT_TRUE(c.getServerStatus(status, true));
    EXPECT_EQ("/core/getsystemstatus?nousage=0", server().journalFor("/core/getsystemstatus").back().target);
    // Still one record, now with the server's values: a success replaces the list instead of
    // adding to it.
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("4", status[0]->get("apilevel"));
    EXPECT_EQ(1u, log.count("getServerStatus : Elapsed time = ", Poco::Message::PRIO_INFORMATION));

    // A reply without a status record fails, and the list stays as it was.
    status = RecordList{Cirvault::makeRecord({{"old", "1"}})};
    server().setFault("/core/getsystemstatus", Fault::withStatus(200, "<systemstatus></systemstatus>"));
    EXPECT_FALSE(c.getServerStatus(status, true));
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("1", status[0]->get("old"));

    // A 500 fails silently; a body that is not XML fails with a log line.
    for (int code : {401, 500}) {
        server().setFault("/core/getsystemstatus", Fault::withStatus(code, "<html>down</html>"));
        log.clear();
        EXPECT_FALSE(c.getServerStatus(status, true)) << code;
        EXPECT_EQ(0u, log.count("", Poco::Message::PRIO_ERROR)) << code;
        EXPECT_EQ("1", status.at(0)->get("old"));
    }
    server().setFault("/core/getsystemstatus", Fault::withStatus(200, "not xml"));
    log.clear();
    EXPECT_FALSE(c.getServerStatus(status, true));
    EXPECT_EQ(1u, log.count("getServerStatus : Caught Exception ", Poco::Message::PRIO_ERROR));
    EXPECT_EQ("1", status.at(0)->get("old"));
}

TEST_F(SignIn, RegistrationForRemoteManagement) {
    CVConnector c = connector();
    testsrv::LogCapture log;

    // Without a session the server refuses: its message is the last error.
    EXPECT_FALSE(c.registerRMCClient());
    EXPECT_EQ("Session is not valid", c.getLastError());
    EXPECT_TRUE(log.contains("Command failed.  result=0 message: Session is not valid", Poco::Message::PRIO_ERROR));
    EXPECT_TRUE(state().registrations().empty());

    set(Cirvault::RMC_CLIENT_TYPE, "7");
    ASSERT_TRUE(c.Authenticate(true, false));
    log.clear();
    ASSERT_TRUE(c.registerRMCClient());
    EXPECT_EQ(1u, log.count("registerRMCClient : Elapsed time = ", Poco::Message::PRIO_DEBUG));
    const auto registered = state().registrations();
    ASSERT_EQ(1u, registered.size());
    EXPECT_EQ("client-1", registered[0].at("remote_client_id"));
    EXPECT_EQ("7", registered[0].at("remote_client_type"));
    EXPECT_EQ("3.1.0", registered[0].at("remote_client_app_version"));
    // Registration identifies the user by name only; neither password nor code is part of this
    // form.
    EXPECT_EQ(fieldsWith({"userid"}), formFieldNames(server().journalFor("/core/registerclientforrmc").back().body));

    server().setFault("/core/registerclientforrmc", Fault::withStatus(502, "<html>Bad gateway"));
    EXPECT_FALSE(c.registerRMCClient());
    EXPECT_EQ("Invalid response, check Server.", c.getLastError());
    EXPECT_TRUE(c.isAuthenticated()); // the registration leaves the session flag alone

    server().setFault("/core/registerclientforrmc", Fault::withStatus(200, "<commands/>"));
    EXPECT_FALSE(c.registerRMCClient());
    EXPECT_TRUE(log.contains("Unexpected XML response for registerrmcclient. More than the expected records received!",
                             Poco::Message::PRIO_ERROR));
}

// A rejected code leaves both the bad-login and the second-factor digit set, "0110000", which is
// the state needed to see which of them registration resets.
TEST_F(SignIn, RegistrationClearsThePendingSignInFlagsOnly) {
    state().requireSecondFactor(USER, "1");
    CVConnector c = connector();
    EXPECT_FALSE(c.Authenticate(true, false));
    EXPECT_FALSE(c.do2FAVerification("2"));
    EXPECT_EQ("0110000", flags(c));
    // The second-factor digit is cleared even though the registration itself fails.
    EXPECT_FALSE(c.registerRMCClient());
    EXPECT_EQ("0100000", flags(c)); // bad login kept, second factor cleared
}

TEST_F(SignIn, AuthenticationInfoComparesTheProfile) {
    CVConnector c = connector();
    // Starts as true so that the failed call below can be seen to leave it alone. The dropped
    // connection at the end repeats the check starting from false.
    bool other = true;
    testsrv::LogCapture log;
    EXPECT_FALSE(c.getAuthenticationInfo(other)); // no session: no info record
    EXPECT_TRUE(other);
    EXPECT_TRUE(log.contains("Unexpected XML response for getauthenticationinfo. Record count other than 1!",
                             Poco::Message::PRIO_ERROR));

    ASSERT_TRUE(c.Authenticate(true, false));
    ASSERT_TRUE(c.getAuthenticationInfo(other));
    EXPECT_FALSE(other);
    EXPECT_EQ("GET", server().journalFor("/core/getauthenticationinfo").back().method);

    set(Cirvault::PROFILE_KEY, "Alice"); // compared byte for byte
    // The profile was changed after the connector was built and still takes effect, so the
    // connector reads the shared settings record at call time. The session belongs to "alice",
    // which differs from "Alice" in case alone.
    ASSERT_TRUE(c.getAuthenticationInfo(other));
    EXPECT_TRUE(other);

    server().setFault("/core/getauthenticationinfo", Fault::dropped());
    other = false;
    EXPECT_FALSE(c.getAuthenticationInfo(other));
    EXPECT_FALSE(other);
    EXPECT_TRUE(log.contains("getAuthenticationInfo: Caught Exception ", Poco::Message::PRIO_ERROR));
}

// Every value of a sign-in form reaches the server exactly as given, and no
// value can add a field of its own.
TEST_F(SignIn, FormValuesArriveExactlyAsGiven) {
    // Sent unencoded, this name would end at the & and add a field called co.
    const std::string user = "jörg&co=+1";
    // The literal %20 catches double decoding, which would turn it into a blank. The + and the
    // real blank catch a mix-up between the two.
    const std::string password = "p&a=s+s wörd%20";
    const std::string awkward = "a&b=c+d é";
    server().addAccount(user, password);
    set(Cirvault::PROFILE_KEY, user);
    set(Cirvault::PASSWORD_KEY, password);
    // The API level is left out here and in the check below, since it is not among the settings
    // this test changes.
    for (const auto& key : {Cirvault::RMC_CLIENT_ID, Cirvault::RMC_CLIENT_APP_VERSION, Cirvault::RMC_CLIENT_OS_TYPE,
                            Cirvault::RMC_CLIENT_OS_VERSION, Cirvault::RMC_CLIENT_TYPE, Cirvault::RMC_CLIENT_DISP_NAME})
        set(key, awkward);

    // Shared by the four forms of this test; the second argument names the form in a failure
    // message.
    auto checkClientFields = [&](const std::map<std::string, std::string>& got, const std::string& what) {
        EXPECT_EQ(user, got.at("userid")) << what;
        for (const auto& name : {"remote_client_id", "remote_client_app_version", "remote_client_os_type",
                                 "remote_client_os_version", "remote_client_type"})
            EXPECT_EQ(awkward, got.at(name)) << what << " " << name;
        // Compared separately because the connector adds the node name to the configured value.
        EXPECT_EQ(awkward + " (" + Poco::Environment::nodeName() + ")", got.at("remote_client_disp_name")) << what;
    };

    // Password sign-in with a second factor whose code and token need encoding.
    state().requireSecondFactor(user, "12&34=+ü", "t&k=+ö");
    CVConnector c = connector();
    EXPECT_FALSE(c.Authenticate(true, false));
    EXPECT_TRUE(c.is2FARequired());
    checkClientFields(state().lastSignInFields(), "loginguest");
    EXPECT_EQ(password, state().lastSignInFields().at("password"));
    EXPECT_EQ(fieldsWith({"userid", "password"}, {"no2facode"}),
              formFieldNames(server().journalFor("/core/loginguest").back().body));

    ASSERT_TRUE(c.do2FAVerification("12&34=+ü"));
    checkClientFields(state().lastSignInFields(), "2falogin");
    EXPECT_EQ(fieldsWith({"userid", "code", "token"}), formFieldNames(server().journalFor("/core/2falogin").back().body));

    ASSERT_TRUE(c.registerRMCClient());
    checkClientFields(state().registrations().at(0), "registration");

    // Device code sign-in with a code that needs encoding.
    state().setNextDeviceCode(user, "dc&x=+ß");
    // Asks for device access first, which sends the same client fields. The code the server issued
    // is then put into the settings, where Authenticate looks for it in device mode.
    ASSERT_TRUE(c.requestDeviceAccess());
    checkClientFields(state().lastSignInFields(), "requestdeviceaccess");
    set(Cirvault::LOGINMODE_KEY, "1");
    set(Cirvault::DEV_AUTH_CODE_KEY, state().deviceCode(user));
    ASSERT_TRUE(c.Authenticate(true, false));
    EXPECT_EQ("dc&x=+ß", state().lastSignInFields().at("dsc"));
    EXPECT_EQ(fieldsWith({"userid", "dsc"}, {"no2facode"}),
              formFieldNames(server().journalFor("/core/loginguest").back().body));
}

// Runs both steps, as the password appears in the first request and the code and token belong to
// the second.
TEST_F(SignIn, SecretsAreMaskedInTheRequestLog) {
    state().requireSecondFactor(USER, "987654", "secret-token");
    CVConnector c = connector();
    testsrv::LogCapture log;
    c.Authenticate(true, false);
    c.do2FAVerification("987654");
    const std::string text = log.text();
    EXPECT_EQ(std::string::npos, text.find("987654"));
    EXPECT_EQ(std::string::npos, text.find("secret-token"));
    EXPECT_EQ(std::string::npos, text.find("password=secret"));
    // Proves that the form was logged at all. Without this, the checks above would also pass on an
    // empty log.
    EXPECT_NE(std::string::npos, text.find("password=***"));
}

// Redirects of the server root: followed only to https or to the same host.
TEST_F(SignIn, DetectLanFollowsOnlySafeRedirects) {
    // A second server on the same machine but another port, used as a redirect target that really
    // answers.
    testsrv::TestServer other;
    const std::string otherBase = other.baseUrl();
    const std::string port = std::to_string(server().port());
    struct Case {
        const char* name;
        int status;
        std::string location; // "" sends none
        std::string lanUrl;   // "" keeps the configured URL
    };
    const std::vector<Case> cases = {
        {"https elsewhere", 302, "https://files.lan:8443/ui/core/index.html", "https://files.lan:8443"},
        {"https with a prefix", 302, "https://files.lan/a/ui/core/index.html?x=1", "https://files.lan/a"},
        {"same host, other port", 302, otherBase + "/ui/core/index.html", otherBase},
        {"same host, any port", 302, "http://127.0.0.1:1/ui/core/index.html", "http://127.0.0.1:1"},
        {"plain http elsewhere", 302, "http://10.1.2.3/ui/core/index.html", ""},
        {"relative", 302, "/portal/ui/core/index.html", ""},
        {"only the page", 302, "/ui/core/index.html", ""},
        {"not a redirect", 200, "", ""},
        {"301 is not followed", 301, "https://files.lan/ui/core/index.html", ""},
        {"302 without Location", 302, "", ""},
        {"ftp", 302, "ftp://127.0.0.1/ui/core/index.html", ""},
    };
    const std::string configured = server().baseUrl();
    CVConnector c(settings, false, "Tessary", conntest::cookies({{"s", "1"}}));
    for (const auto& k : cases) {
        // Captures k by reference, which holds because the handler is replaced in each round and
        // the cases outlive the loop.
        server().route("/", [&k](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
            r.status = k.status;
            r.contentType = "text/html";
            r.body = "<html/>";
            if (!k.location.empty())
                r.headers.emplace_back("Location", k.location);
        });
        server().clearJournal();
        c.detectLan();
        EXPECT_EQ(k.lanUrl.empty() ? configured : k.lanUrl, c.getServerURI()) << k.name;
        const JournalEntry sent = server().journalFor("/").at(0);
        // The connector does hold a cookie, so this shows that the probe leaves the session out of
        // its request.
        EXPECT_FALSE(sent.hasHeader("Cookie")) << k.name;
        EXPECT_FALSE(sent.hasHeader("User-Agent")) << k.name;
        EXPECT_EQ("HTTP/1.1", sent.version) << k.name;
    }

    // Once moved, requests go to the new base.
    server().route("/", [&](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
        r.status = 302;
        r.headers.emplace_back("Location", otherBase + "/ui/core/index.html");
    });
    c.detectLan();
    other.route("/core/getsystemstatus", [](testsrv::TestServer&, const testsrv::Request&, testsrv::Response& r) {
        r.body = testsrv::recordsXml("s", "status", {{{"OS", "LAN"}}});
    });
    RecordList status;
    // The session check passes without a call to Authenticate because the connector was built with
    // a cookie.
    ASSERT_TRUE(c.getServerStatus(status, true));
    EXPECT_EQ("LAN", status.at(0)->get("OS"));
    // Together with the "LAN" record above, this shows that the request went to the new base alone
    // and not to both servers.
    EXPECT_EQ(0u, server().requestCount("/core/getsystemstatus"));
}

} // namespace
