// The remote folder selector's decision: which folders it shows and which
// may be chosen.
#include "RemoteFolderRules.h"

#include <gtest/gtest.h>

using namespace Orvane::Sync;

namespace {

// Empty pieces between slashes are skipped, so doubled, leading and trailing slashes do not change
// the depth: "//SHARED//bob/" counts 2. The decision below depends on depth, as "/EXTERNAL/net"
// and "/EXTERNAL/net/sub" are treated differently.
TEST(CountParts, CountsNonEmptyPieces) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"", 0}, {"/", 0}, {"/EXTERNAL", 1}, {"/EXTERNAL/net", 2}, {"/SHARED/bob/proj", 3},
        {"//SHARED//bob/", 2}, {"alice", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, countParts(c.first)) << c.first;
}

// Shown and selectable are separate answers: a folder can be hidden and still be reported as
// selectable, so a caller has to look at both.
TEST(RemoteFolderDecision, ByPrefixPartsModeOfflineApiAndSyncable) {
    struct Case {
        const char* path;
        const char* mode;
        bool offline;
        bool apiv;
        const char* issyncable;
        bool shown;
        bool selectable;
    };
    // In these rows selectable follows from the path alone: "/EXTERNAL" and "/SHARED/bob" are mere
    // containers and cannot be chosen, everything else can. Shown also depends on the mode and
    // flags. With apiv set, "/EXTERNAL/net" in NETWORKSHARE mode needs issyncable "1", and an
    // empty value hides it just as "0" does; without apiv it is shown regardless. One level
    // deeper, an empty value no longer hides the folder.
    const std::vector<Case> cases = {
        // Network folders.
        {"/EXTERNAL", "NETWORKSHARE", false, true, "", true, false},
        {"/EXTERNAL/net", "NETWORKSHARE", false, true, "1", true, true},
        {"/EXTERNAL/net", "NETWORKSHARE", false, true, "0", false, true},
        {"/EXTERNAL/net", "NETWORKSHARE", false, true, "", false, true},
        {"/EXTERNAL/net", "NETWORKSHARE", false, false, "", true, true},
        {"/EXTERNAL/net", "NETWORKSHARE", true, true, "", false, true},
        {"/EXTERNAL/net/sub", "NETWORKSHARE", false, true, "", true, true},
        {"/EXTERNAL", "SYNCABLE", false, false, "", false, false},
        {"/EXTERNAL/net", "SYNCABLE", false, false, "1", false, true},
        {"/EXTERNAL", "SYNCABLE", true, false, "", true, false},
        // Shared folders.
        {"/SHARED/bob", "SYNCABLE", false, true, "", true, false},
        {"/SHARED/bob/proj", "SYNCABLE", false, true, "1", true, true},
        {"/SHARED/bob/proj", "SYNCABLE", false, true, "0", false, true},
        {"/SHARED/bob/proj", "SYNCABLE", true, true, "", true, true},
        {"/SHARED/bob/proj/sub", "SYNCABLE", false, true, "", true, true},
        {"/SHARED/bob/proj", "NETWORKSHARE", false, true, "1", false, true},
        {"/SHARED/bob/proj", "NETWORKSHARE", true, true, "", true, true},
        // The user's own space and "/SHARED" itself.
        {"/alice", "SYNCABLE", false, true, "", true, true},
        {"/SHARED", "SYNCABLE", false, true, "", true, true},
        {"/alice/Docs", "NETWORKSHARE", false, true, "", false, true},
        {"/alice/Docs", "NETWORKSHARE", true, true, "", true, true},
        {"/alice/Docs", "BACKUP", false, true, "", true, true},
        {"/EXTERNAL/net", "OTHER", false, true, "0", false, true},
        {"/SHARED/bob/proj", "OTHER", false, true, "0", false, true},
    };
    for (const Case& c : cases) {
        const RemoteFolderDecision d = decideRemoteFolder(c.path, c.mode, c.offline, c.apiv, c.issyncable);
        // Many rows share a path, so the label carries all the inputs to tell them apart.
        const std::string label = std::string(c.path) + " " + c.mode + (c.offline ? " offline" : "") +
                                  (c.apiv ? " apiv" : "") + " issyncable=" + c.issyncable;
        EXPECT_EQ(c.shown, d.shown) << label;
        EXPECT_EQ(c.selectable, d.selectable) << label;
    }
}

// Realtime sync has to be granted explicitly: a missing flag or an empty list means no.
TEST(RemoteFolderDecision, RealtimeFlagFromTheFirstMetaRecord) {
    auto record = [](std::map<std::string, std::string> m) { return Cirvault::makeRecord(std::move(m)); };
    EXPECT_TRUE(realtimeSyncAllowed({record({{"enablerealtimesync", "1"}})}));
    EXPECT_FALSE(realtimeSyncAllowed({record({{"enablerealtimesync", "0"}})}));
    EXPECT_FALSE(realtimeSyncAllowed({record({})}));
    EXPECT_FALSE(realtimeSyncAllowed({}));
    // Only the first record counts; a "1" in a later one does not make up for its absence there.
    EXPECT_FALSE(realtimeSyncAllowed({record({}), record({{"enablerealtimesync", "1"}})}));
}

} // namespace
