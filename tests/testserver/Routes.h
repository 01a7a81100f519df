// The test server's built-in routes. Each Routes*.cpp file installs one
// family of server paths; installDefaultRoutes (Routes.cpp) calls them all.
// To add a family: write RoutesFoo.cpp with installFooRoutes, declare it
// here and call it from installDefaultRoutes.
#pragma once

namespace testsrv {

class TestServer;

void installDefaultRoutes(TestServer& server);

// RoutesSession.cpp: "/core/loginguest" (password sign-in with accounts and
// session cookies).
void installSessionRoutes(TestServer& server);
void installSignInRoutes(TestServer& server); // RoutesSignIn.cpp, see RoutesSignIn.h
void installListingRoutes(TestServer& server); // RoutesListing.cpp: listing, lock, unlock, access details
void installUploadRoutes(TestServer& server); // RoutesUpload.cpp: "/upload", whole files and slices, streamed to the store

// RoutesQueries.cpp and RoutesShares.cpp: server queries and share
// operations on the server's ShareModel (ShareModel.h).
void installQueryRoutes(TestServer& server);
void installShareRoutes(TestServer& server);
void installItemModelRoutes(TestServer& server); // ItemModel.h: ACLs, DRM, search, metadata, versions, mail, secret answer
void installItemsRoutes(TestServer& server); // RoutesItems.cpp, see RoutesItems.h
void installRmcRoutes(TestServer& server); // RoutesRmc.cpp, see RoutesRmc.h

void installDownloadRoutes(TestServer& server); // RoutesDownload.cpp: downloads from the store (RoutesDownload.h)
// RoutesDownloadFaults.cpp: chosen statuses for chosen downloads, over the
// download route (RoutesDownloadFaults.h); installed after it.
void installDownloadFaultRoutes(TestServer& server);
// RoutesDownloadHold.cpp: chosen downloads wait until released, over the
// download route and its faults (RoutesDownloadHold.h); installed after them.
void installDownloadHoldRoutes(TestServer& server);
void installSyncRoutes(TestServer& server); // RoutesSync.cpp: the sync protocol over SyncModel.h
void installUpdateRoutes(TestServer& server); // RoutesUpdate.cpp: the update manifest, see RoutesUpdate.h
void installBrowserPageRoutes(TestServer& server); // RoutesBrowserPage.cpp: pages for a real browser, see RoutesBrowserPage.h

} // namespace testsrv
