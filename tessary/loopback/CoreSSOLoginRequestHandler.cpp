#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSAppRunner.h"
#include "FSEvents.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace Orvane {
namespace Sync {

// The single-sign-on companion hands over the sign-in cookie; the desktop
// then signs in with it. Taken only while the login window waits for the
// companion (FSAppRunner::armSSOLogin), once. The reply never repeats the
// cookie.
void CoreSSOLoginRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response) {
    std::string cookie;
    try {
        cookie = Loopback::queryOf(request).get("cookie");
        if (!Loopback::gAppRunner->takeSSOLoginArming()) {
            Poco::Logger::root().error("Single sign-on cookie refused: no sign-in is waiting for one");
            Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
            return;
        }
    } catch (...) {
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    Loopback::guardedReply([&] {
        response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        response.setContentType("text/plain");
        response.send() << "OK";
    });
    uiPostEvent(HANDLE_SSO_COOKIE, cookie, 1, false);
}

} // namespace Sync
} // namespace Orvane
