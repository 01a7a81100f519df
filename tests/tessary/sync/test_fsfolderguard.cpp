// The folder guard over a real sync root and "syncclient.db": which folder
// is held for which state of its folder, marker and stored id, how an older
// database gets its ids, and that a refusal is told once and its end once.
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

using namespace Orvane::Sync;
using scantest::World;

// Named for this file: the unity build compiles it with its neighbours.
namespace folderguardstates {

namespace {

FolderGuardContext contextOf(const World& w, const std::string& account = scantest::PROFILE,
                             const std::string& serverURL = "") {
    FolderGuardContext context;
    context.serverURL = serverURL;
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

FolderMarker markerOf(const std::string& folder) {
    FolderMarker marker;
    std::string error;
    EXPECT_EQ(MarkerRead::Read, readFolderMarker(folder, marker, error)) << folder << ": " << error;
    return marker;
}

void putMarker(const std::string& folder, const FolderMarker& marker) {
    std::string error;
    ASSERT_TRUE(writeFolderMarker(folder, marker, error)) << error;
}

FolderIdentity identityOf(World& w, const std::string& key) {
    FolderIdentity identity;
    EXPECT_TRUE(decodeFolderIdentity(w.db()->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""), identity)) << key;
    return identity;
}

// What a stop inside a rise of the count of "My Files" leaves: the rise
// named in the database (ending: the rise that ends a pass), and the marker
// written with it or not.
void stopInARise(World& w, bool ending, bool markerWritten) {
    FolderIdentity identity = identityOf(w, scantest::MY_FILES_FOLDER);
    identity.rising = identity.count + 1;
    identity.ending = ending;
    w.db()->setConfigValue(FOLDER_IDENTITY_SECTION, scantest::MY_FILES_FOLDER, encodeFolderIdentity(identity));
    if (markerWritten) {
        FolderMarker marker = markerOf(w.abs("My Files"));
        marker.count = identity.rising;
        putMarker(w.abs("My Files"), marker);
    }
}

std::size_t recordCount(World& w, const std::string& folder) {
    Orvane::DataSync::DataSyncStore store;
    if (!w.db()->getDataStore(folder, "", store))
        return 0;
    return static_cast<std::size_t>(store.totalCount());
}

// A copy of the folder at rel with its times, put at its place (the
// original moved to rel + ".orig").
void replaceByCopy(World& w, const std::string& rel) {
    const std::string from = rel.empty() ? w.root() : w.abs(rel);
    const std::string copy = from + ".copy";
    ASSERT_EQ(0, std::system(("cp -a '" + from + "' '" + copy + "'").c_str()));
    ASSERT_EQ(0, ::rename(from.c_str(), (from + ".orig").c_str())) << std::strerror(errno);
    ASSERT_EQ(0, ::rename(copy.c_str(), from.c_str())) << std::strerror(errno);
}

std::string allNotices() {
    std::string out;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        out += e.type == SHOW_NOTIFICATION ? e.text + "\n" : std::string();
    return out;
}

std::size_t noticesOf(const char* prefix) {
    std::size_t n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        if (e.type == SHOW_NOTIFICATION && e.text.rfind(prefix, 0) == 0) {
            ++n;
            // Read as a share-link result, the desktop would show a fixed
            // sentence in place of the text.
            EXPECT_NE(NOTICE_SHARE_LINK_RESULT, e.value) << e.text;
        }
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
        {"My Files's marker removed before the database kept its identity (an older database)",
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

// With a settle time (as the programs run it), a sync folder found missing
// below a root that stands is held at once but told only by a check after it
// stayed missing that long: the root removed meanwhile is told alone, a
// folder back before it was told is told neither held nor back, and one that
// stays missing is told once.
TEST(FolderGuard, AMissingFolderIsToldOnlyOnceItStayedMissingBelowAStandingRoot) {
    const std::chrono::milliseconds settle(300);
    const auto waitSettle = [&] { std::this_thread::sleep_for(settle + std::chrono::milliseconds(50)); };
    const auto settled = [&](const World& w) {
        FolderGuardContext context = contextOf(w);
        context.missingSettle = settle;
        return context;
    };
    {
        testfe::clearPostedEvents();
        World w;
        synced(w);
        FSFolderGuard guard(settled(w), w.db());
        ASSERT_TRUE(guard.check());
        // "rm -rf" of the root with a check between its folder and itself.
        w.rename("My Files", "Elsewhere");
        guard.check();
        EXPECT_TRUE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE));
        EXPECT_FALSE(guard.missingToTell());
        Poco::File(w.root()).remove(true);
        waitSettle();
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_FALSE(guard.check());
        EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
        EXPECT_NE(std::string::npos, allNotices().find(FOLDER_HELD_NOTICE + w.root() + ": it is missing"))
            << allNotices();
    }
    {
        testfe::clearPostedEvents();
        World w;
        synced(w);
        FSFolderGuard guard(settled(w), w.db());
        ASSERT_TRUE(guard.check());
        w.rename("My Files", "Elsewhere");
        guard.check();
        w.rename("Elsewhere", "My Files");
        guard.check();
        EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE));
        EXPECT_EQ(0u, noticesOf(FOLDER_BACK_NOTICE));
        // Gone for good: told once, after the settle time.
        w.rename("My Files", "Elsewhere");
        guard.check();
        EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE));
        waitSettle();
        EXPECT_TRUE(guard.missingToTell());
        for (int pass = 0; pass < 3; ++pass)
            guard.check();
        EXPECT_FALSE(guard.missingToTell());
        EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
        EXPECT_NE(std::string::npos, allNotices().find("/My Files: it is missing")) << allNotices();
    }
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

