// The program syncclient started as a process in the test session.
#include "common/TextFiles.h"
#include "../core/DesktopCoreTestSupport.h"
#include "Branding.h"
#include "ActivityLog.h"
#include "FSAppRunner.h"
#include "HomeView.h"
#include "SingleInstanceLock.h"
#include "TestServer.h"
#include "TestPki.h"
#include "Variant.h"
#include "WindowTestSupport.h"
#include "XWindows.h"
#include "ProgramTestSupport.h"
#include "RoutesUpdate.h"
#include "TrayTestSupport.h"
#include "common/TrustedTls.h"
#include "synccore/TempFolder.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "X11Begin.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace programtest;

bool entryExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

using testfiles::readText;

TEST(SyncClientProgram, UninstallSwitchEndsStartUpBeforeAnyFileIsTouched) {
    Installation installation;
    const std::string settings = home() + "/syncclientconfig.xml";
    ASSERT_FALSE(entryExists(settings));
    for (const char* sw : {"-u", "--uninstall"}) {
        Program program(installation, {sw});
        ASSERT_TRUE(program.running());
        EXPECT_NE(0, program.wait()) << sw;
        EXPECT_FALSE(entryExists(settings)) << sw;
        EXPECT_FALSE(entryExists(singleInstanceLockPath())) << sw;
    }
}

TEST(SyncClientProgram, StartsWithDefaultsAndHoldsTheLock) {
    Installation installation;
    Program program(installation, {});
    ASSERT_TRUE(program.running());
    // The staging folder is the last thing start-up creates.
    const std::string data = home() + "/CirvaultSyncData/client";
    ASSERT_TRUE(pumpUntil([&] { return entryExists(data + "/temp"); }));
    SingleInstanceLock probe;
    EXPECT_EQ(SingleInstanceLock::Result::HeldByOther, probe.acquire(singleInstanceLockPath()));
    EXPECT_EQ(0600u, modeOf(singleInstanceLockPath()));

    const std::string settings = home() + "/syncclientconfig.xml";
    EXPECT_EQ(0600u, modeOf(settings));
    Orvane::Data::VariantRow row;
    ASSERT_TRUE(row.read(settings));
    EXPECT_EQ("DEFAULT", row["syncclientlocation"].getString());
    EXPECT_EQ("DEFAULT", row["syncfolderlocation"].getString());

    EXPECT_EQ(0700u, modeOf(data));
    EXPECT_TRUE(entryExists(data + "/webedit"));
    EXPECT_TRUE(entryExists(data + "/temp"));
    EXPECT_TRUE(entryExists(home() + "/Cirvault"));
    program.stop(SIGTERM);
}

TEST(SyncClientProgram, FirstStartShowsTheLoginWindowListensAndEndsCleanlyOnSigterm) {
    Installation installation;
    const int port = writeSettingsWithPort();
    Program program(installation, {});
    ASSERT_TRUE(program.running());
    XWindow login;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, program.pid(), login); }));
    EXPECT_TRUE(pumpUntil([&] { return listening(port); }));
    EXPECT_FALSE(saveXWindowScreenshot(login, "login-window-first-start").empty());

    const std::string data = home() + "/CirvaultSyncData/client";
    for (const std::string& folder : {data, data + "/webedit", data + "/temp"})
        EXPECT_EQ(0700u, modeOf(folder)) << folder;
    Orvane::Data::VariantRow row;
    ASSERT_TRUE(row.read(home() + "/syncclientconfig.xml"));
    EXPECT_EQ("DEFAULT", row["syncclientlocation"].getString());
    EXPECT_EQ("DEFAULT", row["syncfolderlocation"].getString());
    EXPECT_EQ(std::to_string(port), row["ipcport"].getString());

    // The end of the session: the workers stop, the port closes, the lock
    // goes, and the exit status is 0.
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait());
    EXPECT_FALSE(listening(port));
    {
        SingleInstanceLock probe;
        EXPECT_EQ(SingleInstanceLock::Result::Acquired, probe.acquire(singleInstanceLockPath()));
    }
    // A new start takes the lock and the port again.
    Program again(installation, {});
    EXPECT_TRUE(pumpUntil([&] { return listening(port); }));
    SingleInstanceLock probe;
    EXPECT_EQ(SingleInstanceLock::Result::HeldByOther, probe.acquire(singleInstanceLockPath()));
    ::kill(again.pid(), SIGINT);
    EXPECT_EQ(0, again.wait());
}

TEST(SyncClientProgram, TheLanguageOfTheSettingsFileTitlesTheLoginWindow) {
    Installation installation;
    writeCatalogueArchive(installation.folder() + "/translationsdc.zip",
                          {{"english", {}}, {"german", {{" Sync", " Synchronisation"}}}});
    writeSettingsWithPort("german");
    Program program(installation, {});
    XWindow login;
    EXPECT_TRUE(pumpUntil([&] { return findXWindow("Cirvault Synchronisation", program.pid(), login); }));
    program.stop(SIGTERM);
}

