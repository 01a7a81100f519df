// Server sync folders whose local folders would be one: which of them waits,
// as a table over the rule, and the guard that holds the waiting one over a
// real sync root and "syncclient.db" (a file system that folds letter case
// is stood in for by the guard's case seam: none can be mounted here).
#include "FSFolderClash.h"
#include "FSFolderGuard.h"
#include "RecordingFrontEnd.h"
#include "ScanTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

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

std::string described(const std::vector<FolderClash>& clashes) {
    std::string out;
    for (const FolderClash& clash : clashes)
        out += clash.waiting + " waits for " + clash.keeper + " (" + clash.how + ");";
    return out;
}

std::size_t noticesSaying(const char* prefix, const std::string& part) {
    std::size_t n = 0;
    for (const testfe::PostedEvent& e : testfe::postedEvents())
        n += e.type == SHOW_NOTIFICATION && e.text.rfind(prefix, 0) == 0 && e.text.find(part) != std::string::npos;
    return n;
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

} // namespace

TEST(FolderClash, OfTwoFoldersWithOneLocalFolderTheLaterWaits) {
    struct Case {
        const char* what;
        std::vector<ClashCandidate> candidates;
        bool folds;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"two forms of one name, both new: the first in order keeps its place",
         {{"/SHARED/" + NFC_JOSE + "/p", "Shared with Me/" + NFC_JOSE + "/p", 2},
          {"/SHARED/" + NFD_JOSE + "/p", "Shared with Me/" + NFD_JOSE + "/p", 2}},
         false,
         "/SHARED/" + NFD_JOSE + "/p waits for /SHARED/" + NFC_JOSE + "/p (Unicode form);"},
        {"two forms: the one synced here keeps its place, whatever the order",
         {{"/SHARED/" + NFC_JOSE + "/p", "Shared with Me/" + NFC_JOSE + "/p", 2},
          {"/SHARED/" + NFD_JOSE + "/p", "Shared with Me/" + NFD_JOSE + "/p", 1}},
         false,
         "/SHARED/" + NFC_JOSE + "/p waits for /SHARED/" + NFD_JOSE + "/p (Unicode form);"},
        {"two forms: a marked one before one only stored",
         {{"/EXTERNAL/" + NFC_JOSE, "Network/" + NFC_JOSE, 1}, {"/EXTERNAL/" + NFD_JOSE, "Network/" + NFD_JOSE, 0}},
         false,
         "/EXTERNAL/" + NFC_JOSE + " waits for /EXTERNAL/" + NFD_JOSE + " (Unicode form);"},
        {"two forms of a folder below the owner",
         {{"/SHARED/bob/" + NFC_JOSE, "Shared with Me/bob/" + NFC_JOSE, 2},
          {"/SHARED/bob/" + NFD_JOSE, "Shared with Me/bob/" + NFD_JOSE, 2}},
         false,
         "/SHARED/bob/" + NFD_JOSE + " waits for /SHARED/bob/" + NFC_JOSE + " (Unicode form);"},
        {"letter case where the file system folds it",
         {{"/SHARED/bob/p", "Shared with Me/bob/p", 2}, {"/SHARED/Bob/p", "Shared with Me/Bob/p", 2}},
         true,
         "/SHARED/Bob/p waits for /SHARED/bob/p (letter case);"},
        {"letter case where the file system tells it apart",
         {{"/SHARED/bob/p", "Shared with Me/bob/p", 2}, {"/SHARED/Bob/p", "Shared with Me/Bob/p", 2}},
         false,
         ""},
        {"one local folder for two areas (a network and a team folder of one name)",
         {{"/SHARED/teamacct/x", "Team/x", 1}, {"/EXTERNAL/x", "Team/x", 2}},
         false,
         "/EXTERNAL/x waits for /SHARED/teamacct/x (the same);"},
        {"a third of the same name waits for the first, not for the second",
         {{"/SHARED/a/p", "Shared with Me/a/p", 0},
          {"/SHARED/A/p", "Shared with Me/A/p", 2},
          {"/EXTERNAL/A/p", "Shared with Me/A/p", 2}},
         true,
         "/SHARED/A/p waits for /SHARED/a/p (letter case);/EXTERNAL/A/p waits for /SHARED/a/p (letter case);"},
        {"other names, another depth, a prefix: no clash",
         {{"/SHARED/bob/p", "Shared with Me/bob/p", 2},
          {"/SHARED/bob/q", "Shared with Me/bob/q", 2},
          {"/SHARED/bob/p/q", "Shared with Me/bob/p/q", 2},
          {"/SHARED/bobby/p", "Shared with Me/bobby/p", 2}},
         true,
         ""},
    };
    for (const Case& c : cases) {
        const FoldsCase folds = [&c](const std::string&) { return c.folds; };
        EXPECT_EQ(c.expected, described(findFolderClashes("/nonexistent-root", c.candidates, folds))) << c.what;
    }
}