// Another folder exchanged into a place between the check and the marking:
// it gets no marker and its identity is not stored, so that the next check
// holds it rather than takes it for the folder that was synced. Both for a
// folder taken up as a copy (marked anew) and one whose count is to rise
// before a change (the change is then refused).
TEST(FolderGuard, AFolderExchangedInAfterTheCheckIsNotMarked) {
    for (const bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "taken up as a copy" : "count raised");
        World w;
        synced(w);
        ASSERT_TRUE(FSFolderGuard(contextOf(w), w.db()).check());
        if (copy)
            replaceByCopy(w, "My Files");
        FSFolderGuard guard(contextOf(w), w.db());
        ASSERT_TRUE(guard.check());
        EXPECT_EQ(copy, !guard.takenUpAsCopies().empty());
        const std::string idBefore = w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, "");
        const std::string identityBefore =
            w.db()->getConfigValue(FOLDER_IDENTITY_SECTION, scantest::MY_FILES_FOLDER, "");
        // The exchanged folder holds the marker the check read (a copy).
        const std::string other = w.abs("other");
        ASSERT_EQ(0, std::system(("cp -a '" + w.abs("My Files") + "' '" + other + "'").c_str()));
        ASSERT_EQ(0, ::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, w.abs("My Files").c_str(), RENAME_EXCHANGE))
            << std::strerror(errno);
        const FolderMarker markerBefore = markerOf(w.abs("My Files"));
        if (copy)
            guard.folderSynced(scantest::MY_FILES_FOLDER);
        else
            EXPECT_FALSE(guard.beforeChange(scantest::MY_FILES_FOLDER));
        const FolderMarker markerAfter = markerOf(w.abs("My Files"));
        EXPECT_EQ(markerBefore.id, markerAfter.id);
        EXPECT_EQ(markerBefore.count, markerAfter.count);
        EXPECT_EQ(idBefore, w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
        EXPECT_EQ(identityBefore, w.db()->getConfigValue(FOLDER_IDENTITY_SECTION, scantest::MY_FILES_FOLDER, ""));
        // Not the folder synced: the next check does not take it for it.
        ASSERT_TRUE(guard.check());
        if (!copy) {
            EXPECT_FALSE(guard.takenUpAsCopies().empty());
        }
    }
}

