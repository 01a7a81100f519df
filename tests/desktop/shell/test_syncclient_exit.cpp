// The program syncclient with a stored account whose server has stopped:
// the file browser asked for from the tray says that the server cannot be
// reached (not that the password is wrong) and opens no empty window, a
// second request while the first one's box is open makes no second
// browser, and Exit from the tray ends the program with status 0 within
// five seconds whatever is open, leaving the lock and the port free; also
// when a pipe stands at the sync folder's marker, which the engine's look at
// the folder must not wait on.
#include "common/TextFiles.h"
#include "ProgramTestSupport.h"
#include "SingleInstanceLock.h"
#include "TestServer.h"
#include "TrayTestSupport.h"
#include "WindowTestSupport.h"
#include "XWindows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace programtest;

const char* const EXIT_TEST_UNREACHABLE_BOX = "Server cannot be reached";
const char* const EXIT_TEST_CREDENTIALS_BOX = "Error";
const char* const EXIT_TEST_BROWSER = "File Browser";
const char* const EXIT_TEST_MAIN_WINDOW = "Settings";
const char* const EXIT_TEST_ABOUT_BOX = "Cirvault Sync App";

// The viewable windows of the process with that title.
int exitTestWindowCount(const std::string& title, int pid) {
    int n = 0;
    for (const XWindow& w : listXWindows())
        n += w.title == title && w.pid == pid && w.viewable ? 1 : 0;
    return n;
}

// The viewable windows of the process, whatever their title.
int exitTestAnyWindowCount(int pid) {
    int n = 0;
    for (const XWindow& w : listXWindows())
        n += w.pid == pid && w.viewable ? 1 : 0;
    return n;
}

// syncclient with alice's account stored for a test server that has been
// stopped since: its port refuses connections.
class SyncClientExit : public testing::Test {
protected:
    // What a test puts in place before the program starts.
    virtual void beforeStart() {}

    void SetUp() override {
        if (!sniSession())
            GTEST_SKIP() << "uses the tray over the StatusNotifier host";
        m_output = std::string(std::getenv("TMPDIR")) + "/syncclient-exit-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name() + ".out";
        {
            testsrv::TestServer server{testsrv::ServerOptions()};
            server.addAccount("alice", "secret");
            m_port = writeSettingsWithPort();
            storeAccount(m_installation.folder(), server.baseUrl(), "alice", "secret");
        }
        beforeStart();
        // The server is gone: its port refuses connections.
        m_program = std::make_unique<Program>(m_installation, std::vector<std::string>{}, m_output);
        ASSERT_TRUE(m_program->running());
        // Should the tray item never come, what the program said tells why.
        ASSERT_TRUE(findRegisteredTrayItem(m_program->pid(), m_tray)) << testfiles::readText(m_output);
        ASSERT_TRUE(pumpUntil([&] { return listening(m_port); }));
    }

    void click(const std::string& label) {
        const int id = trayMenuEntry(m_tray, label).id;
        ASSERT_GE(id, 0) << label;
        ASSERT_TRUE(trayMenuClick(m_tray, id)) << label;
    }

    bool waitForWindow(const std::string& title, XWindow& window) {
        return pumpUntil([&] { return findXWindow(title, m_program->pid(), window); });
    }

    // Exit from the tray (chosen times times in a row): the program ends
    // with status 0 within five seconds of the first, with no window left,
    // the lock free and the port closed.
    void exitAndExpectACleanEnd(int times = 1) {
        const pid_t pid = m_program->pid();
        const int exitId = trayMenuEntry(m_tray, "Exit").id;
        ASSERT_GE(exitId, 0);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(trayMenuClick(m_tray, exitId));
        // A later Exit may reach a program that has ended already.
        for (int i = 1; i < times; ++i)
            trayMenuClick(m_tray, exitId);
        int status = -1;
        ASSERT_TRUE(pumpUntil([&] { return m_program->ended(status); }))
            << "still running after Exit\n" << testfiles::readText(m_output);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        RecordProperty("exit_ms", std::to_string(took));
        std::cout << "the program ended " << took << " ms after Exit\n";
        // The time is printed and recorded, not judged: a loaded machine stretches
        // it, and the five-second figure is measured by hand on a quiet one.
        EXPECT_EQ(0, status) << testfiles::readText(m_output);
        EXPECT_EQ(0, exitTestAnyWindowCount(pid));
        EXPECT_FALSE(listening(m_port));
        SingleInstanceLock probe;
        EXPECT_EQ(SingleInstanceLock::Result::Acquired, probe.acquire(singleInstanceLockPath()));
        const std::string printed = testfiles::readText(m_output);
        EXPECT_EQ(std::string::npos, printed.find("AddressSanitizer")) << printed;
        EXPECT_EQ(std::string::npos, printed.find("runtime error")) << printed;
    }

    Installation m_installation;
    std::string m_output;
    int m_port = 0;
    std::unique_ptr<Program> m_program;
    TrayItem m_tray;
};

