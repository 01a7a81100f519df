// The installed program and what tests of the running program share.
#include "ProgramTestSupport.h"

#include "common/TextFiles.h"
#include "../core/DesktopCoreTestSupport.h"
#include "common/TrustedTls.h"
#include "Branding.h"
#include "FSAppRunner.h"
#include "Variant.h"
#include "WindowTestSupport.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>

#include <wx/image.h>

#include <csignal>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace programtest {

std::string home() { return std::getenv("HOME"); }

// A loopback port nobody listens on at this moment.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to choose a free port, which getsockname() then reads back. The
    // socket is closed again so that the caller's program can bind the port; the answer is 0 when
    // either call fails.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A settings file that names the loopback port (the rest is completed by
// the program).
int writeSettingsWithPort(const std::string& language) {
    const int port = freePort();
    Orvane::Data::VariantRow row;
    // The port is stored as text and also returned, so the caller knows where to reach the program
    // that reads this file.
    row["ipcport"] = Orvane::Data::VariantField(std::to_string(port));
    if (!language.empty())
        row["language"] = Orvane::Data::VariantField(language);
    row.write(home() + "/syncclientconfig.xml");
    return port;
}

// A const pointer at namespace scope is private to its source file unless it is declared extern
// first.
extern const char* const LOGIN_TITLE;
const char* const LOGIN_TITLE = "Cirvault Sync";

