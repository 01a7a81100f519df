// The device-code flows: the device request, the administrator's approval,
// the sign-in with the code, its time-out and an invalid code. One table;
// each flow runs its steps on one connector and checks all seven flags
// (authenticated, bad login, second factor, device code required, device
// session timed out, device code invalid, administrator approval) after each.
#include "SignInHelpers.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

using Cirvault::CVConnector;
using conntest::flags;

namespace {

// Three of these act outside the connector: Approve and Expire change the server's state, and
// UnknownUser rewrites the settings record. They leave the step's result at its default, so a Step
// that uses one must carry true as its expected result.
enum class Action {
    Request,        // requestDeviceAccess
    SignInWithCode, // sign in with the code the server issued
    SignInWrong,    // sign in with a code the server never issued
    SignInEmpty,    // sign in with an empty device code
    Approve,        // the administrator approves (no connector call)
    Expire,         // the code's session times out (no connector call)
    UnknownUser,    // the settings' profile becomes an unknown account
};

// One action and what must hold right after it. The flags text has one digit per letter of
// ABFCTIM, in the order the seven flags are listed above. "0001011" therefore reads as device code
// required, device code invalid and administrator approval, with the other four down.
struct Step {
    Action action;
    bool result;
    const char* flags;     // after the step, "ABFCTIM"
    // An empty string is a real check here: it demands that the connector's last error is empty.
    // Only nullptr skips the comparison.
    const char* lastError; // nullptr: not checked
    const char* logLine;   // nullptr: not checked
};

// Login mode is kept as text because it goes into the settings record unchanged, which lets a row
// hold "-1". The steps run in order and build on each other's state, so reordering them changes
// the expected flags.
struct Flow {
    const char* name;
    const char* loginMode;
    bool approvalRequired;
    std::vector<Step> steps;
};

const char* USER_CODE_TEXT = "Enter the code shown in your browser";
const char* ADMIN_TEXT = "Waiting for the administrator's approval";

class DeviceCode : public conntest::SignInFixture {};

TEST_F(DeviceCode, FlowsSetTheFlagsOfEachOutcome) {
    // The rows also pin down which flags survive a step. A sign-in after approval gives "1000001":
    // the code-required and invalid flags drop, the approval flag stays. A time-out gives
    // "0000100", so code required drops there, while an invalid code in mode 1 keeps it up as
    // "0001010". An unknown user adds bad login to the pending flags: "0001001" becomes "0101001".
    const std::vector<Flow> flows = {
        {"user code",
         "1",
         false,
         {{Action::Request, true, "0001000", USER_CODE_TEXT, "Authorization submitted. Require User Auth code"},
          {Action::SignInWithCode, true, "1000000", "", nullptr}}},
        {"administrator approval",
         "1",
         true,
         {{Action::Request, true, "0001001", ADMIN_TEXT, "Authorization submitted. Admin Approval Required first"},
          // Before the approval the code is refused; the approval flag stays.
          {Action::SignInWithCode, false, "0001011", "",
           "Authorization code is invalid. Required re authorization flow"},
          {Action::Approve, true, nullptr, nullptr, nullptr},
          {Action::SignInWithCode, true, "1000001", "", nullptr}}},
        {"session time-out",
         "1",
         false,
         {{Action::Request, true, "0001000", USER_CODE_TEXT, nullptr},
          {Action::Expire, true, nullptr, nullptr, nullptr},
          {Action::SignInWithCode, false, "0000100", "",
           "Authentication code timed out (Requires user to refresh login in browser)"}}},
        {"invalid code",
         "1",
         false,
         {{Action::Request, true, "0001000", USER_CODE_TEXT, nullptr},
          {Action::SignInWrong, false, "0001010", "", nullptr}}},
        {"invalid code outside login mode 1 is a bad login",
         "2",
         false,
         {{Action::Request, true, "0001000", USER_CODE_TEXT, nullptr},
          {Action::SignInWrong, false, "0100000", "Invalid authorization code",
           "Guest Login failed.  result=0 message: Invalid authorization code"}}},
        {"negative login mode uses the device code",
         "-1",
         false,
         {{Action::Request, true, "0001000", USER_CODE_TEXT, nullptr},
          {Action::SignInWithCode, true, "1000000", "", nullptr}}},
        {"empty code sends nothing and changes no flag",
         "1",
         true,
         {{Action::Request, true, "0001001", ADMIN_TEXT, nullptr},
          {Action::SignInEmpty, false, "0001001", "", "No dev auth code available"}}},
        {"refused device request keeps the pending flags",
         "1",
         true,
         {{Action::Request, true, "0001001", ADMIN_TEXT, nullptr},
          {Action::UnknownUser, true, nullptr, nullptr, nullptr},
          {Action::Request, false, "0101001", "Unknown user",
           "Authorization  failed.  result=0 message: Unknown user"}}},
        {"signed-in connector asking again",
         "1",
         false,
         {{Action::Request, true, "0001000", USER_CODE_TEXT, nullptr},
          {Action::SignInWithCode, true, "1000000", "", nullptr},
          {Action::Request, true, "0001000", USER_CODE_TEXT, nullptr}}},
    };

    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        // All flows talk to the same server within this one test, so requests recorded by an
        // earlier flow must go before this flow's journal is read.
        server().clearJournal();
        // Set for false as well as true, because the flows share one user and a true from an
        // earlier flow would otherwise carry over.
        testsrv::signInState(server()).setDeviceApprovalRequired(USER, flow.approvalRequired);
        // A new record per flow keeps a profile or device code changed by one flow out of the
        // next. The steps edit this record after the connector is built, and the connector must
        // see those edits: the form check below compares the code it sent with the one in the
        // record.
        RecordList s = conntest::settingsFor(server().baseUrl(), {{Cirvault::PROFILE_KEY, USER},
                                                                  {Cirvault::LOGINMODE_KEY, flow.loginMode},
                                                                  {Cirvault::RMC_CLIENT_ID, "client-1"}});
        CVConnector c(s, false, "Tessary");
        for (std::size_t i = 0; i < flow.steps.size(); ++i) {
            const Step& step = flow.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // A capture for each step, so that a line logged by an earlier step cannot satisfy
            // this step's check.
            testsrv::LogCapture log;
            const std::size_t signInsBefore = server().requestCount("/core/loginguest");
            // Stays true for the actions that make no connector call.
            bool result = true;
            switch (step.action) {
            case Action::Request:
                result = c.requestDeviceAccess();
                break;
            case Action::SignInWithCode:
                // Read from the server only now, since the code is issued by the Request step
                // before it and cannot be written into the table.
                s[0]->set(Cirvault::DEV_AUTH_CODE_KEY, state().deviceCode(USER));
                result = c.Authenticate(true, false);
                break;
            case Action::SignInWrong:
                s[0]->set(Cirvault::DEV_AUTH_CODE_KEY, "never-issued");
                result = c.Authenticate(true, false);
                break;
            case Action::SignInEmpty:
                s[0]->set(Cirvault::DEV_AUTH_CODE_KEY, "");
                result = c.Authenticate(true, false);
                // The flags and the false result would look the same if the server had turned the
                // request down. Only the unchanged count shows that nothing was sent.
                EXPECT_EQ(signInsBefore, server().requestCount("/core/loginguest"));
                break;
            case Action::Approve:
                state().approveDevice(USER);
                break;
            case Action::Expire:
                state().expireDeviceSession(USER);
                break;
            case Action::UnknownUser:
                s[0]->set(Cirvault::PROFILE_KEY, "nobody");
                break;
            }
            EXPECT_EQ(step.result, result);
            if (step.flags) {
                EXPECT_EQ(step.flags, flags(c));
            }
            if (step.lastError) {
                EXPECT_EQ(step.lastError, c.getLastError());
            }
            if (step.logLine) {
                EXPECT_TRUE(log.contains(step.logLine)) << log.text();
            }
            // SignInEmpty must stay out of this condition: its flow sends no sign-in at all, so
            // the journal would have no entry and back() on an empty list is undefined.
            if (step.action == Action::SignInWithCode || step.action == Action::SignInWrong) {
                const std::string body = server().journalFor("/core/loginguest").back().body;
                // The code takes the place of the password, which must be empty in the form. The
                // body holds values as they were encoded for sending, so the expected code is
                // encoded before it is compared.
                EXPECT_EQ("", conntest::rawFormValue(body, "password"));
                EXPECT_EQ(Cirvault::encodeFormValue(s[0]->get(Cirvault::DEV_AUTH_CODE_KEY)),
                          conntest::rawFormValue(body, "dsc"));
            }
        }
    }
}

