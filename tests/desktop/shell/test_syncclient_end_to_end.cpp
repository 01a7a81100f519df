// The real syncclient end to end, as a person uses it: sign in through the
// login window, open the main window from the loopback port and walk its
// pages, see a new file of the sync folder reach the server, ask for a sync,
// and leave from the tray menu. Keys and clicks go in through the X server
// (xdotool); the windows' texts are read over the accessibility bus, so the
// run needs a session with one (test "desktop_end_to_end").
#include "common/TextFiles.h"
#include "common/TrustedTls.h"
#include "Branding.h"
#include "FSAppRunner.h"
#include "ProgramTestSupport.h"
#include "RoutesSignIn.h"
#include "RoutesUpdate.h"
#include "SingleInstanceLock.h"
#include "TestServer.h"
#include "TrayTestSupport.h"
#include "Variant.h"
#include "WindowTestSupport.h"
#include "XWindows.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace programtest;
using testfiles::readText;

const std::string MAIN_TITLE = "Settings";
const std::string UPLOADED = "e2e-upload.txt";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command line; its output (standard output only) and status.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return {-1, output};
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The reader of the windows over the accessibility bus (a11y-texts.py
// serve): one process for the whole run, started on the first read. Each new
// process would be a new client of the bus, and the toolkit's side in the
// program answers a new client by walking every object it knows, widgets the
// program is taking down included; many such walks a second, while a window
// is being rebuilt, make it print criticals about those widgets.
class A11yReader {
public:
    A11yReader() = default;
    A11yReader(const A11yReader&) = delete;
    A11yReader& operator=(const A11yReader&) = delete;
    ~A11yReader() { stop(); }

    // The reader ends at the end of its input; the signal ends one that is
    // still in a call. The next read starts a new one.
    void stop() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
    }

    // What one command of the script (texts, where or box, with the
    // arguments it takes on the command line) prints, and the status it
    // ends with; -1 when there is no reader to ask. A reader that ended is
    // replaced by a new one.
    std::pair<int, std::string> ask(const std::vector<std::string>& command) {
        std::string request;
        for (const std::string& field : command)
            request += (request.empty() ? "" : "\t") + field;
        request += "\n";
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_fd < 0 && !start())
                return {-1, std::string()};
            std::pair<int, std::string> answer;
            if (sendAll(request) && receive(answer))
                return answer;
            stop();
        }
        return {-1, std::string()};
    }

