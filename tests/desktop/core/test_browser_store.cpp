// The browser windows' shared listing store: made on first use, released
// on request, and made afresh after a release.
#include "BrowserStore.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

TEST(BrowserStore, MadeOnFirstUseAndFreshAfterRelease) {
    releaseBrowserDataStore();
    EXPECT_FALSE(browserDataStoreExists());
    FSBrowserDataStore& first = gDataStore();
    EXPECT_TRUE(browserDataStoreExists());
    EXPECT_EQ(&first, &gDataStore());

    // A job left pending in the released store is gone with it.
    first.addJob(ActiveThreadContext());
    releaseBrowserDataStore();
    EXPECT_FALSE(browserDataStoreExists());
    releaseBrowserDataStore();

    FSBrowserDataStore& second = gDataStore();
    // Without a connection every listing fails and nothing is cached.
    RecordList items, meta;
    std::string error;
    EXPECT_FALSE(second.getFileList("/alice", items, meta, error, false, false));
    releaseBrowserDataStore();
}

} // namespace
