// The tests of one suite share a process and a desktop session: what a test
// leaves behind (a window, a child process, files, the environment, the
// working directory, notifications) must make that test fail with its name,
// or be gone before the next test starts (TestIsolation.h).
//
// The probes below do the leaving; they run only in a second copy of this
// program that the check starts (one after the other, as CTest runs a
// suite), and skip themselves anywhere else.
#include "DesktopEngine.h"
#include "FakeDesktopEngine.h"
#include "FSCustom.h"
#include "ProgramTestSupport.h"
#include "TestIsolation.h"
#include "common/TextFiles.h"
#include "WindowTestSupport.h"
#include "WxSyncApp.h"

#include <gtest/gtest.h>

#include <libnotify/notify.h>

#include <wx/frame.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const PROBE_VARIABLE = "DESKTOP_TEST_ISOLATION_PROBE";

bool probing() { return std::getenv(PROBE_VARIABLE) != nullptr; }

TEST(TestIsolation, ProbeLeavesAShownWindowAHiddenOneAChildAndStateBehind) {
    if (!probing())
        GTEST_SKIP() << "a probe of TestIsolation.ALeftWindowOrChildFailsTheTestThatLeftItAndTheNextStartsClean";
    auto* shown = new wxFrame(nullptr, wxID_ANY, "Left open");
    shown->Show();
    new wxFrame(nullptr, wxID_ANY, "Left hidden");
    const pid_t child = programtest::spawnProgram("/bin/sleep", {"600"}, {}, std::string(), false);
    ASSERT_GT(child, 0);
    std::ofstream(envValue("HOME") + "/left-in-home.txt") << "x";
    std::ofstream(envValue("TMPDIR") + "/left-in-tmp.txt") << "x";
    std::ofstream(envValue("XDG_RUNTIME_DIR") + "/left-in-runtime.txt") << "x";
    ::setenv("DESKTOP_TEST_ISOLATION_LEFT", "1", 1);
    ASSERT_EQ(0, ::chdir(envValue("TMPDIR").c_str()));
    static FakeDesktopEngine engine;
    wxGetApp().m_engine = &engine;
    wxGetApp().m_exiting = true;
    Orvane::Sync::setDesktopEngine(&engine);
    Orvane::Sync::Custom::gProductName = "Left Product";
    ASSERT_TRUE(notify_init("probe"));
    NotifyNotification* notice = notify_notification_new("Left notice", "from the first probe", nullptr);
    EXPECT_TRUE(notify_notification_show(notice, nullptr));
    g_object_unref(notice);
    notify_uninit();
    const std::string log = envValue("DESKTOP_SESSION_NOTIFY_LOG");
    EXPECT_TRUE(pumpUntil([&] { return testfiles::readText(log).find("Left notice") != std::string::npos; }));
}

TEST(TestIsolation, ProbeStartsClean) {
    if (!probing())
        GTEST_SKIP() << "a probe of TestIsolation.ALeftWindowOrChildFailsTheTestThatLeftItAndTheNextStartsClean";
    EXPECT_TRUE(wxTopLevelWindows.empty());
    EXPECT_TRUE(std::filesystem::is_empty(envValue("HOME")));
    EXPECT_TRUE(std::filesystem::is_empty(envValue("TMPDIR")));
    EXPECT_FALSE(std::filesystem::exists(envValue("XDG_RUNTIME_DIR") + "/left-in-runtime.txt"));
    // The session's bus is still there.
    EXPECT_TRUE(std::filesystem::exists(envValue("XDG_RUNTIME_DIR") + "/bus"));
    EXPECT_EQ("", envValue("DESKTOP_TEST_ISOLATION_LEFT"));
    EXPECT_EQ(std::string(DESKTOP_TEST_OUTPUT_DIR), std::filesystem::current_path().string());
    EXPECT_EQ(nullptr, wxGetApp().m_engine);
    EXPECT_FALSE(wxGetApp().m_exiting.load());
    EXPECT_EQ(nullptr, Orvane::Sync::desktopEngine());
    EXPECT_NE("Left Product", Orvane::Sync::Custom::gProductName);
    EXPECT_EQ("", testfiles::readText(envValue("DESKTOP_SESSION_NOTIFY_LOG")));
}

TEST(TestIsolation, ALeftWindowOrChildFailsTheTestThatLeftItAndTheNextStartsClean) {
    if (probing())
        GTEST_SKIP() << "the check itself does not run in its probe run";
    // The probe run empties its HOME and TMPDIR between its tests: folders
    // of its own, beside the output file.
    const std::string output = envValue("TMPDIR") + "/probes.out";
    const std::string home = envValue("TMPDIR") + "/probe-home", tmp = envValue("TMPDIR") + "/probe-tmp";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tmp);
    const pid_t probes = programtest::spawnProgram(
        "/proc/self/exe", {"--gtest_filter=TestIsolation.Probe*"},
        {std::string(PROBE_VARIABLE) + "=1", "DESKTOP_TEST_CHILD_END_LIMIT_MS=1000", "HOME=" + home, "TMPDIR=" + tmp},
        output, false);
    ASSERT_GT(probes, 0);
    int status = 0;
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(probes, &status, WNOHANG) == probes; }));
    const std::string text = testfiles::readText(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
    const std::string first = "TestIsolation.ProbeLeavesAShownWindowAHiddenOneAChildAndStateBehind";
    EXPECT_NE(std::string::npos, text.find(first + " left the window wxFrame \"Left open\" open")) << text;
    EXPECT_EQ(std::string::npos, text.find("Left hidden")) << text;
    EXPECT_NE(std::string::npos, text.find(first + " left its child process sleep (")) << text;
    EXPECT_NE(std::string::npos, text.find("[  FAILED  ] " + first)) << text;
    EXPECT_NE(std::string::npos, text.find("[       OK ] TestIsolation.ProbeStartsClean")) << text;
    EXPECT_EQ(std::string::npos, text.find(SKIPPED_SUITE_LINE)) << text;
}

} // namespace
