// The exit status of syncclient after a start-up box: every start-up that
// told of a failure in a box ends the process with status 255, whether
// start-up ended at the box or went on from it (rejected stored credentials:
// the login window shows and the program runs until the user or the session
// ends it); a sign-in that succeeds afterwards, and a good start, end with 0.
#include "common/TextFiles.h"
#include "ListeningSockets.h"
#include "ProgramTestSupport.h"
#include "TestServer.h"
#include "TrayTestSupport.h"
#include "Variant.h"
#include "WindowTestSupport.h"
#include "XWindows.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace programtest;

const char* const STATUS_TEST_ERROR_BOX = "Cirvault Sync: Error";
const char* const STATUS_TEST_WARNING_BOX = "Cirvault Sync: Warning";
// The process status of a failed start-up.
const int STATUS_TEST_FAILED = 255;

// The viewable windows of the process with that title.
int statusTestWindowCount(const std::string& title, int pid) {
    int n = 0;
    for (const XWindow& w : listXWindows())
        n += w.title == title && w.pid == pid && w.viewable ? 1 : 0;
    return n;
}

// The start-up boxes the process shows, of either caption.
int statusTestBoxCount(int pid) {
    return statusTestWindowCount(STATUS_TEST_ERROR_BOX, pid) + statusTestWindowCount(STATUS_TEST_WARNING_BOX, pid);
}

// Empties the home folder: each case starts as a first start.
void statusTestEmptyHome() {
    std::vector<std::string> names;
    Poco::File(home()).list(names);
    for (const std::string& name : names)
        Poco::File(home() + "/" + name).remove(true);
}

