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

// "/lock?path=", "/unlock?path=": lock or unlock a synced file on the server.
ORVANE_LOOPBACK_HANDLER(CoreLock)
ORVANE_LOOPBACK_HANDLER(CoreUnlock)
// "/getsharelink?path=": the quick-share dialog of a synced item.
ORVANE_LOOPBACK_HANDLER(CoreGetShareLink)
// "/getsharedlink?path=": the item's existing share link, to the clipboard.
ORVANE_LOOPBACK_HANDLER(CoreGetSharedLink)
// "/viewwebfile?path=": the server's web view of the item's folder.
ORVANE_LOOPBACK_HANDLER(CoreViewWebFile)
// "/excon?seed=": the encrypted configuration for the office add-in.
ORVANE_LOOPBACK_HANDLER(CoreConfigRequestHandler)
// "/ssologin?cookie=": the single-sign-on companion's cookie.
ORVANE_LOOPBACK_HANDLER(CoreSSOLoginRequestHandler)

#undef ORVANE_LOOPBACK_HANDLER

// "/webedit?path=": downloads a server file and opens it for editing. With
// askFirst, the user is asked before anything is made or downloaded, and
// Cancel answers 403.
class CoreWebEdit : public Poco::Net::HTTPRequestHandler {
public:
    explicit CoreWebEdit(bool askFirst = true) : m_askFirst(askFirst) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    bool m_askFirst;
};

// The page "/webedit" answers: "Load OK" (the page closes itself) or
// "Load FAILED".
void sendEditHTMLResponse(bool success, Poco::Net::HTTPServerResponse& response);

} // namespace Sync
} // namespace Orvane
