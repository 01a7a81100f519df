// The single-sign-on companion without a window: its arguments, its start
// without a shell, the cookie text it hands back and how long the login
// window waits for it.
#include "SSOCompanion.h"

#include "common/TextFiles.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <fstream>

#include <sys/stat.h>

namespace {

using namespace Orvane::Sync;

// A stand-in companion that writes each argument it got on a line of its
// own into args.txt beside it, and ends with the status given.
std::string writeRecorder(const TempFolder& folder, int status) {
    const std::string script = folder.file("companion");
    std::ofstream out(script);
    out << "#!/bin/sh\n"
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
        << folder.file("args.txt") << "'\nexit " << status << "\n";
    out.close();
    ::chmod(script.c_str(), 0700);
    return script;
}

TEST(SSOCompanion, ArgumentsAreProductSyncPortAndTheSignInPage) {
    EXPECT_EQ((std::vector<std::string>{"Cirvault", "Sync", "34320", "https://h.example/auth/samlsso.php"}),
              ssoCompanionArguments("Cirvault", "34320", "https://h.example"));
}

TEST(SSOCompanion, ArgumentsArriveAsTheyStandWithoutAShell) {
    TempFolder folder;
    const std::string program = writeRecorder(folder, 3);
    const std::string marker = folder.file("ran");
    const std::vector<std::string> args =
        ssoCompanionArguments("My Product's", "34320", "https://h;touch " + marker + "$(touch " + marker + ")`id`");
    std::string error;
    EXPECT_EQ(3, runProgramAndWait(program, args, error)) << error;
    EXPECT_EQ("My Product's\nSync\n34320\nhttps://h;touch " + marker + "$(touch " + marker +
                  ")`id`/auth/samlsso.php\n",
              testfiles::readText(folder.file("args.txt")));
    EXPECT_FALSE(Poco::File(marker).exists());
}

TEST(SSOCompanion, AMissingProgramIsReportedNotRun) {
    TempFolder folder;
    std::string error;
    EXPECT_EQ(-1, runProgramAndWait(folder.file("Velloran/Velloran"), {"a"}, error));
    EXPECT_NE(std::string::npos, error.find("Velloran/Velloran")) << error;
}

TEST(SSOCompanion, CookieTexts) {
    struct Case {
        std::string text;
        bool wellFormed;
        std::string user;
    };
    const std::vector<Case> cases = {
        {"orvane-session=abc, orvane-login-user=alice", true, "alice"},
        {" orvane-login-user = bob ,other=x=y=", true, "bob"},
        {"orvane-session=abc", true, ""},
        {"", true, ""},
        {"orvane-session=abc,,", true, ""},
        {"orvane-session=abc, junk, orvane-login-user=alice", false, "alice"},
        {"justtext", false, ""},
    };
    for (const Case& c : cases) {
        const SSOCookieCheck check = checkSSOCookie(c.text);
        EXPECT_EQ(c.wellFormed, check.wellFormed) << c.text;
        EXPECT_EQ(c.user, check.user) << c.text;
    }
}

TEST(SSOCompanion, PendingFromTheStartUntilTheEndOrFiveMinutes) {
    const Poco::Timestamp start;
    const Poco::Timestamp::TimeDiff second = Poco::Timestamp::resolution();
    SSOSignInPending pending;
    EXPECT_FALSE(pending.active(start));
    pending.begin(start);
    EXPECT_TRUE(pending.active(start));
    EXPECT_TRUE(pending.active(start + 300 * second));
    EXPECT_FALSE(pending.active(start + 301 * second));
    // A clock set back does not stretch the wait.
    EXPECT_FALSE(pending.active(start - second));
    pending.end();
    EXPECT_FALSE(pending.active(start + second));
}

} // namespace