// A folder taken up afresh whose first pass stored records but failed, or
// held a record back, is not marked by the next check as a folder of an
// older database would be: it is marked (with the root) only once a pass
// went well, and then it is the folder synced.
TEST(FolderGuard, AFolderTakenUpAfreshIsNotMarkedByTheChecksBeforeItsFirstGoodPass) {
    World w;
    w.write("My Files/mine.txt", "mine");
    {
        FSFolderGuard first(contextOf(w), w.db());
        ASSERT_TRUE(first.check());
    }
    // The first pass stored records, but did not go well.
    w.recordTree(scantest::MY_FILES_FOLDER);
    forgetIds(w);
    for (int check = 0; check < 2; ++check) {
        FSFolderGuard guard(contextOf(w), w.db());
        ASSERT_TRUE(guard.check());
        EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_FALSE(Poco::File(w.abs(std::string("My Files/") + FOLDER_MARKER_NAME)).exists()) << check;
        EXPECT_FALSE(Poco::File(w.abs(FOLDER_MARKER_NAME)).exists()) << check;
        EXPECT_EQ("", w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
    }
    FSFolderGuard guard(contextOf(w), w.db());
    ASSERT_TRUE(guard.check());
    guard.folderSynced(scantest::MY_FILES_FOLDER);
    EXPECT_EQ(markerOf(w.abs("My Files")).id, w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
    EXPECT_EQ(markerOf(w.root()).id, w.db()->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, ""));
    EXPECT_EQ("", w.db()->getConfigValue(FOLDER_FRESH_SECTION, scantest::MY_FILES_FOLDER, ""));
    EXPECT_EQ("", w.db()->getConfigValue(FOLDER_FRESH_SECTION, FOLDER_ID_ROOT, ""));
    // Marked: from now on the very folder, held when replaced.
    FSFolderGuard next(contextOf(w), w.db());
    ASSERT_TRUE(next.check());
    EXPECT_TRUE(next.takenUpAsCopies().empty());
    Poco::File(w.abs(std::string("My Files/") + FOLDER_MARKER_NAME)).remove();
    Poco::File(w.abs("My Files")).renameTo(w.abs("aside"));
    w.mkdir("My Files");
    w.write("My Files/other.txt", "other");
    FSFolderGuard after(contextOf(w), w.db());
    after.check();
    EXPECT_TRUE(after.folderRefused(scantest::MY_FILES_FOLDER));
}

// A folder whose marker holds the stored id but which is not the marked
// folder is a copy: its records are dropped, so that what it lacks is never
// taken for deletions, and it is told once. The very folder (same inode and
// count; another device number; the count of a rise it names) is not.
TEST(FolderGuard, AFolderThatIsNotTheMarkedOneIsTakenUpAsACopy) {
    struct Case {
        const char* name;
        std::function<void(World&, FSFolderGuard&)> make;
        bool myFilesCopy;
        bool rootCopy;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](World&, FSFolderGuard&) {}, false, false},
        {"My Files replaced by a copy of itself", [](World& w, FSFolderGuard&) { replaceByCopy(w, "My Files"); },
         true, false},
        {"the sync root replaced by a copy of itself", [](World& w, FSFolderGuard&) { replaceByCopy(w, ""); }, true,
         true},
        {"an older backup put back into the very folder (same inode, older count)",
         [](World& w, FSFolderGuard& guard) {
             const FolderMarker backup = markerOf(w.abs("My Files"));
             // The count rises before a pass changes the folder.
             ASSERT_TRUE(guard.beforeChange(scantest::MY_FILES_FOLDER));
             ASSERT_EQ(backup.count + 1, markerOf(w.abs("My Files")).count);
             putMarker(w.abs("My Files"), backup);
         },
         true, false},
        {"the same folder on another device number (a disk mounted again)",
         [](World& w, FSFolderGuard&) {
             FolderIdentity identity = identityOf(w, scantest::MY_FILES_FOLDER);
             identity.device += 1;
             w.db()->setConfigValue(FOLDER_IDENTITY_SECTION, scantest::MY_FILES_FOLDER, encodeFolderIdentity(identity));
         },
         false, false},
        {"another device number and an older count",
         [](World& w, FSFolderGuard&) {
             FolderIdentity identity = identityOf(w, scantest::MY_FILES_FOLDER);
             identity.device += 1;
             identity.count += 2;
             w.db()->setConfigValue(FOLDER_IDENTITY_SECTION, scantest::MY_FILES_FOLDER, encodeFolderIdentity(identity));
         },
         true, false},
        // A rise is named in the database, then written to the marker, then
        // stored: a stop leaves one of these.
        {"the marker one count ahead, the database naming that rise (a stop after the marker's write)",
         [](World& w, FSFolderGuard&) { stopInARise(w, false, true); }, false, false},
        {"the marker one count ahead, the database naming that rise as a pass's end",
         [](World& w, FSFolderGuard&) { stopInARise(w, true, true); }, false, false},
        {"a rise before a change named, the marker at the old count (nothing changed since)",
         [](World& w, FSFolderGuard&) { stopInARise(w, false, false); }, false, false},
        {"a pass's ending rise named, the marker at the old count (as a backup of that pass holds)",
         [](World& w, FSFolderGuard&) { stopInARise(w, true, false); }, true, false},
        {"the marker one count ahead, no rise named (an earlier version's stop between marker and database)",
         [](World& w, FSFolderGuard&) {
             FolderMarker marker = markerOf(w.abs("My Files"));
             marker.count += 1;
             putMarker(w.abs("My Files"), marker);
         },
         false, false},
        // A stop inside a pass that changed the folder, before its end
        // began: the database and the marker hold the count the pass
        // raised, as a backup taken inside that pass does.
        {"a pass stopped inside, before its end, the folder holding every synced item",
         [](World&, FSFolderGuard& guard) { ASSERT_TRUE(guard.beforeChange(scantest::MY_FILES_FOLDER)); }, false,
         false},
        {"a pass stopped inside, before its end, a synced item missing (a backup of that pass put back)",
         [](World& w, FSFolderGuard& guard) {
             ASSERT_TRUE(guard.beforeChange(scantest::MY_FILES_FOLDER));
             Poco::File(w.abs("My Files/d/b.txt")).remove();
         },
         true, true},
        {"the marker two counts ahead, no rise named",
         [](World& w, FSFolderGuard&) {
             FolderMarker marker = markerOf(w.abs("My Files"));
             marker.count += 2;
             putMarker(w.abs("My Files"), marker);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        synced(w);
        {
            FSFolderGuard first(contextOf(w), w.db());
            ASSERT_TRUE(first.check());
            ASSERT_TRUE(first.takenUpAsCopies().empty());
            c.make(w, first);
        }
        testfe::clearPostedEvents();
        const std::string myFilesId = w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, "");
        FSFolderGuard guard(contextOf(w), w.db());
        EXPECT_TRUE(guard.check());
        EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE));
        EXPECT_EQ(c.rootCopy, guard.rootTakenUpAsCopy());
        EXPECT_EQ(c.myFilesCopy ? std::vector<std::string>{scantest::MY_FILES_FOLDER} : std::vector<std::string>{},
                  guard.takenUpAsCopies());
        EXPECT_EQ(c.myFilesCopy ? 1u : 0u, noticesOf(FOLDER_COPY_NOTICE));
        if (c.myFilesCopy) {
            // Forgotten whole: records, status set, id and identity.
            EXPECT_EQ(0u, recordCount(w, scantest::MY_FILES_FOLDER));
            std::string statusSet;
            w.db()->getStatusSet(scantest::MY_FILES_FOLDER, statusSet);
            EXPECT_EQ("", statusSet);
            EXPECT_EQ("", w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
            EXPECT_EQ("", w.db()->getConfigValue(FOLDER_IDENTITY_SECTION, scantest::MY_FILES_FOLDER, ""));
            // Taken up afresh: marked anew after its first good pass, and
            // then the very folder.
            guard.folderSynced(scantest::MY_FILES_FOLDER);
            const FolderMarker now = markerOf(w.abs("My Files"));
            EXPECT_NE(myFilesId, now.id);
            EXPECT_EQ(now.id, w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
            EXPECT_EQ(markerOf(w.root()).id, w.db()->getConfigValue(FOLDER_ID_SECTION, FOLDER_ID_ROOT, ""));
            testfe::clearPostedEvents();
            w.recordTree(scantest::MY_FILES_FOLDER);
            FSFolderGuard later(contextOf(w), w.db());
            EXPECT_TRUE(later.check());
            EXPECT_TRUE(later.takenUpAsCopies().empty());
            EXPECT_EQ(0u, noticesOf(FOLDER_COPY_NOTICE));
        } else {
            EXPECT_LT(0u, recordCount(w, scantest::MY_FILES_FOLDER));
            EXPECT_EQ(myFilesId, markerOf(w.abs("My Files")).id);
            // The identity follows the folder: its device and count now.
            struct stat st;
            ASSERT_EQ(0, ::stat(w.abs("My Files").c_str(), &st));
            const FolderIdentity identity = identityOf(w, scantest::MY_FILES_FOLDER);
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_dev), identity.device);
            EXPECT_EQ(markerOf(w.abs("My Files")).count, identity.count);
            EXPECT_EQ(0u, identity.rising) << "a rise named is finished or dropped by the check";
            EXPECT_FALSE(identity.open) << "a pass stopped inside is ended by the check";
        }
        if (Poco::File(w.root() + ".orig").exists())
            Poco::File(w.root() + ".orig").remove(true);
    }
}

