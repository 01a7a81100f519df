#include "FSWebServerWorker.h"

#include "FSAppRunner.h"
#include "FSEvents.h"
#include "FSWebConnectionGuard.h"
#include "FSWebHandlerSupport.h"
#include "FSWebRequestGate.h"
#include "RequestHandlerFactory.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerConnectionFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include <unistd.h>

namespace Orvane {
namespace Sync {

namespace {

std::mutex& drainHookMutex() {
    static std::mutex m;
    return m;
}

std::function<void(int)>& drainHook() {
    static std::function<void(int)> hook;
    return hook;
}

// The port of a missing or unusable "ipcport"; 0 for DEFAULT_IPC_PORT.
std::atomic<unsigned short> gIpcFallbackPort{0};

} // namespace

unsigned short ipcPortFrom(const std::string& text, bool& invalid, unsigned short fallback) {
    invalid = false;
    if (text.empty())
        return fallback;
    long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) {
            invalid = true;
            return fallback;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        invalid = true;
        return fallback;
    }
    return static_cast<unsigned short>(value);
}

void RegisterIPC(const std::string&, const std::string&, const std::string&, std::string&) {}

void FSWebServerWorker::setFallbackPort(unsigned short port) { gIpcFallbackPort = port; }

void FSWebServerWorker::setDrainHook(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(drainHookMutex());
    drainHook() = std::move(hook);
}

FSWebServerWorker::FSWebServerWorker(const std::string& exeFolder, const std::string& webEditFolder,
                                     FSAppRunner* runner)
    : m_thread("Sync"), m_ready(Poco::Event::EVENT_AUTORESET), m_exeFolder(exeFolder), m_webEditFolder(webEditFolder),
      m_runner(runner), m_gate(std::make_shared<FSWebRequestGate>()) {
    Loopback::gAppRunner = runner;
    Loopback::gWebEditPath = webEditFolder;
}

FSWebServerWorker::~FSWebServerWorker() {
    // shutdown() has joined the thread; should it not have run, the thread
    // is stopped and joined here, before the server and members it uses go.
    if (m_thread.isRunning())
        shutdown();
    m_thread.join();
}

void FSWebServerWorker::setFailure(const std::string& port, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_failure.port = port;
    m_failure.reason = reason;
}

FSWebServerWorker::StartFailure FSWebServerWorker::startFailure() const {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_failure;
}

int FSWebServerWorker::startup() {
    Poco::Logger::get("Sync").debug("Starting FSWebServerWorker Thread");
    m_thread.start(*this);
    m_ready.wait();
    return 1;
}

int FSWebServerWorker::shutdown() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    log.debug("Shutdown FSWebServerWorker Thread");
    m_stop = true;
    m_wakeUp.wakeUpAll();
    m_thread.join();
    log.debug("FSWebServerWorker Thread exited");
    return 1;
}

void FSWebServerWorker::run() {
    Poco::Logger& log = Poco::Logger::get("Sync");
    std::string portText;
    try {
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setKeepAlive(false);
        params->setMaxQueued(20);
        params->setMaxThreads(10);
        // No single read waits longer than the whole head may take; the
        // head's own bound from the connection's start is the deadline's.
        params->setTimeout(Poco::Timespan(static_cast<long>(REQUEST_HEAD_TIME_LIMIT.count()), 0));

        const RecordList settings = m_runner->getSettings();
        const std::string configured = (!settings.empty() && settings[0]) ? settings[0]->get("ipcport", "") : "";
        const unsigned short fallback = gIpcFallbackPort.load() != 0 ? gIpcFallbackPort.load() : DEFAULT_IPC_PORT;
        bool invalid = false;
        const unsigned short port = ipcPortFrom(configured, invalid, fallback);
        if (invalid)
            log.warning("ipcport \"" + configured + "\" is not a port number; using " + std::to_string(fallback));
        portText = std::to_string(port);

        // Address reuse lets a restart bind past connections in TIME_WAIT;
        // port sharing stays off, so a port another socket holds is refused.
        Poco::Net::ServerSocket socket;
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
        socket.listen(64);
        socket.setLinger(false, 0);

        m_port = socket.address().port();
        m_headDeadline = std::make_shared<FSWebHeadDeadline>();
        m_server.reset(new Poco::Net::TCPServer(
            new Poco::Net::HTTPServerConnectionFactory(params,
                                                       new RequestHandlerFactory(m_gate, m_headDeadline, m_port)),
            Poco::ThreadPool::defaultPool(), socket, params));
        // Only the user running the program is served: other users'
        // connections are closed unread by the accepting thread.
        m_server->setConnectionFilter(
            acceptingThreadFilter(std::make_shared<FSWebConnectionFilter>(m_headDeadline, ::geteuid())));
        log.information("Starting IPC Server on " + socket.address().host().toString() + ":" +
                        std::to_string(socket.address().port()));
        m_server->start();

        std::string language = m_runner->getCurrentLanguage();
        RegisterIPC(portText, m_runner->getDataDirectory(), m_runner->getSyncFolder(), language);
    } catch (const Poco::Exception& e) {
        // The program tells the user once its windows exist (startFailure).
        log.error("run " + e.displayText());
        setFailure(portText, e.displayText());
        m_server.reset();
        m_headDeadline.reset();
        m_port = 0;
        m_ready.set();
        return;
    } catch (...) {
        log.error("run: Unknown Exception starting IPC server ");
        setFailure(portText, std::string());
        m_server.reset();
        m_headDeadline.reset();
        m_port = 0;
        m_ready.set();
        return;
    }
    m_ready.set();

    while (!m_stop) {
        m_idle = true;
        Poco::AutoPtr<Poco::Notification> ignored(m_wakeUp.waitDequeueNotification(5000));
        m_idle = false;
    }

    // No new connections, then wait until no request is running: handlers
    // use the engine, which the owner deletes once shutdown has returned.
    m_server->stop();
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(drainHookMutex());
        hook = drainHook();
    }
    m_gate->close(hook);
    m_server.reset();
    m_headDeadline.reset();
}

} // namespace Sync
} // namespace Orvane