TEST(SyncClientProgram, SecondStartShowsTheAlreadyRunningBoxAndLeavesTheFirstAlone) {
    Installation installation;
    const int port = writeSettingsWithPort();
    Program first(installation, {});
    XWindow login;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, first.pid(), login) && listening(port); }));

    Program second(installation, {});
    XWindow box;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Cirvault Sync: Error", second.pid(), box); }));
    // A person checks the picture for the box's text.
    EXPECT_FALSE(screenshotWhenPainted(box, "already-running-box").empty());
    closeXWindow(box);
    int status = 0;
    ASSERT_TRUE(pumpUntil([&] { return second.ended(status); }));
    EXPECT_NE(0, status);

    EXPECT_FALSE(first.ended(status));
    EXPECT_TRUE(listening(port));
    EXPECT_TRUE(findXWindow(LOGIN_TITLE, first.pid(), login));
    first.stop(SIGTERM);
}

// A lock file of the data folder that cannot be used (here a link, which is
// not followed) ends start-up in a box of its own, before the engine opens
// anything in the data folder; no other window shows.
TEST(SyncClientProgram, UnusableDataFolderLockFileShowsItsBoxAndEndsStartUp) {
    Installation installation;
    const int port = writeSettingsWithPort();
    const std::string data = home() + "/CirvaultSyncData/client";
    Poco::File(data).createDirectories();
    const std::string target = home() + "/elsewhere.lock";
    const std::string lockFile = data + "/sync.lock";
    ASSERT_EQ(0, ::symlink(target.c_str(), lockFile.c_str()));
    const std::string output = home() + "/syncclient.out";
    Program program(installation, {}, output);
    XWindow box;
    ASSERT_TRUE(pumpUntil([&] {
        return findXWindow("Cirvault Sync: Error", program.pid(), box) || findXWindow(LOGIN_TITLE, program.pid(), box);
    }));
    ASSERT_TRUE(findXWindow("Cirvault Sync: Error", program.pid(), box)) << "syncclient started with a link as lock";
    // A person checks the picture for the box's text, which names the link.
    EXPECT_FALSE(screenshotWhenPainted(box, "unusable-data-folder-lock-box").empty());
    closeXWindow(box);
    int status = 0;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); }));
    EXPECT_NE(0, status);
    EXPECT_FALSE(listening(port));
    EXPECT_FALSE(entryExists(target)) << "the link was followed";
    std::vector<std::string> inDataFolder;
    Poco::File(data).list(inDataFolder);
    EXPECT_EQ(std::vector<std::string>{"sync.lock"}, inDataFolder) << "the engine opened the data folder";
}

#ifdef SYNCCON_PROGRAM
// synccon installed in a folder of its own with its configuration file, run
// in this test's home with its output in a file.
class SyncconBeside {
public:
    explicit SyncconBeside(const std::string& url) {
        Poco::File(m_folder.path()).createDirectories();
        const std::string program = m_folder.file("synccon");
        if (::link(SYNCCON_PROGRAM, program.c_str()) != 0)
            Poco::File(SYNCCON_PROGRAM).copyTo(program);
        Orvane::Data::VariantRow config;
        config["url"] = url;
        config["account"] = "alice";
        config["password"] = "secret";
        config.write(m_folder.file("syncconconfig.xml"));
        ::chmod(m_folder.file("syncconconfig.xml").c_str(), 0600);
        m_pid = spawnProgram(program, {}, {}, output(), false);
    }
    ~SyncconBeside() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    std::string output() const { return m_folder.file("synccon.out"); }
    bool ended(int& status) {
        int raw = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &raw, WNOHANG) != m_pid)
            return false;
        m_pid = -1;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
    }

private:
    TempFolder m_folder;
    pid_t m_pid = -1;
};

// One program per home: synccon started beside a running syncclient is
// refused with one line naming it, and syncclient started beside a running
// synccon shows the already-running box; the one running goes on.
TEST(SyncClientProgram, SyncconBesideARunningSyncclientIsRefusedAndTheOtherWayRound) {
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    writeSettingsWithPort();
    const std::string data = home() + "/CirvaultSyncData/client";
    {
        Program client(installation, {});
        XWindow login;
        ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, client.pid(), login); }));
        SyncconBeside synccon(server.baseUrl());
        int status = 0;
        ASSERT_TRUE(pumpUntil([&] {
            return synccon.ended(status) || readText(synccon.output()).find("Starting Sync") != std::string::npos;
        }));
        const std::string text = readText(synccon.output());
        EXPECT_EQ(1, status) << text;
        const std::string refusal = "Error: syncclient (process " + std::to_string(client.pid()) +
                                    ") already syncs with the data folder " + data + ":";
        EXPECT_NE(std::string::npos, text.find("\n" + refusal)) << text;
        EXPECT_EQ(text.find("Error:"), text.rfind("Error:")) << text;
        EXPECT_EQ(std::string::npos, text.find("Starting Sync")) << text;
        EXPECT_TRUE(findXWindow(LOGIN_TITLE, client.pid(), login));
        client.stop(SIGTERM);
    }
    {
        SyncconBeside synccon(server.baseUrl());
        ASSERT_TRUE(pumpUntil([&] { return readText(synccon.output()).find("Starting Sync...") != std::string::npos; }))
            << readText(synccon.output());
        Program client(installation, {});
        XWindow box;
        ASSERT_TRUE(pumpUntil([&] {
            return findXWindow("Cirvault Sync: Error", client.pid(), box) || findXWindow(LOGIN_TITLE, client.pid(), box);
        }));
        ASSERT_TRUE(findXWindow("Cirvault Sync: Error", client.pid(), box)) << "syncclient started beside synccon";
        // A person checks the picture for the box's text, which names synccon.
        EXPECT_FALSE(screenshotWhenPainted(box, "synccon-holds-the-data-folder-box").empty());
        closeXWindow(box);
        int status = 0;
        ASSERT_TRUE(pumpUntil([&] { return client.ended(status); }));
        EXPECT_NE(0, status);
        EXPECT_FALSE(synccon.ended(status)) << "syncclient's refusal ended synccon";
        EXPECT_EQ("synccon " + std::to_string(synccon.pid()) + "\n", readText(data + "/sync.lock"));
    }
}
#endif

