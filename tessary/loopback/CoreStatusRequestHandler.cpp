/*
 * Reports the engine's sync folder as XML. The folder is escaped because a path may hold
 * characters that XML reserves, such as the & in a folder named R&D.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSAppRunner.h"
#include "FSUtil.h"

#include <Poco/Net/HTTPServerResponse.h>

namespace Orvane {
namespace Sync {

void CoreStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    Loopback::guardedReply([&] {
        Loopback::sendXml(response, "<system><status><syncfolder>" +
                                        escapeXml(Loopback::gAppRunner->getSyncFolder()) +
                                        "</syncfolder></status></system>");
    });
}

} // namespace Sync
} // namespace Orvane
