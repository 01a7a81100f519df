/*
 * The counterpart of CoreLock: the same shared handling, asked for Unlock, which also gets the
 * response to fill.
 */
#include "FSWebHandlers.h"
#include "FSWebLockRequest.h"

namespace Orvane {
namespace Sync {

void CoreUnlock::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    Loopback::handleLockChange(Loopback::LockChange::Unlock, request, response);
}

} // namespace Sync
} // namespace Orvane
