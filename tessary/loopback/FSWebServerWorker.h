// The loopback HTTP server of the desktop application: file-manager
// extensions, the server's web pages, the office add-in and the
// single-sign-on companion reach the engine through it. The worker owns the
// listening thread and the HTTP server; shutdown returns only once no
// request is running any more, so the engine can be deleted after it. Only
// connections of the user running the program are served, and each must
// send its request head within a time limit (FSWebConnectionGuard.h).
#pragma once

#include "OwnedThread.h"

#include <Poco/Event.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Orvane {
namespace Sync {

class FSAppRunner;
class FSWebHeadDeadline;
class FSWebRequestGate;

// The port the server listens on when "ipcport" is missing or unusable.
const unsigned short DEFAULT_IPC_PORT = 34320;

// The port an "ipcport" setting names: empty gives fallback quietly; a
// text that is not a whole number from 1 to 65535 gives fallback and sets
// invalid.
unsigned short ipcPortFrom(const std::string& text, bool& invalid, unsigned short fallback = DEFAULT_IPC_PORT);

// Announces the server to the platform; nothing to do on Linux.
void RegisterIPC(const std::string& port, const std::string& dataFolder, const std::string& syncFolder,
                 std::string& language);

class FSWebServerWorker : public Poco::Runnable {
public:
    // Keeps the arguments and makes the engine and the web-edit folder the
    // ones every request handler uses. Starts nothing.
    FSWebServerWorker(const std::string& exeFolder, const std::string& webEditFolder, FSAppRunner* runner);
    // Shuts the worker down when shutdown has not run, and joins the thread.
    ~FSWebServerWorker() override;
    FSWebServerWorker(const FSWebServerWorker&) = delete;
    FSWebServerWorker& operator=(const FSWebServerWorker&) = delete;

    // Starts the thread and waits until the server listens (or failed to).
    int startup();
    // Stops the server and waits for the thread and for every running
    // request to end. Safe without startup and when called again.
    int shutdown();
    bool isIdle() const { return m_idle; }
    void run() override;

    // The port the server listens on; 0 before it does or when it failed.
    unsigned short port() const { return m_port; }

    // Why the server could not listen, once startup has returned: the port
    // it tried (empty when it did not get that far or did not fail) and the
    // system's reason (may be empty).
    struct StartFailure {
        std::string port;
        std::string reason;
    };
    StartFailure startFailure() const;

    // Test seam: the port taken in place of DEFAULT_IPC_PORT when "ipcport"
    // is missing or unusable, so that a test needs no fixed port; 0 puts
    // DEFAULT_IPC_PORT back.
    static void setFallbackPort(unsigned short port);

    // Test seam: called with the number of running requests when shutdown
    // has to wait for them.
    static void setDrainHook(std::function<void(int running)> hook);

private:
    void setFailure(const std::string& port, const std::string& reason);

    Util::OwnedThread m_thread;
    Poco::Event m_ready;
    Poco::NotificationQueue m_wakeUp;
    std::unique_ptr<Poco::Net::TCPServer> m_server;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_idle{false};
    std::atomic<unsigned short> m_port{0};
    std::string m_exeFolder;
    std::string m_webEditFolder;
    FSAppRunner* m_runner;
    std::shared_ptr<FSWebRequestGate> m_gate;
    std::shared_ptr<FSWebHeadDeadline> m_headDeadline;
    mutable std::mutex m_failureMutex;
    StartFailure m_failure;
};

} // namespace Sync
} // namespace Orvane
