/*
 * Maps the request's path, signs in for this request and asks the server for the link, then
 * reports through desktop events and the reply. The reply carries an empty link when the path does
 * not map or no link is found; a failed sign-in or an exception gets the forbidden reply.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "CVConnector.h"
#include "FSEvents.h"
#include "UtilPath.h"

namespace Orvane {
namespace Sync {

// Fetches the existing share link of a synced item, puts it on the
// clipboard and tells the user; without a link the user is told that none
// could be made.
void CoreGetSharedLink::handleRequest(Poco::Net::HTTPServerRequest& request,
                                      Poco::Net::HTTPServerResponse& response) {
    std::string link;
    try {
        const std::string path = Loopback::queryOf(request).get("path");
        std::string serverPath;
        if (Loopback::mapLocalPath(path, serverPath) == Loopback::PathPlace::Mapped) {
            // With an empty server path there is nothing to look up, so the sign-in is skipped and
            // the notice goes out without a name.
            if (serverPath.empty()) {
                uiPostEvent(SHOW_NOTIFICATION, "", NOTICE_SHARE_LINK_RESULT, false);
            } else {
                std::shared_ptr<Cirvault::CVConnector> connection =
                    Loopback::signInForRequest("Authentication Failed or bad 2FA code or Bad Dev Auth Code", true);
                if (!connection) {
                    Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
                    return;
                }
                // Success with an empty link counts as no link, so the clipboard is not
                // overwritten with nothing.
                if (connection->getSharedLink(serverPath, link) && !link.empty()) {
                    std::string name;
                    std::string parent;
                    Util::splitFolder(path, name, parent);
                    uiPostEvent(COPY_CLIPBOARD, link, 0, false);
                    uiPostEvent(SHOW_NOTIFICATION, name, NOTICE_SHARE_LINK_RESULT, false);
                } else {
                    // A failed call may have left text in link; the reply must not send it.
                    link.clear();
                    uiPostEvent(SHOW_NOTIFICATION, "", NOTICE_SHARE_LINK_RESULT, false);
                }
            }
        }
    } catch (...) {
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    Loopback::guardedReply([&] { Loopback::sendShareLinkReply(response, link); });
}

} // namespace Sync
} // namespace Orvane
