// The one listing store of the process that the browser windows share.
//
// It is made on first use and released explicitly: the application releases
// it at exit, after the last browser window is gone. A static object would
// be destroyed after Poco's own statics (loggers, the SSL manager), which its
// connection and its logging still need.
#pragma once

#include "FSBrowserDataStore.h"

namespace Orvane {
namespace Sync {

// The store, made when it is first asked for.
FSBrowserDataStore& gDataStore();

// Deletes the store, its connection and its cached listings; the next
// gDataStore() makes a new one. Does nothing when there is none. GUI thread.
void releaseBrowserDataStore();

// Whether the store exists now.
bool browserDataStoreExists();

} // namespace Sync
} // namespace Orvane
