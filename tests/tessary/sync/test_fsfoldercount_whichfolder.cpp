// Which folder's count rises before a change: only the marked folder the
// check let through, still at its place with its own marker (not one whose
// marker was exchanged for another id, not a copy of it put at its place),
// and, for a change at a local path, the nearest sync folder that holds the
// path. A real sync root and "syncclient.db".
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <stdio.h>

using namespace Orvane::Sync;
using scantest::World;

// Named for this file: the unity build compiles it with its neighbours.
namespace countwhichfolder {

namespace {

FolderGuardContext contextOf(const World& w) {
    FolderGuardContext context;
    context.syncRoot = w.root();
    context.dataFolder = w.dataDir();
    context.account = scantest::PROFILE;
    context.networkFolderName = "Network";
    context.teamFolderName = "Team";
    context.teamFolderAccount = "teamacct";
    return context;
}

FolderMarker markerOf(const std::string& folder) {
    FolderMarker marker;
    std::string error;
    EXPECT_EQ(MarkerRead::Read, readFolderMarker(folder, marker, error)) << folder << ": " << error;
    return marker;
}

std::uint64_t storedCount(World& w, const std::string& key) {
    FolderIdentity identity;
    EXPECT_TRUE(decodeFolderIdentity(w.db()->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), identity)) << key;
    return identity.count;
}

} // namespace

// After the check, the folder at the place of "My Files" stops being the
// marked one: the very folder now holds a marker of another id (count,
// account and server folder as before), or a copy of the folder ("cp -a",
// its marker with it) was put at its place. Neither a change (by server
// folder or by local path) nor the end of a pass that changed the folder
// raises a count: the step is refused, no marker is written, the stored
// count stays.
TEST(FolderCountWhichFolder, NoCountRisesInAFolderThatIsNotTheMarkedOneTheCheckLetThrough) {
    enum class Step { BeforeChange, BeforeChangeAtPath, PassEndedAfterARise };
    struct Exchange {
        const char* what;
        std::function<void(World&)> make;
    };
    const std::vector<Exchange> exchanges = {
        {"a marker of another id in the very folder",
         [](World& w) {
             FolderMarker other = markerOf(w.abs("My Files"));
             other.id = newFolderMarkerId();
             std::string error;
             ASSERT_TRUE(writeFolderMarker(w.abs("My Files"), other, error)) << error;
         }},
        {"a copy of the folder, its marker with it, put at its place",
         [](World& w) {
             const std::string folder = w.abs("My Files");
             ASSERT_EQ(0, std::system(("cp -a '" + folder + "' '" + folder + ".copy'").c_str()));
             ASSERT_EQ(0, ::rename(folder.c_str(), (folder + ".orig").c_str())) << std::strerror(errno);
             ASSERT_EQ(0, ::rename((folder + ".copy").c_str(), folder.c_str())) << std::strerror(errno);
         }},
    };
    for (const Exchange& exchange : exchanges) {
        for (const Step step : {Step::BeforeChange, Step::BeforeChangeAtPath, Step::PassEndedAfterARise}) {
            SCOPED_TRACE(std::string(exchange.what) + (step == Step::BeforeChange         ? ", a change of the folder"
                                                       : step == Step::BeforeChangeAtPath ? ", a change at a path in it"
                                                                                          : ", the pass ended"));
            World w;
            w.mkdir("My Files/d");
            w.write("My Files/a.txt", "a");
            w.write("My Files/d/b.txt", "b");
            w.recordTree(scantest::MY_FILES_FOLDER);
            FSFolderGuard guard(contextOf(w), w.db());
            ASSERT_TRUE(guard.check());
            ASSERT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
            if (step == Step::PassEndedAfterARise) {
                ASSERT_TRUE(guard.beforeChange(scantest::MY_FILES_FOLDER));
            }
            const FolderMarker checked = markerOf(w.abs("My Files"));
            const std::uint64_t stored = storedCount(w, scantest::MY_FILES_FOLDER);
            ASSERT_EQ(checked.count, stored);

            exchange.make(w);
            const FolderMarker exchanged = markerOf(w.abs("My Files"));
            std::string local;
            switch (step) {
            case Step::BeforeChange:
                EXPECT_FALSE(guard.beforeChange(scantest::MY_FILES_FOLDER));
                break;
            case Step::BeforeChangeAtPath:
                EXPECT_FALSE(guard.beforeChangeAt("My Files/d/b.txt", local));
                break;
            case Step::PassEndedAfterARise:
                guard.passEnded();
                break;
            }
            EXPECT_EQ(stored, storedCount(w, scantest::MY_FILES_FOLDER));
            const FolderMarker now = markerOf(w.abs("My Files"));
            EXPECT_EQ(exchanged.id, now.id);
            EXPECT_EQ(exchanged.count, now.count);
            if (Poco::File(w.abs("My Files.orig")).exists()) {
                EXPECT_EQ(checked.count, markerOf(w.abs("My Files.orig")).count);
            }
        }
    }
}

// "My Files" and a sync folder inside it ("/alice/proj", as a selected
// folder below another is stored), both synced and marked: a change at a
// path raises the count of the nearest sync folder that holds the path,
// whose marker a copy of that folder carries, and not the count of the
// folder around it; a change outside the inner folder raises the outer's.
TEST(FolderCountWhichFolder, AChangeAtAPathRaisesTheCountOfTheNearestSyncFolderHoldingIt) {
    const std::string outer = scantest::MY_FILES_FOLDER;
    const std::string inner = "/alice/proj";
    World w;
    w.mkdir("My Files/proj/deep");
    w.write("My Files/proj/p.txt", "p");
    w.write("My Files/proj/deep/q.txt", "q");
    w.recordTree(inner);
    w.write("My Files/a.txt", "a");
    w.recordTree(outer);
    FSFolderGuard guard(contextOf(w), w.db());
    ASSERT_TRUE(guard.check());
    ASSERT_FALSE(guard.folderRefused(outer));
    ASSERT_FALSE(guard.folderRefused(inner));
    ASSERT_EQ(inner, markerOf(w.abs("My Files/proj")).serverFolder);
    const std::uint64_t outerBefore = storedCount(w, outer);
    const std::uint64_t innerBefore = storedCount(w, inner);

    std::string local;
    ASSERT_TRUE(guard.beforeChangeAt("My Files/proj/deep/q.txt", local));
    EXPECT_EQ("My Files/proj", local);
    EXPECT_EQ(innerBefore + 1, storedCount(w, inner));
    EXPECT_EQ(innerBefore + 1, markerOf(w.abs("My Files/proj")).count);
    EXPECT_EQ(outerBefore, storedCount(w, outer));
    EXPECT_EQ(outerBefore, markerOf(w.abs("My Files")).count);

    ASSERT_TRUE(guard.beforeChangeAt("My Files/a.txt", local));
    EXPECT_EQ("My Files", local);
    EXPECT_EQ(outerBefore + 1, storedCount(w, outer));
    EXPECT_EQ(outerBefore + 1, markerOf(w.abs("My Files")).count);
    EXPECT_EQ(innerBefore + 1, storedCount(w, inner));
}

} // namespace countwhichfolder
