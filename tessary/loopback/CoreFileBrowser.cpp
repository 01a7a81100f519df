/*
 * Posts the event that shows the file browser, then replies; the request is not read, so its query
 * changes nothing.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSEvents.h"

namespace Orvane {
namespace Sync {

void CoreFileBrowser::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    Loopback::guardedReply([&] {
        uiPostEvent(SHOW_FILEBROWSER, "", 0, false);
        Loopback::sendCommandReply(response, "filebrowser");
    });
}

} // namespace Sync
} // namespace Orvane
