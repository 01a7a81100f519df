// The notice rules: which notice events show a desktop notice, which are
// forced past the switch, which reach the Recent Log; and the texts of the
// approval, failed sign-in and About boxes.
#include "DesktopNotices.h"

#include <gtest/gtest.h>


namespace {

struct NoticeCase {
    int value;
    bool enabled;       // notices enabled ("disablenotifications" not set)
    bool showAllErrors; // "showallerrornotifications"
    std::string text;
    bool notice;
    std::string message;
    bool forced;
    bool recentLog;
};

TEST(DesktopNotices, NoticeByValueSwitchesAndText) {
    const std::string created = SHARE_LINK_CREATED_TEXT;
    ASSERT_EQ(1, Orvane::Sync::NOTICE_SHARE_LINK_RESULT);
    const std::string failed = SHARE_LINK_FAILED_TEXT;
    const NoticeCase cases[] = {
        // Information: only while notices are on; always a Recent Log line.
        {0, true, false, "synced", true, "synced", false, true},
        {0, true, true, "synced", true, "synced", false, true},
        {0, false, false, "synced", false, "synced", false, true},
        {0, false, true, "synced", false, "synced", false, true},
        {0, true, false, "", true, "", false, true},
        {0, false, true, "", false, "", false, true},
        // Share-link result: the name is not shown, the fixed text is; never
        // forced, never in the Recent Log.
        {1, true, false, "a.txt", true, created, false, false},
        {1, true, true, "a.txt", true, created, false, false},
        {1, false, false, "a.txt", false, created, false, false},
        {1, false, true, "a.txt", false, created, false, false},
        {1, true, false, "", true, failed, false, false},
        {1, true, true, "", true, failed, false, false},
        {1, false, false, "", false, failed, false, false},
        {1, false, true, "", false, failed, false, false},
        // Error: forced while every error is to be shown.
        {2, true, false, "disk full", true, "disk full", false, true},
        {2, true, true, "disk full", true, "disk full", true, true},
        {2, false, false, "disk full", false, "disk full", false, true},
        {2, false, true, "disk full", true, "disk full", true, true},
        {2, false, true, "", true, "", true, true},
        {2, false, false, "", false, "", false, true},
        // Any other value counts as information, even with every error on.
        {7, true, false, "odd", true, "odd", false, true},
        {7, true, true, "odd", true, "odd", false, true},
        {7, false, false, "odd", false, "odd", false, true},
        {7, false, true, "odd", false, "odd", false, true},
        {7, false, true, "", false, "", false, true},
        {7, true, false, "", true, "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + " enabled " + std::to_string(c.enabled) + " all " +
                     std::to_string(c.showAllErrors) + " text '" + c.text + "'");
        const NoticeDecision d = decideNotice(c.value, c.text, c.enabled, c.showAllErrors);
        EXPECT_EQ(c.notice, d.notice);
        EXPECT_EQ(c.message, d.message);
        EXPECT_EQ(c.forced, d.forced);
        EXPECT_EQ(c.recentLog, d.recentLog);
    }
}

// Server and file names in a notice are shown as synccon shows them: a
// line break, a control or a bidirectional control becomes an escape, so
// nothing turns the text around or breaks it into lines; a text without
// them is shown as it is. Line breaks that end the engine's text go.
TEST(DesktopNotices, ServerAndFileTextIsShownEscapedOnOneLine) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"3 files synced", "3 files synced"},
        {"C:\\share \xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "C:\\share \xC3\xA9t\xC3\xA9 \xE6\x97\xA5"},
        {"Downloaded rlo\xE2\x80\xAEtxt.exe", "Downloaded rlo\\u202Etxt.exe"},
        {"Pushed value 10:00\nskipdeleteapproval 1", "Pushed value 10:00\\nskipdeleteapproval 1"},
        {"a\tb\x07" "c\xC2\x85" "d", "a\\tb\\x07c\\u0085d"},
        {"isolate \xE2\x81\xA6x\xE2\x81\xA9 and C:\\dir\nnext", "isolate \\u2066x\\u2069 and C:\\\\dir\\nnext"},
        {"bad byte \xFF", "bad byte \\xFF"},
        {"Resolved conflict for a.txt\n", "Resolved conflict for a.txt"},
        {"ended\r\n\r\n", "ended"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.shown, shownNoticeText(c.text));
    }
}

TEST(DesktopNotices, ApprovalTextForTwoHundredFiftyFiles) {
    const auto same = [](const std::string& key) { return key; };
    EXPECT_EQ("Synchronization is about to modify 250 files in the server.\n\n"
              "This could happen because you modified, deleted or renamed existing files or folders.\n"
              "To prevent accidental changes to a large amount of files, we ask for confirmation. \n\n"
              "Are you sure you want to make this change?\n\n"
              "Click 'Yes' to proceed with the operation.\n"
              "Click 'No' to revert the files from the server.\n"
              "Closing this box counts as 'No'.\n",
              deleteApprovalText(250, same));
    EXPECT_EQ("Cirvault: Confirm Synchronization Change of Multiple Files", deleteApprovalCaption("Cirvault"));

    // Every fixed part goes through the catalogue; the number does not.
    const auto marked = [](const std::string& key) { return "<" + key.substr(0, 12) + ">"; };
    EXPECT_EQ("<Synchronizat>250< files in th><Click 'Yes' ><Click 'No' t><Closing this>",
              deleteApprovalText(250, marked));
}

// After the delete-approval box: Yes goes ahead, any other end of the box
// (No, its close) takes the server's state back, and a box the exit ended,
// or an engine that no longer runs, asks the engine nothing.
TEST(DesktopNotices, WhatTheDeleteApprovalBoxAsksOfTheEngine) {
    struct Case {
        bool yes;
        bool leaving;
        bool running;
        DeleteApprovalStep step;
    };
    const Case cases[] = {
        {true, false, true, DeleteApprovalStep::Approve},  {false, false, true, DeleteApprovalStep::Refuse},
        {true, true, true, DeleteApprovalStep::Nothing},   {false, true, true, DeleteApprovalStep::Nothing},
        {true, false, false, DeleteApprovalStep::Nothing}, {false, false, false, DeleteApprovalStep::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("yes ") + std::to_string(c.yes) + " leaving " + std::to_string(c.leaving) +
                     " running " + std::to_string(c.running));
        EXPECT_EQ(static_cast<int>(c.step), static_cast<int>(deleteApprovalStep(c.yes, c.leaving, c.running)));
    }
}

TEST(DesktopNotices, FailedSignInAndAboutTexts) {
    const auto german = [](const std::string& key) {
        return key == " Sync: Error" ? std::string(" Sync: Fehler") : "DE:" + key;
    };
    EXPECT_EQ("DE:Failed to Login with credentials, please relogin", failedSignInText(german));
    EXPECT_EQ("Acme Sync: Fehler", failedSignInCaption("Acme", german));
    EXPECT_EQ("v21.3.0.7484\n\n", aboutText("21.3.0.7484"));
    EXPECT_EQ("Acme Sync App", aboutCaption("Acme"));
}

} // namespace