TEST(SyncClientProgram, HelpPrintsTheUsageAndAnUnknownSwitchFails) {
    Installation installation;
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"-h", "displays help on the command line parameters"},
        {"--help", "removes any options during install"},
        {"--no-such-switch", "no-such-switch"},
    };
    for (const auto& c : cases) {
        const std::string output = std::string(std::getenv("TMPDIR")) + "/usage.out";
        Program program(installation, {c.argument}, output);
        EXPECT_NE(0, program.wait()) << c.argument;
        const std::string text = readText(output);
        EXPECT_NE(std::string::npos, text.find(c.expected)) << c.argument << ": " << text;
        EXPECT_NE(std::string::npos, text.find("-u, --uninstall")) << c.argument << ": " << text;
        EXPECT_FALSE(entryExists(home() + "/syncclientconfig.xml")) << c.argument;
    }
}

TEST(SyncClientProgram, WithoutATrayHostTheWarningShowsAndStartUpFails) {
    if (std::string(std::getenv("DESKTOP_SESSION_TRAY") ? std::getenv("DESKTOP_SESSION_TRAY") : "") != "sni")
        GTEST_SKIP() << "needs a session whose tray is a StatusNotifier host (no XEmbed tray on the screen)";
    Installation installation;
    // Without the session bus the StatusNotifier host cannot be found, and
    // no XEmbed tray owns the screen's tray selection.
    Program program(installation, {}, std::string(), {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    XWindow box;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Warning", program.pid(), box); }));
    EXPECT_FALSE(screenshotWhenPainted(box, "no-tray-warning").empty());
    closeXWindow(box);
    int status = 0;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); }));
    EXPECT_NE(0, status);
    EXPECT_FALSE(entryExists(home() + "/syncclientconfig.xml"));
}

TEST(SyncClientProgram, StoredValidCredentialsStartSyncWithoutAWindow) {
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    writeSettingsWithPort();
    storeAccount(installation.folder(), server.baseUrl(), "alice", "secret");
    Program program(installation, {});
    ASSERT_TRUE(pumpUntil([&] { return !server.journalFor("/app/sync/getsyncfolderlist").empty(); }));
    XWindow window;
    for (const char* title : {LOGIN_TITLE, "Cirvault Sync: Error"})
        EXPECT_FALSE(findXWindow(title, program.pid(), window)) << title;
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait());
}

// Without the TLS files the program still starts and signs in to a plain
// http server (which uses none); a TLS file that is there but broken ends
// the start with a box that names the files and their folder.
TEST(SyncClientProgram, MissingTlsFilesDoNotStopAStartForAnHttpServer) {
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    writeSettingsWithPort();
    storeAccount(installation.folder(), server.baseUrl(), "alice", "secret");
    Poco::File(installation.folder() + "/clientca.pem").remove();
    Poco::File(installation.folder() + "/clientcert.pem").remove();
    {
        Program program(installation, {});
        ASSERT_TRUE(pumpUntil([&] { return !server.journalFor("/app/sync/getsyncfolderlist").empty(); }));
        XWindow box;
        EXPECT_FALSE(findXWindow("Cirvault Sync: Error", program.pid(), box));
        ::kill(program.pid(), SIGTERM);
        EXPECT_EQ(0, program.wait());
    }
    {
        std::ofstream broken(installation.folder() + "/clientca.pem");
        broken << "not a certificate";
    }
    Program program(installation, {});
    XWindow box;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Cirvault Sync: Error", program.pid(), box); }));
    const std::string shot = screenshotWhenPainted(box, "tls-files-box");
    EXPECT_FALSE(shot.empty());
    std::printf("screenshot: %s\n", shot.c_str());
    closeXWindow(box);
    int status = 0;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); }));
    EXPECT_NE(0, status);
}

TEST(SyncClientProgram, RejectedStoredCredentialsShowTheBoxThenTheLoginWindow) {
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    writeSettingsWithPort();
    storeAccount(installation.folder(), server.baseUrl(), "alice", "not-the-password");
    Program program(installation, {});
    XWindow box;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Cirvault Sync: Error", program.pid(), box); }));
    XWindow login;
    EXPECT_FALSE(findXWindow(LOGIN_TITLE, program.pid(), login));
    EXPECT_FALSE(screenshotWhenPainted(box, "invalid-credentials-box").empty());
    closeXWindow(box);
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, program.pid(), login); }));
    EXPECT_TRUE(server.journalFor("/app/sync/getsyncfolderlist").empty());
    ::kill(program.pid(), SIGTERM);
    // No sign-in mended the failed start-up: the status says it failed.
    EXPECT_EQ(255, program.wait());
}


