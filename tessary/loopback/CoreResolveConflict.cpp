/*
 * Maps the request's path and posts the conflict dialog, or a notice when the server path is
 * empty, then has the engine work out the item's state again. A path that does not map skips all
 * of this but gets the same reply.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSAppRunner.h"
#include "FSEvents.h"

namespace Orvane {
namespace Sync {

void CoreResolveConflict::handleRequest(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) {
    try {
        const std::string path = Loopback::queryOf(request).get("path");
        std::string serverPath;
        if (Loopback::mapLocalPath(path, serverPath) == Loopback::PathPlace::Mapped) {
            // The server path is only tested for being empty; the dialog is given the local path.
            if (!serverPath.empty())
                uiPostEvent(RESOLVE_CONFLICT_DIALOG, path, 1, false);
            else
                uiPostEvent(SHOW_NOTIFICATION, "Resolve Conflict Failed: Invalid Path", 0, false);
            Loopback::forgetOverlayState(path);
            // Renews the item's lock state in the engine's listing.
            Loopback::gAppRunner->getOverlayForPath(path, true);
        }
    } catch (...) {
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    Loopback::guardedReply([&] { Loopback::sendCommandReply(response, "resolveconflict"); });
}

} // namespace Sync
} // namespace Orvane
