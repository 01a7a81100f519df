// The router of the loopback server: turns each request into one handler.
// Requests that a web page could have made are refused here, before any
// handler touches the engine, and every handler it hands out is counted as
// a running request until the server deletes it.
#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Sync {

class FSWebHeadDeadline;
class FSWebRequestGate;

class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    // port: the port the server listens on, which the Host header must name;
    // headDeadline: told of each request head read (may be null).
    RequestHandlerFactory(std::shared_ptr<FSWebRequestGate> gate, std::shared_ptr<FSWebHeadDeadline> headDeadline,
                          unsigned short port);
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    std::shared_ptr<FSWebRequestGate> m_gate;
    std::shared_ptr<FSWebHeadDeadline> m_headDeadline;
    unsigned short m_port;
};

} // namespace Sync
} // namespace Orvane