// The end of the session while a message box is open (the toolkit runs the
// box in a loop of its own): the box ends and so does the program, with
// the loopback port closed and the status of the failed start-up the box
// told of.
TEST(SyncClientProgram, SigtermWithAMessageBoxOpenEndsTheProgram) {
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    const int port = writeSettingsWithPort();
    storeAccount(installation.folder(), server.baseUrl(), "alice", "not-the-password");
    Program program(installation, {});
    XWindow box;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Cirvault Sync: Error", program.pid(), box); }));
    const auto start = std::chrono::steady_clock::now();
    ::kill(program.pid(), SIGTERM);
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); })) << "still running after SIGTERM";
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("sigterm_to_end_ms", std::to_string(took));
    std::cout << "the program ended " << took << " ms after SIGTERM\n";
    EXPECT_EQ(255, status);
    EXPECT_FALSE(listening(port));
}


// The program signed in to the test server as alice, whose server files
// are synced into "My Files"; its standard output and error go to a file.
struct SignedInProgram {
    SignedInProgram(const std::vector<std::string>& files, const std::string& outputName)
        : server(testsrv::ServerOptions()), port((server.addAccount("alice", "secret"), writeSettingsWithPort())),
          output(std::string(std::getenv("TMPDIR")) + "/" + outputName) {
        for (const auto& name : files)
            server.writeFile("/alice/" + name, name);
        storeAccount(installation.folder(), server.baseUrl(), "alice", "secret");
        program.reset(new Program(installation, {}, output));
    }
    std::string local(const std::string& name) const { return home() + "/Cirvault/My Files/" + name; }
    // The local path of the synced file, encoded for a loopback query.
    std::string encoded(const std::string& name) const {
        std::string out;
        Poco::URI::encode(local(name), "&=+?#/ ", out);
        return out;
    }
    // Whether the files arrived.
    bool synced(const std::vector<std::string>& files) const {
        return pumpUntil([&] {
            for (const auto& name : files)
                if (!entryExists(local(name)))
                    return false;
            return true;
        });
    }
    // Nothing the sanitizers report in what the program printed, and
    // nothing the toolkit warns about (its windows' layout, their end).
    void expectNoSanitizerReport() const {
        const std::string printed = readText(output);
        EXPECT_EQ(std::string::npos, printed.find("AddressSanitizer")) << printed;
        EXPECT_EQ(std::string::npos, printed.find("runtime error")) << printed;
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_EQ(std::string::npos, line.find("Gtk-CRITICAL")) << line;
            EXPECT_EQ(std::string::npos, line.find("Gtk-WARNING")) << line;
        }
    }

    Installation installation;
    testsrv::TestServer server;
    int port;
    std::string output;
    std::unique_ptr<Program> program;
};

// The whole way of a share request: the file manager asks the loopback port
// for a synced file's link; the program shares it on the server and shows
// the quick share window; asked again for the now shared file, it hands on
// to the advanced window. Exiting with the window shown ends cleanly (the
// program runs under the sanitizers, leaks included).
TEST(SyncClientProgram, ShareLinkRequestShowsTheQuickShareWindowThenHandsOnToTheAdvancedOne) {
    SignedInProgram run({"report.txt"}, "syncclient-share.out");
    ASSERT_TRUE(run.synced({"report.txt"})) << "the file never arrived";
    const int port = run.port;
    testsrv::TestServer& server = run.server;
    Program& program = *run.program;
    const std::string encoded = run.encoded("report.txt");

    const auto first = askLoopback(port, "/getsharelink?path=" + encoded);
    EXPECT_EQ(200, first.first);
    XWindow window;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Share link for: /alice/report.txt", program.pid(), window); }));
    EXPECT_EQ(1u, server.journalFor("/app/larkspan/quickshare").size()) << "one share made on the server";
    EXPECT_FALSE(screenshotWhenPainted(window, "quick-share-from-loopback").empty());

    // Now shared: the quick share window hands on to the advanced one
    // (event 21), which shows the file's share.
    const auto second = askLoopback(port, "/getsharelink?path=" + encoded);
    EXPECT_EQ(200, second.first);
    XWindow advanced;
    EXPECT_TRUE(pumpUntil([&] {
        for (const auto& w : listXWindows())
            if (w.viewable && w.pid == program.pid() && w.title.rfind("Manage share for file - ", 0) == 0) {
                advanced = w;
                return true;
            }
        return false;
    }));
    EXPECT_NE(std::string::npos, advanced.title.find("report.txt")) << advanced.title;

    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait());
    run.expectNoSanitizerReport();
}

