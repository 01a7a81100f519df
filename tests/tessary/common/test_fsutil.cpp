// File-system helpers: case-exact existence, Unicode normalisation, path
// texts, links, recursive deletion and owner-only permissions.
#include "FSUtil.h"

#include "FileTestSupport.h"
#include "common/FakeHome.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Sync;
using filetest::WorkingDirectory;
using filetest::present;

namespace {

// "é" composed (U+00E9) and decomposed (e + U+0301).
const std::string E_NFC = "\xC3\xA9";
const std::string E_NFD = "e\xCC\x81";

void writeFile(const std::string& path, const std::string& content = "data") {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The number of components of an absolute path.
std::size_t absoluteDepth(const std::string& path) {
    std::size_t n = 0;
    for (const std::string& part : splitFields(path, '/'))
        n += part.empty() ? 0 : 1;
    return n;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(FSUtilText, ConvertToUTF8ComposesAndKeepsWhatItCannotRead) {
    EXPECT_EQ("caf" + E_NFC, convertToUTF8("caf" + E_NFD));
    EXPECT_EQ("caf" + E_NFC, convertToUTF8("caf" + E_NFC));
    EXPECT_EQ("plain/ascii.txt", convertToUTF8("plain/ascii.txt"));
    EXPECT_EQ("", convertToUTF8(""));
    const std::string invalid = "bad\xFF\xFEname";
    EXPECT_EQ(invalid, convertToUTF8(invalid));
}

TEST(FSUtilText, SplitFolder) {
    struct Case {
        std::string path, parentBefore, name, parent;
    };
    const Case cases[] = {
        {"/a/b", "", "b", "/a/"},
        {"a", "", "a", ""},
        {"/", "", "", "/"},
        {"/a/b/", "", "", "/a/b/"},
        {"/Docs/Plan.odt", "x", "Plan.odt", "x/Docs/"},
        {"", "keep", "unchanged", "keep"},
    };
    for (const Case& c : cases) {
        std::string name = "unchanged";
        std::string parent = c.parentBefore;
        FSUtilSplitFolder(c.path, name, parent);
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.parent, parent) << c.path;
    }
}

TEST(FSUtilText, SlashHelpers) {
    struct Case {
        std::string in, noEnding, noDouble;
    };
    const Case cases[] = {
        {"a/", "a", "a/"},
        {"a\\", "a", "a\\"},
        {"/", "/", "/"},
        {"\\", "\\", "\\"},
        {"", "", ""},
        {"a//", "a/", "a/"},
        {"a//b", "a//b", "a/b"},
        {"a///b", "a///b", "a//b"},
        {"a////b", "a////b", "a//b"},
        {"\\\\server\\share", "\\\\server\\share", "\\\\server\\share"},
        {"\\\\\\\\server", "\\\\\\\\server", "\\\\server"},
        {"a\\\\b//c", "a\\\\b//c", "a\\b/c"},
        {"/x/y", "/x/y", "/x/y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.noEnding, FSUtilRemoveEndingSlash(c.in)) << c.in;
        EXPECT_EQ(c.noDouble, FSUtilRemoveDoubleSlash(c.in)) << c.in;
    }
}

TEST(FSUtilText, OtherPlatformHelpersDoNothing) {
    testsrv::TempDir dir("fsutil");
    const std::string file = dir.write("f", "x");
    EXPECT_FALSE(isUNCPath("\\\\server\\share"));
    EXPECT_EQ("\\\\?\\x", getLongPrefix("\\\\?\\x"));
    EXPECT_FALSE(DeleteFileObjectWin32(file, true));
    EXPECT_TRUE(present(file));
}

class FSUtilFiles : public ::testing::Test {
protected:
    testsrv::TempDir m_dir{"fsutil"};
    std::string path(const std::string& name) const { return m_dir.file(name); }
};

TEST_F(FSUtilFiles, CaseExactExistence) {
    ASSERT_EQ(0, ::mkdir(path("Docs").c_str(), 0755));
    writeFile(path("Docs/foo.txt"));
    writeFile(path("Docs/caf" + E_NFD)); // stored decomposed
    writeFile(path("Docs/th" + E_NFC));  // stored composed
    ASSERT_EQ(0, ::symlink("foo.txt", path("Docs/link").c_str()));
    ASSERT_EQ(0, ::symlink("nowhere", path("Docs/dangling").c_str()));

    struct Case {
        std::string path;
        bool wholePath;
        bool exists;
    };
    const Case cases[] = {
        {path("Docs/foo.txt"), false, true},
        {path("Docs/foo.txt"), true, true},
        {path("Docs/Foo.txt"), false, false},
        {path("Docs/FOO.TXT"), true, false},
        {path("docs/foo.txt"), false, false}, // the folder above cannot be listed
        {path("docs/foo.txt"), true, false},
        {path("Docs/caf" + E_NFC), false, true}, // asked composed, stored decomposed
        {path("Docs/caf" + E_NFD), true, true},
        {path("Docs/th" + E_NFD), false, true}, // asked decomposed, stored composed
        {path("Docs/missing"), false, false},
        {path("Docs/foo.txt/x"), false, false}, // a file is no folder
        {path("Docs/"), true, true},
        {path("Docs/./foo.txt"), true, true},
        {path("Docs/sub/../foo.txt"), true, true},
        {path("Docs/link"), true, true},
        {path("Docs/dangling"), false, true}, // the link itself is there
        {"/", true, true},
        {"/", false, true},
    };
    // The kept listings answer as the folders themselves do.
    FSFolderNames names;
    for (const Case& c : cases) {
        EXPECT_EQ(c.exists, caseSensitiveFileExists(c.path, c.wholePath)) << c.path << " whole=" << c.wholePath;
        EXPECT_EQ(c.exists, names.exists(c.path, c.wholePath)) << "listed: " << c.path << " whole=" << c.wholePath;
    }

    // A relative path is taken from the working directory.
    WorkingDirectory cwd(m_dir.path());
    EXPECT_TRUE(caseSensitiveFileExists("Docs/foo.txt", true));
    EXPECT_FALSE(caseSensitiveFileExists("Docs/Foo.txt", true));
    EXPECT_TRUE(names.exists("Docs/foo.txt", true));
    EXPECT_FALSE(names.exists("Docs/Foo.txt", true));
}

TEST_F(FSUtilFiles, FolderNamesReadEachFolderOnce) {
    ASSERT_EQ(0, ::mkdir(path("big").c_str(), 0755));
    const int files = 2000;
    for (int i = 0; i < files; ++i)
        writeFile(path("big/f" + std::to_string(i)));
    FSFolderNames names;
    for (int i = 0; i < files; ++i) {
        ASSERT_TRUE(names.exists(path("big/f" + std::to_string(i)), false));
        ASSERT_FALSE(names.exists(path("big/F" + std::to_string(i)), false));
    }
    EXPECT_EQ(1u, names.reads());
    // The whole path: each folder above once more, none twice.
    const std::size_t depth = absoluteDepth(path("big"));
    for (int i = 0; i < files; ++i)
        ASSERT_TRUE(names.exists(path("big/f" + std::to_string(i)), true));
    EXPECT_EQ(depth + 1, names.reads());
}

// What the holder of the listings made, renamed or removed itself is seen;
// a change it was not told of is not, until the folder is read again.
TEST_F(FSUtilFiles, FolderNamesSeeWhatTheirHolderChanged) {
    ASSERT_EQ(0, ::mkdir(path("d").c_str(), 0755));
    writeFile(path("d/a.txt"));
    FSFolderNames names;
    ASSERT_TRUE(names.exists(path("d/a.txt"), true));
    ASSERT_FALSE(names.exists(path("d/A.txt"), false));

    // A name differing in case only is another name.
    writeFile(path("d/A.txt"));
    EXPECT_FALSE(names.exists(path("d/A.txt"), false)); // not told
    names.added(path("d/A.txt"));
    EXPECT_TRUE(names.exists(path("d/A.txt"), false));
    EXPECT_TRUE(names.exists(path("d/a.txt"), false));

    ASSERT_EQ(0, ::unlink(path("d/a.txt").c_str()));
    names.removed(path("d/a.txt"));
    EXPECT_FALSE(names.exists(path("d/a.txt"), false));
    EXPECT_TRUE(names.exists(path("d/A.txt"), false));

    // A rename: gone under one name, there under the other.
    ASSERT_EQ(0, ::rename(path("d/A.txt").c_str(), path("d/b.txt").c_str()));
    names.removed(path("d/A.txt"));
    names.added(path("d/b.txt"));
    EXPECT_FALSE(names.exists(path("d/A.txt"), false));
    EXPECT_TRUE(names.exists(path("d/b.txt"), true));

    // Folders made on the way are in the listings of the folders above.
    Poco::File(path("d/x/y")).createDirectories();
    writeFile(path("d/x/y/z"));
    EXPECT_FALSE(names.exists(path("d/x/y/z"), true));
    names.added(path("d/x/y/z"));
    EXPECT_TRUE(names.exists(path("d/x/y/z"), true));

    // A folder gone takes the listings below it: made again, it is read anew.
    ASSERT_TRUE(names.exists(path("d/x/y/z"), true));
    ASSERT_TRUE(greedyRecursiveWipe(path("d/x")));
    names.removed(path("d/x"));
    EXPECT_FALSE(names.exists(path("d/x/y/z"), true));
    Poco::File(path("d/x/y")).createDirectories();
    writeFile(path("d/x/y/other"));
    names.added(path("d/x/y"));
    EXPECT_TRUE(names.exists(path("d/x/y/other"), true));
    EXPECT_FALSE(names.exists(path("d/x/y/z"), true));

    // A change nobody told of shows once the folder is read again.
    writeFile(path("d/c.txt"));
    EXPECT_FALSE(names.exists(path("d/c.txt"), false));
    names.reread(path("d/c.txt"));
    EXPECT_TRUE(names.exists(path("d/c.txt"), false));
}

TEST_F(FSUtilFiles, FolderNamesMatchOtherNormalFormsAndNamesThatAreNotUTF8) {
    writeFile(path("caf" + E_NFD));
    writeFile(path("bad\xFF"));
    FSFolderNames names;
    EXPECT_TRUE(names.exists(path("caf" + E_NFC), false));
    EXPECT_TRUE(names.exists(path("caf" + E_NFD), false));
    EXPECT_TRUE(names.exists(path("bad\xFF"), true));
    EXPECT_FALSE(names.exists(path("bad\xFE"), true));
    // Gone in one form, gone in both.
    ASSERT_EQ(0, ::unlink(path("caf" + E_NFD).c_str()));
    names.removed(path("caf" + E_NFC));
    EXPECT_FALSE(names.exists(path("caf" + E_NFD), false));
    EXPECT_FALSE(names.exists(path("caf" + E_NFC), false));
}

TEST_F(FSUtilFiles, SpellingOnDiskFindsEachNameInTheFormItIsStoredIn) {
    const std::string root = m_dir.path();
    Poco::File(path("R" + E_NFD + "sum" + E_NFD)).createDirectories();
    writeFile(path("R" + E_NFD + "sum" + E_NFD + "/caf" + E_NFD + ".txt"));
    Poco::File(path("both")).createDirectories();
    writeFile(path("both/caf" + E_NFC));
    writeFile(path("both/caf" + E_NFD));
    struct Case {
        std::string relative;
        std::string expected; // below root, "" for none
    };
    const std::vector<Case> cases = {
        // Asked composed, stored decomposed: folder and file.
        {"R" + E_NFC + "sum" + E_NFC + "/caf" + E_NFC + ".txt", "R" + E_NFD + "sum" + E_NFD + "/caf" + E_NFD + ".txt"},
        // As given when it is there, also beside its other form.
        {"both/caf" + E_NFC, "both/caf" + E_NFC},
        {"both/caf" + E_NFD, "both/caf" + E_NFD},
        // Not there in any form.
        {"R" + E_NFC + "sum" + E_NFC + "/other.txt", ""},
        {"missing/caf" + E_NFC, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(c.expected.empty() ? std::string() : root + "/" + c.expected, spellingOnDisk(root, c.relative));
    }
    // Two stored forms and neither as asked (a third spelling): which one
    // is meant cannot be told.
    Poco::File(path("two")).createDirectories();
    writeFile(path("two/" + E_NFD + E_NFD));
    writeFile(path("two/" + E_NFC + E_NFD));
    EXPECT_EQ("", spellingOnDisk(root, "two/" + E_NFC + E_NFC));
}

// A file inside a folder whose name is stored decomposed: the folder is
// listed by its spelling on disk whichever form the path gives it.
TEST_F(FSUtilFiles, CaseExactExistenceInsideAFolderStoredDecomposed) {
    const std::string folderNFD = "R" + E_NFD + "sum" + E_NFD;
    const std::string folderNFC = "R" + E_NFC + "sum" + E_NFC;
    Poco::File(path(folderNFD + "/sub")).createDirectories();
    writeFile(path(folderNFD + "/x.txt"));
    writeFile(path(folderNFD + "/sub/y.txt"));
    struct Case {
        std::string path;
        bool wholePath;
        bool exists;
    };
    const Case cases[] = {
        {path(folderNFD + "/x.txt"), false, true}, {path(folderNFD + "/x.txt"), true, true},
        {path(folderNFC + "/x.txt"), false, true}, {path(folderNFC + "/x.txt"), true, true},
        {path(folderNFD + "/sub/y.txt"), true, true}, {path(folderNFC + "/sub/y.txt"), false, true},
        {path(folderNFD + "/X.txt"), false, false}, {path(folderNFC + "/X.txt"), true, false},
        {path(folderNFC + "/sub/Y.txt"), false, false},
    };
    FSFolderNames names;
    for (const Case& c : cases) {
        EXPECT_EQ(c.exists, caseSensitiveFileExists(c.path, c.wholePath)) << c.path << " whole=" << c.wholePath;
        EXPECT_EQ(c.exists, names.exists(c.path, c.wholePath)) << "listed: " << c.path << " whole=" << c.wholePath;
    }

    // A name placed or removed by its spelling on disk is seen through a
    // path of the other spelling as well.
    ASSERT_FALSE(names.exists(path(folderNFC + "/new.txt"), true));
    writeFile(path(folderNFD + "/new.txt"));
    names.added(path(folderNFD + "/new.txt"));
    EXPECT_TRUE(names.exists(path(folderNFC + "/new.txt"), true));
    EXPECT_TRUE(names.exists(path(folderNFD + "/new.txt"), true));
    ASSERT_EQ(0, ::unlink(path(folderNFD + "/x.txt").c_str()));
    names.removed(path(folderNFD + "/x.txt"));
    EXPECT_FALSE(names.exists(path(folderNFC + "/x.txt"), false));
    EXPECT_FALSE(names.exists(path(folderNFD + "/x.txt"), false));
}

// Two folders whose names differ only in form: a path is looked for in the
// folder it names, never in its twin.
TEST_F(FSUtilFiles, CaseExactExistenceLooksInTheFolderOfTheFormGiven) {
    const std::string folderNFD = "R" + E_NFD + "sum" + E_NFD;
    const std::string folderNFC = "R" + E_NFC + "sum" + E_NFC;
    Poco::File(path(folderNFD)).createDirectories();
    Poco::File(path(folderNFC)).createDirectories();
    writeFile(path(folderNFD + "/d.txt"));
    writeFile(path(folderNFC + "/c.txt"));
    struct Case {
        std::string path;
        bool exists;
    };
    const Case cases[] = {
        {path(folderNFD + "/d.txt"), true},
        {path(folderNFC + "/c.txt"), true},
        {path(folderNFD + "/c.txt"), false},
        {path(folderNFC + "/d.txt"), false},
    };
    FSFolderNames names;
    for (const Case& c : cases) {
        for (const bool whole : {false, true}) {
            EXPECT_EQ(c.exists, caseSensitiveFileExists(c.path, whole)) << c.path << " whole=" << whole;
            EXPECT_EQ(c.exists, names.exists(c.path, whole)) << "listed: " << c.path << " whole=" << whole;
        }
    }
}

// The place of a path as spelled on disk, with what is not there yet kept
// as given (what is to be made there).
TEST_F(FSUtilFiles, PlaceOnDiskTakesEachNameInItsFormOnDiskAndKeepsTheRest) {
    const std::string root = m_dir.path();
    const std::string folderNFD = "R" + E_NFD + "sum" + E_NFD;
    const std::string folderNFC = "R" + E_NFC + "sum" + E_NFC;
    Poco::File(path(folderNFD + "/sub")).createDirectories();
    writeFile(path(folderNFD + "/caf" + E_NFC));
    Poco::File(path("both/caf" + E_NFC)).createDirectories();
    Poco::File(path("both/caf" + E_NFD)).createDirectories();
    Poco::File(path("two/" + E_NFD + E_NFD)).createDirectories();
    Poco::File(path("two/" + E_NFC + E_NFC)).createDirectories();
    struct Case {
        std::string given;    // below root
        std::string expected; // below root
    };
    const std::vector<Case> cases = {
        // The folder taken as spelled on disk, the file as it is there.
        {folderNFC + "/caf" + E_NFD, folderNFD + "/caf" + E_NFC},
        // Not there yet: the names from there on as given.
        {folderNFC + "/sub/new" + E_NFC + "/n.txt", folderNFD + "/sub/new" + E_NFC + "/n.txt"},
        {folderNFC + "/missing.txt", folderNFD + "/missing.txt"},
        {"new" + E_NFC + "/caf" + E_NFD, "new" + E_NFC + "/caf" + E_NFD},
        // There as given, also beside its other form.
        {"both/caf" + E_NFC + "/x", "both/caf" + E_NFC + "/x"},
        {"both/caf" + E_NFD + "/x", "both/caf" + E_NFD + "/x"},
        {folderNFD + "/sub", folderNFD + "/sub"},
        // Composed and decomposed both there, asked in a third spelling:
        // not known which is meant.
        {"two/" + E_NFC + E_NFD + "/x", "two/" + E_NFC + E_NFD + "/x"},
        {"two/" + E_NFD + E_NFC + "/x", "two/" + E_NFD + E_NFC + "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(root + "/" + c.expected, placeOnDisk(root, root + "/" + c.given));
    }
    // Not below the root, or the root itself: as given.
    EXPECT_EQ(path(folderNFC), placeOnDisk(root + "/sub", path(folderNFC)));
    EXPECT_EQ(root, placeOnDisk(root, root));
    EXPECT_EQ("", placeOnDisk(root, ""));
}

TEST_F(FSUtilFiles, CaseExactExistenceLogsItsAnswer) {
    writeFile(path("a"));
    testsrv::LogCapture log("caseSensitiveFileExists");
    caseSensitiveFileExists(path("a"), false);
    caseSensitiveFileExists(path("A"), false);
    EXPECT_TRUE(log.contains("caseSensitiveFileExists([" + path("a") + "]): 1", Poco::Message::PRIO_TRACE));
    EXPECT_TRUE(log.contains("caseSensitiveFileExists([" + path("A") + "]): 0", Poco::Message::PRIO_TRACE));
}

TEST_F(FSUtilFiles, CaseExactExistenceSurvivesNamesThatAreNotUTF8) {
    writeFile(path("bad\xFF"));
    EXPECT_TRUE(caseSensitiveFileExists(path("bad\xFF"), true));
    EXPECT_FALSE(caseSensitiveFileExists(path("bad\xFE"), true));
    EXPECT_FALSE(caseSensitiveFileExists(path("caf" + E_NFC), true));
}

TEST_F(FSUtilFiles, IsLinkFileDoesNotFollow) {
    writeFile(path("file"));
    ASSERT_EQ(0, ::symlink("file", path("link").c_str()));
    ASSERT_EQ(0, ::symlink("missing", path("dangling").c_str()));
    Poco::File file(path("file")), link(path("link")), dangling(path("dangling")), missing(path("none"));
    EXPECT_FALSE(isLinkFile(file));
    EXPECT_TRUE(isLinkFile(link));
    EXPECT_TRUE(isLinkFile(dangling));
    EXPECT_FALSE(isLinkFile(missing));
}

// --- fileInUse ---

TEST_F(FSUtilFiles, InUseOnlyWhenUnreadableAndNeverTouchesTheFile) {
    struct Case {
        const char* what;
        mode_t mode;
        bool inUse;
        bool needsNonRoot;
    };
    const Case cases[] = {
        {"writable file", 0644, false, false},
        {"read-only file", 0444, false, false},
        {"write-only file", 0200, true, true},
        {"no permissions", 0000, true, true},
    };
    const bool root = ::geteuid() == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsNonRoot && root)
            continue; // root reads whatever it likes
        const std::string file = path(std::string("f") + std::to_string(c.mode));
        writeFile(file, "user content");
        ASSERT_EQ(0, ::chmod(file.c_str(), c.mode));
        struct stat before;
        ASSERT_EQ(0, ::stat(file.c_str(), &before));
        EXPECT_EQ(c.inUse, fileInUse(file));
        struct stat after;
        ASSERT_EQ(0, ::stat(file.c_str(), &after));
        EXPECT_EQ(before.st_mode, after.st_mode);
        EXPECT_EQ(before.st_size, after.st_size);
        EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
        EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
        ::chmod(file.c_str(), 0644);
        std::ifstream in(file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("user content", content);
    }
    EXPECT_TRUE(fileInUse(path("missing")));
}

// --- greedyRecursiveWipe ---

TEST_F(FSUtilFiles, WipeDeletesTheTreeButNotWhatLinksPointTo) {
    // Outside the tree: a folder and a file that links inside the tree name.
    ASSERT_EQ(0, ::mkdir(path("outside").c_str(), 0755));
    writeFile(path("outside/keep.txt"), "precious");
    writeFile(path("outside-file.txt"), "precious too");

    ASSERT_EQ(0, ::mkdir(path("tree").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(path("tree/sub").c_str(), 0755));
    writeFile(path("tree/a.txt"));
    writeFile(path("tree/sub/b.txt"));
    ASSERT_EQ(0, ::symlink(path("outside").c_str(), path("tree/sub/to-folder").c_str()));
    ASSERT_EQ(0, ::symlink(path("outside-file.txt").c_str(), path("tree/to-file").c_str()));
    ASSERT_EQ(0, ::symlink("nowhere", path("tree/dangling").c_str()));

    testsrv::LogCapture log("");
    EXPECT_TRUE(greedyRecursiveWipe(path("tree")));
    EXPECT_FALSE(present(path("tree")));
    EXPECT_TRUE(present(path("outside/keep.txt")));
    EXPECT_TRUE(present(path("outside-file.txt")));
    EXPECT_TRUE(log.contains("##### Begin Wipe: === " + path("tree"), Poco::Message::PRIO_DEBUG));
    EXPECT_TRUE(log.contains("######## End Wipe: === " + path("tree"), Poco::Message::PRIO_DEBUG));
}

TEST_F(FSUtilFiles, WipeOfALinkRemovesOnlyTheLink) {
    ASSERT_EQ(0, ::mkdir(path("target").c_str(), 0755));
    writeFile(path("target/keep.txt"));
    ASSERT_EQ(0, ::symlink(path("target").c_str(), path("link").c_str()));
    EXPECT_TRUE(greedyRecursiveWipe(path("link")));
    EXPECT_FALSE(present(path("link")));
    EXPECT_TRUE(present(path("target/keep.txt")));
    // With a trailing slash the link is still the thing named.
    ASSERT_EQ(0, ::symlink(path("target").c_str(), path("link2").c_str()));
    EXPECT_TRUE(greedyRecursiveWipe(path("link2/")));
    EXPECT_FALSE(present(path("link2")));
    EXPECT_TRUE(present(path("target/keep.txt")));
}

TEST_F(FSUtilFiles, WipeLeavesPlainFilesAndMissingPathsAlone) {
    writeFile(path("plain.txt"));
    EXPECT_FALSE(greedyRecursiveWipe(path("plain.txt")));
    EXPECT_TRUE(present(path("plain.txt")));
    EXPECT_FALSE(greedyRecursiveWipe(path("missing")));
}

TEST_F(FSUtilFiles, WipeAnswersFalseWhenSomethingCannotBeDeleted) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root deletes whatever it likes";
    ASSERT_EQ(0, ::mkdir(path("tree").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(path("tree/ro").c_str(), 0755));
    writeFile(path("tree/ro/stuck.txt"));
    writeFile(path("tree/gone.txt"));
    ASSERT_EQ(0, ::chmod(path("tree/ro").c_str(), 0555));
    EXPECT_FALSE(greedyRecursiveWipe(path("tree")));
    EXPECT_FALSE(present(path("tree/gone.txt"))); // what could go went
    EXPECT_TRUE(present(path("tree/ro/stuck.txt")));
    ::chmod(path("tree/ro").c_str(), 0755);
}

TEST_F(FSUtilFiles, WipeRefusesTheRootTheHomeFolderAndItsAncestors) {
    // The pure test first: these must never reach the deleting code.
    for (const std::string& p : {std::string(""), std::string("/"), std::string("//"), std::string("/."),
                                 std::string("/tmp/.."), std::string("/../..")})
        EXPECT_TRUE(isProtectedWipePath(p)) << "'" << p << "'";

    // A home folder two levels down in the temporary folder, so that a
    // failure could at worst delete the temporary folder.
    ASSERT_EQ(0, ::mkdir(path("up").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(path("up/home").c_str(), 0755));
    writeFile(path("up/home/precious.txt"));
    ASSERT_EQ(0, ::mkdir(path("up/home/sub").c_str(), 0755));
    ASSERT_EQ(0, ::symlink(path("up").c_str(), path("uplink").c_str()));
    FakeHome home(path("up/home"));

    const std::string refused[] = {
        path("up/home"), path("up/home/"), path("up"), path("up/home/sub/.."),
        path("up//home"), path("uplink/home"), m_dir.path(),
    };
    for (const std::string& p : refused) {
        ASSERT_TRUE(isProtectedWipePath(p)) << p;
        EXPECT_FALSE(greedyRecursiveWipe(p)) << p;
        EXPECT_TRUE(present(path("up/home/precious.txt"))) << p;
    }
    // Below the home folder is fine.
    EXPECT_FALSE(isProtectedWipePath(path("up/home/sub")));
    EXPECT_TRUE(greedyRecursiveWipe(path("up/home/sub")));
    EXPECT_TRUE(present(path("up/home/precious.txt")));
}

TEST_F(FSUtilFiles, WipeOfTheEmptyPathDeletesNothing) {
    ASSERT_EQ(0, ::mkdir(path("cwd").c_str(), 0755));
    writeFile(path("cwd/keep.txt"));
    WorkingDirectory cwd(path("cwd"));
    EXPECT_FALSE(greedyRecursiveWipe(""));
    EXPECT_TRUE(present(path("cwd/keep.txt")));
}

// --- setCustomPermissions ---

TEST_F(FSUtilFiles, CustomPermissionsRestrictTheTreeWithoutFollowingLinks) {
    writeFile(path("outside.txt"));
    ASSERT_EQ(0, ::chmod(path("outside.txt").c_str(), 0644));
    ASSERT_EQ(0, ::mkdir(path("outdir").c_str(), 0755));

    // A folder whose name reads like an option of a command.
    const std::string top = path("-R");
    ASSERT_EQ(0, ::mkdir(top.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((top + "/sub").c_str(), 0777));
    writeFile(top + "/a.txt");
    writeFile(top + "/sub/b.txt");
    ASSERT_EQ(0, ::chmod((top + "/a.txt").c_str(), 0644));
    ASSERT_EQ(0, ::chmod((top + "/sub/b.txt").c_str(), 0666));
    ASSERT_EQ(0, ::mkdir((top + "/closed").c_str(), 0755));
    writeFile(top + "/closed/c.txt");
    ASSERT_EQ(0, ::chmod((top + "/closed").c_str(), 0));
    ASSERT_EQ(0, ::symlink(path("outside.txt").c_str(), (top + "/link-file").c_str()));
    ASSERT_EQ(0, ::symlink(path("outdir").c_str(), (top + "/sub/link-dir").c_str()));

    testsrv::LogCapture log("");
    {
        WorkingDirectory cwd(m_dir.path());
        setCustomPermissions("-R");
    }
    EXPECT_TRUE(log.contains("Running CHMOD: for PATH: -R", Poco::Message::PRIO_TRACE));
    for (const std::string& p : {top, top + "/sub", top + "/a.txt", top + "/sub/b.txt", top + "/closed",
                                 top + "/closed/c.txt"})
        EXPECT_EQ(0700u, modeOf(p)) << p;
    EXPECT_EQ(0644u, modeOf(path("outside.txt")));
    EXPECT_EQ(0755u, modeOf(path("outdir")));
}

TEST_F(FSUtilFiles, CustomPermissionsOnALinkOrNothingChangeNothing) {
    writeFile(path("target.txt"));
    ASSERT_EQ(0, ::chmod(path("target.txt").c_str(), 0644));
    ASSERT_EQ(0, ::symlink(path("target.txt").c_str(), path("link").c_str()));
    setCustomPermissions(path("link"));
    EXPECT_EQ(0644u, modeOf(path("target.txt")));
    setCustomPermissions(path("missing"));
    setCustomPermissions("");
    writeFile(path("single.txt"));
    ASSERT_EQ(0, ::chmod(path("single.txt").c_str(), 0644));
    setCustomPermissions(path("single.txt"));
    EXPECT_EQ(0700u, modeOf(path("single.txt")));
}

// The name a file is written under before its rename into place: beside it,
// never longer than the final name where the final name is long, in bytes
// nor in characters, so that it fits wherever the final name fits.
TEST(FSUtilText, PartialPathFitsWhereTheFinalNameFits) {
    const std::string suffix = PARTIAL_NAME_SUFFIX;
    const std::string accent = "\xC3\xA9"; // two bytes, one character
    struct Case {
        std::string name;
        std::string partialName;
    };
    const std::vector<Case> cases = {
        {"a.txt", "a.txt" + suffix},
        {std::string(246, 'n'), std::string(246, 'n') + suffix},           // 255 bytes with the suffix
        {std::string(247, 'n'), std::string(238, 'n') + suffix},           // 9 characters off
        {std::string(255, 'v'), std::string(246, 'v') + suffix},
        {std::string(237, 'x') + std::string(9, 'y') + accent, std::string(237, 'x') + "y" + suffix}, // 248 bytes
        {std::string(100, 'z') + [&] { std::string s; for (int i = 0; i < 80; ++i) s += accent; return s; }(),
         std::string(100, 'z') + [&] { std::string s; for (int i = 0; i < 71; ++i) s += accent; return s; }() +
             suffix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ("/sync/My Files/" + c.partialName, partialPathFor("/sync/My Files/" + c.name));
        EXPECT_EQ(c.partialName, partialPathFor(c.name));
        if (c.name.size() + suffix.size() > 255) {
            EXPECT_LE(c.partialName.size(), c.name.size());
        }
        EXPECT_LE(c.partialName.size(), 255u);
    }
}
