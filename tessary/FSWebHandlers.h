// The loopback request handlers. Each is made anew for one request by the
// router and deleted by the server after its reply. All input comes from the
// request URI; outcomes reach the user through front-end events, never
// through the reply.
#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

namespace Orvane {
namespace Sync {

#define ORVANE_LOOPBACK_HANDLER(Name)                                                                                 \
    class Name : public Poco::Net::HTTPRequestHandler {                                                               \
    public:                                                                                                           \
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override; \
    };

// 404 "404 Sorry, Page Not Found!" for paths without a handler.
ORVANE_LOOPBACK_HANDLER(Core404RequestHandler)
// 403 "404 Sorry, Forbidden" for requests refused before any handler runs.
ORVANE_LOOPBACK_HANDLER(CoreForbiddenRequestHandler)
// "/status": where the sync folder is.
ORVANE_LOOPBACK_HANDLER(CoreStatusRequestHandler)
// "/syncnow": a server pass and a local check now, and the offline jobs.
ORVANE_LOOPBACK_HANDLER(CoreSyncNow)
// "/filebrowser": opens the remote file browser.
ORVANE_LOOPBACK_HANDLER(CoreFileBrowser)
// "/filechanged": a forced rescan of the sync folder.
ORVANE_LOOPBACK_HANDLER(CoreFileChanged)
// "/showui": brings up the main window.
ORVANE_LOOPBACK_HANDLER(CoreShowUI)
// "/resolveconflict?path=": the conflict dialog of a synced item.
ORVANE_LOOPBACK_HANDLER(CoreResolveConflict)
// "/properties?path=": the properties dialog of a synced item.
ORVANE_LOOPBACK_HANDLER(CoreDisplayProperties)
// "/getoverlaystatus?path=": the overlay state word of a local item.
ORVANE_LOOPBACK_HANDLER(CoreOverlayStatusRequestHandler)

#undef ORVANE_LOOPBACK_HANDLER

} // namespace Sync
} // namespace Orvane
