/*
 * Lock and unlock share one course, differing in the server call and the wording. The reply is 403
 * when sign-in yields no connection or something throws; otherwise it is the command reply, even
 * if the server declined.
 */
#include "FSWebLockRequest.h"

#include "CVConnector.h"
#include "FSAppRunner.h"
#include "FSEvents.h"
#include "FSWebHandlerSupport.h"

namespace Orvane {
namespace Sync {
namespace Loopback {

void handleLockChange(LockChange change, Poco::Net::HTTPServerRequest& request,
                      Poco::Net::HTTPServerResponse& response) {
    const bool lock = change == LockChange::Lock;
    const std::string type = lock ? "lock" : "unlock";
    const std::string failed = lock ? "Lock Failed" : "Unlock Failed";
    try {
        const std::string path = queryOf(request).get("path");
        std::string serverPath;
        // A path that is not Mapped gets the ordinary reply and no notice; a Mapped one with an
        // empty server path gets the failure notice without a sign-in.
        if (mapLocalPath(path, serverPath) == PathPlace::Mapped) {
            if (serverPath.empty()) {
                uiPostEvent(SHOW_NOTIFICATION, failed, 2, false);
            } else {
                std::shared_ptr<Cirvault::CVConnector> connection =
                    signInForRequest("Authentication Failed or bad 2FA code or bad Device Auth Code", true);
                if (!connection) {
                    guardedReply([&] { sendForbidden(response); });
                    return;
                }
                const bool done = lock ? connection->lockFile(serverPath, 0, "") : connection->unlockFile(serverPath);
                if (done) {
                    // The file manager shows the new state at its next query.
                    forgetOverlayState(path);
                    // Must follow forgetOverlayState, so the old state is dropped before the path
                    // is looked up again.
                    gAppRunner->getOverlayForPath(path, true);
                    uiPostEvent(SHOW_NOTIFICATION, lock ? "Lock Successful" : "Unlock Successful", 0, false);
                } else {
                    uiPostEvent(SHOW_NOTIFICATION, failed, 2, false);
                }
            }
        }
    } catch (...) {
        // A throw from the overlay calls lands here too, so the user can read a failure although
        // the server has already changed the lock.
        guardedReply([&] { sendForbidden(response); });
        uiPostEvent(SHOW_NOTIFICATION, failed, 2, false);
        return;
    }
    guardedReply([&] { sendCommandReply(response, type); });
}

} // namespace Loopback
} // namespace Sync
} // namespace Orvane
