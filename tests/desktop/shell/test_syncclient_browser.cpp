// A real browser (headless chromium) on a page of the server's web site,
// against the loopback server of the running program syncclient: the page's
// script may not use the loopback endpoints, not even by following a link
// to "/webedit" on its own: an edit starts only from a user's click.
#include "common/TextFiles.h"
#include "ProgramTestSupport.h"
#include "RoutesBrowserPage.h"
#include "TestServer.h"
#include "Variant.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/URI.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace programtest;
using testfiles::readText;

const char* const CHROMIUM = "/usr/bin/chromium";

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string tempFolder(const std::string& name) {
    const std::string folder = std::string(std::getenv("TMPDIR")) + "/" + name;
    Poco::File(folder).createDirectories();
    return folder;
}

// Headless chromium as a process group of its own, with its own profile and
// home, writing its net log (one event a line); the group is ended at the
// end of the object.
class Chromium {
public:
    Chromium(const std::string& folder, const std::vector<std::string>& arguments) {
        const std::string home = folder + "/home";
        Poco::File(home).createDirectories();
        m_netLog = folder + "/netlog.json";
        std::vector<std::string> args = {"--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--user-data-dir=" + folder + "/profile",
                                         "--log-net-log=" + m_netLog};
        args.insert(args.end(), arguments.begin(), arguments.end());
        m_pid = spawnProgram(CHROMIUM, args, {"HOME=" + home}, folder + "/chromium.out", true);
    }
    ~Chromium() { stop(); }
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    bool running() const { return m_pid > 0; }

    // Whether the browser has ended on its own (as a screenshot run does).
    bool ended() {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_group = m_pid;
            m_pid = -1;
        }
        return m_pid <= 0;
    }

    // Ends the whole group: asked to end first, so that the browser closes
    // its net log; killed when it does not.
    void stop() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM);
            const pid_t group = m_pid;
            if (!pumpUntil([this] { return ended(); })) {
                ::kill(-group, SIGKILL);
                ::waitpid(group, nullptr, 0);
                m_pid = -1;
            }
            m_group = group;
        }
        // Helpers of the browser that outlived it.
        if (m_group > 0)
            ::kill(-m_group, SIGKILL);
        m_group = -1;
    }

    // The status lines of the responses the browser received for url, as
    // its net log recorded them.
    std::vector<std::string> statusLines(const std::string& url) const {
        const std::string urlField = "\"url\":\"" + url + "\"";
        const std::string sourceField = "\"source\":{\"id\":";
        const std::string headersField = "\"headers\":[\"";
        auto sourceOf = [&](const std::string& line) {
            const std::size_t at = line.find(sourceField);
            return at == std::string::npos ? -1L : std::atol(line.c_str() + at + sourceField.size());
        };
        std::vector<std::string> lines;
        {
            std::ifstream in(m_netLog);
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
        }
        // The requests of url, then the response heads of those requests.
        std::set<long> requests;
        for (const std::string& line : lines)
            if (line.find(urlField) != std::string::npos)
                requests.insert(sourceOf(line));
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            const std::size_t at = line.find(headersField + "HTTP/");
            if (at == std::string::npos || requests.count(sourceOf(line)) == 0)
                continue;
            const std::size_t begin = at + headersField.size();
            found.push_back(line.substr(begin, line.find('"', begin) - begin));
        }
        return found;
    }

private:
    pid_t m_pid = -1;
    pid_t m_group = -1;
    std::string m_netLog;
};

// The server's page: its script asks the loopback "/status" (a program's
// status is none of a web page's business) and "/webedit" by a script
// request (only a followed link may start an edit), reports what it got for
// each, then follows the link to "/webedit" for the file by a script click
// (no user's action), unless the address ends in "#look" (the page is only
// looked at).
std::string serverPage(int loopback, const std::string& editPath, const std::string& scriptEditPath) {
    const std::string base = "http://127.0.0.1:" + std::to_string(loopback);
    std::string edit, scriptEdit;
    Poco::URI::encode(editPath, "&=+?#/ ", edit);
    Poco::URI::encode(scriptEditPath, "&=+?#/ ", scriptEdit);
    return "<!DOCTYPE html>\n"
           "<html><head><title>Files</title></head>\n"
           "<body style=\"font-family: sans-serif\">\n"
           "<h2>Files of alice</h2>\n"
           "<p>Loopback status: <span id=\"status\">asking</span></p>\n"
           "<p>Script edit: <span id=\"scriptedit\">asking</span></p>\n"
           "<p><a id=\"edit\" href=\"" + base + "/webedit?path=" + edit + "\">Edit in Desktop: " + editPath +
           "</a></p>\n"
           "<script>\n"
           "function report(what, result) {\n"
           "  document.getElementById(what).textContent = result;\n"
           "  return fetch('" + testsrv::BROWSER_REPORT_PATH +
           "?what=' + what + '&result=' + encodeURIComponent(result));\n"
           "}\n"
           "fetch('" + base + "/status')\n"
           "  .then(r => 'status ' + r.status, e => e.name + ': ' + e.message)\n"
           "  .then(result => report('status', result))\n"
           "  .then(() => fetch('" + base + "/webedit?path=" + scriptEdit + "', {mode: 'no-cors'}))\n"
           "  .then(r => r.type + ' ' + r.status, e => e.name + ': ' + e.message)\n"
           "  .then(result => report('scriptedit', result))\n"
           "  .then(() => { if (location.hash !== '#look') document.getElementById('edit').click(); });\n"
           "</script>\n"
           "</body></html>\n";
}