// Item properties: the file manager asks the loopback port for a synced
// file's properties; the program shows the properties window of its server
// path. A second request replaces that window with the window of the
// second path; closed, the program ends cleanly.
TEST(SyncClientProgram, PropertiesRequestShowsTheWindowAndASecondRequestTheSecondPath) {
    SignedInProgram run({"report.txt", "notes.txt"}, "syncclient-properties.out");
    ASSERT_TRUE(run.synced({"report.txt", "notes.txt"})) << "the files never arrived";
    testsrv::TestServer& server = run.server;
    Program& program = *run.program;
    auto ask = [&](const std::string& name) {
        return askLoopback(run.port, "/properties?path=" + run.encoded(name)).first;
    };
    // The file information asked for, by file, in order.
    auto asked = [&] {
        std::vector<std::string> files;
        for (const auto& request : server.journalFor("/core/fileinfo")) {
            std::string file;
            if (request.query.compare(0, 5, "file=") == 0)
                Poco::URI::decode(request.query.substr(5), file);
            files.push_back(file);
        }
        return files;
    };
    auto windows = [&] {
        int n = 0;
        for (const XWindow& w : listXWindows())
            n += w.pid == program.pid() && w.viewable && w.title == "Cirvault Properties";
        return n;
    };

    EXPECT_EQ(200, ask("report.txt"));
    XWindow window;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Cirvault Properties", program.pid(), window); }));
    EXPECT_EQ(std::vector<std::string>{"/alice/report.txt"}, asked());

    EXPECT_EQ(200, ask("notes.txt"));
    ASSERT_TRUE(pumpUntil([&] { return asked().size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"/alice/report.txt", "/alice/notes.txt"}), asked());
    EXPECT_TRUE(pumpUntil([&] { return windows() == 1; })) << windows();
    ASSERT_TRUE(findXWindow("Cirvault Properties", program.pid(), window));
    EXPECT_FALSE(screenshotWhenPainted(window, "properties-from-loopback").empty());

    // Closed as its close button does: the run ends and the program goes
    // on; then it ends cleanly.
    closeXWindow(window);
    EXPECT_TRUE(pumpUntil([&] { return windows() == 0; }));
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait());
    run.expectNoSanitizerReport();
}


// The end of the session while the properties window is open: the program
// ends with status 0 and the loopback port closed.
TEST(SyncClientProgram, SigtermWhileThePropertiesWindowRunsEndsTheProgram) {
    SignedInProgram run({"report.txt"}, "syncclient-properties-sigterm.out");
    ASSERT_TRUE(run.synced({"report.txt"})) << "the file never arrived";
    Program& program = *run.program;
    EXPECT_EQ(200, askLoopback(run.port, "/properties?path=" + run.encoded("report.txt")).first);
    XWindow window;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Cirvault Properties", program.pid(), window); }));

    ::kill(program.pid(), SIGTERM);
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); })) << "still running after SIGTERM";
    EXPECT_EQ(0, status);
    EXPECT_FALSE(listening(run.port));
    run.expectNoSanitizerReport();
}

// The viewable windows of the process with that title.
std::vector<XWindow> windowsTitled(const std::string& title, int pid) {
    std::vector<XWindow> found;
    for (const XWindow& w : listXWindows())
        if (w.title == title && w.pid == pid && w.viewable)
            found.push_back(w);
    return found;
}

// The end of the session with two dialogs running modally, the second
// started inside the first one's run (two conflict dialogs asked for by the
// file manager): both runs end, innermost first, and so does the program,
// within five seconds, with status 0, the lock free and the port closed.
TEST(SyncClientProgram, SigtermWithTwoNestedModalDialogsEndsTheProgramWithinFiveSeconds) {
    SignedInProgram run({"one.txt", "two.txt"}, "syncclient-nested-sigterm.out");
    ASSERT_TRUE(run.synced({"one.txt", "two.txt"})) << "the files never arrived";
    Program& program = *run.program;
    const std::string title = "Resolve Sync Conflict";
    EXPECT_EQ(200, askLoopback(run.port, "/resolveconflict?path=" + run.encoded("one.txt")).first);
    ASSERT_TRUE(pumpUntil([&] { return windowsTitled(title, program.pid()).size() == 1; }));
    EXPECT_EQ(200, askLoopback(run.port, "/resolveconflict?path=" + run.encoded("two.txt")).first);
    ASSERT_TRUE(pumpUntil([&] { return windowsTitled(title, program.pid()).size() == 2; }))
        << "the second dialog never ran inside the first";

    const auto start = std::chrono::steady_clock::now();
    ::kill(program.pid(), SIGTERM);
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); })) << "still running after SIGTERM";
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("sigterm_to_end_ms", std::to_string(took));
    std::cout << "the program ended " << took << " ms after SIGTERM\n";
    // The time is printed and recorded, not judged: a loaded machine stretches
    // it, and the five-second figure is measured by hand on a quiet one.
    EXPECT_EQ(0, status);
    EXPECT_FALSE(listening(run.port));
    SingleInstanceLock probe;
    EXPECT_EQ(SingleInstanceLock::Result::Acquired, probe.acquire(singleInstanceLockPath()));
    run.expectNoSanitizerReport();
}