// The count rises before a pass changes the folder, and the root's with it,
// once in a pass however many changes it makes; named in the database,
// written to the marker, then stored. A pass without a change (the end of a
// good pass alone) leaves both alone.
TEST(FolderGuard, TheCountRisesOnceInAPassBeforeItsFirstChange) {
    World w;
    synced(w);
    FSFolderGuard guard(contextOf(w), w.db());
    ASSERT_TRUE(guard.check());
    guard.folderSynced(scantest::MY_FILES_FOLDER);
    EXPECT_EQ(0u, markerOf(w.abs("My Files")).count);
    EXPECT_EQ(0u, markerOf(w.root()).count);
    for (std::uint64_t pass = 1; pass <= 2; ++pass) {
        ASSERT_TRUE(guard.check());
        EXPECT_TRUE(guard.takenUpAsCopies().empty());
        for (int change = 0; change < 3; ++change) {
            EXPECT_TRUE(guard.beforeChange(scantest::MY_FILES_FOLDER));
            std::string local;
            EXPECT_TRUE(guard.beforeChangeAt("My Files/d/b.txt", local));
            EXPECT_EQ("My Files", local);
        }
        guard.folderSynced(scantest::MY_FILES_FOLDER);
        EXPECT_EQ(pass, markerOf(w.abs("My Files")).count);
        EXPECT_EQ(pass, markerOf(w.root()).count);
        EXPECT_EQ(pass, identityOf(w, scantest::MY_FILES_FOLDER).count);
        EXPECT_EQ(pass, identityOf(w, FOLDER_ID_ROOT).count);
    }
    ASSERT_TRUE(guard.check());
    guard.folderSynced(scantest::MY_FILES_FOLDER);
    EXPECT_EQ(2u, markerOf(w.abs("My Files")).count);
    EXPECT_EQ(2u, identityOf(w, scantest::MY_FILES_FOLDER).count);
    ASSERT_TRUE(guard.check());
    EXPECT_TRUE(guard.takenUpAsCopies().empty());
}

