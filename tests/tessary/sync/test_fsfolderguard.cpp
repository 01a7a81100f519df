// The folder guard over a real sync root and "syncclient.db": which folder
// is held for which state of its folder, marker and stored id, how an older
// database gets its ids, and that a refusal is told once and its end once.
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace Orvane::Sync;
using scantest::World;

namespace {

FolderGuardContext contextOf(const World& w, const std::string& account = scantest::PROFILE) {
    FolderGuardContext context;
    context.syncRoot = w.root();
    context.dataFolder = w.dataDir();
    context.account = account;
    context.networkFolderName = "Network";
    context.teamFolderName = "Team";
    context.teamFolderAccount = "teamacct";
    return context;
}

// A synced and marked "My Files" holding a.txt and d/b.txt.
void synced(World& w) {
    w.write("My Files/a.txt", "a");
    w.mkdir("My Files/d");
    w.write("My Files/d/b.txt", "b");
    w.recordTree(scantest::MY_FILES_FOLDER);
}

void forgetIds(World& w) {
    w.db()->deleteConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT);
    w.db()->deleteConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER);
    Poco::File(w.abs(FOLDER_MARKER_NAME)).remove();
    Poco::File(w.abs(std::string("My Files/") + FOLDER_MARKER_NAME)).remove();
}

void writeMarker(const std::string& folder, const std::string& account, const std::string& serverFolder) {
    std::string error;
    ASSERT_TRUE(writeFolderMarker(folder, FolderMarker{newFolderMarkerId(), "", account, serverFolder}, error));
}

std::size_t noticesOf(const char* prefix) {
    std::size_t n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == SHOW_NOTIFICATION && e.text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

} // namespace