// The guard holds the folder that waits like a refused one, from the pass
// that first lists it: told once with both folders named, not synced, and
// back once the other is gone from the server.
TEST(FolderClash, TheGuardHoldsTheFolderThatWaitsAndTellsItOnce) {
    for (const bool folds : {false, true}) {
        SCOPED_TRACE(folds ? "letter case, folded" : "Unicode form");
        testfe::clearPostedEvents();
        World w;
        const std::string first = folds ? "/SHARED/bob/p" : "/SHARED/" + NFC_JOSE + "/p";
        const std::string second = folds ? "/SHARED/Bob/p" : "/SHARED/" + NFD_JOSE + "/p";
        FSFolderGuard guard(contextOf(w, folds), w.db());
        ASSERT_TRUE(guard.check());
        guard.holdClashes({"/alice", first, second});
        EXPECT_FALSE(guard.folderRefused(first));
        EXPECT_TRUE(guard.folderRefused(second));
        EXPECT_FALSE(guard.stillSame(second));
        EXPECT_TRUE(guard.localPathRefused(guard.localFolderOf(second) + "/x.txt"));
        EXPECT_FALSE(guard.localPathRefused(guard.localFolderOf(first) + "/x.txt"));

        // The first synced and marked; the next checks and lists keep the
        // other waiting, told once.
        guard.folderSynced(first);
        ASSERT_TRUE(w.db()->setStatusSet(first, "peer,1;"));
        for (int pass = 0; pass < 3; ++pass) {
            guard.check();
            guard.holdClashes({second});
            EXPECT_TRUE(guard.folderRefused(second));
            EXPECT_FALSE(guard.folderRefused(first));
        }
        EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, ""));
        EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, first));
        EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, second));
        EXPECT_EQ(0u, noticesSaying(FOLDER_BACK_NOTICE, ""));

        // A guard started afresh (a restart) keeps the same one in place,
        // even when the server now lists the other first.
        FSFolderGuard again(contextOf(w, folds), w.db());
        again.check();
        again.holdClashes({second, first});
        EXPECT_TRUE(again.folderRefused(second));
        EXPECT_FALSE(again.folderRefused(first));

        // The first gone from the server: its folder here still holds its
        // files and marker, where the other would sync, so the other waits
        // on, told once what to do now. Once that folder is moved out, the
        // other syncs.
        ASSERT_TRUE(w.db()->dropStatusSet(first));
        guard.check();
        guard.holdClashes({second});
        EXPECT_TRUE(guard.folderRefused(second));
        EXPECT_TRUE(guard.localPathRefused(guard.localFolderOf(first) + "/x.txt"));
        EXPECT_EQ(1u, noticesSaying(FOLDER_HELD_NOTICE, "move the folder out of"));
        EXPECT_EQ(0u, noticesSaying(FOLDER_BACK_NOTICE, ""));
        testsrv::TempDir outside("folderclash");
        ASSERT_EQ(0, ::rename(w.abs(guard.localFolderOf(first)).c_str(), outside.file("p").c_str()))
            << std::strerror(errno);
        guard.check();
        guard.holdClashes({second});
        EXPECT_FALSE(guard.folderRefused(second));
        EXPECT_EQ(1u, noticesSaying(FOLDER_BACK_NOTICE, ""));
    }
}
