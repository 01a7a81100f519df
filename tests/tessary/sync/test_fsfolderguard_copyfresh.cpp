// A sync folder taken up as a copy is a folder taken up afresh in a
// database that has records: its first pass may store records and still
// fail, and the checks before its first good pass must not mark it then (as
// they would mark the folder of an older database, which holds its synced
// items): the copy's marker, the one of the folder it was copied from, is
// never taken for its own, and a new one is written after the good pass.
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <stdio.h>

using namespace Orvane::Sync;
using scantest::World;

namespace {

FolderGuardContext copyFreshContext(const World& w) {
    FolderGuardContext context;
    context.syncRoot = w.root();
    context.dataFolder = w.dataDir();
    context.account = scantest::PROFILE;
    context.networkFolderName = "Network";
    context.teamFolderName = "Team";
    context.teamFolderAccount = "teamacct";
    return context;
}

FolderMarker copyFreshMarker(const std::string& folder) {
    FolderMarker marker;
    std::string error;
    EXPECT_EQ(MarkerRead::Read, readFolderMarker(folder, marker, error)) << folder << ": " << error;
    return marker;
}

} // namespace

TEST(FolderGuardCopyFresh, ACopyWhoseFirstPassFailedIsNotMarkedByTheNextChecks) {
    World w;
    w.write("My Files/a.txt", "a");
    w.write("My Files/b.txt", "b");
    w.recordTree(scantest::MY_FILES_FOLDER);
    ASSERT_TRUE(FSFolderGuard(copyFreshContext(w), w.db()).check());
    const std::string markedId = w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, "");
    ASSERT_FALSE(markedId.empty());

    // "My Files" exchanged for a copy of itself.
    const std::string myFiles = w.abs("My Files");
    ASSERT_EQ(0, std::system(("cp -a '" + myFiles + "' '" + myFiles + ".copy'").c_str()));
    ASSERT_EQ(0, ::rename(myFiles.c_str(), (myFiles + ".orig").c_str())) << std::strerror(errno);
    ASSERT_EQ(0, ::rename((myFiles + ".copy").c_str(), myFiles.c_str())) << std::strerror(errno);
    {
        FSFolderGuard guard(copyFreshContext(w), w.db());
        ASSERT_TRUE(guard.check());
        ASSERT_EQ(std::vector<std::string>{scantest::MY_FILES_FOLDER}, guard.takenUpAsCopies());
    }
    // Its first pass stored records, then failed (no folderSynced): the
    // copy keeps the marker it came with, and no id is stored for it.
    const FolderMarker copied = copyFreshMarker(myFiles);
    w.recordTree(scantest::MY_FILES_FOLDER);
    std::string error;
    ASSERT_TRUE(writeFolderMarker(myFiles, copied, error)) << error;
    w.db()->deleteConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER);
    for (int check = 0; check < 2; ++check) {
        SCOPED_TRACE(check);
        FSFolderGuard guard(copyFreshContext(w), w.db());
        ASSERT_TRUE(guard.check());
        EXPECT_FALSE(guard.folderRefused(scantest::MY_FILES_FOLDER));
        EXPECT_TRUE(guard.takenUpAsCopies().empty());
        EXPECT_EQ("", w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
        EXPECT_EQ(markedId, copyFreshMarker(myFiles).id);
    }
    // The good pass marks it anew.
    FSFolderGuard guard(copyFreshContext(w), w.db());
    ASSERT_TRUE(guard.check());
    guard.folderSynced(scantest::MY_FILES_FOLDER);
    const std::string newId = copyFreshMarker(myFiles).id;
    EXPECT_NE(markedId, newId);
    EXPECT_EQ(newId, w.db()->getConfigValue(FOLDER_ID_SECTION, scantest::MY_FILES_FOLDER, ""));
}
