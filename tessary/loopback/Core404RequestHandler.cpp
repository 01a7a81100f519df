/*
 * Answers with status 404 and a short HTML text, whatever the request holds; status and type are
 * set first because send writes the headers.
 */
#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include <Poco/Net/HTTPServerResponse.h>

namespace Orvane {
namespace Sync {

void Core404RequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    Loopback::guardedReply([&] {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentType("text/html");
        response.send() << "404 Sorry, Page Not Found!";
    });
}

} // namespace Sync
} // namespace Orvane
