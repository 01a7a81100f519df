// A fault hook for single items: the requests of a route whose parameter has
// one value are refused with a command record of result 0 and a message,
// while the route's own handler answers every other request. So one item of
// several can fail (the second of three deletes, say) while the others go
// through to the store.
#pragma once

#include <string>

namespace testsrv {

class TestServer;

// Wraps the handler that answers route now. A request whose decoded
// parameter param equals value gets commandXml(type, "0", message) and does
// not reach the handler. Call again to refuse further values.
void refuseRequestsWith(TestServer& server, const std::string& route, const std::string& param,
                        const std::string& value, const std::string& type, const std::string& message);

} // namespace testsrv
