/*
 * Posts the event for the main dialog before replying, so an exception from posting leaves the
 * showui reply unsent.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSEvents.h"

namespace Orvane {
namespace Sync {

void CoreShowUI::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    Loopback::guardedReply([&] {
        uiPostEvent(SHOW_MAIN_DIALOG, "", 0, false);
        Loopback::sendCommandReply(response, "showui");
    });
}

} // namespace Sync
} // namespace Orvane