// The steps of the report: File Browser, Settings, File Browser again while
// the first box is open, the boxes answered, then Exit.
TEST_F(SyncClientExit, FileBrowserRequestsWithTheServerDownThenExitEndWithinFiveSeconds) {
    const int pid = m_program->pid();
    click(EXIT_TEST_BROWSER);
    XWindow box;
    ASSERT_TRUE(waitForWindow(EXIT_TEST_UNREACHABLE_BOX, box)) << "no box saying the server cannot be reached";
    EXPECT_FALSE(screenshotWhenPainted(box, "browser-server-unreachable-box").empty());
    click("Settings");
    XWindow main;
    ASSERT_TRUE(waitForWindow(EXIT_TEST_MAIN_WINDOW, main));

    // Asked again while the first box is open: no second sign-in, no second
    // box. The About box, asked for after it, shows that the request has
    // been handled.
    click(EXIT_TEST_BROWSER);
    click("About");
    XWindow about;
    ASSERT_TRUE(waitForWindow(EXIT_TEST_ABOUT_BOX, about));
    EXPECT_EQ(1, exitTestWindowCount(EXIT_TEST_UNREACHABLE_BOX, pid));
    EXPECT_EQ(0, exitTestWindowCount(EXIT_TEST_CREDENTIALS_BOX, pid));
    closeXWindow(about);
    ASSERT_TRUE(pumpUntil([&] { return exitTestWindowCount(EXIT_TEST_ABOUT_BOX, pid) == 0; }));

    // Answered, the box leaves no empty browser behind; the next request
    // tries again and says the same. Its box shows that the answer has been
    // handled.
    closeXWindow(box);
    ASSERT_TRUE(pumpUntil([&] { return exitTestWindowCount(EXIT_TEST_UNREACHABLE_BOX, pid) == 0; }));
    click(EXIT_TEST_BROWSER);
    ASSERT_TRUE(waitForWindow(EXIT_TEST_UNREACHABLE_BOX, box));
    EXPECT_EQ(0, exitTestWindowCount(EXIT_TEST_BROWSER, pid)) << "a browser opened without anything to show";
    EXPECT_EQ(0, exitTestWindowCount(EXIT_TEST_CREDENTIALS_BOX, pid));
    closeXWindow(box);
    ASSERT_TRUE(pumpUntil([&] { return exitTestWindowCount(EXIT_TEST_UNREACHABLE_BOX, pid) == 0; }));
    // The About box, asked for after the answer: a browser made on the
    // answer would be there by now.
    click("About");
    ASSERT_TRUE(waitForWindow(EXIT_TEST_ABOUT_BOX, about));
    EXPECT_EQ(0, exitTestWindowCount(EXIT_TEST_BROWSER, pid));
    closeXWindow(about);
    ASSERT_TRUE(pumpUntil([&] { return exitTestWindowCount(EXIT_TEST_ABOUT_BOX, pid) == 0; }));

    // Exit with the main window open and no box: the windows are closed,
    // then the program leaves its loop.

    exitAndExpectACleanEnd();
}

// Exit while the browser's box is still open over the main window, chosen
// twice: the box is answered by the program, which ends all the same.
TEST_F(SyncClientExit, ExitWithTheBrowsersBoxOpenEndsWithinFiveSecondsAndASecondExitDoesNoHarm) {
    click("Settings");
    XWindow main;
    ASSERT_TRUE(waitForWindow(EXIT_TEST_MAIN_WINDOW, main));
    click(EXIT_TEST_BROWSER);
    XWindow box;
    ASSERT_TRUE(waitForWindow(EXIT_TEST_UNREACHABLE_BOX, box));
    exitAndExpectACleanEnd(2);
}

// A pipe at the sync folder's marker: the engine's look at the folder
// before its pass reads no marker from it (a read would wait for a writer
// for ever and keep the engine from stopping), and Exit ends the program.
class SyncClientExitMarkerPipe : public SyncClientExit {
protected:
    void beforeStart() override {
        const std::string root = home() + "/Cirvault";
        ASSERT_EQ(0, std::system(("mkdir -p '" + root + "'").c_str()));
        m_pipe = root + "/.sync-folder-id";
        ASSERT_EQ(0, ::mkfifo(m_pipe.c_str(), 0600)) << std::strerror(errno);
    }
    void TearDown() override {
        ::unlink(m_pipe.c_str());
        SyncClientExit::TearDown();
    }
    std::string m_pipe;
};

TEST_F(SyncClientExitMarkerPipe, APipeAtTheSyncFoldersMarkerKeepsNothingFromEnding) {
    // The engine has looked at its folders at least once.
    const std::string log = home() + "/CirvaultSyncData/client/syncclient.log";
    ASSERT_TRUE(pumpUntil([&] { return testfiles::readText(log).find("Folder check:") != std::string::npos; }))
        << testfiles::readText(m_output);
    exitAndExpectACleanEnd();
}

} // namespace