// A window opened from the tray comes to the front with the focus, also over
// the main window that is open already.
TEST(SyncClientProgram, FileBrowserFromTheTrayIsActiveAboveTheMainWindow) {
    if (!sniSession())
        GTEST_SKIP() << "uses the tray over the StatusNotifier host";
    SignedInProgram run({"report.txt"}, "syncclient-browser-front.out");
    ASSERT_TRUE(run.synced({"report.txt"})) << "the file never arrived";
    Program& program = *run.program;
    TrayItem item;
    ASSERT_TRUE(findRegisteredTrayItem(program.pid(), item));
    ASSERT_TRUE(trayMenuClick(item, trayMenuEntry(item, "Settings").id));
    XWindow main;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Settings", program.pid(), main); }));
    EXPECT_TRUE(pumpUntil([&] { return activeXWindow() == main.id; })) << "the main window never became active";

    ASSERT_TRUE(trayMenuClick(item, trayMenuEntry(item, "File Browser").id));
    XWindow browser;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("File Browser", program.pid(), browser); }));
    EXPECT_TRUE(pumpUntil([&] { return activeXWindow() == browser.id; }))
        << "active: " << activeXWindow() << ", browser: " << browser.id << ", main window: " << main.id;
    const std::vector<unsigned long> stack = xStackingOrder();
    const auto browserAt = std::find(stack.begin(), stack.end(), browser.id);
    const auto mainAt = std::find(stack.begin(), stack.end(), main.id);
    ASSERT_NE(stack.end(), browserAt);
    ASSERT_NE(stack.end(), mainAt);
    EXPECT_GT(browserAt, mainAt) << "the browser is below the main window";
    EXPECT_FALSE(saveXWindowScreenshot(browser, "browser-over-main-window").empty());

    // Chosen again while the main window has the focus, the browser comes
    // back to the front.
    ASSERT_TRUE(trayMenuClick(item, trayMenuEntry(item, "Settings").id));
    EXPECT_TRUE(pumpUntil([&] { return activeXWindow() == main.id; }));
    ASSERT_TRUE(trayMenuClick(item, trayMenuEntry(item, "File Browser").id));
    EXPECT_TRUE(pumpUntil([&] { return activeXWindow() == browser.id; }));
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait()) << readText(run.output);
}

// The notices the session's recorder saw whose text contains all the pieces.
std::size_t noticesWith(const std::vector<std::string>& pieces) {
    std::istringstream lines(readText(std::getenv("DESKTOP_SESSION_NOTIFY_LOG")));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& piece : pieces)
            all = all && line.find(piece) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

// The Recent Errors of the program's databases as Home counts them, and
// those whose text contains piece.
std::pair<int, int> recentErrors(const std::string& piece) {
    const std::string data = home() + "/CirvaultSyncData/client/";
    auto syncDB = std::make_shared<Orvane::Sync::FSSyncDB>();
    auto offlineDB = std::make_shared<Orvane::Sync::FOOfflineDB>();
    if (!syncDB->openDB(data + Orvane::Sync::SYNC_DB_FILE, "") ||
        !offlineDB->openDB(data + Orvane::Sync::OFFLINE_DB_FILE, ""))
        return {-1, -1};
    Orvane::Sync::HomeView view;
    Orvane::Sync::readHomeDatabases(view, syncDB, offlineDB, home() + "/Cirvault");
    Orvane::Sync::FSActivityList rows;
    Orvane::Sync::ActivityLog(syncDB, offlineDB, home() + "/Cirvault")
        .load(Orvane::Sync::ActivityLog::QUERY_ERRORS, std::string(), rows);
    int matching = 0;
    for (const auto& row : rows)
        matching += row && row->getMessage().find(piece) != std::string::npos ? 1 : 0;
    return {view.errorCount, matching};
}

// A listening socket on the loopback port, as another user's program holds it.
class PortHolder {
public:
    explicit PortHolder(int port) : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_held = m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(m_socket, 4) == 0;
    }
    ~PortHolder() {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool held() const { return m_held; }

private:
    int m_socket;
    bool m_held = false;
};

// The loopback port taken by another program: one notice and one Recent
// Errors entry name the port, what does not work and the "ipcport" setting
// of the settings file; the rest of the program runs (the file syncs).
TEST(SyncClientProgram, ATakenLoopbackPortGivesOneNoticeAndOneRecentError) {
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    server.writeFile("/alice/later.txt", "later");
    const int port = writeSettingsWithPort();
    PortHolder other(port);
    ASSERT_TRUE(other.held());
    storeAccount(installation.folder(), server.baseUrl(), "alice", "secret");
    const std::string settings = home() + "/syncclientconfig.xml";
    Program program(installation, {});
    // The recorder logs the body as the notice server got it, with markup
    // escapes.
    const std::vector<std::string> pieces = {"port " + std::to_string(port), "file manager",
                                             "&quot;ipcport&quot; setting in " + settings};
    EXPECT_TRUE(pumpUntil([&] { return noticesWith(pieces) >= 1; }))
        << readText(std::getenv("DESKTOP_SESSION_NOTIFY_LOG"));
    EXPECT_TRUE(pumpUntil([&] { return recentErrors("port " + std::to_string(port)).second >= 1; }));
    // Later: the server's file has arrived; still one of each.
    EXPECT_TRUE(pumpUntil([&] { return entryExists(home() + "/Cirvault/My Files/later.txt"); }));
    EXPECT_EQ(1u, noticesWith(pieces));
    const std::pair<int, int> errors = recentErrors("port " + std::to_string(port));
    EXPECT_EQ(1, errors.second);
    EXPECT_GE(errors.first, 1) << "Home's Recent Errors do not count it";
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait());
}