// A signed-in device connector sends the new session's cookies.
TEST_F(DeviceCode, SignInWithTheCodeStartsASession) {
    set(Cirvault::LOGINMODE_KEY, "1");
    CVConnector c = connector();
    // Has to come first and succeed, because it makes the server issue the code that the next line
    // reads. ASSERT stops the test here rather than letting a missing code fail later in a
    // confusing way.
    ASSERT_TRUE(c.requestDeviceAccess());
    set(Cirvault::DEV_AUTH_CODE_KEY, state().deviceCode(USER));
    ASSERT_TRUE(c.Authenticate(true, false));
    RecordList status;
    // The flags alone would not show that the server accepts the session. This second request
    // does, as the reply names the signed-in profile.
    ASSERT_TRUE(c.getServerStatus(status, true));
    EXPECT_EQ("alice", status.at(0)->get("currentprofile"));
}

// Unlike the unknown-user refusal in the table above, which raises bad login, these replies give
// the connector no answer it can use, and even a 401 must leave the flags alone.
TEST_F(DeviceCode, BrokenDeviceRequestRepliesChangeNoFlag) {
    struct Case {
        const char* name;
        testsrv::Fault fault;
    };
    const std::vector<Case> cases = {
        {"not xml", testsrv::Fault::withStatus(200, "<html>")},
        {"401", testsrv::Fault::withStatus(401, "Unauthorized")},
        {"no record", testsrv::Fault::withStatus(200, "<commands/>")},
        {"dropped", testsrv::Fault::dropped()},
    };
    for (const auto& k : cases) {
        server().setFault("/core/requestdeviceaccess", k.fault);
        // Starting with a cookie makes the connector begin as authenticated, "1000000". A
        // connector with no flag raised could not show that a broken reply wrongly cleared one.
        CVConnector c(settings, false, "Tessary", conntest::cookies({{"s", "1"}}));
        // Gives the connector an old error to lose; without it, an empty text at the end would
        // prove nothing.
        c.setLastError("earlier");
        EXPECT_FALSE(c.requestDeviceAccess()) << k.name;
        EXPECT_EQ("1000000", flags(c)) << k.name;
        EXPECT_EQ("", c.getLastError()) << k.name; // cleared before sending, not set after
    }
}

} // namespace