// No count rises for a folder that may not change: one held, one whose
// marker was put back from a backup since the check (an older count), one
// whose marker cannot be written; nothing of it may then be changed.
TEST(FolderGuard, TheCountOfAFolderThatIsNotTheCheckedOneDoesNotRise) {
    struct Case {
        const char* name;
        std::function<void(World&)> after; // after the check
    };
    const std::vector<Case> cases = {
        {"held: moved away before the check", nullptr},
        {"a backup's marker put back since the check",
         [](World& w) {
             FolderMarker backup = markerOf(w.abs("My Files"));
             backup.count -= 1;
             putMarker(w.abs("My Files"), backup);
         }},
        {"a marker that cannot be written (folders at both its temporary names)",
         [](World& w) {
             Poco::File(w.abs(std::string("My Files/") + FOLDER_MARKER_NAME + ".new")).createDirectories();
             Poco::File(w.abs(std::string("My Files/") + FOLDER_MARKER_NAME + ".new~")).createDirectories();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        synced(w);
        {
            // A count above 0, so that a backup's can be older.
            FSFolderGuard first(contextOf(w), w.db());
            ASSERT_TRUE(first.check());
            ASSERT_TRUE(first.beforeChange(scantest::MY_FILES_FOLDER));
        }
        if (!c.after)
            w.rename("My Files", "Elsewhere");
        FSFolderGuard guard(contextOf(w), w.db());
        ASSERT_TRUE(guard.check());
        if (c.after)
            c.after(w);
        const std::uint64_t stored = identityOf(w, scantest::MY_FILES_FOLDER).count;
        EXPECT_FALSE(guard.beforeChange(scantest::MY_FILES_FOLDER));
        std::string local;
        EXPECT_FALSE(guard.beforeChangeAt("My Files/a.txt", local));
        EXPECT_EQ(stored, identityOf(w, scantest::MY_FILES_FOLDER).count);
        if (c.after) {
            EXPECT_NE(stored + 1, markerOf(w.abs("My Files")).count);
        }
    }
}

// The marker cannot be written when the pass that changed the folder ends
// (folders stand at both temporary names): the folder keeps the count it
// had inside the pass, as a backup of that pass does, so the next check
// takes it up as a copy (merged, nothing deleted) rather than as the folder
// stored. The root, whose marker was written, is the one stored.
TEST(FolderGuard, AFolderWhosePassEndCannotBeWrittenIsACopyAtTheNextCheck) {
    World w;
    synced(w);
    const std::string blocked = w.abs(std::string("My Files/") + FOLDER_MARKER_NAME + ".new");
    {
        FSFolderGuard guard(contextOf(w), w.db());
        ASSERT_TRUE(guard.check());
        ASSERT_TRUE(guard.beforeChange(scantest::MY_FILES_FOLDER));
        Poco::File(blocked).createDirectories();
        Poco::File(blocked + "~").createDirectories();
        guard.passEnded();
        Poco::File(blocked).remove(true);
        Poco::File(blocked + "~").remove(true);
    }
    testfe::clearPostedEvents();
    FSFolderGuard guard(contextOf(w), w.db());
    EXPECT_TRUE(guard.check());
    EXPECT_FALSE(guard.rootTakenUpAsCopy());
    EXPECT_EQ(std::vector<std::string>{scantest::MY_FILES_FOLDER}, guard.takenUpAsCopies());
    EXPECT_EQ(1u, noticesOf(FOLDER_COPY_NOTICE));
}

// A marker removed by hand from the very folder is written again (the same
// id and count), told once; the sync goes on. A marker that cannot be
// written again says so, not that the folder moved.
TEST(FolderGuard, AMarkerRemovedFromTheVeryFolderIsWrittenAgain) {
    for (const std::string rel : {"My Files", ""}) {
        SCOPED_TRACE(rel.empty() ? "the sync root" : rel);
        World w;
        synced(w);
        const std::string folder = rel.empty() ? w.root() : w.abs(rel);
        FSFolderGuard guard(contextOf(w), w.db());
        ASSERT_TRUE(guard.check());
        const FolderMarker before = markerOf(folder);
        testfe::clearPostedEvents();
        Poco::File(folder + "/" + FOLDER_MARKER_NAME).remove();
        EXPECT_TRUE(guard.check());
        EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        const FolderMarker after = markerOf(folder);
        EXPECT_EQ(before.id, after.id);
        EXPECT_EQ(before.count, after.count);
        EXPECT_EQ(1u, noticesOf(FOLDER_REMARKED_NOTICE));
        EXPECT_EQ(0u, noticesOf(FOLDER_HELD_NOTICE));
        EXPECT_TRUE(guard.check());
        EXPECT_EQ(1u, noticesOf(FOLDER_REMARKED_NOTICE));

        // Folders at both of the marker's temporary names keep it from
        // being written: held, and told why.
        Poco::File(folder + "/" + FOLDER_MARKER_NAME).remove();
        Poco::File(folder + "/" + FOLDER_MARKER_NAME + ".new").createDirectories();
        Poco::File(folder + "/" + FOLDER_MARKER_NAME + ".new~").createDirectories();
        guard.check();
        EXPECT_TRUE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        bool said = false;
        for (const testfe::PostedEvent& e : testfe::postedEvents())
            said = said || (e.text.rfind(FOLDER_HELD_NOTICE, 0) == 0 &&
                            e.text.find("cannot be written again") != std::string::npos &&
                            e.text.find("put it back") == std::string::npos &&
                            e.text.find("moved, replaced") == std::string::npos);
        EXPECT_TRUE(said) << allNotices();
    }
}

// A removed marker whose folder lacks one of its synced items (content put
// back in place from an older backup that did not hold the marker): the
// folder is taken up as a copy, so that what it lacks is not deleted.
TEST(FolderGuard, AMarkerRemovedFromAFolderThatLacksASyncedItemIsACopy) {
    for (const std::string rel : {"My Files", ""}) {
        SCOPED_TRACE(rel.empty() ? "the sync root" : rel);
        World w;
        synced(w);
        const std::string folder = rel.empty() ? w.root() : w.abs(rel);
        {
            FSFolderGuard first(contextOf(w), w.db());
            ASSERT_TRUE(first.check());
        }
        testfe::clearPostedEvents();
        Poco::File(folder + "/" + FOLDER_MARKER_NAME).remove();
        Poco::File(w.abs("My Files/d/b.txt")).remove();
        FSFolderGuard guard(contextOf(w), w.db());
        EXPECT_TRUE(guard.check());
        EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_EQ(std::vector<std::string>{scantest::MY_FILES_FOLDER}, guard.takenUpAsCopies());
        EXPECT_EQ(0u, recordCount(w, scantest::MY_FILES_FOLDER));
        EXPECT_EQ(1u, noticesOf(FOLDER_COPY_NOTICE)) << allNotices();
        EXPECT_EQ(0u, noticesOf(FOLDER_REMARKED_NOTICE)) << allNotices();
    }
}

// A marker is the folder's only when every field is: the server (as a URL
// is compared), the account, the server folder and the id.
TEST(FolderGuard, TheWholeMarkerIsCompared) {
    const std::string url = "https://files.example.test:8443/base";
    struct Case {
        const char* name;
        const char* where; // "" for the root
        std::function<void(FolderMarker&)> change;
        const char* reason; // "" when the folder is let through
    };
    const std::vector<Case> cases = {
        {"the same marker", "", [](FolderMarker&) {}, ""},
        {"the URL in other case, with a trailing slash", "",
         [](FolderMarker& m) { m.serverURL = "HTTPS://Files.Example.Test:8443/base/"; }, ""},
        {"another server, the same account and id", "",
         [](FolderMarker& m) { m.serverURL = "https://files.elsewhere.test:8443/base"; }, "files.elsewhere.test"},
        {"another port of the server", "",
         [](FolderMarker& m) { m.serverURL = "https://files.example.test:9443/base"; }, "9443"},
        {"another account", "", [](FolderMarker& m) { m.account = "mallory"; }, "the account mallory"},
        {"another sync root's marker", "", [](FolderMarker& m) { m.id = newFolderMarkerId(); }, "another sync folder's"},
        {"a sync folder's marker at the root", "", [](FolderMarker& m) { m.serverFolder = "/alice"; },
         "not of a sync root"},
        {"My Files: the id kept, another server folder named", "My Files",
         [](FolderMarker& m) { m.serverFolder = "/bob"; }, "the sync folder /bob"},
        {"My Files: the id kept, another server", "My Files",
         [](FolderMarker& m) { m.serverURL = "https://other.example.test:8443/base"; }, "other.example.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        synced(w);
        {
            // The markers as this server's worker writes them.
            FSFolderGuard first(contextOf(w, scantest::PROFILE, url), w.db());
            first.check();
            for (const std::string& folder : {w.root(), w.abs("My Files")}) {
                FolderMarker m = markerOf(folder);
                m.serverURL = url;
                putMarker(folder, m);
            }
        }
        const std::string folder = std::string(c.where).empty() ? w.root() : w.abs(c.where);
        FolderMarker marker = markerOf(folder);
        c.change(marker);
        putMarker(folder, marker);
        testfe::clearPostedEvents();
        FSFolderGuard guard(contextOf(w, scantest::PROFILE, url), w.db());
        guard.check();
        const bool held = std::string(c.reason) != "";
        EXPECT_EQ(held, guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_TRUE(guard.takenUpAsCopies().empty());
        EXPECT_EQ(held ? 1u : 0u, noticesOf(FOLDER_HELD_NOTICE));
        if (held) {
            bool said = false;
            for (const testfe::PostedEvent& e : testfe::postedEvents())
                said = said || e.text.find(c.reason) != std::string::npos;
            EXPECT_TRUE(said) << c.reason;
        }
    }
}

// With an older database (no ids), a folder holding the marker of another
// server folder is not taken for the synced one.
TEST(FolderGuard, AnOlderDatabaseTakesNoOtherFoldersMarker) {
    World w;
    synced(w);
    forgetIds(w);
    writeMarker(w.abs("My Files"), scantest::PROFILE, "/bob");
    FSFolderGuard guard(contextOf(w), w.db());
    guard.check();
    EXPECT_TRUE(guard.folderRefused(scantest::MY_FILES_FOLDER));
    EXPECT_EQ("", w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
}

// A marker's account and URL come from a file anyone may have written: the
// notice shows their controls and reordering characters escaped.
TEST(FolderGuard, AMarkersFieldsAreShownEscaped) {
    World w;
    synced(w);
    FSFolderGuard first(contextOf(w), w.db());
    first.check();
    FolderMarker marker = markerOf(w.root());
    marker.account = "mal\x1b[31mlory\xe2\x80\xae";
    marker.serverURL = "http://evil\x07.test";
    putMarker(w.root(), marker);
    testfe::clearPostedEvents();
    FSFolderGuard guard(contextOf(w), w.db());
    EXPECT_FALSE(guard.check());
    ASSERT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE));
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.text.rfind(FOLDER_HELD_NOTICE, 0) != 0)
            continue;
        EXPECT_EQ(std::string::npos, e.text.find('\x1b'));
        EXPECT_EQ(std::string::npos, e.text.find('\x07'));
        EXPECT_EQ(std::string::npos, e.text.find("\xe2\x80\xae"));
        EXPECT_NE(std::string::npos, e.text.find("mal\\x1B[31mlory\\u202E")) << e.text;
    }
}

// Right before a step writes into a folder, the folder must still be the
// one the check let through: a copy holding the same marker exchanged into
// its place is not.
TEST(FolderGuard, AFolderExchangedWithACopyIsNotStillTheSame) {
    World w;
    synced(w);
    FSFolderGuard guard(contextOf(w), w.db());
    ASSERT_TRUE(guard.check());
    EXPECT_TRUE(guard.stillSame(scantest::MY_FILES_FOLDER));
    const std::string copy = w.abs("My Files.copy");
    ASSERT_EQ(0, std::system(("cp -a '" + w.abs("My Files") + "' '" + copy + "'").c_str()));
    ASSERT_EQ(0, ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, w.abs("My Files").c_str(), RENAME_EXCHANGE))
        << std::strerror(errno);
    EXPECT_FALSE(guard.stillSame(scantest::MY_FILES_FOLDER));
    ASSERT_EQ(0, ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, w.abs("My Files").c_str(), RENAME_EXCHANGE));
    EXPECT_TRUE(guard.stillSame(scantest::MY_FILES_FOLDER));
    // The marker removed meanwhile: not the same either.
    Poco::File(w.abs(std::string("My Files/") + FOLDER_MARKER_NAME)).remove();
    EXPECT_FALSE(guard.stillSame(scantest::MY_FILES_FOLDER));
}

