/*
 * Has the engine check for file changes first and then run its offline jobs; the reply waits until
 * both calls have returned.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSAppRunner.h"

namespace Orvane {
namespace Sync {

void CoreSyncNow::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    Loopback::guardedReply([&] {
        Loopback::gAppRunner->checkForFSChanges();
        Loopback::gAppRunner->runAllOfflineJobs();
        Loopback::sendCommandReply(response, "syncnow");
    });
}

} // namespace Sync
} // namespace Orvane