void statusTestWrite(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The settings file with the port and the given entries.
void statusTestSettings(const std::vector<std::pair<std::string, std::string>>& entries) {
    writeSettingsWithPort();
    Orvane::Data::VariantRow row;
    ASSERT_TRUE(row.read(home() + "/syncclientconfig.xml"));
    for (const auto& entry : entries)
        row[entry.first] = Orvane::Data::VariantField(entry.second);
    ASSERT_TRUE(row.write(home() + "/syncclientconfig.xml"));
}

// Start-up failures that end start-up at their box: the box shows alone,
// and once it is closed the program ends with the failure status, having
// shown no other window.
TEST(SyncClientStartUpStatus, EveryStartUpBoxThatEndsStartUpEndsTheProgramWithAFailureStatus) {
    Installation installation;
    const std::string caFile = installation.folder() + "/clientca.pem";
    const std::string caText = testfiles::readText(caFile);
    const std::string data = home() + "/CirvaultSyncData/client";
    // (The box for the program syncclient refuses to run beside is left
    // out: a process of that name would stop every syncclient that starts
    // meanwhile in the tests running beside this one.)
    struct Case {
        const char* name;
        const char* caption;
        std::function<void()> prepare;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"settings file neither readable nor movable aside", STATUS_TEST_ERROR_BOX,
         [] {
             statusTestWrite(home() + "/syncclientconfig.xml", "not a settings file");
             statusTestWrite(home() + "/syncclientconfig.xml.bad", "");
             for (int n = 2; n <= 100; ++n)
                 statusTestWrite(home() + "/syncclientconfig.xml.bad." + std::to_string(n), "");
         },
         nullptr},
        {"TLS file that cannot be loaded", STATUS_TEST_ERROR_BOX,
         [&] {
             statusTestSettings({});
             statusTestWrite(caFile, "not a certificate");
         },
         [&] { statusTestWrite(caFile, caText); }},
        {"data folder lock file that cannot be used", STATUS_TEST_ERROR_BOX,
         [&] {
             statusTestSettings({});
             Poco::File(data).createDirectories();
             ASSERT_EQ(0, ::symlink((home() + "/elsewhere.lock").c_str(), (data + "/sync.lock").c_str()));
         },
         nullptr},
        {"data folder that cannot be made", STATUS_TEST_WARNING_BOX,
         [] {
             statusTestWrite(home() + "/a-file", "");
             statusTestSettings({{"syncclientlocation", home() + "/a-file/data"}});
         },
         nullptr},
        {"sync folder that cannot be made (the engine)", STATUS_TEST_WARNING_BOX,
         [] {
             statusTestWrite(home() + "/a-file", "");
             statusTestSettings({{"syncfolderlocation", home() + "/a-file/sync"}});
         },
         nullptr},
        {"web-edit folder that cannot be made", STATUS_TEST_WARNING_BOX,
         [&] {
             statusTestSettings({});
             Poco::File(data).createDirectories();
             statusTestWrite(data + "/webedit", "");
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statusTestEmptyHome();
        c.prepare();
        if (HasFatalFailure())
            return;
        const std::string output = std::string(std::getenv("TMPDIR")) + "/startup-status.out";
        Program program(installation, {}, output);
        XWindow box;
        ASSERT_TRUE(pumpUntil([&] {
            return findXWindow(c.caption, program.pid(), box) || findXWindow(LOGIN_TITLE, program.pid(), box);
        }));
        ASSERT_EQ(c.caption, box.title) << testfiles::readText(output);
        EXPECT_EQ(1, statusTestBoxCount(program.pid()));
        closeXWindow(box);
        int status = 0;
        ASSERT_TRUE(pumpUntil([&] { return program.ended(status); }));
        EXPECT_EQ(STATUS_TEST_FAILED, status) << testfiles::readText(output);
        if (c.undo)
            c.undo();
    }
}

// Stored credentials the server rejects: the box tells of it, start-up goes
// on to the login window, and however the program is then ended without a
// sign-in (the session's end or Exit, with the box open or after it, the
// login window open or closed) its status is the failure status.
TEST(SyncClientStartUpStatus, RejectedStoredCredentialsEndTheProgramWithAFailureStatusHoweverItEnds) {
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    enum class Answer { LeaveOpen, Close, CloseThenCloseLogin };
    enum class End { Sigterm, Sigint, TrayExit };
    struct Case {
        const char* name;
        Answer answer;
        End end;
    };
    const Case cases[] = {
        {"SIGTERM with the box open", Answer::LeaveOpen, End::Sigterm},
        {"SIGINT with the box open", Answer::LeaveOpen, End::Sigint},
        {"SIGTERM with the login window open", Answer::Close, End::Sigterm},
        {"SIGINT after the login window was closed", Answer::CloseThenCloseLogin, End::Sigint},
        {"tray Exit with the box open", Answer::LeaveOpen, End::TrayExit},
        {"tray Exit after the login window was closed", Answer::CloseThenCloseLogin, End::TrayExit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.end == End::TrayExit && !sniSession()) {
            std::printf("%s: skipped, uses the tray over the StatusNotifier host\n", c.name);
            continue;
        }
        statusTestEmptyHome();
        const int port = writeSettingsWithPort();
        storeAccount(installation.folder(), server.baseUrl(), "alice", "not-the-password");
        const std::string output = std::string(std::getenv("TMPDIR")) + "/startup-status.out";
        Program program(installation, {}, output);
        const pid_t pid = program.pid();
        XWindow box;
        ASSERT_TRUE(pumpUntil([&] { return findXWindow(STATUS_TEST_ERROR_BOX, pid, box); }));
        EXPECT_EQ(1, statusTestBoxCount(pid));
        // The program's own listening socket, started before the box: once
        // the program has ended, its port may be taken by any process on
        // the machine, which says nothing of the program. The port was free
        // when the test chose it, but another test may take it before the
        // program binds it: the program then holds none, and has none left
        // to check once it ended.
        const std::set<unsigned long> sockets = listeningSocketsOf(pid, port);
        TrayItem tray;
        if (c.end == End::TrayExit) {
            ASSERT_TRUE(findRegisteredTrayItem(pid, tray));
        }
        if (c.answer != Answer::LeaveOpen) {
            closeXWindow(box);
            XWindow login;
            ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, pid, login); }));
            // The one box: none follows it.
            EXPECT_EQ(0, statusTestBoxCount(pid));
            if (c.answer == Answer::CloseThenCloseLogin) {
                closeXWindow(login);
                ASSERT_TRUE(pumpUntil([&] { return statusTestWindowCount(LOGIN_TITLE, pid) == 0; }));
            }
        }
        switch (c.end) {
        case End::Sigterm:
            ::kill(pid, SIGTERM);
            break;
        case End::Sigint:
            ::kill(pid, SIGINT);
            break;
        case End::TrayExit:
            ASSERT_TRUE(trayMenuClick(tray, trayMenuEntry(tray, "Exit").id));
            break;
        }
        int status = 0;
        ASSERT_TRUE(pumpUntil([&] { return program.ended(status); })) << "still running";
        EXPECT_EQ(STATUS_TEST_FAILED, status) << testfiles::readText(output);
        EXPECT_FALSE(anyStillListening(sockets, port)) << "listening on " << port << ": " << listenersOf(port);
        EXPECT_TRUE(server.journalFor("/app/sync/getsyncfolderlist").empty());
    }
}

// Rejected stored credentials mended in the login window: the sign-in
// succeeds, the sync runs, and the end of the program is a normal one
// (status 0), as after a good start.
TEST(SyncClientStartUpStatus, ASignInAfterRejectedStoredCredentialsEndsWithStatusZero) {
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    const int port = writeSettingsWithPort();
    storeAccount(installation.folder(), server.baseUrl(), "alice", "not-the-password");
    const std::string output = std::string(std::getenv("TMPDIR")) + "/startup-status.out";
    Program program(installation, {}, output);
    const pid_t pid = program.pid();
    XWindow box;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(STATUS_TEST_ERROR_BOX, pid, box); }));
    closeXWindow(box);
    XWindow login;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, pid, login); }));
    // The password the login window shows (the stored one) is now the
    // account's: the user signs in with it.
    server.addAccount("alice", "not-the-password");
    ASSERT_EQ(0, std::system(("xdotool windowactivate --sync " + std::to_string(login.id) + " key Return").c_str()));
    ASSERT_TRUE(pumpUntil([&] { return !server.journalFor("/app/sync/getsyncfolderlist").empty(); }))
        << testfiles::readText(output);
    ::kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); })) << "still running";
    EXPECT_EQ(0, status) << testfiles::readText(output);
    EXPECT_FALSE(listening(port));
}

} // namespace
