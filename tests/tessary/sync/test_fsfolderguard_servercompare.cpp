// The folder guard compares a marker's server with the account's as one
// server may be written: http and https of one address are one server (a
// server moved to TLS), any other pair of URLs names another server and its
// folder is held.
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"
#include "ServerURLCases.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;
using scantest::World;

namespace {

FolderGuardContext serverCompareContext(const World& w, const std::string& serverURL) {
    FolderGuardContext context;
    context.serverURL = serverURL;
    context.syncRoot = w.root();
    context.dataFolder = w.dataDir();
    context.account = scantest::PROFILE;
    context.networkFolderName = "Network";
    context.teamFolderName = "Team";
    context.teamFolderAccount = "teamacct";
    return context;
}

} // namespace

TEST(FolderGuardServerCompare, ServersDifferForEveryPairThatIsNotOneServer) {
    for (const serverurltest::ServerPair& p : serverurltest::serverPairs()) {
        SCOPED_TRACE(std::string(p.name) + ": " + p.first + " / " + p.second);
        EXPECT_EQ(!p.oneServer, serversDiffer(p.first, p.second));
        EXPECT_EQ(!p.oneServer, serversDiffer(p.second, p.first));
    }
}

// The root's marker names the first URL, the account the second: the sync
// goes on for one server, and the folder is held with a notice for two.
TEST(FolderGuardServerCompare, AMarkerOfAnotherServerHoldsTheFolder) {
    for (const serverurltest::ServerPair& p : serverurltest::serverPairs()) {
        SCOPED_TRACE(std::string(p.name) + ": " + p.first + " / " + p.second);
        World w;
        w.write("My Files/a.txt", "a");
        w.recordTree(scantest::MY_FILES_FOLDER);
        // The markers (recorded as synced) as the account's worker writes
        // them, the root's naming the first URL.
        for (const std::string& folder : {w.root(), w.abs("My Files")}) {
            FolderMarker marker;
            std::string error;
            ASSERT_EQ(MarkerRead::Read, readFolderMarker(folder, marker, error)) << error;
            marker.serverURL = folder == w.root() ? p.first : p.second;
            ASSERT_TRUE(writeFolderMarker(folder, marker, error)) << error;
        }
        testfe::clearPostedEvents();
        FSFolderGuard guard(serverCompareContext(w, p.second), w.db());
        guard.check();
        EXPECT_EQ(!p.oneServer, guard.folderRefused(scantest::MY_FILES_FOLDER));
        std::size_t held = 0;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            held += e.type == SHOW_NOTIFICATION && e.text.rfind(FOLDER_HELD_NOTICE, 0) == 0 ? 1 : 0;
        EXPECT_EQ(p.oneServer ? 0u : 1u, held);
    }
}