// The folders that web edits made in the program's web-edit folder.
std::vector<std::string> editFolders() {
    std::vector<std::string> folders;
    const std::string base = home() + "/CirvaultSyncData/client/webedit";
    for (Poco::DirectoryIterator it(base), end; it != end; ++it)
        folders.push_back(it.name());
    return folders;
}

// The signed-in program, a page of the server in a real browser: the page's
// script is refused by the loopback server, whichever way it asks (the
// browser gets the program's 403 and reports a network error, or an opaque
// answer for a no-cors request, and nothing is downloaded for it); the
// link to "/webedit" that the script follows by itself is refused too, as
// the browser marks it as no user's action: nothing is downloaded or
// opened.
TEST(SyncClientBrowser, PageScriptIsRefusedEvenWhenItFollowsAWebEditLink) {
    if (!exists(CHROMIUM))
        GTEST_SKIP() << CHROMIUM << " is not installed (scripts/install-deps.sh installs it)";
    Installation installation;
    testsrv::TestServer server{testsrv::ServerOptions()};
    server.addAccount("alice", "secret");
    // Bytes that a text-mode copy or a wrong length would change.
    const std::string content = std::string("plan\r\nline two\n\0\x01\xff\xfe end", 23);
    server.writeFile("/alice/docs/plan.txt", content);
    server.writeFile("/alice/docs/secret.txt", "not for a script");
    const int port = writeSettingsWithPort();
    storeAccount(installation.folder(), server.baseUrl(), "alice", "secret");
    // The opener: the recorder's "localconfig.xml" beside the program,
    // whose working folder is its own.
    BrowserRecorder opener;
    Poco::File("localconfig.xml").copyTo(installation.folder());
    const std::string output = std::string(std::getenv("TMPDIR")) + "/syncclient-browser.out";
    Program program(installation, {}, output);
    ASSERT_TRUE(program.running());
    ASSERT_TRUE(pumpUntil([&] { return listening(port); }));
    // A local program may ask "/status": the refusals below are the
    // browser's, not a broken endpoint.
    EXPECT_EQ(200, askLoopback(port, "/status").first);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount("/core/loginguest") > 0; }))
        << "the program never signed in";

    testsrv::setBrowserPage(server, "files", serverPage(port, "/alice/docs/plan.txt", "/alice/docs/secret.txt"));
    const std::string page = server.baseUrl() + testsrv::BROWSER_PAGE_PREFIX + "files";
    Chromium browser(tempFolder("chromium-run"), {page});
    ASSERT_TRUE(browser.running());

    std::string status, scriptEdit;
    ASSERT_TRUE(pumpUntil([&] { return testsrv::browserReport(server, "scriptedit", scriptEdit); }))
        << "the page's script never reported";
    ASSERT_TRUE(testsrv::browserReport(server, "status", status));
    // The program's 403 carries no permission for the page to read it: the
    // script sees a network error; without reading, an opaque answer.
    EXPECT_EQ("TypeError: Failed to fetch", status);
    EXPECT_EQ("opaque 0", scriptEdit);

    // What the browser received from the program, from its own log, once
    // the answer to the followed link has arrived there.
    const std::string loopback = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(pumpUntil([&] {
        return !browser.statusLines(loopback + "/webedit?path=%2Falice%2Fdocs%2Fplan.txt").empty();
    }));
    browser.stop();
    EXPECT_EQ(std::vector<std::string>{"HTTP/1.1 403 Forbidden"}, browser.statusLines(loopback + "/status"));
    EXPECT_EQ(std::vector<std::string>{"HTTP/1.1 403 Forbidden"},
              browser.statusLines(loopback + "/webedit?path=%2Falice%2Fdocs%2Fsecret.txt"));
    EXPECT_EQ(std::vector<std::string>{"HTTP/1.1 403 Forbidden"},
              browser.statusLines(loopback + "/webedit?path=%2Falice%2Fdocs%2Fplan.txt"));
    // (The sync pass downloads the files into the sync folder meanwhile.)
    EXPECT_TRUE(editFolders().empty());

    // A picture of the page with its script's findings (the link not
    // followed): a second browser run that ends by itself.
    const std::string shots = std::string(DESKTOP_TEST_OUTPUT_DIR) + "/screenshots";
    Poco::File(shots).createDirectories();
    const std::string shot = shots + "/browser-page-loopback-refused.png";
    if (exists(shot))
        Poco::File(shot).remove();
    {
        Chromium look(tempFolder("chromium-look"), {"--window-size=900,400", "--virtual-time-budget=5000",
                                                    "--screenshot=" + shot, page + "#look"});
        EXPECT_TRUE(pumpUntil([&] { return look.ended(); }));
    }
    EXPECT_TRUE(exists(shot)) << shot;
    EXPECT_TRUE(editFolders().empty());
    EXPECT_TRUE(opener.waitForLines(1, 0).empty()) << "the opener was run";

    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(0, program.wait());
    const std::string printed = readText(output);
    EXPECT_EQ(std::string::npos, printed.find("AddressSanitizer")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("runtime error")) << printed;
}

} // namespace
