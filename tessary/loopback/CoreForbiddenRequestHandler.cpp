/*
 * Gives the forbidden reply whatever the request holds; neither its path nor its query is looked
 * at here.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

namespace Orvane {
namespace Sync {

void CoreForbiddenRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                                Poco::Net::HTTPServerResponse& response) {
    Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
}

} // namespace Sync
} // namespace Orvane
