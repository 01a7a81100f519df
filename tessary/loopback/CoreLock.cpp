/*
 * Hands the request to the lock handling shared with CoreUnlock, asking for Lock; nothing is
 * replied here.
 */
#include "FSWebHandlers.h"
#include "FSWebLockRequest.h"

namespace Orvane {
namespace Sync {

void CoreLock::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    Loopback::handleLockChange(Loopback::LockChange::Lock, request, response);
}

} // namespace Sync
} // namespace Orvane
