/*
 * Runs a tinyproxy child process for the lifetime of the object. The constructor picks a free
 * port, then startOn writes the configuration, launches the proxy and probes the port until it
 * accepts a connection, so a constructed object is ready for use. The destructor ends the process
 * through stop. Configuration, pid file and logs share one temporary folder.
 */
#include "TinyProxy.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsrv {

namespace {
// Port 0 lets the kernel choose. Once the socket closes, another process may take the port before
// the proxy does, hence the constructor's five attempts.
Poco::UInt16 freeLoopbackPort() {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const Poco::UInt16 port = socket.address().port();
    socket.close();
    return port;
}
} // namespace

TinyProxy::TinyProxy() : TinyProxy(Options()) {}

TinyProxy::TinyProxy(Options options) : m_options(std::move(options)), m_dir("tinyproxy") {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOn(freeLoopbackPort()))
            return;
    }
    throw std::runtime_error("tinyproxy did not start; its log:\n" + log());
}

TinyProxy::~TinyProxy() {
    stop();
}

bool TinyProxy::startOn(Poco::UInt16 port) {
    const std::string config = m_dir.file("tinyproxy.conf");
    {
        // The block closes the file before the launch, so the proxy reads a complete
        // configuration.
        std::ofstream out(config, std::ios::trunc);
        out << "Port " << port << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 60\n"
            << "MaxClients 64\n"
            << "Allow 127.0.0.1\n"
            << "LogFile \"" << m_dir.file("tinyproxy.log") << "\"\n"
            << "LogLevel Info\n"
            << "PidFile \"" << m_dir.file("tinyproxy.pid") << "\"\n";
        if (!m_options.user.empty())
            out << "BasicAuth " << m_options.user << " " << m_options.password << "\n";
    }
    // Through a shell that execs the proxy, so its output lands in a file
    // and the handle is the proxy itself.
    Poco::Process::Args args = {"-c", "exec tinyproxy -d -c '" + config + "' >>'" + m_dir.file("tinyproxy.out") +
                                          "' 2>&1"};
    m_process = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch("/bin/sh", args));

    // Until it listens: a bound of five minutes for a proxy that never does,
    // never reached on a slow or busy machine.
    Poco::Timestamp started;
    while (started.elapsed() < 300 * Poco::Timestamp::resolution()) {
        // tryWait gives -1 while the process runs; any other value is its exit code, and the
        // constructor then tries another port.
        if (Poco::Process::tryWait(*m_process) != -1) {
            m_process.reset();
            return false;
        }
        try {
            Poco::Net::StreamSocket probe;
            probe.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(0, 200000));
            probe.close();
            m_port = port;
            return true;
        } catch (const Poco::Exception&) {
            Poco::Thread::sleep(50);
        }
    }
    stop();
    return false;
}

// Asks the proxy to end and kills it after three seconds. Dropping the handle makes a later call,
// such as the destructor's, return at once.
void TinyProxy::stop() {
    if (!m_process)
        return;
    try {
        Poco::Process::requestTermination(m_process->id());
        Poco::Timestamp asked;
        while (Poco::Process::tryWait(*m_process) == -1) {
            if (asked.elapsed() > 3 * Poco::Timestamp::resolution()) {
                Poco::Process::kill(*m_process);
                m_process->wait();
                break;
            }
            Poco::Thread::sleep(20);
        }
    } catch (const Poco::Exception&) {
    }
    m_process.reset();
}

std::string TinyProxy::log() const {
    std::string out;
    // A file that cannot be opened adds nothing.
    for (const char* name : {"tinyproxy.out", "tinyproxy.log"}) {
        std::ifstream in(m_dir.file(name));
        std::ostringstream text;
        text << in.rdbuf();
        out += text.str();
    }
    return out;
}

} // namespace testsrv