private:
    bool start() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        const std::string script = std::string(DESKTOP_TEST_SCRIPT_DIR) + "/a11y-texts.py";
        const char* argv[] = {"/usr/bin/python3", script.c_str(), "serve", nullptr};
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return false;
        }
        if (pid == 0) {
            // Only system calls between fork and exec: the test has threads.
            const int null = ::open("/dev/null", O_WRONLY);
            if (::dup2(ends[1], 0) < 0 || ::dup2(ends[1], 1) < 0 || null < 0 || ::dup2(null, 2) < 0)
                ::_exit(127);
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(ends[1]);
        m_fd = ends[0];
        m_pid = pid;
        m_buffer.clear();
        return true;
    }

    bool sendAll(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads on until the buffer holds at least that many bytes.
    bool fill(size_t bytes) {
        char chunk[4096];
        while (m_buffer.size() < bytes) {
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }

    // An answer: "STATUS LENGTH\n", then LENGTH bytes of output.
    bool receive(std::pair<int, std::string>& answer) {
        size_t eol = std::string::npos;
        while ((eol = m_buffer.find('\n')) == std::string::npos)
            if (!fill(m_buffer.size() + 1))
                return false;
        int status = 0;
        size_t length = 0;
        if (std::sscanf(m_buffer.c_str(), "%d %zu", &status, &length) != 2)
            return false;
        m_buffer.erase(0, eol + 1);
        if (!fill(length))
            return false;
        answer = {status, m_buffer.substr(0, length)};
        m_buffer.erase(0, length);
        return true;
    }

    int m_fd = -1;
    pid_t m_pid = -1;
    std::string m_buffer;
};

A11yReader& a11yReader() {
    static A11yReader reader;
    return reader;
}

std::pair<int, std::string> readWindows(const std::vector<std::string>& command) {
    return a11yReader().ask(command);
}

// Ends the reader with the test, however it ends: a test leaves no child
// process behind.
struct ReaderOfTheTest {
    ReaderOfTheTest() = default;
    ReaderOfTheTest(const ReaderOfTheTest&) = delete;
    ReaderOfTheTest& operator=(const ReaderOfTheTest&) = delete;
    ~ReaderOfTheTest() { a11yReader().stop(); }
};

// What the windows of a process (its id, or the name it has on the bus), or
// the one of that title, show, one widget
// or text line a line: "role<TAB>name".
std::string windowTexts(const std::string& owner, const std::string& title = std::string()) {
    return readWindows(title.empty() ? std::vector<std::string>{"texts", owner}
                                     : std::vector<std::string>{"texts", owner, title})
        .second;
}
std::string windowTexts(int pid, const std::string& title = std::string()) {
    return windowTexts(std::to_string(pid), title);
}

bool shows(const std::string& texts, const std::string& role, const std::string& name) {
    return texts.find(role + "\t" + name + "\n") != std::string::npos;
}

// The screen position of a widget: the NTH of that role and name ("" any
// name) in the window of that title of the process.
bool widgetAt(const std::string& owner, const std::string& title, const std::string& role, const std::string& name,
              int nth, int& x, int& y) {
    const auto found = readWindows({"where", owner, title, role, name, std::to_string(nth)});
    return found.first == 0 && std::sscanf(found.second.c_str(), "%d %d", &x, &y) == 2;
}

bool xdotool(const std::string& arguments) { return run("xdotool " + arguments).first == 0; }

// A real pointer click on the widget.
bool clickWidget(const std::string& owner, const std::string& title, const std::string& role, const std::string& name,
                 int nth = 0) {
    int x = 0, y = 0;
    if (!widgetAt(owner, title, role, name, nth, x, y))
        return false;
    return xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The notices recorded so far that carry the text.
int noticesWith(const std::string& text) {
    std::istringstream lines(readText(std::getenv("DESKTOP_SESSION_NOTIFY_LOG")));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(text) != std::string::npos;
    return count;
}

// The processes whose program is the installed one.
std::vector<int> processesOf(const std::string& program) {
    std::vector<int> found;
    for (Poco::DirectoryIterator it(std::string("/proc")), end; it != end; ++it) {
        const std::string name = it.name();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        if (std::string(target) == program)
            found.push_back(std::stoi(name));
    }
    return found;
}

// The shown popup windows of the notification daemon, as the screen has
// them (they are not managed, so not in the window manager's list).
std::vector<XWindow> noticeWindows() {
    std::vector<XWindow> found;
    std::istringstream ids(run("xdotool search --onlyvisible --classname dunst").second);
    for (std::string id; std::getline(ids, id);) {
        std::istringstream shape(run("xdotool getwindowgeometry --shell " + id).second);
        XWindow w;
        for (std::string line; std::getline(shape, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X")
                w.x = value;
            else if (key == "Y")
                w.y = value;
            else if (key == "WIDTH")
                w.width = value;
            else if (key == "HEIGHT")
                w.height = value;
        }
        if (w.width > 1 && w.height > 1)
            found.push_back(w);
    }
    return found;
}

// The account the program's databases hold, read as a sign-in stores it
// (only while the program does not run).
std::pair<std::string, std::string> storedAccount(const std::string& resourceFolder) {
    installBranding(builtInBranding());
    Poco::Channel::Ptr channel = Poco::Logger::root().getChannel();
    const int level = Poco::Logger::root().getLevel();
    std::pair<std::string, std::string> account;
    {
        Orvane::Sync::FSAppRunner engine(resourceFolder, home() + "/CirvaultSyncData/client", home() + "/Cirvault",
                                         "information", true);
        RecordList settings = engine.getSettings();
        account = {(*settings.front())["url"], (*settings.front())["profile"]};
        engine.shutdownAll(true);
    }
    Poco::Logger::setChannel("", channel);
    Poco::Logger::setLevel("", level);
    return account;
}

TEST(SyncClientEndToEnd, SignInPagesUploadSyncNowAndTrayExit) {
    if (std::getenv("AT_SPI_BUS_ADDRESS") == nullptr)
        GTEST_SKIP() << "reads the windows over the accessibility bus (test desktop_end_to_end)";
    if (!sniSession())
        GTEST_SKIP() << "leaves through the tray menu of the StatusNotifier host";
    const ReaderOfTheTest reader;

    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    testsrv::Fields statusFields = testsrv::signInState(server).statusFields();
    statusFields.emplace_back("storageusage", "1.5 MB");
    statusFields.emplace_back("sizelimit", "2 GB");
    testsrv::signInState(server).setStatusFields(statusFields);
    // The update check asks a server of the test that names this very
    // version: no notice of a new one.
    const testsrv::CertFiles cert = installation.issueServerCert("updates");
    testsrv::TestServer updates(testfiles::httpsOptions(cert));
    testsrv::setUpdateManifest(updates, {{{"version", Orvane::Sync::SYNC_BUILD_VERSION}}});
    Orvane::Data::VariantRow custom;
    custom["updateurl"] = Orvane::Data::VariantField(updates.baseUrl() + testsrv::UPDATE_MANIFEST_PATH);
    ASSERT_TRUE(custom.write(installation.folder() + "/custom.xml"));
    // Whatever the program opens in a browser is recorded, not opened.
    const std::string opened = installation.folder() + "/opened.txt";
    const std::string recorder = installation.folder() + "/record-browser.sh";
    {
        std::ofstream script(recorder);
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << quoted(opened) << "\n";
    }
    ::chmod(recorder.c_str(), 0700);
    Orvane::Data::VariantRow local;
    local["BrowserLaunchCommand"] = Orvane::Data::VariantField(recorder);
    ASSERT_TRUE(local.write(installation.folder() + "/localconfig.xml"));
    const int port = writeSettingsWithPort();

    const std::string output = std::string(std::getenv("TMPDIR")) + "/syncclient-e2e.out";
    Program program(installation, {}, output);
    ASSERT_TRUE(program.running());
    const int pid = program.pid();
    const std::string app = std::to_string(pid);

    // ---- 1. Sign in through the login window.
    XWindow login;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(LOGIN_TITLE, pid, login) && listening(port); }));
    std::string texts;
    ASSERT_TRUE(pumpUntil([&] {
        texts = windowTexts(pid, LOGIN_TITLE);
        return shows(texts, "push button", "Login") && shows(texts, "label", "Password:");
    })) << texts;
    EXPECT_FALSE(screenshotWhenPainted(login, "e2e-login-window").empty());
    struct Field {
        const char* role;
        int nth;
        std::string value;
    };
    const Field fields[] = {{"text", 0, server.baseUrl()}, {"text", 1, "alice"}, {"password text", 0, "secret"}};
    for (const auto& field : fields) {
        ASSERT_TRUE(clickWidget(app, LOGIN_TITLE, field.role, "", field.nth)) << field.role << field.nth << "\n"
                                                                                << texts;
        ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+a BackSpace"));
        ASSERT_TRUE(xdotool("type --delay 10 " + quoted(field.value)));
    }
    texts = windowTexts(pid, LOGIN_TITLE);
    EXPECT_TRUE(shows(texts, "text", server.baseUrl())) << texts;
    EXPECT_TRUE(shows(texts, "text", "alice")) << texts;
    ASSERT_TRUE(xdotool("key Return"));
    EXPECT_TRUE(pumpUntil([&] { return !findXWindow(LOGIN_TITLE, pid, login); }));
    // Signed in: the sync runs against the account.
    ASSERT_TRUE(pumpUntil([&] { return !server.journalFor("/app/sync/getsyncfolderlist").empty(); }));

    // ---- 2. The main window from the loopback port, each page in turn.
    EXPECT_EQ(200, askLoopback(port, "/showui").first);
    XWindow main;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(MAIN_TITLE, pid, main); }));
    const std::regex summary("label\t[0-9.]+ [KMGT]?B, [0-9]+ files\n");
    ASSERT_TRUE(pumpUntil([&] {
        texts = windowTexts(pid, MAIN_TITLE);
        return shows(texts, "label", "Logged in as: alice") && std::regex_search(texts, summary);
    })) << texts;
    EXPECT_TRUE(shows(texts, "label", "Using 1.5 MB of 2 GB available")) << texts;
    EXPECT_FALSE(screenshotWhenPainted(main, "e2e-page-home").empty());

    struct Page {
        const char* button;
        std::string shown; // a text only that page shows
        const char* screenshot;
    };
    const Page pages[] = {
        {"Activity", "Export", "e2e-page-activity"},
        {"Settings", "Connected to " + server.baseUrl() + " as alice", "e2e-page-settings"},
        {"Help", "Version: " + Orvane::Sync::SYNC_BUILD_VERSION, "e2e-page-help"},
        {"Home", "Logged in as: alice", "e2e-page-home-again"},
    };
    std::string tabRole;
    for (const auto& page : pages) {
        ASSERT_TRUE(clickWidget(app, MAIN_TITLE, "radio button", page.button))
            << page.button << "\n" << texts;
        EXPECT_TRUE(pumpUntil([&] {
            texts = windowTexts(pid, MAIN_TITLE);
            return texts.find(page.shown) != std::string::npos;
        })) << page.button << "\n" << texts;
        ASSERT_TRUE(findXWindow(MAIN_TITLE, pid, main));
        EXPECT_FALSE(screenshotWhenPainted(main, page.screenshot).empty()) << page.button;
    }

    // ---- 3. A new file of the sync folder reaches the server.
    const std::string content = "written into the sync folder by the end-to-end test\n";
    {
        std::ofstream file(home() + "/Cirvault/My Files/" + UPLOADED);
        file << content;
    }
    ASSERT_TRUE(pumpUntil([&] { return server.exists("/alice/" + UPLOADED); })) << "never uploaded";
    EXPECT_TRUE(pumpUntil([&] { return server.readFile("/alice/" + UPLOADED) == content; }));
    EXPECT_TRUE(pumpUntil([&] {
        texts = windowTexts(pid, MAIN_TITLE);
        return texts.find("Uploading : " + UPLOADED) != std::string::npos &&
               texts.find("Completed : " + UPLOADED) != std::string::npos;
    })) << texts;
    ASSERT_TRUE(clickWidget(app, MAIN_TITLE, "radio button", "Activity"));
    // The list draws its rows itself: they are not on the accessibility
    // bus; the picture shows them.
    EXPECT_TRUE(pumpUntil([&] { return shows(windowTexts(pid, MAIN_TITLE), "label", "Activity Log"); }));
    ASSERT_TRUE(findXWindow(MAIN_TITLE, pid, main));
    EXPECT_FALSE(screenshotWhenPainted(main, "e2e-activity-upload").empty());
    // What the list holds, as its Export link writes it into a file chosen
    // in the file dialog.
    const std::string exported = std::string(std::getenv("TMPDIR")) + "/activity-export.csv";
    ASSERT_TRUE(clickWidget(app, MAIN_TITLE, "push button", "Export"));
    const std::string chooserTitle = "Choose Export Path";
    XWindow chooser;
    ASSERT_TRUE(pumpUntil([&] { return findXWindow(chooserTitle, pid, chooser); }));
    // Ready for the name once its field shows the proposed one.
    ASSERT_TRUE(pumpUntil([&] { return shows(texts = windowTexts(pid, chooserTitle), "text", "activity.csv"); }))
        << texts;
    ASSERT_TRUE(xdotool("windowactivate --sync " + std::to_string(chooser.id)));
    ASSERT_TRUE(xdotool("key --clearmodifiers ctrl+a BackSpace"));
    ASSERT_TRUE(xdotool("type --delay 10 " + quoted(exported)));
    ASSERT_TRUE(pumpUntil([&] { return shows(texts = windowTexts(pid, chooserTitle), "text", exported); })) << texts;
    XWindow done;
    // Return may first only close the field's completion list: the chooser
    // then stays, and Return is pressed again. A Return that takes the name
    // closes the chooser (a later one goes nowhere), and the box follows.
    for (int tries = 0; tries < 3 && findXWindow(chooserTitle, pid, chooser); ++tries) {
        ASSERT_TRUE(xdotool("key Return"));
        pumpUntil([&] { return !findXWindow(chooserTitle, pid, chooser); }, 10000);
    }
    ASSERT_TRUE(pumpUntil([&] { return findXWindow("Export Complete", pid, done); })) << windowTexts(pid);
    closeXWindow(done);
    EXPECT_TRUE(pumpUntil([&] { return !findXWindow("Export Complete", pid, done); }));
    const std::string rows = readText(exported);
    // A row: when, the kind, the path in the sync folder, name and size.
    const std::regex uploadRow("\"My Files/" + UPLOADED + "\",\"" + UPLOADED + " \\(" +
                               std::to_string(content.size()) + " B\\)\"");
    EXPECT_TRUE(std::regex_search(rows, uploadRow)) << rows;

    // ---- 4. Sync Now: one notice with the product's name.
    ASSERT_TRUE(clickWidget(app, MAIN_TITLE, "radio button", "Home"));
    ASSERT_TRUE(pumpUntil([&] { return shows(windowTexts(pid, MAIN_TITLE), "push button", "Sync Now"); }));
    // The My Files summary counts the uploaded file now.
    const std::string counted = std::to_string(content.size()) + " B, 1 files";
    EXPECT_TRUE(pumpUntil([&] { return shows(texts = windowTexts(pid, MAIN_TITLE), "label", counted); })) << texts;
    EXPECT_EQ(0, noticesWith("Manual Sync Queued..."));
    ASSERT_TRUE(clickWidget(app, MAIN_TITLE, "push button", "Sync Now"));
    const std::string notice = "\"summary\": \"Cirvault\", \"body\": \"Manual Sync Queued...\"";
    EXPECT_TRUE(pumpUntil([&] { return noticesWith(notice) == 1; }))
        << readText(std::getenv("DESKTOP_SESSION_NOTIFY_LOG"));
    std::vector<XWindow> popups;
    if (pumpUntil([&] { return !(popups = noticeWindows()).empty(); }))
        EXPECT_FALSE(saveXWindowScreenshot(popups.front(), "e2e-notice").empty());
    else
        ADD_FAILURE() << "the notice never showed on the screen";

    // ---- 5. Exit from the tray menu, opened by a right click on the icon
    // in the host's tray (the host is a program of the session).
    TrayItem item;
    ASSERT_TRUE(findRegisteredTrayItem(pid, item));
    ASSERT_GE(trayMenuEntry(item, "Exit").id, 0);
    const std::string host = "gtk-sni-tray-standalone";
    int ix = 0, iy = 0;
    ASSERT_TRUE(widgetAt(host, "", "icon", "", 0, ix, iy)); // the only item in the tray
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(ix) + " " + std::to_string(iy) + " click 3"));
    int x = 0, y = 0;
    ASSERT_TRUE(pumpUntil([&] { return widgetAt(host, "", "menu item", "Exit", 0, x, y); })) << windowTexts(host);
    {
        std::istringstream box(readWindows({"box", host, "", "menu", "", "0"}).second);
        XWindow menu;
        box >> menu.x >> menu.y >> menu.width >> menu.height;
        EXPECT_FALSE(saveXWindowScreenshot(menu, "e2e-tray-menu").empty());
    }
    ASSERT_TRUE(xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return program.ended(status); })) << "still running after Exit";
    EXPECT_EQ(0, status);
    EXPECT_TRUE(processesOf(installation.program()).empty());
    EXPECT_FALSE(listening(port));
    EXPECT_EQ(1, noticesWith("Manual Sync Queued...")) << readText(std::getenv("DESKTOP_SESSION_NOTIFY_LOG"));
    const std::string printed = readText(output);
    EXPECT_EQ(std::string::npos, printed.find("AddressSanitizer")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("runtime error")) << printed;
    // The toolkit had nothing to warn about: no layout, widget or exit
    // fault of the windows.
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(std::string::npos, line.find("Gtk-CRITICAL")) << line;
        EXPECT_EQ(std::string::npos, line.find("Gtk-WARNING")) << line;
    }

    // The sign-in of step 1 stored the account.
    const auto account = storedAccount(installation.folder());
    EXPECT_EQ(server.baseUrl(), account.first);
    EXPECT_EQ("alice", account.second);

    // A new start takes the lock.
    Program again(installation, {});
    EXPECT_TRUE(pumpUntil([&] {
        SingleInstanceLock probe;
        return listening(port) && probe.acquire(singleInstanceLockPath()) == SingleInstanceLock::Result::HeldByOther;
    }));
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(0, again.wait());
}

} // namespace
