// The guard looks at a sync folder's place as the sync uses it: its name as
// spelled on disk (the other Unicode form; the other letters' case where the
// file system folds it). A place there that holds another server folder's
// marker holds the folder, and the hold covers that place. A real sync root
// and "syncclient.db"; a file system that folds letter case is stood in for
// by the guard's case seam (none can be mounted here).
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <stdio.h>

using namespace Orvane::Sync;
using scantest::World;

namespace {

const std::string NFC_JOSE = "Jos\xC3\xA9";  // "e" with acute, one code point
const std::string NFD_JOSE = "Jose\xCC\x81"; // "e" then the combining acute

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

FolderGuardContext contextOf(const World& w, bool folds) {
    FolderGuardContext context;
    context.syncRoot = w.root();
    context.dataFolder = w.dataDir();
    context.account = scantest::PROFILE;
    context.networkFolderName = "Network";
    context.teamFolderName = "Team";
    context.teamFolderAccount = "teamacct";
    context.foldsCase = [folds](const std::string&) { return folds; };
    return context;
}

// How the folder that would sync into the place stands in the database.
enum class Standing { Listed, StoredWithoutRecords, StoredWithRecords };

const char* nameOf(Standing standing) {
    switch (standing) {
    case Standing::Listed:
        return "only listed";
    case Standing::StoredWithoutRecords:
        return "stored without records";
    case Standing::StoredWithRecords:
        return "stored with records";
    }
    return "";
}

} // namespace

// The folder left at a place by one server folder (its files and marker)
// while another server folder, whose name differs from the place's only in
// Unicode form or in letter case, would now sync there: the other is held
// there from the check or list that names it, told once with what to do,
// also by a guard started afresh, and syncs once the folder is moved out.
TEST(FolderGuardPlace, AFolderIsHeldWhereItsPlaceOnDiskHoldsAnotherServerFoldersMarker) {
    struct Case {
        const char* what;
        bool folds;
        std::string marked; // the server folder the marker names
        std::string place;  // the folder on disk, relative to the root
        std::string folder; // the server folder that would sync there
        bool held;
    };
    const std::vector<Case> cases = {
        {"a share, the owner in the other form", false, "/SHARED/" + NFC_JOSE + "/p", "Shared with Me/" + NFC_JOSE + "/p",
         "/SHARED/" + NFD_JOSE + "/p", true},
        {"a share, the owner composed on disk and in the marker's folder too", false, "/SHARED/" + NFD_JOSE + "/p",
         "Shared with Me/" + NFC_JOSE + "/p", "/SHARED/" + NFD_JOSE + "/p", false},
        {"a share, the owner in other letters' case where they fold", true, "/SHARED/bob/p", "Shared with Me/bob/p",
         "/SHARED/Bob/p", true},
        {"a share, the owner in other letters' case where they count", false, "/SHARED/bob/p",
         "Shared with Me/bob/p", "/SHARED/Bob/p", false},
        {"a network folder in the other form", false, "/EXTERNAL/" + NFC_JOSE, "Network/" + NFC_JOSE,
         "/EXTERNAL/" + NFD_JOSE, true},
        {"a team folder in other letters' case where they fold", true, "/SHARED/teamacct/TF", "Team/TF",
         "/SHARED/teamacct/tf", true},
        {"a team folder's place holding a share's marker, in the other form", false, "/SHARED/bob/" + NFC_JOSE,
         "Team/" + NFC_JOSE, "/SHARED/teamacct/" + NFD_JOSE, true},
    };
    for (const Case& c : cases) {
        for (const Standing standing :
             {Standing::Listed, Standing::StoredWithoutRecords, Standing::StoredWithRecords}) {
            SCOPED_TRACE(std::string(c.what) + ", " + nameOf(standing));
            testfe::clearPostedEvents();
            World w;
            w.mkdir(c.place);
            w.write(c.place + "/theirs.txt", "the other folder's");
            std::string error;
            const std::string id = newFolderMarkerId();
            ASSERT_TRUE(writeFolderMarker(w.abs(c.place), FolderMarker{id, "", scantest::PROFILE, c.marked}, error))
                << error;
            if (standing != Standing::Listed) {
                ASSERT_TRUE(w.db()->setStatusSet(c.folder, "peer,1;"));
            }
            if (standing == Standing::StoredWithRecords)
                w.db()->setConfigValue(FOLDER_ID_SECTION, c.folder, id);

            FSFolderGuard guard(contextOf(w, c.folds), w.db());
            ASSERT_TRUE(guard.check());
            guard.holdClashes({c.folder});
            const std::vector<std::string> refused = guard.refusedLocalFolders();
            EXPECT_EQ(c.held, guard.localPathRefused(c.place + "/theirs.txt"));
            EXPECT_EQ(c.held, std::find(refused.begin(), refused.end(), c.place) != refused.end());
            EXPECT_EQ(c.held ? 1u : 0u, noticesSaying(FOLDER_HELD_NOTICE, w.abs(c.place) + ": ")) << allNotices();
            EXPECT_EQ(c.held ? 1u : 0u, noticesSaying(FOLDER_HELD_NOTICE, "move the folder out of")) << allNotices();
            if (!c.held) {
                // Not held for the place (one with records whose own place is
                // missing is held for that).
                if (standing != Standing::StoredWithRecords) {
                    EXPECT_FALSE(guard.folderRefused(c.folder));
                }
                continue;
            }
            EXPECT_TRUE(guard.folderRefused(c.folder));
            EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, "")) << allNotices();

            // The next passes hold it alike, told no more; a guard started
            // afresh (a restart) holds it too, told once.
            for (int pass = 0; pass < 2; ++pass) {
                guard.check();
                guard.holdClashes({c.folder});
                EXPECT_TRUE(guard.localPathRefused(c.place + "/theirs.txt"));
            }
            EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, "")) << allNotices();
            testfe::clearPostedEvents();
            FSFolderGuard again(contextOf(w, c.folds), w.db());
            again.check();
            again.holdClashes({c.folder});
            EXPECT_TRUE(again.folderRefused(c.folder));
            EXPECT_TRUE(again.localPathRefused(c.place + "/theirs.txt"));
            EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, w.abs(c.place) + ": ")) << allNotices();
            EXPECT_EQ(0u, noticesSaying(FOLDER_BACK_NOTICE, "")) << allNotices();
            testfe::clearPostedEvents();

            // Moved out by the user: the place is free, and a folder without
            // records syncs there (one with records stays held: the folder
            // its records were made in is gone).
            testsrv::TempDir outside("folderplace");
            ASSERT_EQ(0, ::rename(w.abs(c.place).c_str(), outside.file("moved").c_str())) << std::strerror(errno);
            guard.check();
            guard.holdClashes({c.folder});
            EXPECT_FALSE(guard.localPathRefused(c.place + "/theirs.txt"));
            EXPECT_EQ(standing == Standing::StoredWithRecords, guard.folderRefused(c.folder));
            if (standing != Standing::StoredWithRecords) {
                EXPECT_EQ(1u, noticesSaying(FOLDER_BACK_NOTICE, "")) << allNotices();
            }
        }
    }
}
