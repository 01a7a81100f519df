// A marked folder exchanged for another one (a backup copy of it) in the
// very moment between the guard's look at it and the write of its marker:
// a marker removed by hand is not written again into the other folder, and
// a count is not raised in it; the exchange is told as the folder held, or
// as a change that may not be made. The sync root and "My Files" alike, over
// a real sync root and "syncclient.db".
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <stdio.h>

using namespace Orvane::Sync;
using scantest::World;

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

// A synced and marked "My Files" holding a.txt and d/b.txt.
void synced(World& w) {
    w.write("My Files/a.txt", "a");
    w.mkdir("My Files/d");
    w.write("My Files/d/b.txt", "b");
    w.recordTree(scantest::MY_FILES_FOLDER);
}

std::string markerText(const std::string& folder) {
    std::string text;
    std::string error;
    return readFolderMarkerFile(folder, text, error) == MarkerRead::Read ? text : std::string("(none)");
}

// The folder and a copy of it exchanged at once: the copy takes the
// folder's place, the folder lies at the copy's name.
void exchangeWithCopy(const std::string& folder, const std::string& copy) {
    ASSERT_EQ(0, std::system(("cp -a '" + folder + "' '" + copy + "'").c_str()));
    ASSERT_EQ(0, ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE))
        << std::strerror(errno);
}

bool heldNoticeSaying(const std::string& words) {
    for (const testfe::PostedEvent& e : testfe::postedEvents()) {
        if (e.type == SHOW_NOTIFICATION && e.text.rfind(FOLDER_HELD_NOTICE, 0) == 0 &&
            e.text.find(words) != std::string::npos)
            return true;
    }
    return false;
}

struct Case {
    const char* what;
    bool root;   // the sync root, else "My Files"
    bool remark; // its marker removed by hand and written again, else its count raised
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ExchangedBeforeTheWrite : public ::testing::TestWithParam<Case> {};

TEST_P(ExchangedBeforeTheWrite, TheOtherFolderGetsNoMarkerAndTheExchangeIsTold) {
    const Case c = GetParam();
    World w;
    synced(w);
    const std::string folder = c.root ? w.root() : w.abs("My Files");
    const std::string key = c.root ? FOLDER_ID_ROOT : scantest::MY_FILES_FOLDER;
    const std::string copy = folder + ".backup";
    {
        FSFolderGuard first(contextOf(w), w.db());
        ASSERT_TRUE(first.check());
        // A count above 0, as after a pass that changed something (and
        // ended: a pass left open is ended by the next check).
        ASSERT_TRUE(first.beforeChange(scantest::MY_FILES_FOLDER));
        first.passEnded();
    }
    const std::string markerBefore = markerText(folder);
    ASSERT_NE("(none)", markerBefore);
    const std::string idBefore = w.db()->getConfigValue(FOLDER_ID_SECTION, key, "");
    const std::string identityBefore = w.db()->getConfigValue(FOLDER_IDENTITY_SECTION, key, "");
    if (c.remark)
        Poco::File(folder + "/" + FOLDER_MARKER_NAME).remove();

    // Exchanged once, right before the write into this folder.
    FolderGuardContext context = contextOf(w);
    int exchanged = 0;
    context.beforeMarkerWrite = [&](const std::string& path) {
        if (path == folder && exchanged++ == 0)
            exchangeWithCopy(folder, copy);
    };
    testfe::clearPostedEvents();
    FSFolderGuard guard(context, w.db());
    if (c.remark) {
        guard.check();
        EXPECT_TRUE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_TRUE(heldNoticeSaying("cannot be written again (another folder took its place)"));
    } else {
        ASSERT_TRUE(guard.check());
        EXPECT_FALSE(guard.beforeChange(scantest::MY_FILES_FOLDER));
    }
    EXPECT_EQ(1, exchanged);

    // The folder now at the place is the copy, exactly as it was made; the
    // folder looked at (at the copy's name now) holds no other marker than
    // it held either, and the database keeps what it kept.
    EXPECT_EQ(c.remark ? std::string("(none)") : markerBefore, markerText(folder));
    EXPECT_EQ(c.remark ? std::string("(none)") : markerBefore, markerText(copy));
    EXPECT_EQ(idBefore, w.db()->getConfigValue(FOLDER_ID_SECTION, key, ""));
    EXPECT_EQ(identityBefore, w.db()->getConfigValue(FOLDER_IDENTITY_SECTION, key, ""));
    // Not the folder synced: the next check does not take it for it.
    guard.check();
    if (c.remark)
        EXPECT_TRUE(guard.folderRefused(scantest::MY_FILES_FOLDER));
    else
        EXPECT_FALSE(guard.takenUpAsCopies().empty());
    Poco::File(copy).remove(true);
}

INSTANTIATE_TEST_SUITE_P(FolderGuard, ExchangedBeforeTheWrite,
                         ::testing::Values(Case{"MyFilesMarkerWrittenAgain", false, true},
                                           Case{"RootMarkerWrittenAgain", true, true},
                                           Case{"MyFilesCountRaised", false, false},
                                           Case{"RootCountRaised", true, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

} // namespace
