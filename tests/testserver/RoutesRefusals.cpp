/*
 * Puts a refusing wrapper in place of a route's handler; repeated calls nest, so the value given
 * last is checked first.
 */
#include "RoutesRefusals.h"

#include "TestServer.h"
#include "XmlReply.h"

namespace testsrv {

void refuseRequestsWith(TestServer& server, const std::string& route, const std::string& param,
                        const std::string& value, const std::string& type, const std::string& message) {
    // Must be fetched before route installs the wrapper, which would otherwise not have the
    // earlier handler to pass requests to.
    Handler inner = server.handlerFor(route);
    server.route(route, [inner, route, param, value, type, message](TestServer& s, const Request& request,
                                                             Response& response) {
        if (request.param(param) == value) {
            response.body = commandXml(type, "0", message);
        } else if (inner) {
            inner(s, request, response);
        } else {
            response.status = 404;
            response.contentType = "text/plain";
            response.body = "No route for " + route;
        }
    });
}

} // namespace testsrv
