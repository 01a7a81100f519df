// Sign-in routes: accounts with passwords, sessions as cookies.
#include "Routes.h"
#include "TestServer.h"
#include "XmlReply.h"

namespace testsrv {

void installSessionRoutes(TestServer& server) {
    // POST userid, password: a known account with its password gets result 1
    // and the session cookies; anything else result 0 and a message.
    server.route("/core/loginguest", [](TestServer& s, const Request& request, Response& response) {
        const std::string user = request.param("userid");
        if (request.method != "POST" || !s.checkPassword(user, request.param("password"))) {
            response.body = commandXml("loginguest", "0", "Invalid username or password");
            return;
        }
        s.startSession(user, response);
        response.body = commandXml("loginguest", "1", "Login successful");
    });
}

} // namespace testsrv
