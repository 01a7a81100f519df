// The program syncclient installed into a temporary folder and started as a
// process of the test session, and what tests of the running program share.
#pragma once

#include "TestPki.h"
#include "XWindows.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace programtest {

// The session's home folder.
std::string home();

// A loopback port nobody listens on at this moment.
int freePort();

// Whether something accepts connections on the loopback port.
bool listening(int port);

// A settings file that names a free loopback port (the rest is completed by
// the program); the port.
int writeSettingsWithPort(const std::string& language = std::string());

// The login window's title.
extern const char* const LOGIN_TITLE;

// Saves the window's picture once the screen shows it drawn (dark text or
// icons on a light background); the file's path, empty when it never did.
std::string screenshotWhenPainted(const XWindow& window, const std::string& name);

// Stores an account in the program's databases as a sign-in does, with an
// engine object of the test process on the program's default folders.
void storeAccount(const std::string& resourceFolder, const std::string& url, const std::string& user,
                  const std::string& password);

// What a local program asking the loopback port gets: status and body.
std::pair<int, std::string> askLoopback(int port, const std::string& target);

// Whether the session's tray is a StatusNotifier host.
bool sniSession();

// Starts the program at path with the given arguments (after its own name)
// and the test's environment, whose entries of the same name the entries of
// environment ("NAME=value") replace. Its standard output and error go to
// outputFile when one is given; newGroup puts it in a process group of its
// own. The child's pid, or -1.
pid_t spawnProgram(const std::string& path, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& outputFile, bool newGroup);

// The program with what lies beside it when installed: its pictures and
// translations, and the TLS files "clientca.pem" and "clientcert.pem" (from
// a test CA), in a folder of the session's temporary folder.
class Installation {
public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
    std::string program() const { return m_folder + "/syncclient"; }
    std::string folder() const { return m_folder; }
    // A server certificate the installed program trusts.
    testsrv::CertFiles issueServerCert(const std::string& name);

private:
    std::string m_folder;
    std::unique_ptr<testsrv::TestPki> m_pki;
    testsrv::CertFiles m_ca;
};

// The installed program as a child process; killed when still running at
// the end of the object.
class Program {
public:
    // outputFile, when given, receives the program's standard output and
    // error; environment entries ("NAME=value") replace those of the test.
    Program(const Installation& installation, const std::vector<std::string>& arguments,
            const std::string& outputFile = std::string(), const std::vector<std::string>& environment = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t pid() const { return m_pid; }
    // Whether the program has ended, without waiting; its status in status.
    bool ended(int& status);
    // Waits for the program's end; its exit status, -1 when it was killed.
    int wait();
    void stop(int signal);
    bool running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

} // namespace programtest
