// A real HTTP proxy for tests: tinyproxy started on a free loopback port with
// a temporary configuration, optionally requiring basic authentication.
// Requests it forwards carry a "Via" header naming tinyproxy.
#pragma once

#include "TempDir.h"

#include <Poco/Process.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

namespace testsrv {

class TinyProxy {
public:
    struct Options {
        std::string user;     // basic authentication when not empty
        std::string password;
    };

    TinyProxy();
    explicit TinyProxy(Options options);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    std::string host() const { return "127.0.0.1"; }
    Poco::UInt16 port() const { return m_port; }
    // The proxy's own log.
    std::string log() const;
    void stop();

private:
    bool startOn(Poco::UInt16 port);

    Options m_options;
    TempDir m_dir;
    Poco::UInt16 m_port = 0;
    std::unique_ptr<Poco::ProcessHandle> m_process;
};

} // namespace testsrv
