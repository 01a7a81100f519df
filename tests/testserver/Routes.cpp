/*
 * Puts the built-in route families on one server by plain calls in a fixed order; the download
 * faults and then the holds are laid over the download route, so they follow it.
 */
#include "Routes.h"

namespace testsrv {

void installDefaultRoutes(TestServer& server) {
    installSessionRoutes(server);
    installQueryRoutes(server);
    installShareRoutes(server);
    installSignInRoutes(server);
    installListingRoutes(server);
    installUploadRoutes(server);
    installDownloadRoutes(server);
    installDownloadFaultRoutes(server);
    installDownloadHoldRoutes(server);
    installItemModelRoutes(server);
    installItemsRoutes(server);
    installRmcRoutes(server);
    installSyncRoutes(server);
    installUpdateRoutes(server);
    installBrowserPageRoutes(server);
}

} // namespace testsrv