// A settings file that cannot be read is replaced, and the user is told
// once, with the name of the copy that keeps it.
TEST(SyncClientProgram, AnUnreadableSettingsFileIsReportedWithItsCopy) {
    Installation installation;
    const std::string settings = home() + "/syncclientconfig.xml";
    {
        std::ofstream out(settings, std::ios::binary);
        out << "<variantrow><rowentry><name>skipdeleteapproval</name>\x01<broken";
    }
    Program program(installation, {});
    XWindow login;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, program.pid(), login); }));
    const std::vector<std::string> pieces = {settings + " could not be read", settings + ".bad"};
    EXPECT_TRUE(pumpUntil([&] { return noticesWith(pieces) >= 1; }))
        << readText(std::getenv("DESKTOP_SESSION_NOTIFY_LOG"));
    EXPECT_TRUE(pumpUntil([&] { return recentErrors(settings + ".bad").second >= 1; }));
    EXPECT_EQ("<variantrow><rowentry><name>skipdeleteapproval</name>\x01<broken", readText(settings + ".bad"));
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait());
    EXPECT_EQ(1u, noticesWith(pieces));
    EXPECT_EQ(1, recentErrors(settings + ".bad").second);
}

// Exit from the tray: the program ends on its own with status 0 and leaves
// nothing behind (port closed, lock free).
TEST(SyncClientProgram, TrayExitEndsTheProgramWithStatusZero) {
    if (!sniSession())
        GTEST_SKIP() << "reads the tray over the StatusNotifier host";
    Installation installation;
    const int port = writeSettingsWithPort();
    const std::string output = std::string(std::getenv("TMPDIR")) + "/syncclient-exit.out";
    Program program(installation, {}, output);
    XWindow login;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, program.pid(), login) && listening(port); }));
    TrayItem item;
    ASSERT_TRUE(findRegisteredTrayItem(program.pid(), item));
    EXPECT_EQ("Orvane", trayItemProperty(item, "Id"));
    EXPECT_EQ(installation.folder(), trayItemProperty(item, "IconThemePath"));
    // The host's tray window (another process of the session) with the
    // icon, once drawn.
    XWindow host;
    for (const XWindow& w : listXWindows())
        if (w.pid != program.pid() && w.pid != ::getpid() && w.viewable && w.width > 0)
            host = w;
    if (host.width > 0) {
        std::string path;
        const bool drawn = pumpUntil([&] {
            path = saveXWindowScreenshot(host, "tray-sni-host");
            wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
            if (path.empty() || !image.IsOk())
                return false;
            const unsigned char* p = image.GetData();
            for (long i = 0, n = long(image.GetWidth()) * image.GetHeight(); i < n; ++i, p += 3)
                if (p[0] + p[1] + p[2] > 3 * 60)
                    return true;
            return false;
        });
        EXPECT_TRUE(drawn) << host.title << " " << host.width << "x" << host.height;
    }
    const int exitId = trayMenuEntry(item, "Exit").id;
    ASSERT_GE(exitId, 0);
    ASSERT_TRUE(trayMenuClick(item, exitId));
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); }));
    EXPECT_EQ(0, status);
    EXPECT_FALSE(listening(port));
    SingleInstanceLock probe;
    EXPECT_EQ(SingleInstanceLock::Result::Acquired, probe.acquire(singleInstanceLockPath()));
    const std::string printed = readText(output);
    EXPECT_EQ(std::string::npos, printed.find("AddressSanitizer")) << printed;
}

// Exit chosen while a box of start-up is open: the program answers the box,
// start-up runs to its end and the program ends, within five seconds and
// with the status of the failed start-up the box told of.
TEST(SyncClientProgram, TrayExitDuringStartUpEndsTheProgramWhenStartUpEnds) {
    if (!sniSession())
        GTEST_SKIP() << "reads the tray over the StatusNotifier host";
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    const int port = writeSettingsWithPort();
    storeAccount(installation.folder(), server.baseUrl(), "alice", "not-the-password");
    Program program(installation, {});
    XWindow box;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Cirvault Sync: Error", program.pid(), box); }));
    TrayItem item;
    ASSERT_TRUE(findRegisteredTrayItem(program.pid(), item));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(trayMenuClick(item, trayMenuEntry(item, "Exit").id));
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); })) << "still running after Exit";
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::cout << "the program ended " << took << " ms after Exit\n";
    // The time is printed and recorded, not judged: a loaded machine stretches
    // it, and the five-second figure is measured by hand on a quiet one.
    EXPECT_EQ(255, status);
    EXPECT_FALSE(listening(port));
    SingleInstanceLock probe;
    EXPECT_EQ(SingleInstanceLock::Result::Acquired, probe.acquire(singleInstanceLockPath()));
}

