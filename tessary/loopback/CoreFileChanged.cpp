/*
 * Passes a change notice to the engine, then replies; no path is read, so the engine is not told
 * which file.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSAppRunner.h"

namespace Orvane {
namespace Sync {

void CoreFileChanged::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    Loopback::guardedReply([&] {
        Loopback::gAppRunner->fileChanged();
        Loopback::sendCommandReply(response, "filechanged");
    });
}

} // namespace Sync
} // namespace Orvane