// The sync root removed whole while a check looks at its folders (a removal
// takes what the root holds first, so the check meets the root there and
// "My Files" gone): the root alone is held, told once as missing, not
// "My Files" first and the root after it.
TEST(FolderGuard, ARootRemovedWhileItsFoldersAreLookedAtIsToldOnceAsMissing) {
    testfe::clearPostedEvents();
    World w;
    synced(w);
    bool removeNow = false;
    FolderGuardContext context = contextOf(w);
    const std::string root = w.root();
    context.foldsCase = [&removeNow, root](const std::string&) {
        if (removeNow) {
            removeNow = false;
            EXPECT_EQ(0, std::system(("rm -rf '" + root + "'").c_str()));
        }
        return false;
    };
    FSFolderGuard guard(context, w.db());
    ASSERT_TRUE(guard.check());
    removeNow = true;
    EXPECT_FALSE(guard.check());
    ASSERT_FALSE(removeNow) << "the check did not look at the folders";
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_FALSE(guard.check());
    EXPECT_TRUE(guard.rootRefused());
    ASSERT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_EQ(0u, allNotices().find(FOLDER_HELD_NOTICE + root + ": it is missing")) << allNotices();
    EXPECT_EQ(0u, noticesOf(FOLDER_COPY_NOTICE)) << allNotices();
}

