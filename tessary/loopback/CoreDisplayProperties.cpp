/*
 * Maps the request's path to a server path and posts the event for the properties dialog with it.
 * A path that does not map posts nothing yet gets the same reply; an exception gets the forbidden
 * reply instead.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSEvents.h"

namespace Orvane {
namespace Sync {

void CoreDisplayProperties::handleRequest(Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response) {
    try {
        const std::string path = Loopback::queryOf(request).get("path");
        std::string serverPath;
        if (Loopback::mapLocalPath(path, serverPath) == Loopback::PathPlace::Mapped)
            uiPostEvent(SHOW_CVPROPERTIES_DIALOG, serverPath, 1, false);
    } catch (...) {
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    Loopback::guardedReply([&] { Loopback::sendCommandReply(response, "properties"); });
}

} // namespace Sync
} // namespace Orvane
