#include "FSWebHandlers.h"
#include "FSWebHandlerSupport.h"

#include "FSAppRunner.h"
#include "FSStatusCache.h"
#include "FSUtil.h"

#include <stdexcept>

namespace Orvane {
namespace Sync {

// Answers from the status cache where it can, so the burst of queries of a
// folder listing reaches the engine once per item and lifetime. The key is
// the path in NFC, so composed and decomposed forms share one entry.
void CoreOverlayStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                    Poco::Net::HTTPServerResponse& response) {
    std::string state;
    try {
        const std::string path = Loopback::queryOf(request).get("path");
        if (!Loopback::isValidUTF8(path))
            throw std::invalid_argument("path is not UTF-8");
        const std::string key = convertToUTF8(path);
        if (!gStatusCache.get(key, state)) {
            state = Loopback::gAppRunner->getOverlayForPath(key, false);
            gStatusCache.add(key, state);
        }
    } catch (...) {
        Loopback::guardedReply([&] { Loopback::sendForbidden(response); });
        return;
    }
    Loopback::guardedReply(
        [&] { Loopback::sendXml(response, "<overlays><overlay><status>" + state + "</status></overlay></overlays>"); });
}

} // namespace Sync
} // namespace Orvane