// A root marked here whose sync folders keep no records any more (taken up
// afresh while it was being removed) is still the synced one: missing, it
// is held and told once, not made again. A copy of it put back is taken up
// as a copy, and the passes may then change it (its count is not the old
// root's to raise).
TEST(FolderGuard, AMarkedRootWithoutRecordsIsHeldWhenMissingAndACopyOfItSyncs) {
    testfe::clearPostedEvents();
    World w;
    synced(w);
    FSFolderGuard guard(contextOf(w), w.db());
    ASSERT_TRUE(guard.check());
    guard.folderSynced(scantest::MY_FILES_FOLDER);
    ASSERT_TRUE(guard.check());
    ASSERT_TRUE(w.db()->forgetFolder(scantest::MY_FILES_FOLDER,
                                     {{FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER},
                                      {FOLDER_IDENTITY_SECTION, scantest::MY_FILES_FOLDER}}));
    ASSERT_EQ(0u, recordCount(w, scantest::MY_FILES_FOLDER));
    // Moved away (its inode stays taken, so the copy put back is another).
    const std::string away = w.root() + ".away";
    ASSERT_EQ(0, ::rename(w.root().c_str(), away.c_str())) << std::strerror(errno);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_FALSE(guard.check());
        EXPECT_TRUE(guard.rootRefused());
    }
    ASSERT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
    EXPECT_EQ(0u, allNotices().find(FOLDER_HELD_NOTICE + w.root() + ": it is missing")) << allNotices();

    ASSERT_EQ(0, std::system(("cp -a '" + away + "' '" + w.root() + "'").c_str()));
    EXPECT_TRUE(guard.check());
    EXPECT_TRUE(guard.cameBack());
    EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
    EXPECT_EQ(1u, noticesOf(FOLDER_COPY_NOTICE)) << allNotices();
    EXPECT_TRUE(guard.beforeChange(scantest::MY_FILES_FOLDER));
    std::string local;
    EXPECT_TRUE(guard.beforeChangeAt("My Files/new.txt", local));
    EXPECT_EQ(1u, noticesOf(FOLDER_HELD_NOTICE)) << allNotices();
}

} // namespace folderguardstates