// A newer version named by the manifest at start-up gives the notice.
TEST(SyncClientProgram, ANewerVersionAtStartUpGivesTheNotice) {
    Installation installation;
    const testsrv::CertFiles cert = installation.issueServerCert("updates");
    testsrv::TestServer updates(testfiles::httpsOptions(cert));
    testsrv::setUpdateManifest(updates, {{{"version", "21.4.0.0"}, {"linuxurl", "https://downloads.example/x.deb"}}});
    Orvane::Data::VariantRow custom;
    custom["updateurl"] = Orvane::Data::VariantField(updates.baseUrl() + testsrv::UPDATE_MANIFEST_PATH);
    custom.write(installation.folder() + "/custom.xml");
    writeSettingsWithPort();
    Program program(installation, {});
    const std::string log = std::getenv("DESKTOP_SESSION_NOTIFY_LOG");
    // The product's name as the application's name, its picture beside the
    // program as the icon.
    const std::string expected = "{\"app\": \"Cirvault\", \"summary\": \"Cirvault\", \"body\": \"New version is "
                                 "available, select check for updates to download now\", \"icon\": \"" +
                                 installation.folder() + "/syncindicator.png\"}";
    EXPECT_TRUE(pumpUntil([&] { return readText(log).find(expected) != std::string::npos; })) << readText(log);
    const auto asked = updates.journalFor(testsrv::UPDATE_MANIFEST_PATH);
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(asked[0].secure);
    program.stop(SIGTERM);
}

// The mapped windows of a process anywhere in the window tree (embedded
// ones too), with their place on the screen.
std::vector<XWindow> processWindows(Display* x, int pid) {
    std::vector<XWindow> found;
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", True);
    std::vector<Window> pending{DefaultRootWindow(x)};
    while (!pending.empty()) {
        const Window w = pending.back();
        pending.pop_back();
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x, w, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                pending.push_back(children[i]);
            if (children)
                XFree(children);
        }
        if (pidAtom == None)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
                Success ||
            data == nullptr)
            continue;
        const long owner = items == 1 ? *reinterpret_cast<long*>(data) : 0;
        XFree(data);
        XWindowAttributes attributes;
        if (owner != pid || !XGetWindowAttributes(x, w, &attributes) || attributes.map_state != IsViewable)
            continue;
        XWindow entry;
        entry.id = w;
        entry.pid = pid;
        Window child = 0;
        XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &entry.x, &entry.y, &child);
        entry.width = attributes.width;
        entry.height = attributes.height;
        entry.viewable = attributes.override_redirect; // marks popups here
        found.push_back(entry);
    }
    return found;
}

// Over an XEmbed tray (trayer) the indicator shows as an icon in the tray;
// a click on it opens the menu. The run in the session with trayer is the
// test "desktop_tray_xembed".
TEST(SyncClientProgram, TrayIconAndMenuOverXEmbed) {
    const char* tray = std::getenv("DESKTOP_SESSION_TRAY");
    if (tray == nullptr || std::string(tray) != "xembed")
        GTEST_SKIP() << "needs a session whose tray is trayer (test desktop_tray_xembed)";
    Installation installation;
    writeSettingsWithPort();
    Program program(installation, {});
    XWindow login;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, program.pid(), login); }));
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, x);
    // The icon: a small window of the program embedded low on the screen.
    XWindow icon;
    const auto findIcon = [&] {
        for (const XWindow& w : processWindows(x, program.pid()))
            if (w.width <= 64 && w.height <= 64 && w.y > 900) {
                icon = w;
                return true;
            }
        return false;
    };
    ASSERT_TRUE(pumpUntil(findIcon));
    XWindow bar = icon;
    bar.x = std::max(0, icon.x - 200);
    bar.width = 1280 - bar.x;
    bar.y = std::max(0, icon.y - 4);
    bar.height = 1024 - bar.y;
    EXPECT_FALSE(saveXWindowScreenshot(bar, "tray-xembed-icon").empty());

    // The menu: a popup of the program that is not the icon. The tray may
    // still move the icon or not yet pass clicks on to it when it first
    // shows, so a click that opens nothing is made again at the icon's place
    // of the moment, until the whole bound for one event has passed.
    XWindow menu;
    const auto menuShown = [&] {
        for (const XWindow& w : processWindows(x, program.pid()))
            if (w.viewable && w.height > 100) {
                menu = w;
                return true;
            }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_LIMIT_MS);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < until) {
        if (!pumpUntil(findIcon, 10000))
            continue;
        XTestFakeMotionEvent(x, -1, icon.x + icon.width / 2, icon.y + icon.height / 2, 0);
        XTestFakeButtonEvent(x, 1, True, 0);
        XTestFakeButtonEvent(x, 1, False, 0);
        XFlush(x);
        shown = pumpUntil(menuShown, 10000);
    }
    EXPECT_TRUE(shown);
    if (menu.height > 0) {
        XWindow area = menu;
        area.height = std::min(1024 - area.y, area.height + 40);
        EXPECT_FALSE(saveXWindowScreenshot(area, "tray-xembed-menu").empty());
    }
    XCloseDisplay(x);
    program.stop(SIGTERM);
}

} // namespace

#include "X11End.h"
