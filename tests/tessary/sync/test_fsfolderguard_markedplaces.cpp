// A marker names the server folder whose files lie around it. A folder moved
// by the user to where another server folder's local folder would be (a
// team folder put under "Shared with Me", a share under the network
// folders) keeps its marker: the guard holds that place from its first
// check, whatever area it lies in and whether or not the server folder the
// place stands for is synced; and a sync folder whose own place holds such
// a marker never takes it for its own (no id taken, no marker written over
// it), with records (an older database that keeps no ids) or without (a new
// database). A real sync root and "syncclient.db".
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Orvane::Sync;
using scantest::World;

// Named for this file: the unity build compiles it with its neighbours.
namespace markedplaces {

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

std::size_t noticesSaying(const char* prefix, const std::string& part) {
    std::size_t n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == SHOW_NOTIFICATION && e.text.rfind(prefix, 0) == 0 && e.text.find(part) != std::string::npos;
    return n;
}

std::string allNotices() {
    std::string out;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        out += e.type == SHOW_NOTIFICATION ? e.text + "\n" : std::string();
    return out;
}

FolderMarker markerOf(const std::string& folder) {
    FolderMarker marker;
    std::string error;
    EXPECT_EQ(MarkerRead::Read, readFolderMarker(folder, marker, error)) << folder << ": " << error;
    return marker;
}

bool listed(const std::vector<std::string>& folders, const std::string& folder) {
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

} // namespace

// Nothing is stored or listed yet (a new database): the first check alone
// holds each place whose marker names another server folder than the one
// the place stands for, in every area, told once with what to do; the
// server's list naming that folder then holds it no differently. A place
// whose marker names its own server folder is not held.
TEST(FolderGuardMarkedPlaces, APlaceInAnyAreaHoldingAnotherServerFoldersMarkerIsHeldFromTheFirstCheck) {
    struct Case {
        const char* what;
        std::string place;  // relative to the sync root
        std::string stands; // the server folder the place stands for
        std::string marked; // the server folder its marker names
        bool held;
    };
    const std::vector<Case> cases = {
        {"a share's place holding a team folder", "Shared with Me/bob/proj", "/SHARED/bob/proj",
         "/SHARED/teamacct/tf", true},
        {"a share's place holding another owner's share", "Shared with Me/bob/proj", "/SHARED/bob/proj",
         "/SHARED/carol/proj", true},
        {"a network folder's place holding a share", "Network/net", "/EXTERNAL/net", "/SHARED/bob/proj", true},
        {"a network folder's place holding another network folder", "Network/net", "/EXTERNAL/net",
         "/EXTERNAL/other", true},
        {"a team folder's place holding a network folder", "Team/tf", "/SHARED/teamacct/tf", "/EXTERNAL/net", true},
        {"a folder of My Files holding a share", "My Files/proj", "/alice/proj", "/SHARED/bob/proj", true},
        {"a share's place holding its own share", "Shared with Me/bob/proj", "/SHARED/bob/proj", "/SHARED/bob/proj",
         false},
        {"a network folder's place holding its own folder", "Network/net", "/EXTERNAL/net", "/EXTERNAL/net", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfe::clearPostedEvents();
        World w;
        w.mkdir(c.place);
        w.write(c.place + "/theirs.txt", "the moved folder's");
        std::string error;
        const FolderMarker placed{newFolderMarkerId(), "", scantest::PROFILE, c.marked};
        ASSERT_TRUE(writeFolderMarker(w.abs(c.place), placed, error)) << error;

        FSFolderGuard guard(contextOf(w), w.db());
        ASSERT_TRUE(guard.check());
        EXPECT_EQ(c.held, guard.localPathRefused(c.place + "/theirs.txt"));
        EXPECT_EQ(c.held, listed(guard.refusedLocalFolders(), c.place));
        EXPECT_EQ(c.held, guard.folderRefused(c.stands));
        EXPECT_EQ(c.held ? 1u : 0u, noticesSaying(FOLDER_HELD_NOTICE, w.abs(c.place) + ": ")) << allNotices();
        EXPECT_EQ(c.held ? 1u : 0u, noticesSaying(FOLDER_HELD_NOTICE, "move the folder out of")) << allNotices();
        EXPECT_EQ(c.held ? 1u : 0u, noticesSaying(FOLDER_HELD_NOTICE, c.marked)) << allNotices();

        // The server's list names the folder the place stands for, and a
        // later check runs: held alike, told no more.
        guard.holdClashes({c.stands});
        EXPECT_EQ(c.held, guard.localPathRefused(c.place + "/theirs.txt"));
        EXPECT_EQ(c.held, guard.folderRefused(c.stands));
        ASSERT_TRUE(guard.check());
        EXPECT_EQ(c.held, guard.localPathRefused(c.place + "/theirs.txt"));
        EXPECT_EQ(c.held ? 1u : 0u, noticesSaying(FOLDER_HELD_NOTICE, "")) << allNotices();
        EXPECT_EQ(0u, noticesSaying(FOLDER_BACK_NOTICE, "")) << allNotices();
        // The moved folder's marker is left as it was.
        EXPECT_EQ(placed.id, markerOf(w.abs(c.place)).id);
        EXPECT_EQ(c.marked, markerOf(w.abs(c.place)).serverFolder);
    }
}

// A stored sync folder (a share) whose own place holds a team folder the
// user moved there, marker and all: the folder is held there, its changes
// may not be made (no count rises), it takes neither the marker's id nor
// writes its own marker over the moved folder's, and it is told once.
TEST(FolderGuardMarkedPlaces, AMarkerNamingAnotherServerFolderIsNeverTakenAsTheFolderOwn) {
    const std::string share = "/SHARED/bob/proj";
    const std::string place = "Shared with Me/bob/proj";
    const std::string team = "/SHARED/teamacct/tf";
    enum class Standing { NewDatabase, OlderDatabase };
    for (const Standing standing : {Standing::NewDatabase, Standing::OlderDatabase}) {
        SCOPED_TRACE(standing == Standing::NewDatabase ? "stored without records (a new database)"
                                                       : "stored with records, without ids (an older database)");
        testfe::clearPostedEvents();
        World w;
        w.mkdir(place);
        w.write(place + "/a.txt", "a");
        w.write(place + "/b.txt", "b");
        if (standing == Standing::NewDatabase) {
            ASSERT_TRUE(w.db()->setStatusSet(share, "peer,1;"));
        } else {
            // The share's records name the files now at its place, as when
            // the team folder holds files of the same names; the database
            // keeps no id for the share.
            w.recordTree(share);
            w.db()->deleteConfigValue(FOLDER_ID_SECTION, share);
        }
        std::string error;
        const FolderMarker moved{newFolderMarkerId(), "", scantest::PROFILE, team, 4};
        ASSERT_TRUE(writeFolderMarker(w.abs(place), moved, error)) << error;

        FSFolderGuard guard(contextOf(w), w.db());
        ASSERT_TRUE(guard.check());
        EXPECT_TRUE(guard.folderRefused(share));
        EXPECT_TRUE(guard.localPathRefused(place + "/a.txt"));
        EXPECT_EQ("", w.db()->getConfigValue(FOLDER_ID_SECTION, share, ""));
        EXPECT_FALSE(guard.beforeChange(share));
        std::string local;
        EXPECT_FALSE(guard.beforeChangeAt(place + "/a.txt", local));
        // A pass that went well for the other folders marks nothing here.
        guard.folderSynced(share);
        ASSERT_TRUE(guard.check());
        EXPECT_TRUE(guard.folderRefused(share));
        EXPECT_EQ("", w.db()->getConfigValue(FOLDER_ID_SECTION, share, ""));
        const FolderMarker after = markerOf(w.abs(place));
        EXPECT_EQ(moved.id, after.id);
        EXPECT_EQ(team, after.serverFolder);
        EXPECT_EQ(moved.count, after.count);
        EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, w.abs(place) + ": ")) << allNotices();
        EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, team)) << allNotices();
    }
}

} // namespace markedplaces