// Saves the window's picture once the screen shows it drawn (dark text or
// icons on a light background); the file's path, empty when it never did.
std::string screenshotWhenPainted(const XWindow& window, const std::string& name) {
    std::string path;
    const bool painted = pumpUntil([&] {
        path = saveXWindowScreenshot(window, name);
        if (path.empty())
            return false;
        wxImage image(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        if (!image.IsOk())
            return false;
        // Painted: some dark pixels (text, icons) on a mostly light
        // background; a window not drawn yet reads all black.
        const long total = long(image.GetWidth()) * image.GetHeight();
        long dark = 0;
        long light = 0;
        const unsigned char* p = image.GetData();
        for (long i = 0; i < total; ++i, p += 3) {
            // Each comparison adds 0 or 1. The three channels are summed, so a pixel below 300 is
            // dark, one above 540 is light, and those between count as neither.
            dark += p[0] + p[1] + p[2] < 3 * 100;
            light += p[0] + p[1] + p[2] > 3 * 180;
        }
        // More than one pixel in a thousand must be dark and more than half light: at 800 by 600
        // that is over 480 dark and over 240000 light. A black picture fails the second test, a
        // blank white one the first.
        return total > 0 && dark * 1000 > total && light * 2 > total;
    });
    return painted ? path : std::string();
}

// Stores an account in the program's databases as a sign-in does, with an
// engine object of the test process on the program's default folders.
void storeAccount(const std::string& resourceFolder, const std::string& url, const std::string& user,
                  const std::string& password) {
    installBranding(builtInBranding());
    // Taken before the engine exists, because the engine changes the loggers. The Ptr holds a
    // reference, so the channel stays alive until it is put back.
    Poco::Channel::Ptr channel = Poco::Logger::root().getChannel();
    const int level = Poco::Logger::root().getLevel();
    const std::string data = home() + "/CirvaultSyncData/client";
    Poco::File(data).createDirectories();
    {
        // The block ends the engine's life before the logging is restored, so its shutdown still
        // writes to its own logs.
        Orvane::Sync::FSAppRunner engine(resourceFolder, data, home() + "/Cirvault", "information", true);
        // Only four values of the first row are changed and the whole list is handed back, so the
        // other settings stay as the engine gave them.
        RecordList settings = engine.getSettings();
        (*settings.front())["url"] = url;
        (*settings.front())["profile"] = user;
        (*settings.front())["loginmode"] = "0";
        (*settings.front())["password"] = password;
        engine.setSettings(settings);
        engine.shutdownAll(true);
    }
    // The engine gave every logger its log file; the test's own come back.
    Poco::Logger::setChannel("", channel);
    Poco::Logger::setLevel("", level);
}

// What a local program asking the loopback port gets: status and body.
std::pair<int, std::string> askLoopback(int port, const std::string& target) {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    // The limit is in milliseconds and Timespan takes seconds here; the division drops a
    // remainder, so 1500 would become 1.
    session.setTimeout(Poco::Timespan(EVENT_LIMIT_MS / 1000, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string body;
    // The stream belongs to the session, so the body is read to its end before the session goes
    // out of scope. An error status is returned like any other, while a refused connection or a
    // time-out throws.
    Poco::StreamCopier::copyToString(in, body);
    return {static_cast<int>(response.getStatus()), body};
}

// An unset variable counts as another kind of tray.
bool sniSession() {
    const char* tray = std::getenv("DESKTOP_SESSION_TRAY");
    return tray != nullptr && std::string(tray) == "sni";
}

Installation::Installation() {
    // The folder's name is fixed, so two objects must not live at the same time under one TMPDIR:
    // they would share the folder, and the first to end would remove it.
    m_folder = std::string(std::getenv("TMPDIR")) + "/installed";
    Poco::File(m_folder + "/pki").createDirectories();
    const std::string build = Poco::Path(SYNCCLIENT_PROGRAM).parent().toString();
    for (Poco::DirectoryIterator it(build), end; it != end; ++it) {
        const std::string name = it.name();
        // The size is tested first because size() - 4 would wrap around for a shorter name.
        const bool resource = name == "translationsdc.zip" ||
                              (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0);
        if (resource || name == "syncclient")
            it->copyTo(m_folder + "/" + name);
    }
    m_pki.reset(new testsrv::TestPki(m_folder + "/pki"));
    // The CA is kept in a member because issueServerCert() signs with it later; the trust files
    // written next come from the same CA, which is why the program accepts those certificates.
    m_ca = m_pki->createCA("testca");
    testfiles::writeClientTrust(*m_pki, m_ca, m_folder);
}

Installation::~Installation() {
    // An exception must not leave a destructor, so a folder that can't be removed is left behind.
    try {
        Poco::File(m_folder).remove(true);
    } catch (...) {
    }
}

testsrv::CertFiles Installation::issueServerCert(const std::string& name) {
    return m_pki->issueServerCert(m_ca, name);
}

pid_t spawnProgram(const std::string& path, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& outputFile, bool newGroup) {
    std::vector<std::string> args = {path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside args, so args must be complete before this loop and
    // must outlive the spawn; adding to it later could move the strings.
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Compares the name together with its "=", so "HOME=/x" replaces the entry that starts
        // with "HOME=" but leaves "HOMEDIR=/y" alone.
        for (const auto& mine : environment)
            replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    // Added whether or not they replaced something, so a name that is new to the test's
    // environment reaches the child too.
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        // The child performs these actions in this order: standard output opens the file, then
        // standard error becomes a copy of it. Both share one file position, so neither overwrites
        // the other's text.
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (newGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered after the child's own pid, so a signal sent to the
        // negative pid reaches the child and the processes it started that stayed in the group.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    // The result is an error number, not -1 with errno, and pid can't be relied on after a
    // failure, so it is set again.
    if (posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

Program::Program(const Installation& installation, const std::vector<std::string>& arguments,
                 const std::string& outputFile, const std::vector<std::string>& environment)
    : m_pid(spawnProgram(installation.program(), arguments, environment, outputFile, false)) {}

// SIGKILL can't be caught or ignored, so the wait inside stop() isn't held up by a program that
// handles its signals. Nothing happens when the program was already collected.
Program::~Program() { stop(SIGKILL); }

// When the program was collected earlier, or never started, this answers true and leaves status
// untouched, so the caller should give status a value first.
bool Program::ended(int& status) {
    int raw = 0;
    if (m_pid <= 0)
        return true;
    // With WNOHANG the call returns 0 while the child still runs.
    if (::waitpid(m_pid, &raw, WNOHANG) != m_pid)
        return false;
    // The child has now been collected and the kernel may give its number to another process, so
    // it is forgotten here and no later signal can hit a stranger.
    m_pid = -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
}

// Blocks without a time limit. The answer is also -1 when there is no child left to wait for, so a
// second call doesn't repeat the first one's status.
int Program::wait() {
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
        return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Program::stop(int signal) {
    if (m_pid > 0) {
        ::kill(m_pid, signal);
        // Collects the child so that it doesn't remain as a zombie. This blocks until the program
        // ends, so a signal that it ignores would keep the caller here.
        wait();
    }
}

} // namespace programtest