TEST(FolderGuard, EachStateOfTheFolderHoldsWhatItMust) {
    struct Case {
        const char* name;
        std::function<void(World&)> make;
        bool rootHeld;
        bool myFilesHeld;
        const char* reason; // in the notice
    };
    const std::vector<Case> cases = {
        {"synced and marked", [](World& w) { synced(w); }, false, false, ""},
        {"My Files missing",
         [](World& w) {
             synced(w);
             w.rename("My Files", "Elsewhere");
         },
         false, true, "is missing"},
        {"My Files an empty folder (a bare mount point)",
         [](World& w) {
             synced(w);
             w.rename("My Files", "Elsewhere");
             w.mkdir("My Files");
         },
         false, true, "marker is missing"},
        {"My Files's marker removed",
         [](World& w) {
             synced(w);
             Poco::File(w.abs(std::string("My Files/") + FOLDER_MARKER_NAME)).remove();
         },
         false, true, "marker is missing"},
        {"another sync folder's tree at My Files",
         [](World& w) {
             synced(w);
             writeMarker(w.abs("My Files"), scantest::PROFILE, scantest::MY_FILES_FOLDER);
         },
         false, true, "another sync folder's"},
        {"another account's tree at My Files",
         [](World& w) {
             synced(w);
             writeMarker(w.abs("My Files"), "mallory", scantest::MY_FILES_FOLDER);
         },
         false, true, "the account mallory"},
        {"the sync root replaced",
         [](World& w) {
             synced(w);
             Poco::File(w.abs(FOLDER_MARKER_NAME)).remove();
         },
         true, true, "marker is missing"},
        {"the sync root another account's",
         [](World& w) {
             synced(w);
             writeMarker(w.root(), "mallory", "");
         },
         true, true, "the account mallory"},
        {"the sync root missing",
         [](World& w) {
             synced(w);
             Poco::File(w.root()).renameTo(w.root() + "-moved");
         },
         true, true, "is missing"},
        {"an older database over its folder", [](World& w) {
             synced(w);
             forgetIds(w);
         }, false, false, ""},
        {"an older database over an emptied folder",
         [](World& w) {
             synced(w);
             forgetIds(w);
             w.rename("My Files", "Elsewhere");
             w.mkdir("My Files");
             w.write("My Files/other.txt", "not synced here");
         },
         false, true, "holds none of its synced items"},
        {"an older database over an empty root",
         [](World& w) {
             synced(w);
             forgetIds(w);
             Poco::File(w.abs("My Files")).renameTo(w.dataDir() + "/elsewhere");
         },
         true, true, "is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfe::clearPostedEvents();
        World w;
        c.make(w);
        FSFolderGuard guard(contextOf(w), w.db());
        EXPECT_EQ(!c.rootHeld, guard.check());
        EXPECT_EQ(c.rootHeld, guard.rootRefused());
        EXPECT_EQ(c.myFilesHeld, guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_EQ(c.myFilesHeld, guard.localPathRefused("My Files/a.txt"));
        EXPECT_FALSE(guard.localPathRefused("My Filesx/a.txt") && !c.rootHeld);
        const bool held = c.rootHeld || c.myFilesHeld;
        EXPECT_EQ(held ? 1u : 0u, noticesOf(FOLDER_HELD_NOTICE));
        if (held) {
            bool said = false;
            for (const testfe::PostedEvent& e : testfe::postedEvents())
                said = said || (e.text.find(c.reason) != std::string::npos && e.text.find(w.dataDir()) != std::string::npos);
            EXPECT_TRUE(said) << c.reason;
        }
        if (!held) {
            // The folders are marked with the ids the database keeps.
            FolderMarker marker;
            std::string error;
            ASSERT_EQ(MarkerRead::Read, readFolderMarker(w.abs("My Files"), marker, error));
            EXPECT_EQ(marker.id, w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
            ASSERT_EQ(MarkerRead::Read, readFolderMarker(w.root(), marker, error));
            EXPECT_EQ(marker.id, w.db()->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, ""));
        }
        if (Poco::File(w.root() + "-moved").exists())
            Poco::File(w.root() + "-moved").remove(true);
    }
}

TEST(FolderGuard, ARefusalIsToldOnceAndItsEndOnce) {
    testfe::clearPostedEvents();
    World w;
    synced(w);
    FSFolderGuard guard(contextOf(w), w.db());
    EXPECT_TRUE(guard.check());
    w.rename("My Files", "Elsewhere");
    for (int pass = 0; pass < 3; ++pass) {
        guard.check();
        EXPECT_TRUE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_FALSE(guard.cameBack());
    }
    EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE));
    EXPECT_EQ(std::vector<std::string>{"My Files"}, guard.refusedLocalFolders());
    // Held on for another reason (an empty folder at its place, then gone
    // again): the same hold, not told again.
    w.mkdir("My Files");
    guard.check();
    EXPECT_TRUE(guard.folderRefused(scantest::MY_FILES_FOLDER));
    Poco::File(w.abs("My Files")).remove();
    guard.check();
    EXPECT_TRUE(guard.folderRefused(scantest::MY_FILES_FOLDER));
    EXPECT_FALSE(guard.cameBack());
    EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE));
    w.rename("Elsewhere", "My Files");
    guard.check();
    EXPECT_TRUE(guard.cameBack());
    EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
    guard.check();
    EXPECT_FALSE(guard.cameBack());
    EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE));
    EXPECT_EQ(1u, noticesOf(FOLDER_BACK_NOTICE));
}

// A folder without records is taken up afresh: held by nothing, and marked
// (with the root) only once its first pass went well.
TEST(FolderGuard, AFolderTakenUpAfreshIsMarkedAfterItsFirstGoodPass) {
    World w;
    w.write("My Files/mine.txt", "mine");
    writeMarker(w.abs("My Files"), scantest::PROFILE, scantest::MY_FILES_FOLDER);
    FSFolderGuard guard(contextOf(w), w.db());
    EXPECT_TRUE(guard.check());
    EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
    EXPECT_FALSE(Poco::File(w.abs(FOLDER_MARKER_NAME)).exists());
    guard.folderSynced(scantest::MY_FILES_FOLDER);
    FolderMarker marker;
    std::string error;
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(w.abs("My Files"), marker, error));
    EXPECT_EQ(marker.id, w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
    ASSERT_EQ(MarkerRead::Read, readFolderMarker(w.root(), marker, error));
    EXPECT_EQ(marker.id, w.db()->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, ""));
    std::ifstream in(w.abs("My Files/mine.txt"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ("mine", text);
}
