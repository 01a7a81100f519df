#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSEvents.h"

#include <Poco/File.h>

namespace Orvane {
namespace Sync {

// Opens the desktop's quick-share dialog for a synced item; the dialog shows
// the link, so the reply carries none.
void CoreGetShareLink::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    try {
        const std::string path = Loopback::queryOf(request).get("path");
        // Throws for a path that does not exist.
        const bool folder = Poco::File(path).isDirectory();
        std::string serverPath;
        if (Loopback::mapLocalPath(path, serverPath) == Loopback::PathPlace::Mapped)
            uiPostEvent(SHOW_QUICKSHARE_DIALOG, serverPath, folder ? 1 : 0, false);
    } catch (...) {
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    Loopback::guardedReply([&] { Loopback::sendShareLinkReply(response, ""); });
}

} // namespace Sync
} // namespace Orvane
