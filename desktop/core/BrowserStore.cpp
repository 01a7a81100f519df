#include "BrowserStore.h"

namespace Orvane {
namespace Sync {

namespace {

// A plain pointer: nothing of it runs at static destruction.
FSBrowserDataStore* theStore = nullptr;

} // namespace

FSBrowserDataStore& gDataStore() {
    if (theStore == nullptr)
        theStore = new FSBrowserDataStore();
    return *theStore;
}

void releaseBrowserDataStore() {
    delete theStore;
    theStore = nullptr;
}

bool browserDataStoreExists() { return theStore != nullptr; }

} // namespace Sync
} // namespace Orvane
